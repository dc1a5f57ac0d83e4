// The practice start panel of the credit view in the signed-in workspace (browser host, real
// session hub and proxy) against the simulator's onboarding, AVV, e-mail, invoice and reminder
// areas: its three modes, the steps and the one primary action, the sync, the SMS refresh queued
// behind a running action, the way back from the AVV settings, the way into the workspace, and
// the channel cards.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DASHBOARD_DESK } from '../support/gallery.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from '../support/workspace.mjs';
import { until } from '../support/until.mjs';

const PRACTICE = 'praxis_linde';
const SITE = {
  id: 'bs_linde', name: 'Praxis an der Linde', bsnr: '381234500', phone: '0621 1', street: 'Lindenweg', houseNumber: '3',
  postalCode: '68159', city: 'Mannheim', country: 'DE', email: 'linde@example.de',
};
const STATUS_PATH = '/v1/t2med/onboarding/status';
const SYNC_PATH = '/v1/t2med/onboarding/sync';
const SETUP_OPEN = 'Der Abschluss der Einrichtung ist noch nicht bestätigt. Nicht erneut registrieren; bitte Status prüfen.';
const UNCONFIRMED_SENDING = 'Der Versandstatus ist derzeit nicht bestätigt. Es wurde keine Nachricht versendet.';

// One practice with one site; `start` is its entry of the onboarding area. A practice whose start
// is not complete signs in to the setup-only workspace. A server that reports no practice choices
// gives the practice-wide workspace.
const scenario = (start = {}, { user = {} } = {}) => ({
  reportsPracticeChoices: false,
  practices: [
    { id: PRACTICE, name: 'Praxis an der Linde', sites: [SITE], capabilities: allAvailable() },
    { id: 'praxis_eiche', name: 'Praxis an der Eiche', sites: [{ id: 'bs_eiche', name: 'Eiche', bsnr: '381234700' }], capabilities: allAvailable() },
  ],
  users: [{ ...USER, practices: [PRACTICE], ...user }],
  onboarding: { demoCode: '123456', practices: { [PRACTICE]: start } },
});
const TECHNICAL = { registered: true, avvAccepted: true, setupComplete: false };
// A server that reports practice choices binds a user of two practices to one site.
const siteScenario = () => ({
  ...scenario(),
  reportsPracticeChoices: true,
  practices: scenario().practices.map((practice) => (practice.id === PRACTICE
    ? { ...practice, sites: [SITE, { id: 'bs_markt', name: 'Markt', bsnr: '381234600' }] } : practice)),
  users: [{ ...USER, practices: [PRACTICE, 'praxis_eiche'], homeSites: { [PRACTICE]: 'bs_linde' } }],
});

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({ scenario: scenario(), context: DASHBOARD_DESK });
  ({ page } = workspace);
  // Every practice start event of a page load, in order.
  await page.addInitScript(() => {
    window.startEvents = [];
    window.addEventListener('norvi:practice-start', (event) => window.startEvents.push(event.detail));
  });
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const control = (method, path, body) => workspace.practice.control(method, path, body);
let logged = 0;
// The paths the simulator received since the page was opened.
const paths = async () => (await workspace.practice.requests()).slice(logged).map((request) => request.path);
const count = async (path) => (await paths()).filter((entry) => entry === path).length;
const countAfter = async (first, path) => {
  const all = await paths();
  return all.slice(all.indexOf(first)).filter((entry) => entry === path).length;
};

async function openWorkspace(world, { beforeOpen } = {}) {
  await workspace.practice.loadScenario(world);
  await workspace.finishTour();
  logged = (await workspace.practice.requests()).length;
  await beforeOpen?.();
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('billing'));
}

const panel = () => page.locator('#live-onboarding');
const text = (selector) => page.locator(selector).textContent();
const statusLine = () => text('#live-onboarding-status');
const buttonRow = () => page.locator('#live-onboarding .live-onboarding-actions > button:not([hidden])').evaluateAll((buttons) =>
  buttons.map((button) => ({ label: button.textContent, primary: button.classList.contains('primary-button'), disabled: button.disabled })));
const stepItems = () => page.locator('#live-onboarding ol > li').evaluateAll((items) =>
  items.map((item) => ({ text: item.textContent, ready: item.dataset.ready, current: item.getAttribute('aria-current') })));
const idle = () => page.waitForFunction(() => document.getElementById('live-onboarding')?.getAttribute('aria-busy') === 'false');
const heading = (expected) => page.waitForFunction((wanted) => document.getElementById('live-onboarding-next')?.textContent === wanted, expected);

