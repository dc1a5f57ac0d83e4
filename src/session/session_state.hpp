#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/permit.hpp"
#include "core/poisonable.hpp"

namespace ordalo::session {

// The process-wide T2med chart session. The session id never reaches a page.
struct T2medSession {
  std::string group_id;
  std::string token;                       // token of the connection the session was made with
  std::optional<std::string> session_id;   // 64 hexadecimal characters once the server gave one
};

// The state the T2med integration shares with the connector link. It lives below both (as does
// the GDT gate, session/gdt_gate.hpp), so that the chart commands can call the request proxy
// and the proxy can read the session without the two layers including each other.
//
// Lock order where one operation holds several: the practice-switch permit, then the
// connection store lock, then the session lock. The session lock is held only while fields
// are copied or replaced, never across a network wait or a dialog; none of these locks is
// re-entrant.
class SessionState {
 public:
  SessionState() = default;
  SessionState(const SessionState&) = delete;
  SessionState& operator=(const SessionState&) = delete;

  Poisonable<std::optional<T2medSession>>& session() { return session_; }

  // Counter of session changes; a chart answer counts only while it has not moved.
  std::uint64_t epoch() const { return epoch_.load(std::memory_order_acquire); }
  // One atomic increment, then the listener; answers the new value.
  std::uint64_t raise_epoch();
  // Runs on the raising thread after every raise, possibly under the callers' locks, so it must
  // return at once and take no lock of this class. Set at start, before any command runs.
  void on_epoch_raised(std::function<void()> listener) { epoch_listener_ = std::move(listener); }

  // Taken without waiting by chart login, switch and site selection, by wallet writes and by
  // the commit of a moved server; busy means "practice_switch_busy".
  SinglePermit& practice_switch_lock() { return practice_switch_; }

  // Drops the session and releases the lock at once. False when the lock is poisoned: nothing
  // was dropped and the caller answers its own "locked" text. Callers that change the saved
  // connection also raise the epoch, each at its own point of its steps.
  bool end_session();

 private:
  Poisonable<std::optional<T2medSession>> session_;
  std::atomic<std::uint64_t> epoch_{0};
  std::function<void()> epoch_listener_;
  SinglePermit practice_switch_;
};

}  // namespace ordalo::session
