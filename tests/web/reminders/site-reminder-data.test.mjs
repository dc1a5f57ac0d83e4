// Site-mode reminder data: every answer counts only for the session's BSNR; the load takes
// settled results and fails only on an invalid catalogue; automation records, calendar, earlier
// rules, capability flags, channel chips and notices as the rule area shows them.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  channelReadiness, checkedAutomation, checkedCalendar, legacyRules, siteCapabilities, siteReminderData,
} from '../../../web/practice-reminders-ui.mjs';

const BSNR = '011111100';
const ok = (value) => ({ status: 'fulfilled', value });
const failed = { status: 'rejected', reason: new Error('reminder_rules_unavailable') };
const snapshotAnswer = (extra = {}) => ({
  bsnr: BSNR, version: 2, canEdit: true, editableTypeIds: ['t1', '__free_text__'],
  rules: [{ id: 'r1', typeId: 't1', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 60, bookingSource: 'all', text: 'Bis {Uhrzeit}' }],
  ...extra,
});
const status = (extra = {}) => ({ available: true, bsnr: BSNR, ...extra });
const automation = (extra = {}) => ({ state: 'ready', channels: ['sms'], ...extra });

describe('load', () => {
  test('a full model; names trimmed, a blank name becomes the id', () => {
    const model = siteReminderData.load({
      types: ok([{ id: 't1', name: ' Kontrolle ' }, { id: 't2', name: '  ' }]),
      rules: ok(snapshotAnswer()),
      status: ok(status({ extendedPlaceholders: true, multiKv: true, unassignedTypeIds: ['t2'] })),
      calendar: ok({ bsnr: BSNR, state: 'available', appointmentsVerified: true, types: [{ id: 't1', name: 'Kontrolle' }] }),
    }, BSNR);
    assert.deepEqual(model.types, [{ id: 't1', name: 'Kontrolle' }, { id: 't2', name: 't2' }]);
    assert.equal(model.rules.length, 1);
    assert.deepEqual([...model.unassignedTypeIds], ['t2']);
    assert.deepEqual(model.calendar, { state: 'available', forecastVerified: true, types: [{ id: 't1', name: 'Kontrolle' }] });
    assert.deepEqual(model.capabilities, {
      patientHintVerified: true, auditChanges: false, freeTextSms: true, freeTextEmail: true, calendarMonths: true,
      extendedPlaceholders: true, tenantRules: false, conditionalSave: false, changesWithoutPriorMessage: false,
    });
  });

  test('failed or foreign answers leave parts missing; only an invalid catalogue fails', () => {
    const model = siteReminderData.load({ types: failed, rules: ok(snapshotAnswer({ bsnr: '011111101' })), status: failed, calendar: failed }, BSNR);
    assert.deepEqual([model.types, model.snapshot, model.rules, model.legacyRules, model.calendar], [[], null, [], null, null]);
    assert.equal(model.capabilities.freeTextSms, false, 'a snapshot for another site lists no free text');
    assert.throws(() => siteReminderData.load({ types: ok([{ id: 't1' }]), rules: failed, status: failed, calendar: failed }, BSNR),
      { message: 'invalid_type_catalog' });
  });

  test('unassigned types only with several sites on the calendar and a sound list', () => {
    const unassigned = (extra) => siteReminderData.load({ types: failed, rules: failed, status: ok(status(extra)), calendar: failed }, BSNR).unassignedTypeIds;
    assert.equal(unassigned({ multiKv: false, unassignedTypeIds: ['t1'] }), null);
    assert.equal(unassigned({ multiKv: true, unassignedTypeIds: ['t1', ''] }), null);
    assert.equal(unassigned({ multiKv: true, unassignedTypeIds: Array(10001).fill('t') }), null);
  });
});

