// The simulator's SMS credit, run directly without a network: one top-up per attempt id however
// often it is sent, no second checkout while one is open, the reconciliation crediting exactly
// once, SEPA in advance and its reversal, the unlock by e-mail code, settings with the server's
// amount rules and versions, the snapshot a site sees, and bodies refused as strictly as the
// server does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';

const TOKEN = 'f'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const A1 = '11111111-1111-4111-8111-111111111111';
const A2 = '22222222-2222-4222-8222-222222222222';
const scenario = (wallet = {}) => ({
  practices: [{ id: 'praxis_nord', name: 'Praxis Nord', sites: [
    { id: 'bs_markt', name: 'Markt', bsnr: '011111100' }, { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200' },
  ] }],
  users: [
    { userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'] },
    { userId: 'u_lang', username: 'mfa.lang', password: 'x', practices: ['praxis_nord'] },
  ],
  wallet: { praxis_nord: { balanceMicroEuro: 1_000_000, ...wallet } },
});

function server(wallet) {
  const model = practiceModel(scenario(wallet), { tokens: [TOKEN] });
  const session = (userId = 'u_weber', siteId = null) =>
    model.world.sessions.issue({ token: TOKEN, userId, groupId: 'praxis_nord', siteId, station: STATION }).id;
  const me = session();
  const call = (method, target, body, sessionId = me) => model.call(method, target, body, { session: sessionId });
  const control = (method, path, input) => model.server.control(method, path)(input);
  const topups = () => control('GET', '/__sim/wallet').praxis_nord.topups;
  return { session, call, control, topups };
}

test('a checkout: one top-up per attempt id, no second while it is open, credited once after payment', () => {
  const { call, control, topups } = server();
  const first = call('POST', '/v1/t2med/wallet/checkout', { attemptId: A1, amountCents: 2500, saveMethod: false });
  assert.match(first.body.url, /^https:\/\/checkout\.stripe\.com\/c\/pay\/cs_test_\w+#\S+$/);
  assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A1, amountCents: 2500, saveMethod: false }), first,
    'the repeat answers the same top-up');
  assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A2, amountCents: 5000, saveMethod: false }),
    { status: 409, body: { error: 'wallet_topup_pending' } });
  assert.equal(topups().length, 1);

  control('POST', '/__sim/wallet/stripe', { attemptId: A1, outcome: 'paid' });
  const states = [1, 2, 3].map(() => call('POST', '/v1/t2med/wallet/poll', {}).body);
  assert.deepEqual(states.map((status) => status.topups[0].state), ['providing', 'ready', 'ready']);
  assert.deepEqual(states.map((status) => status.balanceMicroEuro), ['1000000', '26000000', '26000000']);
  assert.equal(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A2, amountCents: 5000, saveMethod: false }).status, 200,
    'a settled top-up leaves the way free');
});

test('SEPA in advance frees a new top-up; a failed debit reverses it and blocks payments with the debt', () => {
  const { call, control } = server({ balanceMicroEuro: 0, sepaAdvanceLimitNetCents: 10000 });
  call('POST', '/v1/t2med/wallet/checkout', { attemptId: A1, amountCents: 2500, saveMethod: true });
  control('POST', '/__sim/wallet/stripe', { attemptId: A1, outcome: 'sepa' });
  let status = call('GET', '/v1/t2med/wallet/status').body;
  assert.deepEqual([status.topups[0].advance_state, status.balanceMicroEuro, status.sepaOutstandingNetCents], ['credited', '25000000', 2500]);
  control('POST', '/__sim/wallet/stripe', { attemptId: A1, outcome: 'failed' });
  status = call('GET', '/v1/t2med/wallet/status').body;
  assert.deepEqual([status.topups[0].advance_state, status.paymentBlocked, status.balanceMicroEuro], ['reversed', true, '0']);
  assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A2, amountCents: 2500, saveMethod: false }).body,
    { error: 'wallet_payment_blocked' });
});

test('a stored method with direct payment is charged at once and booked at the next reconciliation', () => {
  const { call } = server({ paymentMethod: { label: 'Visa', last4: '4242' }, directPayment: true });
  assert.equal(call('GET', '/v1/t2med/wallet/status').body.directPaymentReady, true);
  assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A1, amountCents: 2500, saveMethod: false }).body, {});
  const polled = call('POST', '/v1/t2med/wallet/poll', {}).body;
  assert.deepEqual([polled.topups[0].state, polled.balanceMicroEuro], ['ready', '26000000']);
});

