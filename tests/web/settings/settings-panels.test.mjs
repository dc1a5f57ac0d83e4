// The consent policy, chart documentation and backup panels of the settings view in Chromium,
// through the browser host — the real session hub, dispatcher, request proxy and credential
// store — against the practice-server simulator's model of these settings and backups. Each
// test signs in afresh on a freshly loaded scenario; the page clock drives the timers.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/chromium.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { startPracticeHost } from '../support/practice-host.mjs';

const THIS_PC = 'https://127.0.0.1:4004';
const GROUP = 'praxis_nord';
const CONSENT = '/v1/t2med/consent-settings';
const STATUS = '/v1/t2med/backups/status';
const available = { state: 'available', reason: null };
const T_SMALL = '2026-12-10T09:00:00Z';
const T_ODD = '2026-12-12T09:00:00Z';

const scenario = ({ backups = {}, capabilities = {} } = {}) => ({
  practices: [{
    id: GROUP,
    name: 'Praxis Nord',
    sites: [{ id: 'bs_nord', name: 'Praxis Nord', bsnr: '011111100' }],
    capabilities: { overview: available, settings: available, backup: available, consent: available, documentation: available, ...capabilities },
  }],
  users: [
    { userId: 'u_weber', username: 'dr.weber', password: 'Sonne-42', practices: [GROUP] },
    { userId: 'u_lang', username: 'mfa.lang', password: 'Mond-7', practices: [GROUP] },
  ],
  stations: [{ id: 'ST_EMPFANG', name: 'Empfang', server: 't2med.praxis.test' }],
  backups: {
    managers: ['u_weber'],
    directory: 'D:\\Ordalo\\Sicherungen',
    automatic: { enabled: true, time: '02:30', timeZone: 'Europe/Berlin', nextAt: '2026-12-15T01:30:00Z' },
    files: [
      { id: 'b_odd', name: 'ordalo-odd.sqlite', createdAt: T_ODD, sizeBytes: 1025, records: 4 },
      { id: 'b_small', name: 'ordalo-small.sqlite', createdAt: T_SMALL, sizeBytes: 10, records: 2 },
    ],
    ...backups,
  },
});

let practice;
// Where the requests of the running test begin in the simulator's record.
let firstRequest = 0;
let browser;
let page;
let tripwire;

before(async () => {
  practice = await startPracticeHost({ thisPc: true, t2med: true });
  ({ page, browser, tripwire } = await openPage(practice, 'about:blank', {
    context: { viewport: { width: 1200, height: 820 }, timezoneId: 'Europe/Berlin' },
    // Timers run naturally until a test pauses the clock.
    prepare: (opening) => opening.clock.install(),
  }));
  // Saves the connection to this PC's server, as the start page does.
  await page.goto(`${practice.url}/login.css`);
  await page.evaluate((id) => window.__ORDALO__.core.invoke('connect_connector', { id, trustConfirmed: false }), THIS_PC);
});
afterEach(() => tripwire?.assertClean());
after(async () => {
  await browser?.close();
  await practice?.close();
});

// Signs `username` in on a fresh scenario and opens the settings category `tab` of the workspace.
async function openSettings(tab, { username = 'dr.weber', password = 'Sonne-42', world = scenario() } = {}) {
  // The last test's workspace must not answer the end of its session while the next one starts.
  await page.goto('about:blank');
  await practice.loadScenario(world);
  firstRequest = (await practice.requests()).length;
  await page.goto(`${practice.url}/login.css`);
  const login = await page.evaluate(([username, password, groupId]) =>
    window.__ORDALO__.core.invoke('chart_login', { groupId, username, password }).then(() => null, (error) => error),
  [username, password, GROUP]);
  assert.equal(login, null);
  await page.goto(`${practice.url}/index.html?mode=dashboard`);
  await page.evaluate(() => window.NORVI.ready);
  await page.evaluate(() => window.showView('settings'));
  await page.click(`#settings-tab-${tab}`);
}

const statusOf = (selector) => page.locator(selector).textContent();
const requestsTo = async (path, method) => (await practice.requests()).slice(firstRequest)
  .filter((request) => request.path === path && (!method || request.method === method));

