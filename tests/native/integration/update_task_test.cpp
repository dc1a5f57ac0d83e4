// The update check of every start against the update-server simulator: which origin it asks,
// what it refuses, when it defers, how it downloads, and what it installs.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/update_task.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

namespace ordalo::app {
namespace {

using namespace std::chrono_literals;
using testing::read_file;

// kRunning is the version the check runs as, and kOffered is the one SetUp publishes. The two
// message texts below are compared exactly against the status the check reports.
constexpr std::string_view kRunning = "26.12.3";
constexpr std::string_view kOffered = "26.12.4";
const std::string kRefusedText = "Update verworfen: Paket gehört nicht zum gewählten Update-Kanal.";
const std::string kNotInstalledText =
    "Update nicht installiert. Die bisherige Version bleibt verfügbar; automatischer Versuch nach 24 Stunden.";

// "origin request", as the simulator logs it; the origin is "primary" or "legacy".
std::string feed(const std::string& origin) { return origin + " /updates/stable/latest.json"; }
// Builds the simulator's log line for the AppImage of a version under the live-channel path. With
// the default version, package("primary") is the download expected for SetUp's publication.
std::string package(const std::string& origin, std::string_view version = kOffered) {
  return origin + " /releases/client-live/" + std::string(version) + "/NORVI-" + std::string(version) +
         "-ubuntu-x64.AppImage";
}

// Unix time in whole seconds, used to place attempt times relative to the run and to bound the
// time the check records.
std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Collects the result of one run: the final status, every progress value the sampler saw, and the
// phase reached when a restart was asked for. restarted_in stays empty if no restart was asked
// for.
struct Outcome {
  UpdateStatus status;
  std::vector<std::uint64_t> progress;       // every value of `downloaded` seen while it ran
  std::optional<std::string> restarted_in;  // the phase when the restart was asked for
};

// One UpdateServer serves the whole suite. It is created in SetUpTestSuite and deleted in
// TearDownTestSuite, and each test resets it and gets a fresh TempDir.
class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new testing::UpdateServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Publishes kOffered at 200000 bytes and fills installed_ with a known text, so a test can tell
  // whether an install overwrote the running package.
  void SetUp() override {
    server().reset();
    server().publish({{"version", kOffered}, {"size", 200000}});
    std::ofstream(installed_) << "the running package";
  }

  static const testing::UpdateServer& server() { return *server_; }

  // The primary origin is listed before the legacy one, and both time limits are 3 s. The folder
  // lambdas capture this, so the fixture must outlive any settings it hands out.
  UpdateCheckSettings settings() {
    UpdateCheckSettings settings;
    settings.origins = {server().primary(), server().legacy()};
    settings.current_version = std::string(kRunning);
    settings.pubkey = server().keys().configured();
    settings.root_certificates = server().ca_file();
    settings.check_time_limit = 3s;
    settings.download_time_limit = 3s;
    settings.data_folder = [this] { return Result<std::filesystem::path>(data_folder_); };
    settings.installed_package = [this] { return Result<std::filesystem::path>(installed_); };
    return settings;
  }

  // Runs one check to its end, noting every value of the progress it reports meanwhile.
  Outcome run(UpdateCheckSettings settings) {
    // DesktopState receives the status the check publishes. The restart callback and the sampler
    // both read it while the check runs.
    DesktopState desktop;
    Outcome outcome;
    // Records the phase at the moment of the restart, then returns a failure so that the test
    // process is never replaced.
    settings.restart = [&](const std::filesystem::path& program) -> Result<void> {
      EXPECT_EQ(program, installed_);
      outcome.restarted_in = desktop.status()->phase;
      return fail("not restarted in a test");
    };
    std::atomic<bool> done{false};
    // Polls the published download count about once a millisecond. Only this thread appends to
    // outcome.progress until the join.
    std::jthread sampler([&] {
      while (!done.load()) {
        outcome.progress.push_back(desktop.status()->downloaded);
        std::this_thread::sleep_for(1ms);
      }
    });
    // The check runs to its end on the calling thread. Only afterwards is done set and the sampler
    // joined, so the progress vector is complete and no longer written when it is read.
    run_update_check(settings, desktop);
    done = true;
    sampler.join();
    outcome.status = *desktop.status();
    return outcome;
  }
  Outcome run() { return run(settings()); }

