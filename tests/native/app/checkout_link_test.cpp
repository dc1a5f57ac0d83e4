/*
 * Checks `open_stripe_checkout` against a table of links and against a launcher that fails. Each
 * launcher is a lambda that receives the link text, so the tests see both the result and what
 * would have reached the browser. Links are accepted only over https with port 443, on the hosts
 * `checkout.stripe.com` and `invoice.stripe.com` in any letter case, and without user info or
 * whitespace and control characters. Other hosts get the refusal sentence, and text that is not an
 * absolute URL gets the invalid sentence.
 */
#include "app/checkout_link.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace ordalo::app {
namespace {

TEST(OpenStripeCheckout, LinkTable) {
  const std::string refused = "Checkout-Link nicht freigegeben.";
  const std::string invalid = "Ungültiger Checkout-Link.";
  struct Case {
    std::string url;
    // The error sentence the call must fail with.
    std::optional<std::string> error;  // nothing: opened with exactly this text
  };
  // Lookalike hosts such as `evil-checkout.`, `.evil.example` and `xcheckout.` are refused rather
  // than matched by suffix or prefix. `\xc2\x85` is the UTF-8 encoding of U+0085, a C1 control
  // character.
  const Case cases[] = {
      {"https://checkout.stripe.com/c/pay/cs_live_a1#fid", std::nullopt},
      {"https://invoice.stripe.com/i/acct_1/live_x?s=ap", std::nullopt},
      {"https://CHECKOUT.Stripe.com/c/pay/cs_live_a1", std::nullopt},
      {"https://checkout.stripe.com:443/c/pay/cs_live_a1", std::nullopt},
      {"http://checkout.stripe.com/c/pay/cs_live_a1", refused},
      {"https://evil-checkout.stripe.com/c", refused},
      {"https://checkout.stripe.com.evil.example/c", refused},
      {"https://xcheckout.stripe.com/c", refused},
      {"https://user@checkout.stripe.com/c", refused},
      {"https://:pw@checkout.stripe.com/c", refused},
      {"https://checkout.stripe.com:8443/c", refused},
      {"https://checkout.stripe.com/c\n/pay", refused},
      {"https://checkout.stripe.com/c\t", refused},
      {"https://checkout.stripe.com/c/\xc2\x85", refused},
      {"https://stripe.com/c", refused},
      {"", invalid},
      {"checkout.stripe.com/c", invalid},
      {"https://", invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::optional<std::string> opened;
    // The launcher records what it was given, so a refused link can be shown never to reach it.
    auto result = open_stripe_checkout(c.url, [&](const std::string& text) -> Result<void> {
      opened = text;
      return {};
    });
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(*c.error));
      EXPECT_FALSE(opened);
    } else {
      EXPECT_TRUE(result) << result.error();
      // The query and fragment of an accepted link are passed on unchanged, and so is the
      // upper-case host.
      EXPECT_EQ(opened, c.url) << "the browser gets the text as the page sent it";
    }
  }
}

TEST(OpenStripeCheckout, BrowserThatCannotStartIsReported) {
  auto result = open_stripe_checkout("https://checkout.stripe.com/c",
                                     [](const std::string&) -> Result<void> { return fail("exec failed"); });
  // A launcher error is replaced by a fixed German sentence instead of being passed on.
  EXPECT_EQ(result, std::unexpected(std::string("Browser konnte nicht geöffnet werden.")));
}

}  // namespace
}  // namespace ordalo::app
