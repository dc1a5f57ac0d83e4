// A real web view loads a test page over the asset protocol; the page runs the checks of the
// command bridge, events, assets and policy and reports what it saw with the command "report".

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "gui_support.hpp"

namespace ordalo::framework {
namespace {

using testing::TempDir;
using testing::Watchdog;

// The native side of the test page's commands.
class PageCommands {
 public:
  // Joining here means that replies sent from worker threads finish before the object dies; the
  // test declares commands before the builder, so it outlives the run.
  ~PageCommands() {
    for (std::thread& worker : workers_) {
      worker.join();
    }
  }

  // Returning true takes the call; false leaves it to the dispatcher, which answers "Command … not
  // found", as the report's "unknown" entry expects.
  bool handle(CommandCall& call) {
    if (call.name == "later") {
      // Answered from another thread, as a task command is.
      auto text = read_string(call.args, call.name, "text");
      // The double value_or treats a read error and an absent key alike as "do not reject".
      auto reject = read_optional_bool(call.args, call.name, "reject");
      // The reply is moved into the thread and answered after handle has returned, so the page's
      // promise settles asynchronously.
      workers_.emplace_back([reply = std::move(call.reply), text, reject]() mutable {
        if (reject.value_or(std::nullopt).value_or(false)) {
          reply.reject("abgelehnt");
        } else {
          // If "text" could not be read, "?" stands in for it.
          reply.resolve(text.value_or("?") + " vom Worker");
        }
      });
      return true;
    }
    if (call.name == "typed") {
      // answer passes the Result on: a value resolves, and an error rejects with the read error's
      // text, as in the report's "missing" and "wrongType" entries.
      call.reply.answer(read_typed(call));
      return true;
    }
    if (call.name == "attached") {
      call.reply.resolve(read_attached(call.args));
      return true;
    }
    if (call.name == "drop") {
      // The reply is destroyed unanswered, so the page receives kReplyDroppedText.
      return true;  // taken, never answered
    }
    if (call.name == "emit_event") {
      call.app.emit("gui-test-event", {{"n", 7}, {"text", "Grüße"}});
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.name == "frame_probe") {
      // This must never be set, because calls from a subframe are refused before they reach any
      // handler.
      frame_probe_reached_ = true;
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.name == "report") {
      report_ = call.args;
      call.reply.resolve(nullptr);
      // Exiting with 0 here is the normal end of the run; without the report the Watchdog ends it
      // with 124.
      call.app.exit(0);
      return true;
    }
    return false;
  }

  const json::Value& report() const { return report_; }
  bool frame_probe_reached() const { return frame_probe_reached_; }

 private:
  // Reads the keys in order; the first that fails is the answer, as the dispatcher does it.
  static Result<json::Value> read_typed(const CommandCall& call) {
    auto text = read_string(call.args, call.name, "text");
    if (!text) {
      return fail(text.error());
    }
    auto flag = read_bool(call.args, call.name, "flag");
    if (!flag) {
      return fail(flag.error());
    }
    auto count = read_u64(call.args, call.name, "count");
    if (!count) {
      return fail(count.error());
    }
    return json::Value{{"text", *text}, {"flag", *flag}, {"count", *count}};
  }

  // What arrived of the page's long strings: whether `first` is the page's text with its
  // surrogate pair and umlauts intact, the length of `second`, and the members in their order.
  static json::Value read_attached(const json::Record& args) {
    // 1048575 'a's, then a 4-byte emoji (a surrogate pair in the page's JavaScript), then 1000
    // two-byte "ä"s.
    std::string expected((1u << 20) - 1, 'a');
    expected += "\U0001F600";
    for (int i = 0; i < 1000; ++i) expected += "ä";
    json::Value keys = json::Value::array();
    // Keys are collected in iteration order; the page expects "first", "short", "second".
    for (const auto& [key, value] : args.items()) keys.push_back(key);
    return {{"first", args.value("first", "") == expected},
            {"short", args.value("short", "")},
            {"second", args.value("second", "").size()},
            {"keys", keys}};
  }

