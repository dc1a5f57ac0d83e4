// The overview "Praxisübersicht" in the signed-in workspace (browser host, real session hub, proxy
// and dispatcher) against the simulator's model of the practice's messaging, credit, rules and
// appointments. Timers run on the page clock: the background re-reads are counted per poll.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DASHBOARD_DESK } from '../support/gallery.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from '../support/workspace.mjs';
import { until } from '../support/until.mjs';

const NBSP = '\u00a0';
const GROUP = 'praxis_linde';
const STATISTICS = '/v1/t2med/cockpit';
const RUNTIME = '/v1/t2med/reminder-runtime/status';
const RULES = '/v1/reminder-rules';
const OUTLOOK = '/v1/t2med/reminders/outlook';
const STALE_ANNOUNCEMENT = 'Nicht alle Daten konnten geladen werden. Veraltete Werte sind gekennzeichnet; bitte neu laden.';
const ADMIN_DELIVERY = 'Diese Funktion ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';

const BERLIN_DATE = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Berlin' });
const today = () => BERLIN_DATE.format(new Date());
const rule = (id, channel, typeId, text) => ({ id, typeId, channel, enabled: true, trigger: 'before_start', minutes: 1440,
  bookingSource: 'all', text, ...(channel === 'email' ? { subject: 'Ihr Termin' } : {}) });

// The practice-wide workspace (the server reports no practice choices) of one practice that has
// sent messages unless `cockpit` says otherwise.
const scenario = ({
  cockpit = { [GROUP]: { days: [{ sms: 6, failed: 1, email: 2, rejected: 1 }, { sms: 3, unknown: 1, email: 1 }] } }, wallet = {}, rules, upcoming,
  capabilities = allAvailable(),
} = {}) => ({
  reportsPracticeChoices: false,
  practices: [{ id: GROUP, name: 'Praxis an der Linde', sites: [{ id: 'bs_linde', name: 'Linde', bsnr: '381234500' }], capabilities }],
  users: [{ ...USER, practices: [GROUP] }],
  wallet: { [GROUP]: { balanceMicroEuro: 12_340_000, ...wallet } },
  reminders: { [GROUP]: {
    types: [{ id: 't_kontrolle', name: 'Kontrolle' }],
    rules: rules ?? [rule('r_sms', 'sms', 't_kontrolle', 'Ihr Termin morgen.'), rule('r_mail', 'email', 't_kontrolle', 'Ihr Termin.')],
  } },
  cockpit: upcoming ? { ...cockpit, [GROUP]: { ...cockpit[GROUP], upcoming } } : cockpit,
});

let workspace;
let page;
// The overview's reads through the bridge, by path, in order.
let reads = [];

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(),
    context: DASHBOARD_DESK,
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
  page.on('request', (request) => {
    if (!request.url().endsWith('/__bridge/invoke')) return;
    const call = request.postDataJSON();
    if (call?.name === 'connector_request') reads.push(call.args.path);
  });
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const text = (selector) => page.locator(selector).first().textContent();
const count = (path) => reads.filter((read) => read === path).length;
const announcement = () => text('.cockpit-announcement');
const idle = () => page.waitForFunction(() => document.getElementById('practice-cockpit')?.getAttribute('aria-busy') === 'false');
const untilAnnounced = (wanted) => page.waitForFunction((expected) =>
  document.querySelector('.cockpit-announcement')?.textContent === expected, wanted);
const cardValue = (className) => text(`#practice-cockpit .${className} .cockpit-number`);
const cardHint = (className) => text(`#practice-cockpit .${className} .cockpit-hint`);
const reloadButton = () => page.getByRole('button', { name: 'Übersicht neu laden', exact: true });

async function openOverview(world = scenario(), announced = 'Kennzahlen geladen.', beforeOpen = async () => {}) {
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  await workspace.practice.loadScenario(world);
  await page.evaluate(() => sessionStorage.clear());
  await beforeOpen();
  await workspace.open('?mode=dashboard');
  await untilAnnounced(announced);
  await idle();
  reads = [];
}

