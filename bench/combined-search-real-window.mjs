// The results of a combined search at 500 hits and at the 5,000 one result may hold, in the real
// window: the client's test variant through WebKitWebDriver against the simulator with the demo
// practice, whose search "Diabetes-Kontrolle fällig" answers with as many hits. The readings are
// those of bench/combined-search.mjs (support/combined-search-measure.mjs), then the window's own
// drawing of the list as a static page. WebKit reports no long tasks, so a timer that falls
// behind stands in for them (support/frame-tools.mjs). The list at 5,000 is kept as screenshots
// at its middle and end (test-artifacts/bench/). Run by bench/run-real-window.sh combined-search.
//
//   node bench/combined-search-real-window.mjs
import { simulatorControl } from '../tests/e2e/support/practice.mjs';
import {
  combinedGrowthText, combinedReadingText, combinedResultOf, measureCombinedSearch,
} from './support/combined-search-measure.mjs';
import { measureEach, scrollText } from './support/frame-tools.mjs';
import { keepWindowScreenshots } from './support/list-screenshots.mjs';
import { DEMO, openDemoWorkspace, readInPage, readWindowFloor } from './support/real-window.mjs';

const SIZES = [500, 5_000];
const SEARCH = 'Diabetes-Kontrolle fällig';
// A scroll step to the next frame takes about 100 ms in the window under the test X server, so
// the list is scrolled through in this many steps at most.
const SCROLL_STEPS = 200;

async function measure(size) {
  const { walk, close } = await openDemoWorkspace(DEMO);
  try {
    await walk.execute('window.showView("patients");');
    await walk.waitFor(() => walk.execute('return document.getElementById("patients-view").dataset.ready === "true";'),
      { what: 'the patient lists' });
    await walk.click(await walk.find('#patient-combined-panel-tab'));
    await walk.waitFor(() => walk.execute('return !document.getElementById("patients-view").hasAttribute("aria-busy");'),
      { what: 'the saved searches' });
    await simulatorControl('POST', '/script', {
      path: '/v1/t2med/combined-searches/execute', method: 'POST', status: 200, body: combinedResultOf(size, SEARCH),
    });
    const reading = await readInPage(walk, measureCombinedSearch, [size, SEARCH, { scrollSteps: SCROLL_STEPS }]);
    if (size === SIZES.at(-1)) await keepWindowScreenshots(walk, `combined-search-${size}-window`);
    return { ...reading, floor: await readWindowFloor(walk, '#patients-view .combined-result-row') };
  } finally {
    await close();
  }
}

const results = await measureEach(SIZES, measure);
for (const [size, result] of results) {
  console.log(combinedReadingText(size, result));
  console.log(`${size} hits, the window's own drawing (a static copy of the drawn list, no script): ${scrollText(result.floor)}`);
}
console.log(combinedGrowthText(...results));
