// The simulator's model of the composer's server side: the patient context the composer reads,
// the SMS options, chart preferences and templates, quotes priced by the real SMS analysis, sends
// that are idempotent per attempt id, and the status of an attempt. Most cases run the model in
// process; the dropped answer of a send runs through the HTTPS server.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';
import { startSimulator } from '../web/support/simulator-process.mjs';

const SCENARIO_FILE = fileURLToPath(new URL('../fixtures/sms/scenario.json', import.meta.url));
const scenario = JSON.parse(readFileSync(SCENARIO_FILE, 'utf8'));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const LOGIN = { groupId: 'praxis_nord', username: 'dr.weber', password: 'Sonne-42', stations: [STATION] };
const PRICE = 79000;

// A distinct attempt id (a version-4 UUID) per number.
const attempt = (n) => `3f2a6c1e-8b4d-4e2f-9a1b-${String(n).padStart(12, '0')}`;
const quoteBody = (extra = {}) => ({
  groupId: 'praxis_nord', patientId: 'p_1001', text: 'Hallo', document: false, roleId: null, siteId: null, ...extra,
});

function signedIn(seed = scenario) {
  const { server, world, call } = practiceModel(seed, { tokens: [TOKEN] });
  const { sessionId } = call('POST', '/v1/t2med/chart-login', LOGIN).body;
  const post = (path, body) => call('POST', path, body, { session: sessionId });
  const get = (path) => call('GET', path, undefined, { session: sessionId });
  const control = (method, path, input = {}) => server.control(method, path)(input);
  // A quote that must be available; its id.
  const quoted = (extra) => {
    const answer = post('/v1/t2med/sms/quote', quoteBody(extra));
    assert.equal(answer.body.available, true, JSON.stringify(answer));
    return answer.body.quoteId;
  };
  return { world, post, get, control, quoted };
}

describe('patient context', () => {
  test('the open chart\'s patient with contact data, consent, salutation and both appointment lists', () => {
    const { post } = signedIn();
    const answer = post('/v1/t2med/patient-context', { groupId: 'praxis_nord', stations: [STATION] }).body;
    assert.deepEqual(answer.patient, {
      id: 'p_1001', number: '1001', firstName: 'Erika', lastName: 'Mustermann', birthDate: '1964-08-12',
      mobile: '+491701234567', mobileState: 'available', email: null, consent: 'allowed', deceased: false,
      fullSalutation: 'Frau Mustermann',
    });
    // Future appointments only, next first, ties by id; cancelled ones stay in the calendar.
    assert.deepEqual(answer.appointments, {
      items: [
        { id: 't_1', startsAt: '2030-03-05T09:30:00+01:00', typeName: 'Impfung' },
        { id: 't_2', startsAt: '2030-03-05T09:30:00+01:00', typeName: 'Vorsorge' },
        { id: 't_9', startsAt: '2031-01-07T10:00:00+01:00', typeName: 'Kontrolle' },
      ],
      hasMore: false,
    });
    assert.deepEqual(answer.templateAppointments, {
      patientId: 'p_1001',
      groupId: 'praxis_nord',
      complete: true,
      items: [
        { id: 't_0', status: 'active', startsAt: '2020-01-10T08:00:00+01:00', typeName: 'Erstgespräch' },
        { id: 't_1', status: 'active', startsAt: '2030-03-05T09:30:00+01:00', typeName: 'Impfung' },
        { id: 't_2', status: 'active', startsAt: '2030-03-05T09:30:00+01:00', typeName: 'Vorsorge' },
        { id: 't_9', status: 'cancelled', startsAt: '2031-01-07T10:00:00+01:00', typeName: 'Kontrolle' },
      ],
    });
  });

  test('each patient\'s state as the composer reads it', () => {
    const { post } = signedIn();
    const cases = [
      // number, [mobile, mobileState, consent, deceased, fullSalutation], appointments hasMore
      ['1002', ['+491609876543', 'available', 'unknown', false, 'Max Beispiel'], true],
      ['1003', ['+491605550003', 'available', 'not_allowed', false, 'Jana Probe'], false],
      ['1004', ['+491605550004', 'available', 'allowed', true, 'Otto Alt'], false],
      ['1005', [null, 'ambiguous', 'allowed', false, 'Tina Zwei'], false],
      ['1006', [null, 'missing', 'allowed', false, 'Ute Ohne'], false],
    ];
    for (const [number, expected, hasMore] of cases) {
      const { patient, appointments } = post('/v1/t2med/patient-context',
        { groupId: 'praxis_nord', stations: [STATION], gdtPatientNumber: number }).body;
      assert.deepEqual([patient.mobile, patient.mobileState, patient.consent, patient.deceased, patient.fullSalutation],
        expected, number);
      assert.equal(appointments.hasMore, hasMore, number);
      assert.ok(appointments.items.length <= 3, number);
    }
  });

  test('a station where no chart was opened yet says so', () => {
    const { post } = signedIn({ ...scenario, openCharts: {} });
    assert.deepEqual(post('/v1/t2med/patient-context', { groupId: 'praxis_nord', stations: [STATION] }).body,
      { available: false, reason: 'station_history_empty', station: { id: 'AP_EMPFANG', name: 'Empfang' } });
  });
});

