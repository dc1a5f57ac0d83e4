// The rules of the combined-search panel in node: why a hit cannot get a message on a channel, and
// which execution results the panel accepts.
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { channelReason, validResult } from '../../../web/combined-results-ui.mjs';

const FIT = Object.freeze({
  id: 'p_1', revision: 1, firstName: 'Eva', lastName: 'Muster', number: '1', consent: 'allowed',
  mobileState: 'available', mobile: '+491701234567', emailState: 'available', email: 'eva@example.org', emailCount: 1,
  dispatchEligible: true,
});
const hit = (changes) => ({ ...FIT, ...changes });

describe('channelReason', () => {
  afterEach(() => {
    delete globalThis.window;
  });

  const rows = [
    ['a fit hit, SMS', hit({}), 'sms', ''],
    ['a fit hit, e-mail', hit({}), 'email', ''],
    ['deceased: only its block text', hit({ dispatchEligible: false, blockReason: 'deceased', consent: 'not_allowed', mobileState: 'missing' }),
      'sms', 'Verstorben – keine Nachricht möglich'],
    ['otherwise not eligible', hit({ dispatchEligible: false, blockReason: 'other_practice' }), 'email',
      'Nachrichtenvorbereitung in der gewählten Betriebsstätte nicht verfügbar'],
    ['no consent and no mobile', hit({ consent: 'not_allowed', mobileState: 'missing', mobile: null }), 'sms',
      'Kein positiver T2med-Eintrag · Keine eindeutige Mobilnummer'],
    ['consent unknown under the strict policy', hit({ consent: 'unknown' }), 'sms', 'Benachrichtigungsfreigabe unbekannt'],
    ['several mobile numbers', hit({ mobileState: 'ambiguous', mobile: null }), 'sms', 'Mehrere Mobilnummern'],
    ['an available mobile state with a blank number', hit({ mobile: ' ' }), 'sms', 'Keine eindeutige Mobilnummer'],
    ['two e-mail addresses', hit({ emailCount: 2 }), 'email', 'Mehrere E-Mail-Adressen'],
    ['an address without a dot', hit({ email: 'eva@example' }), 'email', 'Keine gültige eindeutige E-Mail-Adresse'],
    ['an invalid e-mail state', hit({ emailState: 'invalid' }), 'email', 'Keine gültige eindeutige E-Mail-Adresse'],
  ];
  for (const [name, given, channel, wanted] of rows) {
    test(name, () => assert.equal(channelReason(given, channel), wanted));
  }

  test('a missing consent counts as selectable under "allow_missing"', () => {
    globalThis.window = { NORVIConsent: { mode: 'allow_missing' } };
    assert.equal(channelReason(hit({ consent: 'unknown' }), 'sms'), '');
  });
});

describe('validResult', () => {
  const NOW = Date.parse('2026-12-15T08:00:00Z');
  const result = (changes = {}) => ({
    readOnly: true, resultId: 'combined:1', searchName: 'Suche', items: [FIT], total: 1, excluded: 0,
    expiresAt: '2026-12-15T08:15:00Z', ...changes,
  });
  const many = Array.from({ length: 5001 }, (_, index) => hit({ id: `p_${index}` }));
  const rows = [
    ['a sound result', result(), true],
    ['5,000 hits', result({ items: many.slice(0, 5000), total: 5000 }), true],
    ['5,001 hits', result({ items: many, total: 5001 }), false],
    ['a total that is not the hit count', result({ total: 2 }), false],
    ['an expiry in the past', result({ expiresAt: '2026-12-15T07:59:59Z' }), false],
    ['an expiry at this instant', result({ expiresAt: '2026-12-15T08:00:00Z' }), false],
    ['two hits with one id', result({ items: [FIT, FIT], total: 2 }), false],
    ['a negative excluded count', result({ excluded: -1 }), false],
    ['a hit without a known consent value', result({ items: [hit({ consent: 'yes' })] }), false],
    ['not read-only', result({ readOnly: false }), false],
  ];
  for (const [name, given, wanted] of rows) {
    test(name, () => assert.equal(validResult(given, NOW), wanted));
  }
});
