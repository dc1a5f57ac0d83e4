// The GDT parser on arbitrary bytes. It must never crash, and an accepted hand-over answers a
// patient number of 1 to 20 digits that stands in the input as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "t2med/gdt_parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto number = ordalo::t2med::parse_gdt(input);
  if (!number) return 0;
  if (number->empty() || number->size() > 20) std::abort();
  if (number->find_first_not_of("0123456789") != std::string_view::npos) std::abort();
  if (input.find("3000" + *number + "\r\n") == std::string_view::npos) std::abort();
  return 0;
}
