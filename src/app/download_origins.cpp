/*
 * Derives the two vendor download origins from a built-in JSON table and checks whether a URL is
 * exactly the live release package of a version for an operating system and processor. The table
 * is written as text from the compiled-in vendor origins, strictly parsed once and kept for the
 * process, and any fault in it aborts. A package check builds the one expected URL and compares it
 * whole.
 */
#include "app/download_origins.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "config/app_config.hpp"
#include "core/json.hpp"

namespace ordalo::app {

namespace {

struct PackageSuffix {
  std::string_view os;
  std::string_view arch;
  std::string_view suffix;
};

// Only these three os/arch pairs have a package; for any other pair every URL check returns false.
constexpr std::array kPackageSuffixes = {
    PackageSuffix{"windows", "x86_64", "x64-setup.exe"},
    PackageSuffix{"linux", "x86_64", "ubuntu-x64.AppImage"},
    PackageSuffix{"macos", "aarch64", "macos-arm64.app.tar.gz"},
};

// The built-in table is compiled in; a fault in it is a build defect, so the process stops.
[[noreturn]] void stop(const char* reason) {
  std::fprintf(stderr, "%s\n", reason);
  std::abort();
}

std::string production_hosts_text() {
  const auto& origins = config::vendor_origins();
  json::Value table;
  // Index 0 is the current origin and index 1 the former one; download_origins reads them in this
  // order.
  table["downloads"] = {std::string(origins.download), std::string(origins.download_former)};
  return json::write(table);
}

std::string origin_at(std::size_t index, const char* missing) {
  const auto& downloads = production_hosts().value("downloads", json::Value::array());
  // A missing, short or non-string entry aborts with the given message.
  if (!downloads.is_array() || downloads.size() <= index || !downloads[index].is_string()) stop(missing);
  return downloads[index].get<std::string>();
}

std::optional<std::string_view> package_suffix(std::string_view os, std::string_view arch) {
  for (const auto& entry : kPackageSuffixes) {
    if (entry.os == os && entry.arch == arch) return entry.suffix;
  }
  return std::nullopt;
}

bool is_release_version(std::string_view version) {
  int parts = 0;
  while (true) {
    auto dot = version.find('.');
    auto part = version.substr(0, dot);
    if (part.empty() || part.size() > 10 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts == 3;
}

}  // namespace

const nlohmann::json& production_hosts() {
  // A function-local static, so the parse runs once, on first use, even with concurrent callers.
  static const json::Value table = [] {
    auto parsed = json::parse_strict(production_hosts_text());
    if (!parsed) stop("invalid built-in production hosts");
    return *parsed;
  }();
  return table;
}

const DownloadOrigins& download_origins() {
  static const DownloadOrigins origins{origin_at(0, "missing primary download origin"),
                                       origin_at(1, "missing legacy download origin")};
  return origins;
}

bool is_live_package_url(std::string_view version, std::string_view url, std::string_view os,
                         std::string_view arch) {
  return is_live_package_url(download_origins().legacy, version, url, os, arch);
}

bool is_live_package_url(std::string_view legacy_origin, std::string_view version, std::string_view url,
                         std::string_view os, std::string_view arch) {
  auto suffix = package_suffix(os, arch);
  if (!suffix || !is_release_version(version)) return false;
  std::string expected(legacy_origin);
  // For version 1.2.3 on linux x86_64 the expected URL is the origin, then
  // /releases/client-live/1.2.3/, then the fixed name prefix, 1.2.3, a dash and
  // ubuntu-x64.AppImage.
  expected.append("/releases/client-live/").append(version).append("/NORVI-").append(version);
  expected.append("-").append(*suffix);
  return url == expected;
}

}  // namespace ordalo::app
