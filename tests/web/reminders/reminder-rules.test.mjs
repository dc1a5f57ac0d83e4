// The reminder rule model: placeholder sets, patient times, the full rule check with the message
// of its first failed limit, the checks of server lists, timing labels, equality, fingerprint and
// the revision text and digest.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { patientAppointmentTimeFields } from '../../../web/appointment-time.mjs';
import {
  MAX_PATIENT_LEAD_MINUTES, parsePatientTimePlaceholder, reminderPlaceholderNames, reminderTemplateIssues,
} from '../../../web/reminder-placeholders.mjs';
import {
  checkedPracticeRules, checkedRules, checkedTypes, DEFAULT_REMINDER_SUBJECT, distanceUnits, equalRule, initialDistanceUnit,
  newChangeRule, newPracticeRule, reminderRulePayload, reminderTimingLabel, ruleError, ruleFingerprint,
} from '../../../web/reminder-practice-editor.mjs';
import { reminderRulesDigest, serializeReminderRules } from '../../../web/reminder-rule-revision.mjs';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const rule = (extra = {}) => ({
  id: 'r1', typeId: 't1', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 1440, bookingSource: 'all',
  text: 'Termin am {Datum} um {Uhrzeit}.', ...extra,
});
const mail = (extra = {}) => rule({ channel: 'email', subject: 'Erinnerung {Praxis}', ...extra });
const ALL = { freeText: true, freeTextEmail: true, calendarMonths: true, extendedPlaceholders: true };

describe('placeholders', () => {
  test('sets per free text, trigger and server', () => {
    const base = ['Anrede', 'Vorname', 'Nachname', 'Praxis', 'Telefon', 'Datum', 'Uhrzeit', 'Termintyp', 'Patientenhinweis', 'Terminliste'];
    const cases = [
      [{}, [...base, 'NaechsterTermin', 'Signatur']],
      [{ extended: false }, base],
      [{ trigger: 'on_move', extended: false }, [...base, 'AltesDatum', 'AlteUhrzeit']],
      [{ trigger: 'on_delete' }, ['Anrede', 'Vorname', 'Nachname', 'Praxis', 'Telefon', 'Datum', 'Uhrzeit', 'Termintyp', 'Signatur', 'AltesDatum', 'AlteUhrzeit']],
      [{ freeText: true, trigger: 'on_delete', extended: false }, ['Datum', 'Uhrzeit', 'Signatur', 'Telefon', 'Praxis']],
    ];
    for (const [options, names] of cases) assert.deepEqual(reminderPlaceholderNames(options), names, JSON.stringify(options));
  });

  test('patient-time placeholders: a base, a hyphen and 0 to 1440 minutes without a leading zero', () => {
    assert.equal(MAX_PATIENT_LEAD_MINUTES, 1440);
    const cases = [
      ['Uhrzeit-0', { base: 'Uhrzeit', minutes: 0 }], ['Datum-1440', { base: 'Datum', minutes: 1440 }],
      ['AlteUhrzeit-30', { base: 'AlteUhrzeit', minutes: 30 }], ['Uhrzeit-1441', null], ['Uhrzeit-015', null],
      ['Termintyp-5', null], ['Uhrzeit-', null], ['Uhrzeit', null], ['Uhrzeit-99999', null],
    ];
    for (const [name, parsed] of cases) assert.deepEqual(parsePatientTimePlaceholder(name), parsed, name);
  });

  test('unknown names in text order with repeats, incomplete braces, time placeholders by their base', () => {
    assert.deepEqual(reminderTemplateIssues('{Foo} {Uhrzeit-15} {Foo} {Datum-015} {AltesDatum}', {}),
      { unknown: ['Foo', 'Foo', 'Datum-015', 'AltesDatum'], incomplete: false });
    assert.deepEqual(reminderTemplateIssues('Am {Datum} {', {}), { unknown: [], incomplete: true });
    assert.deepEqual(reminderTemplateIssues('{}', {}), { unknown: [], incomplete: true });
    assert.deepEqual(reminderTemplateIssues('{Vorname}', { freeText: true }), { unknown: ['Vorname'], incomplete: false });
  });
});

