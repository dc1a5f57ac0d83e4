#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/store/connection_format.hpp"
#include "core/result.hpp"
#include "session/session_state.hpp"
#include "t2med/station.hpp"

// The GDT binding: 64 lower-case hexadecimal characters of a SHA-256 digest over everything that
// identifies one T2med login on this workstation against one practice server (session epoch,
// server endpoint and token, the T2med session, this workstation's station). A hand-over and the
// SMS quotes and sends made for its patient are tied to it; any change of login, practice, site,
// server or station yields another binding. It never leaves the native shell.
namespace ordalo::t2med {

// Where the binding's inputs come from; read afresh on every computation, nothing is cached.
struct GdtBindingSources {
  session::SessionState& session;
  // The saved connection: nullopt when none is saved, or the store's German sentence.
  std::function<Result<std::optional<connector::Connection>>()> load_connection;
  // This workstation's T2med station, or the station file's sentence.
  std::function<Result<std::vector<T2medStation>>()> load_station;
};

// The binding of the T2med login of this practice group, or a German sentence: no saved
// connection, no session of this group made with the saved token, or no station.
Result<std::string> compute_gdt_binding(std::string_view group_id, const GdtBindingSources& sources);

// The binding of the current T2med session's group; nullopt without a session (no failure);
// "gdt_state_unavailable" when the session lock is poisoned.
Result<std::optional<std::string>> current_gdt_binding(const GdtBindingSources& sources);

// A check that answers true while the binding of `group_id` is still `binding`; a failure to
// compute counts as false. It may be asked any number of times; `sources` must outlive it.
std::function<bool()> binding_unchanged(std::string group_id, std::string binding, const GdtBindingSources& sources);

}  // namespace ordalo::t2med
