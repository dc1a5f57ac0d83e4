// One German message with a tone for a failed practice-server request, so that every view shows
// the same words for the same failure; and the reminder views' test for a practice without any
// assigned appointment type. Touches no window or document.
import { consentError } from './consent-ui.mjs';

const CODE_CLASSES = {
  session: new Set(['t2med_session_required', 'chart_login_required', 't2med_login_rejected']),
  scope: new Set([
    'kv_scope_unverified', 'invoice_scope_unverified', 'appointment_group_mapping_unavailable',
    'calendar_group_not_configured', 'calendar_license_unverified', 'appointment_assignment_missing',
    'appointment_assignment_unavailable',
  ]),
  unavailable: new Set([
    'reminder_connector_update_required', 'invoice_server_update_required', 'invoice_unavailable',
    'connector_update_required', 'invoice_multi_practice_unavailable',
  ]),
  conflict: new Set(['invoice_settings_conflict', 'invoice_context_changed']),
  connection: new Set(['ECONNREFUSED', 'ENETUNREACH', 'EHOSTUNREACH', 'ETIMEDOUT', 'ERR_NETWORK', 'NetworkError']),
  generic: new Set(['invoice_request_failed', 'integration_request_failed', 'connector_request_failed']),
};
const inClass = (name, code) => CODE_CLASSES[name].has(code);

const STAGE_TEXTS = new Map([
  ['Vorschau', 'Vorschau konnte nicht erstellt werden. Bitte erneut versuchen.'],
  ['Versandstatus', 'Versandstatus konnte nicht geladen werden. Bitte erneut laden.'],
  ['Einstellungen', 'Einstellungen konnten nicht geladen werden. Bitte erneut laden.'],
]);