// Stops the page clock a second ahead of the page's own time (earlier tests moved it on), once
// the three panels have mounted and started their timers.
async function pauseClock() {
  for (const host of ['#documentation-settings', '#backup-settings', '#consent-settings']) {
    await page.waitForSelector(`${host}[data-ready="true"]`, { state: 'attached' });
  }
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

// ---- consent policy --------------------------------------------------------------------------

describe('consent policy', () => {
  const consentPanel = () => page.evaluate(() => ({
    mode: window.NORVIConsent.mode,
    ready: window.NORVIConsent.readyBinding,
    selected: document.getElementById('consent-mode').value,
    selectDisabled: document.getElementById('consent-mode').disabled,
    status: document.querySelector('.consent-settings [role="status"]').textContent,
  }));
  const loadedConsent = () => page.waitForFunction(() => window.NORVIConsent?.readyBinding === true);

  test('loads, saves with the version read, reads back, and tells the page', async () => {
    await openSettings('permissions');
    await loadedConsent();
    assert.deepEqual(await consentPanel(), {
      mode: 'strict', ready: true, selected: 'strict', selectDisabled: false, status: 'Gespeicherter Stand geladen.',
    });
    await page.evaluate(() => {
      window.consentEvents = [];
      window.addEventListener('norvi:consent-settings-changed', (event) => window.consentEvents.push(event.detail));
    });
    await page.selectOption('#consent-mode', 'ask_missing');
    assert.equal(await page.locator('#consent-mode-help').textContent(),
      'Bei manuellem Versand muss die fehlende Zustimmung für die jeweilige Auswahl bestätigt werden. Automatische Sendungen ohne Eintrag bleiben gesperrt.');
    await page.getByRole('button', { name: 'Einwilligungseinstellung speichern' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Fertig' }).click();
    assert.deepEqual(await consentPanel(), {
      mode: 'ask_missing', ready: true, selected: 'ask_missing', selectDisabled: false,
      status: 'Einwilligungseinstellung gespeichert.',
    });
    const sent = (await requestsTo(CONSENT)).map(({ method, body }) => [method, body]);
    assert.deepEqual(sent, [['GET', ''], ['POST', '{"version":0,"mode":"ask_missing"}'], ['GET', '']]);
    const events = await page.evaluate(() => window.consentEvents);
    assert.deepEqual(events.at(-1), { groupId: GROUP, mode: 'ask_missing' });
    assert.ok(events.some((detail) => detail.mode === 'strict'), 'strict while saving');
    await screenshot(page, 'settings-consent-saved');
  });

  test('a change by another workstation between write and read-back blocks the setting', async () => {
    await openSettings('permissions');
    await loadedConsent();
    await practice.hold(CONSENT, 'GET');
    await page.selectOption('#consent-mode', 'ask_missing');
    await page.getByRole('button', { name: 'Einwilligungseinstellung speichern' }).click();
    await practice.untilHeld();
    // The other workstation read the version just written and saves its own choice.
    const other = await page.evaluate((path) => window.__ORDALO__.core.invoke('connector_request',
      { path, data: { version: 1, mode: 'allow_missing' } }), CONSENT);
    assert.deepEqual(other, { version: 2, mode: 'allow_missing' });
    await practice.release(CONSENT);
    await page.waitForFunction(() => window.NORVIConsent.snapshot().busy === false);
    assert.deepEqual(await consentPanel(), {
      mode: 'strict', ready: false, selected: 'strict', selectDisabled: true,
      status: 'Zwischenzeitlich geändert. Neu laden und gespeicherten Stand prüfen.',
    });
    assert.equal(await page.getByRole('button', { name: 'Einwilligungseinstellung speichern' }).isDisabled(), true);
    await screenshot(page, 'settings-consent-conflict');
    // Reloading shows what the server holds now; nothing was saved again by itself.
    await page.getByRole('button', { name: 'Freigaben neu laden' }).click();
    await loadedConsent();
    assert.equal((await consentPanel()).mode, 'allow_missing');
    assert.equal((await requestsTo(CONSENT, 'POST')).length, 2);
  });

  test('allowing missing consent warns first; declining keeps the saved rule', async () => {
    await openSettings('permissions');
    await loadedConsent();
    await page.selectOption('#consent-mode', 'allow_missing');
    assert.equal(await page.locator('#consent-mode-help').getAttribute('data-tone'), 'warning');
    await page.getByRole('button', { name: 'Einwilligungseinstellung speichern' }).click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('heading').textContent(), 'Fehlende Zustimmung zulassen?');
    await screenshot(page, 'settings-consent-warning');
    await dialog.getByRole('button', { name: 'Abbrechen' }).click();
    await page.waitForFunction(() => window.NORVIConsent.readyBinding === true);
    assert.deepEqual(await consentPanel(), {
      mode: 'strict', ready: true, selected: 'strict', selectDisabled: false, status: 'Änderung abgebrochen.',
    });
    assert.equal((await requestsTo(CONSENT, 'POST')).length, 0);
  });
});

// ---- chart documentation ---------------------------------------------------------------------

describe('chart documentation', () => {
  // Plays the composer choosing the practice, when the workspace has not done so itself.
  async function chooseGroup() {
    await page.evaluate((group) => window.NORVIChart.setGroup(group), GROUP);
    await page.waitForFunction(() => !document.querySelector('.chart-settings input[type="checkbox"]').disabled);
  }

  test('saves the default with the version read and reports it to subscribers', async () => {
    await openSettings('documentation');
    await chooseGroup();
    assert.equal(await statusOf('.chart-status'), 'Aktenspeicherung als dr.weber · dieselbe T2med-Sitzung wie im Client.');
    const save = page.locator('.chart-settings .save-button');
    assert.equal(await save.isDisabled(), true);
    await page.check('.chart-settings input[type="checkbox"]');
    assert.equal(await save.isDisabled(), false);
    await page.uncheck('.chart-settings input[type="checkbox"]');
    assert.equal(await save.isDisabled(), true, 'back at the saved value');
    await page.check('.chart-settings input[type="checkbox"]');
    await save.click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.locator('.nv-dialog-message').textContent(), 'Die Dokumentation gesendeter SMS ist standardmäßig ausgewählt.');
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    assert.equal(await statusOf('.chart-status'), 'Dokumentationseinstellung gespeichert.');
    const posts = await requestsTo(`/v1/t2med/chart-settings?group=${GROUP}`, 'POST');
    assert.deepEqual(posts.map(({ body }) => body), ['{"version":0,"enabled":true}']);
    const seen = await page.evaluate(() => new Promise((resolve) => window.NORVIChart.subscribe(resolve)));
    assert.deepEqual(seen, { groupId: GROUP, enabled: true, authenticated: true });
    await screenshot(page, 'settings-chart-saved');
  });

  test('the session watch asks every 30 s, only while the page is visible', async () => {
    await openSettings('documentation');
    await chooseGroup();
    await pauseClock();
    // The hub's own watchdog reads the chart status too, but not through NORVI.chartStatus.
    await page.evaluate(() => {
      window.watchCalls = [];
      const read = window.NORVI.chartStatus;
      window.NORVI.chartStatus = (...args) => {
        window.watchCalls.push(args);
        return read(...args);
      };
    });
    const watchCalls = () => page.evaluate(() => window.watchCalls.length);
    await page.clock.runFor(30_000);
    assert.equal(await watchCalls(), 1);
    await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    await page.clock.runFor(60_000);
    assert.equal(await watchCalls(), 1, 'nothing while hidden');
    await page.evaluate(() => delete document.hidden);
    await page.clock.runFor(30_000);
    assert.deepEqual(await page.evaluate(() => window.watchCalls), [[GROUP], [GROUP]]);
  });

  test('a failing watch keeps the saved value but disables the panel', async () => {
    await openSettings('documentation');
    await chooseGroup();
    await pauseClock();
    await page.evaluate(() => {
      window.NORVI.chartStatus = () => Promise.reject('Server nicht erreichbar.');
    });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => document.querySelector('.chart-status').textContent.startsWith('T2med-Sitzung'));
    assert.equal(await statusOf('.chart-status'), 'T2med-Sitzung nicht erreichbar. Erneut anmelden.');
    assert.equal(await page.locator('.chart-settings input[type="checkbox"]').isDisabled(), true);
    assert.equal(await page.locator('.chart-settings .save-button').isDisabled(), true);
  });
});

