/*
 * Pins how answer_error_text turns a request (path, HTTP status, ad-hoc mail flag) and the
 * optional server code of a failed answer into the text the user sees. That text is either the
 * code passed through unchanged, a fixed German sentence, or a fallback chosen by family or by
 * status. The big table follows the rule order of the mapping, one block per path family. Later
 * tests cover exact matching of listed codes, per-path sentence tables, the mail families, when
 * the code is read at all, allowed mail codes, code shape, extraction from a JSON body and ad-hoc
 * detection.
 */
#include "connector/answer_mapping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ordalo::connector {
namespace {

// These are the generic rule's fallbacks, picked by status alone. The practice rows at the end get
// the conflict text for 409, the unauthorized text for 401 and the failure text for 500 and 404,
// whatever code came with them. Some families fall back to these as well, such as patient-context
// without the ad-hoc flag, or the connector-status path at 403 and 409.
constexpr std::string_view kGenericFailure = "Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.";
constexpr std::string_view kGenericUnauthorized = "Zugangsberechtigung ungültig. Server erneut verbinden.";
constexpr std::string_view kGenericConflict = "Daten wurden zwischenzeitlich geändert. Bitte neu laden.";
// The e-mail paths fall back to this for a code that is neither passed through nor given a
// sentence there. Examples are email_new_reason on verify, mail_cloud_unavailable on
// recall-prepare and mail_reply_to_required on history.
constexpr std::string_view kMailFallback =
    "Mailvorgang nicht abgeschlossen. Verlauf prüfen; bei unklarem Ergebnis nicht erneut senden.";

// One row holds the path as sent, query included, the status, the server code and the expected
// text. The code may be absent (std::nullopt) or empty. adhoc_mail defaults to false, so only
// patient-context rows need to set it.
struct Case {
  std::string_view path;
  std::uint16_t status;
  ServerCode code;
  std::string_view expected;
  bool adhoc_mail = false;
};

// Traces each row by path, status, code and ad-hoc marker, so that one failing row in a long table
// can be told apart. value_or prints the placeholder only for an absent code; an empty code prints
// as nothing.
void expect_mapping(const Case& c) {
  SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.status) + " " +
               std::string(c.code.value_or("(no code)")) + (c.adhoc_mail ? " adhoc-mail" : ""));
  // The request is built in the field order path, status, ad-hoc flag.
  EXPECT_EQ(answer_error_text({c.path, c.status, c.adhoc_mail}, c.code), c.expected);
}

