// The simulator's reminder area against the client's own modules: a practice-wide save merged
// into the latest list and sent with its revision digest over HTTPS, which the simulator checks
// by its own code; another workstation's change, a stale digest, a change already applied and the
// unguarded window without a digest; the site snapshot saved at its version. Strict bodies and
// the scenario switch for the chart answers run in process.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';
import { startSimulator } from '../web/support/simulator-process.mjs';
import { practiceReminderData, reminderRulesDigest } from '../../web/reminder-rule-revision.mjs';
import { siteReminderData } from '../../web/practice-reminders-ui.mjs';
import { reminderRulePayload } from '../../web/reminder-practice-editor.mjs';

const SCENARIO_FILE = fileURLToPath(new URL('../fixtures/reminders/scenario.json', import.meta.url));
const scenario = JSON.parse(readFileSync(SCENARIO_FILE, 'utf8'));
const TOKEN = 'd'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const LOGIN = { groupId: 'praxis_nord', username: 'dr.weber', password: 'Sonne-42', stations: [STATION] };
const BSNR = '011111100';
const { rulesPath, summaryPath, catalogPath } = practiceReminderData;

describe('over HTTPS', () => {
  let sim;
  let sessionId;
  const get = (path) => sim.send('GET', path, undefined, sessionId);
  const post = (path, body) => sim.send('POST', path, body, sessionId);
  const otherWorkstation = (rules) => sim.control('POST', '/__sim/reminders/rules', { practiceId: 'praxis_nord', rules });

  before(async () => {
    sim = await startSimulator({ scenario: SCENARIO_FILE, token: TOKEN });
  });
  after(() => sim.stop());

  const signIn = async () => {
    await sim.control('POST', '/__sim/reset');
    await sim.control('POST', '/__sim/devices/config', { acceptedTokens: [TOKEN] });
    sessionId = (await post('/v1/t2med/chart-login', LOGIN)).body.sessionId;
  };

  // One save as the view makes it: GET the latest list, merge, POST, read back.
  async function saveOne(baseline, changes, conditional) {
    const latest = (await get(rulesPath)).body;
    const { rules, alreadyApplied } = practiceReminderData.save(baseline, changes, latest);
    if (alreadyApplied) return { rules, sent: null };
    const body = await practiceReminderData.postBody(latest, rules, conditional);
    const answer = await post(rulesPath, body);
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    return { rules: practiceReminderData.confirmSave(answer.body, changes, rules), sent: body };
  }

  async function loaded() {
    const [types, rules, summary] = await Promise.all([get(catalogPath), get(rulesPath), get(summaryPath)]);
    return practiceReminderData.load({ types: types.body, rules: rules.body, summary: summary.body });
  }

  test('practice mode: GET, merge, POST with digest, read-back; the simulator accepted the digest byte for byte', async () => {
    await signIn();
    const view = await loaded();
    assert.equal(view.capabilities.conditionalSave, true);
    const edited = reminderRulePayload({ ...view.rules[1], enabled: true, channel: 'sms', bookingSource: 'all' });
    const { rules, sent } = await saveOne(view, new Map([['r_impfung', edited]]), true);
    assert.equal(sent.expectedDigest, await reminderRulesDigest(view.rules));
    const logged = (await sim.control('GET', '/__sim/reminders/requests')).filter((request) => request.method === 'POST');
    assert.equal(logged.length, 1);
    assert.ok(logged[0].body.includes(`"expectedDigest":"${sent.expectedDigest}"`));
    assert.deepEqual(Object.keys(rules[0]), Object.keys(view.rules[0]), 'the untouched rule keeps its server keys and order');
    assert.deepEqual((await get(rulesPath)).body, rules, 'stored exactly as sent');
  });

  test('another workstation changed a different rule: the save passes and takes that change over', async () => {
    await signIn();
    const view = await loaded();
    const [kontrolle, impfung] = view.rules;
    await otherWorkstation([{ ...kontrolle, text: 'Geändert am anderen Platz {Signatur}' }, impfung]);
    const edited = { ...impfung, minutes: 60 };
    const { rules } = await saveOne(view, new Map([['r_impfung', edited]]), true);
    assert.deepEqual(rules.map((rule) => [rule.id, rule.text, rule.minutes]), [
      ['r_kontrolle', 'Geändert am anderen Platz {Signatur}', 1440], ['r_impfung', 'Impfung am {Datum}.', 60],
    ]);
  });

  test('another workstation changed the same rule: conflict before anything is sent', async () => {
    await signIn();
    const view = await loaded();
    await otherWorkstation([view.rules[0], { ...view.rules[1], text: 'Fremd' }]);
    await assert.rejects(saveOne(view, new Map([['r_impfung', { ...view.rules[1], minutes: 60 }]]), true), { message: 'reminder_rules_conflict' });
    assert.equal((await sim.control('GET', '/__sim/reminders/requests')).filter((request) => request.method === 'POST').length, 0);
  });

  test('a stale digest is refused with 409 and nothing is stored', async () => {
    await signIn();
    const latest = (await get(rulesPath)).body;
    const merged = practiceReminderData.save({ rules: latest }, new Map([['r_impfung', null]]), latest).rules;
    await otherWorkstation([latest[0]]);
    const refused = await post(rulesPath, await practiceReminderData.postBody(latest, merged, true));
    assert.deepEqual(refused, { status: 409, body: { error: 'reminder_rules_conflict' } });
    assert.deepEqual((await get(rulesPath)).body, [latest[0]]);
  });

  test('a removal the server already shows is recognised and not sent again', async () => {
    await signIn();
    const view = await loaded();
    await otherWorkstation([view.rules[0]]);
    const { rules, sent } = await saveOne(view, new Map([['r_impfung', null]]), true);
    assert.equal(sent, null);
    assert.deepEqual(rules, [view.rules[0]]);
  });

  // Without the server's conditional save nothing guards the time between the GET and the POST:
  // a change stored in between is overwritten. This test shows the window; only the digest closes it.
  test('without a digest, a change stored between GET and POST is overwritten', async () => {
    await signIn();
    const latest = (await get(rulesPath)).body;
    const merged = practiceReminderData.save({ rules: latest }, new Map([['r_impfung', null]]), latest).rules;
    await otherWorkstation([{ ...latest[0], text: 'Zwischendurch geändert' }, latest[1]]);
    const answer = await post(rulesPath, await practiceReminderData.postBody(latest, merged, false));
    assert.equal(answer.status, 200);
    assert.equal(answer.body[0].text, latest[0].text, 'the other workstation\'s change is lost');
  });

  test('site mode: a save at version v gives v + 1; a second save at v is refused', async () => {
    await signIn();
    sessionId = (await post('/v1/t2med/chart-select-site', { siteId: 'bs_markt' })).body.sessionId;
    const settled = await Promise.allSettled([catalogPath, siteReminderData.rulePath, siteReminderData.statusPath, siteReminderData.calendarPath]
      .map(async (path) => (await get(path)).body));
    const [types, rules, status, calendar] = settled;
    const model = siteReminderData.load({ types, rules, status, calendar }, BSNR);
    assert.equal(status.value.smsDispatchEnabled, false, 'the site status names the SMS switch, off without settings');
    assert.equal(model.snapshot.version, 4);
    assert.equal(model.capabilities.extendedPlaceholders, true);
    assert.equal(model.calendar.types.length, 2);
    const added = reminderRulePayload({ id: 'f_1', typeId: '__free_text__', channel: 'email', enabled: true, trigger: 'after_creation',
      minutes: 0, bookingSource: 'all', text: 'Ihr Termin am {Datum}.', subject: 'Termin {Praxis}' });
    const changes = new Map([['f_1', added]]);
    const body = siteReminderData.save(model.snapshot, changes, '__free_text__');
    const answer = await post(siteReminderData.rulePath, body);
    assert.equal(answer.status, 200, JSON.stringify(answer.body));
    const next = siteReminderData.confirmSave(answer.body, changes, model.snapshot, BSNR);
    assert.equal(next.version, 5);
    assert.deepEqual(next.rules.map((rule) => rule.id), ['s_1', 'f_1'], 'the whole snapshot, other types kept');
    assert.deepEqual(await post(siteReminderData.rulePath, body), { status: 409, body: { error: 'reminder_rules_conflict' } });
  });
});

