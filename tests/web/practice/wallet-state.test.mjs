// The credit view's rules without a page: cents, tax, the provider link check (and that the page
// and the native command name the same two hosts), open top-ups, the banner and the snapshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  PROVIDER_HOSTS, amountReadable, cents, checkoutUrl, missingAmountsLine, paymentBanner, pendingTopup, settingsChanged, topupLabel,
  validateSnapshot, vatBreakdown,
} from '../../../web/wallet-state.mjs';

const NBSP = '\u00a0';

test('cents: at most two decimals, else wallet_settings_invalid', () => {
  for (const [text, expected] of [['25', 2500], ['25.01', 2501], ['5000', 500000], ['0.1', 10], ['1e2', 10000]]) {
    assert.equal(cents(text), expected, text);
  }
  for (const text of ['', ' ', '50.005', 'abc', 'Infinity']) {
    assert.throws(() => cents(text), { message: 'wallet_settings_invalid' }, text);
  }
});

test('tax at 19 %, the gross rounded with halves upward', () => {
  assert.deepEqual(vatBreakdown(5000), { net: 5000, vat: 950, total: 5950 });
  assert.deepEqual(vatBreakdown(2501), { net: 2501, vat: 475, total: 2976 });
  assert.deepEqual(vatBreakdown(2550), { net: 2550, vat: 485, total: 3035 });
});

test('the page and the native link check accept the same two provider hosts', () => {
  const header = readFileSync(new URL('../../../src/app/checkout_link.hpp', import.meta.url), 'utf8');
  const host = (name) => header.match(new RegExp(`${name} = "([^"]+)"`))[1];
  assert.deepEqual(PROVIDER_HOSTS, [host('kCheckoutHost'), host('kInvoiceHost')]);
});

test('checkoutUrl: https on the provider\'s hosts, no user information, port 443 only', () => {
  assert.equal(checkoutUrl('https://checkout.stripe.com:443/c/pay/cs_test_1#x'), 'https://checkout.stripe.com/c/pay/cs_test_1#x');
  assert.equal(checkoutUrl('https://invoice.stripe.com/i/acct_1'), 'https://invoice.stripe.com/i/acct_1');
  const refused = ['http://checkout.stripe.com/c', 'https://checkout.stripe.com.evil.example/c', 'https://user@checkout.stripe.com/c',
    'https://checkout.stripe.com:8443/c', 'https://u:p@invoice.stripe.com/', 'no link'];
  for (const text of refused) assert.throws(() => checkoutUrl(text), { message: 'wallet_checkout_invalid' }, text);
});

const topup = (id, state, fields = {}) => ({ id, amount_cents: 2500, state, kind: 'manual', created_at: '2024-05-01T10:00:00Z', ...fields });

test('open top-ups and labels: a SEPA payment credited in advance is no longer open', () => {
  const credited = topup('a', 'awaiting_payment', { advance_state: 'credited' });
  assert.equal(pendingTopup({ topups: [credited, topup('b', 'ready')] }), null);
  assert.equal(pendingTopup({ topups: [topup('b', 'ready'), topup('c', 'outcome_unknown')] }).id, 'c');
  assert.equal(topupLabel(credited), 'SEPA läuft · Guthaben vorläufig nutzbar');
  assert.equal(topupLabel(topup('d', 'strange')), 'Unklar');
});

test('the banner: an attempt without an entry, SEPA running, credited', () => {
  const attempt = { attemptId: 'x', amountCents: 2550, saveMethod: false };
  assert.deepEqual(paymentBanner({ topups: [] }, attempt), {
    state: 'pending', heading: `25,50${NBSP}€ netto · Zahlungsstatus wird geklärt`, open: true,
    text: 'Die Aufladung ist noch nicht bestätigt. Nicht erneut aufladen. Wir prüfen den vorhandenen Vorgang; '
      + 'bei dauerhaft unklarem Status bitte den Support kontaktieren.',
  });
  assert.match(paymentBanner({ topups: [topup('a', 'awaiting_payment', { advance_state: 'credited' })] }, null).heading, /SEPA-Zahlung läuft$/);
  const ready = paymentBanner({ topups: [topup('a', 'ready')] }, null);
  assert.deepEqual([ready.state, ready.heading], ['ready', `25,00${NBSP}€ netto · Gutgeschrieben`]);
  assert.equal(paymentBanner({ topups: [] }, null), null);
  assert.equal(paymentBanner({ loginRequired: true, topups: [topup('a', 'paid')] }, null), null);
});

test('settings changed: a field that does not convert counts as unchanged', () => {
  const settings = { version: 1, enabled: false, amountCents: 2500, thresholdCents: 1000, monthlyLimitCents: 5000 };
  const fields = { enabled: false, amount: '25', threshold: '10', monthlyLimit: '50' };
  assert.equal(settingsChanged(settings, fields), false);
  assert.equal(settingsChanged(settings, { ...fields, amount: '' }), false);
  assert.equal(settingsChanged(settings, { ...fields, threshold: '10.5' }), true);
  assert.equal(settingsChanged(settings, { ...fields, enabled: true }), true);
});

test('the automatic amounts the save still needs, named by their fields', () => {
  const readable = [['25', true], ['25.5', true], ['0', true], ['', false], ['  ', false], ['25.505', false], ['abc', false]];
  for (const [text, expected] of readable) assert.equal(amountReadable(text), expected, JSON.stringify(text));
  const lead = 'Zum Speichern fehlt ein Betrag in Euro mit höchstens zwei Nachkommastellen: ';
  const cases = [
    [[], ''],
    [['Je Aufladung in € netto'], `${lead}„Je Aufladung in € netto“.`],
    [['A', 'B'], `${lead}„A“ und „B“.`],
    [['A', 'B', 'C'], `${lead}„A“, „B“ und „C“.`],
  ];
  for (const [labels, line] of cases) assert.equal(missingAmountsLine(labels), line, labels.join());
});

test('a snapshot is rejected whole for 21 top-ups, a top-up of 0 cents or a strange kind', () => {
  const base = { mode: 'production', balanceMicroEuro: '1', topups: [topup('a', 'ready')] };
  assert.equal(validateSnapshot(base), base);
  const bad = [
    { ...base, topups: Array.from({ length: 21 }, (_, index) => topup(`t${index}`, 'ready')) },
    { ...base, topups: [topup('a', 'ready', { amount_cents: 0 })] },
    { ...base, topups: [topup('a', 'ready', { kind: 'gift' })] },
    { ...base, mode: 'test' },
    { ...base, balanceMicroEuro: '-1' },
  ];
  for (const answer of bad) assert.throws(() => validateSnapshot(answer), { message: 'wallet_snapshot_invalid' });
});
