// The settings frame of the signed-in workspace in Chromium through the browser host: choosing a
// category, the keyboard, buttons that open another category, the remembered category, the help
// line, the tab list's orientation and the SMS reload button in the page header.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openPage } from '../support/chromium.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { startWorkspace } from '../support/workspace.mjs';

const INDEX = new URL('../../../web/index.html', import.meta.url);

let workspace;
let page;
let tripwire;

before(async () => {
  workspace = await startWorkspace({ context: { viewport: { width: 1200, height: 820 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

// Opens the settings; `edit` changes the page's markup before its scripts run, `storage` is the
// remembered category (null: none).
async function openSettings({ edit, storage = null, viewport } = {}) {
  await page.unrouteAll();
  if (viewport) {
    await page.setViewportSize(viewport);
  }
  await page.goto(`${workspace.url}/login.css`);
  await page.evaluate((key) => {
    if (key === null) {
      sessionStorage.removeItem('norvi.settings-category');
    } else {
      sessionStorage.setItem('norvi.settings-category', key);
    }
  }, storage);
  if (edit) {
    // The page's own markup, edited; the host lives in another network namespace, so the test
    // reads the file rather than fetching it.
    await page.route('**/index.html*', (route) =>
      route.fulfill({ contentType: 'text/html; charset=utf-8', body: edit(readFileSync(INDEX, 'utf8')) }));
  }
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('settings'));
}

const state = () =>
  page.evaluate(() => {
    const tabs = Array.from(document.querySelectorAll('#settings-view [role="tab"]'));
    const selected = tabs.filter((tab) => tab.getAttribute('aria-selected') === 'true');
    const note = document.getElementById('settings-email-note');
    return {
      selected: selected.map((tab) => tab.dataset.settingsTab),
      stops: tabs.filter((tab) => tab.tabIndex === 0).map((tab) => tab.dataset.settingsTab),
      panels: Array.from(document.querySelectorAll('.settings-category:not([hidden])'), (panel) => panel.id),
      help: note.hidden ? null : note.textContent,
      focused: document.activeElement?.dataset?.settingsTab ?? null,
      stored: sessionStorage.getItem('norvi.settings-category'),
    };
  });

describe('choosing a category', () => {
  test('the first opening shows SMS, without a help line; a chosen category comes back after a reload', async () => {
    await openSettings();
    assert.deepEqual(await state(), {
      selected: ['sms'],
      stops: ['sms'],
      panels: ['settings-sms'],
      help: null,
      focused: null,
      stored: 'sms',
    });
    await page.click('#settings-tab-connection');
    assert.equal((await state()).help, 'Serververbindung und Praxisregistrierung für diesen Arbeitsplatz.');
    await screenshot(page, 'settings-connection');
    await page.click('#settings-tab-backups');
    await workspace.open('?mode=dashboard');
    await page.evaluate(() => window.showView('settings'));
    const { selected, panels, help } = await state();
    assert.deepEqual([selected, panels, help], [
      ['backups'],
      ['settings-backups'],
      'Sicherungen prüfen, erstellen und bei Bedarf kontrolliert wiederherstellen.',
    ]);
    await screenshot(page, 'settings-backups');
    await page.click('#settings-tab-permissions');
    await screenshot(page, 'settings-permissions');
    await page.click('#settings-tab-documentation');
    await screenshot(page, 'settings-documentation');
    await page.click('#settings-tab-signatures');
    assert.equal((await state()).help, 'Standardsignatur und persönliche Signatur getrennt speichern.');
  });

  test('a remembered category that is now hidden falls back to SMS, else to the first available', async () => {
    const hide = (key) => (html) => html.replace(`id="settings-tab-${key}"`, '$& hidden');
    await openSettings({ edit: hide('backups'), storage: 'backups' });
    assert.deepEqual((await state()).selected, ['sms']);
    await openSettings({ edit: (html) => hide('sms')(hide('backups')(html)), storage: 'backups' });
    assert.deepEqual((await state()).selected, ['connection']);
    await openSettings({ edit: (html) => html.replace('id="settings-tab-permissions"', '$& disabled'), storage: 'permissions' });
    assert.deepEqual((await state()).selected, ['sms']);
    await page.click('#settings-tab-permissions', { force: true });
    assert.deepEqual((await state()).selected, ['sms']);
  });

  test('storage that refuses leaves the frame working', async () => {
    const refusing = await openPage(workspace.practice, 'index.html?mode=dashboard', {
      context: { viewport: { width: 1200, height: 820 } },
      prepare: (opened) =>
        opened.addInitScript(() => {
          Object.defineProperty(window, 'sessionStorage', {
            get() {
              throw new DOMException('denied', 'SecurityError');
            },
          });
        }),
    });
    try {
      await refusing.page.evaluate(() => window.NORVI.ready);
      await refusing.page.click('.nav-item[data-view="settings"]');
      await refusing.page.click('#settings-tab-documentation');
      const selected = await refusing.page.$$eval('#settings-view [role="tab"][aria-selected="true"]', (tabs) => tabs.map((tab) => tab.id));
      assert.deepEqual(selected, ['settings-tab-documentation']);
    } finally {
      await refusing.browser.close();
    }
  });
});

describe('keyboard and open buttons', () => {
  const press = async (key) => {
    await page.keyboard.press(key);
    return (await state()).focused;
  };

  test('arrows wrap over the available tabs and skip hidden ones; Home and End go to the ends', async () => {
    await openSettings();
    await page.evaluate(() => {
      document.getElementById('settings-tab-documentation').hidden = true;
    });
    await page.focus('#settings-tab-connection');
    const visits = [];
    for (const key of ['ArrowDown', 'ArrowRight', 'ArrowDown', 'ArrowUp', 'ArrowLeft', 'End', 'Home', 'ArrowUp', 'Home', 'Tab']) {
      visits.push(await press(key));
    }
    assert.deepEqual(visits, ['sms', 'signatures', 'email', 'signatures', 'sms', 'avv', 'connection', 'avv', 'connection', null]);
    const { selected, stops, panels } = await state();
    assert.deepEqual([selected, stops, panels], [['connection'], ['connection'], ['settings-connection']]);
  });

  test('an open button selects and focuses its category, unless that one is not available', async () => {
    await openSettings({ storage: 'permissions' });
    await page.click('[data-settings-open="sms"]');
    const { selected, focused } = await state();
    assert.deepEqual([selected, focused], [['sms'], 'sms']);
    await page.click('#settings-tab-permissions');
    await page.evaluate(() => {
      document.getElementById('settings-tab-sms').hidden = true;
    });
    await page.click('[data-settings-open="sms"]');
    assert.deepEqual((await state()).selected, ['permissions']);
  });

  test('the SMS reload button stands in the page header while SMS is shown', async () => {
    await openSettings();
    const reloadShown = () =>
      page.$eval('#sms-settings-reload', (button) => [
        button.closest('.page-action-controls') !== null,
        button.classList.contains('page-refresh-action'),
        !button.parentElement.hidden,
      ]);
    assert.deepEqual(await reloadShown(), [true, true, true]);
    await page.click('#settings-tab-backups');
    await page.waitForFunction(() => document.getElementById('sms-settings-reload').parentElement.hidden);
    const layout = await page.$eval('#settings-view', (view) => Array.from(view.children, (child) => child.className));
    assert.deepEqual(layout, ['page-intro settings-intro page-header', 'page-actions', 'page-notices', 'page-content']);
  });
});

test('a narrow window lays the tabs out as a row and says so', async () => {
  await openSettings({ viewport: { width: 1200, height: 820 } });
  assert.equal(await page.getAttribute('.category-nav', 'aria-orientation'), 'vertical');
  await page.setViewportSize({ width: 680, height: 820 });
  await page.waitForFunction(() => document.querySelector('.category-nav').getAttribute('aria-orientation') === 'horizontal');
  await screenshot(page, 'settings-narrow');
  await page.setViewportSize({ width: 1200, height: 820 });
  await page.waitForFunction(() => document.querySelector('.category-nav').getAttribute('aria-orientation') === 'vertical');
});
