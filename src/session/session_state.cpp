#include "session/session_state.hpp"

namespace ordalo::session {

bool SessionState::end_session() {
  auto guard = session_.lock();
  if (!guard) return false;
  (*guard)->reset();
  return true;
}

}  // namespace ordalo::session
