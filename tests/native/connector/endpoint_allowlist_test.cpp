/*
 * Tests the proxy's endpoint allow list: which request paths pass is_request_allowed with and
 * without a body, the query forms matched beyond the exact table, the path-length limit, and the
 * helpers that classify wallet writes, request form and session need. Three hand-written lists
 * give the expected forms for each of the 88 exact paths. One test checks that each path answers
 * in exactly its forms. Another compares the whole table from exact_allowed_paths against these
 * lists, so a row cannot be added, dropped or repeated unnoticed. The remaining tests feed
 * near-miss paths to show that matching is byte for byte, with no normalization.
 */
#include "connector/proxy/endpoint_allowlist.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ordalo::connector {
namespace {

// The list as it is defined, grouped by the forms each path allows. Written out independently of
// the production table so that a row added, lost or changed there shows up here.
const std::vector<std::string_view> kOnlyWithoutData = {
    "/v1/registration/connector-status",
    "/v1/registration/options",
    "/v1/t2med/avv/context",
    "/v1/t2med/backups/status",
    "/v1/t2med/cockpit",
    "/v1/t2med/combined-searches",
    "/v1/t2med/combined-searches/options",
    "/v1/t2med/email/history",
    "/v1/t2med/gdt/status",
    "/v1/t2med/invoices/options",
    "/v1/t2med/login-users",
    "/v1/t2med/message-history",
    "/v1/t2med/onboarding/status",
    "/v1/t2med/practice",
    "/v1/t2med/reminder-practice/calendar",
    "/v1/t2med/reminder-practice/status",
    "/v1/t2med/reminder-rules/status",
    "/v1/t2med/reminder-runtime/status",
    "/v1/t2med/reminders/outlook",
    "/v1/t2med/site-settings/options",
    "/v1/t2med/sms/options",
    "/v1/t2med/summary",
    "/v1/t2med/types",
    "/v1/t2med/wallet/snapshot",
    "/v1/t2med/wallet/status",
};
// Paths accepted only when the request carries data.
const std::vector<std::string_view> kOnlyWithData = {
    "/v1/registration/email-challenge",
    "/v1/registration/email-confirm",
    "/v1/registration/submit",
    "/v1/reminders/forecast",
    "/v1/reminders/preview",
    "/v1/t2med/avv/accept",
    "/v1/t2med/avv/access-challenge",
    "/v1/t2med/avv/access-confirm",
    "/v1/t2med/avv/download",
    "/v1/t2med/avv/prepare",
    "/v1/t2med/backups/create",
    "/v1/t2med/backups/inspect",
    "/v1/t2med/backups/restore",
    "/v1/t2med/combined-searches/execute",
    "/v1/t2med/email/deactivate",
    "/v1/t2med/email/recall-prepare",
    "/v1/t2med/email/recall-send",
    "/v1/t2med/email/status",
    "/v1/t2med/email/test",
    "/v1/t2med/email/verify",
    "/v1/t2med/enrollment/email-challenge",
    "/v1/t2med/enrollment/email-confirm",
    "/v1/t2med/enrollment/submit",
    "/v1/t2med/fhir/context",
    "/v1/t2med/gdt/remove",
    "/v1/t2med/gdt/setup",
    "/v1/t2med/invoices/batch-preview",
    "/v1/t2med/invoices/batch-step",
    "/v1/t2med/invoices/list",
    "/v1/t2med/invoices/prepare",
    "/v1/t2med/invoices/send",
    "/v1/t2med/invoices/settings",
    "/v1/t2med/onboarding/sync",
    "/v1/t2med/patient-lists",
    "/v1/t2med/patient-selection/prepare",
    "/v1/t2med/patient-selection/send",
    "/v1/t2med/recall-sms/prepare",
    "/v1/t2med/recall-sms/send",
    "/v1/t2med/recalls",
    "/v1/t2med/reminder-rules/import",
    "/v1/t2med/sms/quote",
    "/v1/t2med/sms/send",
    "/v1/t2med/sms/status",
    "/v1/t2med/wallet/challenge",
    "/v1/t2med/wallet/checkout",
    "/v1/t2med/wallet/confirm",
    "/v1/t2med/wallet/method-setup",
    "/v1/t2med/wallet/poll",
    "/v1/t2med/wallet/settings",
};
// Paths accepted both with and without data.
const std::vector<std::string_view> kBothForms = {
    "/v1/reminder-rules",
    "/v1/t2med/appointment-assignments",
    "/v1/t2med/chart-preferences",
    "/v1/t2med/consent-settings",
    "/v1/t2med/email-settings",
    "/v1/t2med/invoices/history",
    "/v1/t2med/invoices/templates",
    "/v1/t2med/patient-selection/templates",
    "/v1/t2med/recall-templates",
    "/v1/t2med/reminder-practice/rules",
    "/v1/t2med/sender-settings",
    "/v1/t2med/signature-settings",
    "/v1/t2med/sms-dispatch-settings",
    "/v1/t2med/tutorial",
};

// The expected answer for each of the two request forms.
struct Allowed {
  bool without_data;
  bool with_data;
};

// Asks about each form separately, and SCOPED_TRACE names the path in any failure.
void expect_forms(std::string_view path, Allowed expected) {
  SCOPED_TRACE(std::string(path));
  EXPECT_EQ(is_request_allowed(path, RequestForm::WithoutData), expected.without_data) << "without data";
  EXPECT_EQ(is_request_allowed(path, RequestForm::WithData), expected.with_data) << "with data";
}

TEST(EndpointAllowList, EveryListedPathInExactlyItsForms) {
  // The lists hold 25, 49 and 14 paths. The sum catches a path lost from these lists, which
  // neither loop below would notice.
  ASSERT_EQ(kOnlyWithoutData.size() + kOnlyWithData.size() + kBothForms.size(), 88u);
  for (auto path : kOnlyWithoutData) expect_forms(path, {true, false});
  for (auto path : kOnlyWithData) expect_forms(path, {false, true});
  for (auto path : kBothForms) expect_forms(path, {true, true});
}

TEST(EndpointAllowList, HoldsNoRowBeyondItsDefinition) {
  std::map<std::string_view, AllowedForms> expected;
  // emplace here quietly drops a path repeated in these lists, while the loop over the production
  // table below flags any row that appears twice.
  for (auto path : kOnlyWithoutData) expected.emplace(path, AllowedForms::WithoutData);
  for (auto path : kOnlyWithData) expected.emplace(path, AllowedForms::WithData);
  for (auto path : kBothForms) expected.emplace(path, AllowedForms::Both);
  std::map<std::string_view, AllowedForms> actual;
  for (const AllowedPath& row : exact_allowed_paths()) {
    EXPECT_TRUE(actual.emplace(row.path, row.forms).second) << "row twice: " << row.path;
  }
  // Equality requires exactly these 88 entries, so the query-form paths accepted further down are
  // not rows of this table.
  EXPECT_EQ(actual, expected);
}

// The prefix and "?site=" add up to 30 bytes before the name and the identifier. For "sender" that
// is 36 bytes plus the identifier.
std::string site_settings(std::string_view name, std::size_t identifier_bytes) {
  return "/v1/t2med/site-settings/" + std::string(name) + "?site=" + std::string(identifier_bytes, 'a');
}

TEST(EndpointAllowList, ComparesBytesExactly) {
  struct Case {
    std::string path;
    Allowed expected;
  };
  // Only the exact bytes of a listed path pass. A trailing slash or question mark, any query, a
  // changed case, a doubled slash, percent-encoding, a surrounding blank or an embedded NUL all
  // fail. The string built with length 19 keeps the NUL byte that a plain literal would end at.
  // The chart-status path used by device_access_request is refused as well.
  const Case cases[] = {
      {"/v1/t2med/summary", {true, false}},
      {"/v1/t2med/sms/send", {false, true}},
      {"/v1/t2med/tutorial", {true, true}},
      {"/v1/t2med/wallet/status", {true, false}},
      {"/v1/t2med/practice", {true, false}},
      {"/v1/t2med/practice/", {false, false}},
      {"/v1/t2med/practice?", {false, false}},
      {"/v1/t2med/practice?site=a", {false, false}},
      {"/V1/t2med/practice", {false, false}},
      {"/v1/T2med/practice", {false, false}},
      {"/v1//t2med/practice", {false, false}},
      {"/v1/t2med/practic%65", {false, false}},
      {" /v1/t2med/practice", {false, false}},
      {"/v1/t2med/practice ", {false, false}},
      {std::string("/v1/t2med/practice\0", 19), {false, false}},
      {"/v1/t2med/chart-status", {false, false}},
      {"/health", {false, false}},
      {"/v1/devices/enroll", {false, false}},
      {"", {false, false}},
  };
  for (const auto& c : cases) expect_forms(c.path, c.expected);
}

TEST(EndpointAllowList, QueryForms) {
  struct Case {
    std::string path;
    bool allowed;  // in both forms, or in neither
  };
  // In these cases the six site-settings names pass with a site identifier of 1 to 128 letters,
  // digits or underscores, and a hyphen is refused there. The templates group also accepts
  // hyphens, but the chart-settings group does not. Each form allows exactly one parameter, with
  // no fragment, no trailing slash before the query, and no extra or repeated key. "options"
  // passes only as the exact path without a query.
  const Case cases[] = {
      {site_settings("sender", 128), true},
      {site_settings("sender", 129), false},
      {site_settings("sender", 0), false},
      {site_settings("signature", 1), true},
      {site_settings("templates", 1), true},
      {site_settings("recall-templates", 1), true},
      {site_settings("invoice-templates", 1), true},
      {site_settings("selection-templates", 1), true},
      {site_settings("senderx", 1), false},
      {site_settings("sende", 1), false},
      {site_settings("Sender", 1), false},
      {site_settings("options", 1), false},
      {site_settings("", 1), false},
      {"/v1/t2med/site-settings/sender?site=Site_01", true},
      {"/v1/t2med/site-settings/sender?site=abc&x=1", false},
      {"/v1/t2med/site-settings/sender?site=abc?site=def", false},
      {"/v1/t2med/site-settings/sender?site=ab-c", false},
      {"/v1/t2med/site-settings/sender?site=a%62", false},
      {"/v1/t2med/site-settings/sender?site=ab c", false},
      {"/v1/t2med/site-settings/sender?site=\xc3\xa4", false},
      {"/v1/t2med/site-settings/sender?group=abc", false},
      {"/v1/t2med/site-settings/sender", false},
      {"/v1/t2med/site-settings/", false},
      {"/v1/t2med/site-settings/options?site=abc", false},
      {"/v1/t2med/site-settings/options/", false},
      {"/v1/templates", false},
      {"/v1/templates?group=", false},
      {"/v1/templates?group=abc_DEF_09", true},
      {"/v1/templates?group=abc-def", true},
      {"/v1/templates?group=" + std::string(128, '-'), true},
      {"/v1/templates?group=" + std::string(129, '-'), false},
      {"/v1/templates?group=abc#x", false},
      {"/v1/templates?group=abc&group=def", false},
      {"/v1/templates?site=abc", false},
      {"/v1/templates/?group=abc", false},
      {std::string("/v1/templates?group=abc\0", 24), false},
      {"/v1/t2med/chart-settings?group=abc_DEF_09", true},
      {"/v1/t2med/chart-settings?group=abc-def", false},
      {"/v1/t2med/chart-settings?group=" + std::string(128, 'Z'), true},
      {"/v1/t2med/chart-settings?group=" + std::string(129, 'Z'), false},
      {"/v1/t2med/chart-settings", false},
      {"/v1/t2med/chart-settings?group=", false},
  };
  for (const auto& c : cases) expect_forms(c.path, {c.allowed, c.allowed});
}

TEST(EndpointAllowList, RefusesTestAndSandboxPathsInEitherForm) {
  // Test and sandbox paths are refused whether or not the request carries data.
  for (std::string_view path : {
           "/v1/t2med/reminder-test/arm",
           "/v1/t2med/reminder-test/status",
           "/v1/t2med/reminder-test/cancel",
           "/v1/t2med/reminder-move-test/arm",
           "/v1/t2med/reminder-move-test/status",
           "/v1/t2med/reminder-move-test/cancel",
           "/v1/t2med/reminder-delete-test/arm",
           "/v1/t2med/reminder-delete-test/status",
           "/v1/t2med/reminder-delete-test/cancel",
           "/v1/t2med/sandbox-message",
           "/v1/t2med/sandbox-options",
       }) {
    expect_forms(path, {false, false});
  }
}

TEST(EndpointAllowList, RefusesPathsLongerThanTheLimit) {
  // The longest path the list can allow is a site-settings form with a 128-byte identifier, so a
  // long identifier shows the length limit and the identifier limit together.
  const std::string path = site_settings("sender", 215);
  // 30 + 6 + 215 = 251 bytes, one over kMaxRequestPathBytes, which puts the limit at 250.
  ASSERT_EQ(path.size(), kMaxRequestPathBytes + 1);
  expect_forms(path, {false, false});
}

TEST(EndpointAllowList, RequestFormFollowsTheData) {
  // A missing body and a JSON null both count as without data. An empty object, an empty array, an
  // empty string, zero and false all count as with data.
  EXPECT_EQ(request_form_of(std::nullopt), RequestForm::WithoutData);
  EXPECT_EQ(request_form_of(json::Value(nullptr)), RequestForm::WithoutData);
  for (const json::Value& data : {json::Value::object(), json::Value::array(), json::Value(""), json::Value(0),
                                  json::Value(false)}) {
    EXPECT_EQ(request_form_of(data), RequestForm::WithData) << data.dump();
  }
}

TEST(WalletWritePath, NamesTheFourWritesWhole) {
  struct Case {
    std::string_view path;
    bool write;
  };
  // Four paths count as wallet writes, compared whole. challenge and confirm take data but are not
  // writes. A query, a trailing slash or a capital letter breaks the match.
  const Case cases[] = {
      {"/v1/t2med/wallet/checkout", true},
      {"/v1/t2med/wallet/settings", true},
      {"/v1/t2med/wallet/poll", true},
      {"/v1/t2med/wallet/method-setup", true},
      {"/v1/t2med/wallet/status", false},
      {"/v1/t2med/wallet/snapshot", false},
      {"/v1/t2med/wallet/challenge", false},
      {"/v1/t2med/wallet/confirm", false},
      {"/v1/t2med/wallet/checkout?x=1", false},
      {"/v1/t2med/wallet/checkout/", false},
      {"/v1/t2med/wallet/Poll", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_wallet_write_path(c.path), c.write) << c.path;
}

TEST(SessionRequirement, ByThePathBeforeItsQuery) {
  struct Case {
    std::string_view path;
    bool required;
  };
  // Session need is judged on the part before "?". In these cases practice, chart-status,
  // chart-logout, login-users, chart-login and anything under "/v1/registration/" need no session,
  // while "/v1/registration" without its slash and an empty path do. A path that starts with "?"
  // has an empty part before the query. The sms/send path followed by a registration query is
  // judged by sms/send, so an exempt path written into the query does not count.
  const Case cases[] = {
      {"/v1/t2med/practice", false},
      {"/v1/t2med/practice?site=a", false},
      {"/v1/t2med/chart-status", false},
      {"/v1/t2med/chart-logout", false},
      {"/v1/t2med/login-users", false},
      {"/v1/t2med/chart-login", false},
      {"/v1/registration/options", false},
      {"/v1/registration/connector-status", false},
      {"/v1/registration/", false},
      {"/v1/registration", true},
      {"/V1/registration/options", true},
      {"/v1/t2med/chart-switch", true},
      {"/v1/t2med/chart-select-site", true},
      {"/v1/t2med/practice/", true},
      {"/v1/t2med/practices", true},
      {"/v1/templates?group=abc", true},
      {"/v1/t2med/sms/send?/v1/registration/", true},
      {"/v1/t2med/summary", true},
      {"?/v1/t2med/practice", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_requires_t2med_session(c.path), c.required) << c.path;
}

}  // namespace
}  // namespace ordalo::connector
