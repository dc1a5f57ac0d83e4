#include "connector/proxy/error_values.hpp"

namespace ordalo::connector {

// A poisoned attempt holds no lock (the lock gives none back once poisoned), so there is nothing
// to release before the text; the lock stays marked poisoned.
Result<SessionGuard> session_locked_error(SessionLockAttempt attempt) {
  if (!attempt) return err_from_literal(kSessionLockedText);
  return std::move(*attempt);
}

Result<SessionGuard> session_required_error(SessionLockAttempt attempt) {
  if (!attempt) return err_from_literal(kSessionRequiredText);
  return std::move(*attempt);
}

}  // namespace ordalo::connector