describe('options, chart preferences and templates', () => {
  test('the SMS options: roles with colours and sites, the sites, the session\'s site, the preference and the switch', () => {
    const { world, get, post } = signedIn();
    assert.deepEqual(get('/v1/t2med/sms/options').body, {
      enabled: true,
      reason: null,
      smsDispatchEnabled: true,
      effective: true,
      roles: [
        { id: 'r_weber', name: 'Dr. Weber', shortCode: 'DW', color: '#1F6F8B', colorName: 'Petrol', siteIds: ['bs_hafen', 'bs_markt'] },
        { id: 'r_klein', name: 'Dr. Klein', shortCode: 'JK', color: '#F2B84B', colorName: null, siteIds: ['bs_markt'] },
      ],
      sites: [{ id: 'bs_hafen', name: 'Am Hafen', shortCode: 'HA' }, { id: 'bs_markt', name: 'Am Markt', shortCode: null }],
      defaultSiteId: 'bs_hafen',
      preference: { version: 0, roleId: null, siteId: null },
    });
    assert.deepEqual(get('/v1/t2med/practice').body.sites.map(({ id, phone }) => [id, phone]),
      [['bs_hafen', '040 123456'], ['bs_markt', null], ['bs_sued', null]]);

    // The practice's dispatch switch decides whether SMS may go out.
    assert.ok(world['sms-settings'].writeDispatch('praxis_nord', { version: 0, enabled: false }).record);
    assert.deepEqual(Object.entries(get('/v1/t2med/sms/options').body).slice(0, 4),
      [['enabled', false], ['reason', 'sms_dispatch_paused'], ['smsDispatchEnabled', false], ['effective', false]]);
    assert.deepEqual(post('/v1/t2med/sms/quote', quoteBody()).body, { available: false, reason: 'sms_dispatch_paused' });
  });

  test('chart preferences are versioned per user and take only a role that works at the site', () => {
    const { get, post } = signedIn();
    const write = (version, roleId, siteId) => post('/v1/t2med/chart-preferences', { version, roleId, siteId });
    assert.deepEqual(get('/v1/t2med/chart-preferences').body, { version: 0, roleId: null, siteId: null });
    assert.deepEqual(write(0, 'r_weber', 'bs_hafen'), { status: 200, body: { version: 1, roleId: 'r_weber', siteId: 'bs_hafen' } });
    assert.deepEqual(write(0, 'r_weber', 'bs_markt'), { status: 409, body: { error: 'chart_preference_conflict' } });
    assert.deepEqual(write(1, 'r_klein', 'bs_hafen'), { status: 400, body: { error: 'chart_selection_invalid' } });
    assert.deepEqual(write(1, 'r_weber', null), unfit('chart_preferences_invalid', ''));
    assert.deepEqual(get('/v1/t2med/sms/options').body.preference, { version: 1, roleId: 'r_weber', siteId: 'bs_hafen' });
    assert.deepEqual(write(1, null, null).body, { version: 2, roleId: null, siteId: null });
  });

  test('templates of the practice and of a site are versioned lists with the appointment capability', () => {
    const { get, post } = signedIn();
    const group = '/v1/templates?group=praxis_nord';
    const read = get(group).body;
    assert.deepEqual(read, { templates: scenario.templates.groups.praxis_nord, version: 1, capabilities: { appointmentPlaceholders: true } });
    const added = [...read.templates, { id: 'tpl-neu', name: '  Neu  ', text: 'Bis {NaechsterTermin}' }];
    assert.deepEqual(post(group, { version: 1, templates: added }).body,
      { templates: [read.templates[0], { id: 'tpl-neu', name: 'Neu', text: 'Bis {NaechsterTermin}' }], version: 2, capabilities: { appointmentPlaceholders: true } });

    const refused = (status, error) => ({ status, body: { error } });
    const refusals = [
      [post(group, { version: 1, templates: [] }), refused(409, 'templates_conflict')],
      [post(group, { version: 2, templates: [{ id: 'x', name: 'X', text: 'Hallo {Unbekannt}' }] }), refused(400, 'templates_invalid')],
      [get('/v1/templates?group=praxis_sued'), refused(403, 'practice_access_unavailable')],
      [get('/v1/templates'), unfit('templates_invalid', '?group')],
      [get(`${group}&site=bs_hafen`), unfit('templates_invalid', '?site')],
      [get('/v1/t2med/site-settings/templates?site=bs_sued'), refused(403, 'site_settings_forbidden')],
      [post('/v1/t2med/site-settings/templates?site=bs_markt', { version: 1, templates: [] }), refused(403, 'site_settings_forbidden')],
      [post('/v1/t2med/site-settings/templates?site=bs_hafen', { version: 1, templates: [] }), refused(409, 'site_settings_conflict')],
    ];
    for (const [got, expected] of refusals) assert.deepEqual(got, expected, expected.body.error);
    assert.equal(get('/v1/t2med/site-settings/templates?site=bs_markt').body.templates[0].id, 'tpl_markt');
    assert.deepEqual(post('/v1/t2med/site-settings/templates?site=bs_hafen', { version: 0, templates: [] }).body.version, 1);

    const without = signedIn({ ...scenario, templates: { appointmentPlaceholders: false } });
    assert.deepEqual(without.get(group).body, { templates: [], version: 0, capabilities: { appointmentPlaceholders: false } });
    assert.equal(without.post(group, { version: 0, templates: [{ id: 'x', name: 'X', text: '{Terminliste}' }] }).status, 400);
    const otherPractice = signedIn({ ...scenario, templates: { appointmentPlaceholders: { praxis_sued: false } } });
    assert.equal(otherPractice.get(group).body.capabilities.appointmentPlaceholders, true);
  });
});