  // The data folder does not exist yet in a fresh TempDir, so it is created before the attempt
  // file is written.
  void write_attempt(const json::Record& attempt) {
    std::filesystem::create_directories(data_folder_);
    std::ofstream(attempt_file()) << json::write(attempt);
  }
  std::filesystem::path attempt_file() const { return data_folder_ / "update-attempt.json"; }

  testing::TempDir folder_;
  // Members are initialised in declaration order, so folder_ exists before these paths are built
  // from folder_.path().
  std::filesystem::path data_folder_ = folder_.path() / "config" / "de.norvi.client";
  std::filesystem::path installed_ = folder_.path() / "Ordalo.AppImage";

 private:
  static inline testing::UpdateServer* server_ = nullptr;
};

// Both signing forms must install. With 300000 bytes in 16384-byte chunks, the package arrives in
// 19 chunks about 2 ms apart, so the 1 ms sampler sees more than three distinct counts.
TEST_F(UpdateCheckTest, InstallsASignedNewerReleaseWithProgressThatNeverGoesBack) {
  for (const char* signing : {"prehashed", "plain"}) {
    SCOPED_TRACE(signing);
    server().reset();
    server().publish({{"version", kOffered}, {"size", 300000}, {"signing", signing}, {"chunkSize", 16384},
                      {"chunkDelayMs", 2}});
    auto outcome = run();
    EXPECT_EQ(outcome.restarted_in, "installing");
    EXPECT_EQ(outcome.status.downloaded, 300000u);
    EXPECT_EQ(outcome.status.total, 300000u);
    // A sorted sample sequence shows that the download count never decreased.
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_GT(std::set(outcome.progress.begin(), outcome.progress.end()).size(), 3u) << "progress in steps";
    // The download goes to the primary origin although the feed names the legacy one.
    EXPECT_EQ(server().requests(), (std::vector{feed("primary"), package("primary")}));
    EXPECT_EQ(read_file(installed_).size(), 300000u);
    EXPECT_TRUE(read_file(installed_).starts_with("ordalo update package 26.12.4"));
    EXPECT_FALSE(std::filesystem::exists(attempt_file())) << "deleted after the install";
  }
}

// A refused primary moves both the feed and the package to the legacy origin. The stalled legacy
// download is not retried anywhere else, so exactly two requests are logged.
TEST_F(UpdateCheckTest, APrimaryThatRefusesSendsFeedAndDownloadToTheLegacyOriginOnce) {
  server().fault({{"origin", "primary"}, {"kind", "refused"}});
  server().fault({{"origin", "legacy"}, {"on", "package"}, {"kind", "stall"}});
  auto outcome = run();
  EXPECT_EQ(outcome.status.phase, "failed");
  EXPECT_EQ(outcome.status.message, kNotInstalledText);
  EXPECT_EQ(server().requests(), (std::vector{feed("legacy"), package("legacy")}));
}

// Unlike a refused connection, a primary that answers with an error status, invalid JSON or a
// redirect ends the check as offline, without asking the legacy origin.
TEST_F(UpdateCheckTest, FeedAnswersThatEndTheCheck) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    std::string phase;
  };
  const std::vector<Case> cases = {
      {"primary 500", {{"origin", "primary"}, {"kind", "status"}, {"status", 500}}, "offline"},
      {"primary invalid JSON", {{"origin", "primary"}, {"kind", "invalid-json"}}, "offline"},
      {"primary redirects", {{"origin", "primary"}, {"on", "feed"}, {"kind", "redirect"}}, "offline"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server().reset();
    server().fault(test.fault);
    auto outcome = run();
    EXPECT_EQ(outcome.status.phase, test.phase);
    EXPECT_EQ(outcome.status.message, "Updates derzeit nicht erreichbar. Erneute Prüfung beim nächsten Start.");
    EXPECT_EQ(server().requests(), std::vector{feed("primary")}) << "no fallback";
  }
}

