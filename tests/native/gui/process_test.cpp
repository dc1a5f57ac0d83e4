// What a second process sees: the single-instance hand-over and the exit code of the process.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "platform/process.hpp"
#include "framework/app.hpp"
#include "framework/single_instance.hpp"
#include "gui_support.hpp"

namespace ordalo::framework {
namespace {

using testing::TempDir;
using testing::Watchdog;

// Leaves a socket file nobody listens on, as an instance that crashed would.
void leave_stale_socket(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops at size minus 1 bytes, so the zero-initialised sun_path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Closing after bind without listen leaves the socket file on disk with nothing accepting on it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(GuiProcess, LaterStartHandsOverArgumentsAndWorkingFolderAndExitsZero) {
  TempDir runtime;
  // The runtime folder decides where paths_for puts the socket, for this process and for the child
  // it starts.
  ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
  TempDir work;
  auto context = testing::gui_context();
  const std::string identifier = context.identifier;
  auto paths = single_instance::paths_for(identifier);
  ASSERT_TRUE(paths.has_value()) << paths.error();
  // With a stale socket present, this process must still become the instance rather than fail or
  // forward.
  leave_stale_socket(paths->socket);

  // The empty last argument checks that empty arguments survive the hand-over.
  const std::vector<std::string> child_argv = {ORDALO_GUI_CHILD, "forward", identifier, work.path().string(),
                                               "zwei Wörter", ""};
  std::optional<Watchdog> watchdog;
  std::future<Result<int>> child;
  std::vector<std::string> received_argv;
  std::string received_cwd;

  Builder builder;
  builder
      .single_instance([&](App& app, std::vector<std::string> argv, std::string cwd) {
        received_argv = std::move(argv);
        received_cwd = std::move(cwd);
        app.exit(0);
      })
      .setup([&](App& app) -> Result<void> {
        // Reaching the setup hook despite the stale socket means this process is the instance.
        watchdog.emplace(app, std::chrono::seconds(30));
        // run blocks, so the child is started from another thread, and only once setup has run.
        child = std::async(std::launch::async, [&] { return platform::spawn_and_wait(child_argv); });
        return {};
      });
  const auto code = builder.run(std::move(context));
  watchdog.reset();

  ASSERT_TRUE(code.has_value()) << code.error();
  // Code 124 here would mean the Watchdog ended the run without any hand-over.
  EXPECT_EQ(*code, 0) << "no hand-over arrived";
  const auto child_code = child.get();
  ASSERT_TRUE(child_code.has_value()) << child_code.error();
  // Code 0 means the child handed over; 3 would mean it became the instance itself.
  EXPECT_EQ(*child_code, 0);
  // The whole argv arrives, including the child's program path and mode.
  EXPECT_EQ(received_argv, child_argv);
  // The child changes into the work folder, and the cwd it hands over is compared in resolved
  // form.
  EXPECT_EQ(received_cwd, std::filesystem::canonical(work.path()).string());
}

TEST(GuiProcess, ExitCodeRequestedFromAWorkerIsTheProcessExitCode) {
  const auto code = platform::spawn_and_wait({ORDALO_GUI_CHILD, "exit-from-worker", "42"});
  ASSERT_TRUE(code.has_value()) << code.error();
  // The child passes the 42 it was given to its worker, which asks the App to exit with it.
  EXPECT_EQ(*code, 42);
}

}  // namespace
}  // namespace ordalo::framework
