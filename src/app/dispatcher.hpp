#pragma once

#include <span>
#include <string_view>
#include <variant>

#include "app/services.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "framework/app.hpp"

namespace ordalo::app {

// How a command body runs: inside the dispatcher on the calling (main) thread, as a task on the
// runtime's workers, or on the runtime's pool for blocking work (bodies that wait on the local
// network or the disk for seconds, so that they never hold a task worker meanwhile).
enum class Runs { Inline, Task, TaskWithPool };

// What a body gets besides the page's arguments.
struct CommandContext {
  framework::App app;
  std::string window;  // label of the calling window
  Services& services;
};

// A body reads its own arguments first, in the order of its table row, and then does its work.
// Most bodies answer by returning; a replying body hands its reply on and answers later, from
// whichever thread its work ends on, so that no thread waits for a dialog or the network.
using CommandBody = Result<json::Record> (*)(const json::Record& args, const CommandContext& context);
using ReplyingBody = void (*)(const json::Record& args, const CommandContext& context, framework::Reply reply);

struct CommandEntry {
  std::string_view name;
  Runs runs;
  std::variant<CommandBody, ReplyingBody> body;
};

// The desktop commands the program answers; a name not listed is "Command … not found".
std::span<const CommandEntry> command_table();

// The framework's command handler for window `main`: true when the name is a desktop command
// (the call then has been, or will be, answered), false otherwise. Once the services are shut
// down, a task is refused and its call rejected.
bool dispatch_command(framework::CommandCall& call, Services& services);

}  // namespace ordalo::app
