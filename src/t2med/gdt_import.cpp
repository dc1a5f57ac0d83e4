/*
 * Holds one GdtImportState behind a poisonable lock. Each --gdt-import start raises the
 * generation, clears the event log and stores a new GdtImport with the login's binding and a
 * reason it cannot be used yet; a read on the blocking pool then stores the patient number and
 * file identity under that generation. Claim, verification, the event log and consumption each
 * compare the generation and binding they are given with the state, and consumption deletes the
 * file while holding the state lock. Running reads sit in a list under their own mutex; a newer
 * request stops the older ones and shutdown joins them all.
 */
#include "t2med/gdt_import.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "t2med/gdt_launch.hpp"
#include "t2med/identifier.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kStateUnavailable = "gdt_state_unavailable";
constexpr std::string_view kImportLoading = "gdt_import_loading";
constexpr std::string_view kFileInvalid = "gdt_file_invalid";
constexpr std::string_view kFileUnavailable = "gdt_file_unavailable";
constexpr std::string_view kFileExpired = "gdt_file_expired";
constexpr std::string_view kBindingChanged = "gdt_binding_changed";
constexpr std::string_view kEventChanged = "gdt_event_changed";
constexpr std::string_view kPatientMismatch = "gdt_patient_mismatch";
constexpr std::string_view kPatientUnverified = "gdt_patient_unverified";

// Each failed attempt is followed by this wait, so kGdtReadAttempts failures add about one second
// of waiting to the reads themselves.
constexpr std::chrono::milliseconds kReadRetryWait{100};

std::unexpected<std::string> fail_with(std::string_view code) { return fail(std::string(code)); }

// Bound to this login, verified against the chart, and with nothing against it.
bool usable_for(const GdtImport& import, std::string_view binding) {
  // An import still being read is never usable: it carries gdt_import_loading as its reason until
  // store_read clears it.
  return import.binding && *import.binding == binding && import.verified && !import.reason;
}

// SMS requests without a hand-over are not held back; with one, only its verified login passes.
bool gate_passes(const GdtImportState& state, std::string_view binding) {
  return !state.import || usable_for(*state.import, binding);
}

json::Record consumed_answer(std::uint64_t revision) {
  json::Record answer = json::Record::object();
  answer["consumed"] = true;
  answer["revision"] = revision;
  return answer;
}

}  // namespace

GdtImports::GdtImports(Runtime& runtime, GdtBindingSources sources, GdtFiles files, MonotonicClock clock)
    : runtime_(runtime), sources_(std::move(sources)), files_(std::move(files)), clock_(std::move(clock)) {}

GdtImports::~GdtImports() { shutdown(); }

void GdtImports::shutdown() {
  // stopped_ is set under the lock so that a later start_read spawns nothing; the list is moved
  // out so the joins below run without holding reads_mutex_.
  std::list<Read> reads;
  {
    std::lock_guard hold(reads_mutex_);
    stopped_ = true;
    reads.swap(reads_);
  }
  // Stop is requested on every read first, which also cuts short a read sleeping between attempts.
  for (auto& read : reads) read.stop.request_stop();
  // Once they are joined, no read touches this object any more.
  for (auto& read : reads) (void)read.task.join();
}

// ---- requests and generations ----------------------------------------------------------------

void GdtImports::handle_gdt_import_args(const std::vector<std::string>& args, const GdtAnnouncer& announce) {
  if (args.size() < 2 || args[1] != "--gdt-import") return;
  const bool acceptable = args.size() == 3 && is_hand_over_path(args[2]);
  // Computed before the lock is taken: it reads the credential store and T2med's files.
  const auto binding = t2med::current_gdt_binding(sources_);

  std::uint64_t generation = 0;
  {
    auto guard = state_.lock();
    if (!guard) return;
    auto& state = **guard;
    // Every --gdt-import request, even an invalid one, starts a new generation and empties the
    // event log, so older claims and events stop counting. A failed binding computation gives
    // gdt_binding_changed; a success without a session leaves the binding unset for the first
    // claim to fill. Example: with a binding found and a third argument that is not the hand-over
    // path, the reason is gdt_file_invalid and no read starts.
    ++state.generation;
    state.events.clear();
    GdtImport import;
    import.reason = std::string(!binding ? kBindingChanged : acceptable ? kImportLoading : kFileInvalid);
    if (binding) import.binding = *binding;
    import.started_at = clock_();
    state.import = std::move(import);
    generation = state.generation;
  }
  announce(generation);
  if (acceptable && binding) start_read(generation, announce);
}

