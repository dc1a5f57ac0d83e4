// The simulator's send history answers from its model: the session practice's latest 100 entries,
// newest first, with the delivery check's state; its control paths move an SMS's delivery report
// and switch the check; areas that send append to it; and the demo practice's history shows
// every delivery state the client knows. Run directly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { deliveryState } from '../../web/history-delivery.mjs';
import { practiceModel } from '../web/support/practice-model.mjs';

const TOKEN = 'd'.repeat(64);
const PATH = '/v1/t2med/message-history';
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const DEMO = JSON.parse(readFileSync(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url)));

const sms = (practiceId, id, createdAt, fields = {}) => ({
  practiceId, id, transport: 'production_sms', state: 'accepted', createdAt, providerMessageId: `47${id.replace(/\D/g, '')}`, ...fields,
});

const scenario = {
  practices: [
    { id: 'praxis_a', name: 'Praxis A', sites: [{ id: 'bs_a', name: 'Praxis A', bsnr: '381234500' }] },
    { id: 'praxis_b', name: 'Praxis B', sites: [{ id: 'bs_b', name: 'Praxis B', bsnr: '381234600' }] },
  ],
  users: [{ userId: 'u_a', username: 'anna', password: 'pw', practices: ['praxis_a', 'praxis_b'] }],
  history: {
    items: [
      sms('praxis_a', 'h1', '2026-12-14T08:00:00Z'),
      sms('praxis_b', 'h2', '2026-12-14T09:00:00Z'),
      sms('praxis_a', 'h3', '2026-12-14T10:00:00Z'),
      { practiceId: 'praxis_a', id: 'm1', transport: 'production_email', state: 'accepted', createdAt: '2026-12-14T09:30:00Z' },
    ],
  },
};

function signedIn(seed = scenario, groupId = 'praxis_a') {
  const { server, world, call } = practiceModel(seed, { tokens: [TOKEN] });
  const login = seed.users[0];
  const { sessionId } = call('POST', '/v1/t2med/chart-login',
    { groupId, username: login.username, password: login.password, stations: [STATION] }).body;
  const control = (method, path, input = {}) => server.control(method, path)(input);
  return { world, control, read: (url = PATH, body) => call('GET', url, body, { session: sessionId }), anonymous: () => call('GET', PATH) };
}

test('the session practice\'s entries, newest first, with the state of the delivery check', () => {
  const { read, anonymous } = signedIn();
  const answer = read();
  assert.equal(answer.status, 200);
  assert.deepEqual(answer.body.items.map((entry) => entry.id), ['h3', 'm1', 'h1']);
  assert.equal(answer.body.items[0].practiceId, undefined, 'the model\'s practice is not on the wire');
  assert.deepEqual(answer.body.deliverySync, { available: true, failed: false });
  assert.deepEqual(signedIn(scenario, 'praxis_b').read().body.items.map((entry) => entry.id), ['h2']);

  const refusals = [
    ['no chart session', anonymous(), 401, { error: 't2med_session_required' }],
    ['a query member', read(`${PATH}?limit=5`), 400, { error: 'history_input_invalid', field: '?limit' }],
    ['a body on the read', read(PATH, {}), 400, { error: 'history_input_invalid', field: '' }],
  ];
  for (const [name, refused, status, body] of refusals) assert.deepEqual([refused.status, refused.body], [status, body], name);
});

test('at most 100 entries; another area appends a sent message, which is listed first', () => {
  const items = Array.from({ length: 120 }, (_, index) =>
    sms('praxis_a', `h${index}`, new Date(Date.UTC(2026, 10, 1, 0, index)).toISOString()));
  const { world, read } = signedIn({ ...scenario, history: { items } });
  assert.equal(read().body.items.length, 100);
  assert.equal(read().body.items.at(-1).id, 'h20');

  world.history.record('praxis_a', { id: 'neu', transport: 'production_sms', state: 'accepted', createdAt: '2026-12-15T08:00:00Z' });
  assert.equal(read().body.items[0].id, 'neu');
  assert.throws(() => world.history.record('praxis_a', { id: 'neu' }), /two entries/);
  assert.throws(() => world.history.record('praxis_x', { id: 'x' }), /unknown practice praxis_x/);
});

