/*
 * Table tests for two mappings that turn an HTTP status and an optional server error code into one
 * fixed client-facing code. Each row makes one call, and a failing row prints its status and its
 * code, or "(none)" when there is no code. The wallet mapping passes a listed code through at any
 * status and otherwise picks one of two fallbacks by status. The second mapping decides by status
 * first and looks at the code only for the remaining statuses.
 */
#include "connector/proxy/error_families.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace ordalo::connector {
namespace {

TEST(WalletErrorCode, StandsInForOtherCodes) {
  struct Case {
    std::uint16_t status;
    ServerCode code;
    std::string_view expected;
  };
  // Any 404 falls back to wallet_not_enabled, and so does the multi-practice code at 400 or 500;
  // everything else becomes wallet_request_failed, including an empty code. A code matches only as
  // a whole: a changed letter case, a trailing space or a missing letter loses the match.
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
      // Listed codes pass whole only, whatever the status.
      {409, "wallet_topup_pending", "wallet_topup_pending"},
      {500, "practice_switch_busy", "practice_switch_busy"},
      {409, "Wallet_topup_pending", "wallet_request_failed"},
      {409, "wallet_topup_pending ", "wallet_request_failed"},
      {404, "wallet_topup_pendin", "wallet_not_enabled"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wallet_error_code(c.status, c.code), c.expected) << c.status << " " << c.code.value_or("(none)");
  }
}

TEST(OutlookErrorCode, StatusFirstThenCode) {
  struct Case {
    std::uint16_t status;
    ServerCode code;
    std::string_view expected;
  };
  // Status wins over code: 404 always gives the update-required code, and 401 or 403 give the
  // session-required code even when a listed code is sent. For other statuses only the two listed
  // codes pass through, exactly as written; any other code, even one that is a fixed result
  // elsewhere, becomes outlook_unavailable.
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