test('unlock: a locked user sees only loginRequired until the mailed code is confirmed', () => {
  const { call, control } = server({ lockedUsers: ['u_weber'] });
  assert.deepEqual(call('GET', '/v1/t2med/wallet/status').body, { loginRequired: true });
  assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A1, amountCents: 2500, saveMethod: false }).body,
    { loginRequired: true });
  const { challengeId } = call('POST', '/v1/t2med/wallet/challenge', {}).body;
  assert.deepEqual(call('POST', '/v1/t2med/wallet/challenge', {}).body, { error: 'email_rate_limited' });
  const [mailed] = control('GET', '/__sim/wallet/mail-codes');
  assert.equal(mailed.challengeId, challengeId);
  const wrong = mailed.code === '000000' ? '111111' : '000000';
  assert.deepEqual(call('POST', '/v1/t2med/wallet/confirm', { challengeId, code: wrong }).body, { error: 'email_code_invalid' });
  assert.equal(call('POST', '/v1/t2med/wallet/confirm', { challengeId, code: mailed.code }).status, 200);
  assert.equal(call('GET', '/v1/t2med/wallet/status').body.balanceMicroEuro, '1000000');
});

test('settings: versions, the consent and the server\'s amount rules', () => {
  const { call } = server({ paymentMethod: { label: 'Visa', last4: '4242' } });
  const body = { version: 1, enabled: true, amountCents: 5000, thresholdCents: 1000, monthlyLimitCents: 10000, consent: true };
  const cases = [
    [{ consent: false }, 'wallet_settings_invalid'],
    [{ amountCents: 2499 }, 'wallet_settings_invalid'],
    [{ thresholdCents: 5000 }, 'wallet_settings_invalid'],
    [{ monthlyLimitCents: 4999 }, 'wallet_settings_invalid'],
    [{ version: 0 }, 'wallet_settings_conflict'],
  ];
  for (const [change, code] of cases) {
    assert.deepEqual(call('POST', '/v1/t2med/wallet/settings', { ...body, ...change }).body, { error: code }, JSON.stringify(change));
  }
  assert.equal(call('POST', '/v1/t2med/wallet/settings', body).status, 200);
  assert.deepEqual(call('GET', '/v1/t2med/wallet/status').body.settings,
    { version: 2, enabled: true, amountCents: 5000, thresholdCents: 1000, monthlyLimitCents: 10000 });
});

test('strict bodies and the snapshot of a site', () => {
  const { call, session } = server({ manageSites: ['bs_markt'] });
  const refused = [
    [{ attemptId: A1, amountCents: 2500 }, '/saveMethod'],
    [{ attemptId: A1, amountCents: 2500, saveMethod: false, extra: 1 }, '/extra'],
    [{ attemptId: 'not-a-uuid', amountCents: 2500, saveMethod: false }, '/attemptId'],
  ];
  for (const [body, field] of refused) {
    assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', body), unfit('wallet_request_invalid', field), JSON.stringify(body));
  }
  assert.deepEqual(call('POST', '/v1/t2med/wallet/checkout', { attemptId: A1, amountCents: 500_001, saveMethod: false }),
    unfit('wallet_topup_invalid', '/amountCents'));
  assert.equal(call('GET', '/v1/t2med/wallet/snapshot', undefined, session('u_lang', 'bs_markt')).body.canManageWallet, true);
  const hafen = call('GET', '/v1/t2med/wallet/snapshot', undefined, session('u_lang', 'bs_hafen')).body;
  assert.deepEqual(hafen, { mode: 'production', balanceMicroEuro: '1000000', paymentBlocked: false, topups: [], canManageWallet: false });
});

test('a site\'s snapshot allows managing once the practice is set up, to a user with the practice access at a site the user may edit', () => {
  const onboarding = (state) => (seed) => {
    seed.onboarding = { practices: { praxis_nord: state } };
  };
  const cases = [
    ['set up', () => {}, true],
    ['not registered', onboarding({ registered: false }), false],
    ['the agreement not accepted', onboarding({ avvAccepted: false, setupComplete: false }), false],
    ['the setup not complete', onboarding({ setupComplete: false }), false],
    ['the user without the practice access', onboarding({ withoutAccess: ['u_lang'] }), false],
    ['a site the user may not edit', (seed) => { seed.practices[0].sites[0].canEdit = false; }, false],
    ['a site the scenario keeps out', (seed) => { seed.wallet.praxis_nord.manageSites = ['bs_hafen']; }, false],
  ];
  const siteSnapshot = (edit) => {
    const seed = scenario();
    edit(seed);
    const model = practiceModel(seed, { tokens: [TOKEN] });
    const session = model.world.sessions.issue({ token: TOKEN, userId: 'u_lang', groupId: 'praxis_nord', siteId: 'bs_markt', station: STATION }).id;
    return { model, manages: () => model.call('GET', '/v1/t2med/wallet/snapshot', undefined, { session }).body.canManageWallet };
  };
  for (const [name, edit, manages] of cases) assert.equal(siteSnapshot(edit).manages(), manages, name);

  const { model, manages } = siteSnapshot(onboarding({ registered: false }));
  model.server.control('POST', '/__sim/onboarding')({ groupId: 'praxis_nord', registered: true, avvAccepted: true, setupComplete: true });
  assert.equal(manages(), true, 'set up while the server runs');
});
