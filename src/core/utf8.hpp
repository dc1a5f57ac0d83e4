#pragma once

#include <string_view>

namespace ordalo::utf8 {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF and no sequence
// cut short. NUL is allowed.
bool is_well_formed(std::string_view bytes);

}  // namespace ordalo::utf8
