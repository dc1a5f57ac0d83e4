// The invoice list with 5,000 documents in pages of 500 and a send history of 5,000 jobs, in
// Chromium through the browser host against the simulator: the time from "Neu laden" to the
// complete list, the longest task of the page while a search is typed (target: none over 50 ms),
// scrolling the list from top to bottom and selecting all, and the longest task while the tab
// "Versandstatus" opens. The scrolled list is kept as screenshots at its middle and end
// (test-artifacts/bench/). Run by bench/run-invoice-list.sh.
//
//   node bench/invoice-list.mjs [--runs N]
import { parseArgs } from 'node:util';
import { DASHBOARD_WINDOW } from '../tests/web/support/gallery.mjs';
import { practiceScenario, startWorkspace } from '../tests/web/support/workspace.mjs';
import { installFrameTools, longestText, median } from './support/frame-tools.mjs';
import { keepPageScreenshots } from './support/list-screenshots.mjs';

const GROUP = 'praxis_linde';
const DOCUMENTS = 5000;
const HISTORY = 5000;
const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '3' } } });
const runs = Number(options.runs);

// A year of mailings: one send job per document, ninety minutes apart; every tenth mail was
// rejected and may be sent again, the rest were accepted.
const jobs = Array.from({ length: HISTORY }, (_, index) => ({
  invoiceId: `inv_${(index % DOCUMENTS) + 1}`,
  mailState: index % 10 === 3 ? 'rejected' : 'accepted',
  smsState: 'not_required',
  canResend: index % 10 === 3,
  createdAt: new Date(Date.UTC(2025, 0, 1) + index * 90 * 60_000).toISOString(),
}));
const scenario = {
  ...practiceScenario(),
  invoices: {
    [GROUP]: {
      options: { invoiceListPageMax: 500 },
      settings: { protection: { mode: 'birthdate', unencryptedAcknowledged: false } },
      // The simulator's defaults: sendable invoices inv_1 … inv_5000, numbered R-2026-0001 ….
      documents: Array.from({ length: DOCUMENTS }, () => ({})),
      jobs,
    },
  },
};

const workspace = await startWorkspace({ scenario, context: { viewport: DASHBOARD_WINDOW, timezoneId: 'Europe/Berlin', locale: 'de-DE' } });
const { page } = workspace;
const complete = `${DOCUMENTS.toLocaleString('de-DE').replace('.', '')} Rechnungen geladen. Vorschau auswählen.`;
const statusIs = (text) => page.waitForFunction((wanted) =>
  document.querySelector('#invoices-view .invoice-status-text')?.textContent === wanted, text, { timeout: 120_000 });

try {
  await workspace.open('?mode=dashboard');
  await page.click('.nav-item[data-view="invoices"]');
  await statusIs(complete);
  await installFrameTools(page);

  const loads = [];
  const typing = [];
  for (let run = 0; run < runs; run += 1) {
    const started = await page.evaluate(() => {
      document.querySelector('#invoices-view .invoice-reload').click();
      return performance.now();
    });
    await statusIs(complete);
    loads.push(await page.evaluate((from) => performance.now() - from, started));

    await page.evaluate(() => window.benchFrames.longest());
    await page.locator('#invoices-view .invoice-filter-search').pressSequentially('R-2026-001', { delay: 80 });
    await statusIs('10 Rechnungen geladen. Vorschau auswählen.');
    typing.push(await page.evaluate(() => window.benchFrames.longest()));
    await page.locator('#invoices-view .invoice-filter-search').fill('');
    await statusIs(complete);
  }
  // The whole list scrolled through a view at a time, each step to its next frame, then "Alle
  // angezeigten auswählen" to its next frame.
  await page.evaluate(() => window.benchFrames.longest());
  const scrolling = await page.evaluate(async () => {
    const steps = await window.benchFrames.scrollThrough();
    const from = performance.now();
    document.querySelector('#invoices-view .invoice-select-all').click();
    await window.benchFrames.next();
    return { steps, selectAll: performance.now() - from, rows: document.querySelectorAll('#invoices-view tr.invoice-row').length };
  });
  const scrollLongest = await page.evaluate(() => window.benchFrames.longest());
  await keepPageScreenshots(page, `invoice-list-${DOCUMENTS}-chromium`);

  // The history tab drawn from the loaded history, with the list loaded beside it.
  await page.evaluate(() => window.benchFrames.longest());
  await page.click('#invoice-history-tab');
  await page.waitForSelector('#invoices-view tr.invoice-history-row');
  // Two frames: the tasks of the switch have ended.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const historyTab = await page.evaluate(() => window.benchFrames.longest());
  const historyRows = await page.locator('#invoices-view tr.invoice-history-row').count();

  console.log(`documents ${DOCUMENTS}, pages of 500, send history ${HISTORY} jobs, runs ${runs}`);
  console.log(`"Neu laden" to the complete list: median ${median(loads).toFixed(0)} ms (${loads.map((value) => value.toFixed(0)).join(', ')})`);
  // The long-task API reports only tasks over 50 ms: 0 means none.
  const longest = Math.max(...typing);
  console.log(`longest task while typing the search: ${longestText(longest)} ` +
    `(${typing.map((value) => value.toFixed(0)).join(', ')}; target ≤ 50 ms)`);
  const stepSum = scrolling.steps.reduce((sum, value) => sum + value, 0);
  console.log(`scrolling top to bottom in ${scrolling.steps.length} steps of a view: ${stepSum.toFixed(0)} ms to the frames in all, ` +
    `median step ${median(scrolling.steps).toFixed(1)} ms, slowest ${Math.max(...scrolling.steps).toFixed(1)} ms, ` +
    `longest task ${longestText(scrollLongest)}; ${scrolling.rows} rows drawn at the end`);
  console.log(`"Alle angezeigten auswählen" to the next frame: ${scrolling.selectAll.toFixed(0)} ms`);
  console.log(`longest task while "Versandstatus" opens: ${longestText(historyTab)} (${historyRows} rows drawn)`);
} finally {
  await workspace.close();
}
