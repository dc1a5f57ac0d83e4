// The guided registration page in Chromium through the browser host against the simulator: a
// practice registers before any T2med sign-in; the page's ways out and its refusals.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from '../support/browser-host.mjs';
import { openPage } from '../support/chromium.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { USER, startWorkspace } from '../support/workspace.mjs';

const SITE = { id: 'bs_birke', name: 'Praxis am Birkenweg', bsnr: '741122300', street: 'Birkenweg', houseNumber: '7', postalCode: '69117', city: 'Heidelberg', email: 'team@birke.de' };
const scenario = ({ registered = false, emailReady = true } = {}) => ({
  practices: [{
    id: 'praxis_birke', name: 'Praxis am Birkenweg', sites: [SITE],
    doctors: [
      { roleId: 'r_lea', title: 'Dr.', firstName: 'Lea', lastName: 'Hoffmann', shortCode: 'LH', lanr: '123456701', siteIds: ['bs_birke'] },
      { roleId: 'r_jan', firstName: 'Jan', lastName: 'Roth', siteIds: ['bs_birke'] },
    ],
  }],
  users: [{ ...USER, practices: ['praxis_birke'] }],
  onboarding: { demoCode: '123456', emailReady, practices: { praxis_birke: { registered } } },
});
const GENERAL = 'Dieser Schritt konnte nicht abgeschlossen werden. Serververbindung und Freigaben prüfen. Es wurde keine Freischaltung bestätigt.';

const visiblePanel = (page) => page.evaluate(() => document.querySelector('[data-panel]:not([hidden])').dataset.panel);
const errorLine = (page) => page.evaluate(() => {
  const line = document.getElementById('error');
  return line.hidden ? null : line.textContent;
});

describe('inside the app', () => {
  let workspace;
  let page;
  let tripwire;
  before(async () => {
    workspace = await startWorkspace({ scenario: scenario(), context: { viewport: { width: 1000, height: 1000 } } });
    ({ page, tripwire } = workspace);
  });
  afterEach(() => tripwire.assertClean());
  after(() => workspace?.close());

  // Loads the scenario and opens the guided page, which loads at once.
  async function openGuided(options) {
    await workspace.practice.loadScenario(scenario(options));
    await page.goto(`${workspace.url}/setup.html?guided=1`);
  }
  const waitLoaded = () => page.waitForFunction(() => !document.getElementById('group').disabled && !document.getElementById('setup').hasAttribute('aria-busy'));
  const paths = async () => (await workspace.practice.requests()).map((request) => request.path);
  // From the loaded practice panel: the code requested for the chosen contact, then `code` checked.
  async function checkCode(code) {
    await page.click('#request-code');
    await page.locator('[data-panel="verify"]').waitFor();
    await page.fill('#code', code);
    await page.click('#check-code');
  }

  test('an unregistered practice is chosen, its address confirmed and registered; then the T2med sign-in follows', async () => {
    await openGuided();
    await waitLoaded();
    assert.equal(await page.textContent('#license'), 'T2med-Lizenz LIC-DEMO-0001 · 1 Praxis');
    assert.deepEqual(await page.$$eval('#doctor option', (options) => options.map((option) => [option.value, option.textContent])),
      [['r_lea', 'Dr. Lea Hoffmann · Kürzel LH · LANR 123456701'], ['r_jan', 'Jan Roth']]);
    assert.equal(await page.inputValue('#email'), 'team@birke.de');
    assert.equal(await page.textContent('#notice'), 'Praxisberechtigung und E-Mail werden getrennt geprüft.');
    assert.equal(await page.getAttribute('#home', 'href'), './start.html');

    await page.selectOption('#doctor', 'r_jan');
    await page.click('#request-code');
    await page.locator('[data-panel="verify"]').waitFor();
    assert.equal(await page.textContent('#mail-copy'), 'Ein Bestätigungscode wurde an team@birke.de angefordert. Er gilt zehn Minuten.');
    await page.fill('#code', '123456');
    await page.click('#check-code');
    await page.locator('[data-panel="contracts"]').waitFor();
    assert.deepEqual(await page.$$eval('#documents .contract-document-link', (buttons) => buttons.map((button) => button.textContent)),
      ['Nutzungsbedingungen · 1.2', 'PDF speichern', 'AVV-Vertragsvorlage · 1.2', 'PDF speichern']);
    assert.equal(await page.inputValue('#code'), '');

    // Without the tick the page refuses before any request.
    const before = (await paths()).length;
    await page.click('#register');
    assert.equal(await errorLine(page), 'Die Praxisfreigabe fehlt, ist abgelaufen oder passt nicht zu Ihrer Auswahl.');
    assert.equal((await paths()).length, before);
    await page.check('#authorized');
    await page.click('#register');
    await page.locator('[data-panel="status"]').waitFor();
    assert.equal(await page.textContent('#status-copy'),
      'Ihre Mailbestätigung wurde für den weiteren Praxisstart übernommen. Weiter geht es mit Ihrer T2med-Anmeldung und der persönlichen Praxis-AVV.');
    assert.deepEqual([await page.textContent('#login-link'), await page.getAttribute('#login-link', 'href')],
      ['Mit T2med anmelden · weiter zur AVV', './login.html?onboarding=resume']);
    await screenshot(page, 'guided-setup-registered');

    const sent = await paths();
    assert.equal(sent.filter((path) => path === '/v1/registration/submit').length, 1);
    assert.equal(sent.some((path) => path.startsWith('/v1/t2med/enrollment/')), false);
    const state = await workspace.practice.control('GET', '/__sim/onboarding');
    assert.deepEqual([state.praxis_birke.registered, state.praxis_birke.step], [true, 'avv']);
  });

  test('the single practice already registered sends the user to the sign-in', async () => {
    await openGuided({ registered: true });
    await page.waitForURL(/\/login\.html$/);
  });

  test('without the server\'s mail confirmation the code cannot be requested', async () => {
    await openGuided({ emailReady: false });
    await waitLoaded();
    assert.equal(await page.isDisabled('#request-code'), true);
    assert.equal(await page.textContent('#notice'), 'Mailbestätigung noch nicht serverseitig freigeschaltet. Bitte die Einrichtung prüfen.');
  });

  test('a registration the server does not confirm as registered stays on the contracts, marked unclear', async () => {
    await openGuided();
    await waitLoaded();
    await checkCode('123456');
    await page.locator('[data-panel="contracts"]').waitFor();
    await workspace.practice.script({ path: '/v1/registration/submit', body: { status: 'pending' } });
    await page.check('#authorized');
    await page.click('#register');
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal(await errorLine(page), 'Stripe-Ergebnis unklar. Bitte nicht erneut buchen; die Einrichtung muss geprüft werden.');
    assert.equal(await visiblePanel(page), 'contracts');
  });

  test('a wrong code is the server\'s refusal; the selection can be changed', async () => {
    await openGuided();
    await waitLoaded();
    await checkCode('654321');
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal(await errorLine(page), 'Code ungültig oder abgelaufen. Nach fünf Fehlversuchen benötigen Sie einen neuen Code.');
    await page.click('#change-selection');
    assert.deepEqual([await visiblePanel(page), await errorLine(page), await page.inputValue('#code')], ['practice', null, '']);
  });

  test('the practice-scoped variant is the practice setup page', async () => {
    await page.goto(`${workspace.url}/setup.html?practice=1`);
    await page.waitForURL(/\/practice-setup\.html$/);
  });
});

