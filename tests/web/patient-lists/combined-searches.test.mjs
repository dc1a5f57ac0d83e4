// The tab "Kombinierte Suche" of "Patientenlisten" in the signed-in workspace against the
// simulator's saved searches: the tab lock while the contact list loads and while the selection
// dialog is open, the names-only fallback, the KV check, when a search runs again, the refused
// results, hits with very long names, the expiry while selecting, an interrupted run and the
// connection change.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { USER, practiceScenario, startWorkspace } from '../support/workspace.mjs';

const EXECUTE = '/v1/t2med/combined-searches/execute';
const GENERIC = 'Abruf nicht möglich. T2med-Verbindung und Serverversion prüfen; Suche bei Bedarf erneut ausführen.';
const EXPIRED = 'Die Treffer sind abgelaufen. Bitte die Suche erneut ausführen.';
const DONE = 'Suche abgeschlossen. Patienten auswählen und den gewünschten Kanal vorbereiten.';

const patient = (number, fields = {}) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: `+4917000000${number}`, email: `p${number}@example.org`, consent: 'allowed',
  appointments: [], lastCaseStart: '2026-11-02',
  ...fields,
});

const PATIENTS = [
  patient(1),
  patient(2, { firstName: 'Max', salutation: 'Herr' }),
  patient(3, { deceased: true }),
  patient(4, { moreEmails: ['zweite@example.org'], mobile: null }),
  patient(5, { consent: 'not_allowed' }),
];

const scenario = (combined = {}, user = {}) => ({
  ...practiceScenario(),
  patients: PATIENTS,
  combinedSearches: {
    ...combined,
    users: {
      [USER.userId]: {
        physicianGroups: [{ id: 'ag_1', name: 'Dr. Linde' }],
        searches: [
          { id: 'cs_diabetes', name: 'Diabetes-Kontrolle', where: { chartNumber: ['1', '2', '3', '4', '5'] } },
          { id: 'cs_impfung', name: 'Impfung offen', where: { chartNumber: ['1', '2'] } },
        ],
        ...user,
      },
    },
  },
});

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(),
    context: { viewport: { width: 1200, height: 900 }, timezoneId: 'Europe/Berlin', locale: 'de-DE' },
    // The page clock runs in real time; a test moves the date without firing timers.
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const combinedStatus = () => page.locator('.combined-search-status').textContent();
const waitCombinedStatus = (text) => page.waitForFunction(
  (wanted) => document.querySelector('.combined-search-status')?.textContent === wanted, text);
const viewIdle = () => page.waitForFunction(() => !document.getElementById('patients-view').hasAttribute('aria-busy'));
// The searches executed since the view was opened (the simulator's log outlives a test).
let executedBefore = 0;
const allExecutions = async () => (await workspace.practice.requests())
  .filter((request) => request.path === EXECUTE).map((request) => JSON.parse(request.body).searchId);
const executions = async () => (await allExecutions()).slice(executedBefore);
// A key press on the tab list, which a disabled tab could not receive.
const tabKey = (key) => page.evaluate((pressed) => document.querySelector('.patient-list-tabs')
  .dispatchEvent(new KeyboardEvent('keydown', { key: pressed, bubbles: true })), key);

async function openView(given = scenario()) {
  await workspace.practice.loadScenario(given);
  await workspace.open('?mode=dashboard');
  assert.equal(await page.evaluate(() => window.showView('patients')), true);
  await page.waitForFunction(() => document.getElementById('patients-view').dataset.ready === 'true');
  executedBefore = (await allExecutions()).length;
}

async function openCombinedTab() {
  await page.click('#patient-combined-panel-tab');
  await viewIdle();
}

async function chooseSearch(name) {
  await page.click('#combined-search-name');
  await page.getByRole('option', { name, exact: true }).click();
  await viewIdle();
}

