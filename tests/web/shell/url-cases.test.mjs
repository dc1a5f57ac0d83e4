// The URL table shared with the native parser's test, checked against Node's own WHATWG `URL`.
// When both pass, the native parser and Node agree on every row but those marked "nodeDiffers":
// there the native parser follows the current URL Standard, which Node 20 lags.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const cases = JSON.parse(
  readFileSync(new URL('../../fixtures/url-cases.json', import.meta.url), 'utf8'),
);

const FIELDS = ['href', 'protocol', 'username', 'password', 'hostname', 'port', 'pathname',
  'search', 'hash', 'origin'];

for (const { input, note, nodeDiffers, expected } of cases) {
  test(`${note}: ${JSON.stringify(input)}`, { skip: nodeDiffers ?? false }, () => {
    if (expected.failure) {
      assert.throws(() => new URL(input), { code: 'ERR_INVALID_URL' });
      return;
    }
    const url = new URL(input);
    const actual = Object.fromEntries(FIELDS.map((field) => [field, url[field]]));
    assert.deepEqual(actual, expected);
  });
}
