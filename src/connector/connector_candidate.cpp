/*
 * Builds the ConnectorCandidate entries the page shows for a server already in the store, and
 * turns any candidate into a JSON record. Both builders take id and address from the connection's
 * endpoint and copy the onboarding and enrolment flags from it. They leave the trust flag, the
 * certificate-change flag and the fingerprint unset. They differ only in the display name and in
 * whether the endpoint is judged local.
 */
#include "connector/connector_candidate.hpp"

namespace ordalo::connector {

json::Record candidate_to_json(const ConnectorCandidate& candidate) {
  json::Record record = json::Record::object();
  record["id"] = candidate.id;
  record["name"] = candidate.name;
  record["address"] = candidate.address;
  record["local"] = candidate.local;
  record["onboardingComplete"] = candidate.onboarding_complete;
  record["requiresTrust"] = candidate.requires_trust;
  record["deviceLoginFirst"] = candidate.device_login_first;
  record["certificateChanged"] = candidate.certificate_changed;
  // A missing fingerprint is written as JSON null rather than left out, so every record has the
  // same keys.
  record["certificateFingerprint"] =
      candidate.certificate_fingerprint ? json::Record(*candidate.certificate_fingerprint)
                                        : json::Record(nullptr);
  return record;
}

ConnectorCandidate saved_server_candidate(const Connection& connection) {
  // A substring test of the whole text, not a host comparison: an address such as 10.127.0.1
  // counts as local too, and pages rely on exactly this rule.
  const bool local = connection.endpoint.find("127.0.0.1") != std::string::npos ||
                     connection.endpoint.find("localhost") != std::string::npos;
  return ConnectorCandidate{
      .id = connection.endpoint,
      .name = "Gespeicherter Ordalo-Server",
      .address = connection.endpoint,
      .local = local,
      .onboarding_complete = connection.onboarding_completed,
      .requires_trust = false,
      .device_login_first = connection.enrolled_device,
      .certificate_changed = false,
      .certificate_fingerprint = std::nullopt,
  };
}

// Always marked not local, even when the endpoint names this PC; only saved_server_candidate
// applies the loopback substring test.
ConnectorCandidate stored_practice_server_candidate(const Connection& stored) {
  return ConnectorCandidate{
      .id = stored.endpoint,
      .name = "Ordalo Praxisserver",
      .address = stored.endpoint,
      .local = false,
      .onboarding_complete = stored.onboarding_completed,
      .requires_trust = false,
      .device_login_first = stored.enrolled_device,
      .certificate_changed = false,
      .certificate_fingerprint = std::nullopt,
  };
}

}  // namespace ordalo::connector
