// The overview's data checks and the money helpers, as tables of answers with the exact result or
// the code they are rejected with.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatWalletBalance, isOldConnector, lastSevenDays, outlookProjection, overviewPracticeStatus, overviewPresentation,
  readMicroEuro, ruleCounts, validateCockpit, validateOutlook, validateSetup, validateWallet,
} from '../../../web/cockpit-state.mjs';
import { overviewReadKeys, overviewWithheldCapability, readOverviewData } from '../../../web/cockpit-data.mjs';

const NBSP = '\u00a0';
const DAYS = ['2024-03-25', '2024-03-26', '2024-03-27', '2024-03-28', '2024-03-29', '2024-03-30', '2024-03-31'];

function cockpit(change = {}) {
  const answer = {
    schemaVersion: 1, complete: true, generatedAt: '2024-03-31T23:30:00+02:00', mode: 'production',
    period: { from: '2024-03-01T00:00:00+01:00', to: '2024-03-31T23:30:00+02:00', timeZone: 'Europe/Berlin', days: 30 },
    sms: { accepted: 5, delivered: 2, failed: 1, pending: 1, unknown: 1, notSent: 0, final: 3, rate: 0.66667, segments: 6, reportCheckedAt: null },
    email: { accepted: 2, rejected: 0, unknown: 0 },
    daily: DAYS.map((date) => ({ date, sms: 0, email: 0 })),
    extra: 'dropped',
  };
  return change(answer) ?? answer;
}

const rejected = (run, code) => assert.throws(run, (error) => error instanceof Error && error.message === code);

describe('validateCockpit', () => {
  test('a sound answer comes back fresh, with only its fields, in order', () => {
    const checked = validateCockpit(cockpit(() => {}));
    assert.deepEqual(Object.keys(checked), ['schemaVersion', 'complete', 'generatedAt', 'mode', 'period', 'sms', 'email', 'daily']);
    assert.equal(checked.sms.rate, 0.66667);
  });
  const cases = [
    ['final 0 with rate 0', (a) => { Object.assign(a.sms, { delivered: 0, failed: 0, final: 0, rate: 0 }); }],
    ['rate 0.6667 off by more than the tolerance', (a) => { a.sms.rate = 0.6667; }],
    ['segments key missing', (a) => { delete a.sms.segments; }],
    ['final not delivered + failed', (a) => { a.sms.final = 4; }],
    ['daily SMS above accepted', (a) => { a.daily[6].sms = 6; }],
    ['daily dates of the UTC day', (a) => { a.generatedAt = '2024-03-31T22:30:00Z'; }],
    ['from not before to', (a) => { a.period.from = a.period.to; }],
    ['six days', (a) => { a.daily.pop(); }],
  ];
  for (const [name, change] of cases) {
    test(`rejected: ${name}`, () => rejected(() => validateCockpit(cockpit(change)), 'cockpit_contract_invalid'));
  }
  test('final 0 with rate null passes', () => {
    assert.equal(validateCockpit(cockpit((a) => { Object.assign(a.sms, { delivered: 0, failed: 0, final: 0, rate: null }); })).sms.rate, null);
  });
});

test('lastSevenDays follows the Berlin date of the instant', () => {
  assert.deepEqual(lastSevenDays('2024-03-31T23:30:00+02:00'), DAYS);
  assert.deepEqual(lastSevenDays('2024-03-31T22:30:00Z'), [...DAYS.slice(1), '2024-04-01']);
});

test('readMicroEuro and formatWalletBalance', () => {
  const reads = [['12', 12], ['012', null], [12.5, null], [-1, null], ['9007199254740992', null], [0, 0], ['0', 0], [null, null]];
  for (const [value, expected] of reads) assert.equal(readMicroEuro(value), expected, String(value));
  assert.equal(formatWalletBalance(1_234_567), `1,23${NBSP}€`);
  assert.equal(formatWalletBalance(12_345_678_900), `12.345,68${NBSP}€`);
});

