// The simulator's chart and practice routes refuse what the client must not send, so that a client fault shows
// up as a refused request; the model itself is run directly, without a network.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { LICENSE_ID } from '../../tools/connector-sim/areas/practices/area.mjs';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';

const scenario = JSON.parse(readFileSync(new URL('../fixtures/chart-session/two-practices/scenario.json', import.meta.url)));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };

function server(seed = scenario) {
  const { world, call } = practiceModel(seed, { tokens: [TOKEN] });
  const post = (path, body, options) => call('POST', path, body, options);
  return { world, call, post };
}

const login = (overrides = {}) => ({
  groupId: '', password: 'Sonne-42', stations: [STATION], username: 'dr.weber', ...overrides,
});

test('chart login refuses any body but the four members with one station in its own order', () => {
  const { post } = server();
  const refused = [
    // [what, body, the field at fault]
    ['not JSON', '{', ''],
    ['extra member', login({ extra: 1 }), '/extra'],
    ['missing password', { groupId: '', stations: [STATION], username: 'dr.weber' }, '/password'],
    ['two stations', login({ stations: [STATION, STATION] }), '/stations'],
    ['station members reordered', login({ stations: [{ name: 'Empfang', id: 'AP_EMPFANG', server: 't2med.praxis.local' }] }), '/stations/0'],
    ['station id with a hyphen', login({ stations: [{ ...STATION, id: 'AP-EMPFANG' }] }), '/stations/0/id'],
    ['group as a number', login({ groupId: 7 }), '/groupId'],
  ];
  for (const [what, body, field] of refused) {
    assert.deepEqual(post('/v1/t2med/chart-login', body), unfit('chart_login_input_invalid', field), what);
  }
  assert.deepEqual(post('/v1/t2med/chart-login', login(), { token: 'd'.repeat(64) }),
    { status: 401, body: { error: 'unauthorized' } });
  assert.equal(post('/v1/t2med/chart-login', login({ stations: [{ ...STATION, server: 'T2MED.praxis.local' }] })).status, 200,
    'the station server is compared without regard to case');
  assert.deepEqual(post('/v1/t2med/chart-login', login({ stations: [{ ...STATION, id: 'AP_LABOR' }] })).body,
    { error: 'chart_station_unverified' });
});

test('status, logout, switch and site selection read only their own members and sessions', () => {
  const { world, post } = server();
  const { sessionId } = post('/v1/t2med/chart-login', login({ groupId: 'praxis_nord' })).body;

  assert.equal(post('/v1/t2med/chart-status', { groupId: 'praxis_nord', sessionId }).body.authenticated, true);
  assert.equal(post('/v1/t2med/chart-status', { groupId: 'praxis_nord' }).body.authenticated, false, 'the access probe');
  assert.equal(post('/v1/t2med/chart-status', { groupId: 'praxis_nord', sessionId: 'x' }).status, 400);
  assert.equal(post('/v1/t2med/chart-status', { groupId: 'praxis_nord', sessionId, more: 1 }).status, 400);
  assert.equal(post('/v1/t2med/chart-status', { groupId: 'praxis_nord', sessionId }, { token: 'd'.repeat(64) }).status, 401);

  assert.deepEqual(post('/v1/t2med/chart-switch', { groupId: 'praxis_sued' }).body, { error: 't2med_session_required' });
  assert.equal(post('/v1/t2med/chart-switch', { groupId: 'praxis_sued', siteId: 'x' }, { session: sessionId }).status, 400);
  assert.equal(post('/v1/t2med/chart-select-site', { groupId: 'praxis_nord', siteId: 'bs_markt' }, { session: sessionId }).status, 400,
    'the group is not part of the site body');
  const sited = post('/v1/t2med/chart-select-site', { siteId: 'bs_markt' }, { session: sessionId }).body;
  assert.equal(sited.actor.siteBsnr, '011111200');
  assert.equal(world.sessions.find(sessionId, TOKEN), null, 'the old session was replaced');

  assert.equal(post('/v1/t2med/chart-logout', { groupId: 'praxis_nord' }).status, 400, 'the session id member is required');
  assert.deepEqual(post('/v1/t2med/chart-logout', { groupId: 'praxis_nord', sessionId: sited.sessionId }).body,
    { authenticated: false, loggedOut: true });
  assert.deepEqual(world.sessions.list(), []);
});

