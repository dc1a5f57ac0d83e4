#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ordalo::app {

struct DownloadOrigins {
  std::string primary;  // the download server under the product's current domain
  std::string legacy;   // the same under the former domain
};

// The built-in table of the vendor's service origins, parsed once.
const nlohmann::json& production_hosts();

// The two download origins of the built-in table; stable for the life of the process.
const DownloadOrigins& download_origins();

// True when the URL is exactly the live release package of this version for this operating
// system and processor, on the legacy download origin.
bool is_live_package_url(std::string_view version, std::string_view url, std::string_view os,
                         std::string_view arch);
// The same against the given legacy origin instead of the built-in one.
bool is_live_package_url(std::string_view legacy_origin, std::string_view version, std::string_view url,
                         std::string_view os, std::string_view arch);

}  // namespace ordalo::app
