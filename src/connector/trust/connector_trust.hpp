#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connector/store/connection_format.hpp"
#include "connector/texts.hpp"

// Whether a server found on the network may be connected, judged against the saved connection
// before anything is sent to it.
namespace ordalo::connector {

inline constexpr std::string_view kCertificateChangedRefusal = texts::kCertificateChanged;
inline constexpr std::string_view kTrustNotConfirmed =
    "Bitte diesem Server einmal ausdrücklich vertrauen.";

// The connection is refused with this text.
struct TrustRefused {
  std::string text;
};
// The server is trusted afresh and gets a new device token.
struct TrustAfresh {};
// The saved trust carries over: a Connection at the server's address with the saved token,
// certificate and both flags.
using TrustDecision = std::variant<TrustRefused, Connection, TrustAfresh>;

// The same server with the saved certificate needs no confirmation; an enrolled device may follow
// its server to a new address when the certificate is the same. A changed certificate passes
// only when the user confirmed trust and sent back exactly the fingerprint shown to them.
TrustDecision decide_connector_trust(const std::optional<Connection>& saved,
                                     std::string_view endpoint, std::string_view ca_pem,
                                     bool trust_confirmed,
                                     const std::optional<std::string>& replacement_fingerprint);

}  // namespace ordalo::connector
