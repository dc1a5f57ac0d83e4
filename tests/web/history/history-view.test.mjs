// The view "Versandverlauf" in the signed-in workspace (browser host, real session hub, proxy and
// dispatcher) against the simulator's model of the practice's sent messages: rows, filters and
// statistics, the silent 15 s re-read while an accepted SMS is open and the view is shown (page
// clock), a final report kept when a later read no longer confirms it, the focus request, and a
// change of user emptying the view within one animation frame.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { COMPOSE_WINDOW, DASHBOARD_DESK, DASHBOARD_WINDOW } from '../support/gallery.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { practiceScenario, startWorkspace } from '../support/workspace.mjs';

const PATH = '/v1/t2med/message-history';
const PRACTICE = 'praxis_linde';
const PENDING = 'h_pending';

const erika = { id: 'p_1', name: 'Erika Mustermann', number: '1001', mobile: '+491701234567' };
const max = { id: 'p_2', name: 'Max Beispiel', number: '1002', mobile: '+491609876543' };
const report = (id, status, checkedAt) => ({ providerMessageId: id, status, checkState: 'ok', checkedAt, providerStatusAt: checkedAt });
const sms = (id, createdAt, fields) => ({
  practiceId: PRACTICE, id, transport: 'production_sms', state: 'accepted', createdAt, sender: 'PraxisLinde',
  actor: { username: 'anna.berger' }, segments: 1, costMicroEuro: '79000', documentation: { status: 'documented' }, ...fields,
});