describe('records', () => {
  test('automation records', () => {
    const of = (record, bsnr = BSNR) => checkedAutomation(status({ patientAutomation: record }), bsnr, 'patientAutomation');
    assert.equal(of(automation({ channels: [] })), null, 'ready without channels');
    assert.equal(of(automation(), '011111101'), null, 'BSNR off by one digit');
    for (const record of [automation({ state: 'running' }), automation({ channels: ['sms', 'sms'] }), automation({ channels: ['fax'] }),
      automation({ channels: ['sms', 'email', 'sms'] })]) assert.equal(of(record), null, JSON.stringify(record));
    const ids = Array.from({ length: 250 }, (_, at) => `t${at}`);
    const checked = of(automation({ reason: 'unknown_reason', coverage: { typed: true, untyped: 'no' }, unconfirmedTypeIds: [7, ...ids] }));
    assert.equal(checked.unconfirmedTypeIds.size, 200);
    assert.equal(checked.unconfirmedTypeIds.has('t199'), true);
    assert.equal(checked.unconfirmedTypeIds.has('t200'), false);
    assert.deepEqual([checked.reason, checked.coverage], [null, null]);
    assert.deepEqual(of(automation({ state: 'paused', channels: [], reason: 'appointment_site_unverified', coverage: { typed: true, untyped: false } })),
      { state: 'paused', channels: [], reason: 'appointment_site_unverified', coverage: { typed: true, untyped: false }, unconfirmedTypeIds: new Set() });
  });

  test('calendar', () => {
    const types = [{ id: 't1', name: 'Kontrolle' }];
    assert.equal(checkedCalendar({ bsnr: BSNR, state: 'available', types }, BSNR), null, 'without appointmentsVerified');
    assert.deepEqual(checkedCalendar({ bsnr: BSNR, state: 'available', appointmentsVerified: true, types }, BSNR).forecastVerified, true);
    assert.equal(checkedCalendar({ bsnr: BSNR, state: 'available', appointmentsVerified: true, forecastVerified: false, types }, BSNR).forecastVerified, false);
    assert.deepEqual(checkedCalendar({ bsnr: BSNR, state: 'role_scope_unverified' }, BSNR), { state: 'role_scope_unverified' });
    assert.equal(checkedCalendar({ bsnr: BSNR, state: 'available', appointmentsVerified: true, types: [...types, ...types] }, BSNR), null);
    assert.equal(checkedCalendar({ bsnr: '011111101', state: 'available', appointmentsVerified: true, types }, BSNR), null);
    assert.equal(checkedCalendar({ bsnr: BSNR, state: 'available', appointmentsVerified: true, types }, null), null);
  });

  test('earlier rules: only while delivery is off, free text dropped after counting, a shared label leaves no type', () => {
    const types = [{ id: 't1', name: 'Kontrolle' }, { id: 't2', name: 'Impfung' }, { id: 't3', name: 'Impfung' }];
    const rules = [
      { typeId: '__free_text__', typeLabel: 'Freitext', channel: 'sms', enabled: true },
      { typeLabel: 'Kontrolle', channel: 'email', enabled: false, text: 'x' },
      { typeLabel: 'Impfung', channel: 'sms', enabled: true },
      { typeId: 't9', typeLabel: 'Kontrolle', channel: 'sms', enabled: true },
    ];
    const earlier = (extra) => legacyRules(status({ ruleScope: 'site', automaticDelivery: false, rules, ...extra }), BSNR, types);
    assert.deepEqual(earlier().map(({ id, typeId }) => [id, typeId]), [['legacy:1', 't1'], ['legacy:2', null], ['legacy:3', 't9']]);
    assert.equal(earlier().at(0).text, 'x');
    assert.equal(earlier({ automaticDelivery: true }), null);
    assert.equal(earlier({ ruleScope: 'practice' }), null);
    assert.equal(earlier({ rules: [...rules, { typeLabel: 'X', channel: 'fax', enabled: true }] }), null);
    assert.equal(legacyRules(status({ ruleScope: 'site', automaticDelivery: false, rules }), undefined, types), null);
  });

  test('site capabilities follow the snapshot and the status of this site', () => {
    const snapshot = { typeIds: new Set(['t1']) };
    assert.equal(siteCapabilities(snapshot, status({ extendedPlaceholders: true }), '011111101').extendedPlaceholders, false);
    assert.equal(siteCapabilities(snapshot, status({ extendedPlaceholders: true }), BSNR).freeTextSms, false);
  });
});