// When a row's expected text equals its code, that code was passed through; otherwise the row
// shows which rule won. The order of checks differs by family. For SMS and AVV, listed codes win
// over a 404 status. For recall SMS, the 404 status wins over the consent codes. For cockpit and
// saved searches, the code is ignored entirely.
TEST(AnswerMapping, OneRowPerRuleInTableOrder) {
  // Query strings matter. An exact path with a query, such as the outlook path with ?x=1, drops to
  // the generic rule. A prefix family still matches with a query but loses its exact-path rules,
  // as the invoices prepare and e-mail recall-send rows with ?x=1 show. Invoices pass
  // invoice_crypto_busy and practice_site_required only on prepare. The session code passes there
  // only at 401.
  const Case cases[] = {
      // Ad-hoc mail context.
      {"/v1/t2med/patient-context", 404, "kv_scope_unverified", "adhoc_mail_connector_update_required", true},
      {"/v1/t2med/patient-context", 400, "gdt_patient_number_invalid", "gdt_patient_number_invalid", true},
      {"/v1/t2med/patient-context", 400, "consent_missing", "adhoc_mail_context_unavailable", true},
      {"/v1/t2med/patient-context", 401, std::nullopt, "adhoc_mail_context_unavailable", true},
      {"/v1/t2med/patient-context", 404, std::nullopt, kGenericFailure},
      {"/v1/t2med/patient-context", 400, "kv_scope_unverified", kGenericFailure},
      // Registration status, only with 401.
      {"/v1/registration/connector-status", 401, "t2med_session_required", "t2med_session_required"},
      {"/v1/registration/connector-status", 401, std::nullopt, kGenericUnauthorized},
      {"/v1/registration/connector-status", 401, "registration_required", kGenericUnauthorized},
      {"/v1/registration/connector-status", 403, "t2med_session_required", kGenericFailure},
      {"/v1/registration/connector-status", 409, "t2med_session_required", kGenericConflict},
      // Site settings.
      {"/v1/t2med/site-settings/sender?site=a", 404, "site_settings_conflict", "site_settings_conflict"},
      {"/v1/t2med/site-settings/options", 401, "t2med_session_required", "t2med_session_required"},
      {"/v1/t2med/site-settings/options", 401, "consent_missing", "site_settings_unavailable"},
      {"/v1/t2med/site-settings/options", 500, std::nullopt, "site_settings_unavailable"},
      // Cockpit: the status alone.
      {"/v1/t2med/cockpit", 401, std::nullopt, "t2med_session_required"},
      {"/v1/t2med/cockpit", 403, std::nullopt, "t2med_session_required"},
      {"/v1/t2med/cockpit", 404, std::nullopt, "cockpit_connector_update_required"},
      {"/v1/t2med/cockpit", 500, "t2med_session_required", "cockpit_unavailable"},
      // Consent settings.
      {"/v1/t2med/consent-settings", 404, "consent_settings_invalid", "connector_update_required"},
      {"/v1/t2med/consent-settings", 409, "consent_settings_conflict", "consent_settings_conflict"},
      {"/v1/t2med/consent-settings", 400, "consent_missing", "consent_settings_unavailable"},
      // Chart preferences.
      {"/v1/t2med/chart-preferences", 404, "chart_preference_conflict", "chart_preferences_update_required"},
      {"/v1/t2med/chart-preferences", 400, "multi_practice_feature_unavailable", "chart_preferences_update_required"},
      {"/v1/t2med/chart-preferences", 409, "chart_preference_conflict", "chart_preference_conflict"},
      {"/v1/t2med/chart-preferences", 500, std::nullopt, "chart_preference_not_saved"},
      // Reminder outlook: the outlook family.
      {"/v1/t2med/reminders/outlook", 403, "outlook_too_large", "t2med_session_required"},
      {"/v1/t2med/reminders/outlook", 404, std::nullopt, "outlook_connector_update_required"},
      {"/v1/t2med/reminders/outlook", 500, "outlook_scan_incomplete", "outlook_scan_incomplete"},
      {"/v1/t2med/reminders/outlook", 500, std::nullopt, "outlook_unavailable"},
      {"/v1/t2med/reminders/outlook?x=1", 404, std::nullopt, kGenericFailure},
      // SMS dispatch settings: no consent codes here.
      {"/v1/t2med/sms-dispatch-settings", 404, "sms_dispatch_paused", "connector_update_required"},
      {"/v1/t2med/sms-dispatch-settings", 409, "sms_dispatch_settings_conflict", "sms_dispatch_settings_conflict"},
      {"/v1/t2med/sms-dispatch-settings", 400, "consent_missing", "sms_dispatch_unavailable"},
      // SMS: consent codes before the status.
      {"/v1/t2med/sms/send", 404, "consent_missing", "consent_missing"},
      {"/v1/t2med/sms/send", 404, "sms_quote_expired", "connector_update_required"},
      {"/v1/t2med/sms/quote", 400, "sms_quote_expired", "sms_quote_expired"},
      {"/v1/t2med/sms/quote", 400, "sms_new_reason", "sms_request_unavailable"},
      // Reminder rules.
      {"/v1/t2med/reminder-practice/rules", 404, "reminder_rules_conflict", "reminder_rules_server_update_required"},
      {"/v1/t2med/reminder-practice/rules", 409, "reminder_rules_conflict", "reminder_rules_conflict"},
      {"/v1/t2med/reminder-practice/rules", 500, std::nullopt, "reminder_rules_unavailable"},
      // Appointment assignments.
      {"/v1/t2med/appointment-assignments", 404, std::nullopt, "appointment_assignment_server_update_required"},
      {"/v1/t2med/appointment-assignments", 409, "appointment_default_site_ambiguous_or_missing",
       "appointment_default_site_ambiguous_or_missing"},
      {"/v1/t2med/appointment-assignments", 500, "consent_missing", "appointment_assignment_unavailable"},
      // Wallet: the wallet family.
      {"/v1/t2med/wallet/checkout", 404, "wallet_topup_pending", "wallet_topup_pending"},
      {"/v1/t2med/wallet/status", 404, std::nullopt, "wallet_not_enabled"},
      {"/v1/t2med/wallet/poll", 500, "multi_practice_feature_unavailable", "wallet_not_enabled"},
      {"/v1/t2med/wallet/settings", 409, "wallet_new_reason", "wallet_request_failed"},
      {"/v1/t2med/wallet", 409, "wallet_topup_pending", kGenericConflict},
      // Invoices.
      {"/v1/t2med/invoices/list", 401, "t2med_session_required", "t2med_session_required"},
      {"/v1/t2med/invoices/list", 403, "t2med_session_required", "invoice_request_failed"},
      {"/v1/t2med/invoices/send", 400, "invoice_crypto_busy", "invoice_request_failed"},
      {"/v1/t2med/invoices/prepare", 400, "invoice_crypto_busy", "invoice_crypto_busy"},
      {"/v1/t2med/invoices/prepare?x=1", 400, "invoice_crypto_busy", "invoice_request_failed"},
      {"/v1/t2med/invoices/prepare", 400, "practice_site_required", "practice_site_required"},
      {"/v1/t2med/invoices/send", 400, "practice_site_required", "invoice_request_failed"},
      {"/v1/t2med/invoices/send", 404, "consent_denied", "consent_denied"},
      {"/v1/t2med/invoices/send", 404, "invoice_busy", "invoice_server_update_required"},
      {"/v1/t2med/invoices/send", 404, "t2med_session_required", "invoice_server_update_required"},
      {"/v1/t2med/invoices/history", 409, "invoice_busy", "invoice_busy"},
      // GDT.
      {"/v1/t2med/gdt/setup", 404, "t2med_session_required", "gdt_connector_update_required"},
      {"/v1/t2med/gdt/setup", 409, "gdt_launch_conflict", "gdt_launch_conflict"},
      {"/v1/t2med/gdt/status", 500, std::nullopt, "gdt_unavailable"},
      // AVV: listed codes before the status.
      {"/v1/t2med/avv/accept", 404, "avv_input_invalid", "avv_input_invalid"},
      {"/v1/t2med/avv/accept", 404, std::nullopt, "avv_server_update_required"},
      {"/v1/t2med/avv/accept", 404, "", "avv_server_update_required"},
      {"/v1/t2med/avv/access-challenge", 500, "email_rate_limited", "email_rate_limited"},
      {"/v1/t2med/avv/context", 500, "avv_new_reason", "avv_request_failed"},
      // Backups.
      {"/v1/t2med/backups/restore", 500, "maintenance_busy",
       "Server arbeitet noch. Bitte kurz warten und erneut versuchen."},
      {"/v1/t2med/backups/restore", 404, "backup_legacy_password_required", "backup_legacy_password_required"},
      {"/v1/t2med/backups/create", 404, std::nullopt,
       "Sicherung nicht abgeschlossen. Liste neu laden; bei unklarem Ergebnis nicht sofort wiederholen."},
      // Onboarding.
      {"/v1/t2med/onboarding/sync", 404, "contract_version_changed", "contract_version_changed"},
      {"/v1/t2med/onboarding/sync", 404, std::nullopt, "onboarding_requires_review"},
      // Saved searches: the status alone.
      {"/v1/t2med/combined-searches", 401, "selection_busy", "Bitte erneut mit Ihrem T2med-Benutzer anmelden."},
      {"/v1/t2med/combined-searches", 404, "selection_busy",
       "Gespeicherte Suchen nicht verfügbar. T2med-Verbindung und Connectorversion prüfen."},
      // Combined searches and patient selections.
      {"/v1/t2med/combined-searches/execute", 404, "selection_busy", "combined_results_connector_update_required"},
      {"/v1/t2med/combined-searches/execute", 409, "selection_busy", "selection_busy"},
      {"/v1/t2med/patient-selection/send", 400, "consent_denied", "consent_denied"},
      {"/v1/t2med/patient-selection/send", 400, "recall_mail_expired", "combined_results_unavailable"},
      {"/v1/t2med/combined-searches/options", 500, std::nullopt, "combined_results_unavailable"},
      // Recall templates: the prefix has no closing slash.
      {"/v1/t2med/recall-templates", 404, "recall_template_changed", "recall_template_connector_update_required"},
      {"/v1/t2med/recall-templates", 409, "recall_template_version_conflict", "recall_template_version_conflict"},
      {"/v1/t2med/recall-templates-archive", 400, "kv_scope_unverified", "kv_scope_unverified"},
      {"/v1/t2med/recall-templates", 400, "consent_missing", "recall_template_unavailable"},
      // E-mail settings.
      {"/v1/t2med/email-settings", 400, "email_settings_invalid", "E-Mail-Felder und SMTP-Daten prüfen."},
      {"/v1/t2med/email-settings", 400, "mail_busy", "E-Mail-Einstellungen nicht verfügbar. Verbindung prüfen."},
      // Patient lists.
      {"/v1/t2med/patient-lists", 401, "t2med_session_required", "Bitte erneut mit Ihrem T2med-Benutzer anmelden."},
      {"/v1/t2med/patient-lists", 400, "practice_site_required", "practice_site_required"},
      {"/v1/t2med/patient-lists", 500, std::nullopt,
       "Patientenliste nicht verfügbar. Connector aktualisieren und Verbindung prüfen."},
      // Recall list.
      {"/v1/t2med/recalls", 413, "recall_too_large", "Zu viele Recalls. Die Liste kann noch nicht geladen werden."},
      {"/v1/t2med/recalls", 500, std::nullopt,
       "Recall-Liste nicht verfügbar. Connector aktualisieren und Verbindung prüfen."},
      // Recall SMS: the status before the consent codes.
      {"/v1/t2med/recall-sms/send", 404, "consent_missing", "recall_sms_connector_update_required"},
      {"/v1/t2med/recall-sms/send", 400, "consent_missing", "consent_missing"},
      {"/v1/t2med/recall-sms/prepare", 400, "recall_template_not_found", "recall_template_not_found"},
      {"/v1/t2med/recall-sms/prepare", 400, "recall_sms_duplicate_patient", "recall_sms_duplicate_patient"},
      {"/v1/t2med/recall-sms/prepare", 400, "selection_template_changed", "recall_sms_unavailable"},
      // E-mail status.
      {"/v1/t2med/email/status", 404, "mail_busy", "email_status_update_required"},
      {"/v1/t2med/email/status", 400, "multi_practice_feature_unavailable", "email_status_update_required"},
      {"/v1/t2med/email/status", 400, "email_site_required", "email_site_required"},
      {"/v1/t2med/email/status", 400, "recall_mail_expired", "email_status_unavailable"},
      // Verify, test and deactivate: the mail codes pass.
      {"/v1/t2med/email/verify", 400, "mail_not_enabled", "mail_not_enabled"},
      {"/v1/t2med/email/test", 404, "consent_missing", "consent_missing"},
      {"/v1/t2med/email/verify", 400, "recall_template_invalid", "recall_template_invalid"},
      {"/v1/t2med/email/deactivate", 400, "recall_mail_expired", "Vorschau abgelaufen. Bitte neu erstellen."},
      {"/v1/t2med/email/verify", 400, "email_new_reason", kMailFallback},
      // Other e-mail paths.
      {"/v1/t2med/email/history", 400, "recall_mail_expired", "Vorschau abgelaufen. Bitte neu erstellen."},
      {"/v1/t2med/email/recall-send", 400, "recall_mail_expired", "recall_mail_expired"},
      {"/v1/t2med/email/recall-send?x=1", 400, "recall_mail_expired", "Vorschau abgelaufen. Bitte neu erstellen."},
      {"/v1/t2med/email/history", 400, "mail_not_enabled", "Mailversand ist derzeit nicht freigeschaltet."},
      {"/v1/t2med/email/recall-send", 400, "consent_review_required", "consent_review_required"},
      {"/v1/t2med/email/recall-prepare", 400, "mail_cloud_unavailable", kMailFallback},
      {"/v1/t2med/email/history", 400, "mail_reply_to_required", kMailFallback},
      // Enrolment and registration: any code of the right shape.
      {"/v1/t2med/enrollment/submit", 400, "brand_new_code_42", "brand_new_code_42"},
      {"/v1/t2med/enrollment/submit", 404, "brand_new_code_42", "brand_new_code_42"},
      {"/v1/t2med/enrollment/submit", 400, "Brand_new_code", "enrollment_requires_review"},
      {"/v1/t2med/enrollment/submit", 400, "brand-new-code", "enrollment_requires_review"},
      {"/v1/t2med/enrollment/submit", 404, "brand-new-code", "onboarding_server_update_required"},
      {"/v1/registration/submit", 400, "x1_", "x1_"},
      {"/v1/registration/email-challenge", 409, "ab", "enrollment_requires_review"},
      {"/v1/registration/email-confirm", 400, std::nullopt, "enrollment_requires_review"},
      {"/v1/registration/options", 400, "brand_new_code", kGenericFailure},
      // Chart status, switch and site selection.
      {"/v1/t2med/chart-status", 500, "practice_switch_busy", "practice_switch_busy"},
      {"/v1/t2med/chart-status", 500, std::nullopt, "practice_scope_unverified"},
      {"/v1/t2med/chart-select-site", 401, "t2med_session_required", "t2med_session_required"},
      {"/v1/t2med/chart-switch", 409, "chart_new_reason", "practice_scope_unverified"},
      // Chart login.
      {"/v1/t2med/chart-login", 401, "t2med_login_rejected",
       "T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen."},
      {"/v1/t2med/chart-login", 500, "practice_access_unavailable", "practice_access_unavailable"},
      {"/v1/t2med/chart-login", 500, std::nullopt,
       "T2med-Anmeldung fehlgeschlagen. Benutzer, Passwort und Serverkonfiguration prüfen."},
      // Generic rule: the status alone.
      {"/v1/t2med/practice", 409, "t2med_session_required", kGenericConflict},
      {"/v1/t2med/practice", 401, "t2med_session_required", kGenericUnauthorized},
      {"/v1/t2med/practice", 500, "t2med_session_required", kGenericFailure},
      {"/v1/t2med/chart-logout", 404, std::nullopt, kGenericFailure},
      {"/v1/templates?group=abc", 400, "consent_missing", kGenericFailure},
  };
  // The EXPECT_EQ inside expect_mapping is non-fatal, so every row is still checked after one
  // fails.
  for (const auto& c : cases) expect_mapping(c);
}