const PDF_UNREADABLE = 'Rechnungs-PDF konnte nicht gelesen werden. Den Beleg in T2med prüfen.';
const PDF_UNVERIFIED = 'Rechnungs-PDF konnte nicht verifiziert werden. Den Beleg in T2med prüfen.';
const CRYPTO_UNAVAILABLE = 'PDF konnte nicht geschützt werden. Bitte wenden Sie sich an Ihren Administrator.';
const PAYMENT_UNVERIFIED = 'Zahlungsdaten konnten nicht verifiziert werden. Die Zahlungsdaten der Rechnung in T2med prüfen.';
const INVOICE_TEXTS = new Map([
  ['invoice_input_invalid', 'Die Rechnungsdaten passen nicht zur Vorschau. Bitte die Liste neu laden.'],
  ['invoice_pdf_source_unavailable', PDF_UNREADABLE],
  ['invoice_pdf_missing', PDF_UNREADABLE],
  ['invoice_pdf_reference_unverified', PDF_UNVERIFIED],
  ['invoice_pdf_content_unverified', PDF_UNVERIFIED],
  ['invoice_pdf_too_large', 'Das Rechnungs-PDF überschreitet 10 MB. Den Beleg in T2med prüfen.'],
  ['invoice_crypto_unavailable', CRYPTO_UNAVAILABLE],
  ['invoice_crypto_timeout', CRYPTO_UNAVAILABLE],
  ['invoice_crypto_process_failed', CRYPTO_UNAVAILABLE],
  ['invoice_crypto_runtime_invalid', 'Der PDF-Schutz konnte die installierte Laufzeit nicht prüfen. Die Serverinstallation mit dem offiziellen Installer prüfen lassen.'],
  ['invoice_crypto_work_root_untrusted', 'Der PDF-Schutz kann seinen geschützten Arbeitsordner nicht verwenden. Den Administrator die Serverinstallation prüfen lassen.'],
  ['invoice_crypto_recovery_required', 'Der PDF-Schutz konnte frühere Arbeitsdateien nicht sicher bereinigen. Den Administrator um Prüfung in der Serververwaltung bitten.'],
  ['invoice_crypto_path_untrusted', 'Ein benötigter Pfad für den PDF-Schutz konnte nicht bestätigt werden. Den Administrator die Serverinstallation prüfen lassen.'],
  ['invoice_crypto_root_invalid', 'Der Arbeits- oder Programmpfad für den PDF-Schutz ist ungültig. Den Administrator die Serverinstallation prüfen lassen.'],
  ['invoice_crypto_options_invalid', 'Die Konfiguration des PDF-Schutzes ist ungültig. Den Administrator die Serverinstallation prüfen lassen.'],
  ['invoice_crypto_cleanup_failed', 'Der PDF-Schutz konnte Arbeitsdateien nicht sicher bereinigen. Den Administrator um Prüfung in der Serververwaltung bitten.'],
  ['invoice_crypto_initialization_failed', 'Der PDF-Schutz konnte nicht gestartet werden. Vorschau in Kürze erneut öffnen oder den Administrator kontaktieren.'],
  ['invoice_crypto_busy', 'Der PDF-Schutz wird gerade verwendet. Vorschau in Kürze erneut öffnen.'],
  ['invoice_crypto_source_encrypted', 'Das Rechnungs-PDF ist bereits verschlüsselt. Den Beleg in T2med prüfen.'],
  ['invoice_crypto_source_signed', 'Das Rechnungs-PDF ist bereits signiert. Den Beleg in T2med prüfen.'],
  ['invoice_payment_source_unverified', PAYMENT_UNVERIFIED],
  ['invoice_payment_binding_invalid', PAYMENT_UNVERIFIED],
  ['mail_invoice_payment_invalid', PAYMENT_UNVERIFIED],
  ['invoice_payment_qr_unavailable', 'Der Girocode konnte nicht erstellt werden. Bitte wenden Sie sich an Ihren Administrator.'],
  ['invoice_busy', 'Es sind bereits Vorschauen in Bearbeitung. Vorschau in Kürze erneut öffnen.'],
  ['invoice_cloud_update_required', 'Der Rechnungsdienst benötigt ein Update. Bitte wenden Sie sich an Ihren Administrator.'],
  ['invoice_settings_required', 'PDF-Schutz und Privatabrechnungsgruppe unter Rechnungen → Einstellungen prüfen.'],
  ['invoice_not_eligible', 'Die Rechnung ist aktuell nicht versandberechtigt. Bitte neu laden und die Rechnungsdetails prüfen.'],
  ['invoice_recipient_birthdate_missing_or_invalid', 'Das Geburtsdatum des Rechnungsempfängers fehlt oder ist ungültig. In T2med prüfen.'],
  ['invoice_job_conflict', 'Ein vorhandener Versandauftrag weicht vom aktuellen Beleg ab. Bitte den Versandstatus prüfen.'],
  ['invoice_already_claimed', 'Für diese Rechnung besteht bereits ein Versandauftrag. Bitte den Versandstatus prüfen.'],
  ['invoice_quote_expired', 'Die Vorschau ist abgelaufen. Bitte erneut öffnen.'],
  ['invoice_quote_invalid', 'Die Vorschau konnte nicht bestätigt werden. Bitte erneut öffnen und bei Wiederholung den Administrator kontaktieren.'],
  ['invoice_sms_quote_invalid', 'Der Preis für die Passwort-SMS konnte nicht bestätigt werden. Bitte später erneut versuchen.'],
  ['invoice_sms_limit', 'Die Passwort-SMS ist zu lang. Bitte wenden Sie sich an Ihren Administrator.'],
  ['practice_site_required', 'Bitte eine Betriebsstätte auswählen und die Rechnungsliste neu laden.'],
  ['practice_site_scope_invalid', 'Die Zuordnung der Betriebsstätte konnte nicht bestätigt werden. Bitte die Praxiszuordnung prüfen.'],
  ['practice_site_read_only', 'Für diese Betriebsstätte besteht Lesezugriff. Bitte wenden Sie sich an Ihren Administrator.'],
  ['consent_value_invalid', 'Die Benachrichtigungsfreigabe konnte nicht bestätigt werden. Den Eintrag in T2med prüfen.'],
]);

const INVOICE_FEATURE = 'Rechnungen';
const SIGNED_OUT_HINTS = ['bitte mit ihrem t2med-benutzer anmelden', 'erneut anmelden'];
const UNAUTHORISED_HINT = 'zugangsberechtigung ungültig';
const UNREACHABLE_HINTS = ['failed to fetch', 'network request failed', 'server nicht erreichbar', 'verbindung zum server fehlgeschlagen'];
const NOT_FOUND = /^(route_not_found|not_found)( 404)?$/;

