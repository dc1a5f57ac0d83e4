/*
 * Decides from compiled-in tables whether a page may send a path in a given form, and whether the
 * path needs the T2med session. An exact path is found by binary search in the sorted row table
 * and checked against that row's forms. A path with no row is tried against three query forms of
 * base, name, key and identifier, which admit both forms. Static asserts check at build time that
 * the rows stay sorted and number 88, that no test or sandbox path is a row, and that every wallet
 * write is a row allowed only with data.
 */
#include "connector/proxy/endpoint_allowlist.hpp"

#include <algorithm>
#include <array>

namespace ordalo::connector {

namespace {

using enum AllowedForms;

// Every path the page may call by name, with the forms it may use. Kept in strictly ascending
// byte order so that a lookup is a binary search over whole strings.
constexpr auto kExactPaths = std::to_array<AllowedPath>({
    {"/v1/registration/connector-status", WithoutData},
    {"/v1/registration/email-challenge", WithData},
    {"/v1/registration/email-confirm", WithData},
    {"/v1/registration/options", WithoutData},
    {"/v1/registration/submit", WithData},
    {"/v1/reminder-rules", Both},
    {"/v1/reminders/forecast", WithData},
    {"/v1/reminders/preview", WithData},
    {"/v1/t2med/appointment-assignments", Both},
    {"/v1/t2med/avv/accept", WithData},
    {"/v1/t2med/avv/access-challenge", WithData},
    {"/v1/t2med/avv/access-confirm", WithData},
    {"/v1/t2med/avv/context", WithoutData},
    {"/v1/t2med/avv/download", WithData},
    {"/v1/t2med/avv/prepare", WithData},
    {"/v1/t2med/backups/create", WithData},
    {"/v1/t2med/backups/inspect", WithData},
    {"/v1/t2med/backups/restore", WithData},
    {"/v1/t2med/backups/status", WithoutData},
    {"/v1/t2med/chart-preferences", Both},
    {"/v1/t2med/cockpit", WithoutData},
    {"/v1/t2med/combined-searches", WithoutData},
    {"/v1/t2med/combined-searches/execute", WithData},
    {"/v1/t2med/combined-searches/options", WithoutData},
    {"/v1/t2med/consent-settings", Both},
    {"/v1/t2med/email-settings", Both},
    {"/v1/t2med/email/deactivate", WithData},
    {"/v1/t2med/email/history", WithoutData},
    {"/v1/t2med/email/recall-prepare", WithData},
    {"/v1/t2med/email/recall-send", WithData},
    {"/v1/t2med/email/status", WithData},
    {"/v1/t2med/email/test", WithData},
    {"/v1/t2med/email/verify", WithData},
    {"/v1/t2med/enrollment/email-challenge", WithData},
    {"/v1/t2med/enrollment/email-confirm", WithData},
    {"/v1/t2med/enrollment/submit", WithData},
    {"/v1/t2med/fhir/context", WithData},
    {"/v1/t2med/gdt/remove", WithData},
    {"/v1/t2med/gdt/setup", WithData},
    {"/v1/t2med/gdt/status", WithoutData},
    {"/v1/t2med/invoices/batch-preview", WithData},
    {"/v1/t2med/invoices/batch-step", WithData},
    {"/v1/t2med/invoices/history", Both},
    {"/v1/t2med/invoices/list", WithData},
    {"/v1/t2med/invoices/options", WithoutData},
    {"/v1/t2med/invoices/prepare", WithData},
    {"/v1/t2med/invoices/send", WithData},
    {"/v1/t2med/invoices/settings", WithData},
    {"/v1/t2med/invoices/templates", Both},
    {"/v1/t2med/login-users", WithoutData},
    {"/v1/t2med/message-history", WithoutData},
    {"/v1/t2med/onboarding/status", WithoutData},
    {"/v1/t2med/onboarding/sync", WithData},
    {"/v1/t2med/patient-lists", WithData},
    {"/v1/t2med/patient-selection/prepare", WithData},
    {"/v1/t2med/patient-selection/send", WithData},
    {"/v1/t2med/patient-selection/templates", Both},
    {"/v1/t2med/practice", WithoutData},
    {"/v1/t2med/recall-sms/prepare", WithData},
    {"/v1/t2med/recall-sms/send", WithData},
    {"/v1/t2med/recall-templates", Both},
    {"/v1/t2med/recalls", WithData},
    {"/v1/t2med/reminder-practice/calendar", WithoutData},
    {"/v1/t2med/reminder-practice/rules", Both},
    {"/v1/t2med/reminder-practice/status", WithoutData},
    {"/v1/t2med/reminder-rules/import", WithData},
    {"/v1/t2med/reminder-rules/status", WithoutData},
    {"/v1/t2med/reminder-runtime/status", WithoutData},
    {"/v1/t2med/reminders/outlook", WithoutData},
    {"/v1/t2med/sender-settings", Both},
    {"/v1/t2med/signature-settings", Both},
    {"/v1/t2med/site-settings/options", WithoutData},
    {"/v1/t2med/sms-dispatch-settings", Both},
    {"/v1/t2med/sms/options", WithoutData},
    {"/v1/t2med/sms/quote", WithData},
    {"/v1/t2med/sms/send", WithData},
    {"/v1/t2med/sms/status", WithData},
    {"/v1/t2med/summary", WithoutData},
    {"/v1/t2med/tutorial", Both},
    {"/v1/t2med/types", WithoutData},
    {"/v1/t2med/wallet/challenge", WithData},
    {"/v1/t2med/wallet/checkout", WithData},
    {"/v1/t2med/wallet/confirm", WithData},
    {"/v1/t2med/wallet/method-setup", WithData},
    {"/v1/t2med/wallet/poll", WithData},
    {"/v1/t2med/wallet/settings", WithData},
    {"/v1/t2med/wallet/snapshot", WithoutData},
    {"/v1/t2med/wallet/status", WithoutData},
});

// Fails on the first neighbouring pair where the left path is not smaller than the right, so a
// duplicate path counts as out of order just as a swapped pair does; no such pair means strictly
// ascending.
constexpr bool strictly_ascending(std::span<const AllowedPath> rows) {
  return std::ranges::adjacent_find(rows, std::ranges::greater_equal{}, &AllowedPath::path) == rows.end();
}
// Pins the row count: adding or removing a path also needs this number changed, so a row cannot
// slip in or out unnoticed.
static_assert(kExactPaths.size() == 88);
static_assert(strictly_ascending(kExactPaths), "the binary search needs the rows in ascending byte order");

// lower_bound projects each row to its path and yields the first row not less than the given path;
// only an exact equal is a match, so /v1/t2med/wallet lands on the row /v1/t2med/wallet/challenge
// and is refused. Being constexpr, it also serves the static asserts below.
constexpr const AllowedPath* find_exact_row(std::string_view path) {
  const auto* row = std::ranges::lower_bound(kExactPaths, path, {}, &AllowedPath::path);
  if (row == kExactPaths.end() || row->path != path) return nullptr;
  return row;
}

// The server's test and sandbox endpoints: never to be reached from a page, whatever the form.
// They are named so that the build fails if one of them ever becomes a row.
constexpr std::array<std::string_view, 11> kRefusedPaths = {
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
};
// Build-time check through the same lookup the requests use: if any refused path were added as a
// row, compilation stops.
static_assert(std::ranges::none_of(kRefusedPaths, [](std::string_view path) { return find_exact_row(path); }));

constexpr std::array<std::string_view, 4> kWalletWritePaths = {
    "/v1/t2med/wallet/checkout",
    "/v1/t2med/wallet/settings",
    "/v1/t2med/wallet/poll",
    "/v1/t2med/wallet/method-setup",
};
// Checks each wallet write both ways at build time: it must be a row, and its forms must be
// exactly WithData, so Both fails too.
static_assert(std::ranges::all_of(kWalletWritePaths, [](std::string_view path) {
  const AllowedPath* row = find_exact_row(path);
  return row && row->forms == WithData;
}), "a wallet write is allowed only with data");

// Which bytes an identifier after a query key may hold; the hyphen is allowed only where a form
// asks for it.
enum class IdentifierBytes { LettersDigitsUnderscore, LettersDigitsUnderscoreHyphen };
// An identifier is 1 to 128 bytes; an empty or longer one refuses the path.
constexpr std::size_t kMaxIdentifierBytes = 128;

// A path of the form base + name + key + identifier, allowed in both forms. The identifier runs
// to the end of the path, so a second parameter or a second '?' makes the path refused.
struct QueryForm {
  // Compared as a plain prefix; the site-settings base ends in '/', the two group bases do not.
  std::string_view base;
  std::span<const std::string_view> names;  // exactly one of them follows the base
  // Holds the '?' and the '=', so the identifier starts right after it.
  std::string_view key;
  IdentifierBytes identifier;
};

// Each name sits between the base and ?site=, as in /v1/t2med/site-settings/sender?site=main.
constexpr std::string_view kSiteSettingNames[] = {
    "sender", "signature", "templates", "recall-templates", "invoice-templates", "selection-templates",
};
// A single empty name, so for the group forms the key must follow the base directly, as in
// /v1/templates?group=a-1.
constexpr std::string_view kNoName[] = {""};

// The three paths with a query; a path matching one is allowed with or without data, since
// is_request_allowed checks no form for them.
constexpr std::array kQueryForms = {
    QueryForm{"/v1/t2med/site-settings/", kSiteSettingNames, "?site=", IdentifierBytes::LettersDigitsUnderscore},
    QueryForm{"/v1/t2med/chart-settings", kNoName, "?group=", IdentifierBytes::LettersDigitsUnderscore},
    QueryForm{"/v1/templates", kNoName, "?group=", IdentifierBytes::LettersDigitsUnderscoreHyphen},
};

// Letters of either case, digits and '_' always pass; '-' passes only for the hyphen kind. Any
// other byte, '?', '&', '=' and '%' included, fails.
constexpr bool is_identifier_byte(char c, IdentifierBytes allowed) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return true;
  return c == '-' && allowed == IdentifierBytes::LettersDigitsUnderscoreHyphen;
}

// The whole rest of the path must qualify; since the identifier runs to the end, this is where a
// trailing parameter is refused.
constexpr bool is_identifier(std::string_view text, IdentifierBytes allowed) {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  return std::ranges::all_of(text, [allowed](char c) { return is_identifier_byte(c, allowed); });
}

// Names hold no '?', so "name followed by the key" is the same as "the bytes before the first
// key are the name".
constexpr bool matches(const QueryForm& form, std::string_view path) {
  // Traced for /v1/t2med/site-settings/sender?site=main_1: stripping the base leaves
  // sender?site=main_1, the name leaves ?site=main_1, the key leaves main_1, an identifier. With
  // ?site=a&b the rest a&b fails on '&'.
  if (!path.starts_with(form.base)) return false;
  path.remove_prefix(form.base.size());
  for (std::string_view name : form.names) {
    std::string_view rest = path;
    if (!rest.starts_with(name)) continue;
    rest.remove_prefix(name.size());
    if (!rest.starts_with(form.key)) continue;
    rest.remove_prefix(form.key.size());
    return is_identifier(rest, form.identifier);
  }
  // No name matched, or a name matched but the key did not follow it.
  return false;
}

// Maps a row's allowed forms onto the form of one request; Both admits either.
constexpr bool admits(AllowedForms forms, RequestForm form) {
  switch (forms) {
    case WithoutData: return form == RequestForm::WithoutData;
    case WithData: return form == RequestForm::WithData;
    case Both: return true;
  }
  // Reached only for a value outside the three enumerators, which is then refused.
  return false;
}

// Paths that never need the T2med session, in addition to everything under the prefix.
constexpr std::array<std::string_view, 5> kSessionFreePaths = {
    "/v1/t2med/practice",
    "/v1/t2med/chart-status",
    "/v1/t2med/chart-logout",
    "/v1/t2med/login-users",
    "/v1/t2med/chart-login",
};
// A prefix compared on the part before the query, so /v1/registration with no trailing slash is
// not session-free.
constexpr std::string_view kSessionFreePrefix = "/v1/registration/";

}  // namespace