describe('tabs', () => {
  test('switching is refused while the contact list loads and while the selection dialog is open', async () => {
    await openView();
    await workspace.practice.hold('/v1/t2med/patient-lists', 'POST');
    await page.click('.patient-list-submit');
    await page.waitForFunction(() => document.getElementById('patients-view').getAttribute('aria-busy') === 'true');
    assert.equal(await page.locator('#patient-combined-panel-tab').isDisabled(), true);
    await tabKey('End');
    assert.equal(await page.getAttribute('#patient-combined-panel-tab', 'aria-selected'), 'false');
    await workspace.practice.release('/v1/t2med/patient-lists');
    await viewIdle();

    await page.focus('#patient-contacts-panel-tab');
    await page.keyboard.press('End');
    await viewIdle();
    assert.equal(await page.getAttribute('#patient-combined-panel-tab', 'aria-selected'), 'true');
    assert.equal(await page.locator('#patient-contacts-panel').isHidden(), true);
    assert.equal(await page.locator('.combined-search-context').textContent(), 'Praxis: Praxis an der Linde');
    await chooseSearch('Diabetes-Kontrolle');
    assert.equal(await combinedStatus(), DONE);
    assert.match(await page.locator('.combined-results-help').textContent(),
      /^5 Treffer · gültig bis \d\d:\d\d\. E-Mail-Format ist kein Zustellnachweis\.$/);
    const deceased = page.getByRole('checkbox', { name: 'Patient 3: Muster3, Eva auswählen' });
    assert.equal(await deceased.isDisabled(), true);
    assert.equal(await page.locator('.combined-result-row', { has: deceased }).locator('.combined-result-channels small').count(), 0,
      'a deceased hit shows its block text only');

    await page.click('.combined-select-sms');
    assert.equal(await page.locator('.combined-selection-note').textContent(),
      '2 ausgewählt · Gesamtauswahl gilt für alle geladenen Treffer.');
    assert.equal(await page.locator('.combined-prepare-email').isDisabled(), false);
    await screenshot(page, 'combined-searches-selected');
    await page.click('.combined-prepare-sms');
    const dialog = page.locator('dialog.recall-mail-dialog');
    await dialog.getByRole('heading', { name: 'SMS vorbereiten' }).waitFor();
    assert.deepEqual(await page.$$eval('.patient-list-tabs [role="tab"]', (tabs) => tabs.map((tab) => tab.disabled)), [true, true]);
    await tabKey('Home');
    assert.equal(await page.getAttribute('#patient-combined-panel-tab', 'aria-selected'), 'true');

    await dialog.getByRole('button', { name: 'Schließen' }).click();
    await page.waitForFunction(() => !document.querySelector('#patient-combined-panel-tab').disabled);
    assert.equal(await page.locator('.combined-selection-note').textContent(),
      '0 ausgewählt · Gesamtauswahl gilt für alle geladenen Treffer.', 'the selection is emptied after the dialog');
  });

  test('leaving the tab while a search runs interrupts it; the late answer is dropped', async () => {
    await openView();
    await openCombinedTab();
    await workspace.practice.hold(EXECUTE, 'POST');
    await page.click('#combined-search-name');
    await page.getByRole('option', { name: 'Impfung offen' }).click();
    await workspace.practice.untilHeld(EXECUTE);
    await page.click('#patient-contacts-panel-tab');
    assert.equal(await combinedStatus(), 'Abruf unterbrochen. Gespeicherte Suche auswählen.');
    await workspace.practice.release(EXECUTE);
    await openCombinedTab();
    // The run again after the interruption is the barrier: the held answer arrived before it.
    await chooseSearch('Impfung offen');
    assert.deepEqual(await executions(), ['cs_impfung', 'cs_impfung']);
    assert.equal(await combinedStatus(), DONE);
  });
});

describe('options', () => {
  test('a server without the options lists the names only, with the combo box disabled', async () => {
    await openView(scenario({ optionsAvailable: false }));
    await openCombinedTab();
    assert.equal(await combinedStatus(), '2 gespeicherte Suchen · nur Suchnamen, keine Patiententreffer. Die Ausführung ' +
      'ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.');
    assert.deepEqual(await page.locator('.combined-search-names li').allTextContents(), ['Diabetes-Kontrolle', 'Impfung offen']);
    assert.equal(await page.locator('#combined-search-name').isDisabled(), true);
    assert.equal(await page.locator('.combined-search-toggle').isDisabled(), true);
  });

  test('typing filters the saved searches; the arrow keys and Enter choose one, Escape closes the list', async () => {
    await openView();
    await openCombinedTab();
    const input = page.locator('#combined-search-name');
    await input.fill('impf');
    assert.deepEqual(await page.getByRole('option').allTextContents(), ['Impfung offen']);
    await input.press('Escape');
    assert.equal(await input.getAttribute('aria-expanded'), 'false');
    await input.fill('');
    await input.press('ArrowDown');
    assert.equal(await input.getAttribute('aria-expanded'), 'true');
    assert.deepEqual(await page.getByRole('option').allTextContents(), ['Diabetes-Kontrolle', 'Impfung offen']);
    await input.press('ArrowDown');
    await input.press('ArrowDown');
    assert.equal(await input.getAttribute('aria-activedescendant'), await page.getByRole('option').nth(1).getAttribute('id'));
    await input.press('Enter');
    await viewIdle();
    assert.deepEqual(await executions(), ['cs_impfung']);
    assert.equal(await input.inputValue(), 'Impfung offen');
  });

  test('a KV group other than the signed-in practice is not trusted', async () => {
    await openView(scenario({}, { kvGroup: { id: 'praxis_fremd', name: 'Fremde Praxis' } }));
    await openCombinedTab();
    assert.equal(await combinedStatus(),
      'Praxiszuordnung nicht bestätigt. Bitte erneut anmelden und die Zuordnung in T2med prüfen.');
    assert.equal(await page.locator('#combined-search-name').isDisabled(), true);
  });
});

