#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ordalo::t2med {

// The host of the active T2med server named by the text of T2med's `appconfig.json` (its member
// `serverUrl`), serialised as the URL standard does (lower-case domain, dotted IPv4, bracketed
// IPv6); nullopt when the text, its JSON or the URL fails any of the checks.
std::optional<std::string> active_server_host(std::string_view config_text);

}  // namespace ordalo::t2med
