#include "t2med/t2med_server_url.hpp"

#include <algorithm>
#include <cstdint>

#include "core/json.hpp"
#include "core/url.hpp"
#include "t2med/station.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view skip_byte_order_marks(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

// Unicode White_Space, and the C0 and C1 control characters with DEL.
bool is_space_or_control(std::uint32_t c) {
  if (c <= 0x20 || (c >= 0x7F && c <= 0xA0)) return true;
  if (c == 0x1680 || (c >= 0x2000 && c <= 0x200A)) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Walks well-formed UTF-8 (the strict JSON reader has checked it) code point by code point.
bool has_space_or_control(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    std::uint32_t c = lead;
    if (lead >= 0xF0) {
      length = 4;
      c = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3;
      c = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2;
      c = lead & 0x1F;
    }
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    if (is_space_or_control(c)) return true;
    at += length;
  }
  return false;
}

// The text between the second and the third "/": the authority as written.
std::string_view written_authority(std::string_view url) {
  std::size_t start = 0;
  for (int slash = 0; slash < 2; ++slash) {
    const std::size_t found = url.find('/', start);
    if (found == std::string_view::npos) return {};
    start = found + 1;
  }
  return url.substr(start, url.find('/', start) - start);
}

std::optional<std::string> server_url_of(std::string_view config_text) {
  if (config_text.size() > kMaxServerConfigBytes) return std::nullopt;
  const auto config = json::parse_strict(skip_byte_order_marks(config_text));
  if (!config || !config->is_object()) return std::nullopt;
  const auto member = config->find("serverUrl");
  if (member == config->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

}  // namespace

std::optional<std::string> active_server_host(std::string_view config_text) {
  const auto server_url = server_url_of(config_text);
  if (!server_url) return std::nullopt;
  const std::string_view text = *server_url;
  if (text.empty() || text.size() > kMaxServerUrlBytes) return std::nullopt;
  if (text.contains('\\') || has_space_or_control(text)) return std::nullopt;
  // Exact bytes: an upper-case scheme is not T2med's own form.
  if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
  // A user name is refused as written, before the parser could reinterpret it.
  if (written_authority(text).contains('@')) return std::nullopt;

  const auto parsed = url::parse(text);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  if (!parsed->username.empty() || !parsed->password.empty()) return std::nullopt;
  if (parsed->query || parsed->fragment) return std::nullopt;
  if (!parsed->host || parsed->host->text.empty()) return std::nullopt;
  return parsed->host->text;
}

}  // namespace ordalo::t2med
