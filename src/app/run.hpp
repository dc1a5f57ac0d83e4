#pragma once

#include <functional>

#include "app/app_state.hpp"
#include "framework/context.hpp"

namespace ordalo::app {

class Services;

// Whether the program can hand its window to a WebDriver: only the test variant of the client,
// which links the backend built with automation, can.
enum class AutomationSupport { Absent, Present };

// What the test variant of the client changes about a start; the product starts with the
// defaults.
struct Variant {
  // With support present, "--automation" as the first argument makes the window drivable by a
  // WebDriver (and is then taken off the argument list).
  AutomationSupport automation = AutomationSupport::Absent;
  // The front end to serve; nothing: the product's own.
  const framework::AssetTable* assets = nullptr;
  // The update check of a normal start; nothing: the product's, against the built-in origins.
  std::function<UpdateCheckStarter(Services&)> update_check;
};

// The first argument of a start that a WebDriver drives.
inline constexpr char kAutomationOption[] = "--automation";

// Starts the process: command-line modes first, then the desktop application.
// Returns the process exit code.
int run(int argc, char** argv, const Variant& variant = {});

}  // namespace ordalo::app
