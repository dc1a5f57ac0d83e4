// The client's test variant for the real-window walks: the client itself — the same start-up,
// commands and backend code — built with WebDriver automation and serving a chosen front end.
//
//   norvi-client-automation [--assets web|web-pages] [--update-settings FILE] [client arguments…]
//
// Started with --automation as the first client argument (WebKitWebDriver passes it), its window
// is driven by the WebDriver; otherwise it runs as the client does. The front end is the
// product's unless --assets names another. The update check asks the update simulator that FILE
// names ({primary, legacy, ca, pubkey, dataFolder, package}: its origins, its test CA, the
// signing key, the per-user data folder and the package file to replace); without the option
// the test variant never updates itself.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "app/desktop_app.hpp"
#include "app/run.hpp"
#include "core/json.hpp"
#include "front_ends.hpp"

namespace {

constexpr int kExitWrongArguments = 2;

struct SimulatedUpdates {
  ordalo::app::DownloadOrigins origins;
  std::filesystem::path ca;
  std::string pubkey;
  std::filesystem::path data_folder;
  std::filesystem::path package;
};

std::optional<SimulatedUpdates> read_update_settings(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto parsed = ordalo::json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  try {
    return SimulatedUpdates{{parsed->at("primary"), parsed->at("legacy")},
                            parsed->at("ca").get<std::string>(),
                            parsed->at("pubkey"),
                            parsed->at("dataFolder").get<std::string>(),
                            parsed->at("package").get<std::string>()};
  } catch (const ordalo::json::Value::exception&) {
    return std::nullopt;
  }
}

std::function<ordalo::app::UpdateCheckStarter(ordalo::app::Services&)> simulated_update_check(SimulatedUpdates updates) {
  return [updates](ordalo::app::Services& services) {
    return ordalo::app::update_check_with(services, [updates](const ordalo::framework::AppContext& context) {
      auto settings = ordalo::app::product_update_settings(context);
      settings.origins = updates.origins;
      settings.root_certificates = updates.ca;
      settings.pubkey = updates.pubkey;
      settings.data_folder = [folder = updates.data_folder] { return ordalo::Result<std::filesystem::path>(folder); };
      settings.installed_package = [package = updates.package] {
        return ordalo::Result<std::filesystem::path>(package);
      };
      return settings;
    });
  };
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--assets %.*s] [--update-settings FILE] [client arguments...]\n", program,
               static_cast<int>(ordalo::testing::kFrontEndNames.size()), ordalo::testing::kFrontEndNames.data());
  return kExitWrongArguments;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  ordalo::app::Variant variant{
      .automation = ordalo::app::AutomationSupport::Present,
      .assets = nullptr,
      .update_check = [](ordalo::app::Services&) { return ordalo::app::no_update_check(); },
  };
  if (args.size() > 1 && std::string_view(args[1]) == "--assets") {
    variant.assets = args.size() > 2 ? ordalo::testing::front_end_named(args[2]) : nullptr;
    if (variant.assets == nullptr) return usage(args[0]);
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  if (args.size() > 1 && std::string_view(args[1]) == "--update-settings") {
    auto updates = args.size() > 2 ? read_update_settings(args[2]) : std::nullopt;
    if (!updates) return usage(args[0]);
    variant.update_check = simulated_update_check(std::move(*updates));
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  return ordalo::app::run(static_cast<int>(args.size()), args.data(), variant);
}