// Newest first: an open SMS, two delivered, one failed, a mail and a sandbox message. The two
// delivered ones lie on either side of the end of 14 December in Berlin.
const HISTORY = [
  sms(PENDING, '2026-12-15T09:00:00Z', { patient: erika, text: 'Ihr Befund liegt vor.', providerMessageId: '4711000101', quoteId: 'q1' }),
  sms('h_delivered_late', '2026-12-14T23:00:00.000Z', { patient: max, text: 'Bitte Impfpass mitbringen.', providerMessageId: '4711000102',
    kind: 'appointment_reminder', delivery: report('4711000102', 'delivered', '2026-12-14T23:01:00Z') }),
  sms('h_delivered', '2026-12-14T22:59:59.999Z', { patient: erika, text: 'Termin bestätigt.', providerMessageId: '4711000103',
    delivery: report('4711000103', 'delivered', '2026-12-14T23:00:30Z') }),
  sms('h_failed', '2026-12-14T08:00:00Z', { patient: max, text: 'Rezept liegt bereit.', providerMessageId: '4711000104',
    delivery: report('4711000104', 'failed', '2026-12-14T08:01:00Z') }),
  { practiceId: PRACTICE, id: 'h_mail', transport: 'production_email', state: 'accepted', createdAt: '2026-12-13T10:00:00Z',
    patient: erika, recipient: 'erika@example.org', subject: 'Ihre Rechnung', text: 'Anbei Ihre Rechnung.', kind: 'invoice' },
  { practiceId: PRACTICE, id: 'h_sandbox', transport: 'sandbox_sms', state: 'accepted', createdAt: '2026-12-12T10:00:00Z',
    patient: erika, text: 'Test', test: true },
];
const scenario = { ...practiceScenario(), history: { deliverySync: { available: true, failed: false }, items: HISTORY } };

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({
    scenario,
    context: DASHBOARD_DESK,
    // Natural time until a test pauses the clock.
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const view = () => page.locator('#history-view');
const status = () => page.locator('#history-view .history-status').textContent();
const loaded = () => page.waitForFunction(() => {
  const root = document.getElementById('history-view');
  return root.dataset.ready === 'true' && !root.hasAttribute('aria-busy') && Boolean(root.querySelector('.history-stats:not([hidden])'));
});

// A fresh world and sign-in, the view shown from the navigation, its first read done.
async function openView() {
  // The last test's workspace must not meet the end of its session while the next one starts; a
  // style sheet of the host is a page with the bridge and without the session hub.
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  await workspace.practice.loadScenario(scenario);
  await workspace.open('?mode=dashboard');
  await page.click('.nav-item[data-view="history"]');
  await loaded();
}

const rows = () => page.$$eval('#history-view .history-row', (list) => list.map((row) => ({
  id: JSON.parse(row.dataset.key)[1],
  badge: row.querySelector('.history-badge').textContent,
  line: row.querySelector('.history-status-line')?.textContent ?? '',
})));
const ids = async () => (await rows()).map((row) => row.id);
const figures = () => page.$$eval('#history-view .history-figures > *', (parts) => parts.map((part) => part.textContent));

async function reload() {
  await page.getByRole('button', { name: 'Versandverlauf neu laden' }).click();
  await loaded();
}

describe('rows, statistics and filters', () => {
  test('the practice\'s messages with their badges, the statistics over real SMS and the notes', async () => {
    await openView();
    assert.deepEqual(await rows(), [
      { id: PENDING, badge: 'Offen', line: 'Vom SMS-Anbieter angenommen · Zustellbericht steht noch aus' },
      { id: 'h_delivered_late', badge: 'Zugestellt', line: '' },
      { id: 'h_delivered', badge: 'Zugestellt', line: '' },
      { id: 'h_failed', badge: 'Nicht zugestellt', line: '' },
      { id: 'h_mail', badge: 'Angenommen', line: 'Kein Zustellnachweis' },
      { id: 'h_sandbox', badge: 'Anderer Versandweg', line: '' },
    ]);
    assert.equal(await status(), '6 von 6 Einträgen');
    assert.deepEqual(await figures(), ['Bestätigte Zustellquote: 66,7 %', '2 zugestellt / 3 finale Berichte (1 nicht zugestellt)',
      '1 offen · 0 unklar · 0 nicht versendet']);
    assert.equal(await page.locator('#history-view .history-scope').textContent(), 'Basis: 4 echte SMS in 6 Einträgen nach ' +
      'Suche/Datum/Kanal, vor Zustellstatusfilter. Max. 100 neueste Einträge. Sandbox und E-Mail ausgeschlossen.');
    assert.match(await page.locator('#history-view .history-sync-quiet').textContent(), /alle 15 Sekunden geprüft/);
    assert.equal(await page.locator('#history-view .history-sync-notice').isHidden(), true, 'no sync warning');
    assert.equal(await page.locator('.nav-item[data-view="history"]').getAttribute('aria-current'), 'page');

    await page.click('#history-view .history-row[data-key*="h_pending"] > summary');
    const details = await page.$$eval('#history-view .history-row[open] .history-detail', (items) =>
      Object.fromEntries(items.map((item) => [item.children[0].textContent, item.children[1].textContent])));
    assert.equal(details.Kosten, '0,079 € netto');
    assert.equal(details.Versandannahme, 'Vom SMS-Anbieter angenommen');
    assert.equal(details.Statusabgleich, 'Kein gültiger Zustellbericht vorhanden');
    assert.equal(details.Patient, 'Erika Mustermann · #1001');
    await screenshot(page, 'history-dashboard');
  });

  test('channel, delivery state, search and a to-date that ends at 23:59:59.999 local time', async () => {
    await openView();
    const reset = page.getByRole('button', { name: 'Filter zurücksetzen' });
    assert.equal(await reset.isHidden(), true);

    await page.selectOption('#history-delivery-filter', 'delivered');
    assert.deepEqual(await ids(), ['h_delivered_late', 'h_delivered']);
    assert.equal(await status(), '2 von 6 Einträgen');
    assert.deepEqual((await figures())[0], 'Bestätigte Zustellquote: 66,7 %', 'statistics before the delivery filter');

    await page.selectOption('#history-channel-filter', 'email');
    assert.equal(await page.locator('#history-delivery-filter').inputValue(), 'all');
    assert.equal(await page.locator('#history-delivery-filter').isDisabled(), true);
    assert.deepEqual(await ids(), ['h_mail']);
    assert.deepEqual(await figures(), ['Bestätigte Zustellquote: —', '0 zugestellt / 0 finale Berichte (0 nicht zugestellt)',
      '0 offen · 0 unklar · 0 nicht versendet']);
    assert.match(await page.locator('#history-view .history-scope').textContent(), / Keine finalen Zustellberichte\.$/);

    await page.selectOption('#history-channel-filter', 'sms');
    assert.equal(await page.locator('#history-delivery-filter').isDisabled(), false);
    assert.deepEqual(await ids(), [PENDING, 'h_delivered_late', 'h_delivered', 'h_failed', 'h_sandbox']);

    await page.fill('#history-search', '  IMPFPASS ');
    assert.deepEqual(await ids(), ['h_delivered_late']);
    await page.fill('#history-search', 'Terminerinnerung');
    assert.deepEqual(await ids(), ['h_delivered_late'], 'the kind label is searched');
    await page.fill('#history-search', 'niemand');
    assert.deepEqual(await page.$$eval('#history-view .history-empty > *', (parts) => parts.map((part) => part.textContent)),
      ['Keine passenden Nachrichten.', 'Suche oder Zeitraum anpassen.']);

    await reset.click();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'history-search');
    assert.equal(await reset.isHidden(), true);
    await page.fill('#history-to', '2026-12-14');
    assert.deepEqual(await ids(), ['h_delivered', 'h_failed', 'h_mail', 'h_sandbox']);
    await page.fill('#history-from', '2026-12-15');
    await page.fill('#history-to', '');
    assert.deepEqual(await ids(), [PENDING, 'h_delivered_late']);
  });

  test('a focus request opens its row, or names a message outside the latest entries', async () => {
    await openView();
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi-history-focus', { detail: 'h_failed' })));
    assert.equal(await page.evaluate(() => document.activeElement.closest('.history-row')?.open), true);
    assert.equal(await page.evaluate(() => JSON.parse(document.activeElement.closest('.history-row').dataset.key)[1]), 'h_failed');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi-history-focus', { detail: 'h_gone' })));
    assert.equal(await status(), 'Der zugehörige Auftrag ist in den 100 neuesten Einträgen dieser Praxis nicht verfügbar.');
  });
});

describe('delivery updates', () => {
  // Records every silent re-read from now on: its status line appears synchronously when the
  // timer fires.
  const watchRefreshes = () => page.evaluate(() => {
    window.historyRefreshes = 0;
    const line = document.querySelector('#history-view .history-status');
    new MutationObserver(() => {
      if (line.textContent === 'Zustellstatus wird aktualisiert …') window.historyRefreshes += 1;
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
  const refreshes = () => page.evaluate(() => window.historyRefreshes);
  async function pauseClock() {
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1000);
  }

  test('every 15 s while an accepted SMS is open and the view shown; not while hidden; not once delivered', async () => {
    await openView();
    await pauseClock();
    await watchRefreshes();

    await page.clock.runFor(15_000);
    await loaded();
    assert.equal(await refreshes(), 1, 'one silent re-read after 15 s');

    await page.evaluate(() => window.showView('overview'));
    await page.clock.runFor(45_000);
    assert.equal(await refreshes(), 1, 'none while the view is hidden');

    await page.evaluate(() => window.showView('history'));
    await workspace.practice.control('POST', '/__sim/history/delivery', { id: PENDING, status: 'delivered', checkState: 'ok' });
    await page.clock.runFor(15_000);
    await loaded();
    assert.equal(await refreshes(), 2, 're-read again once shown');
    assert.equal((await rows())[0].badge, 'Zugestellt');
    assert.deepEqual(await figures(), ['Bestätigte Zustellquote: 75 %', '3 zugestellt / 4 finale Berichte (1 nicht zugestellt)',
      '0 offen · 0 unklar · 0 nicht versendet']);

    await page.clock.runFor(45_000);
    assert.equal(await refreshes(), 2, 'nothing open, no timer');
    await page.clock.resume();
  });

  test('a delivered report stays, marked stale, when the next read returns it pending with a failed check', async () => {
    await openView();
    await workspace.practice.control('POST', '/__sim/history/delivery', { id: PENDING, status: 'delivered', checkState: 'ok' });
    await reload();
    assert.deepEqual((await rows())[0], { id: PENDING, badge: 'Zugestellt', line: '' });

    await workspace.practice.control('POST', '/__sim/history/delivery', { id: PENDING, status: 'pending', checkState: 'unavailable' });
    await reload();
    assert.deepEqual((await rows())[0], { id: PENDING, badge: 'Zugestellt',
      line: 'Zustellabgleich fehlgeschlagen · Letzter bekannter Bericht · Abgleich nicht aktuell' });
    assert.equal(await page.getAttribute('#history-view .history-row[data-key*="h_pending"]', 'data-stale'), 'true');
    assert.equal(await page.locator('#history-view .history-sync-notice').textContent(),
      'Einzelne Zustellberichte sind veraltet. Abgleich nicht aktuell.');
    assert.equal((await figures())[0], 'Bestätigte Zustellquote: 75 %');
    await screenshot(page, 'history-stale-report');
  });

  test('a failed re-read keeps the rows and says the list may be outdated; a failed first read shows the failure', async () => {
    await openView();
    await workspace.practice.script({ path: PATH, status: 500, body: { error: 'internal_error' } });
    await reload();
    assert.equal((await ids()).length, 6);
    assert.equal(await page.locator('#history-view .history-sync-notice').textContent(),
      'Neu laden fehlgeschlagen. Angezeigter Stand kann veraltet sein. Verbindung prüfen und neu laden.');

    // A malformed answer to the first read of a new page fails it as a whole.
    await workspace.practice.script({ path: PATH, status: 200, body: { items: [{ id: 'h1' }, 'kaputt'] } });
    await workspace.open('?mode=dashboard');
    await page.evaluate(() => window.showView('history'));
    await page.waitForFunction(() => document.querySelector('#history-view .history-status').textContent === 'Versandverlauf nicht geladen.');
    assert.deepEqual(await page.$$eval('#history-view .history-empty > *', (parts) => parts.map((part) => part.textContent)), [
      'Versandverlauf nicht geladen.',
      'Verbindung und Anmeldung prüfen, anschließend „Neu laden“ wählen. Wenn das Problem bleibt, wenden Sie sich an Ihren Administrator.',
    ]);
  });
});

describe('the owner', () => {
  test('another user empties the view within one animation frame', async () => {
    await openView();
    const after = await page.evaluate(() => new Promise((resolve) => {
      const count = () => document.querySelectorAll('#history-view .history-row').length;
      const before = count();
      // The session hub replaces the actor object when the user changes.
      window.NORVI.actor = Object.freeze({ ...window.NORVI.actor, userId: 'u_other', username: 'other' });
      requestAnimationFrame(() => resolve({
        before,
        after: count(),
        stats: document.querySelector('#history-view .history-stats').hidden,
        status: document.querySelector('#history-view .history-status').textContent,
      }));
    }));
    assert.deepEqual(after, { before: 6, after: 0, stats: true, status: 'Zuerst anmelden oder Versandverlauf neu laden.' });
  });
});

describe('window sizes', () => {
  test('a workspace window a little narrower than the demo PC\'s keeps the filter row inside the view once a search shows the reset button', async () => {
    await openView();
    // WebKitGTK's scrollbar and fonts take about as much from the demo PC's 1280 px window.
    await page.setViewportSize({ width: 1200, height: DASHBOARD_WINDOW.height });
    try {
      await page.fill('#history-search', 'Impfpass');
      await page.getByRole('button', { name: 'Filter zurücksetzen' }).waitFor();
      const overrun = await page.evaluate(() => {
        const right = document.querySelector('#history-view .history-filters').parentElement.getBoundingClientRect().right;
        return [...document.querySelectorAll('#history-view .history-filters > *')]
          .filter((cell) => cell.getBoundingClientRect().right > right + 0.5).map((cell) => cell.className);
      });
      assert.deepEqual(overrun, [], 'every filter within the view');
      await screenshot(page, 'history-filters-search');
    } finally {
      await page.setViewportSize(DASHBOARD_WINDOW);
    }
  });

  test('in the message window\'s size the rows take two columns and the table head gives way to cell labels', async () => {
    await openView();
    await page.setViewportSize(COMPOSE_WINDOW);
    try {
      assert.equal(await page.locator('#history-view .history-table-head').isHidden(), true);
      assert.equal(await page.locator('#history-view .history-row .history-cell-label').first().isVisible(), true);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
      assert.equal(overflow, 0, 'nothing wider than the window');
      await page.click('#history-view .history-row[data-key*="h_mail"] > summary');
      await screenshot(page, 'history-message-window');
    } finally {
      await page.setViewportSize(DASHBOARD_WINDOW);
    }
  });
});
