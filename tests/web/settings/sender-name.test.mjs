// The sender-name rules: what the settings accept as an SMS sender and what the SMS provider
// takes besides (a numeric sender).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MAX_SENDER_NAME_LENGTH, validateProviderSender, validateSenderName } from '../../../web/sender-name.mjs';

test('sender names: ASCII letters and digits with one letter at least, up to 11', () => {
  assert.equal(MAX_SENDER_NAME_LENGTH, 11);
  // [value, settings accept it, the provider accepts it]
  const cases = [
    ['Praxis1', true, true],
    ['A', true, true],
    ['PraxisSonne', true, true],
    ['12345', false, true],
    ['1234567890123456', false, true],
    ['12345678901234567', false, false],
    ['Praxis Nord', false, false],
    ['Müller', false, false],
    ['PraxisSonne1', false, false],
    ['Praxis-1', false, false],
    ['', true, false],
    [null, false, false],
    [12345, false, false],
  ];
  for (const [value, settings, provider] of cases) {
    const name = JSON.stringify(value);
    if (settings) assert.equal(validateSenderName(value), value, name);
    else assert.throws(() => validateSenderName(value), { message: 'invalid_sender_name' }, name);
    if (provider) assert.equal(validateProviderSender(value), value, name);
    else assert.throws(() => validateProviderSender(value), { message: 'invalid_sender_name' }, name);
  }
  assert.throws(() => validateSenderName('', { allowEmpty: false }), { message: 'invalid_sender_name' });
});