// Every malformed package URL is refused after the feed alone. No attempt file is written, so a
// refusal does not defer the next start.
TEST_F(UpdateCheckTest, APackageUrlOutsideTheLiveChannelIsRefusedBeforeAnyDownload) {
  for (const char* form : {"primary-host", "prerelease", "other-version", "upper-case-host"}) {
    SCOPED_TRACE(form);
    server().reset();
    server().feed_url(form);
    auto outcome = run();
    EXPECT_EQ(outcome.status.phase, "failed");
    EXPECT_EQ(outcome.status.message, kRefusedText);
    EXPECT_EQ(server().requests(), std::vector{feed("primary")});
    EXPECT_FALSE(std::filesystem::exists(attempt_file()));
  }
}

// Publishing the running version gives "current", and the existing attempt file stays
// byte-for-byte the same.
TEST_F(UpdateCheckTest, NoNewerReleaseLeavesAnOldAttemptAlone) {
  server().publish({{"version", kRunning}, {"size", 1000}});
  write_attempt({{"time", 5}, {"version", kRunning}});
  const auto before = read_file(attempt_file());
  auto outcome = run();
  EXPECT_EQ(outcome.status.phase, "current");
  EXPECT_EQ(outcome.status.message, "Ordalo ist aktuell.");
  EXPECT_EQ(read_file(attempt_file()), before);
}

