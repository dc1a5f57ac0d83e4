/*
 * Turns a refused server answer into the text the connector passes on: either the server's own
 * error code, when the matching rule lets that code pass, or a fixed code or German sentence.
 * rule_for picks the first entry of kAnswerRules whose path condition matches the answer, and
 * error_text walks that rule's parts in a fixed order until one answers. Code groups and sentence
 * tables are constant data that several rules share. error_code_of pulls the code from a JSON
 * body, and answer_mapping_reads_code tells whether the chosen rule looks at the code at all.
 */
#include "connector/proxy/answer_mapping.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "connector/texts.hpp"

namespace ordalo::connector {

namespace {

// Code groups shared by several rules.

constexpr std::array<std::string_view, 4> kConsentCodes = {
    "consent_denied",
    "consent_missing",
    "consent_review_required",
    "consent_value_invalid",
};

// Read only through mail_code_allowed, which the MailCodes group calls; besides the mail codes it
// lets the email, practice-site, KV-scope and session codes through wherever that group applies.
constexpr std::array<std::string_view, 32> kMailCodes = {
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

// The RecallTemplateCodes group; the recall-templates rule lists these codes itself, together with
// its own extra codes.
constexpr std::array<std::string_view, 3> kRecallTemplateCodes = {
    "recall_template_changed",
    "recall_template_invalid",
    "recall_template_not_found",
};

// Read through the InvoiceCodes group on the invoices prefix, after the consent codes, the 404
// answer and the 401 session answer have had their turn.
constexpr std::array<std::string_view, 24> kInvoiceCodes = {
    "invoice_already_claimed",
    "invoice_busy",
    "invoice_cloud_update_required",
    "invoice_context_changed",
    "invoice_crypto_unavailable",
    "invoice_input_invalid",
    "invoice_job_conflict",
    "invoice_not_eligible",
    "invoice_payment_binding_invalid",
    "invoice_payment_source_unverified",
    "invoice_pdf_source_unavailable",
    "invoice_quote_expired",
    "invoice_scope_unverified",
    "invoice_settings_conflict",
    "invoice_settings_invalid",
    "invoice_settings_required",
    "invoice_template_invalid",
    "invoice_template_version_conflict",
    "invoice_templates_unavailable",
    "invoice_unavailable",
    "kv_scope_unverified",
    "mail_invoice_payment_invalid",
    "production_dispatch_disabled",
    "production_dispatch_unauthorized",
};

// Passed in addition to the invoice codes, and only on the preparation path.
constexpr std::string_view kInvoicePreparePath = "/v1/t2med/invoices/prepare";
// Pass only when the path equals kInvoicePreparePath exactly: "invoice_pdf_missing" passes on
// "/v1/t2med/invoices/prepare" but not on "/v1/t2med/invoices/prepare/x", which falls to the
// rule's otherwise text.
constexpr std::array<std::string_view, 24> kPreparationCodes = {
    "invoice_crypto_busy",
    "invoice_crypto_cleanup_failed",
    "invoice_crypto_initialization_failed",
    "invoice_crypto_options_invalid",
    "invoice_crypto_path_untrusted",
    "invoice_crypto_process_failed",
    "invoice_crypto_recovery_required",
    "invoice_crypto_root_invalid",
    "invoice_crypto_runtime_invalid",
    "invoice_crypto_source_encrypted",
    "invoice_crypto_source_signed",
    "invoice_crypto_timeout",
    "invoice_crypto_work_root_untrusted",
    "invoice_payment_qr_unavailable",
    "invoice_pdf_content_unverified",
    "invoice_pdf_missing",
    "invoice_pdf_reference_unverified",
    "invoice_pdf_too_large",
    "invoice_recipient_birthdate_missing_or_invalid",
    "invoice_sms_limit",
    "invoice_sms_quote_invalid",
    "practice_site_read_only",
    "practice_site_required",
    "practice_site_scope_invalid",
};

// Sentence tables: a known code becomes a finished German sentence, or, where a row gives the
// code itself, passes.

struct Sentence {
  // Compared whole against the server's code; the first row with that code wins.
  std::string_view code;
  // Returned as it stands; a row whose text equals its code lets that code through unchanged.
  std::string_view text;
};

// Codes missing here get the rule's otherwise sentence; the last row lets its code through
// unchanged.
constexpr Sentence kBackupSentences[] = {
    {"maintenance_busy", "Server arbeitet noch. Bitte kurz warten und erneut versuchen."},
    {"backup_file_changed", "Sicherungsdatei wurde geändert. Bitte erneut prüfen."},
    {"backup_file_invalid", "Sicherungsdatei beschädigt oder unbekanntes Format."},
    {"backup_admin_required", "Bitte erneut mit einem T2med-Benutzer anmelden oder die T2med-Verbindung prüfen."},
    {"backup_scope_mismatch",
     "Diese Sicherung gehört nicht zu dieser T2med-Lizenz, KV-Gruppenauswahl oder Betriebsart."},
    {"backup_password_invalid", "Bitte das Passwort dieser älteren Sicherung prüfen."},
    {"backup_password_or_file_invalid", "Passwort der älteren Sicherung falsch oder Datei beschädigt."},
    {"backup_legacy_password_required", "backup_legacy_password_required"},
};

// One row takes its sentence from the shared texts, so it reads the same wherever that text is
// shown.
constexpr Sentence kEmailSettingsSentences[] = {
    {"email_storage_required", "Verschlüsselte Serverspeicherung erforderlich. Connector aktualisieren."},
    {"email_settings_invalid", "E-Mail-Felder und SMTP-Daten prüfen."},
    {"email_secret_local_only", texts::kSmtpLocalOnly},
    {"email_settings_conflict", "Einstellungen wurden geändert. Bitte neu laden."},
};

// The last three rows let their codes through unchanged; every other listed code becomes a
// sentence.
constexpr Sentence kPatientListSentences[] = {
    {"t2med_session_required", "Bitte erneut mit Ihrem T2med-Benutzer anmelden."},
    {"patient_list_too_large", "Zu viele Patienten. Bitte den Zeitraum eingrenzen."},
    {"patient_list_input_invalid", "Filter und Zeitraum prüfen."},
    {"patient_list_scope_invalid", "KV-Zuordnung nicht verfügbar. Bitte erneut anmelden."},
    {"practice_site_required", "practice_site_required"},
    {"practice_site_scope_invalid", "practice_site_scope_invalid"},
    {"patient_list_site_scope_unverified", "patient_list_site_scope_unverified"},
};

// The same input and scope sentences as the patient list, keyed by the recall codes.
constexpr Sentence kRecallListSentences[] = {
    {"recall_too_large", "Zu viele Recalls. Die Liste kann noch nicht geladen werden."},
    {"recall_input_invalid", "Filter und Zeitraum prüfen."},
    {"recall_scope_invalid", "KV-Zuordnung nicht verfügbar. Bitte erneut anmelden."},
    {"t2med_session_required", "Bitte erneut mit Ihrem T2med-Benutzer anmelden."},
};

// Where the mail codes pass first (verify, test, deactivate), only the recall-mail rows remain.
constexpr Sentence kMailSentences[] = {
    {"mail_busy", "Versand läuft bereits. Bitte kurz warten."},
    {"mail_input_invalid", "Bitte Empfängeradresse und E-Mail-Eingaben prüfen."},
    {"mail_login_required", "Bitte zuerst unter Abrechnung den Praxiszugang per E-Mail bestätigen."},
    {"mail_not_enabled", "Mailversand ist derzeit nicht freigeschaltet."},
    {"mail_not_reserved", "Bitte zuerst die Ordalo-Adresse registrieren."},
    {"mail_password_required", "Bitte das SMTP-Passwort hinterlegen."},
    {"mail_prefix_taken", "Dieses Präfix ist bereits vergeben. Bitte eine andere Adresse speichern."},
    {"mail_rate_limited", "Versandlimit erreicht. Bitte später erneut versuchen."},
    {"mail_smtp_unavailable", "SMTP-Anmeldung fehlgeschlagen. Server, Passwort und Zertifikat prüfen."},
    {"recall_mail_changed", "T2med-Daten wurden geändert. Bitte die Liste und Vorschau neu laden."},
    {"recall_mail_expired", "Vorschau abgelaufen. Bitte neu erstellen."},
    {"recall_mail_invalid", "Bitte geeignete Recalls auswählen und die Platzhalter prüfen."},
    {"recall_mail_not_eligible",
     "Auswahl prüfen: Einwilligung, eindeutige E-Mail oder passender Recall-Status fehlen; alternativ wurde der "
     "Eintrag geändert."},
    {"recall_mail_reply_required", "Bitte unter E-Mail eine Antwortadresse Ihrer Praxis speichern."},
    {"recall_mail_sandbox", "Echte Patientenmails sind im Sandbox-Probelauf gesperrt."},
};

// Three transport and timeout codes share one sentence; the last two rows let their codes through
// unchanged.
constexpr Sentence kChartLoginSentences[] = {
    {"t2med_login_rejected", "T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen."},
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
    {"chart_station_unverified", texts::kStationUnverified},
    {"practice_scope_unverified", "practice_scope_unverified"},
    {"practice_access_unavailable", "practice_access_unavailable"},
};

// The shape of one rule. Its parts apply in this order, and the first that answers decides:
// the family; the codes that pass whatever the status; the status answers; the code answer; the
// codes that pass; the sentences; `otherwise`. Unused entries of the fixed-size lists stay empty
// (status 0, empty text).

enum class PathTest {
  Named,      // the path is one of `is` or begins with one of `begins_with`
  AdhocMail,  // the request is an ad-hoc mail context request
  AnyPath,    // the generic rule, last in the table
};

// only_with_status is checked before the path, so a condition tied to status 401 fails for a 403
// even when the path matches.
struct PathCondition {
  PathTest test = PathTest::Named;
  // Up to three exact paths; empty slots never match.
  std::array<std::string_view, 3> is{};
  // Up to two prefixes; empty slots are skipped, since every path starts with an empty prefix.
  std::array<std::string_view, 2> begins_with{};
  std::uint16_t only_with_status = 0;  // 0: any status
};

// A rule with a family hands the whole answer to the wallet or outlook function, and its other
// parts are not read.
enum class Family { None, Wallet, Outlook };

// Each value is resolved by group_holds; None is the filler of unused group slots and never
// matches.
enum class CodeGroup {
  None,
  ConsentCodes,
  RecallTemplateCodes,
  MailCodes,
  InvoiceCodes,
  PreparationCodesOnPreparePath,
  SelectionFamily,   // selection_error_allowed
  RecallMailFamily,  // recall_mail_error_allowed with the request's path
  AnyServerCode,     // is_server_code
};

// The longest listed code set, the avv list, has 21 entries; a longer list no longer compiles.
constexpr std::size_t kMaxListedCodes = 21;

// A code passes when it equals a listed entry or any group holds for it; empty entries and None
// groups never match.
struct CodePass {
  std::array<CodeGroup, 3> groups{};
  std::array<std::string_view, kMaxListedCodes> codes{};
};

struct StatusAnswer {
  std::uint16_t status = 0;
  std::string_view text{};
};

// Tried after the status answers and before the passes: on the invoices prefix,
// "t2med_session_required" with status 401 becomes that code, while with status 400 it reaches no
// part that names it and becomes "invoice_request_failed".
struct CodeAnswer {
  std::string_view code{};
  std::string_view text{};
  std::uint16_t only_with_status = 0;  // 0: any status
};

// Parts left at their defaults answer nothing, so a rule with only a path and otherwise answers
// every code and status alike.
struct AnswerRule {
  PathCondition where;
  Family family = Family::None;
  CodePass passes_whatever_status{};
  std::array<StatusAnswer, 3> by_status{};
  CodeAnswer by_code{};
  CodePass passes{};
  // Views the static sentence tables; empty when the rule has none.
  std::span<const Sentence> sentences{};
  std::string_view otherwise{};
};

using enum CodeGroup;

// The rules in the order they are tried; the first whose path condition holds decides.
constexpr AnswerRule kAnswerRules[] = {
    {.where = {.test = PathTest::AdhocMail},
     .by_status = {StatusAnswer{404, "adhoc_mail_connector_update_required"}},
     .passes = {.codes = {"kv_scope_unverified", "t2med_session_required", "combined_results_changed",
                          "gdt_patient_number_invalid", "combined_results_input_invalid",
                          "selection_recipient_not_eligible"}},
     .otherwise = "adhoc_mail_context_unavailable"},
    // With any other status this path falls through to the generic rule.
    {.where = {.is = {"/v1/registration/connector-status"}, .only_with_status = 401},
     .passes = {.codes = {"t2med_session_required"}},
     .otherwise = "Zugangsberechtigung ungültig. Server erneut verbinden."},
    {.where = {.begins_with = {"/v1/t2med/site-settings/"}},
     .passes_whatever_status = {.codes = {"site_settings_invalid", "site_settings_conflict", "site_settings_forbidden",
                                          "site_settings_unavailable", "practice_access_unavailable",
                                          "practice_scope_unverified", "recall_template_type_unavailable",
                                          "t2med_session_required"}},
     .otherwise = "site_settings_unavailable"},
    {.where = {.is = {"/v1/t2med/cockpit"}},
     .by_status = {StatusAnswer{401, "t2med_session_required"}, StatusAnswer{403, "t2med_session_required"},
                   StatusAnswer{404, "cockpit_connector_update_required"}},
     .otherwise = "cockpit_unavailable"},
    {.where = {.is = {"/v1/t2med/consent-settings"}},
     .by_status = {StatusAnswer{404, "connector_update_required"}},
     .passes = {.codes = {"t2med_session_required", "consent_settings_invalid", "consent_settings_conflict",
                          "consent_settings_unavailable"}},
     .otherwise = "consent_settings_unavailable"},
    {.where = {.is = {"/v1/t2med/chart-preferences"}},
     .by_status = {StatusAnswer{404, "chart_preferences_update_required"}},
     .by_code = {.code = "multi_practice_feature_unavailable", .text = "chart_preferences_update_required"},
     .passes = {.codes = {"practice_site_required", "chart_selection_invalid", "chart_preference_conflict",
                          "chart_preference_not_saved", "practice_site_scope_invalid", "practice_site_read_only",
                          "t2med_session_required"}},
     .otherwise = "chart_preference_not_saved"},
    {.where = {.is = {"/v1/t2med/reminders/outlook"}}, .family = Family::Outlook},
    {.where = {.is = {"/v1/t2med/sms-dispatch-settings"}},
     .by_status = {StatusAnswer{404, "connector_update_required"}},
     .passes = {.codes = {"sms_dispatch_paused", "sms_dispatch_unavailable", "sms_dispatch_input_invalid",
                          "sms_dispatch_status_changed", "sms_dispatch_context_changed",
                          "sms_dispatch_settings_conflict", "sms_dispatch_scope_forbidden", "sms_sender_required",
                          "production_dispatch_unauthorized", "production_dispatch_disabled",
                          "production_credential_invalid", "production_credential_unavailable",
                          "production_source_unverified", "patient_group_mapping_unavailable",
                          "t2med_session_required"}},
     .otherwise = "sms_dispatch_unavailable"},
    {.where = {.begins_with = {"/v1/t2med/sms/"}},
     .passes_whatever_status = {.groups = {ConsentCodes}},
     .by_status = {StatusAnswer{404, "connector_update_required"}},
     .passes = {.codes = {"sms_input_invalid", "sms_patient_unverified", "sms_context_changed", "sms_quote_expired",
                          "sms_quote_scope_invalid", "sms_quote_already_used", "sms_id_conflict",
                          "sms_quote_unavailable", "sms_dispatch_paused", "production_dispatch_disabled",
                          "production_dispatch_unauthorized", "production_credential_invalid",
                          "production_credential_unavailable", "production_source_unverified",
                          "t2med_session_required"}},
     .otherwise = "sms_request_unavailable"},
    {.where = {.is = {"/v1/t2med/reminder-practice/rules"}},
     .by_status = {StatusAnswer{404, "reminder_rules_server_update_required"}},
     .passes = {.codes = {"reminder_rules_invalid", "reminder_rules_conflict", "reminder_rules_scope_unavailable",
                          "reminder_rules_type_not_assigned", "practice_scope_unverified",
                          "practice_access_unavailable", "practice_site_required", "practice_site_scope_invalid",
                          "practice_site_read_only", "t2med_session_required"}},
     .otherwise = "reminder_rules_unavailable"},
    {.where = {.is = {"/v1/t2med/appointment-assignments"}},
     .by_status = {StatusAnswer{404, "appointment_assignment_server_update_required"}},
     .passes = {.codes = {"appointment_assignment_input_invalid", "appointment_assignment_storage_required",
                          "appointment_assignment_read_only", "appointment_assignment_foreign",
                          "appointment_assignment_corrupt", "appointment_assignment_conflict",
                          "appointment_assignment_duplicate", "appointment_site_inactive_or_unknown",
                          "appointment_site_foreign", "appointment_type_unknown",
                          "appointment_default_site_ambiguous_or_missing", "practice_site_required",
                          "practice_site_scope_invalid", "t2med_session_required"}},
     .otherwise = "appointment_assignment_unavailable"},
    {.where = {.begins_with = {"/v1/t2med/wallet/"}}, .family = Family::Wallet},
    {.where = {.begins_with = {"/v1/t2med/invoices/"}},
     .passes_whatever_status = {.groups = {ConsentCodes}},
     .by_status = {StatusAnswer{404, "invoice_server_update_required"}},
     .by_code = {.code = "t2med_session_required", .text = "t2med_session_required", .only_with_status = 401},
     .passes = {.groups = {InvoiceCodes, PreparationCodesOnPreparePath}},
     .otherwise = "invoice_request_failed"},
    {.where = {.begins_with = {"/v1/t2med/gdt/"}},
     .by_status = {StatusAnswer{404, "gdt_connector_update_required"}},
     .passes = {.codes = {"gdt_not_configured", "gdt_setup_unverified", "gdt_delete_unverified",
                          "gdt_launch_unverified", "gdt_launch_conflict", "gdt_launch_input_invalid",
                          "gdt_launch_program_invalid", "gdt_legacy_mode_requires_review", "gdt_operation_busy",
                          "gdt_device_rejected", "gdt_device_multiple", "gdt_device_input_invalid",
                          "gdt_device_transport_failed", "gdt_device_response_unverified",
                          "t2med_rest_not_configured", "t2med_session_required"}},
     .otherwise = "gdt_unavailable"},
    {.where = {.begins_with = {"/v1/t2med/avv/"}},
     .passes_whatever_status = {.codes = {"avv_input_invalid", "avv_scope_invalid", "avv_email_invalid",
                                          "avv_site_required", "avv_actor_changed", "avv_authority_required",
                                          "avv_registration_required", "avv_version_changed", "avv_data_incomplete",
                                          "avv_data_invalid", "avv_document_missing", "avv_document_expired",
                                          "avv_document_conflict", "avv_integrity_failed", "avv_pdf_unavailable",
                                          "avv_not_enabled", "avv_outcome_unknown", "avv_server_update_required",
                                          "email_code_invalid", "email_delivery_failed", "email_rate_limited"}},
     .by_status = {StatusAnswer{404, "avv_server_update_required"}},
     .otherwise = "avv_request_failed"},
    {.where = {.begins_with = {"/v1/t2med/backups/"}},
     .sentences = kBackupSentences,
     .otherwise = "Sicherung nicht abgeschlossen. Liste neu laden; bei unklarem Ergebnis nicht sofort wiederholen."},
    {.where = {.begins_with = {"/v1/t2med/onboarding/"}},
     .passes_whatever_status = {.codes = {"contracts_not_ready", "contract_consent_required",
                                          "contract_version_changed", "production_avv_required",
                                          "onboarding_input_invalid", "onboarding_scope_invalid",
                                          "onboarding_registration_required", "source_release_unverified"}},
     .otherwise = "onboarding_requires_review"},
    {.where = {.is = {"/v1/t2med/combined-searches"}},
     .by_status = {StatusAnswer{401, "Bitte erneut mit Ihrem T2med-Benutzer anmelden."}},
     .otherwise = "Gespeicherte Suchen nicht verfügbar. T2med-Verbindung und Connectorversion prüfen."},
    {.where = {.begins_with = {"/v1/t2med/combined-searches/", "/v1/t2med/patient-selection/"}},
     .by_status = {StatusAnswer{404, "combined_results_connector_update_required"}},
     .passes = {.groups = {ConsentCodes, SelectionFamily}},
     .otherwise = "combined_results_unavailable"},
    // No slash after the prefix: it covers the path itself and everything that continues it.
    {.where = {.begins_with = {"/v1/t2med/recall-templates"}},
     .by_status = {StatusAnswer{404, "recall_template_connector_update_required"}},
     .passes = {.codes = {"recall_template_changed", "recall_template_invalid", "recall_template_not_found",
                          "recall_template_version_conflict", "recall_template_type_unavailable",
                          "kv_scope_unverified", "t2med_session_required"}},
     .otherwise = "recall_template_unavailable"},
    {.where = {.is = {"/v1/t2med/email-settings"}},
     .sentences = kEmailSettingsSentences,
     .otherwise = "E-Mail-Einstellungen nicht verfügbar. Verbindung prüfen."},
    {.where = {.is = {"/v1/t2med/patient-lists"}},
     .sentences = kPatientListSentences,
     .otherwise = "Patientenliste nicht verfügbar. Connector aktualisieren und Verbindung prüfen."},
    {.where = {.is = {"/v1/t2med/recalls"}},
     .sentences = kRecallListSentences,
     .otherwise = "Recall-Liste nicht verfügbar. Connector aktualisieren und Verbindung prüfen."},
    {.where = {.begins_with = {"/v1/t2med/recall-sms/"}},
     .by_status = {StatusAnswer{404, "recall_sms_connector_update_required"}},
     .passes = {.groups = {ConsentCodes, RecallTemplateCodes},
                .codes = {"recall_sms_input_invalid", "recall_sms_changed", "recall_sms_duplicate_patient",
                          "recall_sms_not_eligible", "combined_results_changed", "selection_busy",
                          "selection_claim_conflict", "selection_input_invalid", "selection_preview_expired",
                          "selection_recipient_not_eligible", "kv_scope_unverified", "t2med_session_required"}},
     .otherwise = "recall_sms_unavailable"},
    {.where = {.is = {"/v1/t2med/email/status"}},
     .by_status = {StatusAnswer{404, "email_status_update_required"}},
     .by_code = {.code = "multi_practice_feature_unavailable", .text = "email_status_update_required"},
     .passes = {.groups = {MailCodes}},
     .otherwise = "email_status_unavailable"},
    {.where = {.is = {"/v1/t2med/email/verify", "/v1/t2med/email/test", "/v1/t2med/email/deactivate"}},
     .passes_whatever_status = {.groups = {ConsentCodes, RecallTemplateCodes, MailCodes}},
     .sentences = kMailSentences,
     .otherwise = "Mailvorgang nicht abgeschlossen. Verlauf prüfen; bei unklarem Ergebnis nicht erneut senden."},
    {.where = {.begins_with = {"/v1/t2med/email/"}},
     .passes_whatever_status = {.groups = {ConsentCodes, RecallTemplateCodes, RecallMailFamily}},
     .sentences = kMailSentences,
     .otherwise = "Mailvorgang nicht abgeschlossen. Verlauf prüfen; bei unklarem Ergebnis nicht erneut senden."},
    {.where = {.is = {"/v1/registration/submit", "/v1/registration/email-challenge",
                      "/v1/registration/email-confirm"},
               .begins_with = {"/v1/t2med/enrollment/"}},
     .passes_whatever_status = {.groups = {AnyServerCode}},
     .by_status = {StatusAnswer{404, "onboarding_server_update_required"}},
     .otherwise = "enrollment_requires_review"},
    {.where = {.is = {"/v1/t2med/chart-status", "/v1/t2med/chart-switch", "/v1/t2med/chart-select-site"}},
     .passes_whatever_status = {.codes = {"practice_switch_busy", "practice_scope_unverified",
                                          "practice_access_unavailable", "practice_site_scope_invalid",
                                          "t2med_session_required"}},
     .otherwise = "practice_scope_unverified"},
    {.where = {.is = {"/v1/t2med/chart-login"}},
     .sentences = kChartLoginSentences,
     .otherwise = "T2med-Anmeldung fehlgeschlagen. Benutzer, Passwort und Serverkonfiguration prüfen."},
    // The generic rule answers from the status alone.
    {.where = {.test = PathTest::AnyPath},
     .by_status = {StatusAnswer{401, "Zugangsberechtigung ungültig. Server erneut verbinden."},
                   StatusAnswer{409, "Daten wurden zwischenzeitlich geändert. Bitte neu laden."}},
     .otherwise = "Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen."},
};

// Pins the table size, so any added or removed rule stops the build until this count is updated.
static_assert(std::size(kAnswerRules) == 31);
// A second generic rule would never be reached, since the first one already holds for every
// answer.
static_assert(std::ranges::count_if(kAnswerRules, [](const AnswerRule& rule) {
                return rule.where.test == PathTest::AnyPath;
              }) == 1);
// rule_for dereferences its search result without a check; the generic rule at the end is what
// keeps that search from reaching past the table.
static_assert(std::end(kAnswerRules)[-1].where.test == PathTest::AnyPath, "the generic rule comes last");

// A status mismatch rejects the rule before the path is looked at:
// "/v1/registration/connector-status" with status 403 fails here, and the search goes on to the
// generic rule, which answers "Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.".
bool holds(const PathCondition& where, const RefusedAnswer& answer) {
  if (where.only_with_status != 0 && where.only_with_status != answer.status) return false;
  switch (where.test) {
    // The generic rule ignores the path; its only_with_status is 0, so it holds for every answer.
    case PathTest::AnyPath:
      return true;
    // The ad-hoc flag is read from the answer itself, not from the path.
    case PathTest::AdhocMail:
      return answer.adhoc_mail;
    case PathTest::Named:
      break;
  }
  // Exact comparison: "/v1/t2med/cockpit/" does not match "/v1/t2med/cockpit". Empty slots are
  // skipped so that an empty path cannot match one.
  const bool equal = std::ranges::any_of(where.is, [&](std::string_view whole) {
    return !whole.empty() && answer.path == whole;
  });
  const bool prefix = std::ranges::any_of(where.begins_with, [&](std::string_view begin) {
    return !begin.empty() && answer.path.starts_with(begin);
  });
  return equal || prefix;
}

// Order decides: "/v1/t2med/email/status" and the verify, test and deactivate paths sit above the
// "/v1/t2med/email/" prefix, which also covers them, and only their earlier place keeps their own
// rules in force.
const AnswerRule& rule_for(const RefusedAnswer& answer) {
  // The generic rule holds for every answer, so the search always ends on a rule.
  return *std::ranges::find_if(kAnswerRules, [&](const AnswerRule& rule) { return holds(rule.where, answer); });
}

// Unlike passes and holds, no empty entries are skipped here; the arrays it reads are filled to
// their declared size.
bool in(std::span<const std::string_view> list, std::string_view code) {
  return std::ranges::find(list, code) != list.end();
}

// Some groups are fixed lists, others delegate to functions that decide by their own rules; only
// PreparationCodesOnPreparePath and RecallMailFamily read the path.
bool group_holds(CodeGroup group, std::string_view path, std::string_view code) {
  switch (group) {
    case None: return false;
    case ConsentCodes: return in(kConsentCodes, code);
    case RecallTemplateCodes: return in(kRecallTemplateCodes, code);
    case MailCodes: return mail_code_allowed(code);
    case InvoiceCodes: return in(kInvoiceCodes, code);
    // Both tests must hold: a preparation code on any other invoices path does not pass.
    case PreparationCodesOnPreparePath: return path == kInvoicePreparePath && in(kPreparationCodes, code);
    case SelectionFamily: return selection_error_allowed(code);
    case RecallMailFamily: return recall_mail_error_allowed(path, code);
    // The widest group: any code of the accepted shape passes, so the enrolment and registration
    // rule reaches its status answers only for answers without a well-formed code.
    case AnyServerCode: return is_server_code(code);
  }
  // Reached only for a value outside the enumerators.
  return false;
}

// Without a code nothing passes, so an answer lacking one always goes on to the status answers and
// at last to otherwise.
bool passes(const CodePass& pass, std::string_view path, ServerCode code) {
  if (!code) return false;
  const bool listed = std::ranges::any_of(pass.codes, [&](std::string_view entry) {
    return !entry.empty() && entry == *code;
  });
  return listed || std::ranges::any_of(pass.groups, [&](CodeGroup group) { return group_holds(group, path, *code); });
}

// Tells answer_mapping_reads_code whether a pass set can react to any code at all.
bool is_empty(const CodePass& pass) {
  return std::ranges::all_of(pass.groups, [](CodeGroup group) { return group == None; }) &&
         std::ranges::all_of(pass.codes, &std::string_view::empty);
}

// Takes the rule's parts in the order of its shape: for "/v1/t2med/chart-preferences" with status
// 404 and code "practice_site_required", the status answer "chart_preferences_update_required"
// wins although the code is listed among its passes, whereas on the sms prefix "consent_missing"
// with 404 comes back as itself, because consent codes pass whatever the status.
std::string_view error_text(const AnswerRule& rule, const RefusedAnswer& answer, ServerCode code) {
  switch (rule.family) {
    case Family::Wallet: return wallet_error_code(answer.status, code);
    case Family::Outlook: return outlook_error_code(answer.status, code);
    case Family::None: break;
  }
  // Ahead of the status answers, so these codes survive even a 404 that would otherwise mean the
  // server needs an update.
  if (passes(rule.passes_whatever_status, answer.path, code)) return *code;
  // Slots left at status 0 never match, since no answer is taken to carry that status.
  for (const StatusAnswer& by_status : rule.by_status) {
    if (by_status.status != 0 && by_status.status == answer.status) return by_status.text;
  }
  // An empty by_code.code marks the part as unused; a rule with no code never matches it.
  const CodeAnswer& by_code = rule.by_code;
  if (!by_code.code.empty() && code == by_code.code &&
      (by_code.only_with_status == 0 || by_code.only_with_status == answer.status)) {
    return by_code.text;
  }
  // Codes that pass here still lose to any status answer above.
  if (passes(rule.passes, answer.path, code)) return *code;
  // Sentence lookup needs a code; without one the rule's otherwise text answers.
  if (code) {
    const auto row = std::ranges::find(rule.sentences, *code, &Sentence::code);
    if (row != rule.sentences.end()) return row->text;
  }
  // The last resort; it is the only part that answers when the code is absent and no status answer
  // matches.
  return rule.otherwise;
}

}  // namespace

// Needs all four: the patient-context path, a body, that body being an object and a mailPatientId
// key in it; the key's value is not examined.
bool is_adhoc_mail_request(std::string_view path, const std::optional<json::Record>& data) {
  return path == "/v1/t2med/patient-context" && data && data->is_object() && data->contains("mailPatientId");
}

// Returns the code only when the body is strict JSON and a JSON object whose "error" member is a
// string: {"error":"mail_busy"} gives "mail_busy", while {"error":3}, a top-level array or text
// that fails to parse give nullopt.
std::optional<std::string> error_code_of(std::string_view body) {
  auto parsed = json::parse_strict(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto error = parsed->find("error");
  if (error == parsed->end() || !error->is_string()) return std::nullopt;
  return error->get<std::string>();
}

// Mirrors the parts of error_text that look at the code; a rule made only of status answers and
// otherwise, such as the cockpit rule or the generic one, gives false.
bool answer_mapping_reads_code(const RefusedAnswer& answer) {
  const AnswerRule& rule = rule_for(answer);
  return rule.family != Family::None || !is_empty(rule.passes_whatever_status) || !rule.by_code.code.empty() ||
         !is_empty(rule.passes) || !rule.sentences.empty();
}

// Copies the chosen view into an owned string for the caller.
std::string answer_error_text(const RefusedAnswer& answer, ServerCode code) {
  return std::string(error_text(rule_for(answer), answer, code));
}

// Exact membership in kMailCodes; no prefix or case folding.
bool mail_code_allowed(std::string_view code) { return in(kMailCodes, code); }

// Accepts 3 to 64 characters that begin with a lowercase letter and then hold only lowercase
// letters, digits and underscores: "t2med_session_required" passes, while "2fa", "ab" and
// "Mail_busy" do not.
bool is_server_code(std::string_view code) {
  if (code.size() < 3 || code.size() > 64) return false;
  if (code.front() < 'a' || code.front() > 'z') return false;
  return std::ranges::all_of(code, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace ordalo::connector
