// bench_framework_runner: runs bench_framework_app and bench_framework_bare in turn and compares
// them. Per run it takes CLOCK_MONOTONIC just before starting the program (the programs print
// the same clock when DOMContentLoaded reaches them), samples the memory (PSS, and anonymous
// memory beside it) of the program and all its descendants (WebKit's web and network processes) every 20 ms
// until the page has finished, keeping the largest sums, and reads the bridge timings. Prints a
// table and whether each target holds.
//
//   bench_framework_runner [--runs N (default 20)] [--label TEXT] [--startup-limit RATIO]
//                          [--memory-allowance MB] [--without-round-trip]
//                          <framework program> <bare program>
//
// --label names what the framework program reports as "dom-content-loaded" (another program may
// report a later point, such as its start page being ready); the limits replace the targets of
// 1.10x start-up and +20 MB; --without-round-trip is for a framework program that measures no
// bridge round trips.
//
// Exit code: 0 all targets hold, 1 a target is missed, 2 the measurement failed.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double kRoundTripLimitMs = 1.0;

struct Targets {
  std::string label = "DOMContentLoaded";
  double startup_ratio = 1.10;
  double memory_allowance_mb = 20.0;
  bool round_trip = true;
};

constexpr std::int64_t kSampleIntervalNs = 20'000'000;
constexpr std::int64_t kRunLimitNs = 60'000'000'000;
constexpr auto kExitLimit = std::chrono::seconds(10);
constexpr double kBytesPerMb = 1e6;

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// --- memory of a process tree ---

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The parent of a process, from /proc/<pid>/stat: the field after the state, which follows the
// last ')' (the command name itself may contain parentheses and spaces).
std::optional<pid_t> parent_of(pid_t pid) {
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    return std::nullopt;
  }
  const auto close = stat->rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(stat->substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(fields >> state >> parent)) {
    return std::nullopt;
  }
  return parent;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, fault] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (fault != std::errc() || end != name.data() + name.size()) {
      continue;
    }
    if (const auto parent = parent_of(pid)) {
      children[*parent].push_back(pid);
    }
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto it = children.find(tree[i]);
    if (it != children.end()) {
      tree.insert(tree.end(), it->second.begin(), it->second.end());
    }
  }
  return tree;
}

// What a process tree occupies. PSS shares every page among all processes that map it, also
// processes outside the tree: another WebKit program running meanwhile lowers it. Anonymous
// memory (heaps, stacks, JIT code) belongs to the tree alone and does not move with what else
// runs; it shows whether a change in PSS is ours.
struct Memory {
  std::int64_t pss_bytes = 0;
  std::int64_t anonymous_bytes = 0;
};

// The figures of one process; nothing counted when it is already gone.
void add_process(pid_t pid, Memory& memory) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    const auto kb = [&](std::string_view key) { return std::stoll(line.substr(key.size())) * 1024; };
    if (line.starts_with("Pss:")) {
      memory.pss_bytes += kb("Pss:");
    } else if (line.starts_with("Anonymous:")) {
      memory.anonymous_bytes += kb("Anonymous:");
    }
  }
}

Memory tree_memory(pid_t root) {
  Memory memory;
  for (const pid_t pid : process_tree(root)) {
    add_process(pid, memory);
  }
  return memory;
}

// --- one run of one program ---

// Timed natively (the gaps between the arrivals of consecutive calls); the mean by the page's
// own, millisecond-clamped clock is a cross-check.
struct RoundTrip {
  double median_ms = 0;
  double p99_ms = 0;
  int calls = 0;
  double page_mean_ms = 0;
};

struct Run {
  double startup_ms = 0;
  double peak_pss_mb = 0;
  double peak_anonymous_mb = 0;
  std::optional<RoundTrip> round_trip;
};

