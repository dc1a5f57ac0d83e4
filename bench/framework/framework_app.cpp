// bench_framework_app: the benchmark page in a window of our framework, as the product shows its
// pages (the product's configuration and policy, the asset protocol, the command bridge, one
// running instance). It prints what the runner reads, one line each:
//   ready <CLOCK_MONOTONIC ns>                when the page's DOMContentLoaded message arrives
//   round-trip <median ms> <p99 ms> <calls> <mean ms by the page's clock>
//   finished                                  the page is done
// and exits when its standard input closes.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/generated_context.hpp"
#include "bench_framework_page.hpp"
#include "framework/app.hpp"

namespace {

using namespace ordalo::framework;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

double number_or_zero(const ordalo::json::Record& args, const char* key) {
  const auto it = args.find(key);
  return it != args.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The page's commands. Main thread only: the framework calls command handlers there.
class BenchCommands {
 public:
  bool handle(CommandCall& call) {
    if (call.name == "bench_warm_up") {
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.name == "bench_noop") {
      // The page calls one after the other, so the gap between two arrivals is one round trip.
      arrivals_.push_back(monotonic_ns());
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.name == "bench_loaded") {
      std::printf("ready %lld\n", static_cast<long long>(monotonic_ns()));
      std::fflush(stdout);
      call.reply.resolve(nullptr);
      return true;
    }
    if (call.name == "bench_finished") {
      report_round_trips(number_or_zero(call.args, "totalMs"));
      std::printf("finished\n");
      std::fflush(stdout);
      call.reply.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  void report_round_trips(double page_total_ms) const {
    std::vector<double> trips;
    for (std::size_t i = 1; i < arrivals_.size(); ++i) {
      trips.push_back(static_cast<double>(arrivals_[i] - arrivals_[i - 1]) / 1e6);
    }
    if (trips.empty()) {
      return;
    }
    std::sort(trips.begin(), trips.end());
    const auto nearest_rank = [&](double share) {
      const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(trips.size())));
      return trips[std::max<std::size_t>(rank, 1) - 1];
    };
    std::printf("round-trip %.4f %.4f %zu %.4f\n", nearest_rank(0.5), nearest_rank(0.99), trips.size(),
                page_total_ms / static_cast<double>(trips.size()));
  }

  std::vector<std::int64_t> arrivals_;
};

}  // namespace

int main() {
  AppContext context = ordalo::app::generated_context(ordalo::bench::framework_page());
  // Its own identifier keeps the benchmark away from the product's data folders and instance.
  context.identifier = "ordalo.bench.framework";
  context.windows.at(0).url = "index.html";

  auto commands = std::make_shared<BenchCommands>();
  Builder builder;
  builder.single_instance([](App&, std::vector<std::string>, std::string) {})
      .on_command([commands](CommandCall& call) { return commands->handle(call); })
      .setup([](App& app) -> ordalo::Result<void> {
        // The runner closes our input once it has taken its last memory sample. Detached: it may
        // still be blocked in read when the window is closed by hand and `run` returns.
        std::thread([app] {
          char buffer[256];
          while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
          }
          app.exit(0);
        }).detach();
        return {};
      });
  const auto code = builder.run(std::move(context));
  if (!code) {
    std::fprintf(stderr, "bench_framework_app: %s\n", code.error().c_str());
    return 1;
  }
  return *code;
}