// Only an attempt for the offered version with an integer time less than 86400 s old, or in the
// future, defers the check. Exactly 86400 s, a fractional time, a string time or another version
// lets the install go ahead.
TEST_F(UpdateCheckTest, AnEarlierAttemptDefersWithinTwentyFourHours) {
  struct Case {
    const char* name;
    json::Record attempt;
    bool deferred;
  };
  // started is taken once before the cases, and the check reads the clock later. The "86,400 s
  // ago" case is therefore at least a full day old when the check sees it.
  const std::int64_t started = now();
  const std::vector<Case> cases = {
      {"3 hours ago", {{"time", started - 3 * 3600}, {"version", kOffered}}, true},
      {"in the future", {{"time", started + 3600}, {"version", kOffered}}, true},
      {"86,400 s ago", {{"time", started - 86400}, {"version", kOffered}}, false},
      {"time 1.5", {{"time", 1.5}, {"version", kOffered}}, false},
      {"time a string", {{"time", "x"}, {"version", kOffered}}, false},
      {"another version", {{"time", started}, {"version", "26.12.2"}}, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server().reset();
    write_attempt(test.attempt);
    const auto before = read_file(attempt_file());
    auto outcome = run();
    if (test.deferred) {
      EXPECT_EQ(outcome.status.phase, "deferred");
      EXPECT_EQ(outcome.status.message,
                "Fehlgeschlagenes Update: erneuter automatischer Versuch frühestens nach 24 Stunden.");
      EXPECT_EQ(read_file(attempt_file()), before) << "left unchanged";
      EXPECT_EQ(server().requests(), std::vector{feed("primary")});
    } else {
      EXPECT_EQ(outcome.restarted_in, "installing");
      // A check that goes ahead fetches the feed and then the package, which makes two requests.
      EXPECT_EQ(server().requests().size(), 2u);
    }
  }
}

// A 404 on the package still leaves an attempt file, which shows that the attempt is written
// before the download starts.
TEST_F(UpdateCheckTest, TheAttemptIsRecordedBeforeTheDownload) {
  server().fault({{"origin", "primary"}, {"on", "package"}, {"kind", "status"}, {"status", 404}});
  const std::int64_t before = now();
  auto outcome = run();
  EXPECT_EQ(outcome.status.phase, "failed");
  // An in-order parse keeps key order, so begin().key() shows that time is written before version.
  const auto attempt = json::parse_strict_in_order(read_file(attempt_file()));
  ASSERT_TRUE(attempt);
  EXPECT_EQ(attempt->size(), 2u);
  EXPECT_EQ(attempt->begin().key(), "time");
  // The recorded time lies between the clock read just before the run and the one read just after
  // it.
  EXPECT_GE((*attempt)["time"].get<std::int64_t>(), before);
  EXPECT_LE((*attempt)["time"].get<std::int64_t>(), now());
  EXPECT_EQ((*attempt)["version"], kOffered);
  EXPECT_EQ(read_file(attempt_file()).find(' '), std::string::npos) << "written compact";
}

// Only a stall before the first byte falls back to the legacy origin, whose download then
// installs. Every other failure ends the check without a retry and leaves the running package
// untouched.
TEST_F(UpdateCheckTest, DownloadFailures) {
  struct Case {
    const char* name;
    nlohmann::json fault;
    bool installed;
    bool retried_on_legacy;
  };
  const std::vector<Case> cases = {
      {"stall before the first byte", {{"origin", "primary"}, {"on", "package"}, {"kind", "stall"}}, true, true},
      {"cut after the first chunk", {{"origin", "primary"}, {"on", "package"}, {"kind", "cut"}}, false, false},
      {"404", {{"origin", "primary"}, {"on", "package"}, {"kind", "status"}, {"status", 404}}, false, false},
      {"redirect not followed", {{"origin", "primary"}, {"on", "package"}, {"kind", "redirect"}}, false, false},
      {"bad signature", {{"origin", "primary"}, {"on", "package"}, {"kind", "bad-signature"}}, false, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    server().reset();
    // Each case removes the previous case's attempt file, because the file left by a failed
    // download would otherwise defer this case.
    std::filesystem::remove(attempt_file());
    // The stall case installs over installed_, so the running package text is written again for
    // each case.
    std::ofstream(installed_) << "the running package";
    server().fault(test.fault);
    auto settings = this->settings();
    // With a 1 s limit, the stalled primary download times out sooner than it would under the
    // default 3 s.
    settings.download_time_limit = 1s;
    auto outcome = run(settings);
    std::vector expected{feed("primary"), package("primary")};
    if (test.retried_on_legacy) expected.push_back(package("legacy"));
    EXPECT_EQ(server().requests(), expected);
    if (test.installed) {
      EXPECT_EQ(outcome.restarted_in, "installing");
    } else {
      EXPECT_EQ(outcome.status.phase, "failed");
      EXPECT_EQ(outcome.status.message, kNotInstalledText);
      EXPECT_EQ(read_file(installed_), "the running package");
    }
  }
}

// The failed download leaves its attempt file behind, so the next run within 24 hours defers even
// against a server without the fault.
TEST_F(UpdateCheckTest, AFailedDownloadDefersTheNextStart) {
  server().fault({{"origin", "primary"}, {"on", "package"}, {"kind", "bad-signature"}});
  EXPECT_EQ(run().status.phase, "failed");
  server().reset();
  EXPECT_EQ(run().status.phase, "deferred");
}

// When no installed package can be found, the check fails without a restart, but the attempt it
// recorded still defers the next start.
TEST_F(UpdateCheckTest, AProgramNotStartedFromAPackageDoesNotInstall) {
  auto settings = this->settings();
  settings.installed_package = [] { return Result<std::filesystem::path>(fail("not started from a package")); };
  auto outcome = run(settings);
  EXPECT_EQ(outcome.status.phase, "failed");
  EXPECT_EQ(outcome.status.message, kNotInstalledText);
  EXPECT_FALSE(outcome.restarted_in);
  EXPECT_TRUE(std::filesystem::exists(attempt_file())) << "the next start within 24 hours is deferred";
}

// The package is signed with the server's keys, so it cannot be verified against a different
// configured public key and is not installed.
TEST_F(UpdateCheckTest, ASignatureOfAnotherKeyIsRefused) {
  testing::TempDir other;
  const testing::MinisignKeys foreign(other.path());
  auto settings = this->settings();
  settings.pubkey = foreign.configured();
  EXPECT_EQ(run(settings).status.message, kNotInstalledText);
}

}  // namespace
}  // namespace ordalo::app
