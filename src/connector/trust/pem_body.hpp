#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// The one reading of a PEM body, the text between its BEGIN and END lines, for every reader of
// certificates in the connector.
namespace ordalo::connector {

// The bytes the body encodes: canonical padded base64, broken only by CR and LF, whitespace
// around it ignored. Anything else, or a body that encodes nothing, gives nullopt.
std::optional<std::vector<std::uint8_t>> pem_body_bytes(std::string_view body);

}  // namespace ordalo::connector
