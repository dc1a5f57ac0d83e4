// The content-security policy reaches the pages exactly as configured, extended only by the
// script hashes; the gallery runs under it without a single violation, while an inline script
// is blocked and an inline style attribute applies.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { useGallery } from '../support/gallery.mjs';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
const CONFIGURED = [
  "default-src 'self'",
  "img-src 'self' data: blob:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self'",
  "script-src 'self'",
  "connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:4004 https://vertrag.ordalo.de " +
    'https://vertrag.norvi.de https://download.ordalo.de https://download.norvi.de',
];

const scriptFiles = (folder) => readdirSync(join(ROOT, folder), { recursive: true })
  .filter((name) => /\.m?js$/.test(name))
  .map((name) => join(ROOT, folder, name));
const hashOf = (file) => `'sha256-${createHash('sha256').update(readFileSync(file)).digest('base64')}'`;

const gallery = useGallery();

test('every directive is the configured one; script-src adds exactly the script hashes', async () => {
  const response = await fetch(`${gallery.host.url}/gallery.html`);
  const directives = response.headers.get('content-security-policy').split('; ');
  const [scriptSrc] = directives.filter((directive) => directive.startsWith('script-src '));
  const withoutHashes = directives.map((directive) => (directive === scriptSrc ? "script-src 'self'" : directive));
  assert.deepEqual(withoutHashes, CONFIGURED);
  const hashes = scriptSrc.split(' ').slice(2).sort();
  const expected = [...scriptFiles('web'), ...scriptFiles('tests/web-pages')].map(hashOf).sort();
  assert.deepEqual(hashes, expected);
});

test('the gallery ran without any console error, failed request or policy violation', async () => {
  assert.deepEqual(gallery.tripwire.take(), []);
  // Every icon file the gallery drew was fetched and found.
  const icons = await gallery.page.evaluate(() => performance.getEntriesByType('resource')
    .filter((entry) => entry.name.includes('/icons/')).length);
  assert.ok(icons >= 22, `${icons} icon requests`);
});

test('an inline script is blocked and reported; an inline style attribute applies', async () => {
  const { page, tripwire } = gallery;
  const outcome = await page.evaluate(() => {
    window.__inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.append(script);
    const styled = document.createElement('p');
    styled.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(styled);
    return { ran: window.__inlineRan, colour: getComputedStyle(styled).color };
  });
  assert.deepEqual(outcome, { ran: false, colour: 'rgb(1, 2, 3)' });
  await page.waitForTimeout(100);
  const problems = tripwire.take();
  assert.ok(problems.some((problem) => problem.includes('CSP violation: script-src-elem blocked inline')), problems.join('\n'));
  assert.ok(problems.every((problem) => /Content Security Policy|CSP violation/.test(problem)), problems.join('\n'));
});
