// Opens a page of the browser host in Debian's Chromium with the bridge shim in place:
//
//   const { page, browser, tripwire } = await openPage(host, 'status.html');
//   after(() => browser.close());
//
// `window` names the host window the page plays (default "main"); its calls arrive there.
// Every page has the tripwire armed (tripwire.mjs): closing the browser throws when the page
// logged a console error, a request failed or was refused, or the policy blocked something, so
// every page test fails on them. `tripwire.assertClean()` checks earlier (after each test), and
// `tripwire.take()` hands over what a test provoked on purpose.
// `allowMissing` names asset paths that may answer 404 in this run; `context` holds Playwright's
// page options (viewport, hasTouch); `prepare(page)` runs before the page loads (the page clock).
// `bridge` false opens the page as a plain browser would, without the desktop bridge. A host
// that runs in a network namespace of its own names the Chromium to start in `host.chromium`.
// Run inside ./scripts/in-netns: Chromium then cannot reach any network but loopback.
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { bridgeInitScript } from './bridge-shim.mjs';
import { armTripwire } from './tripwire.mjs';

export const CHROMIUM = '/usr/bin/chromium';
// Debian's Chromium contacts update and sync servers unless told not to.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
  '--disable-sync',
];

export async function openPage(host, path, { window = 'main', context = {}, allowMissing = [], prepare, bridge = true } = {}) {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing; ./scripts/install-deps installs Debian's chromium`);
  }
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    ...host.chromium,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    const page = await browser.newPage(context);
    const tripwire = await armTripwire(page, { allowMissing });
    if (bridge) {
      await page.addInitScript({ content: bridgeInitScript({ window }) });
    }
    await prepare?.(page);
    await page.goto(new URL(path, `${host.url}/`).href);
    const close = browser.close.bind(browser);
    browser.close = async () => {
      await close();
      tripwire.assertClean();
    };
    return { page, browser, tripwire };
  } catch (error) {
    await browser.close();
    throw error;
  }
}

// The outcome of one bridge call made in the page: {value} or {error, type}.
export function invokeIn(page, name, args) {
  return page.evaluate(
    ([name, args]) =>
      window.__ORDALO__.core.invoke(name, args).then(
        (value) => ({ value }),
        (error) => ({ error, type: typeof error }),
      ),
    [name, args],
  );
}
