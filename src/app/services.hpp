#pragma once

#include <memory>
#include <stop_token>

#include "app/attempt_journal.hpp"
#include "connector/connect_connector.hpp"
#include "connector/connection_import.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/discovery_commands.hpp"
#include "connector/discovery/lan_candidates.hpp"
#include "connector/discovery/pending_devices.hpp"
#include "connector/proxy/proxy_transport.hpp"
#include "connector/proxy/request_proxy.hpp"
#include "connector/http/transfer_loop.hpp"
#include "core/runtime.hpp"
#include "desktop/taskbar.hpp"
#include "session/session_state.hpp"
#include "t2med/chart_services.hpp"
#include "t2med/gdt_import.hpp"
#include "t2med/gdt_launch_setup.hpp"
#include "t2med/patient_context.hpp"

// Everything the command bodies reach beyond their own arguments: one object, built at start
// and handed down, instead of process-wide statics that would be destroyed in whatever order
// the exit happens to run them.
namespace ordalo::app {

class Services {
 public:
  // `store` is the credential store the saved connection lives in; `runtime` runs the commands
  // (tests give small pools).
  explicit Services(std::unique_ptr<connector::CredentialStore> store,
                    std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(), t2med::GdtFiles gdt_files = {});
  ~Services();  // shutdown(), then the rest goes
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // Ends the work in flight in an order that never leaves it facing a destroyed object: new
  // tasks are refused, transfers to the server are abandoned (their callers hear they were
  // dropped), and the runtime is joined. Stores, lists and the session stay until destruction.
  // Idempotent.
  void shutdown();

  Runtime& runtime() { return *runtime_; }
  connector::TransferLoop& transfers() { return transfers_; }
  connector::ConnectionStoreLock& store() { return store_; }
  connector::LanCandidates& candidates() { return candidates_; }
  connector::PendingDeviceConnections& pending() { return pending_; }
  session::SessionState& session() { return session_; }
  t2med::GdtImports& gdt() { return *gdt_; }
  // Requested at shutdown: long background work (the update check) gives up then.
  std::stop_token background_stop() const { return background_.get_token(); }
  desktop::Taskbar& taskbar() { return taskbar_; }
  AttemptJournal& journal() { return journal_; }
  const connector::ProxyServices& proxy() const { return proxy_; }
  connector::ServerCalls server_calls() { return {.transfers = transfers_, .runtime = *runtime_}; }

  // Readies the credential store on the blocking pool, so that the first page's look at the
  // saved connection does not also wait for the way to the store to be opened. Called once the
  // window loads its first page; the two then proceed in parallel.
  void warm_up_credential_store();

  connector::ConnectServices connect();
  connector::DiscoveryServices discovery();
  connector::ImportServices import();
  t2med::ChartServices chart();
  t2med::GdtBindingSources binding_sources();
  t2med::PatientContextServices patient_context();
  t2med::GdtLaunchSetupServices gdt_launch_setup();

 private:
  // Declared in the order they may be built; destruction runs backwards, and shutdown() has
  // already stopped everything that owns a thread.
  connector::ConnectionStoreLock store_;
  connector::LanCandidates candidates_;
  connector::PendingDeviceConnections pending_;
  session::SessionState session_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<t2med::GdtImports> gdt_;
  connector::TransferLoop transfers_;
  connector::HttpsTransport transport_;
  connector::ProxyServices proxy_;
  std::stop_source background_;
  desktop::Taskbar taskbar_;
  AttemptJournal journal_;

  // One request of a native command to the practice server, through the request proxy.
  void send_to_server(std::string path, json::Record data, t2med::ChartAnswer answer);
};

}  // namespace ordalo::app
