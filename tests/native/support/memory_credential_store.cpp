/*
 * Keeps secrets in memory as a list of (service, account) keys with their bytes, all guarded by
 * one mutex. open hands out entries that hold the store by reference and send read, write and
 * erase back to its private methods, so the store must outlive every entry. The test helpers put,
 * bytes and text work on the connection entry directly, past any injected fault and the write
 * count. A set fault makes the matching operation fail with a Failed store error, while a missing
 * entry gives NoEntry instead.
 */
#include "support/memory_credential_store.hpp"

#include <algorithm>

namespace ordalo::connector {

// Holds only a key and keeps no bytes itself, so each call reaches the store's current contents,
// including what put placed there.
class MemoryCredentialEntry final : public CredentialEntry {
 public:
  MemoryCredentialEntry(MemoryCredentialStore& store, MemoryCredentialStore::Key key)
      : store_(store), key_(std::move(key)) {}

  std::expected<SecretBytes, StoreFailure> read() override { return store_.read(key_); }
  std::expected<void, StoreFailure> write(std::span<const std::uint8_t> secret) override {
    return store_.write(key_, secret);
  }
  std::expected<void, StoreFailure> erase() override { return store_.erase(key_); }

 private:
  MemoryCredentialStore& store_;
  MemoryCredentialStore::Key key_;
};

namespace {

std::unexpected<StoreFailure> store_error(const char* description) {
  return std::unexpected(StoreFailure{StoreFailure::Kind::Failed, description});
}

}  // namespace

Result<std::unique_ptr<CredentialEntry>> MemoryCredentialStore::open(std::string_view service,
                                                                     std::string_view account) {
  std::lock_guard hold(mutex_);
  if (fault_ == Fault::OpenFails) return fail("memory store: unreachable (injected)");
  return std::make_unique<MemoryCredentialEntry>(*this, Key(service, account));
}

// Ignores any injected fault and leaves writes() unchanged, so a test can set up state without it
// counting as a write.
void MemoryCredentialStore::put(std::optional<std::vector<std::uint8_t>> bytes) {
  const Key key(kConnectionService, kConnectionAccount);
  std::lock_guard hold(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  if (bytes) entries_.emplace_back(key, std::move(*bytes));
}

void MemoryCredentialStore::put_text(std::string_view text) {
  put(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<std::vector<std::uint8_t>> MemoryCredentialStore::bytes() const {
  std::lock_guard hold(mutex_);
  return find(Key(kConnectionService, kConnectionAccount));
}

std::optional<std::string> MemoryCredentialStore::text() const {
  auto raw = bytes();
  if (!raw) return std::nullopt;
  return std::string(raw->begin(), raw->end());
}

void MemoryCredentialStore::set_fault(Fault fault) {
  std::lock_guard hold(mutex_);
  fault_ = fault;
}

int MemoryCredentialStore::writes() const {
  std::lock_guard hold(mutex_);
  return writes_;
}

void MemoryCredentialStore::after_next_read(std::function<void(MemoryCredentialStore&)> action) {
  std::lock_guard hold(mutex_);
  after_next_read_ = std::move(action);
}

// The caller holds mutex_. Returns a copy of the bytes of the first pair with this key; write and
// put keep at most one pair per key.
std::optional<std::vector<std::uint8_t>> MemoryCredentialStore::find(const Key& key) const {
  const auto found =
      std::ranges::find_if(entries_, [&](const auto& entry) { return entry.first == key; });
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::expected<SecretBytes, StoreFailure> MemoryCredentialStore::read(const Key& key) {
  std::function<void(MemoryCredentialStore&)> action;
  auto result = [&]() -> std::expected<SecretBytes, StoreFailure> {
    std::lock_guard hold(mutex_);
    // The action is taken and cleared on every read, also one that fails by fault or finds no
    // entry, so it runs once, after that read.
    action = std::exchange(after_next_read_, nullptr);
    if (fault_ == Fault::ReadFails) return store_error("memory store: read failed (injected)");
    auto found = find(key);
    if (!found) return std::unexpected(StoreFailure{StoreFailure::Kind::NoEntry, "no entry"});
    return SecretBytes(*found);
  }();
  // Outside the store's own mutex, so that the action may use the store.
  if (action) action(*this);
  return result;
}

std::expected<void, StoreFailure> MemoryCredentialStore::write(
    const Key& key, std::span<const std::uint8_t> secret) {
  std::lock_guard hold(mutex_);
  if (fault_ == Fault::WriteFails) return store_error("memory store: write refused (injected)");
  // Removing the old pair before appending keeps one pair per key; writes_ counts only writes that
  // get past the fault check.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  entries_.emplace_back(key, std::vector<std::uint8_t>(secret.begin(), secret.end()));
  ++writes_;
  return {};
}

std::expected<void, StoreFailure> MemoryCredentialStore::erase(const Key& key) {
  std::lock_guard hold(mutex_);
  if (fault_ == Fault::EraseFails) return store_error("memory store: delete failed (injected)");
  const auto removed =
      std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
  // Erasing a key that is not there reports NoEntry rather than success.
  if (removed == 0) return std::unexpected(StoreFailure{StoreFailure::Kind::NoEntry, "no entry"});
  return {};
}

}  // namespace ordalo::connector
