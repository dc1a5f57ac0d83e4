/*
 * Starts other programs and answers questions about the running process. SpawnSetup collects the
 * spawn file actions and attributes, and every child gets /dev/null for its standard input, output
 * and error. A detached child also starts a new session. start launches argv[0] as a path, with no
 * PATH search, and passes on this process's environment. spawn_and_wait blocks until the child
 * ends, while spawn_detached leaves the waiting to a detached thread so that the ended child is
 * still reaped.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

extern char** environ;

namespace ordalo::platform {

namespace {

std::string system_error_text(int code) { return std::system_category().message(code); }

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  void new_session() { posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID); }

  Result<pid_t> start(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return fail("no program given");
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so the code is turned into
    // text directly.
    int code = posix_spawn(&pid, pointers[0], &actions_, &attributes_, pointers.data(), environ);
    if (code != 0) return fail(system_error_text(code));
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

Result<int> wait_for(pid_t pid) {
  int status = 0;
  // The wait is retried when a signal interrupts it; any other failure is returned.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(system_error_text(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal is reported in shell style: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

}  // namespace

Result<void> spawn_detached(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  setup.new_session();
  auto pid = setup.start(argv);
  if (!pid) return fail(pid.error());
  // The pid is copied into the thread, which outlives this call and reaps the child whenever it
  // ends.
  std::thread([child = *pid] { (void)wait_for(child); }).detach();
  return {};
}

Result<int> spawn_and_wait(const std::vector<std::string>& argv) {
  SpawnSetup setup;
  auto pid = setup.start(argv);
  if (!pid) return fail(pid.error());
  return wait_for(*pid);
}

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

std::vector<std::string> own_arguments() {
  // /proc holds the arguments exactly as the process got them, NUL-terminated one after another.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string all{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t begin = 0;
  // For example, "a\0b\0" gives a and b. The final NUL moves begin to the size, so no empty last
  // argument appears, while an empty argument in the middle is kept.
  while (begin < all.size()) {
    const std::size_t end = all.find('\0', begin);
    const std::size_t stop = end == std::string::npos ? all.size() : end;
    arguments.push_back(all.substr(begin, stop - begin));
    begin = stop + 1;
  }
  return arguments;
}

void remove_own_environment_variable(const std::string& name) { ::unsetenv(name.c_str()); }

Result<void> open_url(const std::string& url) {
  // The desktop's own opener, by full path and argument vector: no shell ever sees the address.
  return spawn_detached({"/usr/bin/xdg-open", url});
}

}  // namespace ordalo::platform
