#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

// The system credential store: named entries holding opaque bytes, read whole, written whole and
// deleted. The system's backend (Secret Service on Linux) and the in-memory store of the tests
// implement it.
namespace ordalo::platform {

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
  // Readies the way to the store ahead of the first `open`, where that is slow (connecting,
  // opening a session); a store with nothing to ready does nothing. It blocks like `open` does,
  // so it belongs on a worker, and it may run while another thread uses the store, since it
  // reads and changes no entry. A failure shows up again at the next `open`.
  virtual void warm_up() {}
};

// The system's credential store: the Secret Service on Linux.
std::unique_ptr<CredentialStore> system_credential_store();

}  // namespace ordalo::platform
