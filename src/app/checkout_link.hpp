#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ordalo::app {

// The payment provider's hosts a checkout link may name.
inline constexpr std::string_view kCheckoutHost = "checkout.stripe.com";
inline constexpr std::string_view kInvoiceHost = "invoice.stripe.com";

// Opens a URL in the system's default browser, without waiting.
using BrowserOpener = std::function<Result<void>(const std::string& url)>;

// The system browser through the desktop's URL handler, started by argument vector.
Result<void> open_in_system_browser(const std::string& url);

// Body of `open_stripe_checkout`: checks the link and hands the text exactly as the page sent
// it to the browser.
Result<void> open_stripe_checkout(const std::string& url, const BrowserOpener& open = open_in_system_browser);

}  // namespace ordalo::app
