#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

// What the request proxy asks of the GDT import state before and after an SMS quote or send.
// The T2med integration owns that state (t2med::GdtImports) and hands it to the program's services;
// the texts of its results (e.g. "gdt_file_expired", "gdt_binding_changed") pass through the proxy unchanged.
namespace ordalo::session {

// An import claimed for one binding: its generation, and the patient number once it was read.
struct GdtClaim {
  std::uint64_t generation = 0;
  std::optional<std::string> patient_number;
};

class GdtGate {
 public:
  virtual ~GdtGate() = default;

  // The binding (64 lower-case hexadecimal characters) of the current T2med login of this group
  // on this workstation.
  virtual Result<std::string> compute_gdt_binding(std::string_view group_id) = 0;
  // Binds an unbound import to the binding; the current generation and, once read, the patient.
  virtual Result<GdtClaim> claim_gdt_import(std::string_view binding) = 0;
  // Passes when no import is active, or the import is bound to this binding and verified; the
  // current generation.
  virtual Result<std::uint64_t> require_verified_gdt(std::string_view binding) = 0;
  // Passes when `event` (a quote id) was recorded for this binding in the current generation.
  virtual Result<void> check_gdt_event(std::string_view binding, std::string_view event) = 0;
  // Records `event` for the binding and generation.
  virtual Result<void> record_gdt_event(std::string_view event, std::string_view binding,
                                        std::uint64_t generation) = 0;
  // The binding of the current T2med session, none without a session.
  virtual Result<std::optional<std::string>> current_gdt_binding() = 0;
};

}  // namespace ordalo::session