// Listed codes are compared as whole strings. A capital letter, a trailing space or newline, a
// dropped last letter or an empty code does not match, so the row gets the family's default
// instead. Examples are sms_request_unavailable on the SMS path and the unfinished-backup sentence
// on backups/create.
TEST(AnswerMapping, ListedCodesPassOnlyWhole) {
  const Case cases[] = {
      {"/v1/t2med/sms/send", 400, "Consent_missing", "sms_request_unavailable"},
      {"/v1/t2med/sms/send", 400, "consent_missing ", "sms_request_unavailable"},
      {"/v1/t2med/sms/send", 400, "consent_missin", "sms_request_unavailable"},
      {"/v1/t2med/gdt/setup", 400, "gdt_launch_conflict\n", "gdt_unavailable"},
      {"/v1/t2med/chart-status", 400, "", "practice_scope_unverified"},
      {"/v1/t2med/backups/create", 400, "Maintenance_busy",
       "Sicherung nicht abgeschlossen. Liste neu laden; bei unklarem Ergebnis nicht sofort wiederholen."},
  };
  for (const auto& c : cases) expect_mapping(c);
}

// A code and the text it should yield at status 400. A row whose text is the code itself marks a
// code that passes through on that path.
struct SentenceRow {
  std::string_view code;
  std::string_view text;
};

