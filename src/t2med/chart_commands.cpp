#include "t2med/chart_commands.hpp"

#include <memory>
#include <utility>

#include "connector/texts.hpp"
#include "t2med/chart_session_store.hpp"
#include "t2med/identifier.hpp"

namespace ordalo::t2med {
namespace {

using connector::texts::kPracticeSwitchBusy;
using connector::texts::kSessionLocked;
using connector::texts::kSessionRequired;
using connector::texts::kStationUnverified;
constexpr std::string_view kConnectFirst = "Zuerst den Server verbinden.";
constexpr std::string_view kPracticeAccessUnavailable = "practice_access_unavailable";
constexpr std::string_view kSiteScopeInvalid = "practice_site_scope_invalid";

constexpr std::string_view kLoginPath = "/v1/t2med/chart-login";
constexpr std::string_view kStatusPath = "/v1/t2med/chart-status";
constexpr std::string_view kLogoutPath = "/v1/t2med/chart-logout";
constexpr std::string_view kSwitchPath = "/v1/t2med/chart-switch";
constexpr std::string_view kSelectSitePath = "/v1/t2med/chart-select-site";

void refuse(ChartAnswer& answer, std::string_view text) { answer(fail(std::string(text))); }

// The saved connection, or the command's failure text when there is none or it cannot be read.
Result<connector::Connection> saved_connection(const ChartServices& services) {
  auto saved = services.load_connection();
  if (!saved) return fail(std::move(saved.error()));
  if (!*saved) return fail(std::string(kConnectFirst));
  return std::move(**saved);
}

// What a session-changing command carries across its request: the permit (given back when this
// goes away, on every path), the connection it loaded and its request epoch.
struct SessionChange {
  SinglePermit::Permit permit;
  connector::Connection connection;
  std::uint64_t epoch = 0;
  std::optional<std::string> expected_group;
};

// Sends a session-changing request and admits its answer; `check` may refuse the answer first.
template <class Check>
void send_session_change(std::string_view path, json::Record body, SessionChange change, Check check,
                         const ChartServices& services, ChartAnswer answer) {
  services.send(std::string(path), std::move(body),
                [change = std::move(change), check = std::move(check), services,
                 answer = std::move(answer)](Result<json::Record> reply) mutable {
                  if (reply) {
                    if (auto checked = check(*reply); !checked) {
                      reply = fail(std::move(checked.error()));
                    } else {
                      reply = store_chart_session(std::move(*reply), change.connection, change.epoch,
                                                  change.expected_group, services);
                    }
                  }
                  // The permit goes back before the page hears the answer, so that its next
                  // change does not find it still taken.
                  { SessionChange released = std::move(change); }
                  answer(std::move(reply));
                });
}

Result<void> accept_any(const json::Record&) { return {}; }

// The steps a practice switch and a site selection share before their request: the permit, the
// check of the arguments, the saved connection, then the epoch. Nothing is left behind when one
// fails; `answer` has then been answered.
std::optional<SessionChange> begin_move(const ChartServices& services, bool arguments_valid,
                                        std::string_view invalid_text, std::string group_id, ChartAnswer& answer) {
  auto permit = services.session.practice_switch_lock().try_acquire();
  if (!permit) {
    refuse(answer, kPracticeSwitchBusy);
    return std::nullopt;
  }
  if (!arguments_valid) {
    refuse(answer, invalid_text);
    return std::nullopt;
  }
  auto connection = saved_connection(services);
  if (!connection) {
    answer(fail(std::move(connection.error())));
    return std::nullopt;
  }
  const std::uint64_t epoch = services.session.raise_epoch();
  return SessionChange{std::move(*permit), std::move(*connection), epoch, std::move(group_id)};
}

// A site answer counts only for the site that was asked for.
auto require_site(std::string site_id) {
  return [site_id = std::move(site_id)](const json::Record& reply) -> Result<void> {
    const auto actor = reply.find("actor");
    if (actor != reply.end() && actor->is_object()) {
      const auto site = actor->find("siteId");
      if (site != actor->end() && site->is_string() && site->get_ref<const std::string&>() == site_id) return {};
    }
    return fail(std::string(kSiteScopeInvalid));
  };
}

// The session id a status or logout request may carry: that of the session of this group made
// over this connection.
json::Record session_id_for(const std::optional<session::T2medSession>& session, const std::string& group_id,
                           const connector::Connection& connection) {
  if (session && session->group_id == group_id && session->token == connection.token && session->session_id) {
    return *session->session_id;
  }
  return nullptr;
}

}  // namespace

void chart_login(std::string group_id, std::string username, std::string password, const ChartServices& services,
                 ChartAnswer answer) {
  auto permit = services.session.practice_switch_lock().try_acquire();
  if (!permit) return refuse(answer, kPracticeSwitchBusy);
  const std::uint64_t epoch = services.session.raise_epoch();
  {
    auto guard = services.session.session().lock();
    if (!guard) return refuse(answer, kSessionLocked);
    // Signed out from here on, whatever the login's outcome.
    (**guard).reset();
  }
  auto connection = saved_connection(services);
  if (!connection) return answer(fail(std::move(connection.error())));
  // Determined after the session was ended, so a workstation without a station is signed out too.
  auto stations = services.load_station();
  if (!stations) return refuse(answer, kStationUnverified);

  json::Record station_list = json::Record::array();
  for (const auto& station : *stations) station_list.push_back(json::Record(station_to_json(station)));
  json::Record body = json::Record::object();
  body["groupId"] = group_id;
  body["username"] = std::move(username);
  body["password"] = std::move(password);
  body["stations"] = std::move(station_list);

  std::optional<std::string> expected;
  if (!group_id.empty()) expected = std::move(group_id);
  send_session_change(kLoginPath, std::move(body),
                      SessionChange{std::move(*permit), std::move(*connection), epoch, std::move(expected)},
                      accept_any, services, std::move(answer));
}

void chart_status(std::string group_id, bool logout, const ChartServices& services, ChartAnswer answer) {
  // First of all: no login, switch or status read in flight may keep a session after this.
  if (logout) services.session.raise_epoch();
  auto connection = saved_connection(services);
  if (!connection) return answer(fail(std::move(connection.error())));
  const std::uint64_t snapshot = services.session.epoch();

  json::Record sent_id;
  {
    auto guard = services.session.session().lock();
    if (!guard) return refuse(answer, kSessionLocked);
    sent_id = session_id_for(**guard, group_id, *connection);
    // Signed out before the request leaves, whatever the server answers, or whether it does.
    if (logout) (**guard).reset();
  }

  json::Record body = json::Record::object();
  body["groupId"] = group_id;
  body["sessionId"] = sent_id;
  if (logout || sent_id.is_null()) {
    services.send(std::string(logout ? kLogoutPath : kStatusPath), std::move(body), std::move(answer));
    return;
  }

  services.send(std::string(kStatusPath), std::move(body),
                [services, group_id = std::move(group_id), token = connection->token,
                 sent_id = sent_id.get<std::string>(), snapshot,
                 answer = std::move(answer)](Result<json::Record> reply) mutable {
                  {
                    auto guard = services.session.session().lock();
                    if (!guard) return refuse(answer, kSessionRequired);
                    auto& session = **guard;
                    const bool same = services.session.epoch() == snapshot && session &&
                                      session->group_id == group_id && session->token == token &&
                                      session->session_id == sent_id;
                    if (!same) return refuse(answer, kSessionRequired);
                    if (reply && reply->is_object()) {
                      const auto authenticated = reply->find("authenticated");
                      if (authenticated != reply->end() && authenticated->is_boolean() &&
                          !authenticated->get<bool>()) {
                        session.reset();
                      }
                    }
                  }
                  answer(std::move(reply));
                });
}

void chart_switch(std::string group_id, const ChartServices& services, ChartAnswer answer) {
  const bool valid = is_identifier(group_id);
  auto change = begin_move(services, valid, kPracticeAccessUnavailable, group_id, answer);
  if (!change) return;
  json::Record body = json::Record::object();
  body["groupId"] = std::move(group_id);
  send_session_change(kSwitchPath, std::move(body), std::move(*change), accept_any, services, std::move(answer));
}

void chart_select_site(std::string group_id, std::string site_id, const ChartServices& services,
                       ChartAnswer answer) {
  const bool valid = is_identifier(group_id) && is_identifier(site_id);
  auto change = begin_move(services, valid, kSiteScopeInvalid, std::move(group_id), answer);
  if (!change) return;
  json::Record body = json::Record::object();
  body["siteId"] = site_id;
  send_session_change(kSelectSitePath, std::move(body), std::move(*change), require_site(std::move(site_id)),
                      services, std::move(answer));
}

}  // namespace ordalo::t2med
