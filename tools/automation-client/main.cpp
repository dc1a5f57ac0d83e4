// The client's test variant for the real-window walks: the client itself — the same start-up,
// commands and backend code — built with WebDriver automation and serving a chosen front end.
//
//   norvi-client-automation [--assets web|web-pages] [client arguments…]
//
// Started with --automation as the first client argument (WebKitWebDriver passes it), its window
// is driven by the WebDriver; otherwise it runs as the client does. The front end is the
// product's unless --assets names another.

#include <cstdio>
#include <string_view>
#include <vector>

#include "app/run.hpp"
#include "front_ends.hpp"

namespace {

constexpr int kExitWrongArguments = 2;

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  ordalo::app::Variant variant{.automation = ordalo::app::AutomationSupport::Present};
  if (args.size() > 1 && std::string_view(args[1]) == "--assets") {
    variant.assets = args.size() > 2 ? ordalo::testing::front_end_named(args[2]) : nullptr;
    if (variant.assets == nullptr) {
      std::fprintf(stderr, "usage: %s [--assets %.*s] [client arguments...]\n", args[0],
                   static_cast<int>(ordalo::testing::kFrontEndNames.size()), ordalo::testing::kFrontEndNames.data());
      return kExitWrongArguments;
    }
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  return ordalo::app::run(static_cast<int>(args.size()), args.data(), variant);
}
