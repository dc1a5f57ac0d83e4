// The view "Abo & Guthaben" in the signed-in workspace (browser host, real session hub, proxy and
// dispatcher) against the simulator's model of the practice's credit, which also plays the
// payment provider. The provider's page opens through the native command, answered here and
// recorded. Every case ends with at most one top-up in the simulator per confirmed dialog.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { emptyJournal, journalRecord, refuseJournalWrites, writeJournal } from '../support/attempt-journal.mjs';
import { invokeIn } from '../support/chromium.mjs';
import { DASHBOARD_DESK } from '../support/gallery.mjs';
import { answerCommand, screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, overviewSettled, startWorkspace } from '../support/workspace.mjs';

const NBSP = '\u00a0';
const CHECKOUT = '/v1/t2med/wallet/checkout';
const PRACTICE = 'praxis_linde';

// A server that reports no practice choices gives the practice-wide workspace; one that does
// gives the site-scoped workspace, whose credit view shows the stored snapshot first.
const scenario = (wallet = {}, { sites = [{ id: 'bs_linde', name: 'Praxis an der Linde', bsnr: '381234500' }], user = {}, siteScoped = false } = {}) => ({
  reportsPracticeChoices: siteScoped,
  practices: [
    { id: PRACTICE, name: 'Praxis an der Linde', sites, capabilities: allAvailable() },
    { id: 'praxis_eiche', name: 'Praxis an der Eiche', sites: [{ id: 'bs_eiche', name: 'Eiche', bsnr: '381234700' }], capabilities: allAvailable() },
  ],
  users: [{ ...USER, practices: [PRACTICE], ...user }],
  wallet: { [PRACTICE]: { balanceMicroEuro: 12_340_000, ...wallet } },
});
// A user of two practices works on one site of the practice, from which the server lets no one
// manage the credit unless the test names the site.
const siteScenario = (wallet) => scenario({ manageSites: [], ...wallet }, {
  sites: [{ id: 'bs_linde', name: 'Linde', bsnr: '381234500' }, { id: 'bs_markt', name: 'Markt', bsnr: '381234600' }],
  user: { practices: [PRACTICE, 'praxis_eiche'], homeSites: { [PRACTICE]: 'bs_linde' } },
  siteScoped: true,
});

let workspace;
let page;
let opened;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(),
    context: DASHBOARD_DESK,
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
  await answerCommand(page, 'open_stripe_checkout', (args) => {
    opened.push(args.url);
    return { value: null };
  });
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const control = (method, path, body) => workspace.practice.control(method, path, body);
const simTopups = async () => (await control('GET', '/__sim/wallet'))[PRACTICE].topups;
// The wallet requests the simulator received at `path` since the view was opened, with their
// bodies read (a new scenario leaves the request log as it was).
let logged = 0;
const walletRequests = async () => (await control('GET', '/__sim/wallet/requests')).slice(logged);
const received = async (path) => (await walletRequests())
  .filter((request) => request.path === path)
  .map((request) => ({ ...request, body: request.body ? JSON.parse(request.body) : null }));
const checkouts = () => received(CHECKOUT);
const notice = () => page.locator('#billing-view .wallet-notice').textContent();
const bannerHeading = () => page.locator('#billing-view .wallet-payment-status strong').textContent();
const topupButton = () => page.locator('#billing-view .wallet-topup > button').last();
// The check button sits in the page header's actions; it is enabled while no action runs.
const checkButton = () => page.locator('#billing-view').getByRole('button', { name: 'Zahlung & Guthaben prüfen', exact: true });
const idle = () => page.waitForFunction(() => [...document.querySelectorAll('#billing-view button')]
  .some((button) => button.textContent === 'Zahlung & Guthaben prüfen' && !button.disabled));

