/*
 * Clears the held session through its lock; false without a guard.
 */
#include "t2med/session.hpp"

namespace ordalo::t2med {

bool SessionState::end_session() {
  auto guard = session_.lock();
  if (!guard) return false;
  (*guard)->reset();
  return true;
}

}  // namespace ordalo::t2med
