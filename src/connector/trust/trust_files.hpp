#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/store/credential_store.hpp"

// The access-token and trust files that the server on this PC keeps under the folder named by
// the environment variable `ProgramData`, and the fingerprint of a certificate as pages show it.
// Nothing here fails outward: what cannot be read is passed over.
namespace ordalo::connector {

// A trust file must be shorter than this.
inline constexpr std::size_t kTrustFileLimit = 16000;
// A service file longer than this is passed over: a service description is a short object, and
// a file of any length would be read whole into memory on every health check.
inline constexpr std::size_t kServiceFileLimit = 16000;

// The candidate files, relative to the `ProgramData` folder, in the order they are searched.
inline constexpr std::array<std::string_view, 2> kCandidateServiceFiles = {
    "NORVI/Server/bootstrap/service.json",
    "NORVI/config/service.json",
};
inline constexpr std::array<std::string_view, 2> kCandidateCaFiles = {
    "NORVI/Server/recovery/status/connector-ca.pem",
    "NORVI/config/connector-ca.pem",
};

// The access tokens worth trying against `endpoint`: those of the service files, and the saved
// connection's token when the saved endpoint is exactly `endpoint` (a saved token goes to its own
// server only). Sorted in ascending byte order, without duplicates, each 64 hexadecimal
// characters. Takes the store lock through load_saved_connection: the caller must not hold it.
std::vector<std::string> collect_connector_tokens(std::string_view endpoint,
                                                  ConnectionStoreLock& lock);

// The text of the first usable trust file, or nullopt.
std::optional<std::string> find_connector_ca_file();

// SHA-256 of the first certificate's DER (of the whole text when it holds no decodable
// certificate) as 16 groups of 4 upper-case hexadecimal digits joined by single spaces.
std::string certificate_display_fingerprint(std::string_view certificate_text);

}  // namespace ordalo::connector