// `world` null keeps the simulator's world as it stands: the client started again on the same data.
async function openView(world = scenario()) {
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  opened = [];
  if (world !== null) {
    await workspace.practice.loadScenario(world);
    emptyJournal(workspace.practice);
  }
  await workspace.open('?mode=dashboard');
  // The overview shown first reads the credit too.
  await overviewSettled(page);
  logged = (await control('GET', '/__sim/wallet/requests')).length;
  await page.click('.nav-item[data-view="billing"]');
}

async function openLoaded(world) {
  await openView(world);
  await page.waitForFunction(() => !document.querySelector('#billing-view .wallet-content').hidden);
  await idle();
}

// Enters an amount and presses the top-up button; resolves with the open dialog's rows.
async function askTopup(amount) {
  await page.fill('#billing-view .wallet-topup input[type="number"]', amount);
  await topupButton().click();
  await page.waitForSelector('dialog.nv-dialog[open]');
  return page.$$eval('dialog.nv-dialog[open] dt, dialog.nv-dialog[open] dd', (cells) => cells.map((cell) => cell.textContent.trim()));
}

const dialogButton = (name) => page.locator('dialog.nv-dialog[open]').getByRole('button', { name, exact: true });

describe('top-up', () => {
  test('amounts, the dialog rows, one checkout, the provider page, reconciled to "Gutgeschrieben" once', async () => {
    await openLoaded();
    assert.equal(await page.locator('#billing-view .wallet-balance').textContent(), `12,34${NBSP}€`);
    for (const amount of ['24.99', '5000.01', '50.005']) {
      await page.fill('#billing-view .wallet-topup input[type="number"]', amount);
      await topupButton().click();
      await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Beträge prüfen'));
      await idle();
    }
    assert.equal(await page.locator('dialog.nv-dialog[open]').count(), 0);
    const rowCases = [
      ['50', [`50,00${NBSP}€`, `9,50${NBSP}€`, `59,50${NBSP}€`]],
      ['25.01', [`25,01${NBSP}€`, `4,75${NBSP}€`, `29,76${NBSP}€`]],
      ['25.50', [`25,50${NBSP}€`, `4,85${NBSP}€`, `30,35${NBSP}€`]],
    ];
    for (const [amount, values] of rowCases) {
      const cells = await askTopup(amount);
      for (const value of values) assert.ok(cells.includes(value), `${amount}: ${value} in ${cells}`);
      await dialogButton('Abbrechen').click();
      await idle();
    }
    assert.equal((await checkouts()).length, 0, 'no request for refused amounts or declined dialogs');

    await askTopup('25');
    await dialogButton('Kostenpflichtig aufladen').click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Zahlung im Browser'));
    const [sent] = await checkouts();
    assert.equal(sent.body.amountCents, 2500);
    assert.match(sent.body.attemptId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const [topup] = await simTopups();
    assert.deepEqual(opened, [topup.actionUrl]);
    assert.equal(await bannerHeading(), `25,00${NBSP}€ netto · Zahlung ausstehend`);
    assert.equal(await topupButton().textContent(), 'Offene Zahlung fortsetzen');

    // Pressed again: the open payment, never a second checkout.
    await topupButton().click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Vorhandene Zahlung'));
    assert.deepEqual(opened, [topup.actionUrl, topup.actionUrl]);

    await control('POST', '/__sim/wallet/stripe', { attemptId: topup.id, outcome: 'paid' });
    await page.clock.runFor(10_000);
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-payment-status strong').textContent.endsWith('bereitgestellt'));
    await page.clock.runFor(10_000);
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-payment-status strong').textContent.endsWith('Gutgeschrieben'));
    assert.equal(await page.locator('#billing-view .wallet-payment-status').getAttribute('data-state'), 'ready');
    assert.equal(await page.locator('#billing-view .wallet-balance').textContent(), `37,34${NBSP}€`);
    assert.equal((await checkouts()).length, 1);
    assert.equal((await simTopups()).length, 1);
    await screenshot(page, 'wallet-credited');
  });

  test('a checkout whose answer is lost: "Zahlungsstatus wird geklärt", no second checkout, the 10 s reconciliation finds the one top-up', async () => {
    await openLoaded();
    await control('POST', '/__sim/script', { path: CHECKOUT, cut: 'after' });
    await askTopup('30');
    await dialogButton('Kostenpflichtig aufladen').click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Ergebnis unklar'));
    assert.equal(await bannerHeading(), `30,00${NBSP}€ netto · Zahlungsstatus wird geklärt`);
    assert.equal(await page.locator('#billing-view .wallet-payment-status small').textContent(), 'Abgleich nicht bestätigt. Keine neue Aufladung starten; erneute Prüfung in 10 Sekunden.');
    assert.equal(await topupButton().textContent(), 'Zahlung prüfen');
    assert.equal(await page.locator('#billing-view .wallet-topup input[type="number"]').isDisabled(), true);
    await screenshot(page, 'wallet-outcome-unknown');

    await page.clock.runFor(10_000);
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-payment-status strong').textContent.endsWith('Zahlung ausstehend'));
    const topups = await simTopups();
    assert.equal(topups.length, 1);
    assert.equal(topups[0].amount_cents, 3000);
    assert.equal(await topupButton().textContent(), 'Offene Zahlung fortsetzen');
    assert.equal((await checkouts()).length, 1);
    assert.deepEqual(opened, []);
  });

  test('another workstation\'s open top-up: wallet_topup_pending re-reads and continues that payment', async () => {
    await openLoaded();
    const elsewhere = await page.evaluate((path) => window.__ORDALO__.core.invoke('connector_request', {
      path, data: { attemptId: crypto.randomUUID(), amountCents: 4000, saveMethod: false },
    }), CHECKOUT);
    await askTopup('25');
    await dialogButton('Kostenpflichtig aufladen').click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Eine Aufladung ist noch offen'));
    assert.equal(await topupButton().textContent(), 'Offene Zahlung fortsetzen');
    await idle();
    await topupButton().click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Vorhandene Zahlung'));
    assert.deepEqual(opened, [elsewhere.url]);
    assert.equal((await simTopups()).length, 1);
  });

  test('charged to the stored method: no page, polled at once', async () => {
    await openLoaded(scenario({ paymentMethod: { label: 'Visa', last4: '4242' }, directPayment: true }));
    assert.equal(await topupButton().textContent(), 'Aufladung bestätigen');
    assert.equal(await page.locator('#billing-view .wallet-method').textContent(),
      'Zahlungsart: Visa · endet auf 4242. Rechnungsdaten werden aus dem bestehenden Stripe-Kunden übernommen.');
    const cells = await askTopup('25');
    assert.match(await page.locator('dialog.nv-dialog[open]').textContent(), /Zahlung über Visa \(endet auf 4242\)\./);
    assert.ok(cells.length > 0);
    await dialogButton('Kostenpflichtig aufladen').click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Aufladung abgeschlossen. Netto-Guthaben gutgeschrieben.');
    assert.deepEqual(opened, []);
    assert.equal(await page.locator('#billing-view .wallet-balance').textContent(), `37,34${NBSP}€`);

  });

  test('a SEPA payment credited in advance holds up nothing: "SEPA-Zahlung läuft" and a new top-up allowed', async () => {
    await openLoaded(scenario({ sepaAdvanceLimitNetCents: 50000 }));
    await page.evaluate((path) => window.__ORDALO__.core.invoke('connector_request', {
      path, data: { attemptId: crypto.randomUUID(), amountCents: 2500, saveMethod: false },
    }), CHECKOUT);
    const [sepa] = await simTopups();
    await control('POST', '/__sim/wallet/stripe', { attemptId: sepa.id, outcome: 'sepa' });
    await checkButton().click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-payment-status strong').textContent.endsWith('SEPA-Zahlung läuft'));
    await idle();
    assert.equal(await topupButton().textContent(), 'Mit Stripe fortfahren');
    assert.equal(await page.locator('#billing-view .wallet-topup input[type="number"]').isDisabled(), false);
    assert.match(await page.locator('#billing-view .wallet-sepa').textContent(), /^SEPA vorläufig freigegeben: 25,00/);
  });

  test('provider links: http, another host, user information and :8443 are not opened; :443 is', async () => {
    const links = [
      ['http://checkout.stripe.com/c/pay/cs_test_a', false],
      ['https://checkout.stripe.com.evil.example/c/pay/cs_test_a', false],
      ['https://user@checkout.stripe.com/c/pay/cs_test_a', false],
      ['https://checkout.stripe.com:8443/c/pay/cs_test_a', false],
      ['https://checkout.stripe.com:443/c/pay/cs_test_a#f', true],
    ];
    for (const [url, opens] of links) {
      await openLoaded();
      await control('POST', '/__sim/script', { path: CHECKOUT, body: { url } });
      await askTopup('25');
      await dialogButton('Kostenpflichtig aufladen').click();
      await idle();
      assert.deepEqual(opened, opens ? ['https://checkout.stripe.com/c/pay/cs_test_a#f'] : [], url);
      if (!opens) assert.equal(await notice(), 'Anfrage nicht bestätigt. Verbindung prüfen und Zahlung nicht erneut auslösen.');
    }
  });

  test('a wallet write while a practice switch holds the lock answers practice_switch_busy', async () => {
    await openLoaded();
    await workspace.practice.hold('/v1/t2med/chart-switch');
    const switching = page.evaluate(() => window.__ORDALO__.core.invoke('chart_switch', { groupId: 'praxis_eiche' }).catch((error) => error));
    await workspace.practice.untilHeld('/v1/t2med/chart-switch');
    await checkButton().click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Anfrage nicht bestätigt'));
    await workspace.practice.release('/v1/t2med/chart-switch');
    await switching;
    const polls = await received('/v1/t2med/wallet/poll');
    assert.equal(polls.length, 0, 'the write never left');
  });
});

describe('a top-up across a restart', () => {
  const JOURNAL_TEXT = 'Gespeicherter Aufladeversuch kann nicht sicher gelesen werden. Zahlung und Guthaben prüfen; keine neue ' +
    'Aufladung starten.';
  const forgetButton = () => page.getByRole('button', { name: 'Offenen Aufladeversuch verwerfen' });
  afterEach(() => emptyJournal(workspace.practice));

  test('a checkout held while the client ends: after the restart the journal\'s attempt leads to the one top-up, never a second', async () => {
    await openLoaded();
    await workspace.practice.hold(CHECKOUT, 'POST');
    await askTopup('30');
    await dialogButton('Kostenpflichtig aufladen').click();
    await workspace.practice.untilHeld(CHECKOUT);
    const record = await journalRecord(page, 'top-up');
    assert.deepEqual(Object.keys(record), ['id'], 'the attempt id alone');
    assert.equal((await checkouts())[0].body.attemptId, record.id);
    // The client is gone before the server answers; the server made the top-up all the same.
    await page.goto(`${workspace.url}/login.css`);
    await workspace.practice.release(CHECKOUT);

    await openLoaded(null);
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-payment-status strong')?.textContent
      .endsWith('Zahlung ausstehend'));
    assert.equal(await topupButton().textContent(), 'Offene Zahlung fortsetzen');
    assert.equal(await forgetButton().isHidden(), true, 'the server lists the attempt');
    const [topup] = await simTopups();
    await control('POST', '/__sim/wallet/stripe', { attemptId: topup.id, outcome: 'failed' });
    await checkButton().click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-payment-status strong').textContent
      .endsWith('Nicht abgeschlossen'));
    assert.equal(await journalRecord(page, 'top-up'), null, 'settled by the server\'s list');
    assert.equal((await checkouts()).length, 0, 'no checkout since the restart');
    assert.equal((await simTopups()).length, 1);
  });

  test('an attempt the server never received stays open until it is removed on purpose; no checkout meanwhile', async () => {
    await openLoaded();
    const attemptId = '6c1f2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b';
    await invokeIn(page, 'attempt_journal', { action: 'store', area: 'top-up', record: { id: attemptId } });
    await openLoaded(null);
    await page.waitForFunction(() => !document.querySelector('#billing-view .wallet-payment-status').hidden);
    assert.equal(await bannerHeading(), 'Zahlungsstatus wird geklärt');
    assert.equal(await topupButton().textContent(), 'Zahlung prüfen');
    await topupButton().click();
    await idle();
    assert.deepEqual(await checkouts(), [], 'a reconciliation, not a checkout');
    await screenshot(page, 'wallet-attempt-after-restart');
    await forgetButton().click();
    await dialogButton('Aufladeversuch verwerfen').click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Offener Aufladeversuch verworfen.');
    assert.equal(await journalRecord(page, 'top-up'), null);
    assert.equal(await topupButton().textContent(), 'Mit Stripe fortfahren');
  });

  test('a journal that cannot be written or read refuses the checkout', async () => {
    await openLoaded();
    refuseJournalWrites(workspace.practice);
    await askTopup('25');
    await dialogButton('Kostenpflichtig aufladen').click();
    await page.waitForFunction((text) => document.querySelector('#billing-view .wallet-notice').textContent === text, JOURNAL_TEXT);
    assert.deepEqual(await checkouts(), []);

    emptyJournal(workspace.practice);
    writeJournal(workspace.practice, '{"version":1');
    await openLoaded(null);
    await page.waitForFunction((text) => document.querySelector('#billing-view .wallet-notice').textContent === text, JOURNAL_TEXT);
    await page.fill('#billing-view .wallet-topup input[type="number"]', '25');
    await topupButton().click();
    await idle();
    assert.equal(await page.locator('dialog.nv-dialog[open]').count(), 0, 'no dialog');
    assert.deepEqual(await checkouts(), []);
    await forgetButton().click();
    await dialogButton('Aufladeversuch verwerfen').click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Offener Aufladeversuch verworfen.');
    assert.equal(await journalRecord(page, 'top-up'), null);
  });
});

