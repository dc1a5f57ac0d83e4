// The compose view's rule tables: the first reason that blocks sending, in the fixed order, and
// the tone of its line, the lock of {Telefon} without a practice phone, the note for SMS options
// that do not allow sending, the options failure code, and the texts of patient-context and GDT
// failures; and the send gate: which moments may be priced and which fact each blocks with.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  blockFactNames, disabledSmsNote, gdtContextError, gdtReasonCode, optionsFailure, PHONE_LOCK, practicePhoneLock, sendBlockFacts,
  sendBlockReason, sendBlockTone, sendQuotable, unavailableContextNote,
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

describe('the send gate', () => {
  // A moment at which the draft may be priced: a verified GDT hand-over, a patient with consent.
  const moment = (changes = {}) => ({
    storageUnreadable: false,
    statusCheck: false,
    journalPending: false,
    confirmationOpen: false,
    bindingLoading: false,
    preferenceSaving: false,
    attempt: null,
    smsEnabled: true,
    smsReason: null,
    group: 'praxis_nord',
    gdt: { known: true, inFlight: false, active: true, acknowledged: true, answered: true, verified: true },
    contextAvailable: true,
    patient: { id: 'p1', mobile: '+4917612345678', mobileState: 'single', consent: 'allowed', deceased: false },
    consentMode: 'strict',
    missingConfirmed: false,
    recipientFresh: true,
    answeredMobile: '+4917612345678',
    textBlank: false,
    placeholdersMissing: false,
    tooLong: false,
    signatureUnconfirmed: false,
    chartChoiceMissing: false,
    ...changes,
  });
  const patient = (changes) => ({ patient: { ...moment().patient, ...changes } });
  const gdt = (changes) => ({ gdt: { ...moment().gdt, ...changes } });
  // The reason line for a moment, with a usable quote once the gate is open.
  const reason = (changes, { usable = true } = {}) => {
    const at = moment(changes);
    const quotable = sendQuotable(at);
    return sendBlockReason(sendBlockFacts(at, { quotable, usable: quotable && usable, quoteStatus: '' }));
  };

  test('the open moment is priced, and blocks only while its quote is missing', () => {
    assert.equal(sendQuotable(moment()), true);
    const facts = sendBlockFacts(moment(), { quotable: true, usable: true, quoteStatus: '' });
    assert.deepEqual(blockFactNames.filter((name) => facts[name] === true), []);
    assert.equal(reason({}, { usable: false }), 'Senden erst mit bestätigtem Preis möglich; bitte die Preisprüfung abwarten.');
  });

  // Each row closes the gate (or, marked open, leaves it open) and names the fact that blocks.
  const rows = [
    ['an unreadable stored attempt', { storageUnreadable: true }, 'storageUnreadable'],
    ['a status check', { statusCheck: true }, 'statusCheck', 'open'],
    ['a journal still being read', { journalPending: true }, 'statusCheck'],
    ['an accepted attempt', { attempt: { state: 'accepted' } }, 'acceptedAttempt'],
    ['an attempt with an open outcome', { attempt: { state: 'outcome_unknown' } }, 'openAttempt'],
    ['an open confirmation', { confirmationOpen: true }, 'confirmationOpen', 'open'],
    ['practice settings loading', { bindingLoading: true }, 'bindingBusy'],
    ['a chart preference being saved', { preferenceSaving: true }, 'bindingBusy'],
    ['no practice group', { group: '' }, 'noGroup'],
    ['the GDT state not yet known', gdt({ known: false }), 'gdtChecking'],
    ['a GDT read in flight', gdt({ inFlight: true }), 'gdtChecking'],
    ['a GDT file not consumed', gdt({ acknowledged: false }), 'gdtUnconfirmed'],
    ['a context answer of another GDT revision', gdt({ answered: false, verified: false }), 'gdtUnconfirmed'],
    ['no patient', { patient: null }, 'noRecipient'],
    ['no patient context', { contextAvailable: false }, 'contextUnavailable'],
    ['SMS paused', { smsEnabled: false, smsReason: 'sms_dispatch_paused' }, 'smsDisabled'],
    ['a deceased patient', patient({ deceased: true }), 'deceased'],
    ['a refused consent', patient({ consent: 'not_allowed' }), 'consentRefused'],
    ['a consent of unknown form', patient({ consent: 'maybe' }), 'consentRefused'],
    ['a missing consent, strict', patient({ consent: null }), 'consentMissing'],
    ['a missing consent to review', { ...patient({ consent: null }), consentMode: 'ask_missing' }, 'consentToReview'],
    ['a stale recipient', { recipientFresh: false }, 'recipientStale'],
    ['a number changed since the context answer', { answeredMobile: '+4917600000000' }, 'recipientStale'],
    ['a blank text', { textBlank: true }, 'textBlank'],
    ['a missing placeholder value', { placeholdersMissing: true }, 'placeholdersMissing'],
    ['more than 3 parts', { tooLong: true }, 'tooLong'],
    ['an unconfirmed signature', { signatureUnconfirmed: true }, 'signatureUnconfirmed'],
    ['a chart entry without role or site', { chartChoiceMissing: true }, 'chartChoiceMissing'],
  ];
  test('every blocking fact: gate and first reason', () => {
    for (const [name, changes, fact, gate = 'closed'] of rows) {
      assert.equal(sendQuotable(moment(changes)), gate === 'open', name);
      const quotable = gate === 'open';
      const facts = sendBlockFacts(moment(changes), { quotable, usable: quotable, quoteStatus: '' });
      assert.equal(blockFactNames.find((each) => facts[each] === true), fact, name);
    }
  });

  test('a missing consent passes only where the mode allows it or the review confirmed it', () => {
    const missing = patient({ consent: null });
    const cases = [
      [{ ...missing, consentMode: 'allow_missing' }, true],
      [{ ...missing, consentMode: 'ask_missing', missingConfirmed: true }, true],
      [{ ...missing, consentMode: 'ask_missing' }, false],
      [{ ...missing, consentMode: 'strict', missingConfirmed: true }, false],
      [{ ...patient({ consent: false }), consentMode: 'allow_missing' }, false],
    ];
    for (const [changes, quotable] of cases) assert.equal(sendQuotable(moment(changes)), quotable, JSON.stringify(changes));
  });

  test('without a GDT hand-over its checks do not apply; a hand-over still needs its own revision answered', () => {
    assert.equal(sendQuotable(moment(gdt({ active: false, acknowledged: false, answered: false, verified: false }))), true);
    assert.equal(sendQuotable(moment(gdt({ answered: false }))), false);
    assert.equal(reason(gdt({ verified: false })), 'Patientenübernahme aus T2med noch nicht bestätigt; bitte den Hinweis oben beachten.');
  });

  test('an ambiguous or invalid number is named before a number that changed since the context answer', () => {
    const rowsOfNumbers = [
      [patient({ mobile: '0176 123' }), 'Gültige Mobilnummer fehlt; bitte in T2med ergänzen und den Patienten erneut aufrufen.'],
      [patient({ mobile: '+4917699999999', mobileState: 'ambiguous' }),
        'Mehrere Mobilnummern gefunden; bitte die Nummer in T2med eindeutig zuordnen und den Patienten erneut aufrufen.'],
      [patient({ mobile: '+4917699999999' }), 'Empfängerdaten nicht mehr aktuell. Bitte den Patienten in T2med erneut aufrufen.'],
    ];
    for (const [changes, text] of rowsOfNumbers) {
      assert.equal(sendQuotable(moment(changes)), false, text);
      assert.equal(reason(changes), text);
    }
  });
});
