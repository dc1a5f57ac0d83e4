// bench_start_page_app: the product as it starts — its configuration, embedded front end,
// dispatcher and desktop commands — on window main's start page. It prints what the framework
// benchmark's runner reads, one line each:
//   ready <CLOCK_MONOTONIC ns>   when the start page's start routine has settled, its fonts are
//                                in and a frame of it is painted (the point the start-page floor
//                                of bench_framework_bare reports too)
//   finished
// and exits when its standard input closes.

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <thread>

#include "app/app_context.hpp"
#include "app/desktop_app.hpp"
#include "app/dispatcher.hpp"
#include "app/services.hpp"
#include "framework/app.hpp"
#include "ordalo_web_assets.hpp"
#include "platform/credential_store.hpp"

namespace {

using namespace ordalo::framework;

// Waits for the page's start routine, its fonts and a painted frame, and reports back through
// the bridge. Any page that has no start routine reports nothing.
constexpr const char* kReadyScript = R"(
  window.NORVIStartup && window.NORVIStartup
    .then(() => document.fonts.ready)
    .then(() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted))))
    .then(() => window.__ORDALO__.core.invoke('bench_start_ready'));
)";

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool handle(CommandCall& call, ordalo::app::Services& services) {
  if (call.name != "bench_start_ready") {
    return ordalo::app::dispatch_command(call, services);
  }
  std::printf("ready %lld\nfinished\n", static_cast<long long>(monotonic_ns()));
  std::fflush(stdout);
  call.reply.resolve(nullptr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  AppContext context = ordalo::app::create_app_context(ordalo::web_assets());
  // Its own identifier keeps the benchmark away from the product's data folders and instance.
  context.identifier = "ordalo.bench.start-page";

  ordalo::app::Services services(ordalo::platform::system_credential_store());
  Builder builder;
  ordalo::app::configure_desktop_app(builder, {argv, argv + argc}, services, ordalo::app::no_update_check());
  builder.single_instance([](App&, std::vector<std::string>, std::string) {})
      .on_command([&services](CommandCall& call) { return handle(call, services); })
      .on_page_load([](Window& window, const PageLoadEvent& event) {
        if (event.phase == PageLoadPhase::Finished) (void)window.evaluate(kReadyScript);
      })
      .on_run_event([](App& app, const RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready) return;
        // The runner closes our input once it has taken its last memory sample.
        std::thread([app] {
          char buffer[256];
          while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
          }
          app.exit(0);
        }).detach();
      });
  const auto code = builder.run(std::move(context));
  services.shutdown();
  if (!code) {
    std::fprintf(stderr, "bench_start_page_app: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
