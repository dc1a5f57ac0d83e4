/*
 * Assembles the application context from compiled-in settings: product identity, the one main
 * window, a content-security policy and the updater endpoints. The policy and the update feed both
 * draw on the configured vendor origins, so each download host the updater reads is also one the
 * pages may connect to.
 */
#include "app/generated_context.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"

namespace ordalo::app {

namespace {

// Appended to each download origin, giving one feed URL per origin: the current origin first, the
// former one second.
constexpr std::string_view kUpdateFeedPath = "/updates/stable/latest.json";

struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

// One policy for every page. "ipc:" and "http://ipc.localhost" are the command bridge's
// transports; 127.0.0.1:4004 is the practice server that pages reach directly when they run in a
// plain browser.
std::string content_security_policy() {
  const config::VendorOrigins& vendor = config::vendor_origins();
  // The directive order here is the order in the policy text, and within each directive the
  // sources keep their listed order.
  const std::array directives{
      Directive{"default-src", {"'self'"}},
      Directive{"img-src", {"'self'", "data:", "blob:"}},
      Directive{"style-src", {"'self'", "'unsafe-inline'"}},
      Directive{"font-src", {"'self'"}},
      Directive{"script-src", {"'self'"}},
      Directive{"connect-src",
                {"'self'", "ipc:", "http://ipc.localhost", "http://127.0.0.1:4004", vendor.contract,
                 vendor.contract_former, vendor.download, vendor.download_former}},
  };

  // Directives join with "; " and sources follow their name after single spaces, e.g. "default-src
  // 'self'; img-src 'self' data: blob:; …", with no trailing separator.
  std::string policy;
  for (const Directive& directive : directives) {
    if (!policy.empty()) {
      policy += "; ";
    }
    policy += directive.name;
    for (const std::string_view source : directive.sources) {
      policy += ' ';
      policy += source;
    }
  }
  return policy;
}

// The only window of the normal start, created and shown at launch from the start page in the
// asset table.
framework::WindowConfig main_window() {
  return framework::WindowConfig{
      .label = "main",
      .url = "start.html",
      .title = "Ordalo · Nachricht",
      .size = {.width = 680, .height = 820},
      .min_size = framework::WindowSize{.width = 560, .height = 680},
      .create = true,
      .visible = true,
      .resizable = true,
      .centered = false,
  };
}

framework::UpdaterConfig updater() {
  return framework::UpdaterConfig{
      .endpoints = {std::string(config::vendor_origins().download) + std::string(kUpdateFeedPath),
                    std::string(config::vendor_origins().download_former) + std::string(kUpdateFeedPath)},
      .pubkey = std::string(config::update_public_key()),
      .require_signed_version = true,
  };
}

}  // namespace

framework::AppContext generated_context(const framework::AssetTable& assets) {
  // assets is kept as a pointer, so the caller's table must outlive the returned context.
  return framework::AppContext{
      .product_name = ORDALO_PRODUCT_NAME,
      .identifier = ORDALO_IDENTIFIER,
      .version = ORDALO_VERSION,
      .windows = {main_window()},
      .content_security_policy = content_security_policy(),
      .updater = updater(),
      .assets = &assets,
      .window_icon = config::window_icon_png(),
  };
}

}  // namespace ordalo::app
