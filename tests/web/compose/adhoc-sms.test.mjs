// The rules of one SMS to the current patient: money text, quote check, recipient freshness,
// masked number, documentation settlement, the stored send attempt, what an answer makes of the
// attempt and how the confirmation closes, against the real module.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  ATTEMPT_KEY,
  UUID,
  attemptAnswered,
  attemptOutcome,
  documentationKnown,
  formatMicroEuro,
  freshRecipient,
  hashAttemptScope,
  maskMobile,
  quoteUsable,
  readAttempt,
  storeAttempt,
  validateQuote,
} from '../../../web/adhoc-sms.mjs';

const NOW = 1_780_000_000_000;
const QUOTE_ID = '3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f';
const ATTEMPT_ID = 'c0ffee00-1234-4abc-8def-0123456789ab';
const SCOPE_HASH = 'ab'.repeat(32);

describe('formatMicroEuro', () => {
  // [micro-euro text, euro text]
  const rows = [
    ['75000', '0,075 €'],
    ['1500', '0,0015 €'],
    ['0', '0 €'],
    ['1000000', '1 €'],
    ['1', '0,000001 €'],
    ['12345678', '12,345678 €'],
    ['999999999999999999999999', '999999999999999999,999999 €'],
  ];
  for (const [text, expected] of rows) {
    test(`${text} gives ${expected}`, () => assert.equal(formatMicroEuro(text), expected));
  }

  const refused = [
    ['a leading zero', '075000'],
    ['25 digits', '1'.repeat(25)],
    ['a negative amount', '-1500'],
    ['a decimal point', '1.5'],
    ['a number instead of a text', 75000],
    ['an empty text', ''],
  ];
  for (const [name, value] of refused) {
    test(`refuses ${name}`, () => assert.throws(() => formatMicroEuro(value), { message: 'invalid_reservation' }));
  }
});

describe('validateQuote', () => {
  const answer = (changes = {}) => ({
    available: true,
    quoteId: QUOTE_ID,
    expiresAt: NOW + 30_000,
    parts: 2,
    currency: 'EUR',
    reservationMicroEuro: '150000',
    note: 'kept',
    ...changes,
  });

  test('returns a frozen copy with other fields kept and a near expiry unchanged', () => {
    const input = answer();
    const quote = validateQuote(input, NOW);
    assert.notEqual(quote, input);
    assert.ok(Object.isFrozen(quote));
    assert.deepEqual(quote, input);
  });

  test('a quote expiring in five minutes is held for 60 s only', () => {
    assert.equal(validateQuote(answer({ expiresAt: NOW + 300_000 }), NOW).expiresAt, NOW + 60_000);
  });

  test('accepts a quote id in upper case with version 8 and variant b', () => {
    assert.equal(validateQuote(answer({ quoteId: '3F2B8C1E-4D5A-8B6C-BE7F-0A1B2C3D4E5F' }), NOW).parts, 2);
  });

  const refused = [
    ['not available', { available: 'true' }],
    ['a quote id with version digit 0', { quoteId: '3f2b8c1e-4d5a-0b6c-9e7f-0a1b2c3d4e5f' }],
    ['a quote id with variant digit c', { quoteId: '3f2b8c1e-4d5a-4b6c-ce7f-0a1b2c3d4e5f' }],
    ['an expiry equal to now', { expiresAt: NOW }],
    ['an expiry beyond safe integers', { expiresAt: 2 ** 53 }],
    ['0 parts', { parts: 0 }],
    ['4 parts', { parts: 4 }],
    ['1.5 parts', { parts: 1.5 }],
    ['a currency other than EUR', { currency: 'CHF' }],
    ['a reservation with a leading zero', { reservationMicroEuro: '0150000' }],
    ['a reservation as a number', { reservationMicroEuro: 150000 }],
  ];
  for (const [name, changes] of refused) {
    test(`refuses ${name}`, () => assert.throws(() => validateQuote(answer(changes), NOW), { message: 'invalid_quote' }));
  }
  test('refuses a missing answer', () => assert.throws(() => validateQuote(null, NOW), { message: 'invalid_quote' }));

  test('quoteUsable holds only for the same snapshot before the expiry', () => {
    const quote = { snapshot: '["a"]', value: validateQuote(answer(), NOW) };
    assert.equal(quoteUsable(quote, '["a"]', NOW + 29_999), true);
    assert.equal(quoteUsable(quote, '["a"]', NOW + 30_000), false);
    assert.equal(quoteUsable(quote, '["b"]', NOW), false);
    assert.equal(quoteUsable(null, '["a"]', NOW), false);
  });
});