// Runs each row through expect_mapping with status 400 and no ad-hoc flag, so all rows of one
// table share a single path.
void expect_sentences(std::string_view path, const std::vector<SentenceRow>& rows) {
  for (const auto& row : rows) expect_mapping({path, 400, row.code, row.text});
}

// Several codes can share one sentence: recall_input_invalid and patient_list_input_invalid do, as
// do the three transport codes under chart-login. Sentences belong to a path family, so the same
// code can read differently elsewhere. For example, the session code gets a sentence here under
// patient lists but passes through on invoices at 401.
TEST(AnswerMapping, SentenceTables) {
  // The backup family gives maintenance_busy the same sentence here at 400 as on the restore path
  // at 500, so for these codes the status does not decide. The legacy password code passes
  // through.
  expect_sentences("/v1/t2med/backups/inspect", {
      {"maintenance_busy", "Server arbeitet noch. Bitte kurz warten und erneut versuchen."},
      {"backup_file_changed", "Sicherungsdatei wurde geändert. Bitte erneut prüfen."},
      {"backup_file_invalid", "Sicherungsdatei beschädigt oder unbekanntes Format."},
      {"backup_admin_required", "Bitte erneut mit einem T2med-Benutzer anmelden oder die T2med-Verbindung prüfen."},
      {"backup_scope_mismatch",
       "Diese Sicherung gehört nicht zu dieser T2med-Lizenz, KV-Gruppenauswahl oder Betriebsart."},
      {"backup_password_invalid", "Bitte das Passwort dieser älteren Sicherung prüfen."},
      {"backup_password_or_file_invalid", "Passwort der älteren Sicherung falsch oder Datei beschädigt."},
      {"backup_legacy_password_required", "backup_legacy_password_required"},
  });
  // On this path mail_busy has no sentence and falls to the settings fallback instead, as the main
  // table shows.
  expect_sentences("/v1/t2med/email-settings", {
      {"email_storage_required", "Verschlüsselte Serverspeicherung erforderlich. Connector aktualisieren."},
      {"email_settings_invalid", "E-Mail-Felder und SMTP-Daten prüfen."},
      {"email_secret_local_only", "SMTP-Passwort bitte direkt am Server über die lokale Verbindung hinterlegen."},
      {"email_settings_conflict", "Einstellungen wurden geändert. Bitte neu laden."},
  });
  // The practice-site codes and the site-scope code pass through unchanged; the list-specific
  // codes get sentences.
  expect_sentences("/v1/t2med/patient-lists", {
      {"t2med_session_required", "Bitte erneut mit Ihrem T2med-Benutzer anmelden."},
      {"patient_list_too_large", "Zu viele Patienten. Bitte den Zeitraum eingrenzen."},
      {"patient_list_input_invalid", "Filter und Zeitraum prüfen."},
      {"patient_list_scope_invalid", "KV-Zuordnung nicht verfügbar. Bitte erneut anmelden."},
      {"practice_site_required", "practice_site_required"},
      {"practice_site_scope_invalid", "practice_site_scope_invalid"},
      {"patient_list_site_scope_unverified", "patient_list_site_scope_unverified"},
  });
  // The session code gets the same sentence here as under patient lists, and as saved searches
  // give at 401.
  expect_sentences("/v1/t2med/recalls", {
      {"recall_too_large", "Zu viele Recalls. Die Liste kann noch nicht geladen werden."},
      {"recall_input_invalid", "Filter und Zeitraum prüfen."},
      {"recall_scope_invalid", "KV-Zuordnung nicht verfügbar. Bitte erneut anmelden."},
      {"t2med_session_required", "Bitte erneut mit Ihrem T2med-Benutzer anmelden."},
  });
  // The three transport codes share one sentence. practice_scope_unverified and
  // practice_access_unavailable pass through, the latter at 500 too. An absent code at 500 gets
  // the login-failed sentence.
  expect_sentences("/v1/t2med/chart-login", {
      {"t2med_login_rejected",
       "T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen."},
      {"t2med_session_missing",
       "T2med hat keine gültige Sitzung zurückgegeben. T2med neu starten und erneut versuchen."},
      {"t2med_timeout",
       "T2med-REST-Anbindung nicht erreichbar oder Antwort ungültig. Serverkonfiguration prüfen."},
      {"t2med_response_invalid",
       "T2med-REST-Anbindung nicht erreichbar oder Antwort ungültig. Serverkonfiguration prüfen."},
      {"t2med_transport_failed",
       "T2med-REST-Anbindung nicht erreichbar oder Antwort ungültig. Serverkonfiguration prüfen."},
      {"t2med_identity_unverified",
       "T2med-Anmeldung wurde nicht eindeutig bestätigt. T2med-Version und Benutzerberechtigung prüfen."},
      {"chart_station_unverified",
       "T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut "
       "versuchen."},
      {"practice_scope_unverified", "practice_scope_unverified"},
      {"practice_access_unavailable", "practice_access_unavailable"},
  });
}

