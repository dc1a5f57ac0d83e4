// Screenshots of the component gallery in both window modes, with dialogs and notices open, kept
// under test-artifacts/gallery/ (not committed) for a person to look at.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { startBrowserHost } from '../support/browser-host.mjs';
import { COMPOSE_WINDOW, DASHBOARD_WINDOW, GALLERY_ASSETS, openGallery } from '../support/gallery.mjs';

const OUT = fileURLToPath(new URL('../../../test-artifacts/gallery/', import.meta.url));

let host;
before(async () => {
  mkdirSync(OUT, { recursive: true });
  host = await startBrowserHost({ assets: GALLERY_ASSETS });
});
after(() => host?.close());

async function withGallery(options, work) {
  const gallery = await openGallery(host, options);
  try {
    await work(gallery.page);
  } finally {
    await gallery.browser.close();
  }
}

const shoot = async (page, name, options = {}) => {
  const path = `${OUT}${name}.png`;
  const bytes = await page.screenshot({ path, ...options });
  assert.ok(bytes.length > 10_000, `${name} is not blank`);
};

// Resolves once every animation of the page that ends has ended (the result mark draws itself).
const drawingsFinished = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
  .map((animation) => animation.finished)));

// The notices may stand over the launchers, so these are pressed from inside the page.
const launch = (page, selector) => page.$eval(selector, (button) => button.click());

// Opens every notice type, then the dialogs one after the other, and shoots the window.
async function shootOverlays(page, prefix) {
  for (let index = 1; index <= 5; index += 1) {
    await launch(page, `#notice-launchers button:nth-child(${index})`);
  }
  await launch(page, '#dialog-launchers button:nth-child(1)');
  await shoot(page, `${prefix}-dialog-confirm`);
  await page.keyboard.press('Escape');
  await launch(page, '#dialog-launchers button:nth-child(4)');
  await shoot(page, `${prefix}-dialog-choose`);
  await page.keyboard.press('Escape');
  await launch(page, '#dialog-launchers button:nth-child(5)');
  await page.click('.nv-dialog-primary');
  await page.waitForSelector('.nv-dialog-progress[data-state="success"]');
  await drawingsFinished(page);
  await shoot(page, `${prefix}-dialog-progress-done`);
  await page.keyboard.press('Escape');
}

test('dashboard mode: the whole page, narrow windows, and the overlays', async () => {
  await withGallery({ mode: 'dashboard', viewport: DASHBOARD_WINDOW }, async (page) => {
    await shoot(page, 'dashboard-full', { fullPage: true });
    await page.setViewportSize({ width: 760, height: 900 });
    await shoot(page, 'dashboard-760');
    await page.setViewportSize({ width: 580, height: 900 });
    await shoot(page, 'dashboard-580');
    await page.setViewportSize(DASHBOARD_WINDOW);
    // The customisable select's picker panel, with its chosen option marked.
    await page.$eval('#gallery-select', (select) => select.scrollIntoView({ block: 'center' }));
    await page.click('#gallery-select');
    await shoot(page, 'dashboard-select-open');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.scrollTo(0, 0));
    await shootOverlays(page, 'dashboard');
  });
});

test('compose mode: the message window, scrolled through, and the overlays', async () => {
  await withGallery({ mode: 'compose', viewport: COMPOSE_WINDOW }, async (page) => {
    const height = await page.$eval('.main-content', (main) => main.scrollHeight);
    let part = 0;
    for (let top = 0; top < height; top += COMPOSE_WINDOW.height - 60) {
      await page.$eval('.main-content', (main, top) => main.scrollTo(0, top), top);
      await shoot(page, `compose-${String(part).padStart(2, '0')}`);
      part += 1;
    }
    await page.$eval('.main-content', (main) => main.scrollTo(0, 0));
    await shootOverlays(page, 'compose');
  });
});

test('auth surface: every unmarked button primary', async () => {
  await withGallery({ mode: 'dashboard', viewport: DASHBOARD_WINDOW, query: '&surface=auth' }, async (page) => {
    await shoot(page, 'auth-full', { fullPage: true });
  });
});