describe('patient appointment time', () => {
  test('the lead is taken from the instant, then written in Berlin time', () => {
    assert.deepEqual(patientAppointmentTimeFields('2026-10-12T07:30:00Z', 15), { Datum: '12.10.2026', Uhrzeit: '09:15' });
    assert.deepEqual(patientAppointmentTimeFields('2026-10-12T07:30:00Z'), { Datum: '12.10.2026', Uhrzeit: '09:30' });
    // 25 October 2026: 03:00 summer time becomes 02:00 winter time. 02:30 winter time minus 60
    // minutes is 02:30 summer time, an hour before on the clock only by the instant.
    assert.deepEqual(patientAppointmentTimeFields('2026-10-25T02:30:00+01:00', 60), { Datum: '25.10.2026', Uhrzeit: '02:30' });
    assert.deepEqual(patientAppointmentTimeFields('2026-01-01T00:10:00+01:00', 20), { Datum: '31.12.2025', Uhrzeit: '23:50' });
  });

  test('refuses a lead outside 0..1440 and a start that is no date', () => {
    for (const lead of [-1, 1441, 1.5, '15', null]) {
      assert.throws(() => patientAppointmentTimeFields('2026-10-12T07:30:00Z', lead), { message: 'patient_time_lead_invalid' }, String(lead));
    }
    for (const start of [undefined, '', 'morgen', 42]) {
      assert.throws(() => patientAppointmentTimeFields(start, 0), { message: 'patient_time_start_invalid' }, String(start));
    }
  });
});

