// The settings categories "SMS" and "Signaturen" in Chromium through the browser host — the real
// session hub, dispatcher and request proxy — against the simulator's model of the SMS settings:
// the dispatch switch with its confirmation and read-back, the sender name, the signatures with
// their subscribers, stale versions, an unclear write that is never repeated, and a site's own
// signature.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';

const GROUP = 'praxis_sonne';
const DISPATCH = '/v1/t2med/sms-dispatch-settings';
const PAUSED = 'Der SMS-Versand ist für diese Praxis an allen Arbeitsplätzen pausiert. Das betrifft auch automatische SMS und Rechnungspasswörter per SMS. E-Mail bleibt unverändert.';
const SCHULZ = { userId: 'u_schulz', username: 'mfa.schulz', password: 'Nord-7' };
const scenario = {
  practices: [{
    id: GROUP,
    name: 'Praxis Sonnenschein',
    sites: [
      { id: 'bs_mitte', name: 'Praxis Mitte', bsnr: '721234500' },
      { id: 'bs_nord', name: 'Zweigpraxis Nord', bsnr: '721234600' },
    ],
    capabilities: allAvailable(),
  }],
  users: [
    { ...USER, practices: [GROUP], homeSites: { [GROUP]: 'bs_mitte' }, managesSmsDispatch: true },
    { ...SCHULZ, practices: [GROUP] },
  ],
  smsSettings: { [GROUP]: { signature: 'Ihr Praxisteam', sender: 'PraxisSonne', dispatch: false } },
  // Credit for SMS: once switched on, SMS really go out.
  wallet: { [GROUP]: { balanceMicroEuro: 1_000_000 } },
};

let workspace;
let page;
let tripwire;
// Where the requests of the running test begin in the simulator's record.
let firstRequest = 0;

