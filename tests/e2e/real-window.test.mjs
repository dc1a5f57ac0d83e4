// The real window of the client's test variant, driven through WebKitWebDriver: it opens its
// page at the configured size under the program's window class, pages in it reach the native
// commands, key strokes and clicks reach the page, and ending the session ends the client.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import { APP_ORIGIN, processesInGroup, startWalk } from './support/webdriver.mjs';

const walks = [];
after(() => Promise.all(walks.map((walk) => walk.close())));
const walk = async (options) => {
  const started = await startWalk(options);
  walks.push(started);
  return started;
};

// The X windows of the display as `xwininfo -root -tree` lists them, with class and size.
const windowTree = async () => (await promisify(execFile)('xwininfo', ['-root', '-tree'])).stdout;

test('window main opens start.html at 680 × 820 under the window class de.norvi.client', async () => {
  const main = await walk();
  assert.equal(await main.url(), `${APP_ORIGIN}/start.html`);
  const rect = await main.windowRect();
  assert.deepEqual({ width: rect.width, height: rect.height }, { width: 680, height: 820 });
  assert.match(await windowTree(), /\("de\.norvi\.client" "de\.norvi\.client"\)\s+680x820\+/);
  await main.saveScreenshot('window-main-start');
});

test('a page in the real window gets the desktop status from the native side', async () => {
  const page = await walk({ assets: 'web-pages', page: 'status.html' });
  assert.equal(await page.url(), `${APP_ORIGIN}/status.html`);
  assert.equal(await page.title(), 'Desktop-Status');
  const status = await page.find('#status');
  const shown = await page.waitFor(() => page.text(status), { what: 'the status' });
  assert.equal(await page.text(await page.find('#failure')), '');
  assert.deepEqual(JSON.parse(shown), {
    phase: 'current',
    message: 'Ordalo ist aktuell.',
    version: '26.12.3',
    platform: 'linux',
    downloaded: 0,
    total: null,
  });
  await page.saveScreenshot('status-page');
});

test('typed text and a click arrive in the page', async () => {
  const page = await walk({ assets: 'web-pages', page: 'typing.html' });
  const field = await page.find('#text');
  await page.click(field);
  assert.equal(await page.execute('return document.activeElement.id'), 'text', 'the click focused the field');
  await page.type(field, 'Grüße an Frau Müller');
  assert.equal(await page.property(field, 'value'), 'Grüße an Frau Müller');
  await page.click(await page.find('#show'));
  assert.equal(await page.text(await page.find('#shown')), 'Grüße an Frau Müller');
  await page.saveScreenshot('typing-page');
});

test('ending the session closes the window and ends the client', async () => {
  const page = await walk();
  // The client is the program the driver started; a child the client is starting carries its
  // name until it runs its own program.
  const client = () => processesInGroup(page.group)
    .filter(({ command, ppid }) => ppid === page.group && command.startsWith('norvi-client'));
  assert.equal(client().length, 1, 'the client runs while the session is open');
  await page.endSession();
  const deadline = Date.now() + 10_000;
  while (client().length > 0 && Date.now() < deadline) await sleep(50);
  assert.deepEqual(client(), [], 'the client is still running after the session ended');
  await page.close();
  assert.deepEqual(processesInGroup(page.group), [], 'processes of the walk outlived it');
});
