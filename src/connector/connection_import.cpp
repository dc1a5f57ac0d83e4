#include "connector/connection_import.hpp"

#include <string>
#include <utility>

#include "connector/connector_candidate.hpp"
#include "connector/connector_health.hpp"
#include "connector/http/https_client.hpp"
#include "connector/store/saved_connection.hpp"
#include "core/runtime.hpp"
#include "core/utf8.hpp"
#include "platform/regular_file.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kDialogUnavailable = "Dateiauswahl nicht verfügbar.";
constexpr std::string_view kPathInvalid = "Dateipfad ungültig.";
constexpr std::string_view kFileUnreadable = "Verbindungsdatei nicht lesbar.";
constexpr std::string_view kFileTooLarge = "Verbindungsdatei zu groß.";
constexpr std::string_view kFileInvalid = "Verbindungsdatei ungültig.";
constexpr std::string_view kNotVerifiedHttps =
    "Nur eine geprüfte HTTPS-Verbindung darf importiert werden.";
using texts::kCertificateChanged;
constexpr std::string_view kNoAnswer =
    "Server nicht erreichbar oder Zertifikat nicht vertrauenswürdig.";
constexpr std::string_view kNotApproved = "Server hat die Verbindung nicht freigegeben.";
constexpr std::string_view kSessionLocked = "Sitzung gesperrt.";

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What an import carries from one step to the next.
struct ImportRun {
  ImportDone done;
  session::SessionState& session;
  ConnectionStoreLock& lock;
  Runtime& runtime;
};

// The file's bytes, or the sentence for a file that cannot be read or is too long. Only a regular
// file counts: a FIFO or device named "*.norvi" would hold the reading thread until a writer
// comes, so it is refused before the first read.
Result<std::string> read_connection_file(const std::filesystem::path& path) {
  auto bytes = platform::read_regular_file(path, kMaxConnectionFileBytes, platform::FinalLink::Follow);
  if (bytes) return std::move(*bytes);
  if (bytes.error() == platform::FileFault::TooLarge) return fail(std::string(kFileTooLarge));
  return fail(std::string(kFileUnreadable));
}

// The connection the file holds, checked on its own, before any saved state is looked at.
Result<Connection> connection_from_file(const std::filesystem::path& path) {
  const auto name = platform::path_text(path);
  if (!name || !utf8::is_well_formed(*name)) return fail(std::string(kPathInvalid));
  auto bytes = read_connection_file(path);
  if (!bytes) return fail(bytes.error());
  if (!utf8::is_well_formed(*bytes)) return fail(std::string(kFileInvalid));
  std::string_view text = *bytes;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto imported = read_connection_json(text);
  if (!imported) return fail(std::string(kFileInvalid));
  // Whether the practice's registration is complete is for the saved connection to say, never
  // for a file.
  imported->onboarding_completed = false;
  if (!is_valid_connection(*imported) || !imported->endpoint.starts_with("https:")) {
    return fail(std::string(kNotVerifiedHttps));
  }
  return imported;
}

// A file may name the saved server only with the certificate it is trusted with already.
Result<void> refuse_certificate_change(const Connection& imported, ConnectionStoreLock& lock) {
  auto saved = load_saved_connection(lock);
  if (!saved) return fail(saved.error());
  if (*saved && (*saved)->endpoint == imported.endpoint && (*saved)->ca_pem != imported.ca_pem) {
    return fail(std::string(kCertificateChanged));
  }
  return {};
}

Result<void> require_approval(const ProbeOutcome& outcome) {
  if (!outcome) return fail(outcome.error());
  if (!*outcome) return fail(std::string(kNoAnswer));
  const long status = **outcome;
  if (status < 200 || status > 299) return fail(std::string(kNotApproved));
  return {};
}

// Replaces the saved connection once the server has approved the file's token.
Result<json::Record> store_imported(Connection imported, session::SessionState& session,
                                    ConnectionStoreLock& lock) {
  // Read, compare and store under one holding: a registration mark written meanwhile by the
  // proxy is kept, not overwritten with what was read before it.
  auto held = lock.lock();
  if (!held) return fail(std::string(kStoreLocked));
  auto saved = read_saved_connection(*held);
  if (!saved) return fail(saved.error());
  if (*saved && (*saved)->endpoint == imported.endpoint && (*saved)->token == imported.token) {
    imported.onboarding_completed = (*saved)->onboarding_completed;
  }
  // The epoch moves and the session ends before the store, so no chart answer begun for the old
  // connection counts afterwards, even when the store then fails. The session lock comes after
  // the store lock, as the lock order says.
  session.raise_epoch();
  if (!session.end_session()) return fail(std::string(kSessionLocked));
  if (auto stored = store_connection(*held, imported); !stored) return fail(stored.error());
  return candidate_to_json(stored_practice_server_candidate(imported));
}

void finish_after_probe(ImportRun run, Connection imported, const ProbeOutcome& outcome) {
  if (auto approved = require_approval(outcome); !approved) {
    run.done(fail(approved.error()));
    return;
  }
  run.done(store_imported(std::move(imported), run.session, run.lock));
}

void import_chosen_file(ImportRun run, AccessProbe probe, FileChoice choice) {
  if (!choice) {
    run.done(fail(std::string(kDialogUnavailable)));
    return;
  }
  if (!*choice) {
    run.done(json::Record(nullptr));
    return;
  }
  auto imported = connection_from_file(**choice);
  if (!imported) {
    run.done(fail(imported.error()));
    return;
  }
  if (auto unchanged = refuse_certificate_change(*imported, run.lock); !unchanged) {
    run.done(fail(unchanged.error()));
    return;
  }
  // The probe answers on the transfer loop's thread, which must not wait for the credential
  // store: the rest runs on a worker again.
  probe(*imported, [run = std::move(run), connection = *imported](ProbeOutcome outcome) mutable {
    Runtime& runtime = run.runtime;
    runtime.detach([run = std::move(run), connection = std::move(connection),
                    outcome = std::move(outcome)]() mutable {
      finish_after_probe(std::move(run), std::move(connection), outcome);
    });
  });
}

}  // namespace

AccessProbe https_access_probe(TransferLoop& transfers) {
  return [&transfers](const Connection& connection, ProbeDone done) {
    auto client = build_connector_client(connection, transfers);
    if (!client) {
      done(fail(client.error()));
      return;
    }
    // Only the status counts; the request asks for no body, so none is read.
    client->send_async(
        access_probe_request(connection.endpoint, connection.token, R"({"groupId":""})"),
        [done = std::move(done)](Result<HttpResponse> reply) mutable {
          done(reply ? ProbeOutcome(reply->status) : ProbeOutcome(std::nullopt));
        });
  };
}

void import_connector(FileChooser choose_file, ImportDone done, ImportServices services) {
  // The user may keep the dialog open as long as they like; no thread waits for it. Its answer
  // may come on the main thread, which must not read files or the credential store, so the
  // import goes on on a worker.
  choose_file([run = ImportRun{std::move(done), services.session, services.store, services.runtime},
               probe = std::move(services.probe)](FileChoice choice) mutable {
    Runtime& runtime = run.runtime;
    runtime.detach(
        [run = std::move(run), probe = std::move(probe), choice = std::move(choice)]() mutable {
          import_chosen_file(std::move(run), std::move(probe), std::move(choice));
        });
  });
}

}  // namespace ordalo::connector
