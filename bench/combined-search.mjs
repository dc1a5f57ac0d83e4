// The results of a combined search at 500 hits and at the 5,000 one result may hold, in Chromium
// through the browser host against the simulator: the time from choosing the search to the usable
// list, each step of scrolling the list through a view at a time (to its next frame), ticking one
// hit, "Alle markieren" and typing a filter letter (each to the next frame), and the longest task
// meanwhile (the long-task API reports only tasks over 50 ms). Printed with the growth from 500
// to 5,000. Run by bench/run-combined-search.sh.
//
//   node bench/combined-search.mjs
import { DASHBOARD_DESK } from '../tests/web/support/gallery.mjs';
import { USER, practiceScenario, startWorkspace } from '../tests/web/support/workspace.mjs';
import { installFrameTools, longestText, measureEach, median, scrollText } from './support/frame-tools.mjs';

const SIZES = [500, 5000];
const SEARCH = 'Diabetes-Kontrolle';

const scenario = {
  ...practiceScenario(),
  combinedSearches: {
    users: { [USER.userId]: { physicianGroups: [], searches: [{ id: 'cs_diabetes', name: SEARCH, where: { chartNumber: ['1'] } }] } },
  },
};
// The search's answer with `size` hits, each fit for SMS and e-mail.
const resultOf = (size) => ({
  readOnly: true, resultId: `combined:bench-${size}`, searchName: SEARCH, total: size, excluded: 0,
  expiresAt: new Date(Date.now() + 600_000).toISOString(),
  items: Array.from({ length: size }, (_, index) => ({
    id: `p_${index + 1}`, revision: 1, salutation: 'Frau', firstName: 'Eva', lastName: `Muster${index + 1}`,
    number: String(index + 1), consent: 'allowed', mobile: `+49170${String(index).padStart(7, '0')}`, mobileState: 'available',
    email: `p${index + 1}@example.org`, emailState: 'available',
  })),
});

const workspace = await startWorkspace({ scenario, context: DASHBOARD_DESK });
const { page } = workspace;

async function measure(size) {
  await workspace.practice.loadScenario(scenario);
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('patients'));
  await page.waitForFunction(() => document.getElementById('patients-view').dataset.ready === 'true');
  await page.click('#patient-combined-panel-tab');
  await page.waitForFunction(() => !document.getElementById('patients-view').hasAttribute('aria-busy'));
  await workspace.practice.script({ path: '/v1/t2med/combined-searches/execute', method: 'POST', status: 200, body: resultOf(size) });
  await page.click('#combined-search-name');
  // The choice's first pointer event starts the clock.
  await page.evaluate(() => document.addEventListener('pointerdown', () => { window.benchFrom = performance.now(); },
    { capture: true, once: true }));
  await installFrameTools(page);
  await page.getByRole('option', { name: SEARCH, exact: true }).click();
  return page.evaluate(async (total) => {
    const { next: nextFrame, scrollThrough, longest } = window.benchFrames;
    const view = document.getElementById('patients-view');

    // The choice to the list drawn with its last hit counted.
    await new Promise((resolve) => {
      const check = () => (view.querySelector('.combined-results-footer')?.textContent.startsWith(`${total} von ${total} `)
        ? resolve() : requestAnimationFrame(check));
      check();
    });
    await nextFrame();
    const load = performance.now() - window.benchFrom;
    const loadLongest = longest();
    const steps = await scrollThrough();
    const timed = async (act) => {
      const from = performance.now();
      act();
      await nextFrame();
      return performance.now() - from;
    };
    const tick = await timed(() => [...view.querySelectorAll('.combined-result-row input[type="checkbox"]')].at(-1).click());
    const selectAll = await timed(() => view.querySelector('.combined-select-all').click());
    const filter = view.querySelector('.combined-results-filter');
    const typed = await timed(() => {
      filter.value = 'M';
      filter.dispatchEvent(new Event('input', { bubbles: true }));
    });
    return { load, loadLongest, steps, tick, selectAll, typed, longest: longest(), rows: view.querySelectorAll('.combined-result-row').length };
  }, size);
}

try {
  const results = await measureEach(SIZES, measure);
  for (const [size, result] of results) {
    console.log(`${size} hits: the choice to the usable list ${result.load.toFixed(0)} ms (longest task ${longestText(result.loadLongest)}); ` +
      `${scrollText(result.steps)}; ` +
      `one tick ${result.tick.toFixed(0)} ms; "Alle markieren" ${result.selectAll.toFixed(0)} ms; a filter letter ${result.typed.toFixed(0)} ms; ` +
      `longest task afterwards ${longestText(result.longest)}; ${result.rows} rows drawn`);
  }
  const [small, large] = SIZES.map((size) => results.get(size));
  const growth = (pick) => (pick(large) / pick(small)).toFixed(2);
  console.log(`growth from ${SIZES[0]} to ${SIZES[1]}: median scroll step ${growth((result) => median(result.steps))}×, ` +
    `one tick ${growth((result) => result.tick)}×, "Alle markieren" ${growth((result) => result.selectAll)}×, ` +
    `a filter letter ${growth((result) => result.typed)}×`);
} finally {
  await workspace.close();
}
