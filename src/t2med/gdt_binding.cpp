#include "t2med/gdt_binding.hpp"

#include "core/crypto.hpp"
#include "core/json.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kConnectFirst = "Bitte zuerst den Server verbinden.";
constexpr std::string_view kSessionLocked = "T2med-Sitzung gesperrt.";
constexpr std::string_view kSignIn = "Bitte mit Ihrem T2med-Benutzer anmelden.";
constexpr std::string_view kStateUnavailable = "gdt_state_unavailable";

// The text the digest is taken over: a compact JSON array of the epoch, the endpoint, the token,
// the session as [group, token, session id] and the station list as one JSON string.
std::string binding_text(std::uint64_t epoch, const connector::Connection& connection,
                         const session::T2medSession& session, const std::vector<T2medStation>& stations) {
  json::Record station_list = json::Record::array();
  for (const auto& station : stations) station_list.push_back(station_to_json(station));
  json::Record text = json::Record::array();
  text.push_back(epoch);
  text.push_back(connection.endpoint);
  text.push_back(connection.token);
  text.push_back(json::Record::array({session.group_id, session.token, *session.session_id}));
  text.push_back(json::write(station_list));
  return json::write(text);
}

}  // namespace

Result<std::string> compute_gdt_binding(std::string_view group_id, const GdtBindingSources& sources) {
  auto connection = sources.load_connection();
  if (!connection) return fail(std::move(connection.error()));
  if (!*connection) return fail(std::string(kConnectFirst));

  session::T2medSession session;
  {
    auto guard = sources.session.session().lock();
    if (!guard) return fail(std::string(kSessionLocked));
    const auto& current = **guard;
    if (!current || current->group_id != group_id || current->token != (*connection)->token ||
        !current->session_id) {
      return fail(std::string(kSignIn));
    }
    session = *current;
  }

  // No lock is held while T2med's files are read.
  auto stations = sources.load_station();
  if (!stations) return fail(std::move(stations.error()));
  // Read after the session copy and the station: a change in between moves the epoch, so the
  // binding then differs from every binding computed before that change.
  const std::uint64_t epoch = sources.session.epoch();
  return crypto::sha256_hex(binding_text(epoch, **connection, session, *stations));
}

Result<std::optional<std::string>> current_gdt_binding(const GdtBindingSources& sources) {
  std::string group_id;
  {
    auto guard = sources.session.session().lock();
    if (!guard) return fail(std::string(kStateUnavailable));
    if (!**guard) return std::optional<std::string>();
    group_id = (**guard)->group_id;
  }
  auto binding = compute_gdt_binding(group_id, sources);
  if (!binding) return fail(std::move(binding.error()));
  return std::optional<std::string>(std::move(*binding));
}

std::function<bool()> binding_unchanged(std::string group_id, std::string binding, const GdtBindingSources& sources) {
  return [group_id = std::move(group_id), binding = std::move(binding), &sources] {
    const auto now = compute_gdt_binding(group_id, sources);
    return now && *now == binding;
  };
}

}  // namespace ordalo::t2med
