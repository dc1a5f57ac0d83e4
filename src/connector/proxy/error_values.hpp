#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "connector/texts.hpp"
#include "core/poisonable.hpp"
#include "core/result.hpp"
#include "session/session_state.hpp"

// Small error-value helpers that the request proxy and the chart commands share, so that every
// fixed text of a command result is built, and every poisoned session lock answered, one way.
namespace ordalo::connector {

inline constexpr std::string_view kSessionLockedText = texts::kSessionLocked;
inline constexpr std::string_view kSessionRequiredText = texts::kSessionRequired;

// The error side of a command result holding a copy of a fixed text.
inline std::unexpected<std::string> err_from_literal(std::string_view text) {
  return fail(std::string(text));
}

using SessionGuard = Poisonable<std::optional<session::T2medSession>>::Guard;
using SessionLockAttempt = std::expected<SessionGuard, Poisoned>;

// The guard of the T2med session lock, or "T2med-Sitzung gesperrt." when it was poisoned; for
// callers that report the session itself as unavailable.
Result<SessionGuard> session_locked_error(SessionLockAttempt attempt);

// The guard, or "t2med_session_required" when it was poisoned; for callers whose answer then is
// that the user must sign in again.
Result<SessionGuard> session_required_error(SessionLockAttempt attempt);

}  // namespace ordalo::connector
