/*
 * Decides whether the update feed offers a newer release, and fetches and verifies its package.
 * check fetches the feed under kFeedByteLimit and parses it strictly. It then compares the feed's
 * version with the running one in semantic-version order and returns the target's entry as an
 * Update. download fetches that URL under kPackageByteLimit, decodes the base64 signature file and
 * checks it with minisign against the key decoded in build. It can also require the trusted
 * comment to name the package file. install_update and restart_application hand the remaining
 * steps to the platform layer.
 */
#include "framework/update/updater.hpp"

#include <charconv>
#include <vector>

#include "core/crypto.hpp"
#include "core/url.hpp"
#include "framework/update/minisign.hpp"
#include "platform/package.hpp"
#include "platform/process.hpp"
#include "platform/regular_file.hpp"

namespace ordalo::framework {

namespace {

struct Version {
  std::vector<std::uint64_t> core;     // major, minor, patch
  std::vector<std::string_view> pre;   // pre-release identifiers
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty parts are kept, so "1..2" gives three parts with an empty middle and "" gives one empty
// part. parse_version relies on this to reject empty identifiers.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto end = text.find(separator);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// Example: "1.2.3-rc.1+build" drops "+build", then gives pre = {"rc", "1"} and core = {1, 2, 3}.
// "1.2" or "1.2.x" gives nothing. Only the first dash splits, so "1.0.0-a-b" keeps "a-b" as one
// identifier.
std::optional<Version> parse_version(std::string_view text) {
  text = text.substr(0, text.find('+'));  // build metadata does not order
  Version version;
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    version.pre = split(text.substr(dash + 1), '.');
    for (auto identifier : version.pre) {
      if (identifier.empty()) return std::nullopt;
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  for (auto part : parts) {
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    // all_digits rules out a sign or an empty part. from_chars fails on a number beyond 64 bits,
    // so such a part makes the text no version.
    if (!all_digits(part) || error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    version.core.push_back(number);
  }
  return version;
}

// Two numeric identifiers compare by length first and then as text, which orders them as numbers
// without parsing: "9" comes before "10" because it is shorter. Alphanumeric identifiers compare
// as byte strings, so "alpha" comes before "beta".
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a);
  const bool b_number = all_digits(b);
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  } else if (a_number != b_number) {
    return a_number ? -1 : 1;  // numeric identifiers order before alphanumeric ones
  }
  return a < b ? -1 : (a == b ? 0 : 1);
}

std::string file_name_of(std::string_view url) {
  auto path = url.substr(0, url.find_first_of("?#"));
  return std::string(path.substr(path.rfind('/') + 1));
}

// The trusted comment's tab-separated field "file:<name>" must name the package of this version.
bool states_version(std::string_view trusted_comment, const Update& update) {
  // Both checks must hold: the file name contains the version text, and one field reads exactly
  // "file:" followed by that name.
  const std::string name = file_name_of(update.download_url);
  if (name.find(update.version) == std::string::npos) return false;
  for (auto field : split(trusted_comment, '\t')) {
    if (field.starts_with("file:") && field.substr(5) == name) return true;
  }
  return false;
}

// The description is copied before the error is moved, so both parts carry the same text.
UpdateError transport_error(TransferError error) {
  std::string description = error.description;
  return UpdateError{std::move(error), std::move(description)};
}

UpdateError feed_error(std::string description) { return UpdateError{std::nullopt, std::move(description)}; }

}  // namespace

// Cores compare as vectors, element by element, so {1, 10, 0} is newer than {1, 9, 0}. Example
// order: 1.0.0-alpha, then 1.0.0-alpha.1, then 1.0.0-beta, then 1.0.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto left = parse_version(a);
  auto right = parse_version(b);
  if (!left || !right) return std::nullopt;
  if (left->core != right->core) return left->core < right->core ? -1 : 1;
  // A pre-release orders before its release.
  if (left->pre.empty() || right->pre.empty()) {
    if (left->pre.empty() == right->pre.empty()) return 0;
    return left->pre.empty() ? 1 : -1;
  }
  // When all the shared identifiers match, the shorter list orders first, so "alpha" comes before
  // "alpha.1".
  for (std::size_t i = 0; i < left->pre.size() && i < right->pre.size(); ++i) {
    if (int order = compare_identifiers(left->pre[i], right->pre[i]); order != 0) return order;
  }
  if (left->pre.size() == right->pre.size()) return 0;
  return left->pre.size() < right->pre.size() ? -1 : 1;
}

