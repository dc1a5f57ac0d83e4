#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ordalo::t2med {

// The one hand-over path T2med writes; the relaunch always names it, never the text it got.
inline constexpr std::string_view kGdtHandOverPath = "C:\\GDT\\norvi.gdt";

// True for the hand-over path in the form T2med may write it: 1 to 259 bytes which, with every
// "/" read as "\", equal kGdtHandOverPath apart from the letter case of ASCII letters.
bool is_hand_over_path(std::string_view path);

enum class GdtLaunch { NotThisMode, Relaunched };

// Starts a program by argument vector without waiting for it.
using DetachedLauncher = std::function<Result<void>(const std::vector<std::string>& argv)>;

// The `--gdt-launch` mode: checks the arguments and starts this program again, detached, with
// `--gdt-import` and the fixed hand-over path. Errors are "gdt_file_invalid" and
// "gdt_launch_failed".
Result<GdtLaunch> gdt_launch_from_args(const std::vector<std::string>& args);
Result<GdtLaunch> gdt_launch_from_args(const std::vector<std::string>& args, const DetachedLauncher& launch);

}  // namespace ordalo::t2med
