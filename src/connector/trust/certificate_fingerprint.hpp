#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The server identifier of the LAN discovery protocol: a short hash of the one certificate a
// server presents. Because a reply is accepted only when its identifier is the hash of the
// certificate it carries, the identifier always belongs to the certificate that a later HTTPS
// connection will pin.
namespace ordalo::connector {

// A PEM text longer than this is refused, even when it holds a valid certificate.
inline constexpr std::size_t kCertificatePemLimit = 2400;

// The first 16 bytes of the SHA-256 of the certificate's DER, as 32 lower-case hexadecimal
// characters. Only one strictly formed PEM block is read: ASCII only, the markers
// "-----BEGIN CERTIFICATE-----" and "-----END CERTIFICATE-----" at the two ends (whitespace
// around the block is ignored), a body of canonical padded base64 broken only by CR and LF, and
// DER that has the outer shape of an X.509 certificate. Anything else gives nullopt.
std::optional<std::string> certificate_fingerprint(std::string_view pem);

}  // namespace ordalo::connector
