#pragma once

#include <string>

namespace ordalo::platform {

// Names the running program for the desktop, which groups its windows by that name (on Linux
// the program name, from which the toolkit takes the window class). Failure is not reported.
void set_program_name(const std::string& name);

}  // namespace ordalo::platform
