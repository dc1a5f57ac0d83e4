// The second process of the GUI tests.
//   gui_child forward <identifier> <folder> [arguments…]
//     starts in <folder> as a later start of <identifier>; exit 0 once handed over, 3 when it
//     became the running instance itself, 101 when it could not start
//   gui_child exit-from-worker <code>
//     runs an application whose worker thread asks it to exit with <code>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <future>
#include <string_view>
#include <thread>

#include "framework/app.hpp"

namespace {

using namespace ordalo::framework;

constexpr int kBecameInstance = 3;
constexpr int kCannotStart = 101;

int finish(const ordalo::Result<int>& code) {
  if (!code) {
    std::fprintf(stderr, "gui_child: %s\n", code.error().c_str());
    return kCannotStart;
  }
  return *code;
}

int forward(std::string_view identifier, const char* folder) {
  if (::chdir(folder) != 0) {
    return kCannotStart;
  }
  AppContext context;
  context.identifier = std::string(identifier);
  Builder builder;
  builder.single_instance([](App&, std::vector<std::string>, std::string) {})
      .setup([](App& app) -> ordalo::Result<void> {
        app.exit(kBecameInstance);
        return {};
      });
  return finish(builder.run(std::move(context)));
}

int exit_from_worker(int code) {
  AppContext context;
  context.identifier = "ordalo.gui-test.exit";
  std::promise<void> looping;
  std::thread worker;
  bool told = false;
  Builder builder;
  builder
      .on_run_event([&](App&, const RunEvent& event) {
        if (event.kind == RunEvent::Kind::LoopPassDone && !told) {
          told = true;
          looping.set_value();
        }
      })
      .setup([&](App& app) -> ordalo::Result<void> {
        worker = std::thread([app, code, running = looping.get_future()] {
          running.wait();
          app.exit(code);
        });
        return {};
      });
  const auto result = builder.run(std::move(context));
  worker.join();
  return finish(result);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "forward" && argc >= 4) {
    return forward(argv[2], argv[3]);
  }
  if (mode == "exit-from-worker" && argc == 3) {
    int code = 0;
    std::from_chars(argv[2], argv[2] + std::string_view(argv[2]).size(), code);
    return exit_from_worker(code);
  }
  std::fprintf(stderr, "gui_child: unknown mode\n");
  return 2;
}
