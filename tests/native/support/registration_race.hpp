#pragma once

// A registration mark that the request proxy writes while another command is between reading
// and storing the saved connection: the race behind a lost `onboarding_completed`.

#include <chrono>
#include <future>
#include <memory>

#include "support/memory_credential_store.hpp"
#include "connector/store/registration_mark.hpp"

namespace ordalo::testing {

// Right after the store's read number `skip_reads` + 1 from now, marks `marked` as registered on
// another thread and gives that mark 200 ms to finish before the reader goes on: time enough when
// the reader holds no lock, none when it reads, compares and stores under one holding (the mark
// then lands after the store). The future tells how the mark ended.
inline std::shared_ptr<std::future<Result<void>>> mark_registered_after_read(
    connector::MemoryCredentialStore& memory, connector::ConnectionStoreLock& lock,
    connector::Connection marked, int skip_reads = 0) {
  auto outcome = std::make_shared<std::future<Result<void>>>();
  auto mark = [outcome, &lock, marked](connector::MemoryCredentialStore&) {
    *outcome = std::async(std::launch::async, [&lock, marked] {
      return connector::mark_onboarding_completed(marked, lock);
    });
    outcome->wait_for(std::chrono::milliseconds(200));
  };
  std::function<void(connector::MemoryCredentialStore&)> step = mark;
  for (int i = 0; i < skip_reads; ++i) {
    step = [step](connector::MemoryCredentialStore& store) { store.after_next_read(step); };
  }
  memory.after_next_read(step);
  return outcome;
}

}  // namespace ordalo::testing
