// Saving reminder rules: the merge of one change into the server's latest list, the body with the
// revision digest, the read-back, the site save at the version read and its read-back, the
// capability flags and the error classes of a failed save.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { classifySaveError, practiceReminderData, reminderRulesDigest } from '../../../web/reminder-rule-revision.mjs';
import { siteReminderData } from '../../../web/practice-reminders-ui.mjs';
import { checkedPracticeRules } from '../../../web/reminder-practice-editor.mjs';

const rule = (id, extra = {}) => ({
  id, typeId: 't1', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 1440, bookingSource: 'all', text: `Text ${id}`, ...extra,
});
const changes = (...entries) => new Map(entries);
const { save, postBody, confirmSave, applyChanges, practiceCapabilities, remove } = practiceReminderData;

describe('practice merge', () => {
  const baseline = { rules: [rule('a'), rule('b')] };
  const edited = rule('a', { minutes: 60 });

  test('another workstation changed a different rule: its change is taken over', () => {
    const latest = [rule('a'), rule('b', { enabled: false, typeLabel: 'Kontrolle' }), rule('c')];
    assert.deepEqual(save(baseline, changes(['a', edited]), latest), {
      rules: [edited, rule('b', { enabled: false, typeLabel: 'Kontrolle' }), rule('c')], alreadyApplied: false,
    });
  });

  test('conflicts: the edited rule changed or removed, a new id already taken by another rule', () => {
    const cases = [
      [changes(['a', edited]), [rule('a', { text: 'Anders' }), rule('b')]],
      [changes(['a', edited]), [rule('b')]],
      [changes(['a', null]), [rule('a', { enabled: false }), rule('b')]],
      [changes(['n', rule('n')]), [rule('a'), rule('b'), rule('n', { text: 'Fremd' })]],
    ];
    for (const [change, latest] of cases) {
      assert.throws(() => save(baseline, change, latest), { message: 'reminder_rules_conflict' }, JSON.stringify([...change]));
    }
  });

  test('already applied: nothing to send', () => {
    assert.deepEqual(save(baseline, changes(['a', null]), [rule('b')]), { rules: [rule('b')], alreadyApplied: true });
    // A lost answer of an earlier save: the server already holds the edited rule (with its own keys).
    const stored = { ...edited, typeLabel: 'Kontrolle' };
    assert.deepEqual(save(baseline, changes(['a', edited]), [stored, rule('b')]), { rules: [stored, rule('b')], alreadyApplied: true });
  });

  test('a removal and a new rule; an unsound latest list', () => {
    assert.deepEqual(save(baseline, changes(['a', null]), [rule('a'), rule('b')]).rules, [rule('b')]);
    assert.deepEqual(save(baseline, changes(['n', rule('n')]), [rule('a'), rule('b')]).rules, [rule('a'), rule('b'), rule('n')]);
    assert.throws(() => save(baseline, changes(['a', edited]), [rule('a'), rule('a')]), { message: 'reminder_rules_saved_unverified' });
  });

  test('applyChanges keeps the list order and appends new rules in change order', () => {
    const list = [rule('a'), rule('b'), rule('c')];
    const set = changes(['x', rule('x')], ['b', null], ['c', rule('c', { minutes: 5 })], ['y', rule('y')], ['gone', null]);
    assert.deepEqual(applyChanges(list, set).map(({ id, minutes }) => [id, minutes]), [['a', 1440], ['c', 5], ['x', 1440], ['y', 1440]]);
    assert.deepEqual([...remove(changes(['a', edited]), 'b')], [['a', edited], ['b', null]]);
  });

  test('conditional body: digest of the latest list exactly as received, unknown keys and order included', async () => {
    const latest = [{ typeLabel: 'Kontrolle', ...rule('a'), serverStamp: { z: 1, a: 2 } }, rule('b')];
    const merged = save(baseline, changes(['b', null]), latest).rules;
    assert.deepEqual(await postBody(latest, merged, true), { expectedDigest: await reminderRulesDigest(latest), rules: merged });
    assert.notEqual(await reminderRulesDigest(latest), await reminderRulesDigest(latest.map(({ typeLabel, ...rest }) => rest)));
    assert.equal(await postBody(latest, merged, false), merged);
  });

  test('read-back: the answer must hold exactly the sent rules', () => {
    const sent = [rule('a', { minutes: 60 }), rule('b')];
    const change = changes(['a', sent[0]]);
    assert.deepEqual(confirmSave([{ ...sent[0], typeLabel: 'K' }, sent[1]], change, sent).length, 2);
    const refused = [
      [sent[0]],
      [sent[0], sent[1], rule('c')],
      [rule('a'), sent[1]],
      [sent[0], rule('b', { text: 'Anders' })],
      [sent[0], sent[0]],
      { rules: sent },
    ];
    for (const answer of refused) {
      assert.throws(() => confirmSave(answer, change, sent), { message: 'reminder_rules_saved_unverified' }, JSON.stringify(answer));
    }
    assert.throws(() => confirmSave([rule('a'), rule('b')], changes(['b', null]), [rule('a')]), { message: 'reminder_rules_saved_unverified' },
      'a removed rule still stored');
  });

  test('capabilities: schema 2, each flag only when exactly true', () => {
    const flags = practiceCapabilities({ reminderCapabilities: { schemaVersion: 2, conditionalSave: true, calendarMonths: 'true', freeTextSms: 1 } });
    assert.deepEqual(flags, {
      patientHintVerified: false, auditChanges: false, freeTextSms: false, freeTextEmail: false, calendarMonths: false,
      extendedPlaceholders: false, tenantRules: false, conditionalSave: true, changesWithoutPriorMessage: false,
    });
    for (const summary of [{}, { reminderCapabilities: { schemaVersion: 1 } }, { reminderCapabilities: { schemaVersion: '2' } }, null]) {
      assert.throws(() => practiceCapabilities(summary), { message: 'reminder_connector_update_required' });
    }
    assert.throws(() => practiceReminderData.load({ types: [], rules: [], summary: {} }), { message: 'reminder_connector_update_required' });
    assert.throws(() => practiceReminderData.load({ types: {}, rules: [], summary: {} }), { message: 'invalid_type_catalog' });
  });
});

