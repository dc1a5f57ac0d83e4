/*
 * Runs the start-up self-test. It opens only the first configured window, made visible, with its
 * web data under a temp folder named after the nonce. It then evaluates the acceptance script each
 * time a page finishes loading. The script checks assets, DOM, styles and the logo, then sends the
 * startup_smoke_ack command with the nonce and four flags. acknowledge accepts only the run's own
 * nonce, adds window visibility, prints one JSON line and exits with 0 or 1. A detached watchdog
 * exits with 3 after 25 s, and a start that cannot happen returns 101.
 */
#include "app/startup_smoke.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/app_context.hpp"
#include "core/json.hpp"
#include "framework/app.hpp"
#include "ordalo_web_assets.hpp"
#include "platform/user_folders.hpp"

namespace ordalo::app {

namespace {

// Counted from the setup step, not from process start.
constexpr auto kWatchdogTime = std::chrono::seconds(25);
constexpr int kExitTimedOut = 3;
constexpr int kExitStartFailed = 101;

// The run's nonce, managed by the application and read by the acknowledgement.
struct SmokeNonce {
  // Held by the app so the command handler can compare against it without capturing anything.
  std::string value;
};

// The page's checks, run in the page itself. Any step that throws ends the checks with the
// flags as they are; the acknowledgement is sent in every case.
constexpr std::string_view kAcceptanceScript = R"JS((async () => {
  let assets = false, dom = false, styles = false, logo = false;
  try {
    await window.NORVIStartup;
    await document.fonts.ready;
    const paths = ["start.html", "start.js", "start.css", "login.html", "login.js", "index.html",
                   "app.js", "patient-lists-ui.mjs", "fonts/Inter-Variable.ttf", "app-mark.svg"];
    const counted = await Promise.all(paths.map(async (path) => {
      const response = await fetch("./" + path);
      const body = await response.arrayBuffer();
      return response.ok && body.byteLength > 0;
    }));
    assets = counted.every(Boolean);
    dom = document.querySelector("#startup h1") !== null && document.querySelector("#search") !== null &&
          window.NORVIStartup !== undefined;
    styles = Array.from(document.styleSheets).some(
        (sheet) => typeof sheet.href === "string" && sheet.href.endsWith("/start.css") && sheet.cssRules.length > 0);
    const mark = document.querySelector("img.mark");
    await mark.decode();
    logo = mark.naturalWidth > 0;
  } catch (_) {
  }
  await window.__ORDALO__.core.invoke("startup_smoke_ack", {nonce: __NONCE__, assets, dom, styles, logo});
})();)JS";

// Any failed query counts as not visible, and so does a zero width or height.
bool window_visible(const framework::App& app) {
  auto window = app.window("main");
  if (!window) return false;
  auto visible = window->is_visible();
  if (!visible || !*visible) return false;
  auto size = window->inner_size();
  return size && size->width > 0 && size->height > 0;
}

// All five arguments are read before the nonce is compared, so a malformed call gets the reader's
// error even when its nonce is wrong.
Result<json::Record> acknowledge(framework::CommandCall& call) {
  const std::string_view command = "startup_smoke_ack";
  auto nonce = framework::read_string(call.args, command, "nonce");
  if (!nonce) return fail(nonce.error());
  // Index order assets, dom, styles, logo; the report below relies on it.
  bool flags[4] = {};
  const char* keys[4] = {"assets", "dom", "styles", "logo"};
  for (int i = 0; i < 4; ++i) {
    auto flag = framework::read_bool(call.args, command, keys[i]);
    if (!flag) return fail(flag.error());
    flags[i] = *flag;
  }
  // A foreign nonce is answered with null and ends nothing; only the watchdog or a matching
  // acknowledgement ends the run.
  if (*nonce != call.app.state<SmokeNonce>().value) return nullptr;

  const bool visible = window_visible(call.app);
  // All five must hold; for example a logo that fails to decode leaves flags[3] false, so the
  // report says not passed and the exit code is 1.
  const bool passed = visible && flags[0] && flags[1] && flags[2] && flags[3];
  // providerCommands is always false here.
  json::Value report = {
      {"assets", flags[0]},   {"dom", flags[1]},        {"kind", "norvi-native-startup"},
      {"logo", flags[3]},     {"nonce", *nonce},        {"passed", passed},
      {"providerCommands", false}, {"styles", flags[2]}, {"version", call.app.context().version},
      {"windowVisible", visible},
  };
  const std::string line = json::write(report) + "\n";
  std::fputs(line.c_str(), stdout);
  // Flushed before exit() so that the report line reaches standard output.
  std::fflush(stdout);
  call.app.exit(passed ? 0 : 1);
  return nullptr;
}

}  // namespace

std::string startup_acceptance_script(const std::string& nonce) {
  std::string script(kAcceptanceScript);
  const std::string_view placeholder = "__NONCE__";
  // The nonce is written as a JSON string, so it lands in the script as a quoted literal. The
  // script holds exactly one placeholder; for example nonce abc becomes "abc".
  script.replace(script.find(placeholder), placeholder.size(), json::write(json::Value(nonce)));
  return script;
}

int run_startup_smoke(const std::string& nonce) { return run_startup_smoke(nonce, web_assets()); }

int run_startup_smoke(const std::string& nonce, const framework::AssetTable& assets) {
  framework::AppContext context = create_app_context(assets);
  // Without a window there is nothing to test, so the run ends with 101 before anything starts.
  if (context.windows.empty()) {
    std::fputs("Native startup acceptance failed: no window in the configuration\n", stderr);
    return kExitStartFailed;
  }
  framework::WindowConfig window = context.windows.front();
  window.visible = true;
  // No configured window is created by the framework; only the copy above is created, in the setup
  // step.
  for (auto& entry : context.windows) entry.create = false;

  framework::WebViewOptions options;
  // Without a temp folder the web view keeps its default data folder.
  if (auto temp = platform::user_temp_folder()) options.data_folder = *temp / ("norvi-native-smoke-" + nonce);

  const std::string script = startup_acceptance_script(nonce);
  framework::Builder builder;
  builder.manage<SmokeNonce>(SmokeNonce{nonce})
      .on_command([](framework::CommandCall& call) {
        // Every other command name returns false so the call is left to any other handling.
        if (call.name != "startup_smoke_ack") return false;
        call.reply.answer(acknowledge(call));
        return true;
      })
      .on_page_load([script](framework::Window& page, const framework::PageLoadEvent& event) {
        // The result is ignored. The script runs on each finished load, so a navigation runs the
        // checks again.
        if (event.phase == framework::PageLoadPhase::Finished) (void)page.evaluate(script);
      })
      .setup([window, options](framework::App& app) -> Result<void> {
        auto created = app.create_window(window, options);
        if (!created) return fail(created.error());
        // The thread holds its own copy of app and is never joined; whichever exit comes first
        // decides the run.
        std::thread([app] {
          std::this_thread::sleep_for(kWatchdogTime);
          app.exit(kExitTimedOut);
        }).detach();
        return {};
      });
  auto exit_code = builder.run(std::move(context));
  // A builder that fails to run counts as a failed start, 101, with its error on standard error.
  if (!exit_code) {
    std::fputs(("Native startup acceptance failed: " + exit_code.error() + "\n").c_str(), stderr);
    return kExitStartFailed;
  }
  return *exit_code;
}

}  // namespace ordalo::app
