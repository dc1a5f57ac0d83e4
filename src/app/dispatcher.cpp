/*
 * Looks a page's command up by name and runs its body on the calling thread or detached on one of
 * the runtime's pools.
 */
#include "app/dispatcher.hpp"

#include <algorithm>

#include "core/runtime.hpp"

namespace ordalo::app {

namespace {

const CommandEntry* find_command(std::string_view name) {
  auto table = command_table();
  auto found = std::find_if(table.begin(), table.end(), [&](const CommandEntry& entry) { return entry.name == name; });
  // A linear search in table order, so with duplicate names the first row wins.
  return found == table.end() ? nullptr : &*found;
}

}  // namespace

bool dispatch_command(framework::CommandCall& call, Services& services) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;

  // Both body kinds end on the one reply: a plain body's returned result is answered here, and a
  // replying body gets the reply to answer itself.
  auto run_body = [body = entry->body](const json::Record& args, const CommandContext& context,
                                      framework::Reply reply) {
    if (const auto* replying = std::get_if<ReplyingBody>(&body)) {
      (*replying)(args, context, std::move(reply));
    } else {
      reply.answer(std::get<CommandBody>(body)(args, context));
    }
  };
  CommandContext context{call.app, call.window, services};
  if (entry->runs == Runs::Inline) {
    run_body(call.args, context, std::move(call.reply));
    return true;
  }
  // A task that ends by exception, or is refused at shutdown, drops its reply unanswered, which
  // rejects the page's call.
  const Pool pool = entry->runs == Runs::TaskWithPool ? Pool::Blocking : Pool::Tasks;
  // Arguments, context and reply move into the task so that they outlive the framework's call
  // object.
  services.runtime().detach([run_body, args = std::move(call.args), context = std::move(context),
                             reply = std::move(call.reply)]() mutable { run_body(args, context, std::move(reply)); },
                            pool);
  return true;
}

}  // namespace ordalo::app
