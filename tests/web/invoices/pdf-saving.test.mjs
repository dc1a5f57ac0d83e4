// Saving PDFs and opening contract documents from a page, through the bridge into the real
// command bodies of the browser host: its save dialog gives the scripted answers and records
// what it showed, the files land in a folder of the test, and the URL opener is the desktop's
// own (xdg-open), here finding no handler but a recording $BROWSER.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowserHost } from '../support/browser-host.mjs';
import { invokeIn, openPage } from '../support/chromium.mjs';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
// Made by the build from the embedded PDFs: the contract host and every document's digest.
const DESCRIPTORS = JSON.parse(readFileSync(path.join(ROOT, 'build/contracts/descriptors.json'), 'utf8'));

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const PDF = Buffer.from('%PDF-1.7\n1 0 obj <<>> endobj\n%%EOF\n');
const PDF_DIALOG = {
  dialog: 'save',
  window: 'main',
  filter: { name: 'PDF (*.pdf)', pattern: '*.[Pp][Dd][Ff]' },
  title: 'Vertragsdokument als PDF speichern',
};

let host;
let browser;
let page;
let folder;
let openedUrls;
before(async () => {
  folder = mkdtempSync(path.join(tmpdir(), 'ordalo-pdf-'));
  // xdg-open finds no desktop and no handler in these empty folders, so it runs $BROWSER.
  const empty = path.join(folder, 'xdg');
  mkdirSync(empty);
  openedUrls = path.join(folder, 'opened.txt');
  const browserScript = path.join(folder, 'browser.sh');
  writeFileSync(browserScript, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedUrls}'\n`);
  chmodSync(browserScript, 0o755);
  const env = {
    ...process.env,
    BROWSER: browserScript,
    XDG_DATA_HOME: empty,
    XDG_DATA_DIRS: empty,
    XDG_CONFIG_HOME: empty,
    XDG_CONFIG_DIRS: empty,
    XDG_CURRENT_DESKTOP: '',
    DISPLAY: '',
  };
  host = await startBrowserHost({ assets: 'web+web-pages', env });
  ({ page, browser } = await openPage(host, 'status.html'));
});
after(async () => {
  await browser?.close();
  await host?.close();
  if (folder) {
    rmSync(folder, { recursive: true, force: true });
  }
});

const call = (name, args) => invokeIn(page, name, args);
const rejected = (error) => ({ error, type: 'string' });

test('a checked PDF is written at the chosen path and a second save there is refused', async () => {
  const file = path.join(folder, 'Praxis AVV.PDF');
  const args = { base64: PDF.toString('base64'), sha256: sha256(PDF).toUpperCase() };
  await host.scriptDialogs([{ dialog: 'save', file }, { dialog: 'save', file }]);
  assert.deepEqual(await call('save_avv_pdf', args), { value: { saved: true, fileName: 'Praxis AVV.PDF' } });
  assert.deepEqual(readFileSync(file), PDF);

  assert.deepEqual(await call('save_avv_pdf', { ...args, base64: Buffer.from('%PDF-other').toString('base64'),
    sha256: sha256(Buffer.from('%PDF-other')) }), rejected('avv_destination_exists'));
  assert.deepEqual(readFileSync(file), PDF);
  const shown = await host.dialogs();
  assert.deepEqual(shown.slice(-2), [
    { ...PDF_DIALOG, fileName: 'Ordalo-AVV.pdf', file },
    { ...PDF_DIALOG, fileName: 'Ordalo-AVV.pdf', file },
  ]);
  assert.deepEqual(readdirSync(folder).filter((name) => name.startsWith('.norvi-avv-')), []);
});

test('a cancelled, failed or unacceptable dialog writes nothing', async () => {
  const args = { base64: PDF.toString('base64'), sha256: sha256(PDF) };
  const cases = [
    { answers: [{ dialog: 'save', file: null }], outcome: { value: { saved: false, fileName: null } } },
    { answers: [], outcome: rejected('avv_save_failed') },
    { answers: [{ dialog: 'save', file: path.join(folder, 'notes.txt') }], outcome: rejected('avv_save_failed') },
    { answers: [{ dialog: 'save', file: 'relative.pdf' }], outcome: rejected('avv_save_failed') },
    { answers: [{ dialog: 'save', file: path.join(folder, 'missing', 'x.pdf') }], outcome: rejected('avv_save_failed') },
  ];
  const present = readdirSync(folder).sort();
  for (const { answers, outcome } of cases) {
    await host.scriptDialogs(answers);
    assert.deepEqual(await call('save_avv_pdf', args), outcome, JSON.stringify(answers));
  }
  assert.deepEqual(readdirSync(folder).sort(), present);
});

