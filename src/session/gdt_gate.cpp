/*
 * NoGdtImport is a GdtGate that never fails and keeps no state: it answers an empty binding, a
 * claim of generation 0 without a patient, generation 0, and success for every event check and
 * record.
 */
#include "session/gdt_gate.hpp"

namespace ordalo::session {

Result<std::string> NoGdtImport::compute_gdt_binding(std::string_view) { return std::string(); }

Result<GdtClaim> NoGdtImport::claim_gdt_import(std::string_view) { return GdtClaim{}; }

Result<std::uint64_t> NoGdtImport::require_verified_gdt(std::string_view) { return 0; }

Result<void> NoGdtImport::check_gdt_event(std::string_view, std::string_view) { return {}; }

Result<void> NoGdtImport::record_gdt_event(std::string_view, std::string_view, std::uint64_t) {
  return {};
}

Result<std::optional<std::string>> NoGdtImport::current_gdt_binding() { return std::string(); }

}  // namespace ordalo::session
