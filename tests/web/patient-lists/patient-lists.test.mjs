// The view "Patientenlisten" in the signed-in workspace (browser host, real session hub, proxy
// and dispatcher) against the simulator's model of the practice's patients: the request the
// form makes, the rows and their cells, paging, the period switch, the busy lock, and the text
// of each failure.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { practiceScenario, startWorkspace } from '../support/workspace.mjs';

const PATH = '/v1/t2med/patient-lists';
const TODAY = '2026-12-14';
const NOT_AVAILABLE = 'Die persönliche Kontaktliste ist auf diesem Ordalo Server nicht verfügbar. Bitte Serverversion und Verbindung prüfen.';

const patient = (number, fields) => ({
  id: `p_${number}`, chartNumber: String(number), birthDate: '1970-01-01', appointments: [],
  mobile: '+491700000000', email: `p${number}@example.org`, consent: 'allowed', lastCaseStart: '2026-11-02',
  ...fields,
});

// 169 patients without a mobile number ("Ohnehandy 001" …), and a few whose cells differ
// ("Sonderfall"), one of them outside the default period.
const PATIENTS = [
  ...Array.from({ length: 169 }, (_, i) => patient(2000 + i, {
    lastName: `Ohnehandy ${String(i + 1).padStart(3, '0')}`, firstName: 'Test', mobile: null,
  })),
  patient(3001, { lastName: 'Sonderfall', firstName: 'Zwei Mails', email: 'erste@example.org',
    moreEmails: ['zweite@example.org'], consent: 'not_allowed' }),
  patient(3002, { lastName: 'Sonderfall', firstName: 'Zwei Handys', moreMobiles: ['+491511111111'],
    email: 'kein-at-zeichen.example.org', consent: 'unknown' }),
  patient(3003, { lastName: 'Sonderfall', firstName: 'Ohne Mail', email: null, mobile: null,
    lastCaseStart: '2026-01-05' }),
  patient(3004, { lastName: 'Sonderfall', firstName: 'Vorjahr', mobile: null, lastCaseStart: '2025-11-30' }),
];
const scenario = { ...practiceScenario(), patients: PATIENTS, today: TODAY };

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({ scenario, context: { viewport: { width: 1200, height: 820 } } });
  ({ page } = workspace);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

async function openView() {
  await workspace.practice.loadScenario(scenario);
  await workspace.open('?mode=dashboard');
  assert.equal(await page.evaluate(() => window.showView('patients')), true);
  await page.waitForFunction(() => !document.querySelector('.patient-list-submit').disabled);
}

const listedRequests = async () => (await workspace.practice.requests())
  .filter((request) => request.path === PATH).map((request) => JSON.parse(request.body));

const status = () => page.locator('.patient-list-status').textContent();
const range = () => page.locator('.patient-list-range').textContent();

// Submits the form and waits until the list has loaded or failed.
async function showList() {
  await page.click('.patient-list-submit');
  await page.waitForFunction(() => !document.getElementById('patients-view').hasAttribute('aria-busy'));
}

async function turnPage(which) {
  await page.click(which === 'next' ? '.patient-list-next' : '.patient-list-previous');
  await page.waitForFunction(() => !document.getElementById('patients-view').hasAttribute('aria-busy'));
}

const rows = () => page.$$eval('.patient-list-table tbody tr',
  (lines) => lines.map((line) => [...line.cells].map((cell) => cell.innerText.replace(/\s+/g, ' ').trim())));