describe('in a plain browser', () => {
  let host;
  let browser;
  after(async () => {
    await browser?.close();
    await host?.close();
  });

  test('a server key is never sent from a page without https; the practice-scoped variant needs the app', async () => {
    host = await startBrowserHost({ assets: 'web' });
    const opened = await openPage(host, 'setup.html', { bridge: false });
    browser = opened.browser;
    const { page, tripwire } = opened;
    const sent = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/v1/')) sent.push(request);
    });
    assert.equal(await page.isVisible('#server-key'), true);
    assert.equal(await page.getAttribute('#home', 'href'), null);
    await page.fill('#server-key', 'geheim');
    await page.click('#load');
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal(await errorLine(page), GENERAL);
    assert.equal(await page.inputValue('#server-key'), '', 'the key is taken from the field');
    assert.deepEqual(sent, []);

    await page.goto(`${host.url}/setup.html?practice=1`);
    await page.waitForFunction(() => !document.getElementById('error').hidden);
    assert.equal(await errorLine(page),
      'Die aktive Praxis konnte nicht bestätigt werden. Kehren Sie zu Ordalo zurück und öffnen Sie die Praxiseinrichtung erneut.');
    assert.deepEqual(await page.evaluate(() => ({
      eyebrow: document.getElementById('intro-eyebrow').textContent,
      heading: document.getElementById('practice-heading').textContent,
      notice: document.getElementById('notice').hidden,
      reload: document.getElementById('load').hidden ? null : document.getElementById('load').textContent,
    })), { eyebrow: 'Weitere Praxis', heading: 'Praxis registrieren', notice: true, reload: 'Erneut laden' });
    assert.deepEqual(sent, []);
    await screenshot(page, 'guided-setup-browser-practice');
    tripwire.assertClean();
  });
});
