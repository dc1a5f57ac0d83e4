// The start page in Chromium through the browser host, against the practice-server simulator:
// the real dispatcher, connector link, credential store and LAN discovery answer it.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, X509Certificate } from 'node:crypto';
import { startBrowserHost } from '../support/browser-host.mjs';
import { openPage } from '../support/chromium.mjs';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { startPracticeHost } from '../support/practice-host.mjs';


const REGISTRATION = '/v1/registration/connector-status';

// Everything a user reads on the connection card.
const card = (page) =>
  page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      status: text('status'),
      error: document.getElementById('error').hidden ? null : text('error'),
      title: text('connection-title'),
      servers: Array.from(document.querySelectorAll('#servers > *'), (row) => row.textContent),
    };
  });

const settled = (page) => page.evaluate(() => window.NORVIStartup);
const disabled = (page, selector) => page.$eval(selector, (element) => element.disabled);

// Opens the start page on a host and waits for its start routine (with its automatic search).
async function openStart(practice) {
  const opened = await openPage(practice, 'start.html');
  await settled(opened.page);
  return opened;
}

async function checkAddress(page, address) {
  await page.$eval('details.manual-server', (details) => {
    details.open = true;
  });
  await page.fill('#server-address', address);
  await page.click('#manual-search');
  await page.waitForFunction(() => !document.getElementById('manual-search').disabled);
}

describe('opened in a plain browser', () => {
  let host;
  let browser;
  after(async () => {
    await browser?.close();
    await host?.close();
  });

  test('names the desktop app, keeps every control disabled and shows no update panel', async () => {
    host = await startBrowserHost({ assets: 'web' });
    const opened = await openPage(host, 'start.html', { bridge: false });
    browser = opened.browser;
    const { page } = opened;
    await settled(page);
    assert.deepEqual(await card(page), {
      status: 'Diese Einrichtung ist für die Ordalo-App vorgesehen.',
      error: 'Bitte den installierten Ordalo-Client öffnen. Es werden keine Zugangsschlüssel im Browser abgefragt.',
      title: 'Verbinden wir Ihre Praxis.',
      servers: [],
    });
    for (const selector of ['#search', '#manual-search', '#server-address']) {
      assert.equal(await disabled(page, selector), true, selector);
    }
    assert.equal(await page.locator('.desktop-update-panel, .desktop-update-overlay').count(), 0);
    await screenshot(page, 'start-plain-browser');
  });
});

describe('the credential store is unavailable', () => {
  let practice;
  let browser;
  after(async () => {
    await browser?.close();
    await practice?.close();
  });

  test('shows the credential view with its retry, and never searches on its own', async () => {
    practice = await startPracticeHost({ keyring: false });
    const opened = await openStart(practice);
    browser = opened.browser;
    const { page } = opened;
    assert.deepEqual(await card(page), {
      status: 'Der Zugriff auf die gespeicherte Verbindung ist noch nicht möglich.',
      error: 'Bitte den System-Zugangsspeicher entsperren und erneut versuchen. Eine gespeicherte Verbindung wird nicht gelöscht.',
      title: 'Verbindung sicher öffnen',
      servers: [],
    });
    assert.equal(await page.textContent('#connection-step'), 'Sicherer Zugriff');
    assert.equal(await page.textContent('#intro'), 'Der geschützte Zugang zur Serververbindung ist noch nicht verfügbar.');
    assert.equal(await page.isVisible('#search'), false);
    assert.equal(await page.isVisible('details.manual-server'), false);
    assert.equal(await page.isVisible('#keychain-help'), false);
    assert.equal(await page.textContent('#credential-retry'), 'Erneut versuchen');
    assert.equal(await disabled(page, '#credential-retry'), false);
    await screenshot(page, 'start-credential-view');

    // The retry runs the start routine again, into the page global.
    await page.click('#credential-retry');
    await settled(page);
    assert.equal((await card(page)).status, 'Der Zugriff auf die gespeicherte Verbindung ist noch nicht möglich.');
  });
});

