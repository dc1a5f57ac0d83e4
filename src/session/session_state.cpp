/*
 * Raises the shared session epoch and clears the session slot under its lock.
 */
#include "session/session_state.hpp"

namespace ordalo::session {

std::uint64_t SessionState::raise_epoch() {
  // fetch_add returns the old value, so from 4 this answers 5.
  const std::uint64_t raised = epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (epoch_listener_) epoch_listener_();
  return raised;
}

bool SessionState::end_session() {
  auto guard = session_.lock();
  if (!guard) return false;
  (*guard)->reset();
  return true;
}

}  // namespace ordalo::session