// Kept at file scope so that MailSentences can run this one table against several paths. Each code
// here is also in the list that MailCodeAllowed accepts.
const std::vector<SentenceRow> kMailCodeSentences = {
    {"mail_busy", "Versand läuft bereits. Bitte kurz warten."},
    {"mail_input_invalid", "Bitte Empfängeradresse und E-Mail-Eingaben prüfen."},
    {"mail_login_required", "Bitte zuerst unter Abrechnung den Praxiszugang per E-Mail bestätigen."},
    {"mail_not_enabled", "Mailversand ist derzeit nicht freigeschaltet."},
    {"mail_not_reserved", "Bitte zuerst die Ordalo-Adresse registrieren."},
    {"mail_password_required", "Bitte das SMTP-Passwort hinterlegen."},
    {"mail_prefix_taken", "Dieses Präfix ist bereits vergeben. Bitte eine andere Adresse speichern."},
    {"mail_rate_limited", "Versandlimit erreicht. Bitte später erneut versuchen."},
    {"mail_smtp_unavailable", "SMTP-Anmeldung fehlgeschlagen. Server, Passwort und Zertifikat prüfen."},
};
// None of these codes is in the mail_code_allowed list, which MailCodeAllowed also checks for
// recall_mail_expired.
const std::vector<SentenceRow> kRecallMailSentences = {
    {"recall_mail_changed", "T2med-Daten wurden geändert. Bitte die Liste und Vorschau neu laden."},
    {"recall_mail_expired", "Vorschau abgelaufen. Bitte neu erstellen."},
    {"recall_mail_invalid", "Bitte geeignete Recalls auswählen und die Platzhalter prüfen."},
    {"recall_mail_not_eligible",
     "Auswahl prüfen: Einwilligung, eindeutige E-Mail oder passender Recall-Status fehlen; alternativ wurde der "
     "Eintrag geändert."},
    {"recall_mail_reply_required", "Bitte unter E-Mail eine Antwortadresse Ihrer Praxis speichern."},
    {"recall_mail_sandbox", "Echte Patientenmails sind im Sandbox-Probelauf gesperrt."},
};

