// The update overlay on the login page: what the panel says for each update status, which
// phases cover the page and make the sign-in form inert, and the re-reading every 500 ms that
// runs only while an update blocks (timers through the page clock). The update task is not
// part of this build, so the test answers `desktop_status` in its place.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from '../support/browser-host.mjs';
import { openPage } from '../support/chromium.mjs';
import { answerCommand, screenshot } from '../support/page-tools.mjs';

const update = (fields) => ({
  phase: 'downloading',
  message: 'Update wird geladen …',
  version: '26.12.3',
  platform: 'linux',
  downloaded: 0,
  total: null,
  ...fields,
});

// What the overlay shows: panel texts and visibility, overlay, busy class, inert form.
const overlayState = (page) =>
  page.evaluate(() => {
    const panel = document.querySelector('.desktop-update-panel');
    const overlay = document.querySelector('.desktop-update-overlay');
    return {
      heading: panel.querySelector('strong').textContent,
      text: panel.querySelector('p').textContent,
      panel: !panel.hidden,
      busy: panel.classList.contains('desktop-update-busy'),
      overlay: !overlay.hidden,
      inert: document.getElementById('login').inert,
      anythingElseInert: Array.from(document.querySelectorAll('[inert]')).some((element) => element.id !== 'login'),
    };
  });

let host;
let browser;
let page;
// The test's answers to desktop_status, one per call, and how many calls came.
let answers = [];
let calls = 0;

before(async () => {
  host = await startBrowserHost({ assets: 'web' });
  ({ page, browser } = await openPage(host, 'about:blank'));
  // Without a saved connection the login page leaves for the start page; a locked credential
  // store keeps it in place, whatever connection earlier test files saved.
  await answerCommand(page, 'connector_status', { error: 'Zugangsspeicher gesperrt.' });
  await answerCommand(page, 'desktop_status', () => {
    calls += 1;
    return answers.shift() ?? { error: 'no answer left in the test' };
  });
});
after(async () => {
  await browser?.close();
  await host?.close();
});

async function load(queue) {
  answers = queue;
  calls = 0;
  await page.goto(`${host.url}/login.html`);
}

// Stops the page clock, then loads the page: from then on only the test moves the clock. Each
// stop lies an hour after the one before (the clock never goes back).
let pausedAt = Date.parse('2026-12-14T08:00:00Z');
async function loadPaused(queue) {
  pausedAt += 3_600_000;
  await page.clock.pauseAt(pausedAt);
  await load(queue);
}

