#include "framework/asset_protocol.hpp"

#include <optional>

namespace ordalo::framework {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The asset key of a request path: percent escapes decoded, so that a file whose name needs
// escaping in a URL is found under its real name. Nothing for a broken escape or a NUL.
std::optional<std::string> decode_path(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      key += path[i];
      continue;
    }
    if (i + 2 >= path.size()) {
      return std::nullopt;
    }
    const int high = hex_digit(path[i + 1]);
    const int low = hex_digit(path[i + 2]);
    if (high < 0 || low < 0 || (high == 0 && low == 0)) {
      return std::nullopt;
    }
    key += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return key;
}

// Every answer names its own type and forbids sniffing, and carries the policy, which also
// governs what a page or worker loaded from it may do.
AssetResponse answer(int status, std::string reason, std::string content_type, std::string body,
                     std::string_view policy) {
  AssetResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  response.headers = {{"Content-Type", response.content_type},
                      {"Content-Security-Policy", std::string(policy)},
                      {"X-Content-Type-Options", "nosniff"}};
  return response;
}

}  // namespace

AssetResponse answer_asset_request(const AssetTable* assets, std::string_view policy, std::string_view target) {
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  const auto key = decode_path(path);
  const Asset* asset = assets != nullptr && key ? assets->find(*key) : nullptr;
  if (asset == nullptr) {
    return answer(404, "Not Found", "text/plain", "Not Found", policy);
  }
  auto body = decompress(*asset);
  if (!body) {
    return answer(500, "Internal Server Error", "text/plain", "Internal Server Error", policy);
  }
  return answer(200, "OK", std::string(asset->mime), std::move(*body), policy);
}

}  // namespace ordalo::framework
