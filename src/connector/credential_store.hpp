#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/poisonable.hpp"
#include "core/result.hpp"

// The system credential store as the connector link sees it: one named entry holding opaque
// bytes, read whole, written whole and deleted. The system's backend (Secret Service on Linux)
// and the in-memory store of the tests implement it.
namespace ordalo::connector {

// The entry of the saved connection: service (the application identifier) and account.
inline constexpr std::string_view kConnectionService = "de.norvi.client";
inline constexpr std::string_view kConnectionAccount = "connector-v1";

// Secret bytes that are overwritten with zeros before their buffer is released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes();

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  void wipe();
  std::vector<std::uint8_t> bytes_;
};

// How an operation on an opened entry failed. Only NoEntry is told apart by callers; the
// description is the store's own wording, kept for diagnostics and never shown on a page.
struct StoreFailure {
  enum class Kind { NoEntry, Failed };
  Kind kind;
  std::string description;
};

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  virtual std::expected<SecretBytes, StoreFailure> read() = 0;
  // Replaces whatever the entry held.
  virtual std::expected<void, StoreFailure> write(std::span<const std::uint8_t> secret) = 0;
  virtual std::expected<void, StoreFailure> erase() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Opens the entry by service and account; the error describes why the store is unreachable.
  virtual Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                        std::string_view account) = 0;
};

// The lock held around every read, write and deletion of the saved connection. It guards the
// store itself, so only a holder can reach the entry. Not re-entrant; once poisoned, it stays so.
using ConnectionStoreLock = Poisonable<std::unique_ptr<CredentialStore>>;
using HeldConnectionStore = ConnectionStoreLock::Guard;

// The system's credential store (defined by the platform layer).
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace ordalo::connector
