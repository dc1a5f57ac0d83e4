// Request feedback: every rule of the message table in its order, every code class, the stage
// and invoice texts, and the test for a practice without assigned appointment types.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceHasNoAssignedTypes, requestFeedback } from '../../../web/request-feedback.mjs';

const SESSION = 'Ihre Anmeldung ist nicht mehr gültig. Bitte erneut anmelden.';
const SCOPE = 'Die Praxiszuordnung ist noch nicht bestätigt. Bitte die Praxiszuordnung prüfen.';
const CONFLICT = 'Die Daten wurden zwischenzeitlich geändert. Bitte neu laden.';
const UNAUTHORISED = 'Die Serververbindung ist nicht mehr freigegeben. Bitte den Server erneut verbinden.';
const FORBIDDEN = 'Der Zugriff ist für diese Praxis nicht bestätigt. Bitte Ihren Administrator kontaktieren.';
const UNREACHABLE = 'Der Ordalo Server ist nicht erreichbar. Bitte die Serververbindung prüfen.';
const MULTI_PRACTICE = 'Rechnungen aus mehreren Praxen werden hier noch nicht unterstützt. Bitte bearbeiten Sie diese Rechnungen vorerst in T2med.';
const unavailable = (feature) => `${feature} sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.`;
const notLoaded = (what) => `${what} konnten nicht geladen werden. Bitte erneut laden.`;

const feedback = (text, tone, code) => ({ text, tone, code });