describe('modes', () => {
  test('site-scoped: hidden, no request, no event, no snapshot, not complete', async () => {
    await openWorkspace(siteScenario());
    // The wallet snapshot is read when the credit view opens; by then the panel has had its turn.
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice')?.textContent !== 'Abo & Guthaben werden geladen.');
    await page.evaluate(() => {
      window.startEvents.length = 0;
      window.dispatchEvent(new CustomEvent('norvi:sms-dispatch-changed', { detail: {} }));
      window.showView('overview');
      window.showView('billing');
    });
    await page.evaluate(() => window.NORVI.request('/v1/t2med/wallet/snapshot'));
    assert.equal(await panel().isHidden(), true);
    assert.equal(await page.locator('.live-onboarding-return').isHidden(), true);
    assert.deepEqual(await page.evaluate(() => [window.startEvents.length, window.NORVIPracticeStart.statusSnapshot, window.NORVIPracticeStart.complete]),
      [0, null, false]);
    assert.deepEqual((await paths()).filter((path) => path.startsWith('/v1/t2med/onboarding/')), []);
  });

  test('before the first answer: nothing confirmed, "Status prüfen" first and primary', async () => {
    await openWorkspace(scenario(), { beforeOpen: () => workspace.practice.hold(STATUS_PATH) });
    await workspace.practice.untilHeld(STATUS_PATH);
    assert.equal(await text('#live-onboarding h2'), 'Praxisstart fortsetzen');
    assert.equal(await text('#live-onboarding-next'), 'Praxisstatus prüfen');
    assert.equal(await statusLine(), 'Praxisstatus wird geladen.');
    assert.deepEqual((await buttonRow())[0], { label: 'Status prüfen', primary: true, disabled: true });
    assert.deepEqual(await stepItems(), [
      { text: 'Praxiszugang & AVV · nicht bestätigt', ready: 'false', current: null },
      { text: 'Einrichtung abschließen · nicht bestätigt', ready: 'false', current: null },
    ]);
    assert.equal(await page.evaluate(() => window.NORVIPracticeStart.statusSnapshot), null);
    await workspace.practice.release(STATUS_PATH);
    await idle();
  });

  test('practice-wide and complete: the event says so, the panel hides, the snapshot follows the session objects', async () => {
    await openWorkspace(scenario());
    await page.waitForFunction(() => window.NORVIPracticeStart.complete === true);
    await idle();
    assert.deepEqual(await page.evaluate(() => window.startEvents.at(-1)), { complete: true, active: false });
    assert.equal(await panel().isHidden(), true);
    assert.equal(await panel().getAttribute('data-completed-overview'), 'true');
    assert.notEqual(['unknown', 'incomplete'].includes(await page.locator('#practice-overview-status').getAttribute('data-state')), true);
    assert.match(await text('#practice-overview-status strong'), /^Einrichtung abgeschlossen · /);
    // The snapshot belongs to the actor and identity objects it was read under.
    assert.deepEqual(await page.evaluate(() => {
      const snapshot = window.NORVIPracticeStart.statusSnapshot;
      const before = [snapshot.value.setupComplete, snapshot.actor === window.NORVI.actor, JSON.parse(snapshot.connection).length];
      window.NORVI.identity = Object.freeze({ ...window.NORVI.identity });
      return [...before, window.NORVIPracticeStart.statusSnapshot];
    }), [true, true, 3, null]);
  });

  test('setup-only without registration: "Praxis registrieren" is primary, the AVV step is not offered', async () => {
    await openWorkspace(scenario({ registered: false }));
    await heading('Schritt 1 von 2 · Praxiszugang und AVV bestätigen');
    await idle();
    assert.deepEqual((await buttonRow()).map(({ label, primary }) => [label, primary]), [['Praxis registrieren', true], ['Status prüfen', false]]);
    assert.equal(await statusLine(), 'Registrieren Sie die aktive Praxis mit einer bestätigten Kontakt-E-Mail.');
    assert.equal(await text('#live-onboarding > p.chart-help'), 'Die Registrierung Ihrer Praxis ist noch nicht bestätigt.');
    assert.equal(await page.locator('.live-onboarding-channels').isHidden(), true);
  });
});