describe('ruleError', () => {
  const months = 'Bitte 1 bis 12 ganze Kalendermonate wählen.';
  const placeholders = 'Bitte nur die angebotenen, vollständig geklammerten Platzhalter verwenden.';
  const cases = [
    ['lead 1441', rule(), { ...ALL, leadText: '1441' }, 'Vorlauf in Minuten', 'Bitte einen Vorlauf von 0 bis 1440 ganzen Minuten eingeben.'],
    ['lead 15a', rule(), { ...ALL, leadText: '15a' }, 'Vorlauf in Minuten', 'Bitte einen Vorlauf von 0 bis 1440 ganzen Minuten eingeben.'],
    ['lead 015 is all digits', rule(), { ...ALL, leadText: '015' }, null, null],
    ['channel fax', rule({ channel: 'fax' }), ALL, 'Versandweg', 'Bitte SMS oder E-Mail wählen.'],
    ['free text online', rule({ typeId: '__free_text__', bookingSource: 'online', text: 'Am {Datum}' }), ALL, 'Zeitpunkt',
      'Bitte für Freitexttermine SMS oder E-Mail nach Anlage oder vor Beginn und alle Buchungsarten wählen. Falls die Funktion nicht verfügbar ist, wenden Sie sich an Ihren Administrator.'],
    ['free text e-mail not offered', mail({ typeId: '__free_text__', subject: 'Termin', text: 'Am {Datum}' }), { ...ALL, freeTextEmail: false }, 'Zeitpunkt',
      'Bitte für Freitexttermine SMS oder E-Mail nach Anlage oder vor Beginn und alle Buchungsarten wählen. Falls die Funktion nicht verfügbar ist, wenden Sie sich an Ihren Administrator.'],
    ['unknown trigger', rule({ trigger: 'after_start' }), ALL, 'Zeitpunkt', 'Bitte einen gültigen Zeitpunkt wählen.'],
    ['months 3, minutes null', rule({ minutes: null, months: 3 }), ALL, null, null],
    ['months 3, minutes 0', rule({ minutes: 0, months: 3 }), ALL, 'Abstand', months],
    ['months null as typed', rule({ minutes: null, months: null }), ALL, 'Abstand', months],
    ['months 13', rule({ minutes: null, months: 13 }), ALL, 'Abstand', months],
    ['months while not offered', rule({ minutes: null, months: 3 }), { ...ALL, calendarMonths: false }, 'Abstand',
      'Kalendermonate sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator. Vorhandene Monatsregeln bleiben erhalten.'],
    ['before_start 0', rule({ minutes: 0 }), ALL, 'Abstand',
      'Bitte einen gültigen Abstand wählen: vor Terminbeginn mindestens eine Minute, nach Anlage auch sofort (maximal 525600 Minuten).'],
    ['525601 minutes', rule({ minutes: 525601 }), ALL, 'Abstand',
      'Bitte einen gültigen Abstand wählen: vor Terminbeginn mindestens eine Minute, nach Anlage auch sofort (maximal 525600 Minuten).'],
    ['after_creation 0', rule({ trigger: 'after_creation', minutes: 0 }), ALL, null, null],
    ['on_move 5', rule({ trigger: 'on_move', minutes: 5 }), ALL, 'Zeitpunkt', 'Änderungsnachrichten benötigen einen Abstand von 0 Minuten.'],
    ['booking source', rule({ bookingSource: 'phone' }), ALL, 'Buchungsart', 'Bitte eine gültige Buchungsart wählen.'],
    ['blank text', rule({ text: '  \n ' }), ALL, 'Nachrichtentext', 'Bitte einen Nachrichtentext mit 1 bis 1600 Zeichen eingeben.'],
    ['SMS text 1601', rule({ text: 'x'.repeat(1601) }), ALL, 'Nachrichtentext', 'Bitte einen Nachrichtentext mit 1 bis 1600 Zeichen eingeben.'],
    ['SMS text 1600', rule({ text: 'x'.repeat(1600) }), ALL, null, null],
    ['e-mail text 10000', mail({ text: 'x'.repeat(10000) }), ALL, null, null],
    ['e-mail text 10001', mail({ text: 'x'.repeat(10001) }), ALL, 'Nachrichtentext', 'Bitte einen Nachrichtentext mit 1 bis 10000 Zeichen eingeben.'],
    ['subject 160', mail({ subject: 'x'.repeat(160) }), ALL, null, null],
    ['subject 161', mail({ subject: 'x'.repeat(161) }), ALL, 'E-Mail-Betreff', 'Bitte einen E-Mail-Betreff mit 1 bis 160 Zeichen ohne Zeilenumbrüche eingeben.'],
    ['subject with a line break', mail({ subject: 'Termin\nmorgen' }), ALL, 'E-Mail-Betreff', 'Bitte einen E-Mail-Betreff mit 1 bis 160 Zeichen ohne Zeilenumbrüche eingeben.'],
    ['old time in before_start', rule({ text: 'Statt {AlteUhrzeit-30}' }), ALL, 'Nachrichtentext', 'Alte Terminzeiten sind nur bei Änderungen und Absagen verfügbar.'],
    ['old time in on_move', rule({ trigger: 'on_move', minutes: 0, text: 'Statt {AlteUhrzeit-30} jetzt {Uhrzeit}' }), ALL, null, null],
    ['Terminliste on_delete', rule({ trigger: 'on_delete', minutes: 0, text: 'Abgesagt. {Terminliste}' }), ALL, 'Nachrichtentext',
      'Bitte Patientenhinweis und Platzhalter für Folgetermine entfernen. Diese Angaben sind nach einer Löschung nicht verfügbar.'],
    ['a lone brace', rule({ text: 'Am {Datum} {' }), ALL, 'Nachrichtentext', placeholders],
    ['unknown in the subject', mail({ subject: '{Foo}' }), ALL, 'E-Mail-Betreff', placeholders],
    ['free text with a patient name', rule({ typeId: '__free_text__', text: 'Hallo {Vorname}' }), ALL, 'Nachrichtentext',
      'Bitte nur {Datum}, {Uhrzeit}, deren Vorlauf-Platzhalter sowie {Signatur} und {Telefon} verwenden.'],
    ['default text without extended placeholders', newPracticeRule('t1'), { ...ALL, extendedPlaceholders: false }, 'Nachrichtentext', placeholders],
    ['default text with extended placeholders', newPracticeRule('t1'), ALL, null, null],
    ['default text of a free-text rule', newPracticeRule('__free_text__'), { ...ALL, extendedPlaceholders: false }, null, null],
  ];
  for (const [name, checked, options, field, message] of cases) {
    test(name, () => {
      const error = ruleError(checked, options);
      if (field === null) return assert.equal(error, null);
      assert.ok(error instanceof Error);
      assert.deepEqual({ field: error.field, message: error.message, rule: error.rule }, { field, message, rule: checked });
    });
  }
});