describe('quotes', () => {
  test('parts follow the SMS analysis: GSM-7, its extension characters and Unicode', () => {
    const { post } = signedIn();
    const cases = [
      ['160 GSM characters', 'a'.repeat(160), 1],
      ['161 GSM characters', 'a'.repeat(161), 2],
      ['umlauts are GSM', 'ä'.repeat(160), 1],
      ['80 euro signs, two units each', '€'.repeat(80), 1],
      ['81 euro signs', '€'.repeat(81), 2],
      ['70 Unicode characters', 'ł'.repeat(70), 1],
      ['71 Unicode characters', 'ł'.repeat(71), 2],
      ['three full GSM parts', 'a'.repeat(459), 3],
      ['three full Unicode parts', 'ł'.repeat(201), 3],
    ];
    for (const [name, text, parts] of cases) {
      const answer = post('/v1/t2med/sms/quote', quoteBody({ text })).body;
      assert.deepEqual([answer.parts, answer.reservationMicroEuro, answer.currency], [parts, String(parts * PRICE), 'EUR'], name);
      assert.ok(answer.expiresAt > Date.now(), name);
    }
    for (const text of ['a'.repeat(460), 'ł'.repeat(202), '€'.repeat(230)]) {
      assert.deepEqual(post('/v1/t2med/sms/quote', quoteBody({ text })).body, { available: false, reason: 'text_too_long' });
    }
  });

  test('consent, the recipient and the chart selection decide whether a quote is given', () => {
    const { post } = signedIn();
    const consentMode = (mode, version) => assert.equal(post('/v1/t2med/consent-settings', { version, mode }).status, 200);
    const quote = (extra) => post('/v1/t2med/sms/quote', quoteBody(extra));
    const refused = (status, error) => ({ status, body: { error } });
    const unavailable = (reason) => ({ status: 200, body: { available: false, reason } });

    assert.deepEqual(quote({ patientId: 'p_1003' }), refused(409, 'consent_denied'));
    assert.deepEqual(quote({ patientId: 'p_1002' }), refused(409, 'consent_missing'));
    consentMode('ask_missing', 0);
    assert.deepEqual(quote({ patientId: 'p_1002' }), refused(409, 'consent_review_required'));
    assert.equal(quote({ patientId: 'p_1002', missingConsentConfirmed: true }).body.available, true);
    consentMode('allow_missing', 1);
    assert.equal(quote({ patientId: 'p_1002' }).body.available, true);

    assert.deepEqual(quote({ patientId: 'p_1004' }), unavailable('patient_deceased'));
    assert.deepEqual(quote({ patientId: 'p_1005' }), unavailable('mobile_ambiguous'));
    assert.deepEqual(quote({ patientId: 'p_1006' }), unavailable('no_mobile'));
    assert.deepEqual(quote({ patientId: 'p_9999' }), refused(404, 'patient_not_found'));
    assert.deepEqual(quote({ groupId: 'praxis_sued' }), refused(403, 'practice_scope_unverified'));
    assert.deepEqual(quote({ document: true }), refused(400, 'chart_selection_invalid'));
    assert.deepEqual(quote({ document: true, roleId: 'r_klein', siteId: 'bs_hafen' }), refused(400, 'chart_selection_invalid'));
    assert.equal(quote({ document: true, roleId: 'r_klein', siteId: 'bs_markt' }).body.available, true);
  });
});