test('the practice profile, the login users and the registration state are reads for known devices', () => {
  const { call } = server();
  const get = (path, { token = TOKEN, body } = {}) => call('GET', path, body, { token });

  assert.deepEqual(get('/v1/t2med/practice'), {
    status: 200,
    body: {
      groups: [
        { id: 'praxis_nord', name: 'Praxis Nord', site_ids: ['bs_hafen', 'bs_markt'], billing_site_id: 'bs_hafen' },
        { id: 'praxis_sued', name: 'Praxis Süd', site_ids: ['bs_sued'], billing_site_id: 'bs_sued' },
      ],
      sites: [
        { id: 'bs_hafen', name: 'Am Hafen', bsnr: '011111100', phone: '040 123456' },
        { id: 'bs_markt', name: 'Am Markt', bsnr: '011111200', phone: null },
        { id: 'bs_sued', name: 'Süd', bsnr: '022222200', phone: null },
      ],
      licenseId: LICENSE_ID,
    },
  });
  assert.deepEqual(get('/v1/t2med/login-users').body.users, scenario.users.map(({ username }) => ({ username })));
  const registration = get('/v1/registration/connector-status').body;
  assert.equal(registration.registered, true);
  assert.deepEqual(registration.groups.map(({ known, registrationState }) => [known, registrationState]),
    scenario.practices.map(() => [true, 'registered']));
  for (const path of ['/v1/t2med/practice', '/v1/t2med/login-users', '/v1/registration/connector-status']) {
    assert.deepEqual(get(path, { token: 'd'.repeat(64) }), { status: 401, body: { error: 'unauthorized' } }, path);
    assert.deepEqual(get(path, { body: '{}' }), unfit('unexpected_body', ''), path);
  }
});

test('a session in a practice that still needs its setup reads the profile of that practice alone', () => {
  const pending = structuredClone(scenario);
  pending.practices[1].setupRequired = true;
  const { call, post } = server(pending);
  const groupsRead = (session) => call('GET', '/v1/t2med/practice', undefined, { session }).body.groups.map(({ id }) => id);
  const nord = post('/v1/t2med/chart-login', login({ groupId: 'praxis_nord' })).body.sessionId;
  assert.deepEqual(groupsRead(nord), ['praxis_nord', 'praxis_sued']);
  const sued = post('/v1/t2med/chart-switch', { groupId: 'praxis_sued' }, { session: nord }).body;
  assert.equal(sued.setupRequired, true);
  assert.deepEqual(groupsRead(sued.sessionId), ['praxis_sued']);
  assert.deepEqual(groupsRead(undefined), ['praxis_nord', 'praxis_sued'], 'without a session');
});

test('chart answers carry the active site and the practice\'s capability report; the server may end sessions', () => {
  const gated = structuredClone(scenario);
  gated.practices[0].sites[1].canEdit = false;
  gated.practices[0].capabilities = { invoices: { state: 'unavailable', reason: 'invoice_unavailable' } };
  const { world, call } = server(gated);
  const post = (path, body, session) => call('POST', path, body, { session }).body;

  const nord = post('/v1/t2med/chart-login', login({ groupId: 'praxis_nord' }));
  assert.equal(nord.activeSite, null, 'two sites: none bound yet');
  assert.deepEqual(nord.capabilities, { version: 1, features: { invoices: { state: 'unavailable', reason: 'invoice_unavailable' } } });
  const sited = post('/v1/t2med/chart-select-site', { siteId: 'bs_markt' }, nord.sessionId);
  assert.deepEqual(post('/v1/t2med/chart-status', { groupId: 'praxis_nord', sessionId: sited.sessionId }).activeSite,
    { id: 'bs_markt', name: 'Am Markt', canEdit: false });
  const sued = post('/v1/t2med/chart-switch', { groupId: 'praxis_sued' }, sited.sessionId);
  assert.deepEqual(sued.activeSite, { id: 'bs_sued', name: 'Süd', canEdit: true });
  assert.equal('capabilities' in sued, false, 'no report for a practice without one');

  post('/v1/t2med/chart-login', login({ username: 'mfa.lang', password: 'Mond-7' }));
  assert.equal(world.sessions.endAll({ userId: 'u_weber' }), 1);
  assert.equal(post('/v1/t2med/chart-status', { groupId: 'praxis_sued', sessionId: sued.sessionId }).authenticated, false);
  assert.deepEqual(world.sessions.list().map((session) => session.userId), ['u_lang']);
  assert.equal(world.sessions.endAll(), 1);
  assert.deepEqual(world.sessions.list(), []);

  for (const capabilities of [[], { invoices: { state: 'hidden', reason: null } }, { invoices: { state: 'available' } }]) {
    const broken = structuredClone(scenario);
    broken.practices[0].capabilities = capabilities;
    assert.throws(() => server(broken), /scenario: capabilit/, JSON.stringify(capabilities));
  }
  const wrongBilling = structuredClone(scenario);
  wrongBilling.practices[1].billingSiteId = 'bs_hafen';
  assert.throws(() => server(wrongBilling), /billing site bs_hafen/);
});

