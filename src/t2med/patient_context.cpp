#include "t2med/patient_context.hpp"

#include <memory>
#include <utility>

#include "connector/texts.hpp"
#include "t2med/identifier.hpp"

namespace ordalo::t2med {
namespace {

constexpr std::string_view kPatientContextPath = "/v1/t2med/patient-context";
constexpr std::string_view kGroupInvalid = "Praxisgruppe ungültig.";
constexpr std::string_view kMailPatientInvalid = "combined_results_input_invalid";
constexpr std::string_view kBindingChanged = "gdt_binding_changed";
constexpr std::string_view kStationChanged = "station_session_changed";
constexpr std::string_view kConnectorUpdateRequired = "gdt_connector_update_required";
constexpr std::string_view kSelectionChanged = "combined_results_changed";
constexpr std::string_view kMailUpdateRequired = "adhoc_mail_connector_update_required";
constexpr std::string_view kGdtSource = "gdt_patient_number";
constexpr std::string_view kMailResultPrefix = "adhoc-mail:";

std::unexpected<std::string> fail_with(std::string_view text) { return fail(std::string(text)); }

// What the command knows when the answer comes back.
struct Request {
  std::string group_id;
  std::optional<std::string> mail_patient_id;
  std::string binding;
  session::GdtClaim claim;
  json::Record stations;
};

const json::Record* member(const json::Record& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* string_member(const json::Record& object, std::string_view key) {
  const auto* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A member that is missing counts as null.
json::Record member_or_null(const json::Record& object, std::string_view key) {
  const auto* value = member(object, key);
  return value != nullptr ? *value : json::Record();
}

bool is_available(const json::Record& answer) {
  const auto* available = member(answer, "available");
  return available != nullptr && available->is_boolean() && available->get<bool>();
}

// True when the answer's station is one of the stations sent (id and name; the server not).
bool station_in_session(const json::Record& sent, const json::Record& answer) {
  if (!sent.is_array() || sent.empty()) return false;
  const json::Record station = member_or_null(answer, "station");
  for (const auto& candidate : sent) {
    if (member_or_null(candidate, "id") == member_or_null(station, "id") &&
        member_or_null(candidate, "name") == member_or_null(station, "name")) {
      return true;
    }
  }
  return false;
}

// The chart's patient number of an available answer to a GDT lookup; none when not available or
// when the patient has no number as text.
Result<std::optional<std::string>> chart_patient_number(const json::Record& answer) {
  if (!is_available(answer)) return std::optional<std::string>();
  const auto* source = string_member(answer, "source");
  if (source == nullptr || *source != kGdtSource) return fail_with(kConnectorUpdateRequired);
  const auto* patient = member(answer, "patient");
  const auto* number = patient != nullptr ? string_member(*patient, "number") : nullptr;
  return number != nullptr ? std::optional(*number) : std::nullopt;
}

bool mail_item_matches(std::string_view mail_patient_id, const json::Record& items) {
  if (!items.is_array() || items.size() != 1) return false;
  const auto* id = string_member(items.front(), "id");
  const auto* revision = member(items.front(), "revision");
  // A plain non-negative integer token; -1, 1.5, 1e2 and numbers beyond 64 bits are not.
  return id != nullptr && *id == mail_patient_id && revision != nullptr && revision->is_number_unsigned();
}

Result<void> check_mail_selection(const json::Record& answer, std::string_view mail_patient_id) {
  if (!is_available(answer)) return {};
  const auto* patient = member(answer, "patient");
  const auto* id = patient != nullptr ? string_member(*patient, "id") : nullptr;
  if (id == nullptr || *id != mail_patient_id) return fail_with(kSelectionChanged);
  const json::Record selection = member_or_null(answer, "mailSelection");
  const auto* result_id = string_member(selection, "resultId");
  if (result_id == nullptr || !result_id->starts_with(kMailResultPrefix)) return fail_with(kMailUpdateRequired);
  // The answer's patient is already the mail patient, so a selection that is not exactly that one
  // patient is a server that does not serve the ad-hoc mail: telling the staff to take the patient
  // over again from T2med would not help.
  if (!mail_item_matches(mail_patient_id, member_or_null(selection, "items"))) return fail_with(kMailUpdateRequired);
  return {};
}

// The steps after the answer: the same login, the same generation, this workstation's station,
// and the chart's patient compared with the handed-over one.
Result<json::Record> finish(const Request& request, Result<json::Record> outcome, GdtImports& gdt) {
  if (!outcome) return outcome;
  json::Record answer = outcome->is_null() ? json::Record::object() : std::move(*outcome);
  if (!answer.is_object()) return fail_with(connector::texts::kReplyInvalid);

  auto binding = gdt.compute_gdt_binding(request.group_id);
  if (!binding) return fail(std::move(binding.error()));
  if (*binding != request.binding) return fail_with(kBindingChanged);
  auto generation = gdt.gdt_generation();
  if (!generation) return fail(std::move(generation.error()));
  if (*generation != request.claim.generation) return fail_with(kBindingChanged);

  const bool available = is_available(answer);
  if (available && !station_in_session(request.stations, answer)) return fail_with(kStationChanged);

  json::Record gdt_member = json::Record::object();
  gdt_member["active"] = request.claim.patient_number.has_value();
  gdt_member["revision"] = request.claim.generation;
  if (request.claim.patient_number) {
    auto number = chart_patient_number(answer);
    if (!number) return fail(std::move(number.error()));
    // Runs whatever the answer says: a patient not found takes an earlier verification back.
    auto verified = gdt.verify_gdt_patient(request.claim.generation, request.binding,
                                           number->has_value() ? std::optional<std::string_view>(**number)
                                                               : std::nullopt);
    if (available && !verified) return fail(std::move(verified.error()));
    gdt_member["verified"] = available;
  }
  answer["gdt"] = std::move(gdt_member);

  if (request.mail_patient_id) {
    auto required = gdt.require_verified_generation(request.binding, request.claim.generation);
    if (!required) return fail(std::move(required.error()));
    auto selection = check_mail_selection(answer, *request.mail_patient_id);
    if (!selection) return fail(std::move(selection.error()));
  }
  return answer;
}

}  // namespace

void patient_context(std::string group_id, std::optional<std::string> mail_patient_id,
                     const PatientContextServices& services, ChartAnswer answer) {
  if (!is_identifier(group_id)) return answer(fail_with(kGroupInvalid));
  if (mail_patient_id && !is_identifier(*mail_patient_id)) return answer(fail_with(kMailPatientInvalid));

  auto binding = services.gdt.compute_gdt_binding(group_id);
  if (!binding) return answer(fail(std::move(binding.error())));
  auto claim = services.gdt.claim_gdt_import(*binding);
  if (!claim) return answer(fail(std::move(claim.error())));
  auto stations = services.load_station();
  if (!stations) return answer(fail(std::move(stations.error())));

  auto request = std::make_shared<Request>();
  request->group_id = std::move(group_id);
  request->mail_patient_id = std::move(mail_patient_id);
  request->binding = std::move(*binding);
  request->claim = std::move(*claim);
  request->stations = json::Record::array();
  for (const auto& station : *stations) request->stations.push_back(station_to_json(station));

  // Members in ascending order of their names.
  json::Record body = json::Record::object();
  if (request->claim.patient_number) body["gdtPatientNumber"] = *request->claim.patient_number;
  body["groupId"] = request->group_id;
  if (request->mail_patient_id) {
    auto required = services.gdt.require_verified_generation(request->binding, request->claim.generation);
    if (!required) return answer(fail(std::move(required.error())));
    body["mailPatientId"] = *request->mail_patient_id;
  }
  body["stations"] = request->stations;

  services.send(std::string(kPatientContextPath), std::move(body),
                [request, &gdt = services.gdt, answer = std::move(answer)](Result<json::Record> outcome) mutable {
                  answer(finish(*request, std::move(outcome), gdt));
                });
}

}  // namespace ordalo::t2med