test('a document that fails its checks shows no dialog', async () => {
  const shownBefore = (await host.dialogs()).length;
  const cases = [
    [{ base64: PDF.toString('base64'), sha256: sha256('another document') }, rejected('avv_pdf_hash_mismatch')],
    [{ base64: PDF.toString('base64'), sha256: sha256(PDF).slice(1) }, rejected('avv_pdf_invalid')],
    [{ base64: PDF.toString('base64url').replace(/=+$/, ''), sha256: sha256(PDF) }, rejected('avv_pdf_invalid')],
    [{ base64: PDF.toString('base64') }, rejected('command save_avv_pdf missing required key sha256')],
    [{ base64: 7, sha256: sha256(PDF) },
      rejected('invalid args `base64` for command `save_avv_pdf`: invalid type: integer `7`, expected a string')],
  ];
  for (const [args, outcome] of cases) {
    assert.deepEqual(await call('save_avv_pdf', args), outcome, JSON.stringify(args).slice(0, 80));
  }
  assert.equal((await host.dialogs()).length, shownBefore);
});

test('each contract document saves with its own file name, exactly as embedded', async () => {
  const rows = [
    ['terms', '1.0', 'NORVI-Nutzungsbedingungen-1.0.pdf'],
    ['terms', '1.1', 'NORVI-Nutzungsbedingungen-1.1.pdf'],
    ['terms', '1.2', 'Ordalo-Nutzungsbedingungen-1.2.pdf'],
    ['avv', '1.1', 'NORVI-AVV-Vertragsvorlage-1.1.pdf'],
    ['avv', '1.2', 'Ordalo-AVV-Vertragsvorlage-1.2.pdf'],
  ];
  const saved = path.join(folder, 'contracts');
  mkdirSync(saved);
  for (const [kind, version, fileName] of rows) {
    const { url, sha256: digest } = DESCRIPTORS[kind][version];
    const file = path.join(saved, fileName);
    await host.scriptDialogs([{ dialog: 'save', file }]);
    assert.deepEqual(await call('save_contract_pdf', { url, sha256: digest.toUpperCase() }),
      { value: { saved: true, fileName } }, url);
    assert.deepEqual((await host.dialogs()).at(-1), { ...PDF_DIALOG, fileName, file });
    const bytes = readFileSync(file);
    assert.equal(sha256(bytes), digest);
    assert.deepEqual(bytes, readFileSync(path.join(ROOT, 'web/contracts', `${kind}-${version}.pdf`)));
  }
});

test('an unknown or changed contract document is refused before any dialog', async () => {
  const { origin } = DESCRIPTORS;
  const terms = DESCRIPTORS.terms['1.2'];
  const shownBefore = (await host.dialogs()).length;
  const cases = [
    [{ url: terms.url, sha256: DESCRIPTORS.terms['1.1'].sha256 }, 'contract_version_changed'],
    [{ url: terms.url, sha256: terms.sha256.slice(1) }, 'contract_version_changed'],
    [{ url: `${terms.url}/`, sha256: terms.sha256 }, 'contract_not_available'],
    [{ url: terms.url.replace(new URL(origin).host, new URL(origin).host.toUpperCase()), sha256: terms.sha256 },
      'contract_not_available'],
    [{ url: DESCRIPTORS.sandbox.avv, sha256: terms.sha256 }, 'contract_not_available'],
  ];
  for (const [args, code] of cases) {
    assert.deepEqual(await call('save_contract_pdf', args), rejected(code), JSON.stringify(args));
  }
  assert.equal((await host.dialogs()).length, shownBefore);
});

test('contract and sandbox URLs open in the browser, others do not', async () => {
  const urls = [DESCRIPTORS.avv['1.2'].url, DESCRIPTORS.sandbox.avv, DESCRIPTORS.sandbox.terms];
  for (const url of urls) {
    assert.deepEqual(await call('open_contract_document', { url }), { value: null }, url);
  }
  for (const url of [`${DESCRIPTORS.sandbox.avv}/`, 'https://example.org/contracts/avv/1.2', '']) {
    assert.deepEqual(await call('open_contract_document', { url }), rejected('contract_not_available'), url);
  }
  // The opener runs detached; its record arrives shortly.
  const deadline = Date.now() + 10_000;
  while ((!existsSync(openedUrls) || readFileSync(openedUrls, 'utf8').split('\n').length <= urls.length) &&
         Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.deepEqual(readFileSync(openedUrls, 'utf8').trim().split('\n').sort(), [...urls].sort());
});
