// Opens the component gallery (tests/web-pages/gallery.html) on the product's real style sheets
// and scripts: the browser host serves the front end with the page-test fixtures beside it.
import { existsSync } from 'node:fs';
import { after, afterEach, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startBrowserHost } from './browser-host.mjs';
import { openPage } from './chromium.mjs';

const WEB = fileURLToPath(new URL('../../../web/', import.meta.url));

// The two brand images come with the program's icons in their own change; until they are in
// web/, their 404 is expected rather than a fault of the page under test.
const BRAND_IMAGES = ['/app-mark.svg', '/logo.svg'];
export const missingBrandImages = () => BRAND_IMAGES.filter((path) => !existsSync(`${WEB}${path.slice(1)}`));

export const GALLERY_ASSETS = 'web+web-pages';

// Window sizes of the two modes: the message window and a dashboard window.
export const COMPOSE_WINDOW = { width: 680, height: 820 };
export const DASHBOARD_WINDOW = { width: 1280, height: 900 };
// A practice's desk: the dashboard window in German, on Berlin time.
export const DASHBOARD_DESK = { viewport: DASHBOARD_WINDOW, timezoneId: 'Europe/Berlin', locale: 'de-DE' };

export async function openGallery(host, { mode = 'dashboard', viewport = DASHBOARD_WINDOW, context = {}, query = '', prepare } = {}) {
  const opened = await openPage(host, `gallery.html?mode=${mode}${query}`, {
    context: { viewport, ...context },
    prepare,
    allowMissing: missingBrandImages(),
  });
  await opened.page.waitForSelector('body[data-gallery-ready="true"]');
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// Registers the hooks of a test file or describe block: a browser host and the gallery in
// Chromium before its tests, the tripwire checked after each, both closed at its end. The
// returned object holds page, browser, tripwire and host once the tests run; `ready(opened)`
// runs once the page is open (a file's own top-level before hook would not wait for it).
export function useGallery({ ready, ...options } = {}) {
  const opened = {};
  before(async () => {
    opened.host = await startBrowserHost({ assets: GALLERY_ASSETS });
    Object.assign(opened, await openGallery(opened.host, options));
    await ready?.(opened);
  });
  afterEach(() => opened.tripwire?.assertClean());
  after(async () => {
    await opened.browser?.close();
    await opened.host?.close();
  });
  return opened;
}
