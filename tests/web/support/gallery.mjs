// Opens the component gallery (tests/web-pages/gallery.html) on the product's real style sheets
// and scripts: the browser host serves the front end with the page-test fixtures beside it.
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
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

export async function openGallery(host, { mode = 'dashboard', viewport = DASHBOARD_WINDOW, context = {}, query = '' } = {}) {
  const opened = await openPage(host, `gallery.html?mode=${mode}${query}`, {
    context: { viewport, ...context },
    allowMissing: missingBrandImages(),
  });
  await opened.page.waitForSelector('body[data-gallery-ready="true"]');
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}
