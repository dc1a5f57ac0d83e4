/*
 * Holds the minimum size, size and title of the two window modes, plus the declarations of the
 * desktop command bodies. set_desktop_mode_command applies these values, minimum first.
 */
#pragma once

#include "app/dispatcher.hpp"

namespace ordalo::app {

// Window sizes and titles of the two window modes.
struct WindowMode {
  framework::WindowSize min_size;
  framework::WindowSize size;
  std::string_view title;
};
// Dashboard: minimum 800×600, size 1200×820.
inline constexpr WindowMode kDashboardMode{{800, 600}, {1200, 820}, "Ordalo · Dashboard"};
// Composer: minimum 560×680, size 680×820, narrower than the dashboard's minimum.
inline constexpr WindowMode kComposerMode{{560, 680}, {680, 820}, "Ordalo · Nachricht"};

// Bodies of the shell's own desktop commands.
Result<json::Record> desktop_status_command(const json::Record& args, const CommandContext& context);
Result<json::Record> set_desktop_mode_command(const json::Record& args, const CommandContext& context);
Result<json::Record> open_stripe_checkout_command(const json::Record& args, const CommandContext& context);
Result<json::Record> queue_sms_command(const json::Record& args, const CommandContext& context);
Result<json::Record> linux_desktop_status_command(const json::Record& args, const CommandContext& context);
Result<json::Record> linux_desktop_unavailable_command(const json::Record& args, const CommandContext& context);
Result<json::Record> fhir_deep_link_disabled_command(const json::Record& args, const CommandContext& context);

}  // namespace ordalo::app
