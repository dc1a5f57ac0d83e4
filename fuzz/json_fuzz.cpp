// The strict JSON reader on arbitrary bytes. A value it accepts must survive writing: the written
// text reads back to an equal value, and writing that value again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = ordalo::json::parse_strict(text);
  if (!value) return 0;
  const std::string written = ordalo::json::write(*value);
  const auto reread = ordalo::json::parse_strict(written);
  if (!reread) fault("written value does not read back", written);
  if (*reread != *value) fault("written value reads back different", written);
  if (ordalo::json::write(*reread) != written) fault("writing is not stable", written);
  return 0;
}