describe('freshRecipient', () => {
  const context = (patient = {}, changes = {}) => ({
    available: true,
    patient: { id: 'p-1', consent: true, deceased: false, mobile: '+491701234567', mobileState: 'single', ...patient },
    ...changes,
  });
  const fresh = (answer, { age = 1_000, allowMissing = false, patientId = 'p-1', ageChecked } = {}) =>
    freshRecipient(answer, patientId, NOW - age, NOW, { allowMissing, ageChecked });

  // [case, answer, options, expected]
  const rows = [
    ['a fresh answer with consent', context(), {}, true],
    ['consent given as "allowed"', context({ consent: 'allowed' }), {}, true],
    ['received 7,499 ms ago', context(), { age: 7_499 }, true],
    ['received 7,500 ms ago', context(), { age: 7_500 }, false],
    ['received now', context(), { age: 0 }, true],
    ['received in the future', context(), { age: -1 }, false],
    ['another patient', context(), { patientId: 'p-2' }, false],
    ['not available', context({}, { available: false }), {}, false],
    ['no answer', null, {}, false],
    ['consent denied', context({ consent: false }), {}, false],
    ['consent denied even when missing consent is allowed', context({ consent: 'not_allowed' }), { allowMissing: true }, false],
    ['consent unknown', context({ consent: 'unknown' }), {}, false],
    ['consent unknown when missing consent is allowed', context({ consent: 'unknown' }), { allowMissing: true }, true],
    ['consent null when missing consent is allowed', context({ consent: null }), { allowMissing: true }, true],
    ['consent absent when missing consent is allowed', context({ consent: undefined }), { allowMissing: true }, true],
    ['deceased', context({ deceased: true }), {}, false],
    ['several mobile numbers', context({ mobileState: 'ambiguous' }), {}, false],
    ['a mobile without a plus', context({ mobile: '01701234567' }), {}, false],
    ['a mobile of 7 digits', context({ mobile: '+4917012' }), {}, false],
    ['a mobile of 15 digits', context({ mobile: '+491701234567890' }), {}, true],
    ['a mobile of 16 digits', context({ mobile: '+4917012345678901' }), {}, false],
    ['no patient id asked for and none given', context({ id: undefined }), { patientId: undefined }, false],
    // While a read that decides is awaited, only the age is left out.
    ['received a minute ago, the age left out', context(), { age: 60_000, ageChecked: false }, true],
    ['another patient, the age left out', context(), { patientId: 'p-2', ageChecked: false }, false],
    ['consent denied, the age left out', context({ consent: false }), { ageChecked: false }, false],
    ['several mobile numbers, the age left out', context({ mobileState: 'ambiguous' }), { ageChecked: false }, false],
  ];
  for (const [name, answer, options, expected] of rows) {
    test(`${name}: ${expected}`, () => assert.equal(fresh(answer, options), expected));
  }
});

describe('maskMobile', () => {
  // [case, text, masked]
  const rows = [
    ['five characters', '+4917', 'Nicht verfügbar'],
    ['six characters', '+49170', '+49 •••• 170'],
    ['a full number', '+491701234567', '+49 •••• 567'],
    ['no number', null, 'Nicht verfügbar'],
  ];
  for (const [name, text, expected] of rows) {
    test(name, () => assert.equal(maskMobile(text), expected));
  }
});

describe('documentationKnown', () => {
  const answer = (state, status) => ({ state, documentation: { status } });
  // [case, documentation asked for, answer, settled]
  const rows = [
    ['asked and documented', true, answer('accepted', 'documented'), true],
    ['asked and skipped', true, answer('accepted', 'skipped'), false],
    ['asked and still pending', true, answer('accepted', 'pending'), false],
    ['not asked and skipped', false, answer('accepted', 'skipped'), true],
    ['not asked and documented', false, answer('accepted', 'documented'), true],
    ['not asked and pending', false, answer('accepted', 'pending'), false],
    ['not accepted', false, answer('not_submitted', 'skipped'), false],
    ['accepted without documentation block', false, { state: 'accepted' }, false],
  ];
  for (const [name, document, reply, expected] of rows) {
    test(`${name}: ${expected}`, () => assert.equal(documentationKnown({ document }, reply), expected));
  }
});

