// The settings category "E-Mail" in Chromium through the browser host against the simulator's
// e-mail model: the two saves that keep each other's unsaved edits, the password rules, the site
// check of a loaded record, the theme switch of the server, the logo limits and stale logo jobs,
// test mails under a kept id, the locks on the actions, the address notice and the history.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { emptyJournal, journalRecord, writeJournal } from '../support/attempt-journal.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const PATH = '/v1/t2med/email-settings';
const TEST = '/v1/t2med/email/test';
const LAYOUT = {
  header: '{{ORT_NAME}}\n{{ORT_STRASSE}} {{ORT_HAUSNUMMER}}', footer: 'Mit freundlichen Grüßen', siteId: 'bs_linde', practiceLogo: '',
  theme: { accentColor: '#c9f0df', headingColor: '#0b2d5b', textColor: '#143252', backgroundColor: '#ffffff', font: 'arial' },
};
const STORED_SENDER = { mode: 'norvi', prefix: 'linde', senderName: 'Praxis an der Linde', replyTo: 'empfang@linde.example' };

const scenario = (email = {}) => ({
  practices: [{
    id: GROUP,
    name: 'Praxis an der Linde',
    sites: [{ id: 'bs_linde', name: 'Praxis an der Linde', bsnr: '381234500', phone: '030 1234' }],
    capabilities: allAvailable(),
  }],
  users: [{ ...USER, practices: [GROUP] }],
  email: { [GROUP]: { ...STORED_SENDER, mailLayout: LAYOUT, sites: { bs_linde: { street: 'Lindenallee', house_number: '7' } }, ...email } },
});

let workspace;
let page;
let tripwire;
let firstRequest = 0;

