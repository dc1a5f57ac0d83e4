#include "app/dispatcher.hpp"

#include <algorithm>

#include "core/runtime.hpp"

namespace ordalo::app {

namespace {

const CommandEntry* find_command(std::string_view name) {
  auto table = command_table();
  auto found = std::find_if(table.begin(), table.end(), [&](const CommandEntry& entry) { return entry.name == name; });
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

bool dispatch_command(framework::CommandCall& call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;

  CommandContext context{call.app, call.window};
  if (entry->runs == Runs::Inline) {
    call.reply.answer(entry->body(call.args, context));
    return true;
  }
  // A task that ends by exception drops its reply unanswered, which rejects the page's call.
  Runtime::global().detach([body = entry->body, args = std::move(call.args), context = std::move(context),
                            reply = std::move(call.reply)]() mutable { reply.answer(body(args, context)); });
  return true;
}

}  // namespace ordalo::app
