// Starts the desktop application as the normal start does — the same command dispatcher, state
// and setup — but on the browser-host backend, for page tests in Chromium:
//
//   browser-host [--assets web|web-pages|web+web-pages] [--port N]
//
// Once the application is ready it writes one line, "browser-host ready http://127.0.0.1:PORT",
// to standard output. It runs until standard input closes or the process is ended.

#include <algorithm>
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
#include "framework/browser_host/browser_host.hpp"
#include "ordalo_web_assets.hpp"
#include "ordalo_web_test_pages.hpp"

namespace {

constexpr int kExitWrongArguments = 2;
constexpr int kExitStartFailed = 101;

struct AssetChoice {
  std::string_view name;
  const ordalo::framework::AssetTable& (*table)();
};

// The product's front end with the page-test fixtures beside it, so that a test page (the
// component gallery) runs on the real style sheets and scripts. The two folders share no path;
// should they ever, the fixture wins, and the product file's script hash still goes with it.
const ordalo::framework::AssetTable& web_with_test_pages() {
  static const auto merged = [] {
    struct Merged {
      std::vector<ordalo::framework::Asset> assets;
      std::vector<std::string_view> hashes;
    } result;
    const auto& pages = ordalo::testing::web_pages();
    const auto& web = ordalo::web_assets();
    result.assets.assign(pages.assets.begin(), pages.assets.end());
    for (const auto& asset : web.assets) {
      if (pages.find(asset.path) == nullptr) {
        result.assets.push_back(asset);
      }
    }
    std::ranges::sort(result.assets, {}, &ordalo::framework::Asset::path);
    result.hashes.assign(pages.script_hashes.begin(), pages.script_hashes.end());
    result.hashes.insert(result.hashes.end(), web.script_hashes.begin(), web.script_hashes.end());
    return result;
  }();
  static const ordalo::framework::AssetTable table{merged.assets, merged.hashes};
  return table;
}

// The front ends a page test can ask for: the product's own, the page-test fixtures, or both.
constexpr AssetChoice kAssetChoices[] = {
    {"web", ordalo::web_assets},
    {"web-pages", ordalo::testing::web_pages},
    {"web+web-pages", web_with_test_pages},
};

struct Arguments {
  const ordalo::framework::AssetTable* assets = &ordalo::testing::web_pages();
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
      const AssetChoice* chosen = nullptr;
      for (const AssetChoice& choice : kAssetChoices) {
        if (choice.name == value) {
          chosen = &choice;
        }
      }
      if (chosen == nullptr) {
        return std::nullopt;
      }
      read.assets = &chosen->table();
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
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto arguments = read_arguments(args);
  if (!arguments) {
    std::fprintf(stderr, "usage: browser-host [--assets web|web-pages|web+web-pages] [--port N]\n");
    return kExitWrongArguments;
  }

  std::uint16_t port = 0;
  ordalo::framework::Builder builder;
  ordalo::app::configure_desktop_app(builder, {argv[0]});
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
  if (!exit_code) {
    std::fprintf(stderr, "browser-host could not start: %s\n", exit_code.error().c_str());
    return kExitStartFailed;
  }
  return *exit_code;
}
