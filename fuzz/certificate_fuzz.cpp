// Certificate texts from discovery replies and trust files: the strict discovery fingerprint and
// the fingerprint pages show. Both must keep their fixed shapes for any input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "connector/trust/certificate_fingerprint.hpp"
#include "connector/trust/trust_files.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view result) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(result.size()), result.data());
  std::abort();
}

// 16 groups of 4 upper-case hexadecimal digits joined by single blanks.
bool is_display_fingerprint(std::string_view text) {
  if (text.size() != 16 * 5 - 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool fits = i % 5 == 4 ? c == ' ' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (!fits) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ordalo::connector;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto id = certificate_fingerprint(text)) {
    if (text.size() > kCertificatePemLimit) fault("fingerprint of an over-long text", *id);
    if (id->size() != 32 || id->find_first_not_of("0123456789abcdef") != std::string::npos) {
      fault("malformed fingerprint", *id);
    }
  }
  const std::string shown = certificate_display_fingerprint(text);
  if (!is_display_fingerprint(shown)) fault("malformed display fingerprint", shown);
  return 0;
}
