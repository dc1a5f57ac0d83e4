#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connector/store/connection_format.hpp"
#include "connector/store/credential_store.hpp"
#include "connector/texts.hpp"
#include "core/result.hpp"
#include "session/session_state.hpp"

// Reading, writing and forgetting the one saved connection in the credential store.
namespace ordalo::connector {

using texts::kStoreLocked;
using texts::kStoreUnavailable;

// The stored secret may hold at most this many bytes.
inline constexpr std::size_t kMaxConnectionSecretBytes = 2560;

// Why the stored secret could not be read.
struct SecretReadError {
  enum class Kind {
    NoEntry,             // nothing is stored
    StoreFailed,         // the store reported a failure; `description` is its wording
    StorageUnavailable,  // the entry cannot be opened (code "storage_unavailable")
    EncodingInvalid,     // the stored bytes are no JSON object text (code "encoding_invalid")
  };
  Kind kind;
  std::string description;
};

// Opens the entry of the saved connection, or fails with kStoreUnavailable.
Result<std::unique_ptr<CredentialEntry>> connection_store_entry(HeldConnectionStore& held);

// The stored JSON text, decoded from UTF-8 or (recognised by its second byte) UTF-16LE. The raw
// bytes are wiped before they are released. Caller holds the lock.
std::expected<std::string, SecretReadError> read_connection_secret(HeldConnectionStore& held);

// The stored connection, nullopt when nothing is stored, or the page's text for a stored entry
// that cannot be read or is invalid. Caller holds the lock.
Result<std::optional<Connection>> read_saved_connection(HeldConnectionStore& held);

// Takes the lock, reads, releases: the one read of the saved connection for every caller.
// Never writes and never raises the session epoch.
Result<std::optional<Connection>> load_saved_connection(ConnectionStoreLock& lock);

// Writes the record whole, replacing what was stored. Does not validate: callers do. Caller
// holds the lock.
Result<void> store_connection(HeldConnectionStore& held, const Connection& connection);

// Body of the desktop command `disconnect_connector`: ends the T2med session, raises the
// session epoch and deletes the saved connection. Forgetting what is not stored succeeds.
Result<void> disconnect_connector(session::SessionState& session, ConnectionStoreLock& lock);

}  // namespace ordalo::connector