void GdtImports::start_read(std::uint64_t generation, const GdtAnnouncer& announce) {
  {
    std::lock_guard hold(reads_mutex_);
    if (stopped_) return;
    std::erase_if(reads_, [](const Read& read) { return read.task.finished(); });
    // Their generation is over: they give their threads back at their next wait.
    for (auto& read : reads_) read.stop.request_stop();
    if (reads_.size() < kMaxGdtReads) {
      std::stop_source stop;
      auto task = runtime_.spawn_blocking(
          [this, generation, announce, token = stop.get_token()] { read_for(token, generation, announce); });
      reads_.push_back(Read{std::move(task), std::move(stop)});
      return;
    }
  }
  // Every slot is held by a read stuck in the file system: this hand-over is reported as
  // unreadable, like a read that failed.
  store_read(generation, fail_with(kFileUnavailable));
  announce(generation);
}

void GdtImports::read_for(std::stop_token stop, std::uint64_t generation, const GdtAnnouncer& announce) {
  // This initial failure stands only if no attempt runs; otherwise outcome holds the last
  // attempt's result.
  Result<GdtFileRead> outcome = fail_with(kFileUnavailable);
  std::mutex wait_mutex;
  std::condition_variable_any wake;
  for (int attempt = 0; attempt < kGdtReadAttempts; ++attempt) {
    // A read that waited for a thread until a newer request took over reads nothing.
    if (stop.stop_requested()) return;
    outcome = read_gdt_file(kGdtHandOverPath, files_);
    if (outcome) break;
    std::unique_lock wait(wait_mutex);
    // The predicate never holds, so the wait ends on the 100 ms timeout or early on a stop
    // request; the local mutex and condition variable serve only this interruptible sleep. A
    // stopped read stores and announces nothing.
    if (wake.wait_for(wait, stop, kReadRetryWait, [] { return false; }) || stop.stop_requested()) return;
  }
  if (store_read(generation, outcome)) announce(generation);
}

bool GdtImports::store_read(std::uint64_t generation, const Result<GdtFileRead>& outcome) {
  auto guard = state_.lock();
  // A poisoned state takes no result, but the page still hears that the read ended.
  if (!guard) return true;
  auto& state = **guard;
  // A newer request or a clear took over: this result belongs to nobody.
  if (state.generation != generation) return false;
  if (!state.import) return true;
  auto& import = *state.import;
  if (!outcome) {
    import.reason = outcome.error();
    return true;
  }
  import.patient_number = outcome->patient_number;
  import.identity = outcome->identity;
  import.reason.reset();
  import.status = GdtImportStatus::Read;
  return true;
}

json::Record GdtImports::gdt_status() {
  json::Record answer = json::Record::object();
  auto guard = state_.lock();
  if (!guard) {
    // A poisoned lock still answers: active, with a reason and revision 0.
    answer["active"] = true;
    answer["reason"] = std::string(kStateUnavailable);
    answer["revision"] = 0;
    return answer;
  }
  const auto& state = **guard;
  answer["active"] = state.import.has_value();
  answer["reason"] = state.import && state.import->reason ? json::Record(*state.import->reason) : json::Record();
  answer["revision"] = state.generation;
  return answer;
}

Result<void> GdtImports::clear_gdt_import() {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  auto& state = **guard;
  // Raising the generation makes any read still running, any claim and any recorded event of the
  // old import stale.
  ++state.generation;
  state.import.reset();
  state.events.clear();
  return {};
}

Result<std::uint64_t> GdtImports::gdt_generation() {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  return (*guard)->generation;
}

// ---- binding, claim, verification and the event log ------------------------------------------

Result<std::string> GdtImports::compute_gdt_binding(std::string_view group_id) {
  return t2med::compute_gdt_binding(group_id, sources_);
}

Result<std::optional<std::string>> GdtImports::current_gdt_binding() { return t2med::current_gdt_binding(sources_); }

Result<session::GdtClaim> GdtImports::claim_gdt_import(std::string_view binding) {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  auto& state = **guard;
  // Without an import nothing gates: the claim carries the current generation and no patient
  // number.
  if (!state.import) return session::GdtClaim{state.generation, std::nullopt};
  auto& import = *state.import;
  // A stored reason is returned first, so while the file is still being read the claim fails with
  // gdt_import_loading.
  if (import.reason) return fail(*import.reason);
  if (!import.binding) {
    // An import that found no login is bound by its first claim, within the claim window.
    if (clock_() - import.started_at > kGdtClaimWindow) {
      import.reason = std::string(kFileExpired);
      return fail_with(kFileExpired);
    }
    import.binding = std::string(binding);
  } else if (*import.binding != binding) {
    // Another login reached for it: from now on it serves nobody.
    import.verified = false;
    import.reason = std::string(kBindingChanged);
    return fail_with(kBindingChanged);
  }
  if (!import.patient_number) return fail_with(kImportLoading);
  return session::GdtClaim{state.generation, import.patient_number};
}