// Polled from here: with the page clock installed, the page's own timers stand still.
async function waitForText(text) {
  for (let tries = 0; tries < 200; tries += 1) {
    const shown = await page.evaluate(() => document.querySelector('.desktop-update-panel p')?.textContent);
    if (shown === text) {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`the panel never said "${text}"`);
}

describe('one status answer', () => {
  const blocking = { panel: true, busy: true, overlay: true, inert: true, anythingElseInert: false };
  const usable = { panel: true, busy: false, overlay: false, inert: false, anythingElseInert: false };
  const quiet = { ...usable, panel: false };
  const rows = [
    ['1 of 3 bytes', update({ downloaded: 1, total: 3 }), 'Ordalo 26.12.3 · Linux-App', 'Update wird geladen … (33 %)', blocking],
    ['2 of 3 bytes', update({ downloaded: 2, total: 3 }), 'Ordalo 26.12.3 · Linux-App', 'Update wird geladen … (67 %)', blocking],
    ['more than the total', update({ downloaded: 5, total: 3 }), 'Ordalo 26.12.3 · Linux-App', 'Update wird geladen … (100 %)', blocking],
    ['no total', update({ downloaded: 7, total: null }), 'Ordalo 26.12.3 · Linux-App', 'Update wird geladen …', blocking],
    ['a total of 0', update({ downloaded: 7, total: 0 }), 'Ordalo 26.12.3 · Linux-App', 'Update wird geladen …', blocking],
    ['checking on Windows', update({ phase: 'checking', message: 'Ordalo prüft auf Updates …', platform: 'windows' }),
      'Ordalo 26.12.3 · Windows-App', 'Ordalo prüft auf Updates …', blocking],
    ['installing on a Mac', update({ phase: 'installing', message: 'Update wird installiert …', platform: 'macos' }),
      'Ordalo 26.12.3 · Mac-App', 'Update wird installiert …', blocking],
    ['installing after the download', update({ phase: 'installing', message: 'Update wird installiert …', downloaded: 3, total: 3 }),
      'Ordalo 26.12.3 · Linux-App', 'Update wird installiert … (100 %)', blocking],
    // The download's figures stay in the status; a failure after it says no percentage.
    ['failed after the download', update({
      phase: 'failed',
      message: 'Update nicht installiert. Die bisherige Version bleibt verfügbar; automatischer Versuch nach 24 Stunden.',
      downloaded: 3,
      total: 3,
    }), 'Ordalo 26.12.3 · Linux-App', 'Update nicht installiert. Die bisherige Version bleibt verfügbar; automatischer Versuch nach 24 Stunden.', usable],
    ['current', update({ phase: 'current', message: 'Ordalo ist aktuell.' }), 'Ordalo 26.12.3 · Linux-App', 'Ordalo ist aktuell.', quiet],
    ['manual', update({ phase: 'manual', message: 'Updates werden manuell installiert.' }),
      'Ordalo 26.12.3 · Linux-App', 'Updates werden manuell installiert.', quiet],
    ['development', update({ phase: 'development', message: 'Entwicklung' }), 'Ordalo 26.12.3 · Linux-App', 'Entwicklung', quiet],
    ['offline, another platform', update({ phase: 'offline', message: 'Update-Server nicht erreichbar.', platform: 'beos' }),
      'Ordalo 26.12.3 · Desktop-App', 'Update-Server nicht erreichbar.', usable],
  ];
  for (const [name, status, heading, text, shown] of rows) {
    test(name, async () => {
      // The same answer for a while: a blocking phase is read again every 500 ms.
      await load(Array(10).fill({ value: status }));
      await waitForText(text);
      assert.deepEqual(await overlayState(page), { heading, text, ...shown });
      if (name === '1 of 3 bytes') {
        await screenshot(page, 'login-update-overlay');
      }
    });
  }

  test('a refused status read unblocks the page and says no installation ran', async () => {
    await load([{ error: 'Status nicht verfügbar' }]);
    await waitForText('Updatestatus nicht verfügbar. Keine Installation ausgeführt.');
    assert.deepEqual(await overlayState(page), {
      heading: 'Ordalo startet',
      text: 'Updatestatus nicht verfügbar. Keine Installation ausgeführt.',
      ...usable,
    });
  });
});

describe('re-reading', () => {
  test('runs 500 ms after each blocking answer and stops at the first "current"', async () => {
    await page.clock.install({ time: new Date('2026-12-14T07:00:00Z') });
    await loadPaused([
      { value: update({ phase: 'checking', message: 'Ordalo prüft auf Updates …' }) },
      { value: update({ downloaded: 1, total: 3 }) },
      { value: update({ downloaded: 2, total: 3 }) },
      { value: update({ phase: 'current', message: 'Ordalo ist aktuell.' }) },
      { value: update({ phase: 'checking', message: 'nie gelesen' }) },
    ]);
    const texts = ['Ordalo prüft auf Updates …', 'Update wird geladen … (33 %)', 'Update wird geladen … (67 %)', 'Ordalo ist aktuell.'];
    for (const [index, text] of texts.entries()) {
      await waitForText(text);
      assert.equal(calls, index + 1, text);
      if (index < texts.length - 1) {
        await page.clock.runFor(499);
        assert.equal(calls, index + 1, `no reading before 500 ms after "${text}"`);
        await page.clock.runFor(1);
      }
    }
    await page.clock.runFor(10_000);
    assert.equal(calls, 4);
    assert.deepEqual(await overlayState(page), {
      heading: 'Ordalo 26.12.3 · Linux-App',
      text: 'Ordalo ist aktuell.',
      panel: false,
      busy: false,
      overlay: false,
      inert: false,
      anythingElseInert: false,
    });
  });

  test('stops at a phase that only informs, such as "offline"', async () => {
    await loadPaused([
      { value: update({ phase: 'checking', message: 'Ordalo prüft auf Updates …' }) },
      { value: update({ phase: 'offline', message: 'Update-Server nicht erreichbar.' }) },
    ]);
    await waitForText('Ordalo prüft auf Updates …');
    await page.clock.runFor(500);
    await waitForText('Update-Server nicht erreichbar.');
    await page.clock.runFor(10_000);
    assert.equal(calls, 2);
  });
});

describe('room at the end of the page', () => {
  // After scrolling to the end: whether the page's content ends above the panel, and the room.
  const atTheEnd = () => page.evaluate(() => {
    window.scrollTo(0, document.scrollingElement.scrollHeight);
    const panel = document.querySelector('.desktop-update-panel').getBoundingClientRect();
    const content = document.querySelector('.login-shell').getBoundingClientRect();
    return { contentAbovePanel: content.bottom <= panel.top, room: getComputedStyle(document.body).paddingBottom };
  });

  test('a panel that stays in the corner leaves room to scroll the page out from under it; a hidden or centred one leaves none', async () => {
    await page.setViewportSize({ width: 800, height: 500 });
    try {
      await load([{ value: update({ phase: 'offline', message: 'Update-Server nicht erreichbar.' }) }]);
      await waitForText('Update-Server nicht erreichbar.');
      const corner = await atTheEnd();
      assert.equal(corner.contentAbovePanel, true);
      assert.notEqual(corner.room, '0px');

      await load([{ value: update({ phase: 'current', message: 'Ordalo ist aktuell.' }) }]);
      await waitForText('Ordalo ist aktuell.');
      assert.equal((await atTheEnd()).room, '0px');

      await load(Array(10).fill({ value: update({ downloaded: 1, total: 3 }) }));
      await waitForText('Update wird geladen … (33 %)');
      assert.equal((await atTheEnd()).room, '0px');
    } finally {
      await page.setViewportSize({ width: 1280, height: 720 });
    }
  });
});