describe('unlock, payment method and automatic top-up', () => {
  test('loginRequired: the unlock panel, no banner; the mailed code unlocks', async () => {
    await openView(scenario({ lockedUsers: [USER.userId], topups: [{ id: 'old', amount_cents: 2500, state: 'paid', kind: 'manual', created_at: '2024-05-01T10:00:00Z' }] }));
    await page.waitForFunction(() => !document.querySelector('#billing-view .wallet-unlock').hidden);
    assert.equal(await notice(), 'Einmal per Praxis-E-Mail freigeben, um Guthaben und Aufladungen zu verwalten.');
    assert.equal(await page.locator('#billing-view .wallet-content').isHidden(), true);
    assert.equal(await page.locator('#billing-view .wallet-payment-status').isHidden(), true);
    await page.getByRole('button', { name: 'SMS-Guthaben per E-Mail freigeben' }).click();
    await page.waitForFunction(() => !document.querySelector('#billing-view .wallet-code').hidden);
    const [{ code }] = await control('GET', '/__sim/wallet/mail-codes');
    await page.fill('#billing-view .wallet-code', code);
    await page.getByRole('button', { name: 'Code bestätigen' }).click();
    await page.waitForFunction(() => !document.querySelector('#billing-view .wallet-content').hidden);
    assert.equal(await page.locator('#billing-view .wallet-unlock').isHidden(), true);
    assert.equal(await page.locator('#billing-view .wallet-balance').textContent(), `12,34${NBSP}€`);
  });

  test('automatic top-up: consent needed and cleared by typing; a new payment method refills the fields once', async () => {
    await openLoaded(scenario({ paymentMethod: { label: 'Visa', last4: '4242' } }));
    const save = page.getByRole('button', { name: 'Nachladeeinstellungen speichern' });
    const consent = page.locator('#billing-view .wallet-consent input');
    assert.deepEqual(await page.$$eval('#billing-view .wallet-auto-grid input', (inputs) => inputs.map((input) => input.value)), ['50', '10', '200']);
    assert.equal(await save.isDisabled(), true);
    await page.check('#billing-view .wallet-auto-enabled input');
    await save.click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Beträge prüfen'));
    const settingsWrites = () => received('/v1/t2med/wallet/settings');
    assert.equal((await settingsWrites()).length, 0);
    await consent.check();
    await page.fill('#billing-view .wallet-auto-grid label:first-child input', '60');
    assert.equal(await consent.isChecked(), false, 'typing clears the consent');
    await page.fill('#billing-view .wallet-auto-grid label:first-child input', '');
    await page.uncheck('#billing-view .wallet-auto-enabled input');
    assert.equal(await save.isDisabled(), true, 'an empty field alone changes nothing');
    await page.check('#billing-view .wallet-auto-enabled input');
    await page.fill('#billing-view .wallet-auto-grid label:first-child input', '60');
    await consent.check();
    await save.click();
    await page.waitForSelector('dialog.nv-dialog[open]');
    await dialogButton('Fertig').click();
    assert.equal(await notice(), 'Nachladeeinstellungen gespeichert.');
    assert.deepEqual((await settingsWrites()).map((request) => request.body),
      [{ version: 1, enabled: true, amountCents: 6000, thresholdCents: 1000, monthlyLimitCents: 20000, consent: true }]);

    await page.getByRole('button', { name: 'Zahlungsart ändern' }).click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent.startsWith('Neue Zahlungsart'));
    assert.match(opened[0], /^https:\/\/checkout\.stripe\.com\/c\/pay\/cs_test_setup_/);
    assert.equal(await page.locator('#billing-view .wallet-setup').textContent(),
      'Einrichtung bei Stripe noch offen. Bis zur Bestätigung bleibt die bisherige Zahlungsart aktiv.');
    await page.fill('#billing-view .wallet-auto-grid label:nth-child(2) input', '12');
    await control('POST', '/__sim/wallet/stripe', { setup: true, outcome: 'paid' });
    await page.clock.runFor(10_000);
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-setup').textContent.startsWith('Die neue Zahlungsart'));
    assert.equal(await page.locator('#billing-view .wallet-auto-enabled input').isChecked(), false, 'refilled: paused by the server');
    assert.equal(await page.locator('#billing-view .wallet-auto-grid label:nth-child(2) input').inputValue(), '10');
  });

  test('an empty automatic field among other changes: the save stays disabled and the view names the field; nothing is sent', async () => {
    await openLoaded(scenario({ paymentMethod: { label: 'Visa', last4: '4242' } }));
    const save = page.getByRole('button', { name: 'Nachladeeinstellungen speichern' });
    const missing = page.locator('#billing-view .wallet-auto-missing');
    const perTopup = '#billing-view .wallet-auto-grid label:first-child input';
    assert.equal(await missing.isHidden(), true);
    await page.fill(perTopup, '');
    await page.fill('#billing-view .wallet-auto-grid label:nth-child(2) input', '12');
    await page.check('#billing-view .wallet-auto-enabled input');
    await page.check('#billing-view .wallet-consent input');
    assert.equal(await save.isDisabled(), true);
    assert.equal(await missing.textContent(),
      'Zum Speichern fehlt ein Betrag in Euro mit höchstens zwei Nachkommastellen: „Je Aufladung in € netto“.');
    assert.equal(await page.getAttribute(perTopup, 'aria-invalid'), 'true');
    await screenshot(page, 'wallet-automatic-missing');
    await page.fill(perTopup, '50');
    assert.equal(await missing.isHidden(), true);
    assert.equal(await page.getAttribute(perTopup, 'aria-invalid'), 'false');
    assert.equal(await save.isDisabled(), false);
    assert.equal((await received('/v1/t2med/wallet/settings')).length, 0);
  });

  test('the line about changing the payment method stands in one block with that button, apart from the top-up button', async () => {
    await openLoaded();
    const layout = await page.evaluate(() => {
      const block = document.querySelector('#billing-view .wallet-method-block');
      const change = [...block.querySelectorAll('button')].map((button) => button.textContent);
      const setup = document.querySelector('#billing-view .wallet-setup');
      const topup = [...document.querySelectorAll('#billing-view .wallet-topup > button')].at(-1);
      return {
        change,
        setupInBlock: block.contains(setup),
        describes: document.getElementById(block.querySelector('button').getAttribute('aria-describedby')) === setup,
        topupBelowBlock: topup.getBoundingClientRect().top >= block.getBoundingClientRect().bottom && !block.contains(topup),
      };
    });
    assert.deepEqual(layout, { change: ['Zahlungsart ändern'], setupInBlock: true, describes: true, topupBelowBlock: true });
  });
});

