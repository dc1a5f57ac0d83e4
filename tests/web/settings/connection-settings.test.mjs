// The settings category "Verbindung" of the signed-in workspace in Chromium through the browser
// host — the real session hub, dispatcher, connector and request proxy — against the simulator's
// model: the server panel searches, trusts and connects a LAN server or forgets the saved one;
// the GDT panel sets up the station's device and the client's program call, removes them, refuses
// every answer it cannot verify, and drops an answer that arrives after the session ended.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { practiceScenario, startWorkspace } from '../support/workspace.mjs';

const STATUS = '/v1/t2med/gdt/status';
const UNVERIFIED = 'Die T2med-Gerätekonfiguration konnte nicht eindeutig geprüft werden. Keine weitere Anlage auslösen; bitte den vorhandenen Gerätestand prüfen lassen.';
const SESSION_CHANGED = 'Sitzung geändert. GDT-Status neu prüfen.';
// The demo practice's stations have no GDT device until one is set up.
const withoutDevice = { ...practiceScenario(), gdtDevice: false };

let workspace;
let page;
let tripwire;

before(async () => {
  // This PC's server, and a LAN beside it where discovery finds the same server to be trusted.
  workspace = await startWorkspace({
    scenario: withoutDevice,
    host: { lan: true, simHost: '0.0.0.0' },
    context: { viewport: { width: 1200, height: 820 } },
  });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

// Signs in on a fresh scenario and opens the category; `arrange` runs just before the page loads.
async function openConnectionSettings(arrange) {
  // The last test's workspace must not answer the end of its session while the next one starts;
  // until it has gone, it keeps the answers it was given.
  await page.goto(`${workspace.url}/login.css`);
  resetCommands(page);
  await page.unrouteAll();
  await workspace.practice.loadScenario(withoutDevice);
  await arrange?.();
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('settings'));
  await page.click('#settings-tab-connection');
}

const button = (label, scope = '#server-settings') =>
  page.locator(`${scope} button`).filter({ hasText: new RegExp(`^\\s*(?:${label})\\s*$`) });

// Saves this PC's server again, as the start page does.
const connectThisPc = async () => {
  await page.goto(`${workspace.url}/login.css`);
  await page.evaluate(() => window.__ORDALO__.core.invoke('connect_connector', { id: 'https://127.0.0.1:4004', trustConfirmed: false }));
};

async function confirmDialog(label) {
  const approve = page.locator('dialog[open] .nv-dialog-primary');
  await approve.waitFor();
  assert.equal((await approve.textContent()).trim(), label);
  await approve.click();
}

// ---- server panel ------------------------------------------------------------------------------

describe('server panel', () => {
  const server = () => page.evaluate(() => {
    const panel = document.querySelector('.server-connection');
    return {
      title: panel.querySelector('strong').textContent,
      detail: panel.querySelector('[role="status"]').textContent,
      forget: !panel.querySelector('.ghost-button').hidden,
      rows: Array.from(panel.querySelectorAll('.server-result'), (row) => ({
        name: row.querySelector('strong').textContent,
        address: row.querySelector('small').textContent,
        button: row.querySelector('button').textContent,
        disabled: row.querySelector('button').disabled,
      })),
    };
  });
  const search = async () => {
    await button('Server suchen').click();
    await page.waitForFunction(() => !document.querySelector('.server-connection .primary-button').disabled);
  };

  test('shows the saved connection, finds servers, and connects a new one with trust', async () => {
    await openConnectionSettings();
    const saved = await server();
    assert.equal(saved.title, 'Serververbindung gespeichert');
    assert.equal(saved.detail, 'https://127.0.0.1:4004 · Zugriff wird beim Laden geprüft.');
    assert.equal(saved.forget, true);

    await workspace.practice.answerDiscovery('ca.pem');
    await search();
    const found = await server();
    assert.equal(found.detail, 'Praxisserver auswählen. Neue Server werden durch Ihren Klick dauerhaft als vertrauenswürdig gespeichert.');
    const lan = found.rows.find((row) => row.address.includes('10.99.0.1'));
    assert.ok(lan, JSON.stringify(found.rows));
    assert.equal(lan.button, 'Verbinden und diesem Server vertrauen');
    await screenshot(page, 'connection-server-found');

    const enrolledBefore = (await workspace.practice.requests()).filter((request) => request.path === '/v1/devices/enroll').length;
    await page.locator('.server-result').filter({ hasText: '10.99.0.1' }).locator('button').click();
    await page.waitForURL(/\/login\.html$/);
    const enrolled = (await workspace.practice.requests()).filter((request) => request.path === '/v1/devices/enroll');
    assert.equal(enrolled.length, enrolledBefore + 1, 'the device enrolled with the trusted server');
    const status = await page.evaluate(() => window.__ORDALO__.core.invoke('connector_status'));
    assert.match(status.address, /10\.99\.0\.1/);
    // Back to this PC's server for the tests that follow.
    await connectThisPc();
  });

  test('a changed certificate needs the tick box; without a fingerprint it is an ordinary connect', async () => {
    await openConnectionSettings();
    const fingerprint = 'AB12 CD34 EF56';
    const connects = [];
    await answerCommand(page, 'discover_connectors', { value: [
      { id: 'https://10.99.0.7:4004', name: 'Praxisserver neu', address: '10.99.0.7', requiresTrust: true, certificateChanged: true, certificateFingerprint: fingerprint },
      { id: 'https://10.99.0.8:4004', name: 'Praxisserver alt', address: '10.99.0.8', requiresTrust: false, certificateChanged: true },
    ] });
    await answerCommand(page, 'connect_connector', (args) => {
      connects.push(args);
      return { error: 'TLS-Handshake fehlgeschlagen' };
    });
    await search();
    const [changed, plain] = (await server()).rows;
    assert.deepEqual(changed, { name: 'Praxisserver neu', address: '10.99.0.7', button: 'Neues Zertifikat bestätigen', disabled: true });
    assert.deepEqual(plain, { name: 'Praxisserver alt', address: '10.99.0.8', button: 'Verbinden', disabled: false });
    const row = page.locator('.server-result').first();
    assert.equal(await row.locator('code').textContent(), fingerprint);
    assert.equal(await row.locator('label').textContent(), ' Der Server wurde neu installiert; ich vertraue dem neuen Zertifikat.');
    assert.equal(await page.locator('.server-result').nth(1).locator('input').count(), 0);
    await row.locator('input').check();
    await screenshot(page, 'connection-certificate-changed');

    await row.locator('button').click();
    await page.waitForFunction(() => document.querySelector('.server-connection [role="status"]').textContent.startsWith('Verbindung aus'));
    assert.equal((await server()).detail,
      'Verbindung aus Sicherheitsgründen abgebrochen. Das Serverzertifikat konnte nicht bestätigt werden. Bitte wenden Sie sich an Ihren Administrator.');
    assert.deepEqual(connects, [{ id: 'https://10.99.0.7:4004', trustConfirmed: true, replaceCertificate: fingerprint }]);
    assert.equal((await server()).rows[0].disabled, false, 'ticked: the button is offered again');
  });

  test('a failing search shows the connection text for its action', async () => {
    await openConnectionSettings();
    const rows = [
      ['certificate verify failed', 'Serversuche aus Sicherheitsgründen abgebrochen. Das Serverzertifikat konnte nicht bestätigt werden. Bitte wenden Sie sich an Ihren Administrator.'],
      ['Permission denied', 'Serversuche nicht möglich. Die erforderliche Gerätefreigabe fehlt.'],
      ['Operation timed out', 'Serversuche nicht möglich. Der Ordalo Server hat nicht rechtzeitig geantwortet. Bitte wenden Sie sich an Ihren Administrator.'],
      ['Gespeicherte Verbindung fehlt', 'Ordalo Server nicht erreichbar. Bitte wenden Sie sich an Ihren Administrator.'],
      ['Bitte erneut mit Ihrem T2med-Benutzer anmelden.', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
      ['socket closed', 'Serversuche nicht möglich. Bitte wenden Sie sich an Ihren Administrator.'],
    ];
    for (const [native, shown] of rows) {
      resetCommands(page);
      await answerCommand(page, 'discover_connectors', { error: native });
      await search();
      assert.equal((await server()).detail, shown, native);
    }
    resetCommands(page);
    await answerCommand(page, 'discover_connectors', { value: [] });
    await search();
    assert.equal((await server()).detail, 'Kein Ordalo Server gefunden. Bitte wenden Sie sich an Ihren Administrator.');
  });

  test('"Verbindung vergessen" removes the saved connection and returns to the start page', async () => {
    await openConnectionSettings();
    await button('Verbindung vergessen').click();
    await confirmDialog('Verbindung vergessen');
    await page.waitForURL(/\/start\.html$/);
    assert.equal(await page.evaluate(() => window.__ORDALO__.core.invoke('connector_status')), null);
    await connectThisPc();
  });
});

// ---- GDT panel ---------------------------------------------------------------------------------

describe('GDT panel', () => {
  const gdtPanel = () => page.evaluate(() => {
    const panel = document.querySelector('.gdt-connection');
    const details = panel.querySelector('.gdt-error-details');
    const buttons = Array.from(panel.querySelectorAll('.gdt-actions button'));
    return {
      state: panel.dataset.state,
      busy: panel.getAttribute('aria-busy'),
      badge: panel.querySelector('.ui-status').textContent,
      station: panel.querySelectorAll('.gdt-details dd')[0].textContent,
      path: panel.querySelectorAll('.gdt-details dd')[1].textContent,
      buttons: buttons.filter((item) => !item.hidden).map((item) => item.textContent + (item.disabled ? ' (aus)' : '')),
      removeTitle: buttons[1].title,
      message: panel.querySelector('.gdt-message').textContent,
      code: details.hidden ? null : details.querySelector('code').textContent,
    };
  });
  const settled = () => page.waitForFunction(() => document.querySelector('.gdt-connection').getAttribute('aria-busy') === 'false');

  test('sets up the device and the client\'s program call, then removes both', async () => {
    await openConnectionSettings();
    await settled();
    assert.deepEqual(await gdtPanel(), {
      state: 'inactive', busy: 'false', badge: 'Nicht eingerichtet', station: 'Noch nicht eingerichtet', path: 'Noch nicht eingerichtet',
      buttons: ['GDT einrichten', 'GDT entfernen (aus)'], removeTitle: 'Für diese Station ist kein GDT-Gerät eingerichtet.',
      message: 'Gerätestand aus T2med geprüft.', code: null,
    });

    await button('GDT einrichten', '.gdt-connection').click();
    await confirmDialog('GDT einrichten');
    await page.waitForFunction(() => document.querySelector('.gdt-message').textContent.startsWith('GDT ist eingerichtet'));
    await settled();
    assert.deepEqual(await gdtPanel(), {
      state: 'active', busy: 'false', badge: 'Gerät eingerichtet', station: 'Empfang', path: 'C:/GDT',
      buttons: ['GDT-Status prüfen', 'GDT entfernen', 'Client-Aufruf einrichten'], removeTitle: '',
      message: 'GDT ist eingerichtet: Gerät und Client-Aufruf für diese Station.', code: null,
    });
    const launches = (await workspace.practice.requests()).filter((request) => request.path === '/v1/t2med/gdt/launch');
    const { program } = JSON.parse(launches.at(-1).body);
    assert.match(program, /^\/.+browser-host$/, 'the running executable');
    assert.deepEqual((await workspace.practice.gdtDevices()).map(({ configured, path, program: registered }) => ({ configured, path, registered })),
      [{ configured: true, path: 'C:/GDT', registered: program }]);
    // The device list is data, not a help line: its rules run to the panel's edge, as the buttons do.
    const edges = await page.evaluate(() => ['.gdt-details', '.gdt-actions']
      .map((selector) => Math.round(document.querySelector(selector).getBoundingClientRect().right)));
    assert.equal(edges[0], edges[1], 'the device list ends where the buttons end');
    await screenshot(page, 'connection-gdt-active');

    await button('Client-Aufruf einrichten', '.gdt-connection').click();
    await confirmDialog('Client-Aufruf einrichten');
    await page.waitForFunction(() => document.querySelector('.gdt-message').textContent === 'Client-Aufruf ist bereits eingerichtet.');

    await button('GDT entfernen', '.gdt-connection').click();
    await confirmDialog('GDT löschen');
    await page.waitForFunction(() => document.querySelector('.gdt-message').textContent === 'GDT-Gerätezuordnung wurde entfernt.');
    await settled();
    assert.equal((await gdtPanel()).badge, 'Nicht eingerichtet');
    assert.deepEqual((await workspace.practice.gdtDevices()).map(({ configured, program: registered }) => ({ configured, registered })),
      [{ configured: false, registered: null }]);
  });

  test('answers it cannot verify and failures leave the state unconfirmed with their text and code', async () => {
    const device = { active: true, configured: true, station: 'Empfang', path: 'C:/GDT' };
    const rows = [
      [{ body: { ...device, path: 'C:\\GDT' } }, UNVERIFIED, 'gdt_device_response_unverified'],
      [{ body: { ...device, path: 'c:/GDT' } }, UNVERIFIED, 'gdt_device_response_unverified'],
      [{ body: { ...device, path: 'C:/GDT/' } }, UNVERIFIED, 'gdt_device_response_unverified'],
      [{ body: { ...device, active: false } }, UNVERIFIED, 'gdt_device_response_unverified'],
      [{ body: { ...device, station: '  ' } }, UNVERIFIED, 'gdt_device_response_unverified'],
      [{ status: 503, body: { error: 'maintenance' } },
        'Die GDT-Geräteverwaltung ist derzeit nicht verfügbar. Der Gerätestand konnte nicht ermittelt werden. Bitte durch Ihre Administration prüfen lassen.', 'gdt_unavailable'],
      [{ status: 409, body: { error: 'gdt_legacy_mode_requires_review' } },
        'Das vorhandene GDT-Gerät verwendet einen älteren Modus, der auch für andere Arbeitsplätze gelten kann. Bitte den Gerätemodus durch Ihre Administration prüfen lassen.', null],
      [{ status: 409, body: { error: 'gdt_not_configured' } },
        'Der GDT-Status ist nicht möglich. Der Gerätestand ist nicht bestätigt. Bitte den Status erneut prüfen oder wenden Sie sich an Ihre Administration.', null],
    ];
    const refused = async ([scripted, message, code]) => {
      await settled();
      const shown = await gdtPanel();
      assert.deepEqual({ badge: shown.badge, state: shown.state, message: shown.message, code: shown.code },
        { badge: 'Status nicht bestätigt', state: 'unknown', message, code }, JSON.stringify(scripted));
      assert.deepEqual(shown.buttons, ['GDT-Status prüfen', 'GDT entfernen (aus)']);
    };
    // The first answer is the one the session start reads; each further one is read on request.
    await openConnectionSettings(() => workspace.practice.script({ path: STATUS, ...rows[0][0] }));
    await refused(rows[0]);
    for (const row of rows.slice(1)) {
      await workspace.practice.script({ path: STATUS, ...row[0] });
      await button('GDT-Status prüfen', '.gdt-connection').click();
      await refused(row);
    }
    await screenshot(page, 'connection-gdt-unverified');

    // A path the client's connector link does not allow.
    await answerCommand(page, 'connector_request', (args) => (args.path === STATUS ? { error: 'Anfrage nicht freigegeben.' } : undefined));
    await button('GDT-Status prüfen', '.gdt-connection').click();
    await settled();
    assert.equal((await gdtPanel()).message, 'Die Übernahme aus T2med ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.');
    assert.equal((await gdtPanel()).code, null);
  });

  test('a failed set-up is not repeated before the state was read again', async () => {
    await openConnectionSettings();
    await settled();
    const setupsBefore = (await workspace.practice.requests()).filter((request) => request.path === '/v1/t2med/gdt/setup').length;
    await workspace.practice.script({ path: '/v1/t2med/gdt/setup', status: 502, body: { error: 'gdt_device_transport_failed' } });
    await button('GDT einrichten', '.gdt-connection').click();
    await confirmDialog('GDT einrichten');
    await page.waitForFunction(() => document.querySelector('.gdt-message').textContent.includes('Falls der Ausgang unklar ist'));
    await settled();
    const failed = await gdtPanel();
    assert.equal(failed.message, 'Die Verbindung zu T2med ist bei der GDT-Abfrage oder Geräteänderung fehlgeschlagen. Der Gerätestand ist nicht bestätigt. Bitte den Status erneut prüfen. Falls der Ausgang unklar ist, nicht erneut anlegen oder löschen; zuerst den Gerätestand prüfen lassen.');
    assert.equal(failed.code, 'gdt_device_transport_failed');
    // The first button now only reads the state, even once a state is accepted again.
    await button('GDT-Status prüfen', '.gdt-connection').click();
    await settled();
    assert.deepEqual((await gdtPanel()).buttons, ['GDT-Status prüfen', 'GDT entfernen (aus)']);
    assert.equal((await gdtPanel()).badge, 'Nicht eingerichtet');
    const setups = (await workspace.practice.requests()).filter((request) => request.path === '/v1/t2med/gdt/setup');
    assert.equal(setups.length, setupsBefore + 1, 'nothing was retried');
  });

  test('an answer that arrives after the lock is dropped and the panel asks for a new check', async () => {
    // The session start's status read is held until the session has ended.
    await openConnectionSettings(() => workspace.practice.hold(STATUS));
    await page.waitForFunction(() => document.querySelector('.gdt-connection').getAttribute('aria-busy') === 'true');
    // The way to the login page is cut, so that the ended session's page stays to be read.
    await page.route('**/login.html', (route) => route.abort('aborted'));
    // The top bar's button, which the settings view's layout may hide.
    await page.locator('.user-signout').dispatchEvent('click');
    await confirmDialog('Abmelden');
    await page.waitForFunction((text) => document.querySelector('.gdt-message').textContent === text, SESSION_CHANGED);

    const answered = page.waitForResponse((response) => response.url().endsWith('/__bridge/invoke') &&
      response.request().postDataJSON().args?.path === STATUS);
    await workspace.practice.release(STATUS);
    await (await answered).finished();
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    const shown = await gdtPanel();
    assert.deepEqual({ state: shown.state, badge: shown.badge, busy: shown.busy, message: shown.message },
      { state: 'unknown', badge: 'Status nicht bestätigt', busy: 'false', message: SESSION_CHANGED });
    tripwire.take();
  });
});