describe('requestFeedback', () => {
  test('each code class gives its text, and the recognised code', () => {
    const classes = [
      [['t2med_session_required', 'chart_login_required', 't2med_login_rejected'], SESSION, 'warning'],
      [['kv_scope_unverified', 'invoice_scope_unverified', 'appointment_group_mapping_unavailable', 'calendar_group_not_configured',
        'calendar_license_unverified', 'appointment_assignment_missing', 'appointment_assignment_unavailable'], SCOPE, 'warning'],
      [['reminder_connector_update_required', 'invoice_server_update_required', 'invoice_unavailable', 'connector_update_required'],
        unavailable('Termine'), 'warning'],
      [['invoice_settings_conflict', 'invoice_context_changed'], CONFLICT, 'warning'],
      [['ECONNREFUSED', 'ENETUNREACH', 'EHOSTUNREACH', 'ETIMEDOUT', 'ERR_NETWORK', 'NetworkError'], UNREACHABLE, 'error'],
      [['invoice_request_failed', 'integration_request_failed', 'connector_request_failed'], notLoaded('Termine'), 'error'],
    ];
    for (const [codes, text, tone] of classes) {
      for (const code of codes) {
        assert.deepEqual(requestFeedback({ code }, { feature: 'Termine' }), feedback(text, tone, code), code);
        assert.deepEqual(requestFeedback(code, { feature: 'Termine' }), feedback(text, tone, code), `${code} as a string`);
      }
    }
  });

  test('rules in their order, with texts, tones and statuses', () => {
    const rows = [
      // [case, error, options, expected]
      ['multi-practice invoices wins over the class rule', { code: 'invoice_multi_practice_unavailable' }, {},
        feedback(MULTI_PRACTICE, 'warning', 'invoice_multi_practice_unavailable')],
      ['the proxy\'s sign-in sentence', 'Bitte mit Ihrem T2med-Benutzer anmelden.', {}, feedback(SESSION, 'warning', null)],
      ['"erneut anmelden" in any case', { message: 'Sitzung abgelaufen, ERNEUT ANMELDEN' }, {}, feedback(SESSION, 'warning', null)],
      ['session beats status 404', { code: 't2med_session_required', status: 404 }, {}, feedback(SESSION, 'warning', 't2med_session_required')],
      ['scope beats status 409', { code: 'kv_scope_unverified', status: 409 }, {}, feedback(SCOPE, 'warning', 'kv_scope_unverified')],
      ['status 404 with an unknown message', { message: 'Irgendwas', status: 404 }, { feature: 'Vorlagen' }, feedback(unavailable('Vorlagen'), 'warning', null)],
      ['route_not_found', 'route_not_found', {}, feedback(unavailable('Daten'), 'warning', null)],
      ['not_found 404', 'not_found 404', { feature: 'Recalls' }, feedback(unavailable('Recalls'), 'warning', null)],
      ['not_found with another suffix', 'not_found 4040', {}, feedback(notLoaded('Daten'), 'error', null)],
      ['404 beats 409', { message: 'x', status: 404 }, {}, feedback(unavailable('Daten'), 'warning', null)],
      ['status 409', { message: 'x', status: 409 }, {}, feedback(CONFLICT, 'warning', null)],
      ['status 401', { status: 401 }, {}, feedback(UNAUTHORISED, 'warning', null)],
      ['the proxy\'s access sentence', 'Zugangsberechtigung ungültig. Server erneut verbinden.', {}, feedback(UNAUTHORISED, 'warning', null)],
      ['status 403', { code: 'denied', status: 403 }, {}, feedback(FORBIDDEN, 'warning', null)],
      ['403 beats the connection class', { code: 'ECONNREFUSED', status: 403 }, {}, feedback(FORBIDDEN, 'warning', 'ECONNREFUSED')],
      ['Failed to fetch', new TypeError('Failed to fetch'), {}, feedback(UNREACHABLE, 'error', null)],
      ['the proxy\'s unreachable sentence', 'Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.', {}, feedback(UNREACHABLE, 'error', null)],
      ['Verbindung zum Server fehlgeschlagen', 'verbindung zum server fehlgeschlagen', {}, feedback(UNREACHABLE, 'error', null)],
      ['Network request failed', 'Network request failed', {}, feedback(UNREACHABLE, 'error', null)],
      ['an unknown code', 'something_else', { feature: 'Vorlagen' }, feedback(notLoaded('Vorlagen'), 'error', null)],
      ['stage Vorschau', '', { stage: 'Vorschau' }, feedback('Vorschau konnte nicht erstellt werden. Bitte erneut versuchen.', 'error', null)],
      ['stage Versandstatus', null, { stage: 'Versandstatus' }, feedback('Versandstatus konnte nicht geladen werden. Bitte erneut laden.', 'error', null)],
      ['stage Einstellungen', undefined, { stage: 'Einstellungen' }, feedback('Einstellungen konnten nicht geladen werden. Bitte erneut laden.', 'error', null)],
      ['another stage names itself', {}, { stage: 'Termintypen', feature: 'Vorlagen' }, feedback(notLoaded('Termintypen'), 'error', null)],
      ['code before message', { code: 'kv_scope_unverified', message: 'ECONNREFUSED' }, {}, feedback(SCOPE, 'warning', 'kv_scope_unverified')],
      ['a number as code', { code: 404 }, {}, feedback(notLoaded('Daten'), 'error', null)],
    ];
    for (const [name, error, options, expected] of rows) {
      assert.deepEqual(requestFeedback(error, options), expected, name);
    }
  });

  test('invoice texts only for the feature Rechnungen; consent texts there too', () => {
    const invoices = { feature: 'Rechnungen' };
    const rows = [
      ['invoice_input_invalid', 'Die Rechnungsdaten passen nicht zur Vorschau. Bitte die Liste neu laden.'],
      ['invoice_pdf_source_unavailable', 'Rechnungs-PDF konnte nicht gelesen werden. Den Beleg in T2med prüfen.'],
      ['invoice_pdf_missing', 'Rechnungs-PDF konnte nicht gelesen werden. Den Beleg in T2med prüfen.'],
      ['invoice_pdf_reference_unverified', 'Rechnungs-PDF konnte nicht verifiziert werden. Den Beleg in T2med prüfen.'],
      ['invoice_pdf_content_unverified', 'Rechnungs-PDF konnte nicht verifiziert werden. Den Beleg in T2med prüfen.'],
      ['invoice_pdf_too_large', 'Das Rechnungs-PDF überschreitet 10 MB. Den Beleg in T2med prüfen.'],
      ['invoice_crypto_unavailable', 'PDF konnte nicht geschützt werden. Bitte wenden Sie sich an Ihren Administrator.'],
      ['invoice_crypto_timeout', 'PDF konnte nicht geschützt werden. Bitte wenden Sie sich an Ihren Administrator.'],
      ['invoice_crypto_process_failed', 'PDF konnte nicht geschützt werden. Bitte wenden Sie sich an Ihren Administrator.'],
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
      ['invoice_payment_source_unverified', 'Zahlungsdaten konnten nicht verifiziert werden. Die Zahlungsdaten der Rechnung in T2med prüfen.'],
      ['invoice_payment_binding_invalid', 'Zahlungsdaten konnten nicht verifiziert werden. Die Zahlungsdaten der Rechnung in T2med prüfen.'],
      ['mail_invoice_payment_invalid', 'Zahlungsdaten konnten nicht verifiziert werden. Die Zahlungsdaten der Rechnung in T2med prüfen.'],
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
    ];
    assert.equal(rows.length, 39);
    for (const [code, text] of rows) {
      assert.deepEqual(requestFeedback({ code }, invoices), feedback(text, 'error', code), code);
      assert.deepEqual(requestFeedback({ code }, { feature: 'Vorlagen' }), feedback(notLoaded('Vorlagen'), 'error', null), `${code} elsewhere`);
    }
    const consent = [
      ['consent_denied', 'Kein positiver T2med-Eintrag. Dieser Empfänger bleibt gesperrt.'],
      ['consent_missing', 'Die Einwilligung fehlt. Die aktuelle Einstellung verlangt eine hinterlegte Zustimmung.'],
      ['consent_review_required', 'Fehlende Einwilligung zuerst für diese Auswahl ausdrücklich bestätigen und die Vorschau erneut prüfen.'],
    ];
    for (const [code, text] of consent) {
      assert.deepEqual(requestFeedback({ code }, invoices), feedback(text, 'error', code), code);
      assert.equal(requestFeedback({ code }, { feature: 'Recalls' }).text, notLoaded('Recalls'), `${code} elsewhere`);
    }
    // No invoice or consent text: the general rules.
    assert.deepEqual(requestFeedback('t2med_session_required', invoices), feedback(SESSION, 'warning', 't2med_session_required'));
  });
});