  std::vector<std::thread> workers_;
  json::Value report_;
  bool frame_probe_reached_ = false;
};

// The shape the page records for a rejected call: the rejection text and its JavaScript type.
json::Value rejected(std::string text) { return {{"rejected", std::move(text)}, {"type", "string"}}; }

TEST(GuiBridge, PageReachesNativeCommandsEventsAndAssets) {
  TempDir data;
  PageCommands commands;
  std::optional<Watchdog> watchdog;
  std::vector<PageLoadEvent> loads;

  Builder builder;
  builder.on_command([&](CommandCall& call) { return commands.handle(call); })
      .on_page_load([&](Window&, const PageLoadEvent& event) { loads.push_back(event); })
      .setup([&](App& app) -> Result<void> {
        // The Watchdog needs the App, so it is made in the setup hook and reset right after run
        // returns, which stops its thread.
        watchdog.emplace(app, std::chrono::seconds(30));
        // The web view keeps its data inside the test's temporary folder.
        auto window = app.create_window(testing::window_config("main", "bridge.html", true), {data.path() / "webview"});
        return window ? Result<void>{} : fail(window.error());
      });
  const auto code = builder.run(testing::gui_context());
  watchdog.reset();

  ASSERT_TRUE(code.has_value()) << code.error();
  // Code 124 here would mean the Watchdog ended a run in which the page never reported.
  ASSERT_EQ(*code, 0) << "the page did not report in time";
  const json::Value& report = commands.report();
  // The page records "failed" when a check of its own threw.
  ASSERT_FALSE(report.contains("failed")) << report["failed"];

  EXPECT_EQ(report["global"], json::Value({{"invoke", "function"}, {"listen", "function"}}));
  EXPECT_EQ(report["worker"], json::Value({{"resolved", "hallo vom Worker"}}));
  // Answers reach the page as ASCII text with escapes; the characters arrive unchanged.
  EXPECT_EQ(report["workerUnicode"], json::Value({{"resolved", "Grüße – 😀 vom Worker"}}));
  EXPECT_EQ(report["workerReject"], rejected("abgelehnt"));
  EXPECT_EQ(report["unknown"], rejected("Command nope not found"));
  // Plugin command names are not served and count as unknown commands.
  EXPECT_EQ(report["plugin"], rejected("Command plugin:event|listen not found"));
  EXPECT_EQ(report["missing"], rejected("command typed missing required key text"));
  EXPECT_EQ(report["wrongType"],
            rejected("invalid args `flag` for command `typed`: invalid type: string \"x\", expected a boolean"));
  EXPECT_EQ(report["negative"],
            rejected("invalid args `count` for command `typed`: invalid value: integer `-1`, expected u64"));
  EXPECT_EQ(report["typed"], json::Value({{"resolved", {{"text", "x"}, {"flag", true}, {"count", 3}}}}));
  EXPECT_EQ(report["dropped"], rejected(std::string(kReplyDroppedText)));
  const json::Value keys = json::Value::array({"first", "short", "second"});
  EXPECT_EQ(report["attached"],
            json::Value({{"resolved",
                          {{{"first", true}, {"short", "x"}, {"second", 3 * (1u << 20) + 5}, {"keys", keys}},
                           {{"text", "x"}, {"flag", true}, {"count", 3}},
                           {{"first", true}, {"short", "y"}, {"second", 1}, {"keys", keys}}}}}));
  EXPECT_EQ(report["event"],
            json::Value({{"event", "gui-test-event"}, {"payload", {{"n", 7}, {"text", "Grüße"}}}}));

  EXPECT_EQ(report["module"], "aus dem Modul");
  const json::Value& assets = report["assets"];
  EXPECT_EQ(assets["status"], 200);
  EXPECT_EQ(assets["type"], "application/json");
  EXPECT_EQ(assets["nosniff"], "nosniff");
  EXPECT_EQ(assets["body"], json::Value({{"greeting", "Grüße"}}));
  EXPECT_EQ(assets["missingStatus"], 404);
  const std::string policy = assets["policy"].get<std::string>();
  // The policy allows scripts only from the own origin and by hash, so the inline script is
  // blocked and shows up as one script-src-elem violation.
  EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos) << policy;
  EXPECT_EQ(report["cssRules"], 2);
  EXPECT_EQ(report["fonts"], json::Value({{"loaded", 1}, {"available", true}}));

  EXPECT_EQ(report["inlineScriptRan"], false);
  EXPECT_EQ(report["cspViolations"], json::Value::array({"script-src-elem"}));

  EXPECT_EQ(report["frame"]["hasGlobal"], false);
  const json::Value refused = {{"error", "command refused: the caller is not the application's top frame"}};
  EXPECT_EQ(report["frame"]["answer"], refused);
  EXPECT_EQ(report["frame"]["piece"], refused);
  EXPECT_FALSE(commands.frame_probe_reached());

  // Exactly a start and a finish event: navigation elsewhere produces no further load.
  ASSERT_EQ(loads.size(), 2u) << "only the test page loads; navigation to another origin is refused";
  EXPECT_EQ(loads[0].phase, PageLoadPhase::Started);
  EXPECT_EQ(loads[1].phase, PageLoadPhase::Finished);
  EXPECT_EQ(loads[1].url, "ordalo://localhost/bridge.html");
}

}  // namespace
}  // namespace ordalo::framework
