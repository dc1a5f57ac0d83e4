#include "connector/store/registration_mark.hpp"

#include "connector/proxy/error_values.hpp"
#include "connector/store/saved_connection.hpp"

namespace ordalo::connector {
namespace {

constexpr std::string_view kConnectionUnavailable = "Verbindung nicht verfügbar.";
constexpr std::string_view kConnectionInvalid = "Verbindung ungültig.";
constexpr std::string_view kConnectionChanged = "Serververbindung wurde zwischenzeitlich geändert.";

}  // namespace

Result<void> mark_onboarding_completed(const Connection& requested, ConnectionStoreLock& lock) {
  auto held = lock.lock();
  if (!held) return err_from_literal(kStoreLocked);
  auto text = read_connection_secret(*held);
  if (!text) return err_from_literal(kConnectionUnavailable);
  auto stored = read_connection_json(*text);
  if (!stored) return err_from_literal(kConnectionInvalid);
  // The answer speaks for the server the request went to; another server saved meanwhile must
  // not inherit the mark.
  if (stored->endpoint != requested.endpoint || stored->token != requested.token) {
    return err_from_literal(kConnectionChanged);
  }
  stored->onboarding_completed = true;
  return store_connection(*held, *stored);
}

}  // namespace ordalo::connector
