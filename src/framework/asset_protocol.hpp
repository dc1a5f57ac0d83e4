#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/context.hpp"

namespace ordalo::framework {

// One answer of the application's asset origin, as any backend serves it.
struct AssetResponse {
  int status = 200;
  std::string reason;        // "OK", "Not Found", ...
  std::string content_type;  // bare MIME type
  std::string body;
  // Every header of the answer: Content-Type, Content-Security-Policy, X-Content-Type-Options.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers a request for `target`, the URL's path as requested (percent-encoded, possibly with a
// query or fragment, which are not part of the lookup). `policy` is the page policy with the
// script hashes (policy_with_script_hashes). Unknown paths are 404. Cheap and free of side
// effects, as a web view may ask for the same asset twice.
AssetResponse answer_asset_request(const AssetTable* assets, std::string_view policy, std::string_view target);

}  // namespace ordalo::framework
