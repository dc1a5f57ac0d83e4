/*
 * Runs the update check. It reads the channel feed from the primary origin, retrying on the legacy
 * origin only after a connection or timeout error. It accepts the package only when the feed's URL
 * is the live package on the legacy origin, then downloads it from whichever origin answered. An
 * attempt file in the data folder keeps the same version from being retried within a day. A
 * download from the primary that fails before any chunk arrives is retried once on the legacy URL.
 * After a successful install the attempt file is removed and the application restarts. Every
 * outcome is reported to DesktopState as a phase and message.
 */
#include "app/update_task.hpp"

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>

#include "core/json.hpp"
#include "core/url.hpp"
#include "platform/package.hpp"
#include "platform/user_folders.hpp"

namespace ordalo::app {

namespace {

constexpr std::string_view kChannel = "stable";
// One second short of 24 hours: an attempt 86,399 s old still defers, and one 86,400 s old
// proceeds.
constexpr std::int64_t kDeferralSeconds = 86'399;

// Refused and NotInstalled share the phase text "failed" but carry different messages.
struct PhaseText {
  UpdatePhase which;
  std::string_view phase;
  std::string_view message;
};

// Every phase the check writes, with the message the pages show unchanged.
constexpr std::array kPhases = {
    PhaseText{UpdatePhase::Current, "current", "Ordalo ist aktuell."},
    PhaseText{UpdatePhase::Offline, "offline", "Updates derzeit nicht erreichbar. Erneute Prüfung beim nächsten Start."},
    PhaseText{UpdatePhase::Refused, "failed", "Update verworfen: Paket gehört nicht zum gewählten Update-Kanal."},
    PhaseText{UpdatePhase::Deferred, "deferred",
              "Fehlgeschlagenes Update: erneuter automatischer Versuch frühestens nach 24 Stunden."},
    PhaseText{UpdatePhase::Downloading, "downloading", "Ordalo lädt ein signiertes Update. Bitte kurz warten."},
    PhaseText{UpdatePhase::Installing, "installing", "Update wird installiert. Ordalo startet anschließend neu."},
    PhaseText{UpdatePhase::NotInstalled, "failed",
              "Update nicht installiert. Die bisherige Version bleibt verfügbar; automatischer Versuch nach 24 Stunden."},
};

std::int64_t now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts as 0.
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The package URL of the feed, accepted only as the normalised live package of the offered
// version on the legacy origin.
std::optional<std::string> accepted_package_url(const UpdateCheckSettings& settings, const framework::Update& update) {
  const auto& feed = update.raw_json;
  // Each missing or mistyped level of the feed refuses the package.
  if (!feed.contains("platforms") || !feed["platforms"].is_object() ||
      !feed["platforms"].contains(settings.target.platform_key)) {
    return std::nullopt;
  }
  const auto& entry = feed["platforms"][settings.target.platform_key];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return std::nullopt;
  const std::string offered = entry["url"].get<std::string>();
  // The feed entry must agree with the URL the framework parsed, so the two cannot point at
  // different packages.
  if (offered != update.download_url) return std::nullopt;
  if (!is_live_package_url(settings.origins.legacy, update.version, offered, settings.target.os,
                           settings.target.arch)) {
    return std::nullopt;
  }
  return offered;
}

// How long ago the last attempt at this version started; nothing when no attempt of this
// version is on record (or the file cannot be read).
std::optional<std::int64_t> seconds_since_attempt(const std::filesystem::path& file, const std::string& version,
                                                   std::int64_t now) {
  std::ifstream in(file, std::ios::binary);
  // With no file or an unreadable file there is no record, so the attempt goes ahead.
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto attempt = json::parse_strict(text);
  if (!attempt || !attempt->is_object()) return std::nullopt;
  const auto recorded = attempt->find("version");
  // A record of another version does not defer this one.
  if (recorded == attempt->end() || !recorded->is_string() || recorded->get<std::string>() != version) {
    return std::nullopt;
  }
  const auto time = attempt->find("time");
  // A record without a valid time reports `now` as the elapsed time. That is far beyond the
  // deferral, so the record does not hold the attempt back.
  if (time == attempt->end() || !json::is_u64(*time)) return now;
  const auto started = time->get<std::uint64_t>();
  // A start time in the future counts as 0, which defers. For example a time of 1,000 with now at
  // 50,000 gives 49,000, which also defers.
  if (started > static_cast<std::uint64_t>(now)) return 0;
  return now - static_cast<std::int64_t>(started);
}

void record_attempt(const std::filesystem::path& file, const std::string& version, std::int64_t now) {
  std::error_code ignored;
  // Errors are ignored. An unwritten record simply means no deferral at the next start.
  std::filesystem::create_directories(file.parent_path(), ignored);
  json::Record attempt;
  attempt["time"] = now;
  attempt["version"] = version;
  // trunc replaces any earlier record, so only the latest attempt is kept.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << json::write(attempt);
}

// The download URL: the package's path on the origin the feed came from.
std::string download_url_on(const std::string& origin, const std::string& package_url) {
  auto parsed = url::parse(package_url);
  // For example origin O and a package URL with path /p give O/p; a URL that does not parse gives
  // O/.
  return origin + (parsed ? parsed->path : std::string("/"));
}

// The facility with exactly one endpoint, the feed of the origin's channel.
Result<framework::Updater> build_updater(const UpdateCheckSettings& settings, const std::string& origin) {
  return framework::Updater::build({
      .endpoint = origin + "/updates/" + std::string(kChannel) + "/latest.json",
      .target = settings.target.platform_key,
      .current_version = settings.current_version,
      .pubkey = settings.pubkey,
      .require_signed_version = settings.require_signed_version,
      .timeout = settings.check_time_limit,
      .client = kUpdateClientRules,
      .root_certificates = settings.root_certificates,
      .abandon = settings.abandon,
  });
}

}  // namespace

void report_update_phase(DesktopState& desktop, UpdatePhase phase) {
  // Each phase appears once in the table, so at most one message is set; a phase missing from it
  // writes nothing.
  for (const PhaseText& entry : kPhases) {
    if (entry.which == phase) desktop.set_update_phase(std::string(entry.phase), std::string(entry.message));
  }
}

PackageTarget build_package_target() {
#if defined(_WIN32)
  return {"windows-x86_64", "windows", "x86_64"};
#elif defined(__APPLE__)
  return {"darwin-aarch64", "macos", "aarch64"};
#else
  return {"linux-x86_64", "linux", "x86_64"};
#endif
}

UpdateCheckSettings product_update_settings(const framework::AppContext& context) {
  UpdateCheckSettings settings;
  settings.origins = download_origins();
  settings.current_version = context.version;
  settings.pubkey = context.updater.pubkey;
  settings.require_signed_version = context.updater.require_signed_version;
  // The folder is resolved only when the check asks for it.
  settings.data_folder = [identifier = context.identifier] { return platform::user_data_folder(identifier); };
  settings.installed_package = platform::running_package;
  settings.restart = framework::restart_application;
  return settings;
}

std::expected<std::optional<framework::Update>, framework::UpdateError> check_update_feed(
    const UpdateCheckSettings& settings, const std::string& origin) {
  auto updater = build_updater(settings, origin);
  // A build failure becomes an UpdateError carrying its text, so the caller handles a single error
  // type.
  if (!updater) return std::unexpected(framework::UpdateError{std::nullopt, updater.error()});
  return updater->check();
}

void run_update_check(const UpdateCheckSettings& settings, DesktopState& desktop) {
  std::string origin_used = settings.origins.primary;
  auto checked = check_update_feed(settings, origin_used);
  // Only connection or timeout errors switch to the legacy origin; any other error goes straight
  // to Offline.
  if (!checked && checked.error().connection_or_timeout()) {
    origin_used = settings.origins.legacy;
    checked = check_update_feed(settings, origin_used);
  }
  if (!checked) return report_update_phase(desktop, UpdatePhase::Offline);
  if (!checked->has_value()) return report_update_phase(desktop, UpdatePhase::Current);
  framework::Update update = std::move(**checked);

  const auto legacy_package_url = accepted_package_url(settings, update);
  if (!legacy_package_url) return report_update_phase(desktop, UpdatePhase::Refused);
  // The legacy URL is kept for the download retry below.
  update.download_url = download_url_on(origin_used, *legacy_package_url);

  std::optional<std::filesystem::path> attempt_file;
  // Without a data folder there is neither deferral nor record.
  if (auto folder = settings.data_folder()) attempt_file = *folder / kAttemptFileName;
  if (attempt_file) {
    const std::int64_t now = now_seconds();
    auto elapsed = seconds_since_attempt(*attempt_file, update.version, now);
    if (elapsed && *elapsed <= kDeferralSeconds) return report_update_phase(desktop, UpdatePhase::Deferred);
    // The attempt is recorded before downloading, so an attempt that never finishes still defers
    // the next one.
    record_attempt(*attempt_file, update.version, now);
  }

  update.timeout = settings.download_time_limit;
  report_update_phase(desktop, UpdatePhase::Downloading);
  std::atomic<bool> chunk_arrived{false};
  // chunk_arrived is handed to the progress recorder and read below to decide on a retry.
  const framework::ChunkCallback on_chunk = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    desktop.record_update_progress(chunk_arrived, length, total);
  };

