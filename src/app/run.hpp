#pragma once

namespace ordalo::app {

// Starts the process: command-line modes first, then the desktop application.
// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace ordalo::app