describe('wire form, equality and fingerprint', () => {
  test('the wire form has the fixed key order and drops what does not belong', () => {
    const messy = { text: 'T', subject: 'S', extra: 1, bookingSource: 'all', minutes: null, months: null, trigger: 'on_move',
      enabled: true, channel: 'sms', typeId: 't', id: 'r', notifyWithoutPriorMessage: true, typeLabel: 'X' };
    assert.deepEqual(Object.entries(reminderRulePayload(messy)), [
      ['id', 'r'], ['typeId', 't'], ['channel', 'sms'], ['enabled', true], ['trigger', 'on_move'], ['minutes', null],
      ['months', null], ['bookingSource', 'all'], ['text', 'T'], ['notifyWithoutPriorMessage', true],
    ]);
    assert.equal('notifyWithoutPriorMessage' in reminderRulePayload({ ...messy, trigger: 'before_start' }), false);
    assert.equal(reminderRulePayload(mail()).subject, 'Erinnerung {Praxis}');
  });

  test('missing channel and booking source equal sms and all; the fingerprint tells them apart', () => {
    const bare = rule();
    delete bare.channel;
    delete bare.bookingSource;
    assert.equal(equalRule(bare, rule()), true);
    assert.notEqual(ruleFingerprint(bare), ruleFingerprint(rule()));
    assert.equal(equalRule(rule({ typeLabel: 'A' }), rule()), true, 'server keys are not compared');
    assert.notEqual(ruleFingerprint(rule({ typeLabel: 'A' })), ruleFingerprint(rule()));
    assert.equal(ruleFingerprint({ b: 1, a: [2] }), ruleFingerprint({ a: [2], b: 1 }), 'key order does not count');
    assert.equal(equalRule(rule(), rule({ minutes: 60 })), false);
  });

  test('new rules', () => {
    const fresh = newPracticeRule('t1');
    assert.match(fresh.id, UUID_V4);
    assert.deepEqual({ ...fresh, id: 'x' }, {
      id: 'x', typeId: 't1', channel: 'sms', enabled: false, trigger: 'before_start', minutes: 1440, bookingSource: 'all',
      text: 'Wir erinnern Sie an Ihren Termin am {Datum} um {Uhrzeit}. {Signatur}',
    });
    const change = newChangeRule('t1', { priorMessageOptional: true });
    assert.deepEqual([change.trigger, change.minutes, change.notifyWithoutPriorMessage], ['on_move', 0, true]);
    assert.equal(change.text, 'Ihr Termin am {AltesDatum} um {AlteUhrzeit} wurde auf {Datum} um {Uhrzeit} verschoben. {Signatur}');
    assert.equal('notifyWithoutPriorMessage' in newChangeRule('t1', { priorMessageOptional: false }), false);
    assert.equal(ruleError(change, ALL), null);
    assert.equal(DEFAULT_REMINDER_SUBJECT, 'Terminerinnerung · {Praxis}');
  });
});

