/*
 * Builds the generated context on a separate thread with a large stack. The job struct carries the
 * assets in and an optional context back, which stays empty when building threw.
 */
#include "app/app_context.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <optional>

#include "app/generated_context.hpp"
#include "platform/thread.hpp"

namespace ordalo::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const framework::AssetTable* assets;
  std::optional<framework::AppContext> context;
};

void build_context(ContextJob& job) {
  try {
    job.context = generated_context(*job.assets);
  } catch (...) {
    // Leaves the context empty: the waiting thread reports the abnormal end.
  }
}

[[noreturn]] void exit_with_101(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers, so stderr is flushed by hand first.
  std::_Exit(101);
}

}  // namespace

framework::AppContext create_app_context(const framework::AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  // job lives on this stack and is captured by reference, so the thread must be done with it
  // before job.context is read below.
  auto ran = platform::run_with_stack("generated-ctx", kContextStackBytes, [&job] { build_context(job); });
  if (!ran) exit_with_101("unable to create thread with 8MiB stack: " + ran.error());
  if (!job.context) exit_with_101("the generated application context failed during creation");
  return std::move(*job.context);
}

}  // namespace ordalo::app
