// Starts the desktop application as the normal start does — the same command dispatcher, state
// and setup — but on the browser-host backend, for page tests in Chromium:
//
//   browser-host [--assets web|web-pages|web+web-pages] [--port N]
//
// Once the application is ready it writes one line, "browser-host ready http://127.0.0.1:PORT",
// to standard output. It runs until standard input closes or the process is ended.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "app/desktop_app.hpp"
#include "app/services.hpp"
#include "framework/browser_host/browser_host.hpp"
#include "front_ends.hpp"
#include "platform/credential_store.hpp"
#include "platform/memory.hpp"

namespace {

constexpr int kExitWrongArguments = 2;
constexpr int kExitStartFailed = 101;

struct Arguments {
  const ordalo::framework::AssetTable* assets = ordalo::testing::front_end_named("web-pages");
  std::uint16_t port = 0;
};

std::optional<Arguments> read_arguments(const std::vector<std::string_view>& args) {
  // Every option takes one value.
  if (args.size() % 2 != 0) {
    return std::nullopt;
  }
  Arguments read;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    const std::string_view option = args[i];
    const std::string_view value = args[i + 1];
    if (option == "--assets") {
      read.assets = ordalo::testing::front_end_named(value);
      if (read.assets == nullptr) {
        return std::nullopt;
      }
    } else if (option == "--port") {
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read.port);
      if (error != std::errc() || end != value.data() + value.size()) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return read;
}

// The test that started the host ends it by closing its standard input. The thread stays
// blocked on a read that cannot be interrupted, so it is detached; it holds only an App handle,
// whose exit request is ignored once the loop has ended.
void exit_when_input_closes(ordalo::framework::App app) {
  std::thread([app] {
    std::cin.ignore(std::numeric_limits<std::streamsize>::max());
    app.exit(0);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  ordalo::platform::share_one_heap_across_threads();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto arguments = read_arguments(args);
  if (!arguments) {
    std::fprintf(stderr, "usage: browser-host [--assets %.*s] [--port N]\n",
                 static_cast<int>(ordalo::testing::kFrontEndNames.size()), ordalo::testing::kFrontEndNames.data());
    return kExitWrongArguments;
  }

  std::uint16_t port = 0;
  ordalo::app::Services services(ordalo::platform::system_credential_store());
  ordalo::framework::Builder builder;
  ordalo::app::configure_desktop_app(builder, {argv[0]}, services, ordalo::app::no_update_check());
  builder.on_run_event([&port](ordalo::framework::App& app, const ordalo::framework::RunEvent& event) {
    if (event.kind != ordalo::framework::RunEvent::Kind::Ready) {
      return;
    }
    std::printf("browser-host ready http://127.0.0.1:%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    exit_when_input_closes(app);
  });

  auto backend = ordalo::framework::browser_host::make_backend(
      {.port = arguments->port, .listening = [&port](std::uint16_t chosen) { port = chosen; }});
  auto exit_code = builder.run(ordalo::app::create_app_context(*arguments->assets), std::move(backend));
  services.shutdown();
  if (!exit_code) {
    std::fprintf(stderr, "browser-host could not start: %s\n", exit_code.error().c_str());
    return kExitStartFailed;
  }
  return *exit_code;
}