Result<void> GdtImports::verify_gdt_patient(std::uint64_t generation, std::string_view binding,
                                            std::optional<std::string_view> chart_number) {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  auto& state = **guard;
  if (generation != state.generation || !state.import) return fail_with(kEventChanged);
  auto& import = *state.import;
  if (!import.binding || *import.binding != binding || import.reason) return fail_with(kBindingChanged);
  // Compared as text: "0815" and "815" are different patients.
  if (chart_number && import.patient_number && *chart_number == *import.patient_number) {
    import.verified = true;
    return {};
  }
  import.verified = false;
  return fail_with(kPatientMismatch);
}

Result<std::uint64_t> GdtImports::require_verified_gdt(std::string_view binding) {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  if (!gate_passes(**guard, binding)) return fail_with(kPatientUnverified);
  return (*guard)->generation;
}

Result<void> GdtImports::require_verified_generation(std::string_view binding, std::uint64_t generation) {
  auto current = require_verified_gdt(binding);
  if (!current) return fail(std::move(current.error()));
  if (*current != generation) return fail_with(kEventChanged);
  return {};
}

Result<void> GdtImports::record_gdt_event(std::string_view event, std::string_view binding,
                                          std::uint64_t generation) {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  auto& state = **guard;
  // Events must be 1 to kMaxGdtEventBytes bytes long and made under the current generation.
  if (event.empty() || event.size() > kMaxGdtEventBytes || generation != state.generation) {
    return fail_with(kEventChanged);
  }
  if (!gate_passes(state, binding)) return fail_with(kPatientUnverified);
  // The log keeps at most kMaxGdtEvents entries: the 65th record drops the oldest.
  if (state.events.size() >= kMaxGdtEvents) state.events.pop_front();
  state.events.push_back({std::string(event), std::string(binding), generation});
  return {};
}

Result<void> GdtImports::check_gdt_event(std::string_view binding, std::string_view event) {
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  const auto& state = **guard;
  if (!gate_passes(state, binding)) return fail_with(kPatientUnverified);
  const bool recorded = std::ranges::any_of(state.events, [&](const GdtEvent& entry) {
    return entry.event == event && entry.binding == binding && entry.generation == state.generation;
  });
  if (!recorded) return fail_with(kEventChanged);
  return {};
}

// ---- consumption -------------------------------------------------------------------------------

Result<json::Record> GdtImports::consume_gdt_import(std::string_view group_id, std::uint64_t revision) {
  if (!is_identifier(group_id)) return fail_with(kBindingChanged);
  auto binding = t2med::compute_gdt_binding(group_id, sources_);
  if (!binding) return fail(std::move(binding.error()));
  // The check recomputes the binding from sources_ each time it is asked; consume_gdt_file asks it
  // once, and delete_gdt_file asks it again right before the removal.
  auto answer = consume_gdt_file(revision, *binding, binding_unchanged(std::string(group_id), *binding, sources_));
  if (!answer) return answer;
  // The login may have changed while the file was deleted: the page must not take the answer
  // for its own then, whatever was done stays done.
  const auto after = t2med::compute_gdt_binding(group_id, sources_);
  if (!after || *after != *binding) return fail_with(kBindingChanged);
  return answer;
}

Result<json::Record> GdtImports::consume_gdt_file(std::uint64_t revision, std::string_view binding,
                                                 const std::function<bool()>& binding_unchanged) {
  // The state lock is held for the whole consumption, including the binding recomputations and the
  // file deletion, so no other request can change the import meanwhile.
  auto guard = state_.lock();
  if (!guard) return fail_with(kStateUnavailable);
  auto& state = **guard;
  if (revision != state.generation || !state.import) return fail_with(kEventChanged);
  auto& import = *state.import;
  if (!import.binding || *import.binding != binding) return fail_with(kBindingChanged);
  if (import.reason || !import.verified || !import.patient_number) return fail_with(kPatientUnverified);
  // Asked before the consumed shortcut, so repeating a consume after a login change is refused
  // too.
  if (!binding_unchanged()) return fail_with(kBindingChanged);
  // A repeated consume of the same revision gets the same answer without touching the file again.
  if (import.consumed) return consumed_answer(revision);
  if (import.status != GdtImportStatus::Read || !import.identity) return fail_with(kPatientUnverified);
  auto deleted = delete_gdt_file(*import.identity, binding_unchanged, files_);
  if (!deleted) return fail(std::move(deleted.error()));
  import.consumed = true;
  import.status = GdtImportStatus::Pending;
  import.identity.reset();
  return consumed_answer(revision);
}

}  // namespace ordalo::t2med
