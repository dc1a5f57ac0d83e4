// The overview "Praxisübersicht" in the real window against the demo practice on a server without
// practice choices (the practice-wide workspace, whose outlook the server computes): dr.weber sees
// the figures of the last 30 days as the simulator counts them, the seven-day trend, the rules
// and automatic sending, and the 14-day outlook, whose reminders need more than the demo's credit;
// with the practice's reminders unavailable, the rules and the outlook say why instead. Screenshots
// in test-artifacts/e2e/.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { connectAndSignIn, startedAndSignedIn } from './support/demo-walk.mjs';
import { startPractice, simulatorControl as control } from './support/practice.mjs';
import { APP_ORIGIN, startWalk } from './support/webdriver.mjs';
import { practiceModel } from '../web/support/practice-model.mjs';

const DEMO = JSON.parse(readFileSync(fileURLToPath(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url)), 'utf8'));
const PRACTICE = 'praxis_sonnenhof';
const PRACTICE_WIDE = { ...DEMO, reportsPracticeChoices: false };

let practice;
let walk;
before(async () => {
  practice = await startPractice();
});
after(async () => {
  try {
    await walk?.close();
  } finally {
    await practice?.close();
  }
});

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

// The signed-in workspace shows the overview, loaded.
async function showOverview() {
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { limit: 20_000, what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return Boolean(window.NORVI?.actor) && !document.body.classList.contains("auth-checking");'),
    { limit: 20_000, what: 'the session start' });
  await walk.execute('window.showView("overview");');
  await walk.waitFor(async () => (await walk.textOf('.cockpit-announcement')) === 'Kennzahlen geladen.',
    { limit: 20_000, what: 'the figures loaded' });
}

test('dr.weber sees the overview with figures, trend and outlook', async () => {
  await control('POST', '/scenario', PRACTICE_WIDE);
  walk = await startWalk({ environment: practice.environment });
  await connectAndSignIn(walk, 'dr.weber', 'demo');
  await showOverview();

  // The same demo counted in this process: the seeded days move with the clock, so both agree.
  const expected = practiceModel(PRACTICE_WIDE).world.cockpit.statistics(PRACTICE, Date.now());
  const german = new Intl.NumberFormat('de-DE');
  assert.equal(await walk.textOf('.cockpit-sms .cockpit-number'), german.format(expected.sms.accepted));
  assert.equal(await walk.textOf('.cockpit-email .cockpit-number'), german.format(expected.email.accepted));
  assert.equal(await walk.textOf('.cockpit-wallet .cockpit-number'), '12,34\u00a0€');
  assert.equal(await walk.execute('return document.getElementById("practice-cockpit").dataset.presentation;'), 'metrics');
  const bars = await walk.execute(`return Array.from(document.querySelectorAll('.cockpit-trend .cockpit-bar-sms'),
    (bar) => bar.getBoundingClientRect().height);`);
  assert.equal(bars.length, 7);
  assert.ok(Math.max(...bars) >= 80, `the busiest day fills the chart: ${bars}`);
  assert.equal(await walk.textOf('.cockpit-rules .cockpit-rules-total'), '2 aktive Regeln');
  await screenshot('overview-1-figures');

  await walk.waitFor(async () => /^Guthaben reicht voraussichtlich bis /.test(await walk.textOf('.cockpit-runs-out') ?? ''),
    { limit: 20_000, what: 'the day the credit runs out' });
  assert.match(await walk.textOf('.cockpit-outlook-total'), /^\d+ SMS \(\d+ SMS-Teile\) · \d+ E-Mails$/);
  assert.equal(await walk.execute('return document.querySelectorAll(".cockpit-outlook .cockpit-column").length;'), 14);
  await walk.execute('document.querySelector(".cockpit-outlook").scrollIntoView({ block: "start", behavior: "instant" });');
  await screenshot('overview-2-outlook');
  await walk.close();
  walk = null;
});

test('on a practice whose reminders are unavailable, the rules and the outlook say why', async () => {
  const reminders = { state: 'unavailable', reason: 'multi_practice_feature_unavailable' };
  await control('POST', '/scenario', {
    ...PRACTICE_WIDE,
    practices: PRACTICE_WIDE.practices.map((entry) => (entry.id === PRACTICE
      ? { ...entry, capabilities: { ...entry.capabilities, reminders } } : entry)),
  });
  walk = await startWalk({ environment: practice.environment });
  await startedAndSignedIn(walk);
  await showOverview();
  const reason = 'Terminerinnerungen ist für diese Praxis noch nicht verfügbar.';
  assert.equal(await walk.textOf('.cockpit-outlook-content'), reason);
  assert.equal(await walk.textOf('.cockpit-rules p'), reason);
  await walk.execute('document.querySelector(".cockpit-reminders").scrollIntoView({ block: "start", behavior: "instant" });');
  await screenshot('overview-3-without-reminders');
});
