#pragma once

// Runs a whole program as a child process, with its standard output and standard error captured,
// for tests of command-line modes. The program is started by argument vector (never a shell)
// with an environment the test chooses.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.hpp"

extern char** environ;

namespace ordalo::testing {

// "NAME=value" entries, as a program receives its environment.
using Environment = std::vector<std::string>;

// This process's environment with the named variables replaced, or removed where the value is
// nothing.
inline Environment environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  Environment result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) result.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

class ChildProcess {
 public:
  struct Ended {
    int exit_code = -1;  // 128 + signal when a signal ended it
    std::string out;
    std::string err;
  };

  // Where the child's standard input comes from: /dev/null, or a pipe the test closes with
  // close_input() (programs that run until their input ends).
  enum class Input { Null, Pipe };

  // Starts argv[0] as given (no PATH search).
  static Result<ChildProcess> start(const std::vector<std::string>& argv, const Environment& environment,
                                    Input input = Input::Null) {
    int in[2] = {-1, -1};
    if (input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC | O_NONBLOCK) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return fail(std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == Input::Pipe) {
      posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // dup2 clears close-on-exec on the copies, so only these two ends reach the program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    const int code = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (in[0] >= 0) ::close(in[0]);
    if (code != 0) {
      ::close(out[0]);
      ::close(err[0]);
      if (in[1] >= 0) ::close(in[1]);
      return fail(std::string("cannot start ") + argv[0] + ": " + std::strerror(code));
    }
    ChildProcess child(pid, out[0], err[0]);
    child.in_ = in[1];
    return child;
  }

  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)),
        out_(std::exchange(other.out_, -1)),
        err_(std::exchange(other.err_, -1)),
        in_(std::exchange(other.in_, -1)),
        ended_(std::move(other.ended_)) {}
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // A child still running when the test lets go of it is killed, so no test leaves one behind.
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    for (int fd : {out_, err_, in_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }

  // Ends the child's standard input (started with Input::Pipe).
  void close_input() {
    if (in_ >= 0) ::close(std::exchange(in_, -1));
  }

  // The next line of standard output with its line feed; nothing when the output ends, or the
  // limit passes, before a whole line is there.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto end = ended_.out.find('\n');
      if (end != std::string::npos) {
        std::string line = ended_.out.substr(0, end + 1);
        ended_.out.erase(0, end + 1);
        return line;
      }
      if (out_ < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      wait_for_output(std::chrono::milliseconds(50));
    }
  }

  // Waits for the exit and returns the exit code with the output not yet read by read_line. A
  // child still running after `limit` is killed; its exit code then says so (128 + 9).
  Ended finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        ended_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) ::kill(pid_, SIGKILL);
      wait_for_output(std::chrono::milliseconds(20));
    }
    // Everything the program wrote is in the pipes once it has ended. Helper processes it started
    // may still hold them open, so read what is there instead of waiting for their end.
    drain(out_, ended_.out);
    drain(err_, ended_.err);
    return std::move(ended_);
  }

 private:
  ChildProcess(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}

  // Waits until either output has data or closes, or the time passes, and reads what came.
  void wait_for_output(std::chrono::milliseconds time) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(time.count())) > 0) {
      drain(out_, ended_.out);
      drain(err_, ended_.err);
    }
  }

  // Reads what the pipe holds now; closes it at its end.
  static void drain(int& fd, std::string& into) {
    char buffer[4096];
    while (fd >= 0) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        ::close(fd);
        fd = -1;
      } else if (errno != EINTR) {
        return;  // EAGAIN: nothing more for now
      }
    }
  }

  pid_t pid_;
  int out_;
  int err_;
  int in_ = -1;
  Ended ended_;
};

// Starts the program and waits for its end.
inline Result<ChildProcess::Ended> run_to_end(const std::vector<std::string>& argv, const Environment& environment,
                                              std::chrono::seconds limit) {
  auto child = ChildProcess::start(argv, environment);
  if (!child) return fail(child.error());
  return child->finish(limit);
}

}  // namespace ordalo::testing
