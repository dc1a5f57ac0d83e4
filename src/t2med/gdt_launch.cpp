/*
 * Handles the --gdt-launch start: a list whose third element names the hand-over path makes the
 * program start its own executable detached with --gdt-import and that fixed path. A missing or
 * different path fails with gdt_file_invalid, and a launch that cannot start fails with
 * gdt_launch_failed.
 */
#include "t2med/gdt_launch.hpp"

#include <algorithm>

#include "platform/process.hpp"

namespace ordalo::t2med {

namespace {

constexpr std::size_t kMaxPathBytes = 259;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool is_hand_over_path(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathBytes || path.size() != kGdtHandOverPath.size()) return false;
  // Case is folded for ASCII only, and a forward slash on the given side counts as a backslash, so
  // the lengths must match exactly.
  return std::equal(path.begin(), path.end(), kGdtHandOverPath.begin(), [](char given, char expected) {
    if (given == '/') given = '\\';
    return ascii_lower(given) == ascii_lower(expected);
  });
}

namespace {

Result<GdtLaunch> relaunch_for_gdt_import(const DetachedLauncher& launch) {
  auto executable = platform::own_executable();
  if (!executable) return fail("gdt_launch_failed");
  // The child always gets kGdtHandOverPath itself, not the caller's spelling of it.
  auto started = launch({executable->string(), "--gdt-import", std::string(kGdtHandOverPath)});
  if (!started) return fail("gdt_launch_failed");
  return GdtLaunch::Relaunched;
}

}  // namespace

Result<GdtLaunch> gdt_launch_from_args(const std::vector<std::string>& args, const DetachedLauncher& launch) {
  if (args.size() < 2 || args[1] != "--gdt-launch") return GdtLaunch::NotThisMode;
  if (args.size() != 3 || !is_hand_over_path(args[2])) return fail("gdt_file_invalid");
  return relaunch_for_gdt_import(launch);
}

Result<GdtLaunch> gdt_launch_from_args(const std::vector<std::string>& args) {
  return gdt_launch_from_args(args, platform::spawn_detached);
}

}  // namespace ordalo::t2med
