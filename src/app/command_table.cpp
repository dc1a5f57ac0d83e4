#include <algorithm>
#include <array>

#include "app/attempt_journal.hpp"
#include "app/chart_command_bodies.hpp"
#include "app/dispatcher.hpp"
#include "app/document_commands.hpp"
#include "app/gdt_command_bodies.hpp"
#include "app/shell_commands.hpp"
#include "connector/connect_connector.hpp"
#include "connector/connection_import.hpp"
#include "connector/connector_status.hpp"
#include "connector/discovery_commands.hpp"
#include "connector/proxy/request_proxy.hpp"
#include "connector/store/saved_connection.hpp"
#include "framework/command.hpp"

namespace ordalo::app {

namespace {

// The answer comes from the transfer loop once the server has answered; no worker waits for it.
void connector_request_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto path = framework::read_string(args, "connector_request", "path");
  if (!path) return reply.reject(path.error());
  connector::page_connector_request(std::move(*path), framework::read_optional_json(args, "data"),
                                    [reply = std::move(reply)](Result<std::string> outcome) mutable {
                                      if (!outcome) return reply.reject(std::move(outcome.error()));
                                      reply.answer_checked(framework::CheckedJson{std::move(*outcome)});
                                    },
                                    context.services.proxy());
}

// The answer comes once this PC's server has answered the upgrade's health check, when there is
// one; no worker waits for it.
void connector_status_command(const json::Record&, const CommandContext& context, framework::Reply reply) {
  connector::connector_status(context.services.store(), context.services.server_calls(),
                              [reply = std::move(reply)](Result<json::Record> outcome) mutable {
                                reply.answer(std::move(outcome));
                              });
}

// The dialog comes up over the calling window; no thread waits while it is open.
void import_connector_command(const json::Record&, const CommandContext& context, framework::Reply reply) {
  connector::import_connector(
      [app = context.app, window = context.window](connector::FileChosen done) {
        const framework::FileFilter connection_files{std::string(connector::kConnectionFileFilterName),
                                                     std::string(connector::kConnectionFilePattern)};
        app.choose_open_file(window, connection_files, std::move(done));
      },
      [reply = std::move(reply)](Result<json::Record> outcome) mutable { reply.answer(std::move(outcome)); },
      context.services.import());
}

// The server is asked without any worker waiting for its answers.
void connect_connector_command(const json::Record& args, const CommandContext& context, framework::Reply reply) {
  auto id = framework::read_string(args, "connect_connector", "id");
  if (!id) return reply.reject(id.error());
  auto trust_confirmed = framework::read_optional_bool(args, "connect_connector", "trustConfirmed");
  if (!trust_confirmed) return reply.reject(trust_confirmed.error());
  auto replace_certificate = framework::read_optional_string(args, "connect_connector", "replaceCertificate");
  if (!replace_certificate) return reply.reject(replace_certificate.error());
  const connector::ConnectArguments arguments{.id = std::move(*id),
                                              .trust_confirmed = trust_confirmed->value_or(false),
                                              .replace_certificate = std::move(*replace_certificate)};
  connector::connect_connector(arguments, context.services.connect(),
                               [reply = std::move(reply)](Result<json::Record> outcome) mutable {
                                 reply.answer(std::move(outcome));
                               });
}

Result<json::Record> discover_connector_at_command(const json::Record& args, const CommandContext& context) {
  auto address = framework::read_string(args, "discover_connector_at", "address");
  if (!address) return fail(address.error());
  return connector::discover_connector_at(*address, context.services.discovery());
}

// The search holds this blocking-pool thread; this PC's server is checked without one.
void discover_connectors_command(const json::Record&, const CommandContext& context, framework::Reply reply) {
  connector::discover_connectors(context.services.discovery(),
                                 [reply = std::move(reply)](Result<json::Record> outcome) mutable {
                                   reply.answer(std::move(outcome));
                                 });
}

Result<json::Record> disconnect_connector_command(const json::Record&, const CommandContext& context) {
  auto disconnected = connector::disconnect_connector(context.services.session(), context.services.store());
  if (!disconnected) return fail(disconnected.error());
  return nullptr;
}

// The taskbar bodies ask the system from the main thread through the application's event loop.
desktop::MainThreadRunner main_thread_of(const CommandContext& context) {
  return [app = context.app](std::move_only_function<void()> work) { return app.post(std::move(work)); };
}

Result<json::Record> taskbar_status_command(const json::Record&, const CommandContext& context) {
  return context.services.taskbar().status(context.window, main_thread_of(context));
}

Result<json::Record> taskbar_pin_command(const json::Record&, const CommandContext& context) {
  return context.services.taskbar().pin(context.window, main_thread_of(context));
}

Result<json::Record> taskbar_dismiss_command(const json::Record&, const CommandContext& context) {
  return context.services.taskbar().dismiss(context.window);
}

// One body for the journal's four actions, so that the page reaches its records by one name.
Result<json::Record> attempt_journal_command(const json::Record& args, const CommandContext& context) {
  constexpr std::string_view kName = "attempt_journal";
  auto action = framework::read_string(args, kName, "action");
  if (!action) return fail(action.error());
  AttemptJournal& journal = context.services.journal();
  if (*action == "discard") {
    auto discarded = journal.discard();
    if (!discarded) return fail(discarded.error());
    return json::Record{{"discarded", *discarded}};
  }
  auto area = framework::read_string(args, kName, "area");
  if (!area) return fail(area.error());
  if (*action == "read") return journal.read(*area);
  if (*action == "store") {
    auto record = framework::read_object(args, kName, "record");
    if (!record) return fail(record.error());
    auto stored = journal.store(*area, *record);
    if (!stored) return fail(stored.error());
    return nullptr;
  }
  if (*action == "clear") {
    auto id = framework::read_string(args, kName, "id");
    if (!id) return fail(id.error());
    auto cleared = journal.clear(*area, *id);
    if (!cleared) return fail(cleared.error());
    return json::Record{{"cleared", *cleared}};
  }
  return fail(std::string(kJournalInvalid));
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
    CommandEntry{"connector_request", Runs::Task, connector_request_command},
    CommandEntry{"connector_status", Runs::Task, connector_status_command},
    CommandEntry{"import_connector", Runs::Task, import_connector_command},
    CommandEntry{"connect_connector", Runs::Task, connect_connector_command},
    CommandEntry{"discover_connector_at", Runs::TaskWithPool, discover_connector_at_command},
    CommandEntry{"discover_connectors", Runs::TaskWithPool, discover_connectors_command},
    // Off the main thread: a frozen keyring must not freeze the window.
    CommandEntry{"disconnect_connector", Runs::TaskWithPool, disconnect_connector_command},
    CommandEntry{"chart_status", Runs::Task, chart_status_command},
    CommandEntry{"chart_select_site", Runs::Task, chart_select_site_command},
    CommandEntry{"chart_switch", Runs::Task, chart_switch_command},
    CommandEntry{"chart_login", Runs::Task, chart_login_command},
    CommandEntry{"patient_context", Runs::Task, patient_context_command},
    CommandEntry{"gdt_status", Runs::Inline, gdt_status_command},
    CommandEntry{"gdt_clear", Runs::Inline, gdt_clear_command},
    // Off the main thread: it reads the credential store (a frozen keyring must not freeze the
    // window) and deletes a file.
    CommandEntry{"consume_gdt_import", Runs::TaskWithPool, consume_gdt_import_command},
    CommandEntry{"configure_gdt_launch", Runs::Task, configure_gdt_launch_command},
    // Checks, dialog and file work off the task workers; no thread waits for the dialog.
    CommandEntry{"save_avv_pdf", Runs::TaskWithPool, save_avv_pdf_command},
    CommandEntry{"save_contract_pdf", Runs::TaskWithPool, save_contract_pdf_command},
    CommandEntry{"open_contract_document", Runs::Inline, open_contract_document_command},
    CommandEntry{"taskbar_status", Runs::Task, taskbar_status_command},
    CommandEntry{"taskbar_pin", Runs::Task, taskbar_pin_command},
    CommandEntry{"taskbar_dismiss", Runs::Task, taskbar_dismiss_command},
    // On the pool for blocking work: every write waits until the disk has the record.
    CommandEntry{"attempt_journal", Runs::TaskWithPool, attempt_journal_command},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

}  // namespace ordalo::app