describe('technical setup', () => {
  test('step 2 of 2: details open, the sync is primary; a sync that leaves the step says so', async () => {
    await openWorkspace(scenario(TECHNICAL));
    await heading('Schritt 2 von 2 · Einrichtung abschließen');
    await idle();
    assert.equal(await page.locator('#live-onboarding .live-onboarding-details').first().evaluate((node) => node.open), true);
    assert.deepEqual(await buttonRow(), [
      { label: 'Einrichtung abschließen', primary: true, disabled: false },
      { label: 'Status prüfen', primary: false, disabled: false },
    ]);
    assert.deepEqual(await stepItems(), [
      { text: 'Praxiszugang & AVV · bestätigt', ready: 'true', current: null },
      { text: 'Einrichtung abschließen · als Nächstes', ready: 'false', current: 'step' },
    ]);
    assert.equal(await statusLine(), `Als Nächstes die Einrichtung abschließen. ${UNCONFIRMED_SENDING}`);
    await screenshot(page, 'practice-start-technical');

    // The server says completed, but the status read afterwards still has the setup open.
    await workspace.practice.script({ path: SYNC_PATH, body: { state: 'completed', setupComplete: true } });
    await page.getByRole('button', { name: 'Einrichtung abschließen', exact: true }).click();
    await page.waitForFunction((wanted) => document.getElementById('live-onboarding-status').textContent === wanted, SETUP_OPEN);
    await idle();
    assert.equal(await text('#live-onboarding-next'), 'Schritt 2 von 2 · Einrichtung abschließen');
    assert.equal(await count(SYNC_PATH), 1);
  });

  test('an SMS switch change during the sync leads to exactly one load after it; then the workspace opens', async () => {
    await openWorkspace(scenario(TECHNICAL));
    await heading('Schritt 2 von 2 · Einrichtung abschließen');
    await idle();
    await workspace.practice.hold(SYNC_PATH);
    await page.getByRole('button', { name: 'Einrichtung abschließen', exact: true }).click();
    await page.waitForFunction(() => document.getElementById('live-onboarding-status').textContent
      === 'Die Voraussetzungen zum Abschluss der Einrichtung werden geprüft …');
    await page.evaluate(() => {
      for (let round = 0; round < 2; round += 1) {
        window.dispatchEvent(new CustomEvent('norvi:sms-dispatch-changed', { detail: { groupId: 'praxis_linde' } }));
      }
    });
    await workspace.practice.release(SYNC_PATH);
    // The sync's own read and the queued one.
    await page.waitForFunction(() => document.getElementById('live-onboarding-next').textContent === 'Einrichtung abgeschlossen');
    await until(async () => (await countAfter(SYNC_PATH, STATUS_PATH)) >= 2, 'a second status read after the sync');
    await idle();
    // A later read of its own is the barrier: nothing else was queued before it.
    await page.getByRole('button', { name: 'Status prüfen', exact: true }).click();
    await until(async () => (await countAfter(SYNC_PATH, STATUS_PATH)) >= 3, 'a third status read after the sync');
    await idle();
    assert.equal(await countAfter(SYNC_PATH, STATUS_PATH), 3);
    assert.equal(await count(SYNC_PATH), 1);

    // Setup-only and complete: the panel stays and leads into the workspace.
    assert.equal(await panel().isVisible(), true);
    assert.equal(await text('#live-onboarding h2'), 'Einrichtung abgeschlossen');
    assert.deepEqual((await buttonRow())[0], { label: 'Arbeitsbereich öffnen', primary: true, disabled: false });
    assert.deepEqual(await page.evaluate(() => window.startEvents.at(-1)), { complete: true, active: false });
    // The workspace is loaded again, now without the setup restriction.
    await Promise.all([
      page.waitForEvent('load'),
      page.getByRole('button', { name: 'Arbeitsbereich öffnen', exact: true }).click(),
    ]);
    assert.equal(new URL(page.url()).search, '?mode=dashboard');
    await page.evaluate(() => window.NORVI.ready);
    assert.equal(await page.evaluate(() => window.NORVI.setupRequired), false);
    await page.waitForFunction(() => window.NORVIPracticeStart.complete === true);
    assert.equal(await panel().isHidden(), true);
  });
});