describe('chips and notices', () => {
  const readiness = (chips) => chips.map(({ key, state, text }) => [key, state, text]);
  test('channelReadiness precedence', () => {
    const freeRule = (channel, enabled = true) => ({ id: 'f', typeId: '__free_text__', channel, enabled });
    assert.deepEqual(readiness(channelReadiness('ready', ['sms'], [freeRule('email')], true)), [
      ['email', 'unknown', 'Die Versandbereitschaft für diesen Kanal konnte nicht bestätigt werden.'],
      ['sms', 'ready', 'Automatischer Versand von Freitext-Erinnerungen ist für diese Betriebsstätte bestätigt.'],
    ]);
    assert.deepEqual(readiness(channelReadiness('needs_confirmation', [], [freeRule('sms', false)], true)).map(([, state, text]) => [state, text]), [
      ['paused', 'Für diesen Kanal ist der automatische Freitextversand aus.'],
      ['paused', 'Für diesen Kanal ist der automatische Freitextversand aus.'],
    ], 'no enabled rule of the channel comes before the state');
    assert.deepEqual(readiness(channelReadiness('needs_confirmation', [], null, true))[0],
      ['email', 'blocked', 'Speichern Sie die Freitextregeln für diese BSNR erneut.']);
    assert.deepEqual(readiness(channelReadiness('blocked', [], null, false))[1],
      ['sms', 'blocked', 'Die Versandbereitschaft für diese Betriebsstätte ist blockiert. Prüfen Sie die Praxiszuordnung und die Versandfreigabe.']);
    assert.deepEqual(readiness(channelReadiness('starting', [], null, false))[1], ['sms', 'unknown', 'Die Versandbereitschaft wird geprüft.']);
    assert.deepEqual(readiness(channelReadiness('ready', ['email'], null, false))[0],
      ['email', 'ready', 'Automatischer Versand von Terminerinnerungen ist für diese Betriebsstätte bestätigt.']);
  });

  test('types tab notices', () => {
    const notice = (answer, options = {}) => siteReminderData.status(answer, { bsnr: BSNR, now: 0, ...options }).notice;
    assert.equal(notice(status({ patientAutomation: automation({ channels: [] }) })),
      'Aktualisieren Sie den Ordalo Server für automatische Terminerinnerungen dieser Betriebsstätte.', 'ready without channels is unusable');
    assert.equal(notice(status({ patientAutomation: automation({ reason: 'appointment_mapping_unavailable' }) })),
      'Ordnen Sie die Termintypen dieser Betriebsstätte zu.');
    const unconfirmed = status({ patientAutomation: automation({ unconfirmedTypeIds: ['t2'] }) });
    assert.equal(notice(unconfirmed, { selectedTypeId: 't2' }), 'Speichern Sie die Terminregeln für diese BSNR erneut.');
    assert.equal(notice(unconfirmed, { selectedTypeId: '*' }), 'Speichern Sie die Terminregeln für diese BSNR erneut.');
    assert.equal(notice(unconfirmed, { selectedTypeId: 't1' }), null);
    assert.equal(notice(unconfirmed, { selectedTypeId: 't2', loading: true }), null);
    assert.equal(notice(status({ bsnr: '011111101', patientAutomation: automation() })), null, 'a foreign status says nothing');
    const loading = siteReminderData.status(unconfirmed, { bsnr: BSNR, loading: true });
    assert.deepEqual(loading.chips.map(({ state, text }) => [state, text]), Array(2).fill(['unknown', 'Die Versandbereitschaft wird geprüft.']));
  });

  test('types tab chips: checks made before a just-finished practice setup are not yet final', () => {
    const checkedAt = '2026-12-15T10:00:00Z';
    const at = Date.parse(checkedAt);
    const channelStatus = { email: { state: 'ready', reason: null, checkedAt }, sms: { state: 'ready', reason: null, checkedAt } };
    const answer = status({ patientAutomation: automation({ channels: ['email', 'sms'], checkedAt, channelStatus }) });
    const chips = (notBefore) => siteReminderData.status(answer, { bsnr: BSNR, now: at + 60_000, notBefore }).chips
      .map(({ state, text }) => [state, text]);
    const ready = ['ready', 'Versandfreigabe aktuell bestätigt. Empfänger und Zustimmung werden vor jeder Nachricht geprüft.'];
    const starting = ['unknown', 'Die Versandbereitschaft wird geprüft.'];
    assert.deepEqual(chips(undefined), [ready, ready]);
    assert.deepEqual(chips(at), [ready, ready], 'a check at the setup time itself counts');
    assert.deepEqual(chips(at + 1), [starting, starting]);
  });

  test('free-text tab: state, coverage only when fresh, notice on needs_confirmation', () => {
    const answer = status({ freeTextAutomation: { state: 'needs_confirmation', channels: [], coverage: { typed: false, untyped: true } } });
    const shown = siteReminderData.status(answer, { bsnr: BSNR, freeTextTab: true });
    assert.deepEqual([shown.notice, shown.coverageState, shown.coverage],
      ['Speichern Sie die Freitextregeln für diese BSNR erneut.', 'needs_confirmation', { typed: false, untyped: true }]);
    assert.equal(siteReminderData.status(answer, { bsnr: BSNR, freeTextTab: true, stale: true }).coverage, null);
    assert.equal(siteReminderData.status(answer, { bsnr: '011111101', freeTextTab: true }).coverageState, 'unknown');
  });

  test('forecast notices', () => {
    const cases = [
      [{ state: 'no_assignments' }, 'Dieser Betriebsstätte sind keine Termintypen zugeordnet.'],
      [{ state: 'role_scope_unverified' }, 'Für dieses Konto lassen sich die Termine der Betriebsstätte anhand der T2med-Rechte nicht vollständig abgrenzen.'],
      [null, 'Der Kalender konnte nicht geladen werden. Prüfen Sie die Serverversion und die Praxiszuordnung.'],
      [{ state: 'available', forecastVerified: true, types: [] }, 'Für die Prognose werden zugeordnete Termintypen mit Patientenbezug benötigt.'],
      [{ state: 'available', forecastVerified: false, types: [] }, 'Für die Prognose fehlt der Nachweis, zu welcher BSNR die einzelnen Termine gehören.'],
    ];
    for (const [calendar, text] of cases) assert.equal(siteReminderData.forecastNotice(calendar), text);
  });
});
