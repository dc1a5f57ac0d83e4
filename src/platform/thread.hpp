#pragma once

#include <cstddef>
#include <functional>

#include "core/result.hpp"

namespace ordalo::platform {

// Runs `work` on a new thread named `name` (at most 15 characters) with a stack of `stack_bytes`
// and waits for it to end. Fails with the system's reason when no such thread can be made.
Result<void> run_with_stack(const char* name, std::size_t stack_bytes, std::move_only_function<void()> work);

}  // namespace ordalo::platform
