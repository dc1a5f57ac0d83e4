// A connection file imported from a page, all of it real but the user's click: the browser
// host's open dialog gives the scripted answer, the import checks the file with the simulated
// practice server and stores the connection in the Secret Service, and the page's requests then
// reach that server through the proxy with their members in the page's order, both ways.
// Runs under scripts/with-simulator (the simulator on 127.0.0.1:4004 and a Secret Service).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBrowserHost } from '../support/browser-host.mjs';
import { invokeIn, openPage } from '../support/chromium.mjs';
import { simulator } from '../support/simulator.mjs';

const sim = simulator();
const skip = sim ? false : 'needs the simulator and a Secret Service: run under scripts/with-simulator';
const DIALOG_UNAVAILABLE = 'Dateiauswahl nicht verfügbar.';

let host;
let browser;
let page;
let folder;
before(async () => {
  if (!sim) {
    return;
  }
  await sim.reset();
  folder = mkdtempSync(path.join(tmpdir(), 'ordalo-import-'));
  host = await startBrowserHost({ assets: 'web-pages' });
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

test('an open dialog that is cancelled or cannot be shown imports nothing', { skip }, async () => {
  const cases = [
    { answers: [{ dialog: 'open', file: null }], outcome: { value: null } },
    { answers: [], outcome: { error: DIALOG_UNAVAILABLE, type: 'string' } },
    { answers: [{ dialog: 'save', file: '/tmp/x.pdf' }], outcome: { error: DIALOG_UNAVAILABLE, type: 'string' } },
  ];
  for (const { answers, outcome } of cases) {
    await host.scriptDialogs(answers);
    assert.deepEqual(await call('import_connector'), outcome, JSON.stringify(answers));
  }
  assert.deepEqual(await call('connector_status'), { value: null });
  assert.deepEqual(await sim.requests(), []);
});

test('the chosen file is checked with its server, stored and used for the next request', { skip }, async () => {
  const token = randomBytes(32).toString('hex');
  await sim.acceptTokens([token]);
  const file = path.join(folder, 'praxis.norvi');
  writeFileSync(file, JSON.stringify({ endpoint: sim.endpoint, token, ca_pem: sim.caPem }));

  await host.scriptDialogs([{ dialog: 'open', file }]);
  const imported = await call('import_connector');
  assert.deepEqual(imported, {
    value: {
      id: sim.endpoint,
      name: 'Ordalo Praxisserver',
      address: sim.endpoint,
      local: false,
      onboardingComplete: false,
      requiresTrust: false,
      deviceLoginFirst: false,
      certificateChanged: false,
      certificateFingerprint: null,
    },
  });
  const dialogs = await host.dialogs();
  assert.deepEqual(dialogs.at(-1), {
    dialog: 'open',
    window: 'main',
    filter: { name: 'Ordalo Verbindung (*.norvi)', pattern: '*.norvi' },
    file,
  });
  const [probe] = await sim.requests();
  assert.equal(`${probe.method} ${probe.path} ${probe.headers.authorization}`,
    `POST /v1/t2med/chart-status Bearer ${token}`);

  // Read back from the Secret Service.
  const status = await call('connector_status');
  assert.equal(status.value?.address, sim.endpoint);

  // Member order is data: the server gets the page's order and the page the server's.
  const text = '{"z":1,"a":{"y":2,"b":[{"k":3,"c":4}]}}';
  await sim.script({ path: '/v1/registration/submit', status: 200, body: text });
  const answer = await page.evaluate(
    (data) => window.__ORDALO__.core.invoke('connector_request', { path: '/v1/registration/submit', data })
      .then((value) => JSON.stringify(value), (error) => `rejected: ${error}`),
    JSON.parse(text),
  );
  assert.equal(answer, text);
  const sent = (await sim.requests()).at(-1);
  assert.equal(`${sent.method} ${sent.path}`, 'POST /v1/registration/submit');
  assert.equal(sent.body, text);
});