describe('in process', () => {
  function signedIn(seed = scenario, siteId = 'bs_markt') {
    const { world, call } = practiceModel(seed, { tokens: [TOKEN] });
    const session = world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: 'praxis_nord', siteId, station: STATION }).id;
    return {
      get: (path) => call('GET', path, undefined, { session }),
      post: (path, body) => call('POST', path, body, { session }),
      login: () => call('POST', '/v1/t2med/chart-login', LOGIN),
    };
  }
  const siteRule = (extra = {}) => ({
    id: 'n1', typeId: 't_impfung', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 60, bookingSource: 'all', text: 'Am {Datum}', ...extra,
  });
  const invalid = { status: 400, body: { error: 'reminder_rules_invalid' } };
  const unfitAt = (field) => unfit('reminder_rules_invalid', field);

  test('site bodies are read strictly', () => {
    const { post } = signedIn();
    const send = (rules, extra = {}) => post(siteReminderData.rulePath, { version: 4, typeId: 't_impfung', rules, ...extra });
    const { id, ...withoutId } = siteRule();
    const refused = [
      // [rules, the answer]
      [[siteRule({ typeLabel: 'Impfung' })], unfitAt('/rules/0/typeLabel')], [[{ typeId: 't_impfung', id, ...withoutId }], unfitAt('/rules/0')],
      [[siteRule({ trigger: 'on_move', minutes: 0 })], unfitAt('/rules/0/trigger')], [[siteRule({ typeId: 't_kontrolle' })], unfitAt('')],
      [[siteRule(), siteRule()], unfitAt('')], [[siteRule({ minutes: 0 })], unfitAt('/rules/0')], [[siteRule({ subject: 'S' })], unfitAt('/rules/0')],
      [[siteRule({ channel: 'email' })], unfitAt('/rules/0')], [[siteRule({ months: 2 })], unfitAt('/rules/0')],
      [[siteRule({ minutes: null, months: 2 })], unfitAt('/rules/0')], [[siteRule({ id: 's_1' })], invalid], [[siteRule({ text: ' ' })], unfitAt('/rules/0')],
    ];
    for (const [rules, expected] of refused) assert.deepEqual(send(rules), expected, JSON.stringify(rules));
    assert.deepEqual(send([siteRule()], { extra: 1 }), unfitAt('/extra'));
    assert.deepEqual(post(siteReminderData.rulePath, { typeId: 't_impfung', version: 4, rules: [] }), unfitAt(''), 'members in order');
    assert.deepEqual(send([siteRule({ typeId: 't_hafen' })], { typeId: 't_hafen' }), { status: 403, body: { error: 'reminder_rules_type_not_assigned' } });
    assert.equal(send([reminderRulePayload(siteRule({ minutes: null, months: 2 }))]).body.version, 5);
  });

  test('a read-only site and a session without a site', () => {
    assert.deepEqual(signedIn(scenario, 'bs_hafen').post(siteReminderData.rulePath, { version: 0, typeId: 't_hafen', rules: [] }),
      { status: 403, body: { error: 'practice_site_read_only' } });
    assert.equal(signedIn(scenario, 'bs_hafen').get(siteReminderData.rulePath).body.canEdit, false);
    assert.deepEqual(signedIn(scenario, null).get(siteReminderData.rulePath), { status: 403, body: { error: 'practice_site_required' } });
  });

  test('site status: a current server reports every site\'s automation as its sends would go, an older one none', () => {
    // A practice that can send: SMS on with a sender and credit, a registered address.
    const READY = {
      smsSettings: { praxis_nord: { dispatch: true, sender: 'PraxisNord' } },
      wallet: { praxis_nord: { balanceMicroEuro: 1_000_000 } },
      email: { praxis_nord: { prefix: 'praxis-nord', address: 'reserved', replyTo: 'info@praxis-nord.example' } },
    };
    const seeded = (reminders, practice = READY) => {
      const seed = { ...structuredClone(scenario), ...practice };
      Object.assign(seed.reminders.praxis_nord, reminders);
      return seed;
    };
    // [dispatcher, the practice's state, automation state, its channels, the states and reasons of e-mail and SMS]
    const cases = [
      [{}, READY, 'ready', ['email', 'sms'], [['ready', null], ['ready', null]]],
      [{}, { ...READY, wallet: {} }, 'ready', ['email'], [['ready', null], ['blocked', 'wallet_insufficient_balance']]],
      [{}, { ...READY, email: {}, smsSettings: { praxis_nord: { dispatch: true } } }, 'blocked', [],
        [['blocked', 'mail_not_reserved'], ['blocked', 'sms_sender_required']]],
      [{}, { ...READY, smsSettings: { praxis_nord: { sender: 'PraxisNord' } } }, 'ready', ['email'], [['ready', null], ['paused', 'sms_dispatch_paused']]],
      // A fault of the dispatcher itself comes on top of a practice that could send.
      [{ automaticDelivery: false }, READY, 'paused', [], [['paused', 'production_dispatch_disabled'], ['paused', 'production_dispatch_disabled']]],
      [{ email: { state: 'unknown', reason: 'dispatch_status_changed' } }, READY, 'ready', ['sms'],
        [['unknown', 'dispatch_status_changed'], ['ready', null]]],
      // ... but never a ready channel that a send would refuse.
      [{ sms: { state: 'ready', reason: null } }, { ...READY, wallet: {} }, 'ready', ['email'],
        [['ready', null], ['blocked', 'wallet_insufficient_balance']]],
    ];
    for (const [runtime, practice, state, channels, channelStates] of cases) {
      // The site with a status in the scenario and the one without alike.
      for (const [siteId, bsnr] of [['bs_markt', BSNR], ['bs_hafen', '011111200']]) {
        const name = `${JSON.stringify(runtime)}, ${JSON.stringify(practice)} at ${siteId}`;
        const status = signedIn(seeded({ runtime }, practice), siteId).get(siteReminderData.statusPath).body;
        const automation = status.patientAutomation;
        assert.deepEqual([automation.state, automation.reason, automation.channels], [state, null, channels], name);
        assert.deepEqual(['email', 'sms'].map((channel) => [automation.channelStatus[channel].state, automation.channelStatus[channel].reason]),
          channelStates, name);
        const shown = siteReminderData.status(status, { bsnr });
        assert.equal(shown.notice, null, name);
        assert.deepEqual(shown.chips.map((chip) => chip.state), channelStates.map(([channelState]) => channelState), name);
      }
    }
    const old = signedIn(seeded({ oldServer: true })).get(siteReminderData.statusPath).body;
    assert.equal('patientAutomation' in old, false);
    assert.equal(siteReminderData.status(old, { bsnr: BSNR }).notice,
      'Aktualisieren Sie den Ordalo Server für automatische Terminerinnerungen dieser Betriebsstätte.');
  });

  test('practice-wide bodies: the server\'s own keys pass, unknown ones and a malformed digest do not', () => {
    const { get, post } = signedIn();
    const latest = get(rulesPath).body;
    assert.equal(post(rulesPath, latest).status, 200);
    const refused = [
      // [body, the answer]
      [[{ ...latest[0], extra: 1 }], unfitAt('/0/extra')], [[latest[0], latest[0]], invalid],
      [{ expectedDigest: 'abc', rules: latest }, unfitAt('/expectedDigest')], [{ rules: latest, expectedDigest: 'a'.repeat(64) }, unfitAt('')],
      [{ expectedDigest: 'a'.repeat(64) }, unfitAt('/rules')],
    ];
    for (const [body, expected] of refused) assert.deepEqual(post(rulesPath, body), expected, JSON.stringify(body));
  });

  test('summary: schema 2 unless the scenario says otherwise; the chart answers may leave out the practice choices', () => {
    assert.deepEqual(signedIn().get(summaryPath).body.reminderCapabilities,
      { schemaVersion: 2, conditionalSave: true, extendedPlaceholders: true, calendarMonths: true });
    const old = structuredClone(scenario);
    old.reminders.praxis_nord.capabilities = { schemaVersion: 1 };
    old.reportsPracticeChoices = false;
    const { get, login } = signedIn(old);
    assert.equal(get(summaryPath).body.reminderCapabilities.schemaVersion, 1);
    assert.equal('practiceChoices' in login().body, false);
    assert.equal(Array.isArray(signedIn().login().body.practiceChoices), true);
  });
});