before(async () => {
  workspace = await startWorkspace({
    scenario,
    context: { viewport: { width: 1200, height: 820 } },
    // Subscribes to the signatures the moment the module publishes them, before their first load.
    prepare: (opening) => opening.addInitScript(() => {
      window.signatureCalls = [];
      Object.defineProperty(window, 'NORVISignature', {
        configurable: true,
        set(value) {
          Object.defineProperty(window, 'NORVISignature', { value, configurable: true, writable: true });
          value.subscribe((record) => window.signatureCalls.push(record));
        },
      });
    }),
  });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const requestsTo = async (path, method) => (await workspace.practice.requests()).slice(firstRequest)
  .filter((request) => request.path.split('?')[0] === path.split('?')[0] && (!method || request.method === method));

// A fresh scenario, signed in as the user with the dispatch right, the settings category `tab`
// shown and its panels loaded.
async function openCategory(tab) {
  // The last test's workspace must not answer anything while the next one starts.
  await page.goto(`${workspace.url}/login.css`);
  await workspace.practice.loadScenario(scenario);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('settings'));
  await page.click(`#settings-tab-${tab}`);
  await loaded(tab);
}

async function loaded(tab) {
  if (tab === 'sms') {
    await page.waitForFunction(() => window.NORVISmsDispatch?.readyBinding === true &&
      document.getElementById('sender-name').value !== '' && !document.getElementById('sms-settings-reload').disabled);
  } else {
    await page.waitForFunction(() => !document.getElementById('signature-practice').disabled);
  }
}

const dispatchPanel = () => page.evaluate(() => ({
  on: document.getElementById('sms-dispatch-enabled').checked,
  usable: !document.getElementById('sms-dispatch-enabled').disabled,
  status: document.getElementById('sms-dispatch-status').textContent,
}));
const dialog = () => page.locator('dialog[open]');
const finishDialog = async (title) => {
  assert.equal(await dialog().getByRole('heading').textContent(), title);
  await dialog().locator('.nv-dialog-primary').click();
};

describe('SMS category', () => {
  test('the frame opens on SMS; switching on is confirmed, written, read back and announced', async () => {
    await page.goto(`${workspace.url}/login.css`);
    await page.evaluate(() => sessionStorage.removeItem('norvi.settings-category'));
    await workspace.practice.loadScenario(scenario);
    firstRequest = (await workspace.practice.requests()).length;
    await workspace.open('?mode=dashboard');
    await page.evaluate(() => window.showView('settings'));
    await loaded('sms');
    assert.deepEqual(await page.$$eval('.settings-category:not([hidden])', (panels) => panels.map((panel) => panel.id)), ['settings-sms']);
    assert.equal(await page.locator('#sms-dispatch-scope').textContent(), 'Gilt für die Praxis Sonnenschein');
    assert.deepEqual(await dispatchPanel(), {
      on: false, usable: true, status: PAUSED,
    });
    await page.evaluate(() => {
      window.dispatchEvents = [];
      window.addEventListener('norvi:sms-dispatch-changed', (event) => window.dispatchEvents.push(event.detail));
    });

    await page.click('#sms-dispatch-enabled');
    assert.equal(await dialog().getByRole('heading').textContent(), 'SMS-Versand einschalten?');
    assert.equal((await dispatchPanel()).on, false, 'off until the server confirms');
    await screenshot(page, 'settings-sms-dispatch-confirm');
    await dialog().getByRole('button', { name: 'SMS-Versand einschalten' }).click();
    await finishDialog('SMS-Versand eingeschaltet');
    await page.waitForFunction(() => window.NORVISmsDispatch.readyBinding);
    assert.deepEqual(await dispatchPanel(), { on: true, usable: true, status: 'SMS-Einstellung gespeichert.' });
    assert.deepEqual(await page.evaluate(() => window.dispatchEvents), [{ groupId: GROUP }]);
    assert.deepEqual((await requestsTo(DISPATCH)).map(({ method, body }) => [method, body]),
      [['GET', ''], ['POST', '{"version":0,"enabled":true}'], ['GET', '']]);

    // Pausing asks nothing.
    await page.click('#sms-dispatch-enabled');
    await finishDialog('SMS-Versand pausiert');
    await page.waitForFunction(() => window.NORVISmsDispatch.readyBinding);
    assert.equal((await dispatchPanel()).on, false);
    assert.equal((await requestsTo(DISPATCH, 'POST')).at(-1).body, '{"version":1,"enabled":false}');
    await screenshot(page, 'settings-sms-dashboard');
    await page.setViewportSize({ width: 680, height: 820 });
    await screenshot(page, 'settings-sms-compact');
    await page.setViewportSize({ width: 1200, height: 820 });
  });

  test('a read-back that does not confirm the write blocks the switch; nothing is written again', async () => {
    await openCategory('sms');
    await workspace.practice.script({
      path: DISPATCH, method: 'GET', status: 200,
      body: { version: 1, enabled: false, effective: false, reason: 'sms_dispatch_paused', scope: 'kv' },
    });
    await page.click('#sms-dispatch-enabled');
    await dialog().getByRole('button', { name: 'SMS-Versand einschalten' }).click();
    await page.waitForFunction(() => document.getElementById('sms-dispatch-status').textContent.startsWith('Zwischenzeitlich'));
    assert.deepEqual(await dispatchPanel(), {
      on: false,
      usable: false,
      status: `Zwischenzeitlich geändert. Neu laden und den gespeicherten Stand prüfen; nicht erneut speichern. ${PAUSED}`,
    });
    assert.equal(await dialog().count(), 0, 'no saved dialog');
    // Reloading shows what the server holds; the write was made once.
    await page.click('#sms-settings-reload');
    await page.waitForFunction(() => window.NORVISmsDispatch.readyBinding);
    assert.equal((await dispatchPanel()).on, true);
    assert.equal((await requestsTo(DISPATCH, 'POST')).length, 1);
  });

  test('a write whose answer is lost tells the open outcome and is never sent again', async () => {
    await openCategory('sms');
    await workspace.practice.script({ path: DISPATCH, method: 'POST', cut: 'after' });
    await page.click('#sms-dispatch-enabled');
    await dialog().getByRole('button', { name: 'SMS-Versand einschalten' }).click();
    await page.waitForFunction(() => document.getElementById('sms-dispatch-status').textContent.startsWith('Speicherergebnis'));
    assert.deepEqual(await dispatchPanel(), {
      on: false,
      usable: false,
      status: `Speicherergebnis unklar. Neu laden und den gespeicherten Stand prüfen. Es wird nicht automatisch erneut gespeichert. ${PAUSED}`,
    });
    await screenshot(page, 'settings-sms-dispatch-unclear');
    await page.click('#sms-settings-reload');
    await page.waitForFunction(() => window.NORVISmsDispatch.readyBinding);
    assert.equal((await dispatchPanel()).on, true, 'the cut write took effect');
    assert.deepEqual((await requestsTo(DISPATCH)).map(({ method }) => method), ['GET', 'POST', 'GET']);
  });

  test('the sender: checked while typing, saved with the version read at the site, announced', async () => {
    await openCategory('sms');
    await page.evaluate(() => {
      window.senderChanges = 0;
      window.addEventListener('norvi-sender-changed', () => {
        window.senderChanges += 1;
      });
    });
    const sender = () => page.evaluate(() => ({
      invalid: document.getElementById('sender-name').getAttribute('aria-invalid'),
      count: document.getElementById('sender-count').textContent,
      status: document.getElementById('sender-status').textContent,
      save: !document.querySelector('.sender-settings-panel .save-button').disabled,
    }));
    assert.deepEqual(await sender(), {
      invalid: 'false', count: '11 / 11 Zeichen', status: 'Absendername wird am Patienten-Handy angezeigt.', save: false,
    });
    await page.fill('#sender-name', 'Praxis Süd');
    assert.deepEqual(await sender(), {
      invalid: 'true', count: '10 / 11 Zeichen',
      status: 'Bitte nur Buchstaben A–Z/a–z und Ziffern verwenden, mindestens einen Buchstaben.', save: false,
    });
    await page.fill('#sender-name', 'PraxisMitte');
    await page.getByRole('button', { name: 'Absender speichern' }).click();
    await finishDialog('SMS-Absender gespeichert');
    assert.equal((await sender()).status, 'Absender gespeichert. Gilt für die Praxis Mitte · BSNR\u00a0721234500');
    assert.equal(await page.evaluate(() => window.senderChanges), 1);
    assert.deepEqual((await requestsTo('/v1/t2med/site-settings/sender', 'POST')).map(({ path, body }) => [path, body]),
      [['/v1/t2med/site-settings/sender?site=bs_mitte', '{"version":0,"name":"PraxisMitte"}']]);
    // An unsaved name is discarded only when the user agrees.
    await page.fill('#sender-name', 'Entwurf1');
    await page.click('#sms-settings-reload');
    assert.equal(await dialog().getByRole('heading').textContent(), 'SMS-Absender neu laden?');
    await dialog().getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal(await page.inputValue('#sender-name'), 'Entwurf1');
  });
});

describe('Signaturen category', () => {
  const signatureState = () => page.evaluate(() => ({
    practice: document.getElementById('signature-practice').value,
    status: document.querySelector('.signature-status').textContent,
    effective: window.signatureCalls.at(-1)?.effective ?? null,
  }));

  test('a subscriber from before the first load hears null, then the record; a stale save keeps the text', async () => {
    await openCategory('signatures');
    const calls = await page.evaluate(() => window.signatureCalls);
    assert.equal(calls[0], null);
    assert.deepEqual(calls.at(-1), {
      practice: { text: 'Ihr Praxisteam', version: 0 },
      personal: { text: '', version: 0, override: false },
      effective: 'Ihr Praxisteam',
    });
    assert.ok(calls.every((record) => record === null || record.effective === 'Ihr Praxisteam'));
    assert.equal(await page.isDisabled('#signature-personal'), true, 'no personal signature chosen');

    await page.fill('#signature-practice', 'Ihr Team der Praxis Mitte');
    // Another workstation saves the site's standard signature meanwhile.
    await page.evaluate(() => window.__ORDALO__.core.invoke('connector_request', {
      path: '/v1/t2med/site-settings/signature?site=bs_mitte',
      data: { scope: 'practice', version: 0, text: 'Von nebenan', override: false },
    }));
    await page.getByRole('button', { name: 'Standardsignatur speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.signature-status').textContent.startsWith('Die Einstellung'));
    assert.deepEqual(await signatureState(), {
      practice: 'Ihr Team der Praxis Mitte',
      status: 'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.',
      effective: 'Ihr Praxisteam',
    });

    // A personal signature of this user replaces the standard one.
    await page.check('#signature-override');
    await page.fill('#signature-personal', 'Dr. Berger');
    await page.getByRole('button', { name: 'Meine Signatur speichern' }).click();
    await finishDialog('Persönliche Signatur gespeichert');
    assert.deepEqual(await signatureState(), {
      practice: 'Ihr Team der Praxis Mitte', status: 'Signatur gespeichert.', effective: 'Dr. Berger',
    });
    await screenshot(page, 'settings-signatures-dashboard');
    await page.setViewportSize({ width: 680, height: 820 });
    await screenshot(page, 'settings-signatures-compact');
    await page.setViewportSize({ width: 1200, height: 820 });
  });

  test('a user working on one of two sites saves that site\'s standard signature', async () => {
    await page.goto('about:blank');
    await workspace.practice.loadScenario(scenario);
    firstRequest = (await workspace.practice.requests()).length;
    await page.goto(`${workspace.url}/login.css`);
    await page.evaluate(({ groupId, username, password }) =>
      window.__ORDALO__.core.invoke('chart_login', { groupId, username, password }), { groupId: GROUP, ...SCHULZ });
    await page.goto(`${workspace.url}/index.html?mode=dashboard`);
    await page.evaluate(() => window.NORVI.ready);
    // Nothing bound yet: the workspace asks for the site.
    await page.locator('dialog[open] input[name="betriebsstaette"][value="bs_nord"]').check();
    await page.locator('dialog[open] .nv-dialog-primary').click();
    await page.waitForURL(/view=overview/).catch(() => {});
    await page.waitForFunction(() => window.NORVI?.actor?.siteId === 'bs_nord' && !document.body.classList.contains('auth-checking'));
    await page.evaluate(() => window.NORVI.ready);
    await page.evaluate(() => window.showView('settings'));
    await page.click('#settings-tab-signatures');
    await loaded('signatures');
    assert.equal(await page.locator('.signature-settings .ui-supporting').first().textContent(),
      'Gilt für die Betriebsstätte Zweigpraxis Nord · BSNR\u00a0721234600');
    await page.fill('#signature-practice', 'Ihr Team in Nord');
    await page.getByRole('button', { name: 'Standardsignatur speichern' }).click();
    await finishDialog('Standardsignatur gespeichert');
    assert.equal((await signatureState()).effective, 'Ihr Team in Nord');
    assert.deepEqual((await requestsTo('/v1/t2med/site-settings/signature', 'POST')).map(({ path, body }) => [path, body]), [[
      '/v1/t2med/site-settings/signature?site=bs_nord',
      '{"scope":"practice","version":0,"text":"Ihr Team in Nord","override":false}',
    ]]);
    // Without the right to manage it, the dispatch switch is never asked for, and the SMS
    // category says so instead of asking to check the connection.
    const notPermitted = 'SMS-Versand ein- und ausschalten ist für diese Praxis noch nicht verfügbar.';
    await page.click('#settings-tab-sms');
    await page.waitForFunction((text) => document.getElementById('sms-dispatch-status').textContent === text, notPermitted);
    assert.deepEqual(await dispatchPanel(), { on: false, usable: false, status: notPermitted });
    await screenshot(page, 'settings-sms-not-permitted');
    assert.deepEqual(await requestsTo(DISPATCH), []);
  });
});
