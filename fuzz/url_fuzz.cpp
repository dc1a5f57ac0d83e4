// The URL parser on arbitrary bytes. An accepted URL's serialisation must parse again to the
// same serialisation and origin: pages and the endpoint checks compare hrefs, so a URL that
// changes on a second parse could pass one check and be used as another.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input, std::string_view href) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(href.size()), href.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto url = ordalo::url::parse(input);
  if (!url) return 0;
  const std::string href = url->href();
  const auto again = ordalo::url::parse(href);
  if (!again) fault("href does not parse", input, href);
  if (again->href() != href) fault("href changes on a second parse", input, again->href());
  if (again->origin() != url->origin()) fault("origin changes on a second parse", input, href);
  return 0;
}
