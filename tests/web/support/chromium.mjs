// Opens a page of the browser host in Debian's Chromium with the bridge shim in place:
//
//   const { page, browser } = await openPage(host, 'status.html');
//   after(() => browser.close());
//
// `window` names the host window the page plays (default "main"); its calls arrive there.
// Run inside ./scripts/in-netns: Chromium then cannot reach any network but loopback.
import { existsSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { bridgeInitScript } from './bridge-shim.mjs';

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

export async function openPage(host, path, { window = 'main' } = {}) {
  if (!existsSync(CHROMIUM)) {
    throw new Error(`${CHROMIUM} is missing; ./scripts/install-deps installs Debian's chromium`);
  }
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
  try {
    const page = await browser.newPage();
    await page.addInitScript({ content: bridgeInitScript({ window }) });
    await page.goto(new URL(path, `${host.url}/`).href);
    return { page, browser };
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