describe('sends and their status', () => {
  test('a send is idempotent per attempt id and spends exactly the quoted message', () => {
    const { world, post, control, quoted } = signedIn();
    const quoteId = quoted({ text: 'Ihr Befund ist da.', document: true, roleId: 'r_weber', siteId: 'bs_markt' });
    const send = { id: attempt(1), quoteId, confirmed: true };
    const first = post('/v1/t2med/sms/send', send);
    assert.deepEqual(first, { status: 200, body: { state: 'accepted', documentation: { status: 'documented' } } });
    assert.deepEqual(post('/v1/t2med/sms/send', send), first, 'a repeat answers the first outcome');
    assert.deepEqual(post('/v1/t2med/sms/status', { id: attempt(1), quoteId }), first);

    const sends = control('GET', '/__sim/messages/sent');
    assert.deepEqual(Object.keys(sends), [attempt(1)]);
    assert.equal(sends[attempt(1)].length, 1, 'one message to the provider');
    const [sent] = sends[attempt(1)];
    assert.deepEqual(
      [sent.quoteId, sent.patientId, sent.mobile, sent.text, sent.parts, sent.document, sent.roleId, sent.siteId],
      [quoteId, 'p_1001', '+491701234567', 'Ihr Befund ist da.', 1, true, 'r_weber', 'bs_markt'],
    );
    assert.equal(sent.token, undefined, 'the control path shows no token');
    const history = world.history.list('praxis_nord');
    assert.equal(history.length, 1, 'one history entry per accepted send');
    assert.match(history[0].providerMessageId, /^[0-9]{1,30}$/);
    assert.deepEqual([history[0].id, history[0].state, history[0].segments, history[0].documentation],
      [attempt(1), 'accepted', 1, { status: 'documented', skipped: false }]);

    const other = quoted();
    assert.deepEqual(post('/v1/t2med/sms/send', { ...send, quoteId: other }), { status: 409, body: { error: 'sms_id_conflict' } });
    assert.deepEqual(post('/v1/t2med/sms/status', { id: attempt(1), quoteId: other }), { status: 409, body: { error: 'sms_id_conflict' } });
    assert.deepEqual(post('/v1/t2med/sms/send', { id: attempt(2), quoteId, confirmed: true }).body,
      { error: 'sms_quote_unknown' }, 'the quote was spent by the first attempt');
    assert.equal(world.messages.sent().length, 1);
  });

  test('the chart entry follows `document` and can be scripted; the send history shows it as the server knows it', () => {
    const { world, post, control, quoted } = signedIn();
    const send = (id, extra) => post('/v1/t2med/sms/send', { id, quoteId: quoted(extra), confirmed: true }).body.documentation.status;
    const documented = { document: true, roleId: 'r_weber', siteId: 'bs_hafen' };
    assert.equal(send(attempt(1), {}), 'skipped', 'no chart entry asked');
    control('POST', '/__sim/messages/documentation', { status: 'skipped' });
    const quoteId = quoted(documented);
    assert.equal(post('/v1/t2med/sms/send', { id: attempt(2), quoteId, confirmed: true }).body.documentation.status, 'skipped');
    control('POST', '/__sim/messages/documentation', { id: attempt(2), status: 'documented' });
    assert.deepEqual(post('/v1/t2med/sms/status', { id: attempt(2), quoteId }).body,
      { state: 'accepted', documentation: { status: 'documented' } }, 'the chart entry was written later');
    assert.deepEqual(world.history.list('praxis_nord').find((entry) => entry.id === attempt(2)).documentation,
      { status: 'documented', skipped: false });
    assert.throws(() => control('POST', '/__sim/messages/documentation', { status: 'written' }));
  });

  test('an attempt the server never sent stays open while its quote could be spent, then is closed for good', () => {
    const { post, control, quoted } = signedIn();
    const quoteId = quoted();
    const status = (id, quote = quoteId) => post('/v1/t2med/sms/status', { id, quoteId: quote }).body;
    assert.deepEqual(status(attempt(7)), { state: 'outcome_unknown', documentation: { status: 'unknown' } });

    assert.deepEqual(control('POST', '/__sim/messages/expire-quotes'), { expired: 1 });
    assert.deepEqual(status(attempt(7)), { state: 'not_submitted', documentation: { status: 'skipped' } });
    assert.deepEqual(status(attempt(7)).state, 'not_submitted', 'the answer stays');
    assert.deepEqual(post('/v1/t2med/sms/send', { id: attempt(7), quoteId, confirmed: true }),
      { status: 409, body: { error: 'sms_id_conflict' } }, 'a send under a closed attempt id is refused');

    const unknownQuote = attempt(99);
    assert.equal(status(attempt(8), unknownQuote).state, 'not_submitted', 'a quote the server never gave');
    assert.deepEqual(control('GET', '/__sim/messages/sent'), {});
  });

  test('an expired quote is not sent', () => {
    const { post, control, quoted } = signedIn();
    const quoteId = quoted();
    control('POST', '/__sim/messages/expire-quotes');
    assert.deepEqual(post('/v1/t2med/sms/send', { id: attempt(1), quoteId, confirmed: true }),
      { status: 409, body: { error: 'sms_quote_expired' } });
    assert.equal(post('/v1/t2med/sms/status', { id: attempt(1), quoteId }).body.state, 'not_submitted');
  });
});

