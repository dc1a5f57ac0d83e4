// The T2med chart commands through the browser host — the real dispatcher, request proxy,
// Secret Service and station reader — against the simulator's model of a practice server with
// two practices: a saved connection, then login, status, site selection, practice switch and
// logout, and each refusal as its exact text. No session id ever reaches the page or a log.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowserHost } from '../support/browser-host.mjs';
import { openPage } from '../support/chromium.mjs';
import { simulator } from '../support/simulator.mjs';

const FIXTURE = fileURLToPath(new URL('../../fixtures/chart-session/two-practices', import.meta.url));
const ENDPOINT = 'https://127.0.0.1:4004';

const sim = simulator();
const skip = sim ? false : 'needs the simulator: run under scripts/with-simulator';

let work;
let host;
let browser;
let page;
before(async () => {
  if (!sim) {
    return;
  }
  work = mkdtempSync(path.join(tmpdir(), 'ordalo-chart-'));
  await sim.reset();
  await sim.control('POST', '/__sim/scenario', JSON.parse(readFileSync(`${FIXTURE}/scenario.json`, 'utf8')));
  // This PC's server leaves its access token and certificate under ProgramData.
  const token = execFileSync('openssl', ['rand', '-hex', '32'], { encoding: 'utf8' }).trim();
  await sim.control('POST', '/__sim/devices/config', { acceptedTokens: [token] });
  mkdirSync(`${work}/ProgramData/NORVI/config`, { recursive: true });
  writeFileSync(`${work}/ProgramData/NORVI/config/service.json`, JSON.stringify({ NORVI_CONNECTOR_TOKEN: token }));
  copyFileSync(sim.caFile, `${work}/ProgramData/NORVI/config/connector-ca.pem`);
  for (const folder of ['home', 'runtime']) mkdirSync(`${work}/${folder}`, { mode: 0o700 });

  // A Secret Service of its own on a private session bus; HOME is set outside the bus.
  const env = {
    PATH: process.env.PATH,
    HOME: `${work}/home`,
    XDG_RUNTIME_DIR: `${work}/runtime`,
    ProgramData: `${work}/ProgramData`,
    LOCALAPPDATA: FIXTURE,
  };
  const keyring = 'echo "" | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"';
  host = await startBrowserHost({ env, wrapper: ['dbus-run-session', '--', 'sh', '-c', keyring, 'keyring'] });
  ({ page, browser } = await openPage(host, 'status.html'));
});
after(async () => {
  await browser?.close();
  await host?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// The outcome of one call made in the page: {value} or {error}.
const call = (name, args) =>
  page.evaluate(
    ([name, args]) => window.__ORDALO__.core.invoke(name, args).then((value) => ({ value }), (error) => ({ error })),
    [name, args],
  );
const pageAnswers = [];
async function command(name, args) {
  const outcome = await call(name, args);
  pageAnswers.push(JSON.stringify(outcome));
  return outcome;
}

const LOGIN_REJECTED = 'T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen.';

test('with the saved connection of this PC\'s server a user signs in, moves and ends the session', { skip }, async () => {
  const connected = await command('connect_connector', { id: ENDPOINT, trustConfirmed: true });
  assert.equal(connected.value?.id, ENDPOINT, JSON.stringify(connected));

  const signedOut = await command('chart_status', { groupId: '', logout: false });
  assert.deepEqual(signedOut, { value: { authenticated: false, configured: true } });

  const refused = await command('chart_login', { groupId: '', username: 'dr.weber', password: 'falsch' });
  assert.deepEqual(refused, { error: LOGIN_REJECTED });

  const login = await command('chart_login', { groupId: 'praxis_nord', username: 'dr.weber', password: 'Sonne-42' });
  assert.equal(login.value?.authenticated, true, JSON.stringify(login));
  assert.equal('sessionId' in login.value, false);
  assert.deepEqual(login.value.actor, {
    groupId: 'praxis_nord', siteBsnr: null, siteId: null, userId: 'u_weber', username: 'dr.weber',
  });
  assert.deepEqual(login.value.practiceChoices.map((choice) => choice.id), ['praxis_nord', 'praxis_sued']);
  const [loginRequest] = (await sim.control('GET', '/__sim/requests')).filter((r) => r.path === '/v1/t2med/chart-login').slice(-1);
  assert.deepEqual(JSON.parse(loginRequest.body).stations, [{ id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' }]);

  const kept = await command('chart_status', { groupId: 'praxis_nord', logout: false });
  assert.equal(kept.value.authenticated, true);
  const other = await command('chart_status', { groupId: 'praxis_sued', logout: false });
  assert.equal(other.value.authenticated, false);

  const site = await command('chart_select_site', { groupId: 'praxis_nord', siteId: 'bs_markt' });
  assert.equal(site.value?.actor?.siteId, 'bs_markt', JSON.stringify(site));
  assert.equal(site.value.actor.siteBsnr, '011111200');
  assert.equal('sessionId' in site.value, false);

  const moved = await command('chart_switch', { groupId: 'praxis_sued' });
  assert.equal(moved.value?.actor?.groupId, 'praxis_sued', JSON.stringify(moved));
  assert.equal('sessionId' in moved.value, false);
  assert.equal((await command('chart_status', { groupId: 'praxis_sued', logout: false })).value.authenticated, true);

  const sessions = await sim.control('GET', '/__sim/sessions');
  assert.equal(sessions.length, 1);
  const ended = await command('chart_status', { groupId: 'praxis_sued', logout: true });
  assert.equal(ended.value?.authenticated, false);
  assert.deepEqual(await sim.control('GET', '/__sim/sessions'), []);
  assert.deepEqual(await command('chart_switch', { groupId: 'praxis_nord' }), {
    error: 'Bitte mit Ihrem T2med-Benutzer anmelden.',
  });

  // Every session id the server issued or received stays out of the page and the logs.
  const ids = new Set(sessions.map((session) => session.sessionId));
  for (const request of await sim.control('GET', '/__sim/requests')) {
    const header = request.headers['x-norvi-user-session'];
    if (header) ids.add(header);
  }
  assert.ok(ids.size >= 3);
  for (const id of ids) {
    for (const answer of pageAnswers) assert.equal(answer.includes(id), false, answer);
    assert.equal(host.errorText().includes(id), false);
    assert.equal(sim.log().includes(id), false);
  }
});

// Runs after the walk above, on the connection it saved.
test('refusals are the exact texts', { skip }, async () => {
  const cases = [
    ['chart_switch', { groupId: 'praxis-nord' }, 'practice_access_unavailable'],
    ['chart_select_site', { groupId: 'praxis_nord', siteId: '' }, 'practice_site_scope_invalid'],
    ['chart_login', { groupId: 'praxis_nord', username: 'mfa.lang', password: 'Mond-7' }, 'practice_access_unavailable'],
    ['chart_login', { groupId: 'praxis_sued', username: 'dr.weber', password: 'x' }, LOGIN_REJECTED],
    ['chart_status', { groupId: 'praxis_nord' }, 'command chart_status missing required key logout'],
  ];
  for (const [name, args, error] of cases) {
    assert.deepEqual(await command(name, args), { error }, `${name} ${JSON.stringify(args)}`);
  }
  // A station the server does not know.
  await sim.control('POST', '/__sim/scenario', {
    practices: [{ id: 'praxis_nord', name: 'Praxis Nord', sites: [] }],
    users: [{ userId: 'u_weber', username: 'dr.weber', password: 'Sonne-42', practices: ['praxis_nord'] }],
    stations: [],
  });
  assert.deepEqual(await command('chart_login', { groupId: '', username: 'dr.weber', password: 'Sonne-42' }), {
    error: 'T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut versuchen.',
  });
  await sim.control('POST', '/__sim/hold', { path: '/v1/t2med/chart-login' });
  const waiting = command('chart_login', { groupId: '', username: 'dr.weber', password: 'Sonne-42' });
  while ((await sim.control('GET', '/__sim/held')).length === 0) await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(await command('chart_select_site', { groupId: 'praxis_nord', siteId: 'bs_1' }), { error: 'practice_switch_busy' });
  await sim.control('POST', '/__sim/release', { path: '/v1/t2med/chart-login' });
  assert.deepEqual(await waiting, {
    error: 'T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut versuchen.',
  });
});
