#pragma once

#include <memory>
#include <string_view>

#include "core/poisonable.hpp"
#include "platform/credential_store.hpp"

// Where the saved connection lives in the system credential store, and the lock around it.
namespace ordalo::connector {

using platform::CredentialEntry;
using platform::CredentialStore;
using platform::SecretBytes;
using platform::StoreFailure;

// The entry of the saved connection: service (the application identifier) and account.
inline constexpr std::string_view kConnectionService = "de.norvi.client";
inline constexpr std::string_view kConnectionAccount = "connector-v1";

// The lock held around every read, write and deletion of the saved connection. It guards the
// store itself, so only a holder can reach the entry. Not re-entrant; once poisoned, it stays so.
using ConnectionStoreLock = Poisonable<std::unique_ptr<CredentialStore>>;
using HeldConnectionStore = ConnectionStoreLock::Guard;

}  // namespace ordalo::connector
