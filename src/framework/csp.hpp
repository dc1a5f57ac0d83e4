#pragma once

#include <string>

#include "framework/context.hpp"

namespace ordalo::framework {

// The Content-Security-Policy header value for a page: the configuration's policy with the
// asset table's script hashes appended to its `script-src` directive. Every other directive is
// left byte for byte as configured.
std::string policy_with_script_hashes(const AppContext& context);

}  // namespace ordalo::framework