describe('outlook and projection', () => {
  const outlook = (days) => ({ available: true, schemaVersion: 1, days, undeliverable: { recipient: 0, consent: 1, other: 0 } });
  const day = (date, smsParts, sms = smsParts) => ({ date, sms, smsParts, email: 0 });
  test('rejected outlooks', () => {
    const bad = [
      outlook([day('2024-05-02', 1), day('2024-05-02', 1)]),
      outlook([day('2024-05-02', 1, 2)]),
      outlook(Array.from({ length: 32 }, (_, index) => day(`2024-05-${String(index + 1).padStart(2, '0')}`, 1))),
      outlook([]),
    ];
    for (const answer of bad) rejected(() => validateOutlook(answer), 'cockpit_outlook_invalid');
    assert.deepEqual(validateOutlook({ available: false }), { available: false, reason: 'outlook_unavailable' });
  });
  test('a projection runs out on the day the running cost exceeds the balance', () => {
    const checked = validateOutlook(outlook([day('2024-05-01', 5), day('2024-05-02', 10), day('2024-05-03', 2)]));
    assert.deepEqual(outlookProjection(checked, { balanceMicroEuro: 1_000_000 }),
      { partMicroEuro: 75_000, costMicroEuro: 1_275_000, balanceKnown: true, runsOutOn: '2024-05-02', remainingMicroEuro: -275_000 });
    assert.deepEqual(outlookProjection(checked, { balanceMicroEuro: 1_275_000 }),
      { partMicroEuro: 75_000, costMicroEuro: 1_275_000, balanceKnown: true, runsOutOn: null, remainingMicroEuro: 0 });
    assert.equal(outlookProjection(checked).remainingMicroEuro, null);
  });
});

test('validateWallet, ruleCounts and validateSetup', () => {
  assert.deepEqual(validateWallet({ loginRequired: true, mode: 'x' }), { loginRequired: true });
  assert.deepEqual(validateWallet({ mode: 'sandbox', balanceMicroEuro: '5', settings: { enabled: false }, paymentBlocked: false, topups: [] }),
    { loginRequired: false, balanceMicroEuro: 5, mode: 'sandbox', settings: { enabled: false }, paymentBlocked: false });
  rejected(() => validateWallet({ mode: 'production', balanceMicroEuro: '05', settings: { enabled: false }, paymentBlocked: false }),
    'cockpit_wallet_invalid');
  assert.deepEqual(ruleCounts([{ enabled: true, channel: 'sms' }, { enabled: false, channel: 'email' }, { enabled: true, channel: 'email' }]),
    { total: 2, sms: 1, email: 1 });
  rejected(() => ruleCounts([{ enabled: 'yes', channel: 'sms' }]), 'cockpit_rules_invalid');
  assert.deepEqual(validateSetup({ registered: true, avvAccepted: 'ja' }),
    { registered: true, accessRequired: null, avvAccepted: null, setupComplete: null });
  rejected(() => validateSetup([]), 'cockpit_setup_invalid');
});

test('overviewPresentation: empty, setup with its three steps, metrics', () => {
  const silent = { value: validateCockpit(cockpit((a) => {
    Object.assign(a.sms, { accepted: 0, delivered: 0, failed: 0, pending: 0, unknown: 0, final: 0, rate: null });
    a.email.accepted = 0;
  })) };
  const setup = (value) => ({ value: validateSetup(value) });
  const ready = { registered: true, accessRequired: false, avvAccepted: true, setupComplete: true };
  assert.equal(overviewPresentation({ statistics: silent, setup: setup(ready) }).mode, 'empty');
  const open = overviewPresentation({ statistics: silent, setup: setup({ registered: true, accessRequired: false, avvAccepted: false, setupComplete: false }) });
  assert.equal(open.mode, 'setup');
  assert.deepEqual(open.steps.map((step) => [step.key, step.ready, step.missing]),
    [['access', true, false], ['avv', false, true], ['finish', false, true]]);
  assert.equal(overviewPresentation({ statistics: silent, setup: setup({ ...ready, avvAccepted: null }) }).mode, 'metrics');
  assert.equal(overviewPresentation({ statistics: { ...silent, stale: true }, setup: setup(ready) }).mode, 'metrics');
  assert.equal(overviewPresentation({ statistics: { value: validateCockpit(cockpit(() => {})) }, setup: setup(ready) }).mode, 'metrics');
});