test('bodies that stray from their declared shape are refused', () => {
  const { post, get, quoted } = signedIn();
  const quoteId = quoted();
  const send = { id: attempt(1), quoteId, confirmed: true };
  const { roleId, ...withoutRole } = quoteBody();
  const cases = [
    // [path, body, code, the field at fault]
    ['/v1/t2med/sms/quote', withoutRole, 'sms_input_invalid', '/roleId'],
    ['/v1/t2med/sms/quote', quoteBody({ extra: 1 }), 'sms_input_invalid', '/extra'],
    ['/v1/t2med/sms/quote', quoteBody({ text: '' }), 'sms_input_invalid', '/text'],
    ['/v1/t2med/sms/quote', quoteBody({ document: 'yes' }), 'sms_input_invalid', '/document'],
    ['/v1/t2med/sms/quote', quoteBody({ roleId: 'r weber' }), 'sms_input_invalid', '/roleId'],
    ['/v1/t2med/sms/quote', quoteBody({ missingConsentConfirmed: false }), 'sms_input_invalid', '/missingConsentConfirmed'],
    ['/v1/t2med/sms/quote', quoteBody({ gdtPatientNumber: '10a' }), 'gdt_patient_number_invalid', '/gdtPatientNumber'],
    ['/v1/t2med/sms/quote', 'not json', 'sms_input_invalid', ''],
    ['/v1/t2med/sms/send', { ...send, confirmed: false }, 'sms_input_invalid', '/confirmed'],
    ['/v1/t2med/sms/send', { ...send, id: 'a1' }, 'sms_input_invalid', '/id'],
    ['/v1/t2med/sms/send', { ...send, quoteId: `${quoteId.slice(0, 14)}0${quoteId.slice(15)}` }, 'sms_input_invalid', '/quoteId'],
    ['/v1/t2med/sms/send', { ...send, extra: true }, 'sms_input_invalid', '/extra'],
    ['/v1/t2med/sms/status', { id: attempt(1) }, 'sms_input_invalid', '/quoteId'],
    ['/v1/t2med/sms/status', send, 'sms_input_invalid', '/confirmed'],
    ['/v1/t2med/chart-preferences', { version: -1, roleId: null, siteId: null }, 'chart_preferences_invalid', '/version'],
    ['/v1/templates?group=praxis_nord', { version: 1 }, 'templates_invalid', '/templates'],
    ['/v1/templates?group=praxis_nord', { version: 1, templates: [{ id: 'x', name: 'X' }] }, 'templates_invalid', '/templates/0/text'],
  ];
  for (const [path, body, error, field] of cases) {
    assert.deepEqual(post(path, body), unfit(error, field), `${path} ${JSON.stringify(body)}`);
  }
  assert.deepEqual(get('/v1/t2med/sms/options?site=bs_hafen'), unfit('sms_input_invalid', '?site'));
  assert.equal(get('/v1/t2med/sms/options').status, 200);
});

