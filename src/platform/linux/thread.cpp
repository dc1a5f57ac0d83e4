/*
 * Runs a piece of work on a new, named thread with a chosen stack size and blocks until it
 * finishes. The Job lives on the caller's stack, which works only because the caller joins the
 * thread before returning, so the pointer handed to run stays valid throughout.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace ordalo::platform {
namespace {

struct Job {
  const char* name;
  std::move_only_function<void()> work;
};

void* run(void* raw) {
  auto* job = static_cast<Job*>(raw);
  pthread_setname_np(pthread_self(), job->name);
  job->work();
  return nullptr;
}

}  // namespace

Result<void> run_with_stack(const char* name, std::size_t stack_bytes, std::move_only_function<void()> work) {
  Job job{name, std::move(work)};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int code = pthread_create(&thread, &attributes, run, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) return fail(std::system_category().message(code));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace ordalo::platform