// A storage stub with the two calls the attempt uses; `failWrites` makes setItem throw as a full
// or forbidden local storage does.
function memoryStorage(entries = {}, { failWrites = false } = {}) {
  const items = new Map(Object.entries(entries));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem(key, value) {
      if (failWrites) throw new Error('QuotaExceededError');
      items.set(key, String(value));
    },
  };
}

describe('stored send attempt', () => {
  const attempt = (changes = {}) => ({
    id: ATTEMPT_ID,
    quoteId: QUOTE_ID,
    scopeHash: SCOPE_HASH,
    document: true,
    snapshot: '["draft"]',
    binding: '["local","u-1","g-1"]',
    previewText: 'Hallo',
    state: 'sending',
    ...changes,
  });

  test('the key names the area and a version', () => assert.equal(ATTEMPT_KEY, 'norvi.adhoc.attempt.v1'));

  test('stores exactly id, quoteId and scopeHash in that order and reads them back as an open outcome', () => {
    const storage = memoryStorage();
    storeAttempt(storage, attempt());
    assert.equal(storage.items.get(ATTEMPT_KEY),
      `{"id":"${ATTEMPT_ID}","quoteId":"${QUOTE_ID}","scopeHash":"${SCOPE_HASH}"}`);
    assert.deepEqual(readAttempt(storage),
      { id: ATTEMPT_ID, quoteId: QUOTE_ID, scopeHash: SCOPE_HASH, recovered: true, state: 'outcome_unknown' });
  });

  test('an empty storage holds no attempt', () => assert.equal(readAttempt(memoryStorage()), null));

  test('a refused write throws and leaves nothing stored', () => {
    const storage = memoryStorage({}, { failWrites: true });
    assert.throws(() => storeAttempt(storage, attempt()), { message: 'QuotaExceededError' });
    assert.equal(readAttempt(storage), null);
  });

  const unstorable = [
    ['an id that is no UUID', { id: 'attempt-1' }],
    ['a quote id with version digit 0', { quoteId: '3f2b8c1e-4d5a-0b6c-9e7f-0a1b2c3d4e5f' }],
    ['a scope hash in upper case', { scopeHash: 'AB'.repeat(32) }],
    ['a scope hash of 63 digits', { scopeHash: 'a'.repeat(63) }],
  ];
  for (const [name, changes] of unstorable) {
    test(`does not store ${name}`, () => {
      const storage = memoryStorage();
      assert.throws(() => storeAttempt(storage, attempt(changes)), { message: 'invalid_attempt' });
      assert.equal(storage.items.size, 0);
    });
  }

  const record = `{"id":"${ATTEMPT_ID}","quoteId":"${QUOTE_ID}","scopeHash":"${SCOPE_HASH}"}`;
  const unreadable = [
    ['an unparsable text', record.slice(0, -1)],
    ['the fields in another order', `{"quoteId":"${QUOTE_ID}","id":"${ATTEMPT_ID}","scopeHash":"${SCOPE_HASH}"}`],
    ['a further field', `${record.slice(0, -1)},"state":"accepted"}`],
    ['a missing field', `{"id":"${ATTEMPT_ID}","quoteId":"${QUOTE_ID}"}`],
    ['an array', `["${ATTEMPT_ID}","${QUOTE_ID}","${SCOPE_HASH}"]`],
    ['null', 'null'],
    ['a short scope hash', record.replace(SCOPE_HASH, 'ab')],
  ];
  for (const [name, text] of unreadable) {
    test(`refuses ${name} as invalid_attempt`, () => {
      assert.throws(() => readAttempt(memoryStorage({ [ATTEMPT_KEY]: text })), { message: 'invalid_attempt' });
    });
  }

  test('a storage that cannot be read passes its own failure on', () => {
    const storage = { getItem() { throw new Error('SecurityError'); } };
    assert.throws(() => readAttempt(storage), { message: 'SecurityError' });
  });

  test('a random UUID of the platform is a valid attempt id', () => {
    assert.match(globalThis.crypto.randomUUID(), UUID);
  });
});

