// The view "Recalls" in the signed-in workspace (browser host, real session hub, proxy and
// dispatcher) against the simulator's recalls: the request body and its two conditional keys,
// the periods on the page clock, an incomplete answer, the exclusions of the SMS select-all, the
// consent modes, a refused custom period, the search field's placeholder at the dashboard's widths,
// and the reload after a send that keeps the rest of the selection.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { practiceScenario, startWorkspace } from '../support/workspace.mjs';

const PATH = '/v1/t2med/recalls';
// 15 December in Berlin: the next quarter lies in the next year.
const NOW = new Date('2026-12-15T10:00:00+01:00');
const INCOMPLETE = 'Die vollständige Recall-Liste ist nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';

const patient = (number, fields = {}) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: `+4917000${number}`, email: `p${number}@example.org`, consent: 'allowed', appointments: [],
  ...fields,
});
const recall = (id, patientId, fields = {}) => ({
  id, patientId, typeId: 'rt_vorsorge', date: '2026-12-20', windowStart: '2026-12-01', windowEnd: '2027-01-31', status: 2,
  ...fields,
});

// Eligible: r1, r2, r9; each other recall is left out for one reason.
const RECALLS = [
  recall('r1', 'p_1'),
  recall('r2', 'p_2', { status: null }),
  recall('r3', 'p_1', { date: '2026-12-21' }),
  recall('r4', 'p_4', { status: 3, date: '2026-12-22' }),
  recall('r5', 'p_5', { date: '2026-12-23' }),
  recall('r6', 'p_6', { date: '2026-12-24' }),
  recall('r7', 'p_7', { date: '2026-12-25', hasAppointment: true }),
  recall('r8', 'p_8', { date: '2026-12-26', dispatchEligible: false }),
  recall('r9', 'p_9', { date: '2026-12-27', status: 6 }),
];
const PATIENTS = [patient(1), patient(2), patient(4), patient(5, { consent: 'unknown' }), patient(6, { consent: 'not_allowed' }),
  patient(7), patient(8), patient(9)];

const scenario = ({ consent = 'strict', recalls = {} } = {}) => ({
  ...practiceScenario(),
  patients: PATIENTS,
  settings: { praxis_linde: { consent: { version: 0, mode: consent } } },
  smsSettings: { praxis_linde: { signature: 'Ihr Praxisteam', sender: 'PraxisLinde', dispatch: true } },
  recallTemplates: { praxis_linde: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }] } },
  recalls: { praxis_linde: { items: RECALLS, privateGroups: [{ id: 'pg_a', name: 'Privat A' }], ...recalls } },
});

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({ scenario: scenario(), context: { viewport: { width: 1280, height: 900 } } });
  ({ page } = workspace);
  await page.clock.setFixedTime(NOW);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const listRequests = async () => (await workspace.practice.requests())
  .filter((request) => request.path === PATH).map((request) => JSON.parse(request.body));
const status = () => page.locator('.recall-status').textContent();
const idle = () => page.waitForFunction(() => !document.getElementById('recalls-view').hasAttribute('aria-busy'));

// Opens the view; its first list loads by itself.
async function openView(given = scenario()) {
  await workspace.practice.loadScenario(given);
  await workspace.open('?mode=dashboard');
  await page.waitForFunction(() => document.getElementById('recalls-view').dataset.ready === 'true');
  assert.equal(await page.evaluate(() => window.showView('recalls')), true);
  await page.waitForFunction((waiting) => !document.getElementById('recalls-view').hasAttribute('aria-busy') &&
    !waiting.includes(document.querySelector('.recall-status').textContent),
  ['Die Recall-Liste wird beim Öffnen automatisch geladen.', 'Recalls werden aus T2med geladen …']);
}

async function showList() {
  await page.click('.recall-submit');
  await idle();
}

// The recall rows drawn, without the rows that stand for those not drawn.
const RECALL_ROWS = '.recall-table tbody tr:not(.list-window-spacer)';
const selectedIds = () => page.$$eval(RECALL_ROWS, (rows) => rows
  .filter((row) => row.querySelector('input[type="checkbox"]').checked)
  .map((row) => row.querySelector('input').getAttribute('aria-label')));
const label = (number) => `Recall Vorsorge für Patient ${number} auswählen`;

