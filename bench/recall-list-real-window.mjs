// The recall list at 500 recalls and at the 50,000 one answer may hold, in the real window: the
// client's test variant through WebKitWebDriver against the simulator with the demo practice,
// whose recalls are replaced by as many copies of its first one, spread over its patients. The
// readings are those of bench/recall-list.mjs (support/recall-measure.mjs), then the list's
// request alone and the window's own drawing of the list as a static page. WebKit reports no
// long tasks, so a timer that falls behind stands in for them (support/frame-tools.mjs). The list
// at 50,000 is kept as screenshots at its middle and end (test-artifacts/bench/). Run by
// bench/run-real-window.sh recall-list.
//
//   node bench/recall-list-real-window.mjs
import { simulatorControl } from '../tests/e2e/support/practice.mjs';
import { measureEach, median, scrollText } from './support/frame-tools.mjs';
import { keepWindowScreenshots } from './support/list-screenshots.mjs';
import {
  DEMO, DEMO_GROUP, READING_LIMIT_MS, openDemoWorkspace, readInPage, readWindowFloor,
} from './support/real-window.mjs';
import { measureRecallList, recallGrowthText, recallReadingText } from './support/recall-measure.mjs';

const SIZES = [500, 50_000];
// A scroll step to the next frame takes about 100 ms in the window under the test X server, at 500
// recalls too: 6,800 views of 50,000 would take twelve minutes, so the list is scrolled through in
// this many steps at most.
const SCROLL_STEPS = 200;

function scenarioOf(size) {
  const [first] = DEMO.recalls[DEMO_GROUP].items;
  const patients = DEMO.patients.map((patient) => patient.id);
  const items = Array.from({ length: size }, (_, index) => ({
    ...first, id: `rc_bench_${index + 1}`, patientId: patients[index % patients.length],
  }));
  return { ...DEMO, recalls: { ...DEMO.recalls, [DEMO_GROUP]: { ...DEMO.recalls[DEMO_GROUP], items } } };
}

// The list's request made again from the page, three times, with nothing drawn: the native side's
// work on the answer and its way into the page, apart from what the view then does with it.
async function requestAlone(walk) {
  const asked = (await simulatorControl('GET', '/requests'))
    .filter((request) => request.method === 'POST' && request.path === '/v1/t2med/recalls').at(-1);
  const times = await readInPage(walk, async (body) => {
    const spent = [];
    for (let round = 0; round < 3; round += 1) {
      const from = performance.now();
      await window.NORVI.request('/v1/t2med/recalls', body);
      spent.push(performance.now() - from);
    }
    return spent;
  }, [JSON.parse(asked.body)]);
  return median(times);
}

async function measure(size) {
  const { walk, close } = await openDemoWorkspace(scenarioOf(size));
  try {
    await walk.execute('window.showView("recalls");');
    await walk.waitFor(() => walk.execute(`
      const view = document.getElementById('recalls-view');
      return view.dataset.ready === 'true' && !view.hasAttribute('aria-busy') && document.querySelector('.recall-table') !== null;`),
    { limit: READING_LIMIT_MS, what: 'the first list' });
    const reading = await readInPage(walk, measureRecallList, [size, { scrollSteps: SCROLL_STEPS }]);
    if (size === SIZES.at(-1)) await keepWindowScreenshots(walk, `recall-list-${size}-window`);
    const alone = await requestAlone(walk);
    return { ...reading, requestAlone: alone, floor: await readWindowFloor(walk, '.recall-table tbody tr[aria-rowindex]') };
  } finally {
    await close();
  }
}

const results = await measureEach(SIZES, measure);
for (const [size, result] of results) {
  console.log(recallReadingText(size, result));
  console.log(`${size} recalls: the list's request alone through the bridge ${result.requestAlone.toFixed(0)} ms (median of 3)`);
  console.log(`${size} recalls, the window's own drawing (a static copy of the drawn list, no script): ${scrollText(result.floor)}`);
}
console.log(recallGrowthText(...results));
