// Opens a page of the browser host in Debian's Chromium (its headless shell) with the bridge shim in place:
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

// Debian's headless shell: the engine of its Chromium without the desktop browser around it, which
// starts in half the time and draws a page with a third less work.
export const CHROMIUM = '/usr/bin/chromium-headless-shell';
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
    throw new Error(`${CHROMIUM} is missing; ./scripts/install-deps installs Debian's chromium-headless-shell`);
  }
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    ...host.chromium,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  try {
    const page = await browser.newPage(context);
    waitWhileAbsent(page);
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

// A condition the test waits for may read an element that a view has not drawn yet, which on a
// slow machine it often has not: Playwright ends the wait at the first error the condition
// throws. Here a throwing condition counts as not yet met, and a wait that runs out names the
// condition's last error.
function waitWhileAbsent(page) {
  const waitForFunction = page.waitForFunction.bind(page);
  let waits = 0;
  page.waitForFunction = async (condition, arg, options) => {
    if (typeof condition !== 'function') {
      return waitForFunction(condition, arg, options);
    }
    // Playwright sends a function to the page as its source text. Each wait notes its error under
    // a name of its own, so that no earlier wait's error is blamed.
    const errorName = `__ordaloWaitError${(waits += 1)}`;
    const tolerant = new Function('arg', `try {
        return (${condition})(arg);
      } catch (error) {
        window.${errorName} = String(error);
        return false;
      }`);
    try {
      return await waitForFunction(tolerant, arg, options);
    } catch (error) {
      const last = await page.evaluate((name) => window[name], errorName).catch(() => undefined);
      if (last) error.message += `\n  the condition last threw: ${last}`;
      throw error;
    }
  };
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