// The start panel's snapshot as the panel would publish it, checked `ageMs` ago.
async function publishStart(value, ageMs) {
  await page.evaluate(async ({ state, age }) => {
    const connection = await window.NORVI.ready;
    const snapshot = {
      value: state, checkedAt: Date.now() - age, actor: window.NORVI.actor, identity: window.NORVI.identity,
      connection: JSON.stringify([connection.id, connection.address, connection.authenticationEpoch]),
    };
    window.NORVIPracticeStart = { complete: false, statusSnapshot: snapshot };
    window.dispatchEvent(new CustomEvent('norvi:practice-start', { detail: { complete: false, active: true } }));
  }, { state: value, age: ageMs });
}

// From now on the page clock moves only when told; a poll that fell due on the way is answered.
async function pauseClock() {
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1_000);
  await idle();
}

// One poll on the paused clock: the timer fires, the read it starts is answered.
async function poll() {
  const before = count(STATISTICS);
  await page.clock.runFor(5_000);
  await waitForReads(STATISTICS, before + 1);
  await idle();
}
const waitForReads = (path, wanted) => until(() => count(path) >= wanted, `${wanted} reads of ${path}`);

describe('figures', () => {
  test('a practice that has sent: cards, trend, delivery, rules and footer from the checked figures', async () => {
    await openOverview();
    assert.equal(await page.getAttribute('#practice-cockpit', 'data-presentation'), 'metrics');
    assert.equal(await page.locator('#overview-view .workspace-grid').count(), 0);
    assert.equal(await cardValue('cockpit-wallet'), `12,34${NBSP}€`);
    assert.equal(await cardHint('cockpit-wallet'), 'Aktuell · netto');
    assert.equal(await cardValue('cockpit-sms'), '9');
    assert.equal(await cardValue('cockpit-email'), '3');
    assert.equal(await cardValue('cockpit-rate'), `87,5${NBSP}%`, 'seven of eight final reports delivered');
    assert.equal(await cardHint('cockpit-rate'), '8 finale Berichte');
    assert.equal(await text('.cockpit-notices'),
      '1 SMS nicht zugestellt · 1 E-Mail abgelehnt · Versandergebnisse unklar. Im Versandverlauf prüfen');
    assert.equal(await page.locator('.cockpit-trend .cockpit-column').count(), 7);
    assert.deepEqual(await page.locator('.cockpit-trend tbody tr').last().locator('td').allTextContents(), ['3', '1']);
    assert.equal(await text('.cockpit-rules'), '2 aktive Regeln1 SMS · 1 E-MailAktive Regeln und Versandfreigabe werden getrennt geprüft.');
    assert.equal(await text('.cockpit-distribution-failed strong'), '1');
    assert.match(await text('.cockpit-footer'), /^Stand \d\d\.\d\d\.\d\d, \d\d:\d\d:\d\d · Aktualisierung alle 5 Sekunden$/);
    assert.equal(await page.locator('.cockpit-announcement.cockpit-sr-only').count(), 1, 'a loaded overview announces only to screen readers');
    await screenshot(page, 'cockpit-metrics');
  });

  test('nothing sent: first steps with an old start snapshot, the start steps with a fresh one; failed figures stay "metrics"', async () => {
    await openOverview(scenario({ cockpit: {} }));
    const open = { registered: true, accessRequired: false, avvAccepted: false, setupComplete: false };
    await publishStart(open, 61_000);
    assert.equal(await page.getAttribute('#practice-cockpit', 'data-presentation'), 'empty');
    assert.equal(await text('.cockpit-welcome h2'), 'Erste Schritte');
    assert.deepEqual(await page.locator('.cockpit-checklist li').evaluateAll((items) => items.map((item) => item.dataset.step)),
      ['sms', 'email', 'rules', 'send']);
    assert.equal(await text('.cockpit-checklist li[data-step="rules"] .ui-status'), 'Angelegt');

    await publishStart(open, 5_000);
    assert.equal(await page.getAttribute('#practice-cockpit', 'data-presentation'), 'setup');
    assert.equal(await text('.cockpit-welcome h2'), 'Praxisstart fortsetzen');
    assert.deepEqual(await page.locator('.cockpit-checklist .ui-status').allTextContents(), ['Bestätigt', 'Offen', 'Offen']);
    await screenshot(page, 'cockpit-setup');

    // No poll takes the failure meant for the reload.
    await pauseClock();
    await workspace.practice.script({ path: STATISTICS, status: 500, code: 'cockpit_unavailable' });
    await reloadButton().click();
    await untilAnnounced(STALE_ANNOUNCEMENT);
    assert.equal(await page.getAttribute('#practice-cockpit', 'data-presentation'), 'metrics');
  });

  test('figures that fail after a load stay marked " · Veraltet"; a failed credit read shows "—"', async () => {
    await openOverview();
    await pauseClock();
    await workspace.practice.script({ path: STATISTICS, status: 500, code: 'cockpit_unavailable' });
    await workspace.practice.script({ path: '/v1/t2med/wallet/status', status: 500, code: 'wallet_status_unavailable' });
    await reloadButton().click();
    await untilAnnounced(STALE_ANNOUNCEMENT);
    assert.equal(await cardValue('cockpit-sms'), '9');
    assert.equal(await cardHint('cockpit-sms'), 'Vom Anbieter angenommen · Nachrichten, keine SMS-Teile · Veraltet');
    assert.equal(await cardValue('cockpit-wallet'), '—');
    assert.equal(await cardHint('cockpit-wallet'), 'Guthaben nicht geladen · Abo & Guthaben prüfen · Veraltet');
    assert.match(await text('.cockpit-footer'), / · Veraltet · Aktualisierung alle 5 Sekunden$/);
    assert.equal(await page.locator('.cockpit-announcement.cockpit-sr-only').count(), 0);
    await screenshot(page, 'cockpit-stale');
  });

  test('an older server without the figures: the administrator texts', async () => {
    await openOverview(scenario({ cockpit: { oldServer: true } }),
      'Kennzahlen sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.');
    assert.equal(await text('.cockpit-delivery-content'), ADMIN_DELIVERY);
    assert.equal(await cardValue('cockpit-sms'), '—');
    assert.equal(await page.getByText('Trend noch nicht verfügbar.', { exact: true }).isVisible(), true);
    assert.equal(await page.locator('.cockpit-trend-content').isHidden(), true);
  });
});

