#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ordalo::framework {

// One embedded front-end file: brotli-compressed bytes under its path key ("/start.html").
struct Asset {
  std::string_view path;
  std::string_view mime;                       // bare MIME type, no parameters
  std::span<const std::uint8_t> compressed;    // one complete brotli stream
};

// The compiled-in asset table. Read-only and alive for the whole process.
struct AssetTable {
  std::span<const Asset> assets;               // sorted by path for binary search
  std::span<const std::string_view> script_hashes;  // "'sha256-…'" of every .js and .mjs

  const Asset* find(std::string_view path) const;
};

// Decompresses one asset; nothing when the stream is corrupt.
std::optional<std::string> decompress(const Asset& asset);

struct WindowSize {
  int width = 0;
  int height = 0;
};

// One window entry of the configuration.
struct WindowConfig {
  std::string label;
  std::string url;                 // relative application URL ("start.html")
  std::string title;
  WindowSize size;
  std::optional<WindowSize> min_size;
  bool create = true;              // the framework creates it when the application starts
  bool visible = true;             // shown when created
  bool resizable = true;
  bool centered = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;              // base64 of a minisign public-key file
  bool require_signed_version = true;
};

// Whether a WebDriver may drive the web views. Only the test variant of the client, started with
// --automation, asks for it; the product's backend cannot be driven whatever the context says.
enum class Automation { Off, WebDriver };

// The application context: the compiled-in configuration plus the asset table.
struct AppContext {
  std::string product_name;
  std::string identifier;          // keys the single-instance facility and data folders
  std::string version;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;  // without the script hashes
  UpdaterConfig updater;
  const AssetTable* assets = nullptr;
  // The windows' icon as PNG bytes, alive for the whole process; empty: the toolkit's default.
  std::span<const std::uint8_t> window_icon;
  Automation automation = Automation::Off;
};

}  // namespace ordalo::framework