test('AVV settings: the saved notice\'s "Weiter zum Praxisstart" resumes the panel at step 2', async () => {
  await openWorkspace(scenario({ registered: true, avvAccepted: false, setupComplete: false }));
  await heading('Schritt 1 von 2 · Praxiszugang und AVV bestätigen');
  await idle();
  assert.deepEqual((await buttonRow())[0], { label: 'Praxiszugang & AVV bestätigen', primary: true, disabled: false });
  assert.equal(await statusLine(), 'Prüfen und bestätigen Sie die persönliche Praxis-AVV.');
  await page.getByRole('button', { name: 'Praxiszugang & AVV bestätigen', exact: true }).click();

  assert.equal(await page.locator('#settings-view').evaluate((view) => view.classList.contains('active-view')), true);
  assert.equal(await page.locator('#settings-avv > :first-child').evaluate((node) => node.matches('.live-onboarding-return:not([hidden])')), true);
  assert.equal(await page.evaluate(() => window.NORVIPracticeStart.awaitingAvv), true);

  await page.waitForFunction(() => document.getElementById('avv-site')?.value === 'bs_linde');
  await page.fill('#avv-representative', 'Dr. Anna Berger');
  await page.click('.avv-show');
  await page.waitForFunction(() => document.getElementById('avv-status').textContent.startsWith('Vertragsfassung zentral gespeichert.'));
  await page.check('#avv-verified');
  await page.click('.avv-accept');
  const dialog = page.locator('dialog[open]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('h2').textContent(), 'AVV erfolgreich gespeichert');
  assert.equal(await dialog.locator('.nv-dialog-primary').textContent(), 'Weiter zum Praxisstart');
  await dialog.locator('.nv-dialog-primary').click();

  await heading('Schritt 2 von 2 · Einrichtung abschließen');
  await idle();
  assert.equal(await page.locator('#billing-view').evaluate((view) => view.classList.contains('active-view')), true);
  assert.equal(await page.evaluate(() => window.NORVIPracticeStart.awaitingAvv), false);
  assert.equal(await page.locator('.live-onboarding-return').isHidden(), true);
});

describe('channel cards', () => {
  // A user of a set-up practice who lacks the personal practice access works practice-wide with
  // the start still open, so the panel and its cards stay in view.
  const withoutAccess = () => scenario({ withoutAccess: [USER.userId] });
  const card = (key) => page.locator(`.live-onboarding-channel[data-channel="${key}"]`);
  const cardButtons = (key) => card(key).locator('button').evaluateAll((buttons) => buttons.map((button) => button.textContent));
  const cardsLoaded = () => page.waitForFunction(() => document.querySelector('.live-onboarding-channel[data-channel="invoice"]')?.dataset.status === 'ready'
    && document.querySelector('.live-onboarding-channel[data-channel="email"]')?.dataset.status === 'blocked');

  test('the three cards with their badges; the SMS card never has a second button', async () => {
    await openWorkspace(withoutAccess());
    await heading('Schritt 1 von 2 · Praxiszugang und AVV bestätigen');
    await cardsLoaded();
    await idle();
    assert.deepEqual(await page.locator('.live-onboarding-channel').evaluateAll((cards) => cards.map((node) =>
      [node.dataset.channel, node.dataset.status, node.querySelector('.ui-status').textContent, node.querySelector('.ui-status').dataset.tone])), [
      ['sms', 'unknown', 'Status offen', 'neutral'],
      ['email', 'blocked', 'Voraussetzung offen', 'warning'],
      ['invoice', 'ready', 'Bereit', 'ready'],
    ]);
    assert.deepEqual(await cardButtons('sms'), ['SMS-Einstellungen öffnen']);
    assert.deepEqual(await cardButtons('email'), ['E-Mail-Einstellungen öffnen', 'Status prüfen']);
    assert.deepEqual(await cardButtons('invoice'), ['Rechnungseinstellungen öffnen', 'Status prüfen']);
    assert.equal(await page.locator('.live-onboarding-automatic .dispatch-channel').count(), 2);
    await screenshot(page, 'practice-start-channels');

    await page.getByRole('button', { name: 'SMS-Einstellungen öffnen', exact: true }).click();
    assert.equal(await page.locator('#settings-tab-sms').getAttribute('aria-selected'), 'true');
    assert.equal(await page.locator('#settings-view').evaluate((view) => view.classList.contains('active-view')), true);
  });

  test('"Status prüfen" of one card: loading label, all card buttons disabled, opened details stay open', async () => {
    await openWorkspace(withoutAccess());
    await cardsLoaded();
    await idle();
    await card('email').locator('summary').click();
    await control('POST', '/__sim/invoices/options', { groupId: PRACTICE, options: { sendEnabled: false, disabledReason: 'Signatur fehlt!?' } });
    await workspace.practice.hold('/v1/t2med/invoices/options');
    await card('invoice').getByRole('button', { name: 'Status prüfen', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('.live-onboarding-channel[data-channel="invoice"] button')?.textContent === 'Status wird geladen …');
    assert.deepEqual(await cardButtons('invoice'), ['Status wird geladen …']);
    assert.deepEqual(await cardButtons('sms'), ['SMS-Einstellungen öffnen']);
    assert.deepEqual(await page.locator('.live-onboarding-channel button').evaluateAll((buttons) => buttons.every((button) => button.disabled)), true);
    assert.equal(await card('email').locator('details').evaluate((node) => node.open), true);

    await workspace.practice.release('/v1/t2med/invoices/options');
    await page.waitForFunction(() => document.querySelector('.live-onboarding-channel[data-channel="invoice"]')?.dataset.status === 'blocked');
    assert.equal(await card('invoice').locator('details p').textContent(),
      'Rechnungsversand noch nicht bereit (Signatur fehlt); prüfen Sie die Einstellungen unter Rechnungen.');
    assert.deepEqual(await cardButtons('invoice'), ['Rechnungseinstellungen öffnen', 'Status prüfen']);
    assert.equal(await card('email').locator('details').evaluate((node) => node.open), true);
    assert.equal(await card('invoice').locator('details').evaluate((node) => node.open), false);
    assert.deepEqual(await cardButtons('sms'), ['SMS-Einstellungen öffnen']);
  });
});