describe('the request', () => {
  test('keys in order; billingGroup only after private groups were offered, norviReminder only when chosen', async () => {
    await openView();
    const [first] = (await listRequests()).slice(-1);
    assert.deepEqual(first, { basis: 'window', from: '2026-12-15', to: '2026-12-15', type: '', status: 'all', search: '',
      all: true, page: 0 }, 'the first load knows no groups and no reminder status');
    assert.match(await status(), /^9 Treffer · Stand \d\d\.\d\d\.\d{4}, \d\d:\d\d$/);

    await showList();
    assert.deepEqual(Object.keys((await listRequests()).at(-1)),
      ['basis', 'from', 'to', 'type', 'status', 'search', 'all', 'page', 'billingGroup']);
    assert.deepEqual(await page.$$eval('select[name="billingGroup"] option', (options) => options.map((option) => option.textContent)),
      ['Alle meiner Praxis', 'Nur KV', 'Privat: Privat A']);

    await page.click('.recall-more-filters > summary');
    await page.selectOption('select[name="reminder"]', 'not_reminded');
    assert.equal(await status(), 'Filter geändert. Mit „Liste anzeigen“ neu suchen.');
    await page.selectOption('select[name="billingGroup"]', 'kv');
    await showList();
    const last = (await listRequests()).at(-1);
    assert.deepEqual(Object.entries(last).slice(-2), [['billingGroup', 'kv'], ['norviReminder', 'not_reminded']]);
    assert.equal(await page.locator(RECALL_ROWS).count(), 9);
    await screenshot(page, 'recalls-list');
  });

  test('quarters on 15 December: this one ends with the year, the next runs from 1 January to 31 March', async () => {
    await openView();
    const cases = [['quarter', '2026-10-01', '2026-12-31'], ['next', '2027-01-01', '2027-03-31'], ['all', null, null]];
    for (const [period, from, to] of cases) {
      await page.selectOption('select[name="period"]', period);
      await showList();
      const body = (await listRequests()).at(-1);
      assert.deepEqual([body.from, body.to], [from, to], period);
    }
  });

  test('a custom period with empty dates, loaded on becoming visible, shows the server\'s refusal', async () => {
    await openView();
    await page.selectOption('select[name="period"]', 'custom');
    assert.deepEqual(await page.$$eval('.recall-custom-date', (fields) => fields.map((field) => [field.hidden,
      field.querySelector('input').required])), [[false, true], [false, true]]);
    await page.evaluate(() => window.showView('patients'));
    await page.evaluate(() => window.showView('recalls'));
    await page.waitForFunction(() => document.querySelector('.recall-status').textContent === 'Filter und Zeitraum prüfen.');
    const body = (await listRequests()).at(-1);
    assert.deepEqual([body.from, body.to], ['', '']);
    assert.equal(await page.locator('.recall-table').count(), 0);
  });
});

describe('the filters', () => {
  // The placeholder's width in the field's font, and the room the field has for it.
  const searchPlaceholder = () => page.evaluate(() => {
    const input = document.querySelector('#recalls-view input[name="search"]');
    const style = getComputedStyle(input);
    const context = document.createElement('canvas').getContext('2d');
    context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    return {
      text: context.measureText(input.placeholder).width,
      room: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
    };
  });

  test('the search field shows its placeholder whole at the dashboard\'s window widths, with and without own dates', async () => {
    await openView();
    for (const period of ['today', 'custom']) {
      await page.selectOption('select[name="period"]', period);
      for (const width of [1280, 1100, 1000, 900]) {
        await page.setViewportSize({ width, height: 900 });
        const { text, room } = await searchPlaceholder();
        assert.ok(text <= room, `${period} at ${width} px: the placeholder takes ${text} px of ${room} px`);
      }
    }
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.selectOption('select[name="period"]', 'today');
  });
});