TEST(AnswerMapping, MailSentences) {
  // Other e-mail paths: every row gives its sentence.
  expect_sentences("/v1/t2med/email/history", kMailCodeSentences);
  expect_sentences("/v1/t2med/email/history", kRecallMailSentences);
  // Verify, test and deactivate pass the mail codes first, so only the recall-mail rows remain.
  for (std::string_view path : {"/v1/t2med/email/verify", "/v1/t2med/email/test", "/v1/t2med/email/deactivate"}) {
    // Expecting the code itself as the text checks that it passed through untouched.
    for (const auto& row : kMailCodeSentences) expect_mapping({path, 400, row.code, row.code});
    expect_sentences(path, kRecallMailSentences);
  }
  // The recall-mail paths pass the recall-mail family's codes; the reply row is not among them.
  for (std::string_view path : {"/v1/t2med/email/recall-send", "/v1/t2med/email/recall-prepare"}) {
    for (const auto& row : kRecallMailSentences) {
      // Decided per row, so any row added to the recall-mail table is expected to pass through on
      // these paths unless it is the reply-required code.
      const bool passes = row.code != "recall_mail_reply_required";
      expect_mapping({path, 400, row.code, passes ? row.code : row.text});
    }
  }
}

// answer_mapping_reads_code says whether the mapping looks at the server code at all. Here it is
// false for the status-only rules: cockpit, saved searches without a further segment, the generic
// practice path, patient-context without the ad-hoc flag, and connector-status at any status but
// 401. Every family that maps codes reads the code, even at 500.
TEST(AnswerMapping, ReadsTheCodeExceptForStatusOnlyRules) {
  // Holds the same request fields as Case but no code, since only the request decides whether the
  // code is read.
  struct ReadCase {
    std::string_view path;
    std::uint16_t status;
    bool reads;
    bool adhoc_mail = false;
  };
  const ReadCase cases[] = {
      {"/v1/t2med/cockpit", 500, false},
      {"/v1/t2med/combined-searches", 500, false},
      {"/v1/t2med/practice", 500, false},
      {"/v1/t2med/patient-context", 500, false},
      {"/v1/registration/connector-status", 403, false},
      {"/v1/registration/connector-status", 401, true},
      {"/v1/t2med/patient-context", 500, true, true},
      {"/v1/t2med/site-settings/options", 500, true},
      {"/v1/t2med/consent-settings", 500, true},
      {"/v1/t2med/chart-preferences", 500, true},
      {"/v1/t2med/reminders/outlook", 500, true},
      {"/v1/t2med/sms-dispatch-settings", 500, true},
      {"/v1/t2med/sms/send", 500, true},
      {"/v1/t2med/reminder-practice/rules", 500, true},
      {"/v1/t2med/appointment-assignments", 500, true},
      {"/v1/t2med/wallet/status", 500, true},
      {"/v1/t2med/invoices/list", 500, true},
      {"/v1/t2med/gdt/status", 500, true},
      {"/v1/t2med/avv/context", 500, true},
      {"/v1/t2med/backups/status", 500, true},
      {"/v1/t2med/onboarding/status", 500, true},
      {"/v1/t2med/combined-searches/execute", 500, true},
      {"/v1/t2med/recall-templates", 500, true},
      {"/v1/t2med/email-settings", 500, true},
      {"/v1/t2med/patient-lists", 500, true},
      {"/v1/t2med/recalls", 500, true},
      {"/v1/t2med/recall-sms/send", 500, true},
      {"/v1/t2med/email/status", 500, true},
      {"/v1/t2med/email/verify", 500, true},
      {"/v1/t2med/email/history", 500, true},
      {"/v1/t2med/enrollment/submit", 500, true},
      {"/v1/t2med/chart-status", 500, true},
      {"/v1/t2med/chart-login", 500, true},
  };
  // The stream after EXPECT_EQ labels the failing row, as this loop sets no SCOPED_TRACE.
  for (const auto& c : cases) {
    EXPECT_EQ(answer_mapping_reads_code({c.path, c.status, c.adhoc_mail}), c.reads) << c.path << " " << c.status;
  }
}

