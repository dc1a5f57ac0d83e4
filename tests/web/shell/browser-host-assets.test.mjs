// The browser host serves the asset table as the desktop's asset protocol does: every answer,
// found or not, carries its bare type, the page policy with the script hashes, and nosniff;
// the path is percent-decoded and the query is not part of the lookup.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { startBrowserHost } from '../support/browser-host.mjs';

const fixture = (name) => readFileSync(new URL(`../../web-pages/${name}`, import.meta.url));
const scriptHash = (name) => `'sha256-${createHash('sha256').update(fixture(name)).digest('base64')}'`;
// One hash for each script of the fixtures, in no particular order.
const SCRIPT_HASHES = readdirSync(new URL('../../web-pages/', import.meta.url), { recursive: true })
  .filter((name) => /\.m?js$/.test(name))
  .map(scriptHash)
  .sort();

const CASES = [
  { target: '/status.html', status: 200, type: 'text/html', body: fixture('status.html') },
  { target: '/status.mjs', status: 200, type: 'text/javascript', body: fixture('status.mjs') },
  { target: '/status.html?fresh=1', status: 200, type: 'text/html', body: fixture('status.html') },
  { target: '/st%61tus.html', status: 200, type: 'text/html', body: fixture('status.html') },
  { target: '/missing.html', status: 404, type: 'text/plain' },
  { target: '/status.html/', status: 404, type: 'text/plain' },
  { target: '/', status: 404, type: 'text/plain' },
];

let host;
before(async () => {
  host = await startBrowserHost({ assets: 'web-pages' });
});
after(() => host?.close());

for (const { target, status, type, body } of CASES) {
  test(`GET ${target} answers ${status} ${type} with the page headers`, async () => {
    const response = await fetch(`${host.url}${target}`);
    assert.equal(response.status, status);
    assert.equal(response.headers.get('content-type'), type);
    assert.equal(response.headers.get('x-content-type-options'), 'nosniff');
    const directives = response.headers.get('content-security-policy').split('; ');
    assert.ok(directives.includes("default-src 'self'"));
    const [scriptSrc, self, ...hashes] = directives.find((d) => d.startsWith('script-src ')).split(' ');
    assert.deepEqual([scriptSrc, self], ['script-src', "'self'"]);
    assert.deepEqual(hashes.sort(), SCRIPT_HASHES);
    const bytes = Buffer.from(await response.arrayBuffer());
    if (body) {
      assert.ok(bytes.equals(body), 'the body is the file byte for byte');
    }
  });
}