describe('results', () => {
  test('the same search with its result shown does not run again; once the result expired it does', async () => {
    await openView(scenario({ resultLifetimeSeconds: 4 }));
    await openCombinedTab();
    await chooseSearch('Diabetes-Kontrolle');
    await chooseSearch('Diabetes-Kontrolle');
    await chooseSearch('Impfung offen');
    assert.deepEqual(await executions(), ['cs_diabetes', 'cs_impfung'], 'the repeat did not run');
    await waitCombinedStatus(EXPIRED);
    assert.equal(await page.locator('.combined-results').isHidden(), true);
    await chooseSearch('Impfung offen');
    assert.deepEqual(await executions(), ['cs_diabetes', 'cs_impfung', 'cs_impfung']);
    assert.equal(await combinedStatus(), DONE);
  });

  test('results of 5,001 hits, a wrong total or a past expiry are refused with the generic text', async () => {
    await openView();
    await openCombinedTab();
    const hit = (index) => ({ id: `p_x${index}`, revision: 1, firstName: 'A', lastName: 'B', number: String(index), consent: 'allowed' });
    const result = (changes) => ({
      readOnly: true, resultId: 'combined:scripted', searchName: 'Diabetes-Kontrolle', items: [hit(1)], total: 1, excluded: 0,
      expiresAt: new Date(Date.now() + 600_000).toISOString(), ...changes,
    });
    const many = Array.from({ length: 5001 }, (_, index) => hit(index));
    const cases = [
      ['5,001 hits', result({ items: many, total: 5001 })],
      ['a wrong total', result({ total: 2 })],
      ['a past expiry', result({ expiresAt: new Date(Date.now() - 1000).toISOString() })],
    ];
    for (const [name, body] of cases) {
      await workspace.practice.script({ path: EXECUTE, method: 'POST', status: 200, body });
      await chooseSearch('Diabetes-Kontrolle');
      assert.equal(await combinedStatus(), GENERIC, name);
      assert.equal(await page.locator('.combined-results').isHidden(), true, name);
    }
  });

  test('5,000 hits: only those near the view are drawn, at their places in the whole list; a choice among them stays', async () => {
    await openView();
    await openCombinedTab();
    const hit = (number) => ({ id: `p_x${number}`, revision: 1, firstName: 'Eva', lastName: `Muster${number}`, number: String(number), consent: 'allowed' });
    await workspace.practice.script({
      path: EXECUTE, method: 'POST', status: 200, body: {
        readOnly: true, resultId: 'combined:scripted', searchName: 'Diabetes-Kontrolle', total: 5000, excluded: 0,
        items: Array.from({ length: 5000 }, (_, index) => hit(index + 1)), expiresAt: new Date(Date.now() + 600_000).toISOString(),
      },
    });
    await chooseSearch('Diabetes-Kontrolle');
    assert.equal(await combinedStatus(), DONE);
    const rows = page.locator('.combined-result-row');
    const drawn = await rows.count();
    assert.ok(drawn > 0 && drawn < 100, `${drawn} rows drawn`);
    assert.deepEqual([await rows.first().getAttribute('aria-posinset'), await rows.first().getAttribute('aria-setsize')], ['1', '5000']);
    assert.equal(await page.locator('.combined-results-footer').textContent(), '5000 von 5000 Treffern · vollständig angezeigt');

    // Scrolls the page (and a scrolling main area) until the hit at `position` is drawn.
    const scrollTo = (position) => page.waitForFunction((wanted) => {
      for (const scroller of [document.scrollingElement, document.querySelector('.main-content')]) {
        if (scroller) scroller.scrollTop = wanted === 1 ? 0 : scroller.scrollHeight;
      }
      return document.querySelector(`.combined-result-row[aria-posinset="${wanted}"]`) !== null;
    }, position);
    const note = () => page.locator('.combined-selection-note').textContent();
    await page.click('.combined-select-all');
    assert.match(await note(), /^5000 ausgewählt · /);
    await scrollTo(5000);
    const last = page.getByRole('checkbox', { name: 'Patient 5000: Muster5000, Eva auswählen' });
    assert.equal(await last.isChecked(), true, 'a row drawn late shows the selection made before');
    await last.uncheck();
    assert.match(await note(), /^4999 ausgewählt · /);
    await screenshot(page, 'combined-searches-5000-end', { fullPage: false });
    await scrollTo(1);
    assert.equal(await last.count(), 0, 'the last hit left the document');
    await scrollTo(5000);
    assert.equal(await last.isChecked(), false);
    assert.ok(await rows.count() < 100);
  });

  test('names of 2,000 characters keep the page as wide as the window; a hit\'s name shows two lines, all of it in its title', async () => {
    const long = (word) => word.repeat(Math.ceil(2000 / word.length)).slice(0, 2000);
    const searchName = `Kontrolle${'Diabetesnachsorge'.repeat(12)}`.slice(0, 200);
    const given = scenario({}, {
      searches: [{ id: 'cs_lang', name: searchName, where: { chartNumber: ['1', '6'] } }],
    });
    given.patients = [...PATIENTS, patient(6, { firstName: long('Annemarie'), lastName: long('Mustermann') })];
    await openView(given);
    await openCombinedTab();
    await chooseSearch(searchName);
    assert.equal(await combinedStatus(), DONE);
    const shown = await page.evaluate(() => {
      const names = Array.from(document.querySelectorAll('.combined-result-name'));
      const longest = names.reduce((a, b) => (b.title.length > a.title.length ? b : a));
      return {
        scroll: document.documentElement.scrollWidth,
        window: window.innerWidth,
        title: longest.title,
        lines: longest.getBoundingClientRect().height / parseFloat(getComputedStyle(longest).lineHeight),
      };
    });
    assert.deepEqual([shown.scroll, shown.window], [1200, 1200]);
    assert.equal(shown.title, `Frau ${long('Annemarie')} ${long('Mustermann')}`);
    assert.ok(shown.lines <= 2.05, `the name takes ${shown.lines} lines`);
    await screenshot(page, 'combined-searches-long-names');
  });

  test('a result that expires while the user selects: the next click forgets it', async () => {
    await openView();
    await openCombinedTab();
    await chooseSearch('Impfung offen');
    await page.getByRole('checkbox', { name: 'Patient 1: Muster1, Eva auswählen' }).check();
    // The page's date moves past the result's 15 minutes without its timer firing.
    await page.clock.setSystemTime(Date.now() + 16 * 60_000);
    await page.click('.combined-select-all');
    assert.equal(await combinedStatus(), EXPIRED);
    assert.equal(await page.locator('.combined-results').isHidden(), true);
  });
});

describe('the connection', () => {
  test('a changed connection resets both tabs with their texts', async () => {
    await openView();
    await openCombinedTab();
    await chooseSearch('Impfung offen');
    // The session view ends on the way to the login page; a later subscriber notes what both tabs
    // show by then, in the session storage that outlives the page.
    await page.evaluate(() => {
      sessionStorage.removeItem('seen');
      window.NORVI.onConnection(() => sessionStorage.setItem('seen', JSON.stringify({
        contacts: document.querySelector('.patient-list-status').textContent,
        combined: document.querySelector('.combined-search-status').textContent,
        hits: !document.querySelector('.combined-results').hidden,
      })));
    });
    await page.getByRole('button', { name: 'anna.berger abmelden' }).click();
    await page.locator('dialog.nv-dialog .nv-dialog-primary').click();
    await page.waitForURL('**/login.html');
    assert.deepEqual(await page.evaluate(() => JSON.parse(sessionStorage.getItem('seen'))), {
      contacts: 'Verbindung geändert. Bitte die Liste im aktuellen Kontext neu laden.',
      combined: 'Verbindung geändert. Bitte erneut anmelden und die Suchen neu laden.',
      hits: false,
    });
  });
});
