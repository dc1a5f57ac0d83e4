#pragma once

#include "app/dispatcher.hpp"

// The dispatcher's bodies of the GDT hand-over commands and of the patient context, on the
// program's import state.
namespace ordalo::app {

Result<json::Record> gdt_status_command(const json::Record& args, const CommandContext& context);
Result<json::Record> gdt_clear_command(const json::Record& args, const CommandContext& context);
Result<json::Record> consume_gdt_import_command(const json::Record& args, const CommandContext& context);
// The answer comes once the practice server has answered; no worker waits for it.
void patient_context_command(const json::Record& args, const CommandContext& context, framework::Reply reply);
void configure_gdt_launch_command(const json::Record& args, const CommandContext& context, framework::Reply reply);

}  // namespace ordalo::app
