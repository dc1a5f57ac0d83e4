/*
 * Holds fixed lists of reason codes per API area and checks a server code against them by linear
 * search. The wallet and outlook functions return either the caller's code itself, a view into the
 * caller's bytes, or a fixed literal; the selection and recall-mail checks only answer whether the
 * code may pass.
 */
#include "connector/proxy/error_families.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace ordalo::connector {

namespace {

constexpr std::array<std::string_view, 22> kWalletCodes = {
    "email_code_invalid",
    "email_delivery_failed",
    "email_rate_limited",
    "practice_access_unavailable",
    "practice_scope_unverified",
    "practice_switch_busy",
    "t2med_session_required",
    "wallet_method_setup_invalid",
    "wallet_method_setup_unknown",
    "wallet_not_enabled",
    "wallet_outcome_unknown",
    "wallet_payment_blocked",
    "wallet_payment_method_required",
    "wallet_registration_required",
    "wallet_request_invalid",
    "wallet_scope_unavailable",
    "wallet_settings_conflict",
    "wallet_settings_invalid",
    "wallet_status_unavailable",
    "wallet_topup_conflict",
    "wallet_topup_invalid",
    "wallet_topup_pending",
};

constexpr std::array<std::string_view, 18> kSelectionCodes = {
    "combined_results_changed",
    "combined_results_expired",
    "combined_results_input_invalid",
    "combined_results_limit",
    "combined_results_unsupported",
    "kv_scope_unverified",
    "mail_reply_to_required",
    "selection_busy",
    "selection_claim_conflict",
    "selection_input_invalid",
    "selection_preview_expired",
    "selection_recipient_not_eligible",
    "selection_template_changed",
    "selection_template_invalid",
    "selection_template_not_found",
    "selection_template_unavailable",
    "selection_template_version_conflict",
    "t2med_session_required",
};

constexpr std::array<std::string_view, 5> kRecallMailCodes = {
    "recall_mail_changed",
    "recall_mail_expired",
    "recall_mail_invalid",
    "recall_mail_not_eligible",
    "recall_mail_sandbox",
};
constexpr std::array<std::string_view, 2> kRecallMailPaths = {
    "/v1/t2med/email/recall-send",
    "/v1/t2med/email/recall-prepare",
};

constexpr std::array<std::string_view, 2> kOutlookCodes = {
    "outlook_too_large",
    "outlook_scan_incomplete",
};

// An absent code is never listed; comparison is by whole string, byte for byte.
bool listed(std::span<const std::string_view> list, ServerCode code) {
  return code && std::ranges::find(list, *code) != list.end();
}

}  // namespace

std::string_view wallet_error_code(std::uint16_t status, ServerCode code) {
  // The list comes before any status check, so status 404 with wallet_topup_pending still returns
  // wallet_topup_pending.
  if (listed(kWalletCodes, code)) return *code;
  // An optional compared with a literal is false when empty, so no code falls through to the
  // status check.
  if (code == "multi_practice_feature_unavailable") return "wallet_not_enabled";
  if (status == 404) return "wallet_not_enabled";
  return "wallet_request_failed";
}

bool selection_error_allowed(ServerCode code) { return listed(kSelectionCodes, code); }

bool recall_mail_error_allowed(std::string_view path, ServerCode code) {
  // The path must equal a listed one whole; a query suffix makes it fail.
  return std::ranges::find(kRecallMailPaths, path) != kRecallMailPaths.end() && listed(kRecallMailCodes, code);
}

std::string_view outlook_error_code(std::uint16_t status, ServerCode code) {
  // Status wins over code: 403 with outlook_too_large yields t2med_session_required.
  if (status == 401 || status == 403) return "t2med_session_required";
  if (status == 404) return "outlook_connector_update_required";
  if (listed(kOutlookCodes, code)) return *code;
  return "outlook_unavailable";
}

}  // namespace ordalo::connector
