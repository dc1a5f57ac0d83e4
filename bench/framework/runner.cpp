// bench_framework_runner: runs a program and one or more floors (programs that do part of its
// work) in turn and compares them. Per run it takes CLOCK_MONOTONIC just before starting the
// program (the programs print the same clock when their page is ready), samples the memory (PSS,
// and anonymous memory beside it) of the program and all its descendants (WebKit's web and
// network processes) every 20 ms, keeping the largest sums, and reads the bridge timings. Every
// program is sampled over the same window from its start: the longest time any program took to
// finish its page in the unrecorded first round, or longer while its page is still busy. Prints
// a table and whether each target holds; the targets compare the program with the first floor.
//
//   bench_framework_runner [--runs N (default 20)] [--title TEXT] [--startup-limit RATIO]
//                          [--memory-allowance MB] [--without-round-trip]
//                          --program NAME COMMAND [ARG...] --program NAME COMMAND [ARG...]...
//
// The first --program is the one measured, each further one a floor; a program's name says which
// point it reports as ready (DOMContentLoaded of its page, a start page whose start routine has
// settled). --title heads the table; the limits replace the targets of 1.10x start-up and +20 MB;
// --without-round-trip is for a measured program that times no bridge round trips.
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
#include <cmath>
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

struct Program {
  std::string name;
  std::vector<std::string> command;
};

// Timed natively (the gaps between the arrivals of consecutive calls); the mean by the page's
// own, millisecond-clamped clock is a cross-check.
struct RoundTrip {
  double median_ms = 0;
  double p99_ms = 0;
  int calls = 0;
  double page_mean_ms = 0;
};

