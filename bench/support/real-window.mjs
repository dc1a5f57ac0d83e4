// What the real-window benchmarks share: the client's test variant through WebKitWebDriver,
// signed in as the demo practice's user against the simulator on a scenario of the benchmark's
// own, and page-side readings that may run for minutes.
//
//   const { walk, close } = await openDemoWorkspace(scenario);
//   const reading = await readInPage(walk, measureSomething, [size]);
import { readFileSync } from 'node:fs';
import { signInDemoUser } from '../../tests/e2e/support/demo-walk.mjs';
import { startPractice } from '../../tests/e2e/support/practice.mjs';
import { startWalk } from '../../tests/e2e/support/webdriver.mjs';
import { frameTools } from './frame-tools.mjs';

export const DEMO = JSON.parse(readFileSync(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url), 'utf8'));
export const DEMO_GROUP = 'praxis_sonnenhof';
// Readings of the largest lists take minutes.
export const READING_LIMIT_MS = 10 * 60_000;

// The workspace signed in, with benchFrames installed; `close` ends the window and the practice.
export async function openDemoWorkspace(scenario) {
  const practice = await startPractice({ scenario });
  let walk;
  try {
    walk = await startWalk({ environment: practice.environment });
    await signInDemoUser(walk);
    await walk.execute(`(${frameTools})();`);
  } catch (error) {
    await walk?.close();
    await practice.close();
    throw error;
  }
  return {
    walk,
    async close() {
      await walk.close();
      await practice.close();
    },
  };
}

// Runs the async page function `measure` with `args` and resolves to its result. It is started
// in the page and collected when done: a script that runs for minutes would outlast the driver's
// own limit.
export async function readInPage(walk, measure, args = []) {
  await walk.execute(`window.benchReading = null;
    (${measure})(...arguments).then((result) => { window.benchReading = { result }; },
      (error) => { window.benchReading = { error: String(error) }; });`, args);
  const reading = await walk.waitFor(() => walk.execute('return window.benchReading;'),
    { limit: READING_LIMIT_MS, what: 'the readings' });
  if (reading.error) throw new Error(reading.error);
  return reading.result;
}

// Runs in the page: the page as drawn, without its scripts and with the list's drawn rows repeated
// in place of its spacers, written as a new document and scrolled through a view at a time as the
// list was. No script of the client runs then, so each step to its next frame is what the window
// itself costs to draw the same screen: the floor under the list's own scroll steps.
async function staticCopySteps(rowSelector, { repeats = 12, most = Infinity } = {}) {
  const page = document.documentElement.cloneNode(true);
  page.querySelectorAll('script').forEach((script) => script.remove());
  const body = page.querySelector(rowSelector).parentElement;
  const rows = [...body.children].filter((row) => !row.classList.contains('list-window-spacer'));
  body.replaceChildren(...Array.from({ length: repeats }, () => rows.map((row) => row.cloneNode(true))).flat());
  const frames = window.benchFrames;
  document.open();
  document.write(`<!doctype html>${page.outerHTML}`);
  document.close();
  await new Promise((resolve) => (document.readyState === 'complete' ? resolve() : window.addEventListener('load', resolve, { once: true })));
  return frames.scrollThrough({ most });
}

// The floor under a list's scroll steps (staticCopySteps; `rowSelector` finds a drawn row of the
// list): the step times. The page is replaced, so this is the last reading of a window.
export const readWindowFloor = (walk, rowSelector, options = {}) => readInPage(walk, staticCopySteps, [rowSelector, options]);