describe('an answer to the open attempt', () => {
  const sent = (changes = {}) => ({ document: true, recovered: false, completed: false, state: 'sending', ...changes });
  const answer = (state, documentation) => ({ state, ...(documentation ? { documentation: { status: documentation } } : {}) });
  const OPEN = { settled: false, complete: false, clearDraft: false };

  test('state and what follows, per answer, draft and kind of attempt', () => {
    const rows = [
      // [name, attempt, answer, unchanged, expected]
      ['accepted and documented, draft unchanged: the draft goes', sent(), answer('accepted', 'documented'), true,
        { state: 'accepted', settled: true, complete: false, clearDraft: true }],
      ['accepted and documented, draft changed meanwhile: kept as complete', sent(), answer('accepted', 'documented'), false,
        { state: 'accepted', settled: true, complete: true, clearDraft: false }],
      ['accepted, chart entry asked but skipped: not settled', sent(), answer('accepted', 'skipped'), true,
        { state: 'accepted', ...OPEN }],
      ['accepted without a chart entry, skipped: settled', sent({ document: false }), answer('accepted', 'skipped'), true,
        { state: 'accepted', settled: true, complete: false, clearDraft: true }],
      ['accepted, documentation pending', sent(), answer('accepted', 'pending'), true, { state: 'accepted', ...OPEN }],
      ['not submitted: removed, the draft stays', sent(), answer('not_submitted'), true,
        { state: 'not_submitted', settled: true, complete: false, clearDraft: false }],
      ['still sending', sent(), answer('sending'), true, { state: 'sending', ...OPEN }],
      ['an unknown state leaves the outcome open', sent(), answer('delivered', 'documented'), true,
        { state: 'outcome_unknown', ...OPEN }],
      ['no answer at all', sent(), null, true, { state: 'outcome_unknown', ...OPEN }],
      ['recovered after a restart, skipped: settled and removed, never clears a draft',
        sent({ recovered: true, document: undefined }), answer('accepted', 'skipped'), false,
        { state: 'accepted', settled: true, complete: false, clearDraft: false }],
      ['recovered, documentation pending', sent({ recovered: true }), answer('accepted', 'pending'), false,
        { state: 'accepted', ...OPEN }],
    ];
    for (const [name, attempt, given, unchanged, expected] of rows) {
      assert.deepEqual(attemptAnswered(attempt, given, { unchanged }), expected, name);
    }
  });

  test('the confirmation reads as sent only for an accepted attempt that left the composer or is complete', () => {
    const note = 'Hinweis';
    const rows = [
      [sent({ state: 'accepted' }), false, 'success', 'SMS gesendet'],
      [sent({ state: 'accepted', completed: true }), true, 'success', 'SMS gesendet'],
      [sent({ state: 'accepted' }), true, 'warning', 'SMS gesendet, Akte offen'],
      [sent({ state: 'not_submitted' }), false, 'error', 'SMS nicht gesendet'],
      [sent({ state: 'outcome_unknown' }), true, 'warning', 'Versandergebnis offen'],
      [sent({ state: 'sending' }), true, 'warning', 'Versandergebnis offen'],
    ];
    for (const [attempt, current, tone, title] of rows) {
      assert.deepEqual(attemptOutcome(attempt, { current, note }), { tone, title, message: note }, `${attempt.state} ${current}`);
    }
  });
});

describe('hashAttemptScope', () => {
  const bindings = ['["local","u-1","g-1"]', '["conn-7","Jörg Müller","g-2","site-€"]', ''];
  for (const binding of bindings) {
    test(`is the SHA-256 of the UTF-8 bytes of ${JSON.stringify(binding)}`, async () => {
      const expected = createHash('sha256').update(Buffer.from(binding, 'utf8')).digest('hex');
      assert.equal(await hashAttemptScope(binding), expected);
    });
  }

  test('refuses a binding that is not a text', async () => {
    await assert.rejects(hashAttemptScope(undefined), { message: 'invalid_attempt' });
  });
});