describe('outlook', () => {
  test('1 € credit and 20 parts today: the credit runs out today, with the cost and the part price', async () => {
    await openOverview(scenario({ wallet: { balanceMicroEuro: 1_000_000 }, upcoming: [{ typeId: 't_kontrolle', perDay: [20, 2] }] }));
    const day = new Intl.DateTimeFormat('de-DE', { timeZone: 'UTC', weekday: 'long', day: '2-digit', month: '2-digit' })
      .format(new Date(`${today()}T12:00:00Z`));
    const warning = page.locator('.cockpit-runs-out');
    assert.equal(await warning.textContent(), `Guthaben reicht voraussichtlich bis ${day}`, 'the day\'s own final dot ends the sentence');
    assert.match(day, /^\p{L}+, \d\d\.\d\d\.$/u);
    assert.equal(await warning.getAttribute('data-tone'), 'warning');
    assert.equal(await text('.cockpit-outlook-total'), '22 SMS (22 SMS-Teile) · 22 E-Mails');
    assert.match(await text('.cockpit-outlook-content'), new RegExp(`Voraussichtlich 1,65${NBSP}€ netto · geschätzt mit 0,08${NBSP}€ je SMS-Teil`));
    assert.equal(await page.locator('.cockpit-outlook .cockpit-column').count(), 14);
    await screenshot(page, 'cockpit-outlook');
  });
});

describe('a practice without reminders', () => {
  test('reads no reminder data; the rules and the outlook say why, in the shell\'s words, instead of waiting', async () => {
    const unavailable = { state: 'unavailable', reason: 'multi_practice_feature_unavailable' };
    await openOverview(scenario({ capabilities: allAvailable({ reminders: unavailable }) }));
    const reason = 'Terminerinnerungen ist für diese Praxis noch nicht verfügbar.';
    assert.equal(await page.getAttribute('.nav-item[data-view="rules"]', 'title'), reason, 'the shell gives the same reason');
    assert.equal(await text('.cockpit-outlook-content'), reason);
    assert.equal(await text('.cockpit-rules'), `${reason}Aktive Regeln und Versandfreigabe werden getrennt geprüft.`);
    const reminderBlocks = await page.locator('.cockpit-reminders, .cockpit-outlook').allTextContents();
    assert.doesNotMatch(reminderBlocks.join(' '), /wird geladen|noch nicht geladen/);
    assert.equal(await page.locator('.cockpit-worker .dispatch-chips > *').count(), 2, 'the automatic sending shows its channels');
    await screenshot(page, 'cockpit-without-reminders');

    // A reload reads every source the practice has, and still none of the reminders'.
    await pauseClock();
    await reloadButton().click();
    await waitForReads(STATISTICS, 1);
    await idle();
    assert.equal(count('/v1/t2med/wallet/status'), 1);
    assert.deepEqual(reads.filter((path) => [RULES, RUNTIME, OUTLOOK].includes(path)), []);
    assert.equal(await text('.cockpit-outlook-content'), reason);
  });
});

