#include "app/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <optional>

#include "config/app_config.hpp"

namespace ordalo::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  const framework::AssetTable* assets;
  std::optional<framework::AppContext> context;
};

void* build_context(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  pthread_setname_np(pthread_self(), "generated-ctx");
  try {
    job->context = config::generated_context(*job->assets);
  } catch (...) {
    // Leaves the context empty: the waiting thread reports the abnormal end.
  }
  return nullptr;
}

[[noreturn]] void exit_with_101(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

framework::AppContext create_app_context(const framework::AssetTable& assets) {
  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int code = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (code != 0) exit_with_101("unable to create thread with 8MiB stack: " + std::system_category().message(code));
  pthread_join(thread, nullptr);
  if (!job.context) exit_with_101("the generated application context failed during creation");
  return std::move(*job.context);
}

}  // namespace ordalo::app
