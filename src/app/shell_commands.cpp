/*
 * Holds the bodies of the shell's own desktop commands. Each one reads its arguments with the
 * framework readers and turns a reader error into fail() with the reader's text. On success it
 * returns null or a record. Several are fixed answers: one only reports that a desktop is
 * unavailable, and others always fail with a constant code or message after their arguments are
 * read.
 */
#include "app/shell_commands.hpp"

#include "app/checkout_link.hpp"
#include "app/desktop_state.hpp"
#include "framework/command.hpp"

namespace ordalo::app {

Result<json::Record> desktop_status_command(const json::Record&, const CommandContext& context) {
  // The status comes from the DesktopState the app manages; its error is passed through unchanged.
  auto status = context.app.state<DesktopState>().status();
  if (!status) return fail(status.error());
  return status->to_json();
}

Result<json::Record> set_desktop_mode_command(const json::Record& args, const CommandContext& context) {
  auto dashboard = framework::read_bool(args, "set_desktop_mode", "dashboard");
  if (!dashboard) return fail(dashboard.error());
  // true picks the dashboard and false the composer; for example false gives min 560×680, size
  // 680×820 and the composer title.
  const WindowMode& mode = *dashboard ? kDashboardMode : kComposerMode;

  auto window = context.app.window("main");
  if (!window) return fail("Fenster nicht verfügbar.");
  // The minimum goes first, so that a shrinking window is never below its own minimum.
  if (!window->set_min_size(mode.min_size)) return fail("Fenstergröße nicht geändert.");
  if (!window->set_size(mode.size)) return fail("Fenstergröße nicht geändert.");
  if (!window->set_title(std::string(mode.title))) return fail("Fenstertitel nicht geändert.");
  return nullptr;
}

Result<json::Record> open_stripe_checkout_command(const json::Record& args, const CommandContext&) {
  auto url = framework::read_string(args, "open_stripe_checkout", "url");
  if (!url) return fail(url.error());
  // Failure text comes from open_stripe_checkout itself.
  auto opened = open_stripe_checkout(*url);
  if (!opened) return fail(opened.error());
  return nullptr;
}

Result<json::Record> queue_sms_command(const json::Record& args, const CommandContext&) {
  // The arguments are read all the same, so a call without them gets the framework's text.
  auto recipient = framework::read_string(args, "queue_sms", "recipient");
  if (!recipient) return fail(recipient.error());
  auto message = framework::read_string(args, "queue_sms", "message");
  if (!message) return fail(message.error());
  // Reached only with both arguments valid, and it still always fails, so nothing is sent.
  return fail("SMS-Versand noch nicht freigegeben. Keine Nachricht gesendet.");
}

Result<json::Record> linux_desktop_status_command(const json::Record&, const CommandContext&) {
  // Always reports availability as false, with no other key.
  return json::Record{{"available", false}};
}

Result<json::Record> linux_desktop_unavailable_command(const json::Record&, const CommandContext&) {
  // The code string is the whole failure message; the pages can match on it.
  return fail("linux_desktop_unavailable");
}

Result<json::Record> fhir_deep_link_disabled_command(const json::Record&, const CommandContext&) {
  return fail("fhir_deep_link_disabled");
}

}  // namespace ordalo::app