describe('the answer', () => {
  test('hasMore true or a total that differs from the items shows the incomplete text and no rows', async () => {
    await openView();
    const items = [{ id: 'x1', patientId: 'p_1', revision: 1, typeName: 'Vorsorge', number: '1' }];
    for (const faults of [{ hasMore: true, total: 1 }, { hasMore: false, total: 2 }]) {
      await workspace.practice.script({ path: PATH, method: 'POST', status: 200,
        body: { all: true, page: 0, items, types: [], generatedAt: NOW.toISOString(), ...faults } });
      await showList();
      assert.equal(await status(), INCOMPLETE, JSON.stringify(faults));
      assert.equal(await page.locator('.recall-table').count(), 0);
      assert.equal(await page.locator('.recall-selection').isHidden(), true);
    }
  });

  test('"Alle SMS-geeigneten" takes one recall per patient and counts every exclusion with its reason', async () => {
    await openView();
    await page.click('.recall-select-sms');
    assert.deepEqual(await selectedIds(), [label(1), label(2), label(9)]);
    assert.equal(await page.locator('.recall-selection-summary summary').textContent(),
      '3 ausgewählt · ausgeschlossen: SMS 6 / E-Mail 6');
    const exclusions = '6 Recalls ausgeschlossen: 1 weiterer Recall desselben Patienten · ' +
      '1 Recall-Status nicht geeignet · 2 Einwilligung fehlt oder gesperrt · 1 Termin vorhanden · ' +
      '1 Nur Anzeige in der gewählten Betriebsstätte.';
    assert.equal(await page.locator('.recall-channel-sms').textContent(), `3 SMS-geeignete Patienten · ${exclusions}`);
    assert.equal(await page.locator('.recall-channel-email').textContent(), `3 E-Mail-geeignete Patienten · ${exclusions}`);
    assert.deepEqual([await page.locator('.recall-prepare-sms').isDisabled(), await page.locator('.recall-prepare-email').isDisabled()],
      [false, false]);
    // A second recall of the same patient makes the selection refuse both channels, each saying why.
    await page.getByLabel(label(1)).last().check();
    assert.deepEqual([await page.locator('.recall-prepare-sms').isDisabled(), await page.locator('.recall-prepare-email').isDisabled()],
      [true, true]);
    assert.match(await page.locator('.recall-selection-reasons').textContent(),
      /^Mehrere Recalls desselben Patienten ausgewählt\. Bitte genau einen Recall pro Patient wählen; es wird nichts automatisch zusammengefasst\. Mehrere Recalls desselben Patienten ausgewählt\. Bitte genau einen Recall pro Patient wählen\.$/);
  });

  test('a long answer draws the rows near the view at their places; a selection made at the end stays when the rows are drawn again', async () => {
    const many = Array.from({ length: 3000 }, (_, index) => recall(`m${index + 1}`, 'p_1', { date: '2026-12-20' }));
    await openView(scenario({ recalls: { items: many } }));
    assert.equal(await page.locator('.recall-table').getAttribute('aria-rowcount'), '3001');
    const drawn = () => page.$$eval(RECALL_ROWS, (rows) => rows.map((row) => Number(row.getAttribute('aria-rowindex'))));
    const top = await drawn();
    assert.ok(top[0] === 2 && top.length < 100, `${top.length} rows drawn from ${top[0]}`);
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await page.waitForFunction((selector) => [...document.querySelectorAll(selector)].at(-1)?.getAttribute('aria-rowindex') === '3001', RECALL_ROWS);
    assert.ok((await drawn()).length < 100);
    const lastBox = page.locator(RECALL_ROWS).last().locator('input[type="checkbox"]');
    await lastBox.check();
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.waitForFunction((selector) => document.querySelector(selector)?.getAttribute('aria-rowindex') === '2', RECALL_ROWS);
    await page.evaluate(() => window.scrollTo(0, document.scrollingElement.scrollHeight));
    await page.waitForFunction((selector) => [...document.querySelectorAll(selector)].at(-1)?.getAttribute('aria-rowindex') === '3001', RECALL_ROWS);
    assert.equal(await lastBox.isChecked(), true);
    assert.match(await page.locator('.recall-selection-summary summary').textContent(), /^1 ausgewählt/);
  });

  test('reminder cells: reminded with time and channels, a refused SMS opens its history entry, an unclear one points to the history', async () => {
    const HISTORY_ID = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
    const withReminders = RECALLS.map((item) => ({
      r1: { ...item, reminder: { status: 'reminded', lastSentAt: '2026-12-10T08:30:00Z', channels: ['email', 'sms'], issue: null } },
      r2: { ...item, reminder: { status: 'unknown', lastSentAt: null, channels: [], issue: { reason: 'sms_rejected', historyId: HISTORY_ID } } },
      r9: { ...item, reminder: { status: 'unknown', lastSentAt: null, channels: [], issue: { reason: 'gone', historyId: HISTORY_ID } } },
    }[item.id] ?? item));
    await openView(scenario({ recalls: { items: withReminders } }));
    const cell = (number) => page.locator(RECALL_ROWS, { has: page.getByLabel(label(number)) }).locator('.recall-reminder');
    assert.equal((await cell(1).first().innerText()).replace(/\s+/g, ' ').trim(), 'Erinnert 10.12.2026, 09:30 SMS / E-Mail');
    await cell(9).locator('summary').click();
    assert.equal((await cell(9).innerText()).replace(/\s+/g, ' ').trim(), 'Versandstatus unklar Für diesen Recall ist kein ' +
      'eindeutiger Versandeintrag belegt. Prüfen Sie im Menü „Versandverlauf“ die Einträge für diesen Patienten. Bleibt ' +
      'der Versand unklar, wenden Sie sich an Ihren Administrator.');
    await cell(2).locator('summary').click();
    assert.match(await cell(2).innerText(), /^Versand prüfen\s+Der SMS-Anbieter hat den Auftrag abgelehnt\.\s+Prüfen Sie den Versandeintrag\./);
    await page.evaluate(() => window.addEventListener('norvi-history-focus', (event) => {
      window.__focused = [event.detail, document.getElementById('history-view').classList.contains('active-view')];
    }, { once: true }));
    await cell(2).getByRole('button', { name: 'Versandeintrag ansehen' }).click();
    assert.deepEqual(await page.evaluate(() => window.__focused), [HISTORY_ID, true]);
  });

  for (const [mode, missingSelectable] of [['strict', false], ['allow_missing', true]]) {
    test(`consent ${mode}: a missing consent is ${missingSelectable ? '' : 'not '}selectable, a refused one never`, async () => {
      await openView(scenario({ consent: mode }));
      await page.waitForFunction((wanted) => window.NORVIConsent?.mode === wanted, mode);
      const box = (number) => page.getByLabel(label(number));
      assert.equal(await box(5).isDisabled(), !missingSelectable);
      assert.equal(await box(6).isDisabled(), true);
      const reason = (number) => page.locator(RECALL_ROWS, { has: box(number) }).locator('.recall-block-reason');
      assert.equal(await reason(6).textContent(), 'Nicht auswählbar: Benachrichtigungen in T2med nicht freigegeben.');
      if (!missingSelectable) assert.equal(await reason(5).textContent(), 'Nicht auswählbar: Zustimmung in T2med fehlt.');
    });
  }
});

