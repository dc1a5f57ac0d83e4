/*
 * Admits a chart answer as the process's T2med session in three stages: the answer's own shape,
 * then the saved connection against the one the request was made with, then the epoch under the
 * session lock. The shape needs a 64-digit hexadecimal session id, an actor group that is an
 * identifier and matches any expected group, and authenticated true. Each failure returns its
 * German text, or the store's own, and leaves the slot untouched. On success the slot holds the
 * group, the request's token and the session id, and the answer goes back without sessionId.
 */
#include "t2med/chart_session_store.hpp"

#include <algorithm>

#include "connector/texts.hpp"
#include "t2med/identifier.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kSessionInvalid = "T2med-Sitzung ungültig.";
constexpr std::string_view kConnectionGone = "Verbindung geändert.";
constexpr std::string_view kConnectionChanged = "Verbindung geändert. Erneut anmelden.";
using connector::texts::kSessionLocked;
constexpr std::string_view kLoginAborted = "Anmeldung wurde abgebrochen. Erneut anmelden.";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Exactly 64 hexadecimal digits, in either letter case.
std::optional<std::string> session_id_of(const json::Record& answer) {
  const auto member = answer.find("sessionId");
  if (member == answer.end() || !member->is_string()) return std::nullopt;
  const auto& text = member->get_ref<const std::string&>();
  // A 63- or 65-character id, or one holding a 'g', yields nullopt, which the caller turns into
  // kSessionInvalid.
  if (text.size() != kSessionIdLength || !std::ranges::all_of(text, is_hex_digit)) return std::nullopt;
  return text;
}

std::optional<std::string> actor_group_of(const json::Record& answer) {
  const auto actor = answer.find("actor");
  if (actor == answer.end() || !actor->is_object()) return std::nullopt;
  const auto group = actor->find("groupId");
  if (group == actor->end() || !group->is_string()) return std::nullopt;
  const auto& text = group->get_ref<const std::string&>();
  // A group string that fails is_identifier counts as missing.
  if (!is_identifier(text)) return std::nullopt;
  return text;
}

bool is_authenticated(const json::Record& answer) {
  const auto member = answer.find("authenticated");
  // Only a boolean true passes; a missing member, the string "true" or false all fail.
  return member != answer.end() && member->is_boolean() && member->get<bool>();
}

}  // namespace

Result<json::Record> store_chart_session(json::Record answer, const connector::Connection& request_connection,
                                        std::uint64_t request_epoch,
                                        const std::optional<std::string>& expected_group,
                                        const ChartServices& services) {
  if (!answer.is_object()) return fail(std::string(kSessionInvalid));
  auto session_id = session_id_of(answer);
  if (!session_id) return fail(std::string(kSessionInvalid));
  auto group_id = actor_group_of(answer);
  // Without an expected group, any valid actor group is accepted.
  if (!group_id || (expected_group && *group_id != *expected_group)) return fail(std::string(kSessionInvalid));
  if (!is_authenticated(answer)) return fail(std::string(kSessionInvalid));

  // Read without the session lock: the two locks are never held together.
  auto saved = services.load_connection();
  if (!saved) return fail(std::move(saved.error()));
  if (!*saved) return fail(std::string(kConnectionGone));
  // Endpoint and token must both match; a new token at the same endpoint still refuses the answer.
  if ((*saved)->endpoint != request_connection.endpoint || (*saved)->token != request_connection.token) {
    return fail(std::string(kConnectionChanged));
  }

  auto guard = services.session.session().lock();
  // A poisoned lock fails with kSessionLocked before anything is written.
  if (!guard) return fail(std::string(kSessionLocked));
  // The comparison and the replacement under one hold, so no other change falls between them.
  if (services.session.epoch() != request_epoch) return fail(std::string(kLoginAborted));
  **guard = session::T2medSession{std::move(*group_id), request_connection.token, std::move(*session_id)};
  // Only the stored session keeps the id; the answer handed on lacks it.
  answer.erase("sessionId");
  return answer;
}

}  // namespace ordalo::t2med
