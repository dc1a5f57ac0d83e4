#pragma once

#include "session/gdt_gate.hpp"

namespace ordalo::testing {

// The GDT gate of a world without hand-overs: nothing is ever imported (generation 0, no patient
// number), so quotes go out without one and the gate lets quotes and sends pass. For tests of the
// request proxy that are not about the gate.
class NoGdtImport final : public session::GdtGate {
 public:
  Result<std::string> compute_gdt_binding(std::string_view) override { return std::string(); }
  Result<std::optional<std::string>> current_gdt_binding() override { return std::string(); }
  Result<session::GdtClaim> claim_gdt_import(std::string_view) override { return session::GdtClaim{}; }
  Result<std::uint64_t> require_verified_gdt(std::string_view) override { return 0; }
  Result<void> check_gdt_event(std::string_view, std::string_view) override { return {}; }
  Result<void> record_gdt_event(std::string_view, std::string_view, std::uint64_t) override { return {}; }
};

}  // namespace ordalo::testing
