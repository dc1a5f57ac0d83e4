// The recall list at 500 recalls and at the 50,000 one answer may hold, in the real window: the
// client's test variant through WebKitWebDriver against the simulator with the demo practice,
// whose recalls are replaced by as many copies of its first one, spread over its patients. The
// readings are those of bench/recall-list.mjs (support/recall-measure.mjs); WebKit reports no long
// tasks, so a timer that falls behind stands in for them (support/frame-tools.mjs). Run by
// bench/run-recall-list-real-window.sh.
//
//   node bench/recall-list-real-window.mjs
import { readFileSync } from 'node:fs';
import { signInDemoUser } from '../tests/e2e/support/demo-walk.mjs';
import { startPractice } from '../tests/e2e/support/practice.mjs';
import { startWalk } from '../tests/e2e/support/webdriver.mjs';
import { frameTools, measureEach } from './support/frame-tools.mjs';
import { measureRecallList, recallGrowthText, recallReadingText } from './support/recall-measure.mjs';

const SIZES = [500, 50_000];
const DEMO = JSON.parse(readFileSync(new URL('../tools/connector-sim/scenarios/demo.json', import.meta.url), 'utf8'));
const GROUP = 'praxis_sonnenhof';
// A scroll step to the next frame takes about 100 ms in the window under the test X server, at 500
// recalls too: 6,800 views of 50,000 would take twelve minutes, so the list is scrolled through in
// this many steps at most.
const SCROLL_STEPS = 200;
// The readings at 50,000 take minutes.
const READING_LIMIT_MS = 10 * 60_000;

function scenarioOf(size) {
  const [first] = DEMO.recalls[GROUP].items;
  const patients = DEMO.patients.map((patient) => patient.id);
  const items = Array.from({ length: size }, (_, index) => ({
    ...first, id: `rc_bench_${index + 1}`, patientId: patients[index % patients.length],
  }));
  return { ...DEMO, recalls: { ...DEMO.recalls, [GROUP]: { ...DEMO.recalls[GROUP], items } } };
}

async function measure(size) {
  const practice = await startPractice({ scenario: scenarioOf(size) });
  let walk;
  try {
    walk = await startWalk({ environment: practice.environment });
    await signInDemoUser(walk);
    await walk.execute('window.showView("recalls");');
    await walk.waitFor(() => walk.execute(`
      const view = document.getElementById('recalls-view');
      return view.dataset.ready === 'true' && !view.hasAttribute('aria-busy') && document.querySelector('.recall-table') !== null;`),
    { limit: READING_LIMIT_MS, what: 'the first list' });
    await walk.execute(`(${frameTools})();`);
    // Started in the page and collected when done: a script that runs for minutes would outlast
    // the driver's own limit.
    await walk.execute(`window.benchReading = null;
      (${measureRecallList})(arguments[0], { scrollSteps: arguments[1] }).then((result) => { window.benchReading = result; },
        (error) => { window.benchReading = { error: String(error) }; });`, [size, SCROLL_STEPS]);
    const result = await walk.waitFor(() => walk.execute('return window.benchReading;'),
      { limit: READING_LIMIT_MS, what: `the readings at ${size}` });
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    await walk?.close();
    await practice.close();
  }
}

const results = await measureEach(SIZES, measure);
for (const [size, result] of results) console.log(recallReadingText(size, result));
console.log(recallGrowthText(...results));
