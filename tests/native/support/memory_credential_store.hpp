#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/store/credential_store.hpp"

// A credential store in memory, for tests: it holds one secret per service and account, lets a
// test put any raw bytes there, and fails on request the way a system store can fail.
namespace ordalo::connector {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Fault {
    None,
    OpenFails,   // the store cannot be reached
    ReadFails,   // reading fails with a store error (not "no entry")
    WriteFails,  // the store refuses the write
    EraseFails,  // deleting fails with a store error (not "no entry")
  };

  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                std::string_view account) override;

  // The secret of the connection entry, as raw bytes or as text; nullopt removes it.
  void put(std::optional<std::vector<std::uint8_t>> bytes);
  void put_text(std::string_view text);
  std::optional<std::vector<std::uint8_t>> bytes() const;
  std::optional<std::string> text() const;

  void set_fault(Fault fault);
  int writes() const;

  // Runs once, right after the next read of an entry has taken its bytes: lets a test change
  // the store "meanwhile", between a caller's read and its later write.
  void after_next_read(std::function<void(MemoryCredentialStore&)> action);

 private:
  friend class MemoryCredentialEntry;
  using Key = std::pair<std::string, std::string>;

  std::expected<SecretBytes, StoreFailure> read(const Key& key);
  std::expected<void, StoreFailure> write(const Key& key, std::span<const std::uint8_t> secret);
  std::expected<void, StoreFailure> erase(const Key& key);
  std::optional<std::vector<std::uint8_t>> find(const Key& key) const;

  mutable std::mutex mutex_;
  std::vector<std::pair<Key, std::vector<std::uint8_t>>> entries_;
  Fault fault_ = Fault::None;
  int writes_ = 0;
  std::function<void(MemoryCredentialStore&)> after_next_read_;
};

}  // namespace ordalo::connector
