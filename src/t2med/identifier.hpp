#pragma once

#include <string_view>

namespace ordalo::t2med {

// Identifiers that come from the page or the server (practice group, site, station id): 1 to 128
// bytes, each an ASCII letter, an ASCII digit or "_".
bool is_identifier(std::string_view text);

}  // namespace ordalo::t2med
