#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ordalo::config {

// The vendor's server origins, as the build settings give them (config/vendor.cmake).
struct VendorOrigins {
  std::string_view contract;          // contract-document server, current product domain
  std::string_view contract_former;   // the same under the former product domain
  std::string_view download;          // download and update-feed server, current product domain
  std::string_view download_former;   // the same under the former product domain
};

const VendorOrigins& vendor_origins();

// The program icon (icons/icon.png, drawn from the app mark at build time) as PNG bytes.
std::span<const std::uint8_t> window_icon_png();

// The public key whose signatures the update feed must carry (minisign, base64).
std::string_view update_public_key();

}  // namespace ordalo::config