// mail_code_allowed accepts exactly the listed codes: the mail and e-mail codes together with the
// practice-site, scope and session codes.
TEST(MailCodeAllowed, ExactlyTheMailCodes) {
  const std::vector<std::string_view> mail_codes = {
      "mail_input_invalid",
      "mail_request_invalid",
      "mail_request_fields_invalid",
      "mail_prefix_invalid",
      "mail_recipient_invalid",
      "mail_test_invalid",
      "mail_layout_invalid",
      "mail_layout_values_invalid",
      "mail_id_invalid",
      "mail_logo_invalid",
      "mail_reply_to_required",
      "mail_id_conflict",
      "mail_busy",
      "mail_login_required",
      "mail_prefix_taken",
      "mail_password_required",
      "mail_smtp_unavailable",
      "mail_cloud_unavailable",
      "mail_not_reserved",
      "mail_not_enabled",
      "mail_rate_limited",
      "email_context_invalid",
      "email_site_required",
      "email_site_scope_invalid",
      "email_site_scope_unavailable",
      "email_storage_required",
      "practice_site_required",
      "practice_site_scope_invalid",
      "practice_site_read_only",
      "practice_site_unavailable",
      "kv_scope_unverified",
      "t2med_session_required",
  };
  // Fixes the list length, so an entry dropped by accident fails here instead of silently
  // shrinking what is checked.
  ASSERT_EQ(mail_codes.size(), 32u);
  for (auto code : mail_codes) {
    EXPECT_TRUE(mail_code_allowed(code)) << code;
    // Appending a character and dropping the last one must both fail, so the check compares whole
    // strings, not prefixes. Every listed code is non-empty, so size() - 1 does not wrap.
    EXPECT_FALSE(mail_code_allowed(std::string(code) + "_")) << code;
    EXPECT_FALSE(mail_code_allowed(code.substr(0, code.size() - 1))) << code;
  }
  // An empty code, a capitalised mail code, and codes from the recall-mail and settings families
  // are all refused.
  for (std::string_view other : {"", "Mail_busy", "recall_mail_expired", "email_settings_invalid"}) {
    EXPECT_FALSE(mail_code_allowed(other)) << other;
  }
}

