#pragma once

#include <optional>
#include <string>

#include "connector/store/connection_format.hpp"
#include "core/json.hpp"

// A practice server as the page sees it: the saved one, this PC's, one found on the network,
// one just connected or one named by an imported file. Never carries a token or a certificate.
namespace ordalo::connector {

struct ConnectorCandidate {
  std::string id;  // handed back by the page to choose this server
  std::string name;
  std::string address;
  bool local = false;
  bool onboarding_complete = false;
  bool requires_trust = false;
  bool device_login_first = false;
  bool certificate_changed = false;
  std::optional<std::string> certificate_fingerprint;
};

// Compact JSON with every key in declared order; an absent fingerprint is null.
json::Record candidate_to_json(const ConnectorCandidate& candidate);

// The saved server's entry, built from the connection in force.
ConnectorCandidate saved_server_candidate(const Connection& connection);

// A server just stored from the network or from a connection file: from now on the page
// addresses it by its endpoint.
ConnectorCandidate stored_practice_server_candidate(const Connection& stored);

}  // namespace ordalo::connector
