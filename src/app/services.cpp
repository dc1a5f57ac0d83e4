/*
 * Gathers everything the command bodies share: the credential store, the runtime, the imports, the
 * transfer loop, the HTTPS transport and the request proxy. It also hands out one service bundle
 * per feature, built on each call from those members. The constructor makes every raise of the
 * session epoch drop the transport's open connections. Teardown runs shutdown() first: imports,
 * then runtime close, background stop, transfers stop, and the runtime join last. The epoch hook
 * is cleared only after that, so the members can then be destroyed in reverse declaration order.
 */
#include "app/services.hpp"

#include "connector/store/saved_connection.hpp"
#include "platform/process.hpp"
#include "t2med/station.hpp"

#include <utility>

namespace ordalo::app {

// Initialisers run in declaration order. gdt_ can use *runtime_ and binding_sources(), which needs
// session_ and store_, and transport_ can take transfers_, because all of them are declared
// earlier. proxy_ comes after gdt_ and transport_ for the same reason, and it runs each answer
// detached on the runtime.
Services::Services(std::unique_ptr<connector::CredentialStore> store, std::unique_ptr<Runtime> runtime,
                   t2med::GdtFiles gdt_files)
    : store_(std::move(store)),
      runtime_(std::move(runtime)),
      gdt_(std::make_unique<t2med::GdtImports>(*runtime_, binding_sources(), std::move(gdt_files))),
      transport_(transfers_),
      proxy_{
          .session = session_,
          .store = store_,
          .gdt = *gdt_,
          .transport = transport_,
          .time_scale = {},
          .run_answer = [this](std::move_only_function<void()> work) { runtime_->detach(std::move(work)); },
      } {
  // A logout, a change of session and every change of the saved connection raise the epoch: no
  // connection kept open before serves a request after it.
  session_.on_epoch_raised([this] { transport_.forget_connections(); });
}

Services::~Services() {
  // Runs before the hook is cleared, so the runtime's tasks and the transfers have ended before
  // any member is destroyed.
  shutdown();
  // The transport is destroyed before the session.
  session_.on_epoch_raised({});
}

void Services::shutdown() {
  // The imports were built on *runtime_, so they are stopped before the runtime is closed and
  // joined.
  gdt_->shutdown();
  runtime_->close();
  background_.request_stop();
  transfers_.stop();
  // The join comes last, after new tasks are refused, background work is asked to stop and
  // transfers are abandoned, so tasks still waiting on those can finish.
  runtime_->shutdown();
}

void Services::warm_up_credential_store() {
  connector::CredentialStore* store = nullptr;
  // The lock is held only for this line; a missing or empty store leaves the pointer null and
  // nothing is started.
  if (auto held = store_.lock()) store = (*held)->get();
  if (store == nullptr) return;
  // Without the lock: readying reads and changes no entry, and a command that reads the saved
  // connection meanwhile should not wait behind it. The runtime is joined before the store goes.
  runtime_->detach([store] { store->warm_up(); }, Pool::Blocking);
}

// Every call builds a new bundle from server_calls() and the shared store, candidate list, pending
// devices and session.
connector::ConnectServices Services::connect() {
  return connector::https_connect_services(server_calls(), store_, candidates_, pending_, session_);
}

connector::DiscoveryServices Services::discovery() {
  return connector::network_discovery_services(server_calls(), store_, candidates_);
}

connector::ImportServices Services::import() {
  return connector::ImportServices{
      .probe = connector::https_access_probe(transfers_),
      .session = session_,
      .store = store_,
      .runtime = *runtime_,
  };
}

t2med::ChartServices Services::chart() {
  // Called once so that both of its loaders can be moved into the bundle.
  auto sources = binding_sources();
  return t2med::ChartServices{
      .session = session_,
      .load_connection = std::move(sources.load_connection),
      .send =
          [this](std::string path, json::Record data, t2med::ChartAnswer answer) {
            // Every native request of the chart goes through the same proxy as the other bundles.
            send_to_server(std::move(path), std::move(data), std::move(answer));
          },
      .load_station = std::move(sources.load_station),
  };
}

t2med::PatientContextServices Services::patient_context() {
  return t2med::PatientContextServices{
      .gdt = *gdt_,
      .load_station = binding_sources().load_station,
      .send =
          [this](std::string path, json::Record data, t2med::ChartAnswer answer) {
            send_to_server(std::move(path), std::move(data), std::move(answer));
          },
  };
}

t2med::GdtLaunchSetupServices Services::gdt_launch_setup() {
  return t2med::GdtLaunchSetupServices{
      .session = session_,
      .gdt = *gdt_,
      .own_executable = [] { return platform::own_executable(); },
      .send =
          [this](std::string path, json::Record data, t2med::ChartAnswer answer) {
            send_to_server(std::move(path), std::move(data), std::move(answer));
          },
  };
}

void Services::send_to_server(std::string path, json::Record data, t2med::ChartAnswer answer) {
  connector::proxy_connector_request(std::move(path), std::move(data), std::move(answer), {}, proxy_);
}

// load_connection reads through the store lock on every call, so it sees the latest saved
// connection; load_station captures nothing.
t2med::GdtBindingSources Services::binding_sources() {
  return t2med::GdtBindingSources{
      .session = session_,
      .load_connection = [this] { return connector::load_saved_connection(store_); },
      .load_station = [] { return t2med::load_t2med_station(); },
  };
}

}  // namespace ordalo::app