test('the delivery control moves a report as the provider would, and refuses what no provider sends', () => {
  const { control, read } = signedIn();
  const moved = control('POST', '/__sim/history/delivery', { id: 'h1', status: 'pending', pendingStage: 'buffered', checkState: 'ok' });
  assert.equal(moved.delivery.pendingStage, 'buffered');
  assert.equal(deliveryState(read().body.items.find((entry) => entry.id === 'h1')), 'pending');

  control('POST', '/__sim/history/delivery', { id: 'h1', status: 'delivered', checkState: 'ok' });
  const delivered = read().body.items.find((entry) => entry.id === 'h1');
  assert.equal(deliveryState(delivered), 'delivered');
  assert.deepEqual(Object.keys(delivered.delivery), ['providerMessageId', 'status', 'checkState', 'checkedAt', 'providerStatusAt']);
  assert.equal(delivered.delivery.providerMessageId, delivered.providerMessageId);

  control('POST', '/__sim/history/delivery', { id: 'h1', status: 'pending', checkState: 'unavailable' });
  const unconfirmed = read().body.items.find((entry) => entry.id === 'h1');
  assert.equal(unconfirmed.delivery.providerStatusAt, null, 'a failed check has no provider time');

  const unfit = (field) => ({ code: 'control_body_invalid', field });
  const refused = [
    [{ id: 'h1', status: 'delivered', pendingStage: 'queued', checkState: 'ok' }, unfit('')],
    [{ id: 'h1', status: 'sent', checkState: 'ok' }, unfit('/status')],
    [{ id: 'h1', status: 'pending', checkState: 'ok', extra: 1 }, unfit('/extra')],
    [{ id: 'h1', status: 'pending' }, unfit('/checkState')],
    [{ id: 'h9', status: 'delivered', checkState: 'ok' }, { code: 'control_input_refused', message: 'history: no entry h9' }],
    [{ id: 'm1', status: 'delivered', checkState: 'ok' }, { code: 'control_input_refused', message: /no accepted SMS/ }],
  ];
  for (const [input, fault] of refused) assert.throws(() => control('POST', '/__sim/history/delivery', input), fault, JSON.stringify(input));
});

test('the delivery check is switched by its control path', () => {
  const { control, read } = signedIn();
  assert.deepEqual(control('POST', '/__sim/history/sync', { available: true, failed: true }), { available: true, failed: true });
  assert.deepEqual(read().body.deliverySync, { available: true, failed: true });
  control('POST', '/__sim/history/sync', { available: false, failed: false });
  assert.deepEqual(read().body.deliverySync, { available: false, failed: false });
  assert.throws(() => control('POST', '/__sim/history/sync', { available: 'ja', failed: false }),
    { code: 'control_body_invalid', field: '/available', message: '/available must be boolean' });
  assert.equal(control('GET', '/__sim/history').find((entry) => entry.id === 'h2').practiceId, 'praxis_b');
});

test('the demo practice shows every delivery state, both mail outcomes, a sandbox and a missing snapshot', () => {
  const { world } = practiceModel(DEMO);
  const items = world.history.list('praxis_sonnenhof');
  const states = items.filter((entry) => entry.transport !== 'sandbox_sms').map(deliveryState);
  for (const state of ['delivered', 'failed', 'pending', 'unknown', 'not_sent', 'mail_accepted', 'mail_rejected',
    'mail_not_submitted', 'mail_unknown']) {
    assert.ok(states.includes(state), state);
  }
  const stages = new Set(items.map((entry) => entry.delivery?.pendingStage).filter(Boolean));
  assert.ok(stages.size >= 2, 'pending in two stages');
  assert.ok(items.some((entry) => entry.transport.startsWith('sandbox')));
  assert.ok(items.some((entry) => entry.historySnapshotMissing === true));
});