  // A separate updater from the checked one, built against the origin that answered the feed.
  auto updater = build_updater(settings, origin_used);
  if (!updater) return report_update_phase(desktop, UpdatePhase::NotInstalled);
  auto package = updater->download(update, on_chunk);
  // The retry happens only from the primary and only when no chunk had arrived; a partial download
  // from the primary is not continued on the legacy origin.
  if (!package && package.error().connection_or_timeout() && origin_used == settings.origins.primary &&
      !chunk_arrived.load(std::memory_order_acquire)) {
    update.download_url = *legacy_package_url;
    package = updater->download(update, on_chunk);
  }
  if (!package) return report_update_phase(desktop, UpdatePhase::NotInstalled);

  report_update_phase(desktop, UpdatePhase::Installing);
  auto installed = settings.installed_package();
  if (!installed || !framework::install_update(*installed, *package)) return report_update_phase(desktop, UpdatePhase::NotInstalled);
  if (attempt_file) {
    std::error_code ignored;
    // Removed only after a successful install, so a later failure of the next version starts a
    // fresh day.
    std::filesystem::remove(*attempt_file, ignored);
  }
  // Only comes back when the new package could not be started: the old process goes on.
  (void)settings.restart(*installed);
  // Reached only when the restart returned.
  report_update_phase(desktop, UpdatePhase::NotInstalled);
}

}  // namespace ordalo::app
