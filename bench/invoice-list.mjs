// The invoice list with 5,000 documents in pages of 500, in Chromium through the browser host
// against the simulator: the time from "Neu laden" to the complete list, and the longest task of
// the page while a search is typed (target: none over 50 ms). Run by bench/run-invoice-list.sh.
//
//   node bench/invoice-list.mjs [--runs N]
import { parseArgs } from 'node:util';
import { DASHBOARD_WINDOW } from '../tests/web/support/gallery.mjs';
import { practiceScenario, startWorkspace } from '../tests/web/support/workspace.mjs';

const GROUP = 'praxis_linde';
const DOCUMENTS = 5000;
const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '3' } } });
const runs = Number(options.runs);

const scenario = {
  ...practiceScenario(),
  invoices: {
    [GROUP]: {
      options: { invoiceListPageMax: 500 },
      settings: { protection: { mode: 'birthdate', unencryptedAcknowledged: false } },
    },
  },
};

const workspace = await startWorkspace({ scenario, context: { viewport: DASHBOARD_WINDOW, timezoneId: 'Europe/Berlin', locale: 'de-DE' } });
const { page } = workspace;
const complete = `${DOCUMENTS.toLocaleString('de-DE').replace('.', '')} Rechnungen geladen. Vorschau auswählen.`;
const statusIs = (text) => page.waitForFunction((wanted) =>
  document.querySelector('#invoices-view .invoice-status-text')?.textContent === wanted, text, { timeout: 120_000 });

try {
  await workspace.practice.control('POST', '/__sim/invoices/documents', { groupId: GROUP, count: DOCUMENTS });
  await workspace.open('?mode=dashboard');
  await page.click('.nav-item[data-view="invoices"]');
  await statusIs(complete);
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: 'longtask' });
  });

  const loads = [];
  const typing = [];
  for (let run = 0; run < runs; run += 1) {
    const started = await page.evaluate(() => {
      document.querySelector('#invoices-view .invoice-reload').click();
      return performance.now();
    });
    await statusIs(complete);
    loads.push(await page.evaluate((from) => performance.now() - from, started));

    await page.evaluate(() => {
      window.__longest = 0;
    });
    await page.locator('#invoices-view .invoice-filter-search').pressSequentially('R-2026-001', { delay: 80 });
    await statusIs('10 Rechnungen geladen. Vorschau auswählen.');
    typing.push(await page.evaluate(() => window.__longest));
    await page.locator('#invoices-view .invoice-filter-search').fill('');
    await statusIs(complete);
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`documents ${DOCUMENTS}, pages of 500, runs ${runs}`);
  console.log(`"Neu laden" to the complete list: median ${median(loads).toFixed(0)} ms (${loads.map((value) => value.toFixed(0)).join(', ')})`);
  // The long-task API reports only tasks over 50 ms: 0 means none.
  const longest = Math.max(...typing);
  console.log(`longest task while typing the search: ${longest === 0 ? 'none over 50 ms' : `${longest.toFixed(0)} ms`} ` +
    `(${typing.map((value) => value.toFixed(0)).join(', ')}; target ≤ 50 ms)`);
} finally {
  await workspace.close();
}
