/*
 * Chooses the time limit for a forwarded request from its path. A fixed table of exact paths holds
 * the long operations. An ordered chain of rules, matched by path prefix or exact path, is then
 * walked from first to last, and each match overwrites the limit found so far. One row of the
 * chain defers to the fixed table. A path that no rule matches gets no limit, and the caller keeps
 * its own default.
 */
#include "connector/proxy/request_timeouts.hpp"

#include <algorithm>
#include <array>

namespace ordalo::connector {

namespace {

using namespace std::chrono_literals;

struct BaseTimeout {
  std::string_view path;
  std::chrono::seconds limit;
};

// Compared by exact equality, so '/v1/t2med/recall-sms/send?x=1' finds no row here.
constexpr std::array<BaseTimeout, 7> kBaseTimeouts = {{
    {"/v1/t2med/recall-sms/send", 300s},
    {"/v1/t2med/recall-sms/prepare", 300s},
    {"/v1/t2med/email/recall-send", 300s},
    {"/v1/t2med/email/recall-prepare", 300s},
    {"/v1/t2med/patient-selection/send", 300s},
    {"/v1/t2med/patient-selection/prepare", 300s},
    {"/v1/t2med/combined-searches/execute", 90s},
}};

// One rule of the chain: it matches when the path begins with one of `begins_with` or is one of
// `is` (unused entries stay empty), or, for the row marked so, when the base table has the path.
struct TimeLimitRule {
  std::array<std::string_view, 3> begins_with{};
  std::array<std::string_view, 4> is{};
  std::chrono::seconds limit{};
  bool from_base_table = false;
};

// Every matching rule replaces the limit of the rules before it: the last match wins.
constexpr std::array<TimeLimitRule, 11> kTimeLimitRules = {{
    {.begins_with = {"/v1/t2med/backups/"}, .limit = 90s},
    {.is = {"/v1/t2med/email/recall-send"}, .limit = 300s},
    {.is = {"/v1/t2med/invoices/send", "/v1/t2med/invoices/prepare", "/v1/t2med/invoices/batch-step"}, .limit = 120s},
    {.is = {"/v1/t2med/invoices/batch-preview"}, .limit = 300s},
    {.begins_with = {"/v1/t2med/avv/", "/v1/t2med/enrollment/", "/v1/t2med/onboarding/"}, .limit = 45s},
    {.begins_with = {"/v1/t2med/wallet/"}, .limit = 75s},
    {.begins_with = {"/v1/t2med/sms/"}, .limit = 90s},
    {.is = {"/v1/t2med/sms-dispatch-settings"}, .limit = 120s},
    {.from_base_table = true},
    {.begins_with = {"/v1/t2med/reminder-test/", "/v1/t2med/reminder-move-test/", "/v1/t2med/reminder-delete-test/"},
     .limit = 90s},
    {.begins_with = {"/v1/t2med/site-settings/"},
     .is = {"/v1/t2med/chart-select-site", "/v1/t2med/chart-status", "/v1/t2med/chart-switch", "/v1/t2med/chart-login"},
     .limit = 28s},
}};

// Unused slots are skipped because every path starts with the empty string. Without the emptiness
// checks, a rule's blank slots would match every path.
bool matches(const TimeLimitRule& rule, std::string_view path) {
  const bool prefix = std::ranges::any_of(rule.begins_with, [path](std::string_view begin) {
    return !begin.empty() && path.starts_with(begin);
  });
  const bool equal = std::ranges::any_of(rule.is, [path](std::string_view whole) {
    return !whole.empty() && path == whole;
  });
  return prefix || equal;
}

}  // namespace

std::optional<std::chrono::seconds> request_timeout_for_path(std::string_view path) {
  const auto* row = std::ranges::find(kBaseTimeouts, path, &BaseTimeout::path);
  if (row == kBaseTimeouts.end()) return std::nullopt;
  return row->limit;
}

// For '/v1/t2med/email/recall-send', the second rule sets 300 s and the base-table row sets 300 s
// again. For '/v1/t2med/sms/send', only the sms prefix rule matches, giving 90 s.
// '/v1/t2med/patient-selection/send' gets its 300 s from the base-table row alone.
std::optional<std::chrono::seconds> request_time_limit(std::string_view path) {
  std::optional<std::chrono::seconds> limit;
  for (const TimeLimitRule& rule : kTimeLimitRules) {
    // This row only overwrites when the table has the path, so it never clears a limit that an
    // earlier rule set.
    if (rule.from_base_table) {
      if (auto base = request_timeout_for_path(path)) limit = base;
    } else if (matches(rule, path)) {
      limit = rule.limit;
    }
  }
  return limit;
}

}  // namespace ordalo::connector