describe('LAN search', () => {
  const hosts = [];
  const browsers = [];
  let failingPage;
  after(async () => {
    await Promise.all(browsers.map((browser) => browser.close()));
    await Promise.all(hosts.map((host) => host.close()));
  });

  test('that finds nothing leaves the list empty and says so; an unanswered address has its own texts', async () => {
    const practice = await startPracticeHost({ lan: true, simHost: '10.99.0.1' });
    hosts.push(practice);
    const { page, browser } = await openStart(practice);
    browsers.push(browser);
    assert.deepEqual(await card(page), {
      status: 'Kein Ordalo Server im Praxisnetz gefunden.',
      error: 'Prüfen Sie, ob der Server läuft und Sie im gleichen Praxisnetz sind, oder geben Sie seine IP-Adresse manuell ein.',
      title: 'Verbinden wir Ihre Praxis.',
      servers: [],
    });
    assert.equal(await page.textContent('#intro'), 'Verbinden Sie diesen Arbeitsplatz einmalig mit Ihrem Ordalo Server im Praxisnetz.');
    for (const selector of ['#search', '#manual-search', '#server-address']) {
      assert.equal(await disabled(page, selector), false, selector);
    }
    await screenshot(page, 'start-search-empty');

    await checkAddress(page, '10.99.0.1');
    assert.deepEqual(await card(page), {
      status: 'An dieser Adresse wurde kein Ordalo Server bestätigt.',
      error: 'Bitte IP-Adresse, VPN-Verbindung und die Serverfreigabe prüfen lassen. Die gespeicherte Verbindung bleibt erhalten.',
      title: 'Verbinden wir Ihre Praxis.',
      servers: [],
    });
  });

  test('that fails gives the native reason after "Grund:"', async () => {
    // Only loopback: the search has no private interface to probe from.
    const practice = await startPracticeHost();
    hosts.push(practice);
    const { page, browser } = await openStart(practice);
    browsers.push(browser);
    failingPage = page;
    const { error, servers } = await card(page);
    assert.equal(error, 'Suche nach dem Ordalo Server nicht möglich. Sie können seine IP-Adresse manuell eingeben. Grund: Kein geeignetes privates LAN-Interface gefunden.');
    assert.deepEqual(servers, []);
    await screenshot(page, 'start-search-failed');
  });

  test('passes a native reason of 600 characters on, and drops one of 601', async () => {
    const page = failingPage;
    for (const [length, reasonShown] of [[600, true], [601, false]]) {
      const reason = 'x'.repeat(length);
      resetCommands(page);
      await answerCommand(page, 'discover_connectors', { error: reason });
      await page.click('#search');
      await page.waitForFunction(() => !document.getElementById('search').disabled);
      const expected = 'Suche nach dem Ordalo Server nicht möglich. Sie können seine IP-Adresse manuell eingeben.';
      assert.equal((await card(page)).error, reasonShown ? `${expected} Grund: ${reason}` : expected, `length ${length}`);
    }
  });

  test('typed addresses: at most 15 characters, and the native refusals shown by their table', async () => {
    const page = failingPage;
    resetCommands(page);
    await page.$eval('details.manual-server', (details) => {
      details.open = true;
    });
    await page.fill('#server-address', '');
    await page.type('#server-address', '192.168.178.1234');
    assert.equal(await page.inputValue('#server-address'), '192.168.178.123');

    const rows = [
      // A public address is refused before anything is sent.
      ['8.8.8.8', 'Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.'],
      ['  10.0.0.300 ', 'Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.'],
    ];
    for (const [address, error] of rows) {
      await checkAddress(page, address);
      assert.deepEqual(await card(page), {
        status: 'Serveradresse konnte nicht bestätigt werden.',
        error,
        title: 'Verbinden wir Ihre Praxis.',
        servers: [],
      }, address);
    }
    // A private address without a route: the system's reason is passed on.
    await checkAddress(page, '192.168.178.65');
    const { error } = await card(page);
    assert.match(error, /^Verbindung zum Ordalo Server nicht hergestellt\. Grund: .*(Serveradresse|Systemfehler)/);
    await screenshot(page, 'start-address-refused');
  });

  test('native texts outside the table: a reason word within 600 characters, else the administrator text', async () => {
    const page = failingPage;
    const lan = `LAN-${'y'.repeat(596)}`;
    const generic = 'Verbindung zum Ordalo Server nicht hergestellt. Bitte wenden Sie sich an Ihren Administrator.';
    const rows = [
      [lan, `Verbindung zum Ordalo Server nicht hergestellt. Grund: ${lan}`],
      [`${lan}y`, generic],
      ['z'.repeat(600), generic],
      ['Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen.',
        'Dieser Arbeitsplatz wurde vom Ordalo Server abgelehnt. Bitte wenden Sie sich an Ihren Administrator.'],
    ];
    for (const [native, shown] of rows) {
      resetCommands(page);
      await answerCommand(page, 'discover_connector_at', { error: native });
      await checkAddress(page, '10.1.2.3');
      assert.equal((await card(page)).error, shown, native.slice(0, 40));
    }
  });
});