// The key is decoded once here and kept as text; download passes it to minisign::verify as the key
// file.
Result<Updater> Updater::build(UpdaterSettings settings) {
  if (!url::parse(settings.endpoint)) return fail("the update endpoint is not a URL");
  auto key = crypto::base64_decode(settings.pubkey);
  if (!key) return fail("the update public key is not base64");
  return Updater(std::move(settings), std::string(key->begin(), key->end()));
}

std::expected<std::optional<Update>, UpdateError> Updater::check() const {
  const FetchSettings fetching{settings_.timeout, kFeedByteLimit, settings_.client, settings_.root_certificates,
                               settings_.abandon};
  auto body = fetch(settings_.endpoint, fetching);
  if (!body) return std::unexpected(transport_error(std::move(body.error())));
  auto feed = json::parse_strict(*body);
  if (!feed || !feed->is_object()) return std::unexpected(feed_error("the update feed is not a JSON object"));
  const auto version = feed->find("version");
  if (version == feed->end() || !version->is_string()) {
    return std::unexpected(feed_error("the update feed has no version"));
  }
  const std::string offered = version->get<std::string>();
  auto order = compare_versions(offered, settings_.current_version);
  if (!order) return std::unexpected(feed_error("the update feed's version is not a semantic version"));
  // An equal or older offered version gives no update rather than an error, so the feed can never
  // lead to a downgrade.
  if (*order <= 0) return std::nullopt;

  const auto platforms = feed->find("platforms");
  if (platforms == feed->end() || !platforms->is_object() || !platforms->contains(settings_.target)) {
    return std::unexpected(feed_error("the update feed has no package for " + settings_.target));
  }
  const auto& entry = (*platforms)[settings_.target];
  if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() ||
      !entry.contains("signature") || !entry["signature"].is_string()) {
    return std::unexpected(feed_error("the update feed's package entry is incomplete"));
  }
  // The package URL is parsed here and stored in its href form, which is the form download
  // fetches.
  auto package_url = url::parse(entry["url"].get<std::string>());
  if (!package_url) return std::unexpected(feed_error("the update feed's package URL is not a URL"));
  // The Update takes the whole parsed feed. It also takes a copy of the timeout, so a caller can
  // change the download's limit alone.
  return Update{offered, package_url->href(), std::move(*feed), entry["signature"].get<std::string>(),
                settings_.timeout};
}

std::expected<std::string, UpdateError> Updater::download(const Update& update, const ChunkCallback& on_chunk) const {
  const FetchSettings fetching{update.timeout, kPackageByteLimit, settings_.client, settings_.root_certificates,
                               settings_.abandon};
  auto package = fetch(update.download_url, fetching, on_chunk);
  if (!package) return std::unexpected(transport_error(std::move(package.error())));

  // The signature is checked only after the whole package has arrived. on_chunk has therefore
  // already reported bytes that may still be rejected here.
  auto signature_file = crypto::base64_decode(update.signature);
  if (!signature_file) return std::unexpected(feed_error("the package signature is not base64"));
  const std::string_view signature(reinterpret_cast<const char*>(signature_file->data()), signature_file->size());
  auto verified = minisign::verify(public_key_, signature,
                                   std::span(reinterpret_cast<const unsigned char*>(package->data()), package->size()));
  if (!verified) return std::unexpected(feed_error(verified.error()));
  // When require_signed_version is off, any signature the key made over these bytes passes,
  // whatever its trusted comment says.
  if (settings_.require_signed_version && !states_version(verified->trusted_comment, update)) {
    return std::unexpected(feed_error("the signature does not name this version's package"));
  }
  return std::move(*package);
}

}  // namespace ordalo::framework

namespace ordalo::framework {

Result<void> install_update(const std::filesystem::path& installed, std::string_view package) {
  return platform::replace_package(installed, package);
}

Result<void> restart_application(const std::filesystem::path& program) {
  auto text = platform::path_text(program);
  if (!text) return fail("the program's path is no text");
  auto args = platform::own_arguments();
  // An empty argument list gets one entry, so that the first argument can be set to the program's
  // path.
  if (args.empty()) args.emplace_back();
  args.front() = std::move(*text);
  return platform::replace_process(program, args);
}

}  // namespace ordalo::framework