describe('timing labels and initial units', () => {
  test('labels', () => {
    const cases = [
      [rule({ minutes: 525600 }), '365 Tage vor Terminbeginn'], [rule({ minutes: 10080 }), '1 Woche vor Terminbeginn'],
      [rule({ minutes: 20160 }), '2 Wochen vor Terminbeginn'], [rule({ minutes: 2880 }), '2 Tage vor Terminbeginn'],
      [rule({ minutes: 1440 }), '1 Tag vor Terminbeginn'], [rule({ minutes: 60 }), '1 Stunde vor Terminbeginn'],
      [rule({ minutes: 90 }), '90 Minuten vor Terminbeginn'], [rule({ minutes: 1 }), '1 Minute vor Terminbeginn'],
      [rule({ trigger: 'after_creation', minutes: 0 }), 'Sofort nach Anlage'], [rule({ minutes: null, months: 1 }), '1 Monat vor Terminbeginn'],
      [rule({ minutes: null, months: 6 }), '6 Monate vor Terminbeginn'], [rule({ minutes: null, months: 13 }), 'Abstand prüfen vor Terminbeginn'],
      [rule({ minutes: 1.5 }), 'Abstand prüfen vor Terminbeginn'], [rule({ trigger: 'on_move', minutes: 0 }), 'Bei Verschiebung'],
      [rule({ trigger: 'on_delete', minutes: 0 }), 'Bei Absage'],
    ];
    for (const [given, label] of cases) assert.equal(reminderTimingLabel(given), label);
    assert.equal(reminderTimingLabel(mail({ minutes: 2880 }), { channel: true }), 'E-Mail · 2 Tage vor Terminbeginn');
    const bare = rule();
    delete bare.channel;
    assert.equal(reminderTimingLabel(bare, { channel: true }), 'SMS · 1 Tag vor Terminbeginn');
  });

  test('initial units', () => {
    const label = (unit) => distanceUnits.find((entry) => entry.unit === unit).label;
    const cases = [[{ minutes: 2880 }, 'days', 2, 'Tage'], [{ minutes: 10080 }, 'weeks', 1, 'Wochen'], [{ minutes: 90 }, 'minutes', 90, 'Minuten'],
      [{ minutes: 120 }, 'hours', 2, 'Stunden'], [{ minutes: null, months: 6 }, 'months', 6, 'Kalendermonate'], [{ minutes: 0 }, 'minutes', 0, 'Minuten']];
    for (const [given, unit, amount, unitLabel] of cases) {
      assert.deepEqual(initialDistanceUnit(given), { unit, amount }, JSON.stringify(given));
      assert.equal(label(unit), unitLabel);
    }
  });
});

