/*
 * Grants the permit only when an atomic compare-and-swap turns the flag from free to taken.
 */
#include "core/permit.hpp"

namespace ordalo {

std::optional<SinglePermit::Permit> SinglePermit::try_acquire() {
  bool expected = false;
  if (!taken_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return std::nullopt;
  return Permit(&taken_);
}

}  // namespace ordalo
