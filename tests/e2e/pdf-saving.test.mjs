// Saving a PDF and opening a contract document from a page in the real window: the program
// shows GTK's native save dialog, which a stand-in portal answers as the test says, writes the
// file there, refuses to write over it the second time, and hands a contract URL to xdg-open.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startDesktopServices } from './support/desktop-services.mjs';
import { startWalk } from './support/webdriver.mjs';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
const DESCRIPTORS = JSON.parse(readFileSync(join(ROOT, 'build/contracts/descriptors.json'), 'utf8'));
const PDF = Buffer.from('%PDF-1.7\n% Auftragsverarbeitung, angenommen\n%%EOF\n');

let desktop;
let walk;
let folder;
before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'ordalo-saved-'));
  desktop = await startDesktopServices();
  walk = await startWalk({ assets: 'web-pages', page: 'status.html', environment: desktop.environment });
});
after(async () => {
  await walk?.close();
  desktop?.close();
  rmSync(folder, { recursive: true, force: true });
});

// Calls a desktop command from the page and waits for its outcome: {value} or {rejected} (an
// answer holding `error` would read as a WebDriver error).
async function invoke(name, args) {
  await walk.execute(
    `window.__outcome = undefined;
     window.__ORDALO__.core.invoke(arguments[0], arguments[1]).then(
       (value) => { window.__outcome = { value }; },
       (rejected) => { window.__outcome = { rejected }; });`,
    [name, args],
  );
  return walk.waitFor(() => walk.execute('return window.__outcome ?? null'), { what: `the answer of ${name}` });
}

test('the chosen path gets exactly the PDF, and a second save there is refused', async () => {
  const file = join(folder, 'Ordalo-AVV.pdf');
  desktop.answerDialogs([file, file]);
  const args = { base64: PDF.toString('base64'), sha256: createHash('sha256').update(PDF).digest('hex') };

  assert.deepEqual(await invoke('save_avv_pdf', args), { value: { saved: true, fileName: 'Ordalo-AVV.pdf' } });
  assert.deepEqual(readFileSync(file), PDF);
  assert.deepEqual(await invoke('save_avv_pdf', args), { rejected: 'avv_destination_exists' });
  assert.deepEqual(readFileSync(file), PDF);
  assert.deepEqual(readdirSync(folder), ['Ordalo-AVV.pdf']);

  const dialogs = desktop.dialogs();
  assert.equal(dialogs.length, 2);
  for (const dialog of dialogs) {
    assert.equal(dialog.method, 'SaveFile');
    assert.equal(dialog.title, 'Vertragsdokument als PDF speichern');
    assert.equal(dialog.currentName, 'Ordalo-AVV.pdf');
    assert.equal(dialog.modal, true);
    assert.deepEqual(dialog.filters, [['PDF (*.pdf)', [[0, '*.[Pp][Dd][Ff]']]]]);
  }
  await walk.saveScreenshot('pdf-saved');
});

test('a contract document opens with the URL of the table', async () => {
  const { url } = DESCRIPTORS.avv['1.2'];
  assert.deepEqual(await invoke('open_contract_document', { url }), { value: null });
  assert.deepEqual(await walk.waitFor(() => desktop.openedUrls().length > 0 && desktop.openedUrls(),
    { what: 'the URL opener' }), [url]);
});