describe('after a send', () => {
  // The SMS dialog as a stand-in that reports a send and closes once the test says so.
  const FAKE_DIALOG = `
    export function recallSmsSelectionReason(recalls) { return recalls.length > 0 ? '' : 'Bitte auswählen.'; }
    export function recallSmsDialog(api, recalls, { isCurrent }) {
      window.__handed = recalls.map((recall) => recall.id);
      return new Promise((resolve) => {
        window.__closeDialog = () => {
          window.dispatchEvent(new Event('norvi-history-changed'));
          resolve();
        };
      });
    }`;

  test('the list reloads; the handed recalls leave the selection, the rest stays where still selectable', async () => {
    await page.route('**/recall-sms-ui.mjs', (route) => route.fulfill({ contentType: 'text/javascript', body: FAKE_DIALOG }));
    try {
      await openView();
      await page.getByLabel(label(1)).first().check();
      await page.click('.recall-prepare-sms');
      await page.waitForFunction(() => Array.isArray(window.__handed));
      assert.deepEqual(await page.evaluate(() => window.__handed), ['r1']);
      // While the dialog is open, two more recalls are ticked; T2med then withdraws one's consent.
      await page.getByLabel(label(2)).check();
      await page.getByLabel(label(9)).check();
      await workspace.practice.control('POST', '/__sim/recalls/update', { id: 'r9', consent: 'not_allowed' });
      const before = (await listRequests()).length;
      await page.evaluate(() => window.__closeDialog());
      await page.waitForFunction(() => document.getElementById('recalls-view').hasAttribute('aria-busy') === false &&
        document.querySelector('.recall-status').textContent.includes('Treffer'));
      await idle();
      assert.equal((await listRequests()).length, before + 1, 'one reload');
      assert.deepEqual(await selectedIds(), [label(2)]);
    } finally {
      await page.unroute('**/recall-sms-ui.mjs');
    }
  });

  test('a failed reload keeps the list, shows no reminder record and says the reminder state is not current', async () => {
    await page.route('**/recall-sms-ui.mjs', (route) => route.fulfill({ contentType: 'text/javascript', body: FAKE_DIALOG }));
    try {
      await openView();
      await page.getByLabel(label(2)).check();
      await page.click('.recall-prepare-sms');
      await page.waitForFunction(() => Array.isArray(window.__handed));
      await workspace.practice.script({ path: PATH, method: 'POST', status: 500, body: { error: 'internal' } });
      await page.evaluate(() => window.__closeDialog());
      await page.waitForFunction(() => document.querySelector('.recall-status').dataset.tone === 'error');
      assert.equal(await status(), 'Recall-Liste konnte nicht geladen werden. Bitte die Verbindung prüfen. ' +
        'Ordalo-Erinnerungsstatus nicht aktuell. Bitte die Liste neu laden.');
      assert.equal(await page.locator(RECALL_ROWS).count(), 9);
      assert.deepEqual(new Set(await page.$$eval('.recall-reminder', (cells) => cells.map((cell) => cell.innerText.trim()))),
        new Set(['Status nicht verfügbar']));
    } finally {
      await page.unroute('**/recall-sms-ui.mjs');
    }
  });
});
