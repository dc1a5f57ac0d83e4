#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "connector/store/connection_format.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/http/transfer_loop.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "session/session_state.hpp"

// Taking over a practice-server connection from a connection file (".norvi") that the user picks
// in an open-file dialog: the file is read and checked, the server is asked whether it accepts
// the file's token, and only then the connection replaces the saved one.
namespace ordalo::connector {

// A connection file holds at most this many bytes.
inline constexpr std::size_t kMaxConnectionFileBytes = 20000;

// What the open-file dialog offers.
inline constexpr std::string_view kConnectionFileFilterName = "Ordalo Verbindung (*.norvi)";
inline constexpr std::string_view kConnectionFilePattern = "*.norvi";

// The user's pick: the chosen file, nullopt when the dialog was cancelled, or a description of
// why no dialog could be shown (for diagnostics only; the page gets a fixed sentence).
using FileChoice = Result<std::optional<std::filesystem::path>>;
using FileChosen = std::move_only_function<void(FileChoice)>;
// Shows the open-file dialog for connection files and returns at once; `done` gets the pick
// later, on any thread. Dropping `done` uncalled drops the import with it.
using FileChooser = std::move_only_function<void(FileChosen done)>;

// The server's word on the access probe: the reply's status, nullopt when no reply came
// (connection, TLS or certificate failure, time limit), or the page's sentence when no client
// could be built for the connection.
using ProbeOutcome = Result<std::optional<long>>;
using ProbeDone = std::move_only_function<void(ProbeOutcome)>;
// Sends the access probe for the connection and returns at once; `done` gets the outcome later,
// on any thread.
using AccessProbe = std::move_only_function<void(const Connection& connection, ProbeDone done)>;

// The access probe with the connection's own token and pinned certificate, on the client's own
// time limit, through `transfers`: no thread waits for the server.
AccessProbe https_access_probe(TransferLoop& transfers);

// Receives the command's answer: the imported server as a ConnectorCandidate, JSON null when the
// dialog was cancelled, or the German sentence for the page.
using ImportDone = std::move_only_function<void(Result<json::Record>)>;

// What an import reaches outside itself. The references must outlive the import (until its
// `done` has run or been dropped).
struct ImportServices {
  AccessProbe probe;
  session::SessionState& session;
  ConnectionStoreLock& store;
  Runtime& runtime;  // the steps after the dialog and the probe run on its workers
};

// Body of the desktop command `import_connector`. Returns at once: the dialog and the probe run
// without any thread waiting for them, and each step after them continues on the runtime's
// workers.
void import_connector(FileChooser choose_file, ImportDone done, ImportServices services);

}  // namespace ordalo::connector