test('overviewPracticeStatus and isOldConnector', () => {
  const wallet = (value) => ({ value });
  const blocked = { loginRequired: false, mode: 'production', paymentBlocked: true };
  assert.deepEqual(overviewPracticeStatus(wallet(blocked), { value: true }),
    { state: 'pending', title: 'Zahlung gesperrt', text: 'Zahlungsstatus unter Abo & Guthaben prüfen. SMS-Schalter eingeschaltet.' });
  assert.deepEqual(overviewPracticeStatus(wallet({ ...blocked, mode: 'sandbox' }), { value: false }),
    { state: 'paused', title: 'SMS-Versand pausiert', text: '' });
  assert.deepEqual(overviewPracticeStatus(wallet(blocked), { value: true, error: new Error('x') }),
    { state: 'pending', title: 'Zahlung gesperrt', text: 'Zahlungsstatus unter Abo & Guthaben prüfen.' });
  assert.equal(overviewPracticeStatus(null, null).state, 'unknown');
  const old = [{ status: 404 }, new Error('route_not_found'), new Error('connector answered 404 today'), 'http_404'];
  for (const error of old) assert.equal(isOldConnector(error), true, String(error.message ?? error));
  for (const error of [new Error('4040'), new Error('wallet_not_enabled'), { status: 500 }]) assert.equal(isOldConnector(error), false);
});

describe('readOverviewData', () => {
  const api = (answers) => ({
    request: async (path) => {
      const value = answers[path];
      if (value instanceof Error) throw value;
      return value;
    },
  });
  const site = { siteRequired: true, bsnr: '011111100', capabilities: {} };
  test('site wallet: status fields over snapshot fields, the snapshot alone when the status fails', async () => {
    const merged = await readOverviewData(api({
      '/v1/t2med/wallet/status': { mode: 'production', balanceMicroEuro: '7' },
      '/v1/t2med/wallet/snapshot': { mode: 'sandbox', balanceMicroEuro: '3', paymentBlocked: true, settings: { enabled: true } },
    }), 'wallet', site);
    assert.deepEqual(merged, { mode: 'production', balanceMicroEuro: 7, paymentBlocked: true, settings: { enabled: true } });
    const alone = await readOverviewData(api({
      '/v1/t2med/wallet/status': new Error('wallet_scope_unavailable'),
      '/v1/t2med/wallet/snapshot': { mode: 'sandbox' },
    }), 'wallet', site);
    assert.deepEqual(alone, { mode: 'sandbox', balanceMicroEuro: null, paymentBlocked: false, settings: null });
  });
  test('site rules need the practice\'s BSNR; unknown keys are refused', async () => {
    const rules = { '/v1/t2med/reminder-practice/rules': { bsnr: '011111200', rules: [] } };
    await assert.rejects(readOverviewData(api(rules), 'rules', site), { message: 'practice_site_scope_invalid' });
    await assert.rejects(readOverviewData(api({}), 'things', site), { message: 'cockpit_read_invalid' });
    assert.deepEqual(overviewReadKeys({ capabilities: { reminders: { state: 'unavailable' } } }), ['statistics', 'wallet']);
  });
});

describe('keys a practice does not read', () => {
  const unavailable = { state: 'unavailable', reason: 'multi_practice_feature_unavailable' };
  // The capability `reminders`, and per key what keeps it from being read (null: it is read).
  const cases = [
    [unavailable, { statistics: null, wallet: null, rules: unavailable, runtime: unavailable, outlook: unavailable }],
    [{ state: 'readonly', reason: 'practice_site_read_only' }, { statistics: null, wallet: null, rules: null, runtime: null, outlook: null }],
    [undefined, { statistics: null, wallet: null, rules: null, runtime: null, outlook: null }],
  ];
  for (const [reminders, withheld] of cases) {
    test(`reminders ${reminders?.state ?? 'not reported'}: ${Object.keys(withheld).filter((key) => withheld[key]).join(', ') || 'all read'}`, () => {
      const practice = { capabilities: { reminders } };
      const found = Object.fromEntries(Object.keys(withheld).map((key) => [key, overviewWithheldCapability(practice, key)]));
      assert.deepEqual(found, withheld);
      assert.deepEqual(overviewReadKeys(practice), Object.keys(withheld).filter((key) => withheld[key] === null));
    });
  }
});
