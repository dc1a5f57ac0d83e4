/*
 * Checks request_time_limit, which maps a request path to an optional time limit, against a table
 * of expected limits, and checks that TimeScale divides a limit by its divisor. The first test
 * visits every exact allowed path. It expects the table's limit for that path, or nullopt when the
 * path is not in the table. The second test probes query strings, chart routes and how prefix and
 * equality rules treat a query or a trailing slash. Both tests compare results as describe text,
 * so a failure prints a readable form of each side.
 */
#include "connector/proxy/request_timeouts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "connector/proxy/endpoint_allowlist.hpp"

namespace ordalo::connector {
namespace {

using namespace std::chrono_literals;
using Limit = std::optional<std::chrono::seconds>;

// Turns a limit into text for comparison: 45s becomes "45 s" and nullopt becomes "client's own".
// Expected and actual values then compare as strings and print plainly when they differ.
std::string describe(Limit limit) { return limit ? std::to_string(limit->count()) + " s" : "client's own"; }

// The limits of the allowed paths as they result from the chain; every other allowed path keeps
// the client's own limit.
const std::map<std::string_view, std::chrono::seconds> kAllowedPathLimits = {
    {"/v1/t2med/site-settings/options", 28s},
    {"/v1/t2med/avv/accept", 45s},
    {"/v1/t2med/avv/access-challenge", 45s},
    {"/v1/t2med/avv/access-confirm", 45s},
    {"/v1/t2med/avv/context", 45s},
    {"/v1/t2med/avv/download", 45s},
    {"/v1/t2med/avv/prepare", 45s},
    {"/v1/t2med/enrollment/email-challenge", 45s},
    {"/v1/t2med/enrollment/email-confirm", 45s},
    {"/v1/t2med/enrollment/submit", 45s},
    {"/v1/t2med/onboarding/status", 45s},
    {"/v1/t2med/onboarding/sync", 45s},
    {"/v1/t2med/wallet/challenge", 75s},
    {"/v1/t2med/wallet/checkout", 75s},
    {"/v1/t2med/wallet/confirm", 75s},
    {"/v1/t2med/wallet/method-setup", 75s},
    {"/v1/t2med/wallet/poll", 75s},
    {"/v1/t2med/wallet/settings", 75s},
    {"/v1/t2med/wallet/snapshot", 75s},
    {"/v1/t2med/wallet/status", 75s},
    {"/v1/t2med/backups/create", 90s},
    {"/v1/t2med/backups/inspect", 90s},
    {"/v1/t2med/backups/restore", 90s},
    {"/v1/t2med/backups/status", 90s},
    {"/v1/t2med/sms/options", 90s},
    {"/v1/t2med/sms/quote", 90s},
    {"/v1/t2med/sms/send", 90s},
    {"/v1/t2med/sms/status", 90s},
    {"/v1/t2med/combined-searches/execute", 90s},
    {"/v1/t2med/invoices/send", 120s},
    {"/v1/t2med/invoices/prepare", 120s},
    {"/v1/t2med/invoices/batch-step", 120s},
    {"/v1/t2med/sms-dispatch-settings", 120s},
    {"/v1/t2med/invoices/batch-preview", 300s},
    {"/v1/t2med/recall-sms/send", 300s},
    {"/v1/t2med/recall-sms/prepare", 300s},
    {"/v1/t2med/email/recall-send", 300s},
    {"/v1/t2med/email/recall-prepare", 300s},
    {"/v1/t2med/patient-selection/send", 300s},
    {"/v1/t2med/patient-selection/prepare", 300s},
};

TEST(RequestTimeLimit, EveryAllowedPath) {
  // Counts table hits. A table entry missing from exact_allowed_paths is never visited by the
  // loop, so the final check catches it.
  std::size_t with_own_limit = 0;
  for (const AllowedPath& row : exact_allowed_paths()) {
    const auto listed = kAllowedPathLimits.find(row.path);
    std::string expected = "client's own";
    if (listed != kAllowedPathLimits.end()) {
      expected = describe(listed->second);
      ++with_own_limit;
    }
    // The path is streamed into the failure message, so a mismatch names the route.
    EXPECT_EQ(describe(request_time_limit(row.path)), expected) << row.path;
  }
  EXPECT_EQ(with_own_limit, kAllowedPathLimits.size()) << "every path of the table is an allowed path";
}

// Covers paths outside the exact list. Site-settings queries and the chart-select-site,
// chart-status, chart-switch and chart-login routes get 28 s, while chart-logout, patient-context
// and gdt/launch keep the client's limit. A query after backups/status still matches, giving 90 s,
// but one after invoices/send does not. Bare "/v1/t2med/sms" and "/v1/t2med/wallet" match nothing,
// the reminder test routes get 90 s, and an empty path gets nullopt.
TEST(RequestTimeLimit, QueryFormsChartPathsAndRuleEdges) {
  const std::pair<std::string_view, Limit> cases[] = {
      {"/v1/t2med/site-settings/sender?site=abc", 28s},
      {"/v1/t2med/site-settings/selection-templates?site=abc", 28s},
      {"/v1/t2med/chart-select-site", 28s},
      {"/v1/t2med/chart-status", 28s},
      {"/v1/t2med/chart-switch", 28s},
      {"/v1/t2med/chart-login", 28s},
      {"/v1/t2med/chart-logout", std::nullopt},
      {"/v1/t2med/patient-context", std::nullopt},
      {"/v1/t2med/gdt/launch", std::nullopt},
      {"/v1/t2med/chart-settings?group=abc", std::nullopt},
      {"/v1/templates?group=abc", std::nullopt},
      // Prefix rules see the query as part of the path; equality rules do not match with one.
      {"/v1/t2med/backups/status?x=1", 90s},
      {"/v1/t2med/email/recall-send?x=1", std::nullopt},
      {"/v1/t2med/recall-sms/send?x=1", std::nullopt},
      {"/v1/t2med/patient-selection/send/", std::nullopt},
      {"/v1/t2med/combined-searches/execute?x=1", std::nullopt},
      {"/v1/t2med/invoices/send?x=1", std::nullopt},
      {"/v1/t2med/sms-dispatch-settings?x=1", std::nullopt},
      {"/v1/t2med/sms", std::nullopt},
      {"/v1/t2med/wallet", std::nullopt},
      {"/v1/t2med/reminder-test/arm", 90s},
      {"/v1/t2med/reminder-move-test/status", 90s},
      {"/v1/t2med/reminder-delete-test/cancel", 90s},
      {"", std::nullopt},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(describe(request_time_limit(path)), describe(expected)) << path;
  }
}

// A default TimeScale leaves a limit unchanged. A divisor of 1000 turns 300 s into 300 ms and 28 s
// into 28 ms, so every limit shrinks by the same factor and their order is kept.
TEST(TimeScale, DividesEveryLimitAlike) {
  EXPECT_EQ(TimeScale{}(300s), 300s);
  EXPECT_EQ(TimeScale{.divisor = 1000}(300s), 300ms);
  EXPECT_EQ(TimeScale{.divisor = 1000}(28s), 28ms);
}

}  // namespace
}  // namespace ordalo::connector
