/*
 * Decides whether a server found on the network is refused, trusted afresh or reached with the
 * saved trust carried over. It judges from the saved connection, the server's address and the
 * server's certificate text.
 */
#include "connector/trust/connector_trust.hpp"

#include "connector/trust/trust_files.hpp"

namespace ordalo::connector {
namespace {

// Keeps the saved token, certificate and both flags, and changes only the address.
Connection carried_over(const Connection& saved, std::string_view endpoint) {
  Connection reused = saved;
  reused.endpoint = std::string(endpoint);
  return reused;
}

}  // namespace

TrustDecision decide_connector_trust(const std::optional<Connection>& saved,
                                     std::string_view endpoint, std::string_view ca_pem,
                                     bool trust_confirmed,
                                     const std::optional<std::string>& replacement_fingerprint) {
  std::optional<Connection> reuse;
  if (saved && saved->endpoint == endpoint) {
    if (saved->ca_pem != ca_pem) {
      // Compared byte for byte: a lower-case or ungrouped copy shows the user did not read it.
      const bool replaced = trust_confirmed && replacement_fingerprint &&
                            *replacement_fingerprint == certificate_display_fingerprint(ca_pem);
      // A confirmed replacement does not keep the saved token; the caller starts afresh.
      if (replaced) return TrustAfresh{};
      return TrustRefused{std::string(kCertificateChangedRefusal)};
    }
    reuse = carried_over(*saved, endpoint);
  } else if (saved && saved->ca_pem == ca_pem && saved->enrolled_device) {
    reuse = carried_over(*saved, endpoint);
  }
  if (reuse) return std::move(*reuse);
  // This is reached when nothing is saved, or at a new address with another certificate or no
  // enrolment; only explicit confirmation helps then.
  if (trust_confirmed) return TrustAfresh{};
  return TrustRefused{std::string(kTrustNotConfirmed)};
}

}  // namespace ordalo::connector
