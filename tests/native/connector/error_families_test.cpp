#include "connector/proxy/error_families.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ordalo::connector {
namespace {

const std::vector<std::string_view> kWalletCodes = {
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

const std::vector<std::string_view> kSelectionCodes = {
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

const std::vector<std::string_view> kRecallMailCodes = {
    "recall_mail_changed",
    "recall_mail_expired",
    "recall_mail_invalid",
    "recall_mail_not_eligible",
    "recall_mail_sandbox",
};

// Near misses of listed codes: letter case, blanks, a lost or an extra byte.
std::vector<std::string> near_misses(std::string_view code) {
  std::string upper(code);
  upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
  return {upper, std::string(code) + " ", " " + std::string(code), std::string(code.substr(1)),
          std::string(code) + "x"};
}

TEST(WalletErrorCode, PassesEveryListedCodeWhateverTheStatus) {
  ASSERT_EQ(kWalletCodes.size(), 22u);
  for (auto code : kWalletCodes) {
    for (std::uint16_t status : {400, 404, 409, 500}) {
      EXPECT_EQ(wallet_error_code(status, code), code) << status;
    }
    for (const auto& miss : near_misses(code)) {
      EXPECT_EQ(wallet_error_code(409, miss), "wallet_request_failed") << miss;
    }
  }
}

TEST(WalletErrorCode, StandsInForOtherCodes) {
  struct Case {
    std::uint16_t status;
    ServerCode code;
    std::string_view expected;
  };
  const Case cases[] = {
      {404, "wallet_topup_pending", "wallet_topup_pending"},
      {404, std::nullopt, "wallet_not_enabled"},
      {404, "some_new_code", "wallet_not_enabled"},
      {500, "multi_practice_feature_unavailable", "wallet_not_enabled"},
      {400, "multi_practice_feature_unavailable", "wallet_not_enabled"},
      {500, "Multi_practice_feature_unavailable", "wallet_request_failed"},
      {409, "some_new_code", "wallet_request_failed"},
      {401, std::nullopt, "wallet_request_failed"},
      {500, "", "wallet_request_failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wallet_error_code(c.status, c.code), c.expected) << c.status << " " << c.code.value_or("(none)");
  }
}

TEST(SelectionErrorAllowed, ExactlyTheListedCodes) {
  ASSERT_EQ(kSelectionCodes.size(), 18u);
  for (auto code : kSelectionCodes) {
    EXPECT_TRUE(selection_error_allowed(code)) << code;
    for (const auto& miss : near_misses(code)) EXPECT_FALSE(selection_error_allowed(miss)) << miss;
  }
  EXPECT_FALSE(selection_error_allowed(std::nullopt));
  EXPECT_FALSE(selection_error_allowed(""));
  EXPECT_FALSE(selection_error_allowed("consent_missing"));
}

TEST(RecallMailErrorAllowed, OnlyOnTheTwoRecallMailPaths) {
  for (auto code : kRecallMailCodes) {
    EXPECT_TRUE(recall_mail_error_allowed("/v1/t2med/email/recall-send", code)) << code;
    EXPECT_TRUE(recall_mail_error_allowed("/v1/t2med/email/recall-prepare", code)) << code;
    EXPECT_FALSE(recall_mail_error_allowed("/v1/t2med/email/recall-send?x=1", code)) << code;
    EXPECT_FALSE(recall_mail_error_allowed("/v1/t2med/email/recall-send/", code)) << code;
    EXPECT_FALSE(recall_mail_error_allowed("/v1/t2med/email/history", code)) << code;
    for (const auto& miss : near_misses(code)) {
      EXPECT_FALSE(recall_mail_error_allowed("/v1/t2med/email/recall-send", miss)) << miss;
    }
  }
  EXPECT_FALSE(recall_mail_error_allowed("/v1/t2med/email/recall-send", std::nullopt));
  EXPECT_FALSE(recall_mail_error_allowed("/v1/t2med/email/recall-send", "recall_mail_reply_required"));
}

TEST(OutlookErrorCode, StatusFirstThenCode) {
  struct Case {
    std::uint16_t status;
    ServerCode code;
    std::string_view expected;
  };
  const Case cases[] = {
      {404, "outlook_too_large", "outlook_connector_update_required"},
      {404, std::nullopt, "outlook_connector_update_required"},
      {403, "outlook_scan_incomplete", "t2med_session_required"},
      {401, std::nullopt, "t2med_session_required"},
      {500, "outlook_scan_incomplete", "outlook_scan_incomplete"},
      {400, "outlook_too_large", "outlook_too_large"},
      {500, "t2med_session_required", "outlook_unavailable"},
      {500, "Outlook_too_large", "outlook_unavailable"},
      {500, "outlook_too_large ", "outlook_unavailable"},
      {409, std::nullopt, "outlook_unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outlook_error_code(c.status, c.code), c.expected) << c.status << " " << c.code.value_or("(none)");
  }
}

}  // namespace
}  // namespace ordalo::connector