describe('trusting a LAN server', () => {
  let practice;
  let browser;
  let page;
  after(async () => {
    await browser?.close();
    await practice?.close();
  });

  test('first trust enrols the device and goes on to the login page', async () => {
    practice = await startPracticeHost({ lan: true, simHost: '10.99.0.1' });
    await practice.answerDiscovery('ca.pem');
    const opened = await openStart(practice);
    ({ browser, page } = opened);
    await checkAddress(page, '10.99.0.1');
    const { status } = await card(page);
    assert.equal(status, 'Server gefunden. Prüfen Sie die Adresse und bestätigen Sie die Verbindung.');
    const row = page.locator('#servers .server');
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('.server-trust').textContent(),
      'Erstvertrauen: Prüfen Sie, ob dies Ihr Praxisserver ist. Sein Zertifikat wird gespeichert; Änderungen werden gesperrt.');
    assert.equal(await row.locator('.server-fingerprint').count(), 0);
    assert.equal(await row.locator('button').textContent(), 'Verbinden und diesem Server vertrauen');
    await screenshot(page, 'start-first-trust');

    await row.locator('button').click();
    await page.waitForURL(/\/login\.html$/);
    const enrolled = (await practice.requests()).filter((request) => request.path === '/v1/devices/enroll');
    assert.equal(enrolled.length, 1);
    // A LAN server asks for the T2med login first: the registration status is not asked.
    assert.equal((await practice.requests()).some((request) => request.path === REGISTRATION), false);
  });

  test('a changed certificate needs the tick box and sends the exact fingerprint shown', async () => {
    // The reinstalled server: its new certificate also fails the check of the saved connection.
    await practice.configure({ certificate: 'other' });
    await practice.answerDiscovery('other-ca.pem');
    await page.goto(`${practice.url}/start.html`);
    await settled(page);
    assert.equal((await card(page)).status, 'Ordalo Server über die gespeicherte Verbindung nicht erreichbar.');

    await checkAddress(page, '10.99.0.1');
    const row = page.locator('#servers .server');
    const der = new X509Certificate(practice.certificate('other-ca.pem')).raw;
    const fingerprint = createHash('sha256').update(der).digest('hex').toUpperCase().match(/.{4}/g).join(' ');
    assert.equal(await row.locator('.server-trust').textContent(),
      'Das Zertifikat dieses Servers hat sich geändert. Das ist normal, wenn der Ordalo Server neu installiert wurde. Ist das nicht der Fall, bitte nicht bestätigen und Ihre IT fragen. Neuer Fingerabdruck (SHA-256):');
    assert.equal(await row.locator('code.server-fingerprint').textContent(), fingerprint);
    assert.equal(await row.locator('label.server-trust-confirm').textContent(),
      ' Der Server wurde neu installiert; ich vertraue dem neuen Zertifikat.');
    const button = row.locator('button');
    assert.equal(await button.textContent(), 'Neues Zertifikat bestätigen und verbinden');
    const tick = row.locator('input[type="checkbox"]');
    assert.equal(await button.isDisabled(), true);
    await tick.check();
    assert.equal(await button.isDisabled(), false);
    await tick.uncheck();
    assert.equal(await button.isDisabled(), true);
    await screenshot(page, 'start-certificate-changed');

    // A failed connect keeps the row; the tick box still rules the button.
    await practice.script({ path: '/v1/devices/enroll', status: 503, body: { error: 'unavailable' } });
    await tick.check();
    const calls = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/__bridge/invoke') && request.postDataJSON().name === 'connect_connector') {
        calls.push(request.postDataJSON().args);
      }
    });
    await button.click();
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal(await button.isDisabled(), false);
    await tick.uncheck();
    assert.equal(await button.isDisabled(), true);

    await tick.check();
    await button.click();
    await page.waitForURL(/\/login\.html$/);
    assert.deepEqual(calls.map((args) => args.replaceCertificate), [fingerprint, fingerprint]);
    assert.deepEqual(calls[0], { id: calls[0].id, trustConfirmed: true, replaceCertificate: fingerprint });
  });
});

