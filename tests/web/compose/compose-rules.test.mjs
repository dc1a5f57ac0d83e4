// The compose view's rule tables: the first reason that blocks sending, in the fixed order, and
// the tone of its line, the lock of {Telefon} without a practice phone, the note for SMS options
// that do not allow sending, the options failure code, and the texts of patient-context and GDT
// failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  blockFactNames, disabledSmsNote, gdtContextError, gdtReasonCode, optionsFailure, PHONE_LOCK, practicePhoneLock, sendBlockReason,
  sendBlockTone, unavailableContextNote,
} from '../../../web/compose-rules.mjs';

// Row by row: the fact that holds and the text it gives, in the order of precedence.
const BLOCK_ROWS = [
  ['storageUnreadable', 'Versand gesperrt: Bitte den offenen Versandversuch im Versandverlauf prüfen.'],
  ['statusCheck', 'Versandstatus wird geprüft; bitte warten.'],
  ['acceptedAttempt', 'Vorherige SMS angenommen; bitte Akte und Versandstatus prüfen, bevor Sie ausdrücklich eine neue Nachricht beginnen.'],
  ['openAttempt', 'Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.'],
  ['confirmationOpen', 'Bitte die geöffnete Bestätigung abschließen.'],
  ['bindingBusy', 'Praxiseinstellungen werden geprüft; bitte warten.'],
  ['noGroup', 'Praxis nicht verbunden; bitte unter Einstellungen die Verbindung zum Ordalo Server prüfen.'],
  ['gdtChecking', 'Patientenübernahme aus T2med wird geprüft; bitte warten.'],
  ['gdtUnconfirmed', 'Patientenübernahme aus T2med noch nicht bestätigt; bitte den Hinweis oben beachten.'],
  ['noRecipient', 'Kein Patient übernommen. Bitte in T2med einen Patienten öffnen.'],
  ['contextUnavailable', 'Empfänger nicht bestätigt. Bitte den Patienten in T2med erneut aufrufen und den Hinweis oben prüfen.'],
  ['smsDisabled', 'SMS-Versand in den Einstellungen pausiert'],
  ['deceased', 'Versand gesperrt: Der Empfänger ist in T2med als verstorben hinterlegt.'],
  ['mobileAmbiguous', 'Mehrere Mobilnummern gefunden; bitte die Nummer in T2med eindeutig zuordnen und den Patienten erneut aufrufen.'],
  ['mobileInvalid', 'Gültige Mobilnummer fehlt; bitte in T2med ergänzen und den Patienten erneut aufrufen.'],
  ['consentRefused', 'Für diesen Empfänger ist keine gültige SMS-Einwilligung erteilt.'],
  ['consentToReview', 'Bitte zuerst „Fehlende Einwilligung prüfen“ wählen und die Zustimmung ausdrücklich bestätigen.'],
  ['consentMissing', 'SMS-Einwilligung fehlt; bitte in T2med hinterlegen und den Patienten erneut aufrufen.'],
  ['recipientStale', 'Empfängerdaten nicht mehr aktuell. Bitte den Patienten in T2med erneut aufrufen.'],
  ['textBlank', 'Bitte eine Nachricht eingeben.'],
  ['placeholdersMissing', 'Bitte die Platzhalter im Nachrichtentext prüfen.'],
  ['tooLong', 'Nachricht zu lang; bitte auf höchstens 3 SMS-Teile kürzen.'],
  ['signatureUnconfirmed', 'Signatur noch nicht bestätigt; bitte die Praxisverbindung prüfen.'],
  ['chartChoiceMissing', 'Bitte Arztrolle und Praxis für den Akteneintrag wählen.'],
  ['quoteMissing', 'Preis wird geprüft …'],
];

test('each row blocks with its text, and wins over every later row', () => {
  assert.deepEqual(blockFactNames, BLOCK_ROWS.map(([fact]) => fact));
  BLOCK_ROWS.forEach(([fact, text], index) => {
    // This row and every later one hold; the first is the one shown.
    const facts = Object.fromEntries(BLOCK_ROWS.slice(index).map(([later]) => [later, true]));
    assert.equal(sendBlockReason({ ...facts, smsReason: 'sms_dispatch_paused', quoteStatus: 'Preis wird geprüft …' }), text, fact);
  });
  assert.equal(sendBlockReason({ quoteMissing: true, quoteStatus: '' }),
    'Senden erst mit bestätigtem Preis möglich; bitte die Preisprüfung abwarten.');
  assert.equal(sendBlockReason({}), 'Versandvoraussetzungen nicht bestätigt; bitte Patient und Praxisverbindung erneut prüfen.');
});

