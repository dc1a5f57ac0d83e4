// Names from the practice server of 2,000 characters without a break opportunity, one with markup
// in it, in the signed-in workspace in Chromium through the browser host: every view and settings
// category stays as wide as the window, the sidebar switcher shows a few lines with the whole
// name in its title, and the markup is shown as text.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from '../support/workspace.mjs';

const PRACTICE_NAME = `<b>Praxis</b>${'Zahnarztpraxis'.repeat(142)}`.slice(0, 2000);
const SITE_NAME = `Standort${'Hauptstrasse'.repeat(166)}`.slice(0, 2000);
const SITES = [
  { id: 'bs_lang', name: SITE_NAME, bsnr: '381234500' },
  { id: 'bs_kurz', name: 'Filiale', bsnr: '381234600' },
];
const DASHBOARD_WINDOW = { width: 1200, height: 820 };
const COMPOSE_WINDOW = { width: 680, height: 820 };
// A few lines of the sidebar's type, with the label above and the site's BSNR below.
const SWITCHER_LIMIT_PX = 220;

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({
    scenario: {
      practices: [{ id: 'praxis_lang', name: PRACTICE_NAME, sites: SITES, capabilities: allAvailable() }],
      users: [{ ...USER, practices: ['praxis_lang'], homeSites: { praxis_lang: 'bs_lang' } }],
    },
    context: { viewport: DASHBOARD_WINDOW },
  });
  ({ page } = workspace);
  await workspace.finishTour();
});
afterEach(() => workspace.tripwire.assertClean());
after(() => workspace?.close());

const pageWidth = () => page.evaluate(() => ({
  scroll: document.documentElement.scrollWidth,
  window: window.innerWidth,
}));

const switcher = () => page.evaluate(() => {
  const block = document.querySelector('.practice-switcher');
  const shown = Array.from(block.querySelectorAll('.ui-context-name')).find((node) => node.getClientRects().length > 0);
  return {
    height: block.getBoundingClientRect().height,
    text: shown.textContent,
    title: shown.title,
    elements: shown.children.length,
  };
});

test('dashboard mode: every view and settings category as wide as the window', async () => {
  await workspace.open('?mode=dashboard');
  const shown = await switcher();
  assert.deepEqual([shown.text, shown.title, shown.elements], [PRACTICE_NAME, PRACTICE_NAME, 0], 'markup shown as text');
  assert.ok(shown.height <= SWITCHER_LIMIT_PX, `switcher ${shown.height} px tall`);
  assert.match(await page.locator('[data-setting-scope="practice"]').first().textContent(), /<b>Praxis<\/b>/);

  for (const view of ['overview', 'patients']) {
    await page.evaluate((name) => window.showView(name), view);
    assert.deepEqual(await pageWidth(), { scroll: DASHBOARD_WINDOW.width, window: DASHBOARD_WINDOW.width }, view);
  }
  await page.evaluate(() => window.showView('settings'));
  for (const tab of ['connection', 'documentation', 'backups', 'permissions']) {
    await page.click(`#settings-tab-${tab}`);
    assert.deepEqual(await pageWidth(), { scroll: DASHBOARD_WINDOW.width, window: DASHBOARD_WINDOW.width }, tab);
  }
  await screenshot(page, 'long-names-settings');
});

test('compose mode: the message window as wide as the window', async () => {
  await page.setViewportSize(COMPOSE_WINDOW);
  await workspace.open('');
  assert.deepEqual(await pageWidth(), { scroll: COMPOSE_WINDOW.width, window: COMPOSE_WINDOW.width });
  await page.setViewportSize(DASHBOARD_WINDOW);
});