const lower = (text) => text.toLocaleLowerCase('de-DE');
const mentions = (code, hints) => hints.some((hint) => lower(code).includes(hint));

function codeOf(error) {
  if (typeof error === 'string') {
    return error;
  }
  const given = error?.code ?? error?.message;
  return given === undefined || given === null ? '' : String(given);
}

export function requestFeedback(error, { feature = 'Daten', stage = '' } = {}) {
  const code = codeOf(error);
  const status = error !== null && typeof error === 'object' ? error.status : undefined;

  if (feature === INVOICE_FEATURE) {
    const text = INVOICE_TEXTS.get(code) ?? consentError(code);
    if (text) {
      return { text, tone: 'error', code };
    }
  }

  const reported = Object.keys(CODE_CLASSES).some((name) => inClass(name, code)) ? code : null;
  const warning = (text) => ({ text, tone: 'warning', code: reported });

  if (code === 'invoice_multi_practice_unavailable') {
    return warning('Rechnungen aus mehreren Praxen werden hier noch nicht unterstützt. Bitte bearbeiten Sie diese Rechnungen vorerst in T2med.');
  }
  if (inClass('session', code) || mentions(code, SIGNED_OUT_HINTS)) {
    return warning('Ihre Anmeldung ist nicht mehr gültig. Bitte erneut anmelden.');
  }
  if (inClass('scope', code)) {
    return warning('Die Praxiszuordnung ist noch nicht bestätigt. Bitte die Praxiszuordnung prüfen.');
  }
  if (inClass('unavailable', code) || status === 404 || NOT_FOUND.test(code)) {
    return warning(`${feature} sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.`);
  }
  if (inClass('conflict', code) || status === 409) {
    return warning('Die Daten wurden zwischenzeitlich geändert. Bitte neu laden.');
  }
  if (status === 401 || mentions(code, [UNAUTHORISED_HINT])) {
    return warning('Die Serververbindung ist nicht mehr freigegeben. Bitte den Server erneut verbinden.');
  }
  if (status === 403) {
    return warning('Der Zugriff ist für diese Praxis nicht bestätigt. Bitte Ihren Administrator kontaktieren.');
  }
  if (inClass('connection', code) || mentions(code, UNREACHABLE_HINTS)) {
    return { text: 'Der Ordalo Server ist nicht erreichbar. Bitte die Serververbindung prüfen.', tone: 'error', code: reported };
  }
  const text = STAGE_TEXTS.get(stage) ?? `${stage || feature} konnten nicht geladen werden. Bitte erneut laden.`;
  return { text, tone: 'error', code: reported };
}

// An identifier of the assignment table: a letter or digit, then letters, digits, "_", ".",
// ":" or "-", at most 128 characters.
const IDENTIFIER = /^[A-Za-z0-9][A-Za-z0-9_.:-]{0,127}$/;
const isIdentifier = (value) => typeof value === 'string' && IDENTIFIER.test(value);
const ASSIGNMENT_LIMIT = 10_000;

const validAssignment = (entry) =>
  entry !== null && typeof entry === 'object' &&
  isIdentifier(entry.groupId) && isIdentifier(entry.siteId) && isIdentifier(entry.typeId);

function validFreeTextDefault(table) {
  if (!Object.prototype.hasOwnProperty.call(table, 'freeTextDefault')) {
    return false;
  }
  const fallback = table.freeTextDefault;
  return fallback === null ||
    (typeof fallback === 'object' && isIdentifier(fallback.groupId) && isIdentifier(fallback.siteId));
}

// True only for a table that proves, beyond doubt, that no appointment type of the practice is
// assigned to any of its sites.
export function practiceHasNoAssignedTypes(table, groupId) {
  if (!isIdentifier(groupId) || table === null || typeof table !== 'object' || table.groupId !== groupId) {
    return false;
  }
  if (table.singleGroupFallback !== false || table.mappingValid !== true) {
    return false;
  }
  const assignments = table.assignments;
  if (!Array.isArray(assignments) || assignments.length > ASSIGNMENT_LIMIT || !assignments.every(validAssignment)) {
    return false;
  }
  if (!validFreeTextDefault(table)) {
    return false;
  }
  return !assignments.some((entry) => entry.groupId === groupId) && table.freeTextDefault?.groupId !== groupId;
}