describe('the contact list', () => {
  test('the form asks for the chosen list, period and search, and the answer fills table, counts and status', async () => {
    await openView();
    assert.equal(await status(), 'Filter wählen und „Liste anzeigen“ anklicken.');
    assert.equal(await page.locator('.patient-list-region').isHidden(), true, 'no list before the first load');
    const before = (await listedRequests()).length;
    await showList();

    assert.deepEqual((await listedRequests()).slice(before),
      [{ filter: 'missing_mobile', unit: 'quarters', count: 4, search: '', page: 0 }]);
    assert.match(await status(), /^01\.01\.2026 bis 14\.12\.2026 · 170 Treffer · Stand \d\d:\d\d$/);
    assert.equal(await range(), '170 Patienten · 1–50');
    assert.deepEqual(await page.$$eval('.patient-list-kind', (buttons) => buttons.map((button) =>
      [button.textContent, button.getAttribute('aria-pressed')])), [
      ['Keine Handynummer · 170', 'true'], ['Keine gültige E-Mail · 2', 'false'],
      ['Keine Freigabe · 2', 'false'], ['Alle Lücken', 'false'],
    ]);
    assert.deepEqual((await rows())[0], ['Ohnehandy 001, Test Pat. #2000', 'Fehlt', 'p2000@example.org',
      'Freigegeben', '02.11.2026']);
    assert.equal(await page.locator('.patient-list-previous').isDisabled(), true);
    assert.equal(await page.locator('.patient-list-next').isDisabled(), false);
    assert.match(await page.locator('.patient-list-notes').textContent(),
      /^Sichtbereich des T2med-Benutzers anna\.berger\. Berücksichtigt .* „Keine Freigabe“ zeigt fehlende .* Mehrere Mobilnummern gelten nicht als fehlend\.$/);
    await screenshot(page, 'patient-lists-first-page');
  });

  test('the fourth page of 50 with 20 rows shows 151–170, and paging asks for the neighbouring pages', async () => {
    await openView();
    await showList();
    for (let i = 0; i < 3; i += 1) await turnPage('next');
    assert.equal(await range(), '170 Patienten · 151–170');
    assert.equal((await rows()).length, 20);
    assert.equal(await page.locator('.patient-list-next').isDisabled(), true);
    await turnPage('previous');
    assert.equal(await range(), '170 Patienten · 101–150');
    assert.deepEqual((await listedRequests()).slice(-5).map((request) => request.page), [0, 1, 2, 3, 2]);
  });

  test('cells: two e-mails, two mobiles, a wrong e-mail form, missing data and each consent', async () => {
    await openView();
    await page.click('.patient-list-kind[data-filter="any_missing"]');
    assert.equal(await status(), 'Filter geändert. Mit „Liste anzeigen“ neu suchen.');
    await page.fill('input[name="search"]', '  Sonderfall ');
    await showList();
    assert.equal((await listedRequests()).at(-1).search, 'Sonderfall', 'the search is sent trimmed');
    assert.deepEqual(await rows(), [
      ['Sonderfall, Ohne Mail Pat. #3003', 'Fehlt', 'Fehlt', 'Freigegeben', '05.01.2026'],
      ['Sonderfall, Zwei Handys Pat. #3002', '2 Mobilnummern', 'Ungültiges Format', 'Nicht hinterlegt', '02.11.2026'],
      ['Sonderfall, Zwei Mails Pat. #3001', '+491700000000', 'erste@example.org (+1)', 'Nicht freigegeben', '02.11.2026'],
    ]);
    assert.deepEqual(await page.$$eval('.patient-list-table .patient-list-chip', (chips) =>
      chips.map((chip) => `${chip.textContent}:${chip.dataset.tone}`)),
    ['Fehlt:neutral', 'Fehlt:neutral', 'Freigegeben:ready', 'Nicht hinterlegt:warning', 'Nicht freigegeben:error']);
    assert.equal(await range(), '3 Patienten · 1–3');
  });

  test('years clamp the count to 10 and quarters allow 40 again; the longer period reaches last year', async () => {
    await openView();
    await page.fill('input[name="count"]', '25');
    await page.selectOption('select[name="unit"]', 'years');
    assert.deepEqual(await page.$eval('input[name="count"]', (input) => [input.value, input.max]), ['10', '10']);
    await page.selectOption('select[name="unit"]', 'quarters');
    assert.deepEqual(await page.$eval('input[name="count"]', (input) => [input.value, input.max]), ['10', '40']);

    await page.fill('input[name="count"]', '2');
    await page.selectOption('select[name="unit"]', 'years');
    await page.fill('input[name="search"]', 'Vorjahr');
    await showList();
    assert.deepEqual((await listedRequests()).at(-1), { filter: 'missing_mobile', unit: 'years', count: 2, search: 'Vorjahr', page: 0 });
    assert.match(await status(), /^14\.12\.2024 bis 14\.12\.2026 · 1 Treffer/);
    assert.equal(await range(), '1 Patient · 1–1');

    // A change of the filters drops the shown list.
    await page.fill('input[name="count"]', '3');
    assert.equal(await page.locator('.patient-list-region').isHidden(), true);
    assert.equal(await status(), 'Filter geändert. Mit „Liste anzeigen“ neu suchen.');
  });

  test('a search without hits shows the empty text and the range 0–0', async () => {
    await openView();
    await page.fill('input[name="search"]', 'Niemand');
    await showList();
    assert.deepEqual(await page.$$eval('.patient-list-empty > *', (parts) => parts.map((part) => part.textContent)),
      ['Keine passenden Patienten', 'Für diese Filter wurden keine Treffer gefunden. Zeitraum oder Suchbegriff anpassen.']);
    assert.equal(await range(), '0 Patienten · 0–0');
    assert.equal(await page.locator('.patient-list-next').isDisabled(), true);
  });

  test('while a list loads, the tab, list kinds, filters and pager are locked, and the view is busy', async () => {
    await openView();
    await workspace.practice.hold(PATH, 'POST');
    await page.click('.patient-list-submit');
    await page.waitForFunction(() => document.getElementById('patients-view').getAttribute('aria-busy') === 'true');
    assert.equal(await status(), 'Patienten werden in T2med gesucht …');
    const locked = await page.$$eval(
      '#patient-contacts-panel-tab, .patient-list-kind, #patient-contacts-panel :is(input, select, button)',
      (controls) => controls.filter((control) => !control.disabled).map((control) => control.outerHTML));
    assert.deepEqual(locked, []);
    // Home on the tab list neither switches nor unlocks anything.
    await page.focus('#patient-contacts-panel-tab');
    await page.keyboard.press('Home');
    assert.equal(await page.getAttribute('#patient-contacts-panel-tab', 'aria-selected'), 'true');

    await workspace.practice.release(PATH);
    await page.waitForFunction(() => !document.getElementById('patients-view').hasAttribute('aria-busy'));
    assert.equal(await range(), '170 Patienten · 1–50');
    assert.equal(await page.locator('#patient-contacts-panel-tab').isDisabled(), false);
  });
});