test('only an empty message is a prompt; every other reason, also a later one, is a warning', () => {
  const rows = [
    [{ textBlank: true }, 'neutral'],
    [{ textBlank: true, placeholdersMissing: true, quoteMissing: true }, 'neutral'],
    [{ noRecipient: true, textBlank: true }, 'warning'],
    [{ placeholdersMissing: true }, 'warning'],
    [{ quoteMissing: true, quoteStatus: 'Preis wird geprüft …' }, 'warning'],
    [{}, 'warning'],
  ];
  for (const [facts, tone] of rows) assert.equal(sendBlockTone(facts), tone, JSON.stringify(facts));
});

test('{Telefon} is locked unless the practice values carry a phone', () => {
  const rows = [
    [{ Praxis: 'Praxis Nord', Telefon: '0621 445566' }, ''],
    [{ Praxis: 'Praxis Nord', Telefon: '' }, PHONE_LOCK],
    [{ Praxis: 'Praxis Nord', Telefon: '   ' }, PHONE_LOCK],
    [{ Praxis: 'Praxis Nord', Telefon: null }, PHONE_LOCK],
    [{ Praxis: 'Praxis Nord' }, PHONE_LOCK],
    [undefined, PHONE_LOCK],
  ];
  for (const [values, lock] of rows) assert.equal(practicePhoneLock(values), lock, JSON.stringify(values));
  assert.match(PHONE_LOCK, /\{Telefon\}/);
});

test('the SMS note per options reason, an unlisted reason, and the options failure code', () => {
  const rows = [
    ['connector_update_required', 'SMS-Versand ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
    ['production_dispatch_disabled', 'SMS-Versand noch nicht aktiviert'],
    ['production_source_unverified', 'Datenquelle noch nicht bestätigt'],
    ['production_credential_unavailable', 'Praxiszugang für SMS fehlt'],
    ['production_credential_invalid', 'Praxiszugang für SMS ungültig'],
    ['production_dispatch_unauthorized', 'Zentrale SMS-Freigabe fehlt'],
    ['patient_group_mapping_unavailable', 'Patientenzuordnung zur gewählten Praxis nicht bestätigt'],
    ['practice_site_read_only', 'Die gewählte Betriebsstätte hat für diesen Benutzer nur Leserechte.'],
    ['practice_site_required', 'Für den SMS-Versand eine Betriebsstätte im Dashboard auswählen.'],
    ['sms_dispatch_unavailable', 'SMS-Verfügbarkeit derzeit nicht bestätigt'],
    [null, 'SMS-Verfügbarkeit derzeit nicht bestätigt'],
  ];
  for (const [reason, text] of rows) assert.equal(disabledSmsNote(reason), text, String(reason));
  assert.equal(optionsFailure(new Error('route_not_found')), 'connector_update_required');
  assert.equal(optionsFailure('Anfrage fehlgeschlagen 404'), 'connector_update_required');
  assert.equal(optionsFailure(new Error('Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.')), 'production_dispatch_disabled');
});

test('GDT and context failure texts: known codes, an unknown code with and without a hand-over', () => {
  assert.equal(gdtContextError('gdt_patient_unverified'), 'Der GDT-Patient ist noch nicht bestätigt. Versand bleibt gesperrt.');
  assert.equal(gdtContextError(new Error('station_session_changed')), 'Aktive T2med-Verbindung geändert. Einmal ab- und anmelden.');
  assert.equal(gdtContextError(new Error('gdt_state_unavailable')),
    'Der GDT-Status ist nicht verfügbar. Bitte erneut prüfen. Ihr Entwurf bleibt unverändert.');
  assert.equal(gdtContextError('boom', { handOver: true }),
    'GDT-Patient konnte nicht bestätigt werden. Bitte erneut per GDT aufrufen. Ihr Entwurf bleibt unverändert.');
  assert.equal(gdtContextError('boom'), 'Patientenabgleich nicht verfügbar. T2med-Stationsdatei und Serververbindung prüfen. ' +
    'Ein vorhandener Entwurf bleibt unverändert.');
  assert.deepEqual(['patient_not_found', 'patient_context_ambiguous', 'station_ambiguous', 'station_session_changed',
    'patient_group_mapping_unavailable', 'other'].map(gdtReasonCode),
  ['gdt_patient_not_found', 'gdt_patient_mismatch', 'gdt_station_unverified', 'station_session_changed', 'gdt_scope_unverified', null]);
  assert.equal(unavailableContextNote('station_history_empty'), 'An dieser Station wurde noch kein Patient aufgerufen.');
  assert.equal(unavailableContextNote('x'), 'Patient kann nicht eindeutig übernommen werden.');
});
