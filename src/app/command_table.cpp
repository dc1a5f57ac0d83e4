#include <array>

#include "app/dispatcher.hpp"
#include "app/shell_commands.hpp"
#include "connector/connector_status.hpp"
#include "connector/saved_connection.hpp"

namespace ordalo::app {

namespace {

Result<json::Record> connector_status_command(const json::Value&, const CommandContext&) {
  return connector::connector_status();
}

Result<json::Record> disconnect_connector_command(const json::Value&, const CommandContext&) {
  auto disconnected = connector::disconnect_connector();
  if (!disconnected) return fail(disconnected.error());
  return nullptr;
}

// One row per desktop command: its name, how its body runs, and the body.
constexpr std::array kCommands = {
    CommandEntry{"queue_sms", Runs::Inline, queue_sms_command},
    CommandEntry{"desktop_status", Runs::Inline, desktop_status_command},
    CommandEntry{"set_desktop_mode", Runs::Inline, set_desktop_mode_command},
    CommandEntry{"open_stripe_checkout", Runs::Inline, open_stripe_checkout_command},
    CommandEntry{"linux_desktop_status", Runs::Inline, linux_desktop_status_command},
    CommandEntry{"linux_desktop_continue", Runs::Inline, linux_desktop_unavailable_command},
    CommandEntry{"linux_desktop_install", Runs::Task, linux_desktop_unavailable_command},
    CommandEntry{"fhir_deep_link_status", Runs::Inline, fhir_deep_link_disabled_command},
    CommandEntry{"fhir_read_context", Runs::Task, fhir_deep_link_disabled_command},
    CommandEntry{"connector_status", Runs::Task, connector_status_command},
    CommandEntry{"disconnect_connector", Runs::Inline, disconnect_connector_command},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace ordalo::app