before(async () => {
  workspace = await startWorkspace({ scenario: scenario(), context: { viewport: { width: 1200, height: 900 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const requestsTo = async (path, method = 'POST') => (await workspace.practice.requests()).slice(firstRequest)
  .filter((request) => request.path === path && request.method === method);
const posted = async (path = PATH) => (await requestsTo(path)).map(({ body }) => JSON.parse(body));
const dialog = () => page.locator('dialog[open]');
const toast = () => page.locator('.nv-notifications');

async function waitLoaded() {
  await page.waitForFunction(() => document.getElementById('email-layout-status')?.textContent === 'Layout gespeichert.' &&
    !['Registrierung wird geprüft …', ''].includes(document.getElementById('email-address-status').textContent) &&
    document.getElementById('email-history-list').children.length > 0);
}

// A fresh scenario, signed in, the e-mail category shown and loaded.
async function openEmail(email, { wait = true } = {}) {
  await page.goto(`${workspace.url}/login.css`);
  await workspace.practice.loadScenario(scenario(email));
  emptyJournal(workspace.practice);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('settings'));
  await page.click('#settings-tab-email');
  if (wait) await waitLoaded();
}

async function closeSavedDialog(title) {
  assert.equal(await dialog().getByRole('heading').textContent(), title);
  await dialog().locator('.nv-dialog-primary').click();
}

const disabled = (selector) => page.isDisabled(selector);
const toastSays = (text) => page.waitForFunction((wanted) =>
  document.querySelector('.nv-notifications')?.textContent.includes(wanted), text);

describe('the two saves', () => {
  test('a layout save sends the stored sender and keeps the sender edits; the preview follows the colour', async () => {
    await openEmail({ mailLayout: undefined, layout: { ...LAYOUT, siteId: undefined, site_id: 'bs_linde' } });
    assert.equal(await page.getAttribute('#email-preview-frame', 'sandbox'), '');
    await page.fill('#email-sender-name', 'Neuer Name');
    await page.fill('#email-colour-headingColor', '#7A1F1F');
    assert.match(await page.getAttribute('#email-preview-frame', 'srcdoc'), /color:#7a1f1f/);
    assert.equal(await page.textContent('#email-contrast'), 'Kontrast ausreichend. Überschriften/Praxisdaten: 10.28:1 · Nachrichtentext: 13.06:1.');
    await screenshot(page, 'email-settings-layout-edit');
    const frameHeight = () => page.$eval('#email-preview-frame', (frame) => frame.getBoundingClientRect().height);
    assert.equal(await frameHeight(), 360);
    await page.setViewportSize({ width: 700, height: 900 });
    assert.equal(await frameHeight(), 340);
    await screenshot(page, 'email-settings-layout-compact');
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.click('#email-settings-form .email-layout-save');
    await closeSavedDialog('E-Mail-Layout gespeichert');
    const [body] = await posted();
    assert.deepEqual({ ...body, layout: undefined }, {
      version: 0, ...STORED_SENDER, smtp: { host: '', port: 587, username: '', fromAddress: '' }, password: '', layout: undefined,
    });
    assert.equal(Object.hasOwn(body, 'mailLayout'), false, 'written back under the key the record used');
    assert.deepEqual(body.layout, { ...LAYOUT, siteId: 'bs_linde', theme: { ...LAYOUT.theme, headingColor: '#7a1f1f' } });
    assert.equal(await page.inputValue('#email-sender-name'), 'Neuer Name');
    assert.equal(await disabled('#email-settings-form .email-sender-save'), false);
    assert.equal(await page.textContent('#email-address-status'), 'Änderungen noch nicht gespeichert.');
  });

  test('a sender save sends the stored layout and keeps the layout draft; no reply address, no post', async () => {
    await openEmail({ address: 'reserved' });
    await page.fill('#email-layout-footer', 'Bis bald');
    await page.fill('#email-reply-to', '');
    await page.fill('#email-sender-name', 'Praxis Linde');
    await page.click('#email-settings-form .email-sender-save');
    await toastSays('Bitte die Antwortadresse Ihrer Praxis eintragen.');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'email-reply-to');
    assert.equal((await posted()).length, 0);
    await page.fill('#email-reply-to', 'team@linde.example');
    await page.click('#email-settings-form .email-sender-save');
    await closeSavedDialog('E-Mail-Absender gespeichert');
    const [body] = await posted();
    assert.deepEqual(body.mailLayout, LAYOUT);
    assert.equal(body.senderName, 'Praxis Linde');
    assert.equal(await page.inputValue('#email-layout-footer'), 'Bis bald');
    assert.equal(await disabled('#email-settings-form .email-layout-save'), false);
    assert.equal(await page.textContent('#email-layout-status'), 'Ungespeicherte Layoutänderungen.');
  });

  test('own mail server: an empty password posts "", removal posts clearPassword', async () => {
    await openEmail({
      mode: 'smtp', password: 'alt', smtp: { host: 'mail.linde.example', port: 465, username: 'linde', fromAddress: 'praxis@linde.example' },
    });
    assert.equal(await page.getAttribute('[data-mail-route="smtp"]', 'aria-pressed'), 'true');
    assert.equal(await page.textContent('#email-password-help'), 'Passwort gespeichert. Leer lassen, um es unverändert zu behalten.');
    await page.fill('#email-smtp-host', 'smtp.linde.example');
    await page.click('#email-settings-form .email-sender-save');
    await closeSavedDialog('E-Mail-Absender gespeichert');
    await page.click('.email-password-remove');
    assert.equal(await page.textContent('#email-password-help'), 'Das gespeicherte Passwort wird beim Speichern entfernt.');
    await page.click('#email-settings-form .email-sender-save');
    await closeSavedDialog('E-Mail-Absender gespeichert');
    const [keep, clear] = await posted();
    assert.equal(keep.password, '');
    assert.equal(Object.hasOwn(keep, 'clearPassword'), false);
    assert.deepEqual(keep.smtp, { host: 'smtp.linde.example', port: 465, username: 'linde', fromAddress: 'praxis@linde.example' });
    assert.equal(keep.prefix, 'linde', 'the stored prefix');
    assert.deepEqual([clear.password, clear.clearPassword], ['', true]);
    assert.equal(await page.textContent('#email-password-help'), 'Noch kein SMTP-Passwort gespeichert.');
  });
});

describe('loading and the theme', () => {
  test('an answer for another site leaves the panel unloaded', async () => {
    await workspace.practice.script({
      path: PATH, method: 'GET', status: 200,
      body: { version: 0, ...STORED_SENDER, bsnr: '999999900', site: { id: 'bs_linde', name: 'Linde' }, emailTheme: true },
    });
    await openEmail({}, { wait: false });
    await toastSays('E-Mail-Einstellungen nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.');
    assert.equal(await page.textContent('#email-layout-status'), 'Layout nicht geladen.');
    assert.equal(await disabled('#email-sender-name'), true);
  });

  test('without theme editing the colours are locked and the layout is saved without a theme', async () => {
    await openEmail({ emailTheme: false });
    assert.equal(await disabled('#email-colour-headingColor'), true);
    assert.equal(await disabled('#email-font'), true);
    assert.match(await page.textContent('.email-theme-help'), /^Eigene Farben und Schrift sind gerade nicht verfügbar/);
    await page.fill('#email-layout-header', 'Kopfzeile');
    await page.click('#email-settings-form .email-layout-save');
    await closeSavedDialog('E-Mail-Layout gespeichert');
    const [body] = await posted();
    assert.deepEqual(body.mailLayout, { header: 'Kopfzeile', footer: LAYOUT.footer, siteId: 'bs_linde', practiceLogo: '' });
  });

  test('too little contrast or a broken hex value disables the save; the preview keeps its last state', async () => {
    await openEmail();
    await page.fill('#email-colour-textColor', '#777777');
    assert.equal(await disabled('#email-settings-form .email-layout-save'), true);
    assert.equal(await page.getAttribute('#email-contrast', 'data-invalid'), '');
    const before = await page.getAttribute('#email-preview-frame', 'srcdoc');
    assert.match(before, /#777777/);
    await page.fill('#email-colour-textColor', '#12345');
    assert.equal(await page.textContent('#email-contrast'), 'Bitte die markierten Farbwerte korrigieren. Die Vorschau zeigt den letzten gültigen Stand.');
    assert.equal(await page.textContent('.email-colour-error:not([hidden])'), 'Nachrichtentext: Bitte # und sechs Hex-Zeichen (0–9, A–F) eingeben.');
    assert.equal(await page.getAttribute('#email-preview-frame', 'srcdoc'), before);
    assert.equal(await disabled('#email-settings-form .email-layout-save'), true);
  });
});

describe('the logo', () => {
  // A real PNG padded with zeros to `size` bytes, chosen in the file chooser.
  const chooseLogo = (size, type = 'image/png') => page.evaluate(async ({ size: wanted, type: kind }) => {
    const canvas = document.createElement('canvas');
    canvas.width = 24;
    canvas.height = 12;
    canvas.getContext('2d').fillRect(0, 0, 24, 12);
    const png = new Uint8Array(await (await new Promise((done) => canvas.toBlob(done, 'image/png'))).arrayBuffer());
    const bytes = new Uint8Array(wanted);
    bytes.set(png);
    const chooser = document.getElementById('email-logo-file');
    const files = new DataTransfer();
    files.items.add(new File([bytes], 'logo.png', { type: kind }));
    chooser.files = files.files;
    chooser.dispatchEvent(new Event('change', { bubbles: true }));
  }, { size, type });

  test('1 MiB is processed, one byte more is refused before processing', async () => {
    await openEmail();
    await chooseLogo(1_048_577);
    await toastSays('Logo nicht übernommen. Erlaubt sind PNG, JPEG oder WebP bis 1 MiB.');
    await chooseLogo(1_048_576);
    await toastSays('Praxislogo optimiert (');
    assert.equal(await page.textContent('#email-logo-status'), 'Praxislogo ausgewählt.');
    assert.match(await page.getAttribute('#email-preview-frame', 'srcdoc'), /data:image\/png;base64,/);
    await page.click('#email-settings-form .email-layout-save');
    await closeSavedDialog('E-Mail-Layout gespeichert');
    assert.match((await posted())[0].mailLayout.practiceLogo, /^data:image\/png;base64,/);
  });

  test('a stored logo that is no logo data URL is neither shown nor requested; the panel says none is chosen', async () => {
    await openEmail({ mailLayout: { ...LAYOUT, practiceLogo: 'praxis-logo.png' } });
    assert.equal(await page.textContent('#email-logo-status'), 'Noch kein Praxislogo ausgewählt.');
    assert.deepEqual(await page.evaluate(() => {
      const thumb = document.querySelector('.email-logo-thumb');
      return { hidden: thumb.hidden, src: thumb.getAttribute('src') };
    }), { hidden: true, src: null });
    assert.equal(await disabled('.email-logo-remove'), true);
    // The layout renders without the logo; nothing of the stored value reaches the frame.
    const preview = await page.getAttribute('#email-preview-frame', 'srcdoc');
    assert.match(preview, /Ihre Ordalo-Testmail/);
    assert.doesNotMatch(preview, /praxis-logo/);
  });

  test('a logo job that outlives a reload of the panel is dropped', async () => {
    await openEmail();
    await page.evaluate(() => {
      const decode = window.createImageBitmap.bind(window);
      // Set once the logo's bytes are read and every step after them has run.
      const read = Blob.prototype.arrayBuffer;
      Blob.prototype.arrayBuffer = function readAndMark() {
        return read.call(this).then((bytes) => {
          setTimeout(() => { window.logoDone = true; }, 0);
          return bytes;
        });
      };
      window.releaseLogo = null;
      window.createImageBitmap = (file) => new Promise((done) => {
        window.releaseLogo = () => done(decode(file));
      });
    });
    await chooseLogo(2048);
    await page.waitForFunction(() => window.releaseLogo !== null);
    await page.click('#email-settings-reload');
    await dialog().getByRole('button', { name: 'Neu laden' }).click();
    await waitLoaded();
    await toastSays('E-Mail-Einstellungen neu geladen.');
    await page.evaluate(() => window.releaseLogo());
    await page.waitForFunction(() => window.logoDone === true);
    assert.match(await toast().textContent(), /E-Mail-Einstellungen neu geladen\./);
    assert.equal(await page.textContent('#email-logo-status'), 'Noch kein Praxislogo ausgewählt.');
    assert.equal(await page.textContent('#email-layout-status'), 'Layout gespeichert.');
  });
});

describe('address and test mails', () => {
  const sendTest = async (to) => {
    await page.fill('#email-test-address', to);
    await page.click('#email-test-send');
    await dialog().getByRole('button', { name: 'Testmail senden' }).click();
  };
  const sentTo = () => workspace.practice.control('GET', '/__sim/email/sent');

  test('an unclear test mail is repeated under its id; a new address or a final result gets a new one', async () => {
    await openEmail({ address: 'reserved', outcomes: { 'kaputt.example': 'smtp_auth_error' } });
    await workspace.practice.script({ path: TEST, method: 'POST', cut: 'after' });
    await sendTest('a@example.org');
    await toastSays('Ergebnis unklar – nicht erneut senden. Nicht automatisch erneut senden. Bitte zuerst den Mailverlauf prüfen.');
    await page.waitForFunction(() => !document.getElementById('email-test-send').disabled);
    await sendTest('a@example.org');
    await toastSays('Vom Mailserver angenommen. SMTP-Annahme ist noch kein Zustellnachweis.');
    await sendTest('b@example.org');
    await toastSays('Vom Mailserver angenommen.');
    await page.waitForFunction(() => !document.getElementById('email-test-send').disabled);
    await sendTest('x@kaputt.example');
    await toastSays('SMTP-Anmeldung fehlgeschlagen. SMTP-Benutzer, Passwort und Absenderberechtigung prüfen.');
    await page.waitForFunction(() => !document.getElementById('email-test-send').disabled);
    await sendTest('x@kaputt.example');
    await page.waitForFunction(() => document.querySelectorAll('#email-history-list li').length === 4);
    const ids = (await posted(TEST)).map(({ id, to }) => [id, to]);
    assert.equal(ids.length, 5);
    assert.equal(ids[0][0], ids[1][0], 'the unclear mail was repeated under its id');
    assert.equal(new Set(ids.map(([id]) => id)).size, 4);
    assert.deepEqual((await sentTo()).map(({ to }) => to), ['a@example.org', 'b@example.org', 'x@kaputt.example', 'x@kaputt.example']);
    await screenshot(page, 'email-settings-test-mails');
  });

  test('a test mail whose answer a restart lost: the same address gets its id again, another waits for the confirmed removal', async () => {
    await openEmail({ address: 'reserved' });
    await workspace.practice.hold(TEST, 'POST');
    await sendTest('a@example.org');
    await workspace.practice.untilHeld(TEST);
    const record = await journalRecord(page, 'test-mail');
    assert.deepEqual(Object.keys(record), ['id', 'scopeHash', 'toHash']);
    assert.equal(record.toHash, createHash('sha256').update('a@example.org').digest('hex'), 'the address only as its digest');
    // The client is gone before the server answers; the mail went out all the same.
    await page.goto(`${workspace.url}/login.css`);
    await workspace.practice.release(TEST);

    await workspace.open('?mode=dashboard');
    await page.evaluate(() => window.showView('settings'));
    await page.click('#settings-tab-email');
    await waitLoaded();
    await page.waitForFunction(() => !document.querySelector('.email-test-pending').hidden);
    assert.equal(await page.textContent('.email-test-pending p'),
      'Ergebnis unklar – nicht erneut senden. Nicht automatisch erneut senden. Bitte zuerst den Mailverlauf prüfen.');
    await screenshot(page, 'email-settings-open-test-mail');
    const posts = (await posted(TEST)).length;
    await sendTest('b@example.org');
    await toastSays('Für eine andere Adresse zuerst die offene Testmail im Mailverlauf prüfen und verwerfen.');
    assert.equal((await posted(TEST)).length, posts, 'nothing sent to another address');
    await page.waitForFunction(() => !document.getElementById('email-test-send').disabled);
    await sendTest('a@example.org');
    await toastSays('Vom Mailserver angenommen.');
    assert.equal((await posted(TEST)).at(-1).id, record.id, 'sent again under its id');
    await page.waitForFunction(() => document.querySelector('.email-test-pending').hidden);
    assert.equal(await journalRecord(page, 'test-mail'), null);
    assert.deepEqual((await workspace.practice.control('GET', '/__sim/email/sent')).map(({ to }) => to), ['a@example.org'],
      'one mail');
  });

  test('a corrupt journal refuses test mails until the open test mail is removed on purpose', async () => {
    await openEmail({ address: 'reserved' });
    writeJournal(workspace.practice, '{"version":1,"records":{"test-mail":');
    await page.click('#email-settings-reload');
    await dialog().getByRole('button', { name: 'Neu laden' }).click();
    await page.waitForFunction(() => !document.querySelector('.email-test-pending').hidden);
    assert.equal(await page.textContent('.email-test-pending p'), 'Gespeicherter Versandversuch kann nicht sicher gelesen werden. ' +
      'Versandverlauf und Verbindung prüfen; Versand bleibt gesperrt.');
    await sendTest('a@example.org');
    await toastSays('Gespeicherter Versandversuch kann nicht sicher gelesen werden.');
    assert.deepEqual(await posted(TEST), []);
    await page.waitForFunction(() => !document.querySelector('.email-test-forget').disabled);
    await page.click('.email-test-forget');
    await dialog().getByRole('button', { name: 'Testmail verwerfen' }).click();
    await page.waitForFunction(() => document.querySelector('.email-test-pending').hidden);
    await sendTest('a@example.org');
    await toastSays('Vom Mailserver angenommen.');
    assert.equal((await posted(TEST)).length, 1);
  });

  test('any edit locks register, deregister and test; the history shows five test mails only', async () => {
    const history = [
      ...Array.from({ length: 6 }, (_, at) => ({ test: true, state: 'accepted', errorCode: null, createdAt: `2026-03-0${at + 1}T09:00:00Z`, to: `t${at}@example.org` })),
      { test: false, state: 'accepted', errorCode: null, createdAt: '2026-03-09T09:00:00Z', to: 'patient@example.org' },
    ].reverse();
    await openEmail({ address: 'reserved', history });
    const rows = await page.$$eval('#email-history-list li', (items) => items.map((item) => item.textContent));
    assert.equal(rows.length, 5);
    assert.ok(rows.every((row) => !row.includes('patient@example.org')));
    assert.match(rows[0], /^Vom Mailserver angenommen.*t5@example\.org/);
    await page.fill('#email-test-address', 'a@example.org');
    assert.equal(await disabled('#email-test-send'), false, 'the test address is no edit');
    await page.fill('#email-prefix', 'linde-neu');
    for (const selector of ['#email-test-send', '.email-deregister']) assert.equal(await disabled(selector), true, selector);
    assert.equal(await page.textContent('#email-address-status'), 'Änderungen noch nicht gespeichert.');
  });

  test('a new prefix saved asks to register; the address notice shows once and stays hidden after a reload', async () => {
    await openEmail({ address: 'reserved' });
    await page.evaluate(() => localStorage.clear());
    await page.fill('#email-prefix', 'linde-neu');
    await page.click('#email-settings-form .email-sender-save');
    await closeSavedDialog('E-Mail-Absender gespeichert');
    assert.equal(await dialog().getByRole('heading').textContent(), 'Praxisadresse registrieren?');
    await dialog().getByRole('button', { name: 'Adresse registrieren' }).click();
    await toastSays('Adresse registriert: linde-neu@');
    await page.click('#email-settings-reload');
    await dialog().getByRole('button', { name: 'Neu laden' }).click();
    await page.waitForFunction(() => !document.querySelector('.email-address-notice').hidden);
    assert.match(await page.textContent('.email-address-notice'), /^Ihre Versandadresse lautet jetzt linde-neu@.*\. Antworten gehen weiterhin an die hinterlegte Praxisadresse\./);
    await screenshot(page, 'email-settings-address-notice');
    await page.locator('.email-address-notice').getByRole('button', { name: 'Verstanden' }).click();
    assert.equal(await page.isHidden('.email-address-notice'), true);
    await workspace.open('?mode=dashboard');
    await page.evaluate(() => window.showView('settings'));
    await page.click('#settings-tab-email');
    await waitLoaded();
    assert.match(await page.textContent('#email-address-status'), /^Registriert · bereit für den Versand\. linde-neu@/);
    assert.equal(await page.isHidden('.email-address-notice'), true);
  });
});
