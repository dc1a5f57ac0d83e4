// The invoice list at 500 and at 5,000 documents (pages of 500) with as many send jobs in its
// history, in the real window: the client's test variant through WebKitWebDriver against the
// simulator with the demo practice, whose invoices are replaced by copies of its first one. Reads
// "Neu laden" to the complete list, the longest stall while a search is typed, scrolling the list
// from top to bottom a view at a time and again in 25 longer steps, "Alle angezeigten auswählen"
// and one tick (each to its next frame), the longest stall while the tab "Versandstatus" opens,
// and the window's own drawing of the same list as a static page. WebKit reports no long tasks,
// so a timer that falls behind stands in for them (support/frame-tools.mjs). The list at 5,000 is
// kept as screenshots at its middle and end (test-artifacts/bench/). Run by
// bench/run-real-window.sh invoice-list.
//
//   node bench/invoice-list-real-window.mjs
import { longestText, measureEach, median } from './support/frame-tools.mjs';
import { keepWindowScreenshots } from './support/list-screenshots.mjs';
import {
  DEMO, DEMO_GROUP, READING_LIMIT_MS, openDemoWorkspace, readInPage, readWindowFloor,
} from './support/real-window.mjs';

const SIZES = [500, 5_000];
const SEARCH = 'R-2026-001';
const completeText = (size) => `${size} Rechnungen geladen. Vorschau auswählen.`;

function scenarioOf(size) {
  const invoices = DEMO.invoices[DEMO_GROUP];
  const [first] = invoices.documents;
  const documents = Array.from({ length: size }, (_, index) => ({
    ...first, invoiceId: `inv_bench_${index + 1}`, number: `R-2026-${String(index + 1).padStart(4, '0')}`,
  }));
  // One mailing per document, ninety minutes apart; every tenth was rejected and may be resent.
  const jobs = documents.map(({ invoiceId }, index) => ({
    invoiceId,
    mailState: index % 10 === 3 ? 'rejected' : 'accepted',
    smsState: 'not_required',
    canResend: index % 10 === 3,
    createdAt: new Date(Date.UTC(2025, 0, 1) + index * 90 * 60_000).toISOString(),
  }));
  return {
    ...DEMO,
    invoices: { ...DEMO.invoices, [DEMO_GROUP]: { ...invoices, options: { invoiceListPageMax: 500 }, documents, jobs } },
  };
}

// Runs in the page: the control pressed, then the time until the status reads `text`, to the next frame.
async function pressUntilStatus(selector, text) {
  const from = performance.now();
  document.querySelector(selector).click();
  await new Promise((resolve) => {
    const check = () => (document.querySelector('#invoices-view .invoice-status-text')?.textContent === text
      ? resolve() : requestAnimationFrame(check));
    check();
  });
  await window.benchFrames.next();
  return performance.now() - from;
}

// Runs in the page: scrolling top to bottom, "Alle angezeigten auswählen", one tick.
async function scrollSelectTick() {
  const frames = window.benchFrames;
  frames.longest();
  const steps = await frames.scrollThrough();
  const scrollLongest = frames.longest();
  // The list's whole length in 25 steps, as a scroll bar dragged to the end goes.
  const strides = await frames.scrollThrough({ most: 25 });
  let from = performance.now();
  document.querySelector('#invoices-view .invoice-select-all').click();
  await frames.next();
  const selectAll = performance.now() - from;
  const box = document.querySelector('#invoices-view tr.invoice-row input[type="checkbox"]');
  from = performance.now();
  box.click();
  await frames.next();
  const tick = performance.now() - from;
  return { steps, scrollLongest, strides, selectAll, tick, rows: document.querySelectorAll('#invoices-view tr.invoice-row').length };
}

const statusIs = (walk, text) => walk.waitFor(() => walk.execute(
  'return document.querySelector("#invoices-view .invoice-status-text")?.textContent === arguments[0];', [text]),
{ limit: READING_LIMIT_MS, what: `the status "${text}"` });

async function measure(size) {
  const { walk, close } = await openDemoWorkspace(scenarioOf(size));
  try {
    await walk.click(await walk.find('.nav-item[data-view="invoices"]'));
    await statusIs(walk, completeText(size));
    const load = await readInPage(walk, pressUntilStatus, ['#invoices-view .invoice-reload', completeText(size)]);

    await walk.execute('window.benchFrames.longest();');
    await walk.type(await walk.find('#invoices-view .invoice-filter-search'), SEARCH);
    await statusIs(walk, '10 Rechnungen geladen. Vorschau auswählen.');
    const typing = await walk.execute('return window.benchFrames.longest();');
    await walk.execute(`const search = document.querySelector('#invoices-view .invoice-filter-search');
      search.value = ''; search.dispatchEvent(new Event('input', { bubbles: true }));`);
    await statusIs(walk, completeText(size));

    const scrolled = await readInPage(walk, scrollSelectTick);
    if (size === SIZES.at(-1)) await keepWindowScreenshots(walk, `invoice-list-${size}-window`);

    await walk.execute('window.benchFrames.longest(); document.getElementById("invoice-history-tab").click();');
    await walk.waitFor(() => walk.execute('return document.querySelector("#invoices-view tr.invoice-history-row") !== null;'),
      { what: 'the send history' });
    // Two frames: the tasks of the switch have ended.
    await readInPage(walk, () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const historyTab = await walk.execute('return window.benchFrames.longest();');
    await walk.click(await walk.find('#invoice-list-tab'));
    await walk.waitFor(() => walk.execute('return document.querySelector("#invoices-view tr.invoice-row")?.offsetParent != null;'),
      { what: 'the list again' });
    const floor = await readWindowFloor(walk, '#invoices-view tr.invoice-row');
    return { load, typing, historyTab, floor, ...scrolled };
  } finally {
    await close();
  }
}

const sum = (values) => values.reduce((total, value) => total + value, 0);
const results = await measureEach(SIZES, measure);
for (const [size, result] of results) {
  const stepSum = sum(result.steps);
  console.log(`${size} invoices, as many send jobs: "Neu laden" to the complete list ${result.load.toFixed(0)} ms; ` +
    `longest stall while typing the search ${longestText(result.typing)}; ` +
    `scrolling top to bottom in ${result.steps.length} views ${stepSum.toFixed(0)} ms in all, median step ${median(result.steps).toFixed(1)} ms, ` +
    `longest stall ${longestText(result.scrollLongest)}; top to bottom in ${result.strides.length} longer steps ` +
    `${sum(result.strides).toFixed(0)} ms in all; "Alle angezeigten auswählen" ${result.selectAll.toFixed(0)} ms; ` +
    `one tick ${result.tick.toFixed(0)} ms; longest stall while "Versandstatus" opens ${longestText(result.historyTab)}; ` +
    `${result.rows} rows drawn at the end`);
  console.log(`${size} invoices, the window's own drawing (a static copy of the drawn list, no script): ` +
    `median step ${median(result.floor).toFixed(1)} ms in ${result.floor.length} views, slowest ${Math.max(...result.floor).toFixed(1)} ms`);
}
const [[smallSize, small], [largeSize, large]] = results;
const growth = (pick) => (pick(large) / pick(small)).toFixed(2);
console.log(`growth from ${smallSize} to ${largeSize}: median scroll step ${growth((result) => median(result.steps))}×, ` +
  `"Alle angezeigten auswählen" ${growth((result) => result.selectAll)}×, one tick ${growth((result) => result.tick)}×`);
