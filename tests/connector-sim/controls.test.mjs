// The simulator's generic controls on every route, through its HTTPS server and control API:
// a held request waits for its release, a scripted failure answers in place of the model, and
// cut "after" applies the model's effect but drops the connection before the answer. Each area
// keeps a request log of its own.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';
import { startSimulator } from '../web/support/simulator-process.mjs';

const SCENARIO = fileURLToPath(new URL('../fixtures/chart-session/two-practices/scenario.json', import.meta.url));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };

let sim;
let control;
let send;

before(async () => {
  sim = await startSimulator({ scenario: SCENARIO, token: TOKEN });
  ({ control, send } = sim);
});

after(() => sim.stop());

// A fresh server, whose tour is offered to every user, with a chart session of dr.weber in Praxis
// Nord.
async function signedIn() {
  await control('POST', '/__sim/reset');
  await control('POST', '/__sim/scenario', { ...JSON.parse(readFileSync(SCENARIO, 'utf8')), tutorials: { offer: true } });
  await control('POST', '/__sim/devices/config', { acceptedTokens: [TOKEN] });
  const login = await send('POST', '/v1/t2med/chart-login',
    { groupId: 'praxis_nord', username: 'dr.weber', password: 'Sonne-42', stations: [STATION] });
  assert.equal(login.status, 200);
  return login.body.sessionId;
}

const DEFER = { version: 0, action: 'defer' };

test('a held request waits until it is released and is then answered as the world stands', async () => {
  const session = await signedIn();
  await control('POST', '/__sim/hold', { path: '/v1/t2med/tutorial', method: 'GET' });
  let settled = false;
  const pending = send('GET', '/v1/t2med/tutorial', undefined, session).finally(() => { settled = true; });
  while ((await control('GET', '/__sim/held')).length === 0) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(await control('GET', '/__sim/held'), [{ method: 'GET', path: '/v1/t2med/tutorial' }]);
  assert.equal(settled, false, 'no answer while held');

  // The world changes while the client waits; the released answer shows the change.
  assert.equal((await send('POST', '/v1/t2med/tutorial', DEFER, session)).status, 200);
  assert.deepEqual(await control('POST', '/__sim/release', { path: '/v1/t2med/tutorial' }), { released: 1 });
  const answer = await pending;
  assert.equal(answer.status, 200);
  assert.equal(answer.body.version, 1);
  assert.deepEqual(await control('GET', '/__sim/held'), []);
});

test('a scripted failure answers in place of the model, which stays untouched', async () => {
  const cases = [
    [{ status: 503 }, { status: 503, body: '' }],
    [{ status: 409, code: 'tutorial_version_conflict' }, { status: 409, body: { error: 'tutorial_version_conflict' } }],
    [{ status: 500, body: { error: 'internal' } }, { status: 500, body: { error: 'internal' } }],
  ];
  for (const [failure, expected] of cases) {
    const session = await signedIn();
    await control('POST', '/__sim/script', { path: '/v1/t2med/tutorial', method: 'POST', ...failure });
    assert.deepEqual(await send('POST', '/v1/t2med/tutorial', DEFER, session), expected, JSON.stringify(failure));
    assert.equal((await send('GET', '/v1/t2med/tutorial', undefined, session)).body.version, 0, 'the write never reached the model');
  }
});

test('cut "after" applies the write once and the client sees the connection drop', async () => {
  const session = await signedIn();
  await control('POST', '/__sim/script', { path: '/v1/t2med/tutorial', method: 'POST', cut: 'after' });
  await assert.rejects(send('POST', '/v1/t2med/tutorial', DEFER, session),
    (error) => error.code === 'ECONNRESET' || /socket hang up/.test(error.message));

  const state = await send('GET', '/v1/t2med/tutorial', undefined, session);
  assert.deepEqual([state.body.version, state.body.status], [1, 'deferred'], 'the effect happened exactly once');
  // The script was spent: the repeat of the lost write meets the model, which already moved on.
  assert.deepEqual(await send('POST', '/v1/t2med/tutorial', DEFER, session),
    { status: 409, body: { error: 'tutorial_version_conflict' } });
});

test('each area logs the requests to its own routes; the global log keeps every request', async () => {
  const session = await signedIn();
  await send('GET', '/v1/t2med/tutorial', undefined, session);
  await send('GET', '/v1/t2med/nowhere', undefined, session);
  const paths = (requests) => requests.map((request) => `${request.method} ${request.path}`);
  assert.deepEqual(paths(await control('GET', '/__sim/tutorials/requests')), ['GET /v1/t2med/tutorial']);
  assert.deepEqual(paths(await control('GET', '/__sim/sessions/requests')), ['POST /v1/t2med/chart-login']);
  assert.deepEqual(paths(await control('GET', '/__sim/requests')),
    ['POST /v1/t2med/chart-login', 'GET /v1/t2med/tutorial', 'GET /v1/t2med/nowhere']);
});

test('control inputs that name no path or an unknown cut are refused', async () => {
  for (const [route, input] of [['/__sim/script', { status: 500 }], ['/__sim/script', { path: '/health', cut: 'middle' }],
    ['/__sim/hold', { path: 'health' }]]) {
    const response = await fetch(`http://127.0.0.1:${sim.controlPort}${route}`, { method: 'POST', body: JSON.stringify(input) });
    assert.equal(response.status, 400, JSON.stringify(input));
  }
});

// A server set up anew has no connection left from before: one whose handshake had not begun when
// its certificate changed would otherwise go on with the old certificate, and a client that pins
// the old one would still be served.
test('a changed certificate ends the connections made before it, those still before their handshake too', async () => {
  await signedIn();
  const raw = net.connect(sim.port, '127.0.0.1');
  await once(raw, 'connect');
  const ended = once(raw, 'close').then(() => 'ended');
  await control('POST', '/__sim/devices/config', { certificate: 'other' });
  try {
    const secured = tls.connect({ socket: raw, rejectUnauthorized: false }).on('error', () => {});
    const served = once(secured, 'secureConnect').then(() => 'served');
    const outcome = await Promise.race([ended, served]);
    secured.destroy();
    assert.equal(outcome, 'ended');
  } finally {
    await control('POST', '/__sim/reset');
  }
});
