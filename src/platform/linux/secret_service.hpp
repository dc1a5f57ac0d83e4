#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "platform/credential_store.hpp"

// The credential store on Linux: the desktop's Secret Service (gnome-keyring, KeePassXC, ...)
// through libsecret. An entry is the item whose attributes `service` and `account` match; its
// secret is stored as exact bytes. There is no clear-text fallback.
namespace ordalo::platform {

class SecretServiceStore final : public CredentialStore {
 public:
  // A daemon that waits for a password prompt or has frozen would block a caller for tens of
  // seconds, so each call runs on a thread of its own and is given up after this long.
  static constexpr std::chrono::milliseconds kDefaultTimeLimit{5000};

  explicit SecretServiceStore(std::chrono::milliseconds time_limit = kDefaultTimeLimit);

  // Reaches the Secret Service (session bus, daemon, transfer session); fails when it cannot.
  Result<std::unique_ptr<CredentialEntry>> open(std::string_view service,
                                                           std::string_view account) override;

  // Connects to the daemon, opens the transfer session (libsecret keeps both for the process)
  // and makes one lookup that finds nothing: the first real open and read then cost a few
  // milliseconds instead of a connection, a key exchange and a cold search.
  void warm_up() override;

 private:
  // Reaches the Secret Service (session bus, daemon, transfer session); fails when it cannot.
  Result<void> reach() const;

  std::chrono::milliseconds time_limit_;
};

}  // namespace ordalo::platform