// ---- backups ---------------------------------------------------------------------------------

describe('backups', () => {
  const restoreButton = () => page.getByRole('button', { name: 'Wiederherstellen', exact: true });
  const ready = () => page.waitForFunction(() =>
    document.getElementById('backup-status').textContent === 'Bereit · kein Sicherungspasswort erforderlich.');
  const summary = () => page.evaluate(() => {
    const badge = document.querySelector('.backup-summary .ui-status');
    return {
      badge: badge.textContent,
      state: badge.dataset.state,
      tone: badge.dataset.tone,
      time: document.querySelector('.backup-summary-time').textContent,
      detail: document.querySelector('.backup-summary-detail').textContent,
    };
  });

  test('lists the server\'s backups with sizes rounded up to whole kilobytes', async () => {
    await openSettings('backups');
    await ready();
    const options = await page.locator('.backup-settings select option').evaluateAll((all) =>
      all.map((option) => [option.value, option.textContent, option.title]));
    assert.deepEqual(options, [
      ['b_odd', '12.12.26, 10:00:00 · 2 KB', 'ordalo-odd.sqlite'],
      ['b_small', '10.12.26, 10:00:00 · 1 KB', 'ordalo-small.sqlite'],
    ]);
    assert.deepEqual(await summary(), {
      badge: 'Vorhanden', state: 'neutral', tone: 'neutral', time: '12.12.26, 10:00:00',
      detail: 'Vorhandene Datei · vor Wiederherstellung prüfen.',
    });
    assert.equal(await statusOf('.backup-location'), 'Serverordner: D:\\Ordalo\\Sicherungen');
    await page.locator('.backup-restore summary').click();
    await screenshot(page, 'settings-backups-ready');
  });

  test('the summary shows the first rule that matches, in the badge\'s state and tone', async () => {
    const cases = [
      [{ lastAttempt: { status: 'failed', startedAt: T_SMALL }, lastSuccess: { finishedAt: T_ODD, kind: 'automatic' } },
        { badge: 'Fehlgeschlagen', state: 'failed', tone: 'error', time: '10.12.26, 10:00:00',
          detail: 'Letzte erfolgreiche Sicherung: 12.12.26, 10:00:00. Bitte Serververbindung und freien Speicher prüfen.' }],
      [{ automatic: { enabled: true, running: true, time: '02:30' }, lastAttempt: { status: 'failed', finishedAt: T_SMALL } },
        { badge: 'Läuft', state: 'running', tone: 'info', time: '',
          detail: 'Letzte erfolgreiche Sicherung: —. Bitte Serververbindung und freien Speicher prüfen.' }],
      [{ lastSuccess: { finishedAt: T_ODD, available: false, kind: 'automatic' } },
        { badge: 'Datei fehlt', state: 'failed', tone: 'error', time: '12.12.26, 10:00:00',
          detail: 'Die zuletzt erstellte Datei ist im Serverordner nicht mehr vorhanden. Bitte eine neue Sicherung erstellen.' }],
    ];
    for (const [backups, shown] of cases) {
      await openSettings('backups', { world: scenario({ backups }) });
      await ready();
      assert.deepEqual(await summary(), shown, JSON.stringify(backups));
    }
  });

  test('a user who may not manage backups, or a practice without the capability, sees only the hint', async () => {
    await openSettings('backups', { username: 'mfa.lang', password: 'Mond-7' });
    await page.waitForFunction(() => document.getElementById('backup-status').textContent.startsWith('Die Sicherungsverwaltung'));
    assert.equal(await page.locator('.backup-actions').isHidden(), true);
    assert.equal(await page.getByText('In der Ordalo Serververwaltung können berechtigte Personen').isVisible(), true);
    await screenshot(page, 'settings-backups-not-manageable');

    await openSettings('backups', { world: scenario({ capabilities: { backup: { state: 'unavailable', reason: 'backup_admin_required' } } }) });
    await page.waitForFunction(() => document.getElementById('backup-status').textContent !== '');
    assert.equal(await statusOf('#backup-status'), 'Sicherung und Wiederherstellung ist in der Ordalo Serververwaltung verfügbar.');
    assert.equal((await requestsTo(STATUS)).length, 0);
  });

  test('create, inspect, type the exact word, restore, and land on the login page', async () => {
    await openSettings('backups');
    await ready();
    await page.getByRole('button', { name: 'Sicherung erstellen' }).click();
    await page.waitForFunction(() => document.getElementById('backup-status').textContent.startsWith('Sicherung erstellt und geprüft: '));
    const created = await page.locator('.backup-settings select option').first();
    assert.match(await created.getAttribute('title'), /^ordalo-\d{8}-\d{6}\.sqlite$/);
    assert.match(await statusOf('#backup-status'), /^Sicherung erstellt und geprüft: ordalo-\d{8}-\d{6}\.sqlite\. Für Schutz vor Serverausfall/);
    assert.equal((await summary()).badge, 'Erfolgreich');

    await page.locator('.backup-restore summary').click();
    await page.getByRole('button', { name: 'Sicherung prüfen' }).click();
    await page.waitForFunction(() => document.getElementById('backup-status').textContent.startsWith('Sicherung ist lesbar'));
    assert.match(await statusOf('.backup-inspection'), /^Geprüft: \d\d\.\d\d\.\d\d, \d\d:\d\d:\d\d · \d+ Einträge\. /);
    const word = page.getByRole('textbox', { name: 'Wiederherstellung bestätigen' });
    for (const typed of ['wiederherstellen', ' WIEDERHERSTELLEN', 'WIEDERHERSTELLEN ', 'WIEDERHERSTELLE']) {
      await word.fill(typed);
      assert.equal(await restoreButton().isDisabled(), true, JSON.stringify(typed));
    }
    await word.fill('WIEDERHERSTELLEN');
    assert.equal(await restoreButton().isDisabled(), false);
    await screenshot(page, 'settings-backups-inspected');

    await restoreButton().click();
    const dialog = page.getByRole('dialog');
    assert.equal(await dialog.getByRole('heading').textContent(), 'Sicherung wiederherstellen?');
    await dialog.getByRole('button', { name: 'Wiederherstellen' }).click();
    const done = page.getByRole('dialog');
    await done.getByRole('button', { name: 'Zur Anmeldung' }).waitFor();
    assert.match(await done.locator('.nv-dialog-note').textContent(), /^Rückfallsicherung: ordalo-safety-\d{8}-\d{6}\.sqlite$/);
    await screenshot(page, 'settings-backups-restored');
    await Promise.all([page.waitForURL(/\/login\.html$/), done.getByRole('button', { name: 'Zur Anmeldung' }).click()]);
    const [restore] = await requestsTo('/v1/t2med/backups/restore');
    assert.deepEqual(Object.keys(JSON.parse(restore.body)), ['id', 'fingerprint', 'confirmation']);
  });

  test('changing the selection or the password discards an inspection; a late inspection is ignored', async () => {
    await openSettings('backups');
    await ready();
    await page.locator('.backup-restore summary').click();
    const inspect = page.getByRole('button', { name: 'Sicherung prüfen' });
    const confirmation = page.getByRole('textbox', { name: 'Wiederherstellung bestätigen' });
    await inspect.click();
    await confirmation.waitFor();
    await page.selectOption('.backup-settings select', 'b_small');
    assert.equal(await confirmation.isHidden(), true);
    assert.equal(await statusOf('.backup-inspection'), '');

    await practice.hold('/v1/t2med/backups/inspect');
    await inspect.click();
    await practice.untilHeld();
    // The selection moves while the server inspects (the control is disabled for the user).
    await page.evaluate(() => {
      const select = document.querySelector('.backup-settings select');
      select.value = 'b_odd';
    });
    await practice.release('/v1/t2med/backups/inspect');
    await page.waitForFunction(() => document.querySelector('.backup-settings select').disabled === false);
    assert.equal(await statusOf('.backup-inspection'), '');
    assert.equal(await confirmation.isHidden(), true);
    assert.equal(await restoreButton().isDisabled(), true);
  });

  test('an older encrypted backup asks for its password; typing it discards nothing but the inspection', async () => {
    const files = [{ id: 'b_alt', name: 'ordalo-alt.sqlite', createdAt: T_SMALL, sizeBytes: 2048, records: 3, legacyPassword: 'Alt-1' }];
    await openSettings('backups', { world: scenario({ backups: { files } }) });
    await ready();
    await page.locator('.backup-restore summary').click();
    await page.getByRole('button', { name: 'Sicherung prüfen' }).click();
    await page.waitForFunction(() => document.getElementById('backup-status').textContent.startsWith('Diese ältere Sicherung'));
    const password = page.getByLabel('Passwort der älteren Sicherung');
    assert.equal(await page.getByRole('button', { name: 'Sicherung prüfen' }).isDisabled(), true, 'no password typed');
    await password.fill('Alt-1');
    await page.getByRole('button', { name: 'Sicherung prüfen' }).click();
    await page.getByRole('textbox', { name: 'Wiederherstellung bestätigen' }).waitFor();
    await password.fill('Alt-12');
    assert.equal(await page.getByRole('textbox', { name: 'Wiederherstellung bestätigen' }).isHidden(), true);
    const inspections = (await requestsTo('/v1/t2med/backups/inspect')).map(({ body }) => body);
    assert.deepEqual(inspections, ['{"id":"b_alt"}', '{"id":"b_alt","password":"Alt-1"}']);
  });

  test('a restore answer without restored true is reported as a failure', async () => {
    await openSettings('backups');
    await ready();
    await page.locator('.backup-restore summary').click();
    await page.getByRole('button', { name: 'Sicherung prüfen' }).click();
    await page.getByRole('textbox', { name: 'Wiederherstellung bestätigen' }).fill('WIEDERHERSTELLEN');
    await practice.script({ path: '/v1/t2med/backups/restore', body: { restored: false } });
    await restoreButton().click();
    await page.getByRole('dialog').getByRole('button', { name: 'Wiederherstellen' }).click();
    await page.waitForFunction(() => document.getElementById('backup-status').textContent.startsWith('Wiederherstellung nicht'));
    assert.equal(await statusOf('#backup-status'),
      'Wiederherstellung nicht bestätigt. Bei unklarem Ergebnis zuerst neu anmelden und Einstellungen prüfen.');
    assert.equal(page.url().endsWith('/login.html'), false);
    assert.equal(await restoreButton().isDisabled(), true, 'a new inspection is needed');
  });

  test('the summary refreshes every 30 s only while the settings view is shown', async () => {
    await openSettings('backups');
    await ready();
    await pauseClock();
    // Counts the status reads the page asks for, at the moment it asks.
    await page.evaluate((path) => {
      window.statusReads = 0;
      const request = window.NORVI.request;
      window.NORVI.request = (...args) => {
        if (args[0] === path) window.statusReads += 1;
        return request(...args);
      };
    }, STATUS);
    const reads = () => page.evaluate(() => window.statusReads);
    await page.clock.runFor(30_000);
    assert.equal(await reads(), 1);
    await page.evaluate(() => window.showView('overview'));
    await page.clock.runFor(60_000);
    assert.equal(await reads(), 1, 'nothing while the settings are hidden');
    await page.evaluate(() => window.showView('settings'));
    await page.clock.runFor(30_000);
    assert.equal(await reads(), 2);
  });

  test('a failed refresh marks the summary as possibly stale and keeps the rest', async () => {
    await openSettings('backups');
    await ready();
    await pauseClock();
    await practice.script({ path: STATUS, status: 503, body: { error: 'maintenance_busy' } });
    await page.clock.runFor(30_000);
    await page.waitForFunction(() => document.querySelector('.backup-summary .ui-status').dataset.state === 'failed');
    assert.deepEqual(await summary(), {
      badge: 'Status nicht verfügbar', state: 'failed', tone: 'error', time: '12.12.26, 10:00:00',
      detail: 'Anzeige möglicherweise veraltet. Verbindung prüfen und neu laden.',
    });
    assert.equal(await page.locator('.backup-settings select option').count(), 2);
  });
});