describe('practiceHasNoAssignedTypes', () => {
  const table = (more = {}) => ({
    groupId: 'praxis_nord',
    singleGroupFallback: false,
    mappingValid: true,
    assignments: [{ groupId: 'praxis_sued', siteId: 'bs-1', typeId: 'typ:42' }],
    freeTextDefault: null,
    ...more,
  });
  const own = { groupId: 'praxis_nord', siteId: 'bs.1', typeId: 'T1' };

  test('true only for a valid table without an assignment of the group', () => {
    const rows = [
      ['no assignment of the group', table(), 'praxis_nord', true],
      ['an assignment of the group', table({ assignments: [own] }), 'praxis_nord', false],
      ['the free-text default of the group', table({ freeTextDefault: { groupId: 'praxis_nord', siteId: 'bs1' } }), 'praxis_nord', false],
      ['the free-text default of another group', table({ freeTextDefault: { groupId: 'praxis_sued', siteId: 'bs1' } }), 'praxis_nord', true],
      ['free-text default absent', (() => { const t = table(); delete t.freeTextDefault; return t; })(), 'praxis_nord', false],
      ['free-text default without a site', table({ freeTextDefault: { groupId: 'praxis_sued' } }), 'praxis_nord', false],
      ['another group asked', table(), 'praxis_sued', false],
      ['group not an identifier', table({ groupId: '_praxis' }), '_praxis', false],
      ['group of 129 characters', table({ groupId: 'a'.repeat(129) }), 'a'.repeat(129), false],
      ['group of 128 characters', table({ groupId: 'a'.repeat(128) }), 'a'.repeat(128), true],
      ['singleGroupFallback absent', table({ singleGroupFallback: undefined }), 'praxis_nord', false],
      ['singleGroupFallback true', table({ singleGroupFallback: true }), 'praxis_nord', false],
      ['mappingValid not exactly true', table({ mappingValid: 'true' }), 'praxis_nord', false],
      ['assignments not an array', table({ assignments: {} }), 'praxis_nord', false],
      ['an assignment with a bad type id', table({ assignments: [{ groupId: 'praxis_sued', siteId: 'bs1', typeId: 'T 1' }] }), 'praxis_nord', false],
      ['10,000 assignments', table({ assignments: Array(10_000).fill({ groupId: 'praxis_sued', siteId: 'bs1', typeId: 't' }) }), 'praxis_nord', true],
      ['10,001 assignments', table({ assignments: Array(10_001).fill({ groupId: 'praxis_sued', siteId: 'bs1', typeId: 't' }) }), 'praxis_nord', false],
      ['no table', null, 'praxis_nord', false],
    ];
    for (const [name, value, groupId, expected] of rows) {
      assert.equal(practiceHasNoAssignedTypes(value, groupId), expected, name);
    }
  });
});