describe('site snapshot', () => {
  test('canManageWallet false: balance and history of the snapshot, the management line, no panels, no polling', async () => {
    await openView(siteScenario({ topups: [{ id: 'open', amount_cents: 2500, state: 'paid', kind: 'automatic', created_at: '2024-05-01T10:00:00Z' }] }));
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Gespeicherter Stand der aktiven Praxis.');
    assert.equal(await page.locator('#billing-view .wallet-management-line').isVisible(), true);
    for (const part of ['.wallet-topup', '.wallet-automatic', '.wallet-unlock']) {
      assert.equal(await page.locator(`#billing-view ${part}`).isHidden(), true, part);
    }
    assert.equal(await page.locator('#billing-view .wallet-history-row small').textContent(), '01.05.2024, 12:00 · Automatisch');
    await page.clock.runFor(30_000);
    const walletPaths = (await walletRequests()).map((request) => request.path);
    assert.deepEqual(walletPaths, ['/v1/t2med/wallet/snapshot']);
    await screenshot(page, 'wallet-snapshot');
  });

  test('a snapshot with 21 top-ups, one of 0 cents or of another kind is not shown; a sandbox status is not accepted over the snapshot', async () => {
    const topup = { id: 't', amount_cents: 2500, state: 'ready', kind: 'manual', created_at: '2024-05-01T10:00:00Z' };
    const stored = (topups) => ({ mode: 'production', balanceMicroEuro: '5000000', canManageWallet: false, topups });
    const refused = [
      ['21 top-ups', Array.from({ length: 21 }, (_, index) => ({ ...topup, id: `t${index}` }))],
      ['0 cents', [{ ...topup, amount_cents: 0 }]],
      ['another kind', [{ ...topup, kind: 'gift' }]],
    ];
    await openView(siteScenario());
    const reload = page.getByRole('button', { name: 'Abo und Guthaben neu laden' });
    for (const [name, topups] of refused) {
      await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Gespeicherter Stand der aktiven Praxis.');
      await workspace.practice.script({ path: '/v1/t2med/wallet/snapshot', body: stored(topups) });
      await reload.click();
      await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Abo, Guthaben und Aufladungen sind derzeit nicht verfügbar.');
      assert.equal(await page.locator('#billing-view .wallet-content').isHidden(), true, name);
      await reload.click();
    }

    await openView(siteScenario({ manageSites: ['bs_linde'], mode: 'sandbox' }));
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Gespeicherter Stand der aktiven Praxis.');
    await workspace.practice.script({ path: '/v1/t2med/wallet/snapshot', body: { mode: 'production', balanceMicroEuro: '5000000', canManageWallet: true, topups: [] } });
    await page.getByRole('button', { name: 'Abo und Guthaben neu laden' }).click();
    await page.waitForFunction(() => document.querySelector('#billing-view .wallet-notice').textContent === 'Guthabenverwaltung derzeit nicht verfügbar. Bitte den gespeicherten Stand neu laden.');
    assert.equal(await page.locator('#billing-view .wallet-balance').textContent(), `5,00${NBSP}€`);
    assert.equal(await page.locator('#billing-view .wallet-topup').isHidden(), true);
  });
});