// A present record holding JSON null counts like absent data.
RequestForm request_form_of(const std::optional<json::Record>& data) {
  if (!data || data->is_null()) return RequestForm::WithoutData;
  return RequestForm::WithData;
}

bool is_request_allowed(std::string_view path, RequestForm form) {
  // Length check first, so an overlong path is never searched or matched.
  if (path.size() > kMaxRequestPathBytes) return false;
  // Only `options` is a row under the site-settings base, so every other path there is left to
  // its query form, as for the two group forms.
  if (const AllowedPath* row = find_exact_row(path)) return admits(row->forms, form);
  // A path with a row is decided by that row alone; the query forms are tried only when no row
  // matches, and they ignore the form.
  return std::ranges::any_of(kQueryForms, [path](const QueryForm& query) { return matches(query, path); });
}

bool is_wallet_write_path(std::string_view path) {
  // Linear search over four entries; the path must equal one whole, so any query makes it not a
  // wallet write.
  return std::ranges::find(kWalletWritePaths, path) != kWalletWritePaths.end();
}

bool path_requires_t2med_session(std::string_view path) {
  // substr with npos keeps the whole path when there is no '?'. Example: /v1/t2med/practice?x=1
  // becomes /v1/t2med/practice, a session-free path; the empty path is neither listed nor under
  // the prefix, so it needs the session.
  const std::string_view before_query = path.substr(0, path.find('?'));
  if (std::ranges::find(kSessionFreePaths, before_query) != kSessionFreePaths.end()) return false;
  return !before_query.starts_with(kSessionFreePrefix);
}

// The array converts to a read-only span over static storage, valid for the program's lifetime.
std::span<const AllowedPath> exact_allowed_paths() { return kExactPaths; }

}  // namespace ordalo::connector
