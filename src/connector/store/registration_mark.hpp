#pragma once

#include "connector/store/connection_format.hpp"
#include "connector/store/credential_store.hpp"
#include "core/result.hpp"

// Remembers that the practice's registration is complete, once the server says so.
namespace ordalo::connector {

// Sets onboarding_completed in the stored connection when it still is the server the request
// went to (same endpoint and token), under the store lock from read to write. Fails with
// "Zugangsspeicher gesperrt.", "Verbindung nicht verfügbar." (nothing stored, or unreadable),
// "Verbindung ungültig.", "Serververbindung wurde zwischenzeitlich geändert." (nothing written),
// or the texts of store_connection.
Result<void> mark_onboarding_completed(const Connection& requested, ConnectionStoreLock& lock);

}  // namespace ordalo::connector
