#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/update/update_http.hpp"

// The self-update facility: reads a JSON update feed, offers a release newer than the running
// version, downloads its package with progress and checks its minisign signature against the
// configured public key. Installing is the platform's part (install_update_package).
namespace ordalo::framework {

// Upper bounds of what the facility reads into memory.
inline constexpr std::uint64_t kFeedByteLimit = 1024 * 1024;
inline constexpr std::uint64_t kPackageByteLimit = 512ull * 1024 * 1024;

struct UpdaterSettings {
  std::string endpoint;         // the feed's URL (the only one)
  std::string target;           // the key under "platforms" in the feed
  std::string current_version;  // the running package's version
  std::string pubkey;           // base64 of a minisign public-key file
  // The signature's trusted comment must name the package file, whose name holds the version.
  bool require_signed_version = true;
  std::chrono::milliseconds timeout{20000};
  ClientRules client;
  std::optional<std::filesystem::path> root_certificates;  // none: the system's roots
  std::stop_token abandon;
};

struct UpdateError {
  std::optional<TransferError> transport;  // set when the request itself failed
  std::string description;

  bool connection_or_timeout() const { return transport && transport->connection_or_timeout(); }
};

// A release the feed offers that is newer than the running one.
struct Update {
  std::string version;       // the feed's version text
  std::string download_url;  // serialised as the URL standard does; the caller may change it
  json::Value raw_json;      // the whole feed
  std::string signature;     // base64 of the minisign signature file
  std::chrono::milliseconds timeout;  // of the download; the caller may change it
};

class Updater {
 public:
  // Fails when the endpoint is not a URL or the public key cannot be decoded.
  static Result<Updater> build(UpdaterSettings settings);

  // Nothing when the feed offers no newer release for the target.
  std::expected<std::optional<Update>, UpdateError> check() const;

  // The verified package bytes. Every received chunk is reported as it arrives.
  std::expected<std::string, UpdateError> download(const Update& update, const ChunkCallback& on_chunk) const;

 private:
  explicit Updater(UpdaterSettings settings, std::string public_key)
      : settings_(std::move(settings)), public_key_(std::move(public_key)) {}

  UpdaterSettings settings_;
  std::string public_key_;  // the decoded key file
};

// Semantic-version order; nothing when either text is not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace ordalo::framework

namespace ordalo::framework {

// Puts the verified package in place of the installed one (on Linux the single-file package
// the program runs from), all or nothing.
Result<void> install_update(const std::filesystem::path& installed, std::string_view package);

// Starts the program in place of this process, with this process's own arguments. Returns only
// when that failed.
Result<void> restart_application(const std::filesystem::path& program);

}  // namespace ordalo::framework
