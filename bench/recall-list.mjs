// The recall list at 500 recalls and at the 50,000 one answer may hold, in Chromium through the
// browser host against the simulator: the time from "Liste anzeigen" to the usable list (split
// where the answer has reached the page), each step of scrolling the list through a view at a
// time (to its next frame), ticking one recall and "Alle SMS-geeigneten" (each to the next frame),
// and the longest task meanwhile (the long-task API reports only tasks over 50 ms). Printed with
// the growth from 500 to 50,000; the list at 50,000 is kept as screenshots at its middle and end
// (test-artifacts/bench/). Run by bench/run-recall-list.sh.
//
//   node bench/recall-list.mjs
import { DASHBOARD_DESK } from '../tests/web/support/gallery.mjs';
import { practiceScenario, startWorkspace } from '../tests/web/support/workspace.mjs';
import { installFrameTools, measureEach } from './support/frame-tools.mjs';
import { keepPageScreenshots } from './support/list-screenshots.mjs';
import { measureRecallList, recallGrowthText, recallReadingText } from './support/recall-measure.mjs';

const GROUP = 'praxis_linde';
const SIZES = [500, 50_000];
const PATIENTS = 200;

const patients = Array.from({ length: PATIENTS }, (_, index) => ({
  id: `p_${index + 1}`, chartNumber: String(1000 + index), firstName: 'Patient', lastName: `Nummer ${index + 1}`,
  birthDate: '1970-01-01', mobile: `+49170${String(index).padStart(7, '0')}`, email: `p${index + 1}@example.org`,
  consent: 'allowed', appointments: [],
}));
const scenarioOf = (size) => ({
  ...practiceScenario(),
  patients,
  settings: { [GROUP]: { consent: { version: 0, mode: 'strict' } } },
  smsSettings: { [GROUP]: { signature: 'Ihr Praxisteam', sender: 'PraxisLinde', dispatch: true } },
  recallTemplates: { [GROUP]: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }] } },
  recalls: {
    [GROUP]: {
      items: Array.from({ length: size }, (_, index) => ({
        id: `r${index + 1}`, patientId: `p_${(index % PATIENTS) + 1}`, typeId: 'rt_vorsorge', date: '2026-12-20',
        windowStart: '2026-12-01', windowEnd: '2027-01-31', status: 2,
      })),
    },
  },
});

const workspace = await startWorkspace({ scenario: scenarioOf(SIZES[0]), context: DASHBOARD_DESK });
const { page } = workspace;

async function measure(size) {
  await workspace.practice.loadScenario(scenarioOf(size));
  await workspace.open('?mode=dashboard');
  await page.waitForFunction(() => document.getElementById('recalls-view')?.dataset.ready === 'true');
  await page.evaluate(() => window.showView('recalls'));
  await page.waitForFunction(() => !document.getElementById('recalls-view').hasAttribute('aria-busy') &&
    document.querySelector('.recall-table') !== null, null, { timeout: 120_000 });
  await installFrameTools(page);
  const reading = await page.evaluate(measureRecallList, size);
  if (size === SIZES.at(-1)) await keepPageScreenshots(page, `recall-list-${size}-chromium`);
  return reading;
}

try {
  const results = await measureEach(SIZES, measure);
  for (const [size, result] of results) console.log(recallReadingText(size, result));
  console.log(recallGrowthText(...results));
} finally {
  await workspace.close();
}
