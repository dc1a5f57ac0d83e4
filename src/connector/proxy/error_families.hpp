#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The error-code families: for four areas of the server API, which reason codes of a refused
// answer reach the page unchanged and which code stands in for the others, so that the page only
// ever meets codes it has a text for. Codes are compared byte for byte, case-sensitive.
namespace ordalo::connector {

// The server's reason code in a refused answer (the string under `error`), or none when the
// answer carries no such string. No code behaves like a code that no list holds.
using ServerCode = std::optional<std::string_view>;

// SMS-credit (wallet) paths: a listed code whatever the status, else wallet_not_enabled for
// multi_practice_feature_unavailable or status 404, else wallet_request_failed. The result is
// the given code itself or a fixed code.
std::string_view wallet_error_code(std::uint16_t status, ServerCode code);

// Combined searches and patient selections: whether the code may pass. The status plays no part.
bool selection_error_allowed(ServerCode code);

// Recall e-mails: whether the code may pass; only on exactly /v1/t2med/email/recall-send and
// /v1/t2med/email/recall-prepare, never on any other path.
bool recall_mail_error_allowed(std::string_view path, ServerCode code);

// Reminder outlook; the status comes first: 401 or 403 t2med_session_required, 404
// outlook_connector_update_required, else a listed code passes, else outlook_unavailable. The
// result is the given code itself or a fixed code.
std::string_view outlook_error_code(std::uint16_t status, ServerCode code);

}  // namespace ordalo::connector