// A started program: its input (closed to end it) and output, in a process group of its own so
// that its helper processes can be waited for and, if need be, killed together.
struct Child {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Child start(const std::string& program) {
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  Child child;
  const int failed = ::posix_spawn(&child.pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  if (failed != 0) {
    ::close(input[1]);
    ::close(output[0]);
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
  }
  child.input = input[1];
  child.output = output[0];
  return child;
}

// Ends the program by closing its input and waits until it and every process of its group are
// gone, so that the next run has the machine to itself.
void finish(Child& child) {
  if (child.input >= 0) {
    ::close(child.input);
  }
  ::close(child.output);
  const auto limit = std::chrono::steady_clock::now() + kExitLimit;
  bool reaped = false;
  while (std::chrono::steady_clock::now() < limit) {
    if (!reaped) {
      reaped = ::waitpid(child.pid, nullptr, WNOHANG) == child.pid;
    }
    if (reaped && ::kill(-child.pid, 0) != 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::fprintf(stderr, "bench: %d did not end, killing its process group\n", child.pid);
  ::kill(-child.pid, SIGKILL);
  if (!reaped) {
    ::waitpid(child.pid, nullptr, 0);
  }
}

class Measurement {
 public:
  explicit Measurement(std::int64_t started) : started_(started) {}

  // Takes one line of the program; true once the page has finished.
  bool take(std::string_view line) {
    std::istringstream fields{std::string(line)};
    std::string key;
    fields >> key;
    if (key == "dom-content-loaded") {
      fields >> loaded_;
    } else if (key == "round-trip") {
      RoundTrip trip;
      if (fields >> trip.median_ms >> trip.p99_ms >> trip.calls >> trip.page_mean_ms) {
        round_trip_ = trip;
      }
    } else if (key == "finished") {
      return true;
    }
    return false;
  }

  void sample(pid_t root) {
    const Memory memory = tree_memory(root);
    peak_.pss_bytes = std::max(peak_.pss_bytes, memory.pss_bytes);
    peak_.anonymous_bytes = std::max(peak_.anonymous_bytes, memory.anonymous_bytes);
  }

  Run result(const std::string& program) const {
    if (loaded_ <= started_) {
      throw std::runtime_error(program + " never reported DOMContentLoaded");
    }
    return Run{static_cast<double>(loaded_ - started_) / 1e6, static_cast<double>(peak_.pss_bytes) / kBytesPerMb,
               static_cast<double>(peak_.anonymous_bytes) / kBytesPerMb, round_trip_};
  }

 private:
  std::int64_t started_;
  std::int64_t loaded_ = 0;  // CLOCK_MONOTONIC ns; 0 until the page reported it
  std::optional<RoundTrip> round_trip_;
  Memory peak_;
};

Run run_once(const std::string& program) {
  const std::int64_t started = monotonic_ns();
  Child child = start(program);
  Measurement measurement(started);
  std::string pending;
  std::int64_t next_sample = started;
  bool finished = false;
  try {
    while (!finished) {
      const std::int64_t now = monotonic_ns();
      if (now - started > kRunLimitNs) {
        throw std::runtime_error(program + " did not finish within " + std::to_string(kRunLimitNs / 1'000'000'000) +
                                 " s");
      }
      if (now >= next_sample) {
        measurement.sample(child.pid);
        next_sample += kSampleIntervalNs * ((now - next_sample) / kSampleIntervalNs + 1);
      }
      pollfd ready{child.output, POLLIN, 0};
      const int wait_ms = static_cast<int>((next_sample - monotonic_ns() + 999'999) / 1'000'000);
      if (::poll(&ready, 1, std::max(wait_ms, 0)) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t count = ::read(child.output, buffer, sizeof buffer);
      if (count <= 0) {
        throw std::runtime_error(program + " ended before its page finished");
      }
      pending.append(buffer, static_cast<std::size_t>(count));
      for (auto end = pending.find('\n'); end != std::string::npos && !finished; end = pending.find('\n')) {
        finished = measurement.take(std::string_view(pending).substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    // The last sample, while the finished page is still shown.
    measurement.sample(child.pid);
  } catch (...) {
    finish(child);
    throw;
  }
  finish(child);
  return measurement.result(program);
}

// --- statistics and the table ---

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Series {
  std::vector<double> startup_ms;
  std::vector<double> peak_pss_mb;
  std::vector<double> peak_anonymous_mb;
  std::vector<double> round_trip_median_ms;
  std::vector<double> round_trip_p99_ms;
  std::vector<double> round_trip_page_mean_ms;

  void add(const Run& run) {
    startup_ms.push_back(run.startup_ms);
    peak_pss_mb.push_back(run.peak_pss_mb);
    peak_anonymous_mb.push_back(run.peak_anonymous_mb);
    if (run.round_trip) {
      round_trip_median_ms.push_back(run.round_trip->median_ms);
      round_trip_p99_ms.push_back(run.round_trip->p99_ms);
      round_trip_page_mean_ms.push_back(run.round_trip->page_mean_ms);
    }
  }
};

void report_run(int round, const char* name, const Run& run) {
  std::printf("run %2d %-9s start-up %7.1f ms  peak tree PSS %6.1f MB anonymous %6.1f MB", round, name, run.startup_ms,
              run.peak_pss_mb, run.peak_anonymous_mb);
  if (run.round_trip) {
    std::printf("  round trip median %.3f ms p99 %.3f ms page mean %.3f ms (%d calls)", run.round_trip->median_ms,
                run.round_trip->p99_ms, run.round_trip->page_mean_ms, run.round_trip->calls);
  }
  std::printf("\n");
  std::fflush(stdout);
}

const char* verdict(bool holds) { return holds ? "holds" : "MISSED"; }

// The 1-minute load average: other work on the machine stretches start-up times and tails.
std::string load_average() {
  const auto text = read_text("/proc/loadavg");
  return text ? text->substr(0, text->find(' ')) : "?";
}

// Prints the table; true when every target holds.
bool print_table(const Series& framework, const Series& bare, int runs, const std::string& load_before,
                 const Targets& targets) {
  if (targets.round_trip && framework.round_trip_median_ms.empty()) {
    throw std::runtime_error("the framework program reported no round trips");
  }
  const double startup_framework = median(framework.startup_ms);
  const double startup_bare = median(bare.startup_ms);
  const double ratio = startup_framework / startup_bare;
  const double pss_framework = median(framework.peak_pss_mb);
  const double pss_bare = median(bare.peak_pss_mb);
  const double anonymous_framework = median(framework.peak_anonymous_mb);
  const double anonymous_bare = median(bare.peak_anonymous_mb);

  const bool startup_holds = ratio <= targets.startup_ratio;
  const bool memory_holds = pss_framework - pss_bare <= targets.memory_allowance_mb;

  char ratio_target[32];
  std::snprintf(ratio_target, sizeof ratio_target, "<= %.2fx", targets.startup_ratio);
  char memory_target[32];
  std::snprintf(memory_target, sizeof memory_target, "<= +%.0f MB", targets.memory_allowance_mb);
  const std::string startup_row = "start-up to " + targets.label + " (ms)";

  std::printf("\nFramework benchmark, medians of %d runs each (load average %s before, %s after)\n\n", runs,
              load_before.c_str(), load_average().c_str());
  std::printf("%-42s %9s %9s %11s   %-10s\n", "", "framework", "bare", "comparison", "target");
  std::printf("%-42s %9.1f %9.1f %10.3fx   %-10s %s\n", startup_row.c_str(), startup_framework, startup_bare, ratio,
              ratio_target, verdict(startup_holds));
  std::printf("%-42s %9.1f %9.1f %+8.1f MB   %-10s %s\n", "peak PSS of the process tree (MB)", pss_framework, pss_bare,
              pss_framework - pss_bare, memory_target, verdict(memory_holds));
  std::printf("%-42s %9.1f %9.1f %+8.1f MB\n", "peak anonymous memory of the tree (MB)", anonymous_framework,
              anonymous_bare, anonymous_framework - anonymous_bare);
  if (!targets.round_trip) {
    return startup_holds && memory_holds;
  }
  const double trip_median = median(framework.round_trip_median_ms);
  const bool trip_holds = trip_median <= kRoundTripLimitMs;
  std::printf("%-42s %9.3f %9s %11s   %-10s %s\n", "bridge round trip, median (ms)", trip_median, "-", "", "<= 1 ms",
              verdict(trip_holds));
  std::printf("%-42s %9.3f %9s\n", "bridge round trip, p99 (ms)", median(framework.round_trip_p99_ms), "-");
  std::printf("%-42s %9.3f %9s\n", "bridge round trip, page-clock mean (ms)",
              median(framework.round_trip_page_mean_ms), "-");
  return startup_holds && memory_holds && trip_holds;
}

// A positive number for an option, or nothing.
std::optional<double> positive_number(std::string_view text) {
  double value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size() || value <= 0) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  Targets targets;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--without-round-trip") {
      targets.round_trip = false;
    } else if (argument == "--label" && i + 1 < argc) {
      targets.label = argv[++i];
    } else if ((argument == "--startup-limit" || argument == "--memory-allowance") && i + 1 < argc) {
      const auto value = positive_number(argv[++i]);
      if (!value) {
        std::fprintf(stderr, "bench: %s needs a positive number\n", argv[i - 1]);
        return 2;
      }
      (argument == "--startup-limit" ? targets.startup_ratio : targets.memory_allowance_mb) = *value;
    } else if (argument == "--runs" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, fault] = std::from_chars(value.data(), value.data() + value.size(), runs);
      if (fault != std::errc() || end != value.data() + value.size() || runs < 1) {
        std::fprintf(stderr, "bench: --runs needs a positive number\n");
        return 2;
      }
    } else {
      programs.emplace_back(argument);
    }
  }
  if (programs.size() != 2) {
    std::fprintf(stderr,
                 "usage: bench_framework_runner [--runs N] [--label TEXT] [--startup-limit RATIO] "
                 "[--memory-allowance MB] [--without-round-trip] <framework program> <bare program>\n");
    return 2;
  }
  const std::string& framework_program = programs[0];
  const std::string& bare_program = programs[1];

  try {
    const std::string load_before = load_average();
    // One unrecorded run of each fills the file cache and the web views' data folders, so the
    // first recorded run is no colder than the others.
    run_once(framework_program);
    run_once(bare_program);

    Series framework;
    Series bare;
    for (int round = 1; round <= runs; ++round) {
      const auto measure = [&](bool of_framework) {
        const Run run = run_once(of_framework ? framework_program : bare_program);
        report_run(round, of_framework ? "framework" : "bare", run);
        (of_framework ? framework : bare).add(run);
      };
      // The order alternates, so neither program always runs right after the other.
      const bool framework_first = round % 2 == 1;
      measure(framework_first);
      measure(!framework_first);
    }
    return print_table(framework, bare, runs, load_before, targets) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 2;
  }
}