describe('site save', () => {
  const BSNR = '011111100';
  const answerOf = (version, rules, extra = {}) => ({
    bsnr: BSNR, version, canEdit: true, editableTypeIds: ['t1', 't2'], rules, ...extra,
  });
  const snapshotAt = (version, rules = [rule('a'), rule('o', { typeId: 't2' })]) => checkedPracticeRules(answerOf(version, rules), BSNR);

  test('the body holds only the type\'s rules, in wire form, at the version read', () => {
    const edited = rule('a', { minutes: 60, typeLabel: 'K' });
    assert.deepEqual(siteReminderData.save(snapshotAt(7), changes(['a', edited], ['n', rule('n')]), 't1'), {
      version: 7, typeId: 't1', rules: [rule('a', { minutes: 60 }), rule('n')],
    });
    assert.deepEqual(siteReminderData.save(snapshotAt(7), siteReminderData.remove(new Map(), 'a'), 't1'), { version: 7, typeId: 't1', rules: [] });
  });

  test('refused before sending', () => {
    const readOnly = { ...snapshotAt(1), canEdit: false };
    const cases = [
      [readOnly, changes(['a', rule('a')]), 't1', 'reminder_rules_type_not_assigned'],
      [snapshotAt(1), changes(['n', rule('n', { typeId: 't9' })]), 't9', 'reminder_rules_type_not_assigned'],
      [snapshotAt(1), changes(['n', rule('n', { typeId: 't2' })]), 't1', 'reminder_rules_type_not_assigned'],
      [snapshotAt(1), changes(['o', null]), 't1', 'reminder_rules_type_not_assigned'],
      [snapshotAt(Number.MAX_SAFE_INTEGER), changes(['a', rule('a')]), 't1', 'reminder_rules_version_exhausted'],
    ];
    for (const [snapshot, change, typeId, code] of cases) {
      assert.throws(() => siteReminderData.save(snapshot, change, typeId), { message: code });
    }
  });

  test('read-back: this BSNR, exactly version + 1, the change stored', () => {
    const edited = rule('a', { minutes: 60 });
    const change = changes(['a', edited]);
    const next = siteReminderData.confirmSave(answerOf(8, [edited, rule('o', { typeId: 't2' })]), change, snapshotAt(7), BSNR);
    assert.equal(next.version, 8);
    assert.equal(next.rules.length, 2, 'the whole site snapshot, all types');
    const refused = [
      answerOf(9, [edited]), answerOf(7, [edited]), answerOf(8, [edited], { bsnr: '011111101' }), answerOf(8, [rule('a')]), answerOf(8, []),
    ];
    for (const answer of refused) {
      assert.throws(() => siteReminderData.confirmSave(answer, change, snapshotAt(7), BSNR), { message: 'reminder_rules_saved_unverified' });
    }
  });
});

describe('classifySaveError', () => {
  const conflict = 'Die Erinnerungsregeln wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Verwerfen lädt den aktuellen Stand.';
  const unconfirmed = 'Der aktuelle Regelstand konnte nicht bestätigt werden. Ihr Entwurf bleibt erhalten. Verwerfen lädt den aktuellen Stand.';
  const other = 'Nicht gespeichert. Verbindung, Zeitabstand und Platzhalter prüfen. Ihre Änderungen bleiben erhalten.';
  const exhausted = 'Die Regelversion kann nicht weiter erhöht werden. Wenden Sie sich an Ihren Administrator.';
  const withStatus = (status) => Object.assign(new Error('Anfrage fehlgeschlagen.'), { status });
  const cases = [
    [new Error('reminder_rules_version_exhausted'), false, true, exhausted],
    [new Error('reminder_rules_conflict'), true, true, conflict],
    [new Error('Daten wurden zwischenzeitlich geändert. Bitte neu laden.'), false, true, conflict],
    [new Error('Daten wurden zwischenzeitlich geändert. Bitte neu laden.'), true, false, other],
    [withStatus(409), false, true, conflict],
    [new Error('HTTP 409'), false, true, conflict],
    [new Error('HTTP 4090'), false, false, other],
    [new Error('HTTP 409'), true, false, other],
    [{ code: 'reminder_rules_saved_unverified', message: 'x' }, false, true, unconfirmed],
    ['practice_site_read_only', true, true, unconfirmed],
    [new Error('t2med_session_required'), true, true, unconfirmed],
    [new Error('reminder_rules_server_update_required'), true, true, unconfirmed],
    [new Error('reminder_rules_unavailable'), true, false, other],
    [new Error('Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.'), false, false, other],
  ];
  test('the table in its order', () => {
    for (const [error, siteMode, reloadNeeded, message] of cases) {
      assert.deepEqual(classifySaveError(error, { siteMode }), { reloadNeeded, message }, `${String(error?.message ?? error)} ${siteMode}`);
    }
  });
});
