#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/poisonable.hpp"
#include "core/runtime.hpp"
#include "core/result.hpp"
#include "session/gdt_gate.hpp"
#include "t2med/gdt_binding.hpp"
#include "t2med/gdt_file.hpp"

// The process-wide state of the GDT hand-over: every request started by T2med opens a new
// generation (the page's `revision`), is bound to the T2med login of the moment and read on a
// worker thread; the composer claims, verifies and finally consumes it; the request proxy gates
// the SMS quote and send with it. Every operation checks the generation it was given, so an
// answer that belongs to an older hand-over is refused everywhere.
namespace ordalo::t2med {

inline constexpr std::chrono::seconds kGdtClaimWindow{300};
inline constexpr std::size_t kMaxGdtEvents = 64;
inline constexpr std::size_t kMaxGdtEventBytes = 128;
inline constexpr int kGdtReadAttempts = 10;
// At most this many hand-over reads hold a thread of the blocking pool at once. A newer request
// stops the older reads (nobody takes their results any more), so more are only ever in flight
// while a read is stuck in the file system.
inline constexpr std::size_t kMaxGdtReads = 4;

enum class GdtImportStatus {
  Pending,  // no file identity is held: being read, reading failed, or consumed
  Read,     // read and checked; identity and patient number are set
};

struct GdtImport {
  GdtImportStatus status = GdtImportStatus::Pending;
  std::optional<GdtFileIdentity> identity;
  std::optional<std::string> patient_number;
  std::optional<std::string> reason;   // why it cannot be used (yet); none when usable
  std::optional<std::string> binding;  // the login it belongs to
  std::chrono::steady_clock::time_point started_at;
  bool verified = false;
  bool consumed = false;
};

// One recorded SMS quote: its id, the login and the generation it was made under.
struct GdtEvent {
  std::string event;
  std::string binding;
  std::uint64_t generation = 0;
};

struct GdtImportState {
  std::uint64_t generation = 0;
  std::optional<GdtImport> import;
  std::deque<GdtEvent> events;  // oldest first
};

// Tells the pages about a generation (event "norvi-gdt") and brings window `main` forward. Called
// from the thread that handles a request and from the workers.
using GdtAnnouncer = std::function<void(std::uint64_t generation)>;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

class GdtImports final : public session::GdtGate {
 public:
  // The hand-over files are read on the runtime's blocking pool, which must outlive this object
  // or its shutdown().
  GdtImports(Runtime& runtime, GdtBindingSources sources, GdtFiles files = {},
             MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });
  ~GdtImports() override;  // shutdown()
  GdtImports(const GdtImports&) = delete;
  GdtImports& operator=(const GdtImports&) = delete;

  // Stops the reads still running and waits for them; they store and announce nothing more.
  void shutdown();

  // A start's argument list (element 0 the program). Only "--gdt-import" opens a generation; the
  // file is read on the blocking pool, never here.
  void handle_gdt_import_args(const std::vector<std::string>& args, const GdtAnnouncer& announce);

  // {active, reason, revision} (members in ascending order, as the shell writes them); never fails.
  json::Record gdt_status();
  Result<void> clear_gdt_import();
  Result<std::uint64_t> gdt_generation();

  // The claim, verification and event log (the proxy reaches them through session::GdtGate).
  Result<std::string> compute_gdt_binding(std::string_view group_id) override;
  Result<std::optional<std::string>> current_gdt_binding() override;
  Result<session::GdtClaim> claim_gdt_import(std::string_view binding) override;
  Result<void> verify_gdt_patient(std::uint64_t generation, std::string_view binding,
                                  std::optional<std::string_view> chart_number);
  Result<std::uint64_t> require_verified_gdt(std::string_view binding) override;
  Result<void> require_verified_generation(std::string_view binding, std::uint64_t generation);
  Result<void> record_gdt_event(std::string_view event, std::string_view binding, std::uint64_t generation) override;
  Result<void> check_gdt_event(std::string_view binding, std::string_view event) override;

  // Body of `consume_gdt_import`: {consumed: true, revision} once the hand-over file is deleted.
  Result<json::Record> consume_gdt_import(std::string_view group_id, std::uint64_t revision);
  // The part that works on the state, entirely under its lock.
  Result<json::Record> consume_gdt_file(std::uint64_t revision, std::string_view binding,
                                       const std::function<bool()>& binding_unchanged);

  // The lock of the whole state, for tests that poison it.
  Poisonable<GdtImportState>& state() { return state_; }

 private:
  void start_read(std::uint64_t generation, const GdtAnnouncer& announce);
  void read_for(std::stop_token stop, std::uint64_t generation, const GdtAnnouncer& announce);
  // Stores a read's result; false when its generation is no longer current (nothing to announce).
  bool store_read(std::uint64_t generation, const Result<GdtFileRead>& outcome);

  Runtime& runtime_;
  GdtBindingSources sources_;
  const GdtFiles files_;
  const MonotonicClock clock_;
  Poisonable<GdtImportState> state_;

  // The reads not yet seen to end; finished ones go when the next one starts, and all of them are
  // joined at shutdown.
  struct Read {
    Task<void> task;
    std::stop_source stop;
  };
  std::mutex reads_mutex_;
  std::list<Read> reads_;
  bool stopped_ = false;
};

}  // namespace ordalo::t2med
