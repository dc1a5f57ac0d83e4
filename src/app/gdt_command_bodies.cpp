/*
 * Bodies of the page's GDT import and patient-context commands. Each reads its arguments with the
 * framework readers and stops at the first that fails. The plain bodies hand their values to the
 * GDT import state and return its answer. The replying bodies pass a service and a completion
 * callback to asynchronous helpers, and the callback answers the page.
 */
#include "app/gdt_command_bodies.hpp"

#include "framework/command.hpp"

namespace ordalo::app {

Result<json::Record> gdt_status_command(const json::Record&, const CommandContext& context) {
  return context.services.gdt().gdt_status();
}

Result<json::Record> gdt_clear_command(const json::Record&, const CommandContext& context) {
  auto cleared = context.services.gdt().clear_gdt_import();
  // A failed clear keeps its error text; success answers JSON null, which carries no data.
  if (!cleared) return fail(std::move(cleared.error()));
  return nullptr;
}

Result<json::Record> consume_gdt_import_command(const json::Record& args, const CommandContext& context) {
  auto group_id = framework::read_string(args, "consume_gdt_import", "groupId");
  if (!group_id) return fail(std::move(group_id.error()));
  auto revision = framework::read_u64(args, "consume_gdt_import", "revision");
  if (!revision) return fail(std::move(revision.error()));
  // Both values pass unchanged to the import state, whose result becomes the answer.
  return context.services.gdt().consume_gdt_import(*group_id, *revision);
}

void patient_context_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto group_id = framework::read_string(args, "patient_context", "groupId");
  // A replying body must settle its reply on every path; an argument error rejects at once, before
  // any work starts.
  if (!group_id) return reply.reject(group_id.error());
  auto mail_patient_id = framework::read_optional_string(args, "patient_context", "mailPatientId");
  if (!mail_patient_id) return reply.reject(mail_patient_id.error());
  // The reply moves into the callback, so it is answered on whichever thread the callback runs.
  t2med::patient_context(std::move(*group_id), std::move(*mail_patient_id), context.services.patient_context(),
                         [reply = std::move(reply)](Result<json::Record> outcome) mutable {
                           reply.answer(std::move(outcome));
                         });
}

void configure_gdt_launch_command(const json::Record&, const CommandContext& context, framework::Reply reply) {
  // No arguments are read; the callback alone answers the page.
  t2med::configure_gdt_launch(context.services.gdt_launch_setup(),
                              [reply = std::move(reply)](Result<json::Record> outcome) mutable {
                                reply.answer(std::move(outcome));
                              });
}

}  // namespace ordalo::app