// A server code starts with a lowercase letter and continues with lowercase letters, digits or
// underscores. It is at least three characters long and at most 64. For example, 'z' plus 63
// underscores is 64 characters and passes, while 'z' plus 64 is 65 and fails, and 'ab' is too
// short. Hyphens, spaces, non-ASCII bytes and a NUL are all rejected.
TEST(IsServerCode, Shape) {
  // The explicit length keeps the NUL in the last case; constructing from the plain literal would
  // stop at it.
  const std::pair<std::string, bool> cases[] = {
      {"abc", true},
      {"a_1", true},
      {"z" + std::string(63, '_'), true},
      {"z" + std::string(64, '_'), false},
      {"ab", false},
      {"", false},
      {"1abc", false},
      {"_abc", false},
      {"abC", false},
      {"ab-c", false},
      {"ab c", false},
      {"ab\xc3\xa4", false},
      {std::string("abc\0", 4), false},
  };
  for (const auto& [code, expected] : cases) EXPECT_EQ(is_server_code(code), expected) << code;
}

TEST(ErrorCodeOf, TheStringUnderError) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {R"({"error":"wallet_topup_pending"})", "wallet_topup_pending"},
      {R"({"message":"x","error":"Ab-C d"})", "Ab-C d"},
      {R"({"error":""})", ""},
      {R"({"error":"\u00e4"})", "\xc3\xa4"},
      {R"({"error":1})", std::nullopt},
      {R"({"error":null})", std::nullopt},
      {R"({"error":["a"]})", std::nullopt},
      {R"({"detail":{"error":"a"}})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {R"("error")", std::nullopt},
      {R"({"error":"a","error":"b"})", std::nullopt},
      {R"({"error":"a"} x)", std::nullopt},
      {"<html>Bad Gateway</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(error_code_of(body), expected) << body;
}

// A request counts as ad-hoc mail only on the exact patient-context path, without a query, and
// only when its body is a JSON object holding the key mailPatientId spelt exactly. The value may
// even be null, and other keys may be present. Arrays, strings, a missing body and other paths do
// not count.
TEST(AdhocMailRequest, PatientContextWithMailPatientId) {
  const std::string_view path = "/v1/t2med/patient-context";
  EXPECT_TRUE(is_adhoc_mail_request(path, json::Value{{"mailPatientId", "p1"}}));
  EXPECT_TRUE(is_adhoc_mail_request(path, json::Value{{"mailPatientId", nullptr}, {"groupId", "g"}}));
  EXPECT_FALSE(is_adhoc_mail_request(path, json::Value{{"groupId", "g"}}));
  EXPECT_FALSE(is_adhoc_mail_request(path, json::Value{{"mailpatientid", "p1"}}));
  EXPECT_FALSE(is_adhoc_mail_request(path, json::Value::array({"mailPatientId"})));
  EXPECT_FALSE(is_adhoc_mail_request(path, json::Value("mailPatientId")));
  // std::nullopt stands for a request without a body.
  EXPECT_FALSE(is_adhoc_mail_request(path, std::nullopt));
  EXPECT_FALSE(is_adhoc_mail_request("/v1/t2med/patient-context?x=1", json::Value{{"mailPatientId", "p1"}}));
  EXPECT_FALSE(is_adhoc_mail_request("/v1/t2med/sms/quote", json::Value{{"mailPatientId", "p1"}}));
}

}  // namespace
}  // namespace ordalo::connector
