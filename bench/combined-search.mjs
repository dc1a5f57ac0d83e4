// The results of a combined search at 500 hits and at the 5,000 one result may hold, in Chromium
// through the browser host against the simulator: the time from choosing the search to the usable
// list, each step of scrolling the list through a view at a time (to its next frame), ticking one
// hit, "Alle markieren" and typing a filter letter (each to the next frame), and the longest task
// meanwhile (the long-task API reports only tasks over 50 ms), in the readings of
// support/combined-search-measure.mjs. Printed with the growth from 500 to 5,000; the list at
// 5,000 is kept as screenshots at its middle and end (test-artifacts/bench/). Run by
// bench/run-combined-search.sh.
//
//   node bench/combined-search.mjs
import { DASHBOARD_DESK } from '../tests/web/support/gallery.mjs';
import { USER, practiceScenario, startWorkspace } from '../tests/web/support/workspace.mjs';
import {
  combinedGrowthText, combinedReadingText, combinedResultOf, measureCombinedSearch,
} from './support/combined-search-measure.mjs';
import { installFrameTools, measureEach } from './support/frame-tools.mjs';
import { keepPageScreenshots } from './support/list-screenshots.mjs';

const SIZES = [500, 5000];
const SEARCH = 'Diabetes-Kontrolle';

const scenario = {
  ...practiceScenario(),
  combinedSearches: {
    users: { [USER.userId]: { physicianGroups: [], searches: [{ id: 'cs_diabetes', name: SEARCH, where: { chartNumber: ['1'] } }] } },
  },
};

const workspace = await startWorkspace({ scenario, context: DASHBOARD_DESK });
const { page } = workspace;

async function measure(size) {
  await workspace.practice.loadScenario(scenario);
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('patients'));
  await page.waitForFunction(() => document.getElementById('patients-view').dataset.ready === 'true');
  await page.click('#patient-combined-panel-tab');
  await page.waitForFunction(() => !document.getElementById('patients-view').hasAttribute('aria-busy'));
  await workspace.practice.script({
    path: '/v1/t2med/combined-searches/execute', method: 'POST', status: 200, body: combinedResultOf(size, SEARCH),
  });
  await installFrameTools(page);
  const reading = await page.evaluate(`(${measureCombinedSearch})(${size}, ${JSON.stringify(SEARCH)})`);
  if (size === SIZES.at(-1)) await keepPageScreenshots(page, `combined-search-${size}-chromium`);
  return reading;
}

try {
  const results = await measureEach(SIZES, measure);
  for (const [size, result] of results) console.log(combinedReadingText(size, result));
  console.log(combinedGrowthText(...results));
} finally {
  await workspace.close();
}
