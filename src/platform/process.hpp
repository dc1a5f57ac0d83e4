#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace ordalo::platform {

// Starts a program by argument vector, never through a shell. argv[0] is the program's path;
// it is used as given (no PATH search) so that what runs is exactly what the caller named.
// Standard input, output and error are connected to /dev/null.

// Starts the program in a session of its own and does not wait for it. Its exit is reaped by
// a background thread so that a long-running process collects no zombies.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// Starts the program and waits for it; the result is its exit code (128 + signal when a
// signal ended it).
Result<int> spawn_and_wait(const std::vector<std::string>& argv);

// The running program's own executable.
Result<std::filesystem::path> own_executable();

// The running program's argument list exactly as it got it, element 0 the program.
std::vector<std::string> own_arguments();

// Removes the variable from the running program's environment. Call it only before any other
// thread exists: the environment is not guarded against readers.
void remove_own_environment_variable(const std::string& name);

// Opens the address in the user's default browser and does not wait for it.
Result<void> open_url(const std::string& url);

}  // namespace ordalo::platform