describe('routing after connecting to this PC\'s server', () => {
  let practice;
  let browser;
  let page;
  after(async () => {
    await browser?.close();
    await practice?.close();
  });

  // Searches, connects to this PC's server and lets the page route the registration answer.
  async function connectWith(registration) {
    // Each row starts without a saved connection: the start routine then searches by itself.
    await page.evaluate(() => window.__ORDALO__.core.invoke('disconnect_connector'));
    await page.goto(`${practice.url}/start.html`);
    await settled(page);
    await practice.script({ path: REGISTRATION, ...registration });
    const connect = page.locator('#servers .server button');
    assert.equal(await connect.textContent(), 'Verbinden');
    await connect.click();
  }

  const awaitUnconfirmed = async () => {
    await page.waitForFunction(() => document.querySelectorAll('#servers > button').length === 2);
    return card(page);
  };

  const UNCONFIRMED = {
    status: 'Server verbunden. Praxisstatus noch nicht bestätigt.',
    error: 'Bitte keine erneute Registrierung oder Buchung durchführen. Bestehende Praxis: mit Ihrem T2med-Benutzer anmelden und den Praxiszugang unter Abo & Guthaben bestätigen. Eine neue Praxis können Sie ausdrücklich einrichten.',
    title: 'Verbinden wir Ihre Praxis.',
    servers: ['Bestehende Praxis · Anmelden', 'Neue Praxis einrichten'],
  };

  test('each row of the decision table reaches its address', async () => {
    practice = await startPracticeHost({ lan: true, thisPc: true });
    ({ page, browser } = await openStart(practice));
    const rows = [
      [{ body: { registered: true, groups: [] } }, /\/login\.html$/],
      [{ body: { registered: false, groups: [{ known: true, registrationState: 'missing' }, { known: 1, registrationState: 'missing' }] } },
        /\/setup\.html\?guided=1$/],
      [{ status: 401, body: { error: 't2med_session_required' } }, /\/login\.html$/],
    ];
    for (const [registration, address] of rows) {
      await connectWith(registration);
      await page.waitForURL(address);
    }
  });

  test('an answer that confirms nothing stays, offering both ways on', async () => {
    const rows = [
      { body: { registered: false, groups: [] } },
      { body: { registered: false, groups: [{ known: true, registrationState: 'missing' }, { known: false, registrationState: 'missing' }] } },
      { body: { registered: 'true' } },
      { status: 500, body: { error: 'internal' } },
      { status: 404, body: { error: 'not_found' } },
    ];
    for (const registration of rows) {
      await connectWith(registration);
      assert.deepEqual(await awaitUnconfirmed(), UNCONFIRMED, JSON.stringify(registration));
    }
    await screenshot(page, 'start-unconfirmed');
    await page.click('text=Neue Praxis einrichten');
    await page.waitForURL(/\/setup\.html\?guided=1$/);
    await connectWith({ body: { registered: false } });
    await awaitUnconfirmed();
    await page.click('text=Bestehende Praxis · Anmelden');
    await page.waitForURL(/\/login\.html$/);
  });

  test('a credential-store failure of the registration request is shown, not routed', async () => {
    await page.evaluate(() => window.__ORDALO__.core.invoke('disconnect_connector'));
    await page.goto(`${practice.url}/start.html`);
    await settled(page);
    await answerCommand(page, 'connector_request', { error: 'Zugangsspeicher gesperrt.' });
    await page.locator('#servers .server button').click();
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal((await card(page)).error,
      'Verbindung zum Ordalo Server nicht hergestellt. Bitte wenden Sie sich an Ihren Administrator.');
    assert.match(page.url(), /\/start\.html$/);
    resetCommands(page);
  });
});
