#pragma once

#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"

namespace ordalo::app {

// How a command body runs: inside the dispatcher on the calling (main) thread, or as a task on
// the asynchronous runtime. Bodies that run "with pool" do their blocking part on the runtime's
// blocking pool themselves.
enum class Runs { Inline, Task, TaskWithPool };

// What the framework supplies to a body besides the page's arguments.
struct CommandContext {
  framework::App app;
  std::string window;  // label of the calling window
};

// A body reads its own arguments first, in the order of its table row, and then does its work.
using CommandBody = Result<json::Record> (*)(const json::Value& args, const CommandContext& context);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  CommandBody body;
};

// The desktop commands the program answers; a name not listed is "Command … not found".
std::span<const CommandEntry> command_table();

// The framework's command handler for window `main`: true when the name is a desktop command
// (the call then has been, or will be, answered), false otherwise.
bool dispatch_command(framework::CommandCall& call);

}  // namespace ordalo::app
