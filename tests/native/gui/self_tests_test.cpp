// The client's two self-tests as real processes with real windows: the start-up self-test on the
// product's front end and over test front ends of our own, and the GDT hand-over self-test
// between two starts of the client.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "ordalo_web_assets.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace ordalo::app {
namespace {

using testing::ChildProcess;
using testing::TempDir;

// Generous limits after which a hanging child is killed; no test waits for them on success.
constexpr auto kLimit = std::chrono::seconds(60);
constexpr auto kReadyLimit = std::chrono::seconds(30);

// The test session's display and bus, with a user temp folder of the test's own.
testing::Environment environment_with_temp_folder(const TempDir& temp) {
  return testing::environment_with({{"XDG_RUNTIME_DIR", temp.path().string()}});
}

std::string startup_report(const std::string& nonce, bool assets, bool logo, bool passed) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string(R"({"assets":)") + flag(assets) + R"(,"dom":true,"kind":"norvi-native-startup","logo":)" +
         flag(logo) + R"(,"nonce":")" + nonce + R"(","passed":)" + flag(passed) +
         R"(,"providerCommands":false,"styles":true,"version":")" + ORDALO_VERSION +
         R"(","windowVisible":true})" + "\n";
}

// The ten files the self-test fetches (start page, login page, workspace, font and mark).
constexpr std::string_view kFetchedAssets[] = {
    "/start.html", "/start.js", "/start.css", "/login.html", "/login.js", "/index.html",
    "/app.js", "/patient-lists-ui.mjs", "/fonts/Inter-Variable.ttf", "/app-mark.svg",
};

// The product itself passes the start-up self-test on its own embedded front end, which holds
// every file the self-test fetches.
TEST(StartupSmoke, PassesOnTheProductsFrontEnd) {
  std::string missing;
  for (const std::string_view path : kFetchedAssets) {
    if (web_assets().find(path) == nullptr) missing += std::string(" ") + std::string(path);
  }
  ASSERT_EQ(missing, "") << "the front end lacks files the self-test fetches";

  const std::string nonce = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
  TempDir temp;
  const auto ended = testing::run_to_end({ORDALO_CLIENT_EXE, "--startup-smoke", nonce},
                                         environment_with_temp_folder(temp), kLimit);
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(ended->exit_code, 0) << ended->err;
  EXPECT_EQ(ended->out, startup_report(nonce, true, true, true));
}

// Test front ends, one per check of the self-test that fails; the product's own front end is the
// passing case.
TEST(StartupSmoke, ReportAndExitCodeOfEachFailingTestStartPage) {
  struct Case {
    std::string page_case;
    int exit_code;
    std::string report;
  };
  const std::string nonce = std::string(64, 'e');
  const Case cases[] = {
      {"without-logo", 1, startup_report(nonce, true, false, false)},
      // A 404 makes `assets` false; the checks after it still run.
      {"missing-asset", 1, startup_report(nonce, false, true, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_case);
    TempDir temp;
    const auto ended =
        testing::run_to_end({ORDALO_SMOKE_CHILD, c.page_case, nonce}, environment_with_temp_folder(temp), kLimit);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(ended->exit_code, c.exit_code) << ended->err;
    EXPECT_EQ(ended->out, c.report);
    // The web view kept its data in the run's own folder, which stays after the run.
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / ("norvi-native-smoke-" + nonce)));
  }
}

std::string ipc_ready_line(const std::string& nonce) {
  return R"({"initialMinimized":true,"kind":"norvi-gdt-ipc-ready","nonce":")" + nonce + R"(","schemaVersion":2})" +
         "\n";
}

TEST(GdtIpcSmoke, SecondStartBringsTheFirstWindowForwardAndItHoldsTheFocus) {
  std::string nonce;
  for (int i = 0; i < 8; ++i) nonce += "DEADbeef";
  TempDir temp;
  const auto environment = environment_with_temp_folder(temp);
  auto first = ChildProcess::start({ORDALO_CLIENT_EXE, "--gdt-ipc-smoke", nonce, "first"}, environment);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->read_line(kReadyLimit), ipc_ready_line(nonce));

  const auto second = testing::run_to_end({ORDALO_CLIENT_EXE, "--gdt-ipc-smoke", nonce, "second"}, environment, kLimit);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->exit_code, 0);
  EXPECT_EQ(second->out, "");
  EXPECT_EQ(second->err, "");

  const auto ended = first->finish(kLimit);
  EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
  const auto final_line = json::parse_strict(ended.out);
  ASSERT_TRUE(final_line.has_value()) << ended.out;
  const auto stable = final_line->at("stableFocusMs").get<std::uint64_t>();
  const auto elapsed = final_line->at("elapsedMs").get<std::uint64_t>();
  EXPECT_GE(stable, 200u);
  EXPECT_LT(elapsed, 4000u);
  // Everything but the measured times is fixed, down to the order of the members.
  const std::string in_callback = final_line->value("focusedInCallback", false) ? "true" : "false";
  EXPECT_EQ(ended.out, R"({"commandsOk":true,"elapsedMs":)" + std::to_string(elapsed) +
                           R"(,"focused":true,"focusedInCallback":)" + in_callback +
                           R"(,"kind":"norvi-gdt-ipc","nonce":")" + nonce +
                           R"(","passed":true,"phase":"post-event-loop","providerCommands":false,"realImports":0,)"
                           R"("restored":true,"schemaVersion":2,"stableFocusMs":)" +
                           std::to_string(stable) + R"(,"visible":true})" + "\n");
}

// Both self-tests end with exit code 3 when nothing valid arrives within their 25 seconds. The
// two cases run side by side, so that the suite waits for the watchdogs only once.
TEST(SelfTestWatchdogs, EndWithThreeWhenNoValidAnswerArrives) {
  TempDir temp;
  const auto environment = environment_with_temp_folder(temp);

  // Its page acknowledges with this nonce in capitals, and keeps the acceptance script waiting.
  std::string startup_nonce;
  for (int i = 0; i < 32; ++i) startup_nonce += "ab";
  auto startup = ChildProcess::start({ORDALO_SMOKE_CHILD, "wrong-nonce", startup_nonce}, environment);
  ASSERT_TRUE(startup.has_value()) << startup.error();

  // A second start with the role "first" is handed over like any later start, and ignored.
  const std::string ipc_nonce = std::string(64, 'f');
  auto ipc = ChildProcess::start({ORDALO_CLIENT_EXE, "--gdt-ipc-smoke", ipc_nonce, "first"}, environment);
  ASSERT_TRUE(ipc.has_value()) << ipc.error();
  ASSERT_EQ(ipc->read_line(kReadyLimit), ipc_ready_line(ipc_nonce));
  const auto handed_over =
      testing::run_to_end({ORDALO_CLIENT_EXE, "--gdt-ipc-smoke", ipc_nonce, "first"}, environment, kLimit);
  ASSERT_TRUE(handed_over.has_value()) << handed_over.error();
  EXPECT_EQ(handed_over->exit_code, 0);
  EXPECT_EQ(handed_over->out, "");

  const auto startup_ended = startup->finish(kLimit);
  EXPECT_EQ(startup_ended.exit_code, 3) << startup_ended.err;
  EXPECT_EQ(startup_ended.out, "") << "an acknowledgement with another nonce writes nothing";
  const auto ipc_ended = ipc->finish(kLimit);
  EXPECT_EQ(ipc_ended.exit_code, 3) << ipc_ended.err;
  EXPECT_EQ(ipc_ended.out, "") << "nothing after the ready line";
}

}  // namespace
}  // namespace ordalo::app