describe('server lists', () => {
  test('checkedRules refuses repeated ids, an "enabled" text and a missing field', () => {
    assert.deepEqual(checkedRules([rule(), rule({ id: 'r2' })]).length, 2);
    for (const list of [[rule(), rule()], [rule({ enabled: 'true' })], [rule({ typeId: '' })], [{ id: 'r', typeId: 't', enabled: true }], {}, null]) {
      assert.throws(() => checkedRules(list), { message: 'reminder_rules_saved_unverified' }, JSON.stringify(list));
    }
  });

  test('checkedTypes: unique ids, names as texts, at most 10,000', () => {
    const many = (count) => Array.from({ length: count }, (_, at) => ({ id: `t${at}`, name: '' }));
    assert.equal(checkedTypes(many(10000)).length, 10000);
    for (const list of [many(10001), [{ id: 'a', name: 'A' }, { id: 'a', name: 'B' }], [{ id: '', name: 'A' }], [{ id: 'a' }], 'x']) {
      assert.throws(() => checkedTypes(list), { message: 'invalid_type_catalog' });
    }
  });

  test('checkedPracticeRules: the whole snapshot or nothing', () => {
    const snapshot = (extra = {}, rules = [rule({ typeLabel: 'Kontrolle' })]) => ({
      bsnr: '011111100', version: 3, canEdit: true, editableTypeIds: ['t1', '__free_text__'], rules, ...extra,
    });
    const checked = checkedPracticeRules(snapshot(), '011111100');
    assert.deepEqual({ ...checked, typeIds: [...checked.typeIds] }, {
      version: 3, canEdit: true, typeIds: ['t1', '__free_text__'], rules: [reminderRulePayload(rule())],
    });
    assert.ok(checkedPracticeRules(snapshot({}, [rule({ minutes: null, months: 12 }), rule({ id: 'r2', typeId: '__free_text__', text: '{Datum-30} {Telefon}' })]), '011111100'));
    // A rule without `channel` reads as SMS and one without `bookingSource` as all bookings; the
    // snapshot keeps them as they came.
    const bare = rule();
    delete bare.channel;
    delete bare.bookingSource;
    const defaults = [
      ['no booking source', { ...rule(), bookingSource: undefined }],
      ['no channel', { ...rule(), channel: undefined }],
      ['neither', bare],
      ['free text without either', { ...bare, id: 'r3', typeId: '__free_text__', text: '{Datum}' }],
    ];
    for (const [name, given] of defaults) {
      assert.deepEqual(checkedPracticeRules(snapshot({}, [given]), '011111100')?.rules, [reminderRulePayload(given)], name);
    }
    const refused = [
      ['another BSNR', snapshot(), '011111101'], ['no BSNR', snapshot(), undefined],
      ['version beyond safe', snapshot({ version: 2 ** 53 }), '011111100'], ['canEdit text', snapshot({ canEdit: 'true' }), '011111100'],
      ['on_move', snapshot({}, [rule({ trigger: 'on_move', minutes: 0 })]), '011111100'],
      ['type outside', snapshot({}, [rule({ typeId: 't9' })]), '011111100'],
      ['repeated id', snapshot({}, [rule(), rule()]), '011111100'],
      ['an unknown booking source', snapshot({}, [rule({ bookingSource: 'phone' })]), '011111100'],
      ['a booking source of null', snapshot({}, [rule({ bookingSource: null })]), '011111100'],
      ['a channel of null', snapshot({}, [rule({ channel: null })]), '011111100'],
      ['e-mail without subject', snapshot({}, [rule({ channel: 'email' })]), '011111100'],
      ['free text online', snapshot({}, [rule({ typeId: '__free_text__', bookingSource: 'online', text: '{Datum}' })]), '011111100'],
      ['free text with a name', snapshot({}, [rule({ typeId: '__free_text__', text: '{Vorname}' })]), '011111100'],
      ['before_start 0', snapshot({}, [rule({ minutes: 0 })]), '011111100'],
      ['months with minutes', snapshot({}, [rule({ months: 2 })]), '011111100'],
    ];
    for (const [name, value, bsnr] of refused) assert.equal(checkedPracticeRules(value, bsnr), null, name);
  });
});

describe('revision text and digest', () => {
  test('each rule\'s own keys sorted, nested values as JSON writes them, list order kept', async () => {
    const rules = [
      { typeLabel: 'Kontrolle – ü', id: 'b', 'Zeta': null, nested: { z: 1, a: [2, '"'] }, enabled: true },
      { id: 'a', enabled: false, minutes: 1440 },
    ];
    const text = '[[["Zeta",null],["enabled",true],["id","b"],["nested",{"z":1,"a":[2,"\\""]}],["typeLabel","Kontrolle – ü"]],' +
      '[["enabled",false],["id","a"],["minutes",1440]]]';
    assert.equal(serializeReminderRules(rules), text);
    const digest = await reminderRulesDigest(rules);
    assert.equal(digest, createHash('sha256').update(text, 'utf8').digest('hex'));
    assert.match(digest, /^[0-9a-f]{64}$/);
    assert.notEqual(await reminderRulesDigest([rules[1], rules[0]]), digest, 'the list order counts');
  });
});
