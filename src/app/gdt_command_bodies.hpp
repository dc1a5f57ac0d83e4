#pragma once

#include "app/dispatcher.hpp"

// The dispatcher's bodies of the GDT hand-over commands, on the program's import state.
namespace ordalo::app {

Result<json::Record> gdt_status_command(const json::Record& args, const CommandContext& context);
Result<json::Record> gdt_clear_command(const json::Record& args, const CommandContext& context);
Result<json::Record> consume_gdt_import_command(const json::Record& args, const CommandContext& context);

}  // namespace ordalo::app
