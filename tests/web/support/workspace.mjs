// The workspace page signed in for real: the browser host's connector link saved to the
// simulator on this PC, a T2med chart login made through the native command, and then
// index.html with the session hub's start confirmed against the simulator.
//
//   const workspace = await startWorkspace({ scenario, prepare, context: { viewport } });
//   await workspace.open('?mode=dashboard');   // page, signed in, NORVI.ready settled
//   after(() => workspace.close());
//
// `host` adds options of startPracticeHost (a LAN beside this PC's server, for example).
import { openPage } from './chromium.mjs';
import { startPracticeHost } from './practice-host.mjs';

const THIS_PC = 'https://127.0.0.1:4004';
export const USER = Object.freeze({ userId: 'u_berger', username: 'anna.berger', password: 'Praxis-1' });

// Every feature the views of the workspace ask for, available.
const EVERY_FEATURE = [
  'reminders', 'reminderRules', 'reminderAssignments', 'reminderForecast', 'templates', 'invoices', 'settings',
  'sender', 'signature', 'email', 'emailTest', 'avvArchive', 'reminderPlanning', 'reminderChanges', 'backup',
  'avvAccept', 'walletAccess', 'gdtOpen', 'gdtRemove', 'fhirContext', 'tour', 'overview', 'history', 'patients',
  'recalls', 'documentation', 'consent', 'wallet', 'walletManage', 'gdtStatus', 'practiceSetup',
];
export const allAvailable = (overrides = {}) => ({
  ...Object.fromEntries(EVERY_FEATURE.map((key) => [key, { state: 'available', reason: null }])),
  ...overrides,
});

// One practice with one site, whose capability report is `capabilities`.
export const practiceScenario = (capabilities = allAvailable()) => ({
  practices: [{
    id: 'praxis_linde',
    name: 'Praxis an der Linde',
    sites: [{ id: 'bs_linde', name: 'Praxis an der Linde', bsnr: '381234500' }],
    capabilities,
  }],
  users: [{ ...USER, practices: ['praxis_linde'] }],
});

// Before each load: the draft left in the session storage under "draft" put into the compose
// view's text area, and, unless `practiceStart` is false, the practice start as the test sets it,
// complete unless the session storage holds "practice-start-open"; the practice start panel's own
// object is then kept out.
export async function standInsForLaterViews(page, { practiceStart = true } = {}) {
  await page.addInitScript((standInStart) => {
    // A blank document has no storage.
    if (window.location.protocol === 'about:') return;
    if (standInStart) {
      const stood = { complete: sessionStorage.getItem('practice-start-open') !== 'true' };
      Object.defineProperty(window, 'NORVIPracticeStart', { get: () => stood, set: () => {}, configurable: true });
    }
    document.addEventListener('DOMContentLoaded', () => {
      const area = document.querySelector('#send-view .ad-composer textarea');
      if (area) area.value = sessionStorage.getItem('draft') ?? '';
    });
  }, practiceStart);
}

// Resolves once the overview's reads of its opening have settled (or it has none to make), so
// that a test counting the requests of another view starts counting after them.
export const overviewSettled = (page) => page.waitForFunction(() => {
  const root = document.getElementById('practice-cockpit');
  const said = document.querySelector('.cockpit-announcement')?.textContent ?? '';
  return !root || (root.getAttribute('aria-busy') === 'false' && said !== 'Kennzahlen noch nicht geladen.'
    && !said.startsWith('Kennzahlen werden geladen'));
});

export async function startWorkspace({ scenario = practiceScenario(), prepare, context, allowMissing, host } = {}) {
  const practice = await startPracticeHost({ thisPc: true, t2med: true, ...host });
  let opened;
  try {
    opened = await openPage(practice, 'about:blank', { prepare, context, allowMissing });
    const { page } = opened;
    await page.goto(`${practice.url}/start.html`);
    await page.evaluate(() => window.NORVIStartup);
    await page.evaluate((id) => window.__ORDALO__.core.invoke('connect_connector', { id, trustConfirmed: false }), THIS_PC);
    await practice.loadScenario(scenario);
  } catch (error) {
    await opened?.browser.close().catch(() => {});
    await practice.close();
    throw error;
  }
  const { page, browser, tripwire } = opened;

  const signIn = () => page.evaluate(({ groupId, username, password }) =>
    window.__ORDALO__.core.invoke('chart_login', { groupId, username, password }),
  { groupId: scenario.practices[0].id, username: USER.username, password: USER.password });

  return {
    practice,
    url: practice.url,
    page,
    browser,
    tripwire,
    signIn,
    // Marks the user's guided tour as finished on the server, so that its offer stays away.
    async finishTour() {
      await signIn();
      await page.evaluate(() => window.__ORDALO__.core.invoke('connector_request',
        { path: '/v1/t2med/tutorial', data: { version: 0, action: 'complete' } }));
    },
    // Signs in (again) and opens the workspace with the given query; resolves once the session
    // hub's start has confirmed the session.
    async open(query = '?mode=dashboard') {
      await signIn();
      await page.goto(`${practice.url}/index.html${query}`);
      await page.evaluate(() => window.NORVI.ready);
      await page.waitForFunction(() => !document.body.classList.contains('auth-checking'));
      await page.evaluate(() => document.fonts.ready);
    },
    async close() {
      await browser.close();
      await practice.close();
    },
  };
}
