#include "connector/store/saved_connection.hpp"

#include <nlohmann/json.hpp>

#include <mutex>
#include <span>

#include "connector/store/text_decoding.hpp"
#include "core/crypto.hpp"
#include "core/utf8.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kUnreadable = "Gespeicherte Verbindung konnte nicht gelesen werden.";
constexpr std::string_view kInvalid = "Gespeicherte Verbindung ungültig.";
constexpr std::string_view kTooLarge =
    "Server-Vertrauensdatei zu groß für den System-Zugangsspeicher.";
constexpr std::string_view kNotStored = "Verbindung nicht im System-Zugangsspeicher gespeichert.";
constexpr std::string_view kNotForgotten = "Verbindung konnte nicht vergessen werden.";
using texts::kSessionLocked;

std::unexpected<SecretReadError> encoding_invalid(std::string description) {
  return std::unexpected(
      SecretReadError{SecretReadError::Kind::EncodingInvalid, std::move(description)});
}

// UTF-16LE is recognised by a zero second byte after a first byte that a JSON text may begin
// with: blank, tab, CR, LF or "{".
bool looks_like_utf16le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[1] != 0) return false;
  const auto first = bytes[0];
  return first == '\t' || first == '\n' || first == '\r' || first == ' ' || first == '{';
}

std::optional<std::string> decode_secret(std::span<const std::uint8_t> bytes) {
  if (looks_like_utf16le(bytes)) return decode_utf16le(bytes);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!utf8::is_well_formed(text)) return std::nullopt;
  return std::string(text);
}

// One JSON value that is an object, with only blanks behind it. Member names given twice pass
// here: the record reader refuses them, so that they count as an invalid record, not as an
// unreadable secret.
bool is_json_object_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;  // nlohmann would skip a byte-order mark
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return false;
  return nlohmann::json::accept(text);
}

// The stored text, decoded, before any look at its JSON.
std::expected<std::string, SecretReadError> read_secret_text(HeldConnectionStore& held) {
  auto entry = (*held)->open(kConnectionService, kConnectionAccount);
  if (!entry) {
    return std::unexpected(
        SecretReadError{SecretReadError::Kind::StorageUnavailable, entry.error()});
  }
  auto secret = (*entry)->read();
  if (!secret) {
    const auto kind = secret.error().kind == StoreFailure::Kind::NoEntry
                          ? SecretReadError::Kind::NoEntry
                          : SecretReadError::Kind::StoreFailed;
    return std::unexpected(SecretReadError{kind, std::move(secret.error().description)});
  }
  // `secret` wipes the raw bytes when it goes out of scope, on every path below.
  const auto bytes = secret->bytes();
  if (bytes.empty() || bytes.size() > kMaxConnectionSecretBytes) {
    return encoding_invalid("secret of " + std::to_string(bytes.size()) + " bytes");
  }
  auto text = decode_secret(bytes);
  if (!text) return encoding_invalid("not UTF-8 or UTF-16LE text");
  if (text->find('\0') != std::string::npos) return encoding_invalid("NUL character");
  return std::move(*text);
}

// Every request reads the saved connection, and the same stored text always reads into the same
// connection: the last text that made a valid connection is kept with it, so that its two JSON
// readings and the address check run again only when the stored text differs. One text only,
// wiped when it is replaced or the connection is forgotten.
class LastReading {
 public:
  std::optional<Connection> find(std::string_view text) {
    std::lock_guard hold(mutex_);
    if (!kept_ || kept_->text != text) return std::nullopt;
    return kept_->connection;
  }

  void keep(std::string text, Connection connection) {
    std::lock_guard hold(mutex_);
    wipe_kept();
    kept_.emplace(std::move(text), std::move(connection));
  }

  void forget() {
    std::lock_guard hold(mutex_);
    wipe_kept();
  }

 private:
  struct Kept {
    std::string text;
    Connection connection;
  };

  void wipe_kept() {
    if (!kept_) return;
    crypto::wipe(std::as_writable_bytes(std::span(kept_->text)));
    crypto::wipe(std::as_writable_bytes(std::span(kept_->connection.token)));
    kept_.reset();
  }

  std::mutex mutex_;
  std::optional<Kept> kept_;
};

LastReading& last_reading() {
  static LastReading reading;
  return reading;
}

}  // namespace

Result<std::unique_ptr<CredentialEntry>> connection_store_entry(HeldConnectionStore& held) {
  auto entry = (*held)->open(kConnectionService, kConnectionAccount);
  if (!entry) return fail(std::string(kStoreUnavailable));
  return entry;
}

std::expected<std::string, SecretReadError> read_connection_secret(HeldConnectionStore& held) {
  auto text = read_secret_text(held);
  if (text && !is_json_object_text(*text)) return encoding_invalid("not a JSON object");
  return text;
}

Result<std::optional<Connection>> read_saved_connection(HeldConnectionStore& held) {
  auto text = read_secret_text(held);
  if (!text) {
    if (text.error().kind == SecretReadError::Kind::NoEntry) return std::nullopt;
    return fail(std::string(kUnreadable));
  }
  if (auto known = last_reading().find(*text)) return std::move(*known);
  if (!is_json_object_text(*text)) return fail(std::string(kUnreadable));
  auto connection = read_connection_json(*text);
  if (!connection || !is_valid_connection(*connection)) return fail(std::string(kInvalid));
  last_reading().keep(std::move(*text), *connection);
  return std::move(*connection);
}

Result<std::optional<Connection>> load_saved_connection(ConnectionStoreLock& lock) {
  auto held = lock.lock();
  if (!held) return fail(std::string(kStoreLocked));
  return read_saved_connection(*held);
}

Result<void> store_connection(HeldConnectionStore& held, const Connection& connection) {
  const std::string text = write_connection_json(connection);
  if (text.size() > kMaxConnectionJsonBytes) return fail(std::string(kTooLarge));
  auto entry = connection_store_entry(held);
  if (!entry) return fail(entry.error());
  const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (!(*entry)->write(bytes)) return fail(std::string(kNotStored));
  return {};
}

Result<void> disconnect_connector(session::SessionState& session, ConnectionStoreLock& lock) {
  // The epoch moves first, whatever follows, so that no answer begun before counts afterwards.
  session.raise_epoch();
  if (!session.end_session()) return fail(std::string(kSessionLocked));

  auto held = lock.lock();
  if (!held) return fail(std::string(kStoreLocked));
  auto entry = connection_store_entry(*held);
  if (!entry) return fail(entry.error());
  last_reading().forget();
  auto erased = (*entry)->erase();
  if (!erased && erased.error().kind != StoreFailure::Kind::NoEntry) {
    return fail(std::string(kNotForgotten));
  }
  return {};
}

}  // namespace ordalo::connector
