#include "connector/trust/pem_body.hpp"

#include <string>

#include "core/crypto.hpp"

namespace ordalo::connector {
namespace {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
bool is_whitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_base64_symbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pem_body_bytes(std::string_view body) {
  while (!body.empty() && is_whitespace(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_whitespace(body.back())) body.remove_suffix(1);

  // A blank, a tab or the dashes of a second block inside the body are no base64 symbols, so
  // they refuse the text here.
  std::string base64;
  base64.reserve(body.size());
  for (char c : body) {
    if (c == '\r' || c == '\n') continue;
    if (!is_base64_symbol(c)) return std::nullopt;
    base64.push_back(c);
  }
  // The decoder accepts only the canonical padded encoding, so the text is exactly what encoding
  // the decoded bytes again would give.
  auto bytes = crypto::base64_decode(base64);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

}  // namespace ordalo::connector
