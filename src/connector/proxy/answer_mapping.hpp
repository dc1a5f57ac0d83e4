#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "connector/proxy/error_families.hpp"
#include "core/json.hpp"

// The one error text the page gets when the practice server refuses a request of the proxy
// (a status outside 200 to 299): a server code passed on where the path's rule lists it, a code
// of the rule that the page has a text for, or a finished German sentence. A newer server thus
// never makes this client show a code it was not built for.
namespace ordalo::connector {

// A refused answer as the mapping sees it.
struct RefusedAnswer {
  std::string_view path;    // as sent, query included
  std::uint16_t status;     // outside 200 to 299
  bool adhoc_mail = false;  // is_adhoc_mail_request of the request
};

// A request for the context of a mail to a patient picked by hand: exactly
// /v1/t2med/patient-context with data that is a JSON object holding the key `mailPatientId`
// (any value, null included).
bool is_adhoc_mail_request(std::string_view path, const std::optional<json::Record>& data);

// The server's reason code: the string under `error` when the body is a JSON object holding a
// string there; none for any other body.
std::optional<std::string> error_code_of(std::string_view body);

// Whether the mapping of this answer looks at the server's code. When it does not, the proxy
// answers without reading the body.
bool answer_mapping_reads_code(const RefusedAnswer& answer);

// The error text for a refused answer. Pass the code as error_code_of gives it, or none when the
// body could not be read. A code is passed on byte for byte as the server sent it.
std::string answer_error_text(const RefusedAnswer& answer, ServerCode code);

// True for the 32 mail codes that the e-mail paths pass on.
bool mail_code_allowed(std::string_view code);

// True for a code of plausible shape: 3 to 64 bytes of 'a'-'z', '0'-'9' and '_', beginning with
// a letter. The enrolment and registration paths pass any such code.
bool is_server_code(std::string_view code);

}  // namespace ordalo::connector
