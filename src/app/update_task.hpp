#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/desktop_state.hpp"
#include "app/download_origins.hpp"
#include "core/result.hpp"
#include "framework/context.hpp"
#include "framework/update/updater.hpp"

// The update check of every normal start: asks the vendor's feed once, downloads a newer signed
// package, installs it and restarts; it tells the pages what it does only through the update
// status of DesktopState.
namespace ordalo::app {

// What the feed offers packages for, and how this build names its own.
struct PackageTarget {
  std::string platform_key;  // key under "platforms" in the feed
  std::string os;
  std::string arch;
};

// The target of this build ("linux-x86_64" here).
PackageTarget build_package_target();

struct UpdateCheckSettings {
  DownloadOrigins origins;
  std::string current_version;
  std::string pubkey;  // base64 of the minisign public-key file
  bool require_signed_version = true;
  PackageTarget target = build_package_target();
  std::optional<std::filesystem::path> root_certificates;  // none: the system's roots
  std::stop_token abandon;  // requested when the program ends: requests give up
  std::chrono::milliseconds check_time_limit{std::chrono::seconds(20)};
  std::chrono::milliseconds download_time_limit{std::chrono::seconds(180)};
  // The per-user data folder that holds the attempt file.
  std::function<Result<std::filesystem::path>()> data_folder;
  // The package file the running program was started from.
  std::function<Result<std::filesystem::path>()> installed_package;
  // Starts the installed package in place of this process; returns only when that failed.
  std::function<Result<void>(const std::filesystem::path&)> restart;
};

// The settings of the product: built-in origins, the configured key, the per-user folder of the
// application identifier, the running package.
UpdateCheckSettings product_update_settings(const framework::AppContext& context);

// The outcomes the check reports; "failed" comes in two kinds with their own messages.
enum class UpdatePhase { Current, Offline, Refused, Deferred, Downloading, Installing, NotInstalled };

// Writes the phase and its German message into the update status.
void report_update_phase(DesktopState& desktop, UpdatePhase phase);

inline constexpr std::string_view kAttemptFileName = "update-attempt.json";

// The client rules of every update request: HTTPS only, no proxy (and never a redirect).
inline constexpr framework::ClientRules kUpdateClientRules{
    .schemes = framework::ClientRules::Schemes::HttpsOnly,
    .proxies = framework::ClientRules::Proxies::None,
};

// One feed check against the origin.
std::expected<std::optional<framework::Update>, framework::UpdateError> check_update_feed(
    const UpdateCheckSettings& settings, const std::string& origin);

// One pass: check, maybe download, install and restart. Blocks for as long as the requests take
// (at most two feed checks and two downloads).
void run_update_check(const UpdateCheckSettings& settings, DesktopState& desktop);

}  // namespace ordalo::app