describe('reads', () => {
  test('the dispatcher status is re-read every 10 s within 15 minutes of a finished setup, then every 30 s', async () => {
    // A setup finished just before the overview opened.
    await openOverview(scenario(), 'Kennzahlen geladen.', () => page.evaluate((groupId) =>
      sessionStorage.setItem('ordalo-setup-completed', JSON.stringify({ groupId, at: Date.now() })), GROUP));
    await pauseClock();
    // Every source read at one instant of the paused clock.
    await reloadButton().click();
    await untilAnnounced('Kennzahlen geladen.');
    await idle();
    reads = [];
    // Background reads keep the figures: no announcement of a foreground read from here on.
    await page.evaluate(() => {
      window.announced = [];
      const node = document.querySelector('.cockpit-announcement');
      new MutationObserver(() => window.announced.push(node.textContent)).observe(node, { childList: true, characterData: true, subtree: true });
    });
    for (let polls = 0; polls < 6; polls += 1) await poll();
    assert.equal(count(RUNTIME), 3, 'at 10, 20 and 30 s');

    await page.evaluate((groupId) => sessionStorage.setItem('ordalo-setup-completed',
      JSON.stringify({ groupId, at: Date.now() - 16 * 60_000 })), GROUP);
    for (let polls = 0; polls < 6; polls += 1) await poll();
    assert.equal(count(RUNTIME), 3 + 1, 'once in the next 30 s');
    assert.equal(count(STATISTICS), 12, 'the figures at every poll');
    assert.deepEqual(await page.evaluate(() => window.announced.filter((said) => said !== 'Kennzahlen geladen.')), []);
  });

  test('the poll stops while the view or the document is hidden and reads again when it shows', async () => {
    await openOverview();
    await pauseClock();
    await page.click('.nav-item[data-view="settings"]');
    await page.clock.runFor(30_000);
    // A barrier: whatever the fired timers sent has been answered.
    await page.waitForLoadState('networkidle');
    assert.equal(count(STATISTICS), 0);
    await page.click('.nav-item[data-view="overview"]');
    await waitForReads(STATISTICS, 1);
    await idle();
    await poll();
    assert.equal(count(STATISTICS), 2);

    // The document hidden (the window minimised): no poll either, and one read on showing again.
    const setHidden = (hidden) => page.evaluate((hide) => {
      if (hide) {
        Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      } else {
        delete document.hidden;
        delete document.visibilityState;
      }
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    await page.clock.runFor(30_000);
    await page.waitForLoadState('networkidle');
    assert.equal(count(STATISTICS), 2);
    await setHidden(false);
    await waitForReads(STATISTICS, 3);
    await idle();
  });

  test('a context change during a read discards its answer and reads afresh in the foreground', async () => {
    await openOverview();
    await workspace.practice.hold(STATISTICS);
    await reloadButton().click();
    await waitForReads(STATISTICS, 1);
    // The shell's check of the session (as in a practice switch) locks the context, then frees it.
    await page.evaluate(() => document.body.classList.add('auth-checking'));
    await untilAnnounced('Zuerst anmelden und mit der Praxis verbinden.');
    assert.equal(await cardValue('cockpit-sms'), '—', 'figures of the earlier context are gone');
    await page.evaluate(() => document.body.classList.remove('auth-checking'));
    await waitForReads(STATISTICS, 2);
    await untilAnnounced('Kennzahlen geladen.');
    assert.equal(await cardValue('cockpit-sms'), '9');

    // The held answer of the first read comes late, as an older server's: it is not shown.
    await workspace.practice.script({ path: STATISTICS, status: 404, code: 'not_found' });
    const late = page.waitForResponse((response) => response.url().endsWith('/__bridge/invoke')
      && response.request().postDataJSON()?.args?.path === STATISTICS);
    await workspace.practice.release(STATISTICS);
    await late;
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
    assert.equal(await announcement(), 'Kennzahlen geladen.');
    assert.equal(await cardValue('cockpit-sms'), '9');
  });
});
