/*
 * Keeps the process's GDT gate behind one fixed object: gdt_gate() returns a single RegisteredGate
 * that forwards each call to whichever gate register_gdt_gate stored last, starting with a gate
 * that does nothing. Only the address of a registered gate is kept, so that gate must outlive
 * every call made through gdt_gate().
 */
#include "connector/gdt_gate.hpp"

#include <atomic>

namespace ordalo::connector {
namespace {

// Answers everything with defaults: an empty binding, a default claim, generation 0, and success
// for checks and records.
class NoGdtImport final : public GdtGate {
 public:
  Result<std::string> compute_gdt_binding(std::string_view) override { return std::string(); }
  Result<GdtClaim> claim_gdt_import(std::string_view) override { return GdtClaim{}; }
  Result<std::uint64_t> require_verified_gdt(std::string_view) override { return 0; }
  Result<void> check_gdt_event(std::string_view, std::string_view) override { return {}; }
  Result<void> record_gdt_event(std::string_view, std::string_view, std::uint64_t) override {
    return {};
  }
  Result<std::optional<std::string>> current_gdt_binding() override { return std::string(); }
};

NoGdtImport no_gdt_import;
// Starts at the do-nothing gate, so current() never dereferences null before anything is
// registered.
std::atomic<GdtGate*> registered{&no_gdt_import};

// Forwards each call, so that callers holding gdt_gate() see a gate registered after they did.
class RegisteredGate final : public GdtGate {
 public:
  Result<std::string> compute_gdt_binding(std::string_view group_id) override {
    return current().compute_gdt_binding(group_id);
  }
  Result<GdtClaim> claim_gdt_import(std::string_view binding) override {
    return current().claim_gdt_import(binding);
  }
  Result<std::uint64_t> require_verified_gdt(std::string_view binding) override {
    return current().require_verified_gdt(binding);
  }
  Result<void> check_gdt_event(std::string_view binding, std::string_view event) override {
    return current().check_gdt_event(binding, event);
  }
  Result<void> record_gdt_event(std::string_view event, std::string_view binding,
                                std::uint64_t generation) override {
    return current().record_gdt_event(event, binding, generation);
  }
  Result<std::optional<std::string>> current_gdt_binding() override {
    return current().current_gdt_binding();
  }

 private:
  static GdtGate& current() { return *registered.load(std::memory_order_acquire); }
};

}  // namespace

GdtGate& gdt_gate() {
  static RegisteredGate gate;
  return gate;
}

// The release store pairs with the acquire load in current(); a call already running keeps the
// gate it loaded.
void register_gdt_gate(GdtGate& gate) { registered.store(&gate, std::memory_order_release); }

}  // namespace ordalo::connector