describe('over HTTPS', () => {
  let sim;
  before(async () => {
    sim = await startSimulator({ scenario: SCENARIO_FILE, token: TOKEN });
  });
  after(() => sim.stop());

  test('cut "after" on a send: the message goes out once, the client sees the connection drop, the status tells', async () => {
    await sim.control('POST', '/__sim/devices/config', { acceptedTokens: [TOKEN] });
    const { sessionId } = (await sim.send('POST', '/v1/t2med/chart-login', LOGIN)).body;
    const post = (path, body) => sim.send('POST', path, body, sessionId);
    const { quoteId } = (await post('/v1/t2med/sms/quote', quoteBody())).body;
    const send = { id: attempt(1), quoteId, confirmed: true };

    await sim.control('POST', '/__sim/script', { path: '/v1/t2med/sms/send', method: 'POST', cut: 'after' });
    await assert.rejects(post('/v1/t2med/sms/send', send),
      (error) => error.code === 'ECONNRESET' || /socket hang up/.test(error.message));
    const accepted = { status: 200, body: { state: 'accepted', documentation: { status: 'skipped' } } };
    assert.deepEqual(await post('/v1/t2med/sms/status', { id: attempt(1), quoteId }), accepted);
    assert.deepEqual(await post('/v1/t2med/sms/send', send), accepted, 'a repeat of the lost send answers its outcome');
    const sends = await sim.control('GET', '/__sim/messages/sent');
    assert.deepEqual(Object.keys(sends), [attempt(1)]);
    assert.equal(sends[attempt(1)].length, 1, 'exactly one message for the attempt');
  });
});
