#include "app/checkout_link.hpp"

#include <algorithm>

#include "platform/process.hpp"
#include "core/url.hpp"

namespace ordalo::app {

namespace {

// U+0000–U+001F, U+007F and the C1 controls U+0080–U+009F (UTF-8: C2 80 – C2 9F).
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

bool is_released_checkout_link(const url::Url& link) {
  const bool known_host =
      link.host && link.host->kind == url::HostKind::Domain &&
      (link.host->text == kCheckoutHost || link.host->text == kInvoiceHost);
  return link.scheme == "https" && known_host && link.username.empty() && link.password.empty() &&
         (!link.port || *link.port == 443);
}

}  // namespace

Result<void> open_in_system_browser(const std::string& url) {
  return platform::open_url(url);
}

Result<void> open_stripe_checkout(const std::string& url, const BrowserOpener& open) {
  auto link = url::parse(url);
  if (!link) return fail("Ungültiger Checkout-Link.");
  // The parser drops tab and line feed silently, so the raw text is checked on its own.
  if (!is_released_checkout_link(*link) || holds_control_character(url)) {
    return fail("Checkout-Link nicht freigegeben.");
  }
  if (!open(url)) return fail("Browser konnte nicht geöffnet werden.");
  return {};
}

}  // namespace ordalo::app
