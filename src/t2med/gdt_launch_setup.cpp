/*
 * Registers this program's executable with the practice server and passes on the answer only when
 * it still fits the login that asked. Before sending, own_program checks that the path the system
 * reports is the file's own resolved path. The group id is then read from the shared session under
 * its lock, and a GDT binding is computed for it. When the answer arrives, the binding is computed
 * again for the same group. A change fails the command, and the answer goes on only if it carries
 * launchConfigured as the boolean true.
 */
#include "t2med/gdt_launch_setup.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/utf8.hpp"
#include "platform/final_path.hpp"
#include "platform/regular_file.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kLaunchPath = "/v1/t2med/gdt/launch";
constexpr std::string_view kProgramInvalid = "gdt_launch_program_invalid";
constexpr std::string_view kSessionRequired = "t2med_session_required";
constexpr std::string_view kBindingChanged = "gdt_binding_changed";
constexpr std::string_view kLaunchUnverified = "gdt_launch_unverified";
// Removed from the resolved path before comparing, so a prefixed final path can still equal the
// reported one.
constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr int kLauncherVersion = 1;

std::unexpected<std::string> fail_with(std::string_view text) { return fail(std::string(text)); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The executable's path, only when it is the file's own path: not reached through a link.
Result<std::string> own_program(const GdtLaunchSetupServices& services) {
  auto reported = services.own_executable();
  if (!reported) return fail_with(kProgramInvalid);
  auto canonical = platform::final_path(*reported);
  if (!canonical) return fail_with(kProgramInvalid);
  const auto final_text = platform::path_text(*canonical);
  if (!final_text || !utf8::is_well_formed(*final_text)) return fail_with(kProgramInvalid);
  std::string_view final_name = *final_text;
  // For example, a final "\\?\C:\App\x.exe" becomes "C:\App\x.exe", which equals a reported
  // "c:\app\X.exe" under ASCII case folding.
  if (final_name.starts_with(kVerbatimPrefix)) final_name.remove_prefix(kVerbatimPrefix.size());
  auto program = platform::path_text(*reported);
  if (!program || !utf8::is_well_formed(*program)) return fail_with(kProgramInvalid);
  // A reported path that reaches the file through a link, or spells it differently beyond ASCII
  // case, differs from the resolved one and is refused.
  if (!equal_ignoring_ascii_case(final_name, *program)) return fail_with(kProgramInvalid);
  return std::move(*program);
}

// Only the JSON value true confirms; false, a missing member or the text "true" do not.
bool launch_confirmed(const json::Record& answer) {
  if (!answer.is_object()) return false;
  const auto confirmed = answer.find("launchConfigured");
  return confirmed != answer.end() && confirmed->is_boolean() && confirmed->get<bool>();
}

}  // namespace

void configure_gdt_launch(const GdtLaunchSetupServices& services, ChartAnswer answer) {
  auto program = own_program(services);
  if (!program) return answer(fail(std::move(program.error())));

  std::string group_id;
  {
    auto guard = services.session.session().lock();
    // Both a lock and a present session are needed. The group id is copied out so the lock is
    // released before the request goes out.
    if (!guard || !**guard) return answer(fail_with(kSessionRequired));
    group_id = (**guard)->group_id;
  }
  auto binding = services.gdt.compute_gdt_binding(group_id);
  if (!binding) return answer(fail(std::move(binding.error())));

  json::Record body = json::Record::object();
  body["launcherVersion"] = kLauncherVersion;
  body["program"] = std::move(*program);
  // gdt is captured by reference, so the GdtImports object must still exist when the answer
  // arrives.
  services.send(std::string(kLaunchPath), std::move(body),
                [group_id = std::move(group_id), binding = std::move(*binding), &gdt = services.gdt,
                 answer = std::move(answer)](Result<json::Record> outcome) mutable {
                  if (!outcome) return answer(std::move(outcome));
                  // The login may have changed while the server set the launch up.
                  auto after = gdt.compute_gdt_binding(group_id);
                  if (!after) return answer(fail(std::move(after.error())));
                  // The binding is checked before the confirmation, so a changed login fails even
                  // when the server confirmed.
                  if (*after != binding) return answer(fail_with(kBindingChanged));
                  if (!launch_confirmed(*outcome)) return answer(fail_with(kLaunchUnverified));
                  answer(std::move(outcome));
                });
}

}  // namespace ordalo::t2med