test('the home site is bound at sign-in; the site options follow the session, its user and T2med\'s master data', () => {
  const homed = structuredClone(scenario);
  homed.practices[0].sites[1].canEdit = false;
  homed.practices[1].profileName = '';
  Object.assign(homed.users.find((user) => user.username === 'dr.weber'), { homeSites: { praxis_nord: 'bs_markt' }, managesSmsDispatch: true });
  homed.users.find((user) => user.username === 'mfa.lang').practices = ['praxis_nord'];
  const { world, call } = server(homed);
  const post = (path, body, session) => call('POST', path, body, { session }).body;
  const options = (session, { body, query = '' } = {}) =>
    call('GET', `/v1/t2med/site-settings/options${query ? `?${query}` : ''}`, body, { session });

  const weber = post('/v1/t2med/chart-login', login({ groupId: 'praxis_nord' }));
  assert.deepEqual(weber.activeSite, { id: 'bs_markt', name: 'Am Markt', canEdit: false });
  assert.deepEqual(options(weber.sessionId), {
    status: 200,
    body: {
      sites: [
        { id: 'bs_hafen', name: 'Am Hafen', bsnr: '011111100', canEdit: true },
        { id: 'bs_markt', name: 'Am Markt', bsnr: '011111200', canEdit: false },
      ],
      canManageSmsDispatch: true,
    },
  });
  world.practices.editSite('praxis_nord', 'bs_hafen', { bsnr: '011119900' });
  assert.equal(options(weber.sessionId).body.sites[0].bsnr, '011119900');
  assert.throws(() => world.practices.editSite('praxis_nord', 'bs_hafen', { bsnr: '12' }), /nine-digit bsnr/);
  const sued = post('/v1/t2med/chart-switch', { groupId: 'praxis_sued' }, weber.sessionId);
  assert.deepEqual(options(sued.sessionId).body.sites.map(({ id }) => id), ['bs_sued']);
  assert.equal(call('GET', '/v1/t2med/practice').body.groups[1].name, '');

  const lang = post('/v1/t2med/chart-login', login({ username: 'mfa.lang', password: 'Mond-7', groupId: 'praxis_nord' }));
  assert.equal(lang.activeSite, null, 'no home site, two sites: none bound');
  assert.equal(options(lang.sessionId).body.canManageSmsDispatch, false);
  assert.deepEqual(options(undefined), { status: 401, body: { error: 't2med_session_required' } });
  assert.deepEqual(options(lang.sessionId, { query: 'site=bs_hafen' }), unfit('site_settings_options_invalid', '?site'));
  assert.deepEqual(options(lang.sessionId, { body: '{}' }), unfit('site_settings_options_invalid', ''));

  const strayHome = structuredClone(scenario);
  strayHome.users[0].homeSites = { praxis_nord: 'bs_sued' };
  assert.throws(() => server(strayHome), /home site bs_sued/);
});

test('the tour state is kept per user and practice, and every write names the version it saw', () => {
  const { call, post } = server({ ...scenario, tutorials: { offer: true } });
  const tour = (method, session, body) => call(method, '/v1/t2med/tutorial', body, { session });
  const weberNord = post('/v1/t2med/chart-login', login({ groupId: 'praxis_nord' })).body.sessionId;
  const weberSued = post('/v1/t2med/chart-login', login({ groupId: 'praxis_sued' })).body.sessionId;
  const fresh = { version: 0, tourVersion: 1, status: 'new', offer: true, deferredUntil: null };

  assert.deepEqual(tour('GET', weberNord), { status: 200, body: fresh });
  assert.deepEqual(tour('GET', null), { status: 401, body: { error: 't2med_session_required' } });
  const refused = [[{ version: 0 }, '/action'], [{ version: -1, action: 'defer' }, '/version'], [{ version: 0, action: 'skip' }, '/action'],
    [{ version: 0, action: 'defer', more: 1 }, '/more']];
  for (const [body, field] of refused) {
    assert.deepEqual(tour('POST', weberNord, body), unfit('tutorial_input_invalid', field), JSON.stringify(body));
  }

  const deferred = tour('POST', weberNord, { version: 0, action: 'defer' }).body;
  assert.equal(deferred.status, 'deferred');
  assert.equal(deferred.version, 1);
  assert.ok(deferred.deferredUntil > Date.now());
  assert.deepEqual(tour('POST', weberNord, { version: 0, action: 'complete' }), { status: 409, body: { error: 'tutorial_version_conflict' } });
  assert.deepEqual(tour('POST', weberNord, { version: 1, action: 'complete' }).body,
    { version: 2, tourVersion: 1, status: 'completed', offer: false, deferredUntil: null });
  assert.equal(tour('POST', weberNord, { version: 2, action: 'defer' }).body.status, 'completed', 'a finished tour stays finished');
  assert.deepEqual(tour('GET', weberSued).body, fresh, 'the other practice keeps its own state');
  const { call: callPlain, post: postPlain } = server();
  const plain = postPlain('/v1/t2med/chart-login', login({ groupId: 'praxis_nord' })).body.sessionId;
  assert.equal(callPlain('GET', '/v1/t2med/tutorial', undefined, { session: plain }).body.status, 'completed', 'a scenario without the offer');
});