describe('failures', () => {
  test('an answer of another scope kind shows the not-available text and no rows', async () => {
    await openView();
    await workspace.practice.script({
      path: PATH, method: 'POST', status: 200,
      body: { scope: { kind: 'practice' }, items: [{ lastName: 'Fremd', firstName: 'X', number: '1' }], total: 1,
        pageSize: 50, hasMore: false, counts: { missingMobile: 1, missingEmail: 0, missingConsent: 0 } },
    });
    await showList();
    assert.equal(await status(), NOT_AVAILABLE);
    assert.equal(await page.locator('.patient-list-region').isHidden(), true);
    assert.equal(await page.locator('.patient-list-table').count(), 0);
  });

  test('each refusal of the server shows its own text and clears the list', async () => {
    const cases = [
      [413, 'patient_list_too_large', 'Zu viele Patienten. Bitte den Zeitraum eingrenzen.'],
      [400, 'patient_list_input_invalid', 'Filter und Zeitraum prüfen.'],
      [403, 'patient_list_scope_invalid',
        'Der persönliche T2med-Sichtbereich konnte nicht bestätigt werden. Bitte erneut anmelden.'],
      [409, 'practice_site_required', NOT_AVAILABLE],
      [409, 'patient_list_site_scope_unverified', NOT_AVAILABLE],
      [500, 'internal_error', 'Patientenliste konnte nicht geladen werden. Bitte die Verbindung und den Zeitraum prüfen.'],
      [401, 't2med_session_required', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
    ];
    await openView();
    await showList();
    for (const [code, error, shown] of cases) {
      await workspace.practice.script({ path: PATH, method: 'POST', status: code, body: { error } });
      await showList();
      assert.equal(await status(), shown, error);
      assert.equal(await page.getAttribute('.patient-list-status', 'data-tone'), 'error', error);
      assert.equal(await page.locator('.patient-list-region').isHidden(), true, error);
    }
    await screenshot(page, 'patient-lists-failure');
  });
});

describe('the connection', () => {
  const OPTIONS = '/v1/t2med/site-settings/options';

  test('a view that mounts while the session starts keeps its start text when the site settings arrive', async () => {
    await workspace.practice.loadScenario(scenario);
    // The view's module arrives only once the session has its actor and waits for the site
    // settings, as on a slow start.
    let moduleFree;
    const moduleHeld = new Promise((resolve) => { moduleFree = resolve; });
    await page.route('**/patient-lists-ui.mjs', async (route) => {
      await moduleHeld;
      await route.continue();
    });
    await workspace.practice.hold(OPTIONS);
    const opened = workspace.open();
    try {
      await workspace.practice.untilHeld(OPTIONS);
      moduleFree();
      await page.waitForFunction(() => Boolean(document.querySelector('.patient-list-status')?.textContent));
      assert.equal(await page.evaluate(() => window.NORVI.siteSettings), null, 'mounted before the site settings');
    } finally {
      moduleFree();
      await workspace.practice.release(OPTIONS);
      await page.unroute('**/patient-lists-ui.mjs');
    }
    await opened;
    assert.notEqual(await page.evaluate(() => window.NORVI.siteSettings), null);
    assert.equal(await status(), 'Filter wählen und „Liste anzeigen“ anklicken.');
  });
});