struct Run {
  double ready_ms = 0;
  double finished_ms = 0;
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

Child start(const std::vector<std::string>& command) {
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

  std::vector<char*> argv;
  for (const std::string& word : command) {
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  Child child;
  const int failed = ::posix_spawn(&child.pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  if (failed != 0) {
    ::close(input[1]);
    ::close(output[0]);
    throw std::runtime_error("cannot start " + command.front() + ": " + std::strerror(failed));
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
    if (key == "ready") {
      fields >> ready_;
    } else if (key == "round-trip") {
      RoundTrip trip;
      if (fields >> trip.median_ms >> trip.p99_ms >> trip.calls >> trip.page_mean_ms) {
        round_trip_ = trip;
      }
    } else if (key == "finished") {
      finished_ = monotonic_ns();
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
    if (ready_ <= started_) {
      throw std::runtime_error(program + " never reported its page ready");
    }
    const auto ms = [this](std::int64_t at) { return static_cast<double>(at - started_) / 1e6; };
    return Run{ms(ready_), ms(finished_), static_cast<double>(peak_.pss_bytes) / kBytesPerMb,
               static_cast<double>(peak_.anonymous_bytes) / kBytesPerMb, round_trip_};
  }

 private:
  std::int64_t started_;
  std::int64_t ready_ = 0;     // CLOCK_MONOTONIC ns; 0 until the page reported it
  std::int64_t finished_ = 0;  // when the page said it was done
  std::optional<RoundTrip> round_trip_;
  Memory peak_;
};

// Runs the program until its page has finished and at least `window_ns` have passed since its
// start, sampling its memory all the while.
Run run_once(const Program& program, std::int64_t window_ns) {
  const std::int64_t started = monotonic_ns();
  Child child = start(program.command);
  Measurement measurement(started);
  std::string pending;
  std::int64_t next_sample = started;
  bool finished = false;
  try {
    while (!finished || monotonic_ns() < started + window_ns) {
      const std::int64_t now = monotonic_ns();
      if (now - started > kRunLimitNs) {
        throw std::runtime_error(program.name + " did not finish within " +
                                 std::to_string(kRunLimitNs / 1'000'000'000) + " s");
      }
      if (now >= next_sample) {
        measurement.sample(child.pid);
        next_sample += kSampleIntervalNs * ((now - next_sample) / kSampleIntervalNs + 1);
      }
      const int wait_ms = static_cast<int>((next_sample - monotonic_ns() + 999'999) / 1'000'000);
      // A finished page has nothing more to say; the output is only waited on before.
      pollfd ready{finished ? -1 : child.output, POLLIN, 0};
      if (::poll(&ready, 1, std::max(wait_ms, 0)) <= 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t count = ::read(child.output, buffer, sizeof buffer);
      if (count <= 0) {
        throw std::runtime_error(program.name + " ended before its page finished");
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
  return measurement.result(program.name);
}

// --- statistics and the table ---

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Series {
  std::vector<double> ready_ms;
  std::vector<double> peak_pss_mb;
  std::vector<double> peak_anonymous_mb;
  std::vector<double> round_trip_median_ms;
  std::vector<double> round_trip_p99_ms;
  std::vector<double> round_trip_page_mean_ms;
  int beyond_window = 0;  // runs whose page finished after the sampling window

  void add(const Run& run, double window_ms) {
    ready_ms.push_back(run.ready_ms);
    peak_pss_mb.push_back(run.peak_pss_mb);
    peak_anonymous_mb.push_back(run.peak_anonymous_mb);
    if (run.finished_ms > window_ms) {
      beyond_window += 1;
    }
    if (run.round_trip) {
      round_trip_median_ms.push_back(run.round_trip->median_ms);
      round_trip_p99_ms.push_back(run.round_trip->p99_ms);
      round_trip_page_mean_ms.push_back(run.round_trip->page_mean_ms);
    }
  }
};

void report_run(int round, const std::string& name, const Run& run) {
  std::printf("run %2d %-48s ready %7.1f ms  peak tree PSS %6.1f MB anonymous %6.1f MB", round, name.c_str(),
              run.ready_ms, run.peak_pss_mb, run.peak_anonymous_mb);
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

struct Table {
  std::string title;
  int runs = 0;
  double window_ms = 0;
  std::string load_before;
};

// Prints the table; true when every target holds.
bool print_table(const std::vector<Program>& programs, const std::vector<Series>& series, const Table& table,
                 const Targets& targets) {
  const Series& measured = series.front();
  if (targets.round_trip && measured.round_trip_median_ms.empty()) {
    throw std::runtime_error(programs.front().name + " reported no round trips");
  }
  int beyond_window = 0;
  for (const Series& each : series) {
    beyond_window += each.beyond_window;
  }
  std::printf("\n%s, medians of %d runs each (load average %s before, %s after)\n", table.title.c_str(), table.runs,
              table.load_before.c_str(), load_average().c_str());
  std::printf("Memory of every program sampled over the first %.0f ms from its start", table.window_ms);
  if (beyond_window > 0) {
    std::printf(" (%d runs finished later and were sampled to their end)", beyond_window);
  }
  std::printf(".\n\n");

  std::printf("%-52s %14s %14s %14s\n", "", "ready (ms)", "peak PSS (MB)", "anonymous (MB)");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    std::printf("%-52s %14.1f %14.1f %14.1f\n", programs[i].name.c_str(), median(series[i].ready_ms),
                median(series[i].peak_pss_mb), median(series[i].peak_anonymous_mb));
  }

  // The targets hold the measured program against the first floor; the later floors show where
  // the difference comes from.
  bool holds = true;
  std::printf("\n%-52s %14s %14s %14s\n", (programs.front().name + " against").c_str(), "ready", "PSS", "anonymous");
  for (std::size_t i = 1; i < programs.size(); ++i) {
    const double ratio = median(measured.ready_ms) / median(series[i].ready_ms);
    const double pss = median(measured.peak_pss_mb) - median(series[i].peak_pss_mb);
    const double anonymous = median(measured.peak_anonymous_mb) - median(series[i].peak_anonymous_mb);
    std::printf("%-52s %13.3fx %+11.1f MB %+11.1f MB", programs[i].name.c_str(), ratio, pss, anonymous);
    if (i == 1) {
      const bool ready_holds = ratio <= targets.startup_ratio;
      const bool memory_holds = pss <= targets.memory_allowance_mb;
      holds = ready_holds && memory_holds;
      std::printf("   targets <= %.2fx %s, PSS <= +%.0f MB %s", targets.startup_ratio, verdict(ready_holds),
                  targets.memory_allowance_mb, verdict(memory_holds));
    }
    std::printf("\n");
  }
  if (!targets.round_trip) {
    return holds;
  }
  const double trip_median = median(measured.round_trip_median_ms);
  const bool trip_holds = trip_median <= kRoundTripLimitMs;
  std::printf("\n%-52s %14s %14s %14s\n", "bridge round trip (ms)", "median", "p99", "page-clock mean");
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (series[i].round_trip_median_ms.empty()) {
      continue;
    }
    std::printf("%-52s %14.3f %14.3f %14.3f", programs[i].name.c_str(), median(series[i].round_trip_median_ms),
                median(series[i].round_trip_p99_ms), median(series[i].round_trip_page_mean_ms));
    if (i == 0) {
      std::printf("   target median <= %.0f ms %s", kRoundTripLimitMs, verdict(trip_holds));
    }
    std::printf("\n");
  }
  return holds && trip_holds;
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

constexpr const char* kUsage =
    "usage: bench_framework_runner [--runs N] [--title TEXT] [--startup-limit RATIO] [--memory-allowance MB] "
    "[--without-round-trip] --program NAME COMMAND [ARG...] --program NAME COMMAND [ARG...]...\n";

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  Targets targets;
  Table table{"Benchmark", 0, 0, ""};
  std::vector<Program> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (!programs.empty() && argument != "--program") {
      programs.back().command.emplace_back(argument);
    } else if (argument == "--without-round-trip") {
      targets.round_trip = false;
    } else if (argument == "--title" && i + 1 < argc) {
      table.title = argv[++i];
    } else if (argument == "--program" && i + 2 < argc) {
      programs.push_back(Program{argv[i + 1], {argv[i + 2]}});
      i += 2;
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
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (programs.size() < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  table.runs = runs;

  try {
    table.load_before = load_average();
    // One unrecorded run of each fills the file cache and the web views' data folders, so the
    // first recorded run is no colder than the others. The slowest of them sets the window over
    // which every later run is sampled, so that no program's memory is read for a shorter time.
    double slowest_ms = 0;
    for (const Program& program : programs) {
      slowest_ms = std::max(slowest_ms, run_once(program, 0).finished_ms);
    }
    table.window_ms = std::ceil(slowest_ms / 100) * 100;
    const auto window_ns = static_cast<std::int64_t>(table.window_ms * 1e6);

    std::vector<Series> series(programs.size());
    for (int round = 1; round <= runs; ++round) {
      // The order turns by one each round, so that no program always runs right after another.
      for (std::size_t step = 0; step < programs.size(); ++step) {
        const std::size_t index = (step + static_cast<std::size_t>(round)) % programs.size();
        const Run run = run_once(programs[index], window_ns);
        report_run(round, programs[index].name, run);
        series[index].add(run, table.window_ms);
      }
    }
    return print_table(programs, series, table, targets) ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench: %s\n", error.what());
    return 2;
  }
}
