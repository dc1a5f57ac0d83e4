// Pages in Chromium reach the real command dispatcher through the browser host: answers keep
// their declared member order, rejections are the framework's texts themselves, and the window
// modes reach the (recorded) main window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from '../support/browser-host.mjs';
import { invokeIn, openPage } from '../support/chromium.mjs';

let host;
let browser;
let page;
before(async () => {
  host = await startBrowserHost({ assets: 'web-pages' });
  ({ page, browser } = await openPage(host, 'status.html'));
});
after(async () => {
  await browser?.close();
  await host?.close();
});

const call = (name, args) => invokeIn(page, name, args);
const mainWindow = async () => (await host.windows()).find((window) => window.label === 'main');

test('the page\'s own script gets the desktop status with its members in declared order', async () => {
  await page.waitForSelector('#status:not(:empty), #failure:not(:empty)');
  assert.equal(await page.textContent('#failure'), '');
  assert.equal(
    await page.textContent('#status'),
    '{"phase":"current","message":"Ordalo ist aktuell.","version":"26.12.3",' +
      '"platform":"linux","downloaded":0,"total":null}',
  );
});

test('refused calls reject with the framework\'s text itself and change no window', async () => {
  const cases = [
    ['nope', {}, 'Command nope not found'],
    ['plugin:event|listen', { event: 'x' }, 'Command plugin:event|listen not found'],
    ['set_desktop_mode', {}, 'command set_desktop_mode missing required key dashboard'],
    ['set_desktop_mode', undefined, 'command set_desktop_mode missing required key dashboard'],
    [
      'set_desktop_mode',
      { dashboard: 'ja' },
      'invalid args `dashboard` for command `set_desktop_mode`: invalid type: string "ja", expected a boolean',
    ],
  ];
  const before = await mainWindow();
  for (const [name, args, error] of cases) {
    assert.deepEqual(await call(name, args), { error, type: 'string' }, `${name} ${JSON.stringify(args)}`);
  }
  assert.deepEqual(await mainWindow(), before);
});

test('set_desktop_mode sets the minimum first, then the size and the title of the main window', async () => {
  const modes = [
    { dashboard: true, minSize: { width: 800, height: 600 }, size: { width: 1200, height: 820 }, title: 'Ordalo · Dashboard' },
    { dashboard: false, minSize: { width: 560, height: 680 }, size: { width: 680, height: 820 }, title: 'Ordalo · Nachricht' },
  ];
  for (const { dashboard, minSize, size, title } of modes) {
    assert.deepEqual(await call('set_desktop_mode', { dashboard }), { value: null });
    const window = await mainWindow();
    assert.deepEqual(
      { minSize: window.minSize, size: window.size, title: window.title },
      { minSize, size, title },
      `dashboard ${dashboard}`,
    );
    assert.deepEqual(window.requests.slice(-3), [
      { kind: 'set_min_size', ...minSize },
      { kind: 'set_size', ...size },
      { kind: 'set_title', title },
    ]);
  }
});
