// The invoice template panel in Chromium (tests/web-pages/invoice-templates.html on the product's
// session hub, dispatcher and request proxy) against the simulator's invoice templates: the load
// with the mail preview and its Girocode in a frame without permissions, the password SMS and its
// longest case, a save with its confirmation and event, and the locks after a save whose version
// did not grow, after a conflict and after an answer cut off after the server stored the save.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const PATH = '/v1/t2med/invoices/templates';
const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
const CONFLICT = 'Die Mailvorlagen wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Vorlagen neu laden und erneut prüfen.';
const SITE_CONFLICT = 'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.';
const OPEN_OUTCOME = 'Speicherergebnis unklar. Ihr Entwurf bleibt erhalten. Neu laden und den gespeicherten Stand prüfen; nicht erneut speichern.';
const scenario = {
  practices: [{
    id: GROUP,
    name: 'Praxis an der Linde',
    sites: [{
      id: 'bs_linde', name: 'Praxis an der Linde', bsnr: '381234500', street: 'Lindenstraße', houseNumber: '3', postalCode: '68161',
      city: 'Mannheim', phone: '0621 778899', email: 'linde@praxis.example',
    }],
    capabilities: allAvailable(),
  }],
  users: [{ ...USER, practices: [GROUP] }],
  smsSettings: { [GROUP]: { sender: 'PraxisLinde' } },
};

let workspace;
let page;
let tripwire;

before(async () => {
  workspace = await startWorkspace({ scenario, host: { assets: 'web+web-pages' }, context: { viewport: { width: 1280, height: 1000 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const panel = (selector) => page.locator(`#invoice-templates-panel ${selector}`);
const statusText = () => panel('.invoice-templates-status').textContent();
const saveButton = () => panel('.invoice-templates-form-actions button');
// The single-site practice works on its site: the session hub sends the templates to the site form.
const SAVE_PATHS = [PATH, '/v1/t2med/site-settings/invoice-templates'];
const posts = async () => (await workspace.practice.requests())
  .filter((request) => SAVE_PATHS.includes(request.path.split('?')[0]) && request.method === 'POST');

// A fresh model and the fixture page, signed in and loaded.
async function openPanel() {
  await workspace.practice.loadScenario(scenario);
  await workspace.signIn();
  await page.goto(`${workspace.url}/invoice-templates.html`);
  await page.waitForFunction(() => document.querySelector('.invoice-templates-summary')?.textContent === 'Vier Mailvorlagen und SMS-Passwort');
}

async function confirmDialog(title) {
  const dialog = page.locator('dialog.nv-dialog[open]');
  await dialog.locator('h2, .nv-dialog-header').filter({ hasText: title }).first().waitFor();
  const text = await dialog.textContent();
  await dialog.locator('.nv-dialog-primary').click();
  return text;
}

async function editSubject(text) {
  await panel('.invoice-templates-mail-editor input').fill(text);
}

async function save() {
  await saveButton().click();
  return confirmDialog('Mailvorlagen speichern?');
}

describe('loading and previews', () => {
  before(openPanel);

  test('the library, the invoice editor and its mail preview with the Girocode in a frame without permissions', async () => {
    assert.deepEqual(await panel('.invoice-templates-row').evaluateAll((rows) => rows.map((row) => [row.getAttribute('aria-label'), row.getAttribute('aria-current')])), [
      ['Bearbeiten: Rechnung', 'true'],
      ['Bearbeiten: Zahlungserinnerung', 'false'],
      ['Bearbeiten: 1. Mahnung', 'false'],
      ['Bearbeiten: 2. Mahnung', 'false'],
      ['Bearbeiten: SMS-Passwort', 'false'],
    ]);
    assert.equal(await panel('.invoice-templates-scope').textContent(), 'Gilt für die Praxis an der Linde · BSNR\u00a0381234500');
    assert.equal(await panel('.invoice-templates-mail-editor h3').textContent(), 'Rechnung · Mailvorlage');
    assert.equal(await panel('.invoice-templates-mail-editor input').inputValue(), 'Ihre Rechnung {Rechnungsnummer}');
    assert.equal(await panel('.invoice-templates-preview-subject').textContent(), 'Betreff: Ihre Rechnung BEISPIEL-2026-0042');
    const frame = await panel('.invoice-templates-preview-frame').evaluate((node) => ({
      sandbox: node.getAttribute('sandbox'), referrer: node.referrerPolicy, title: node.title, srcdoc: node.srcdoc,
    }));
    assert.equal(frame.sandbox, '');
    assert.equal(frame.referrer, 'no-referrer');
    assert.equal(frame.title, 'Beispielvorschau der Rechnungs-E-Mail');
    assert.ok(frame.srcdoc.includes(`<head><meta http-equiv="Content-Security-Policy" content="${POLICY}">`));
    assert.match(frame.srcdoc, /<img src="data:image\/png;base64,[^"]+" width="180" height="180" alt="Girocode/);
    assert.ok(frame.srcdoc.includes('Die Rechnung ist als PDF angehängt'), 'the PDF instructions follow the text');
    // The head of the mail holds the site's own address, not a sample one.
    for (const part of ['Lindenstraße 3', '68161 Mannheim', 'Tel. 0621 778899']) assert.ok(frame.srcdoc.includes(part), part);
    assert.equal(frame.srcdoc.includes('Berlin'), false);
    // The frame's own document is out of the page's reach; what it shows is the screenshot's.
    assert.equal(await panel('.invoice-templates-preview-frame').evaluate((node) => node.contentDocument), null);
    await screenshot(page, 'invoice-templates-mail');
  });

  test('a dunning letter carries the payment data without amount and Girocode', async () => {
    await panel('[data-row="dunning_2"]').click();
    assert.equal(await panel('.invoice-templates-mail-editor h3').textContent(), '2. Mahnung · Mailvorlage');
    const srcdoc = await panel('.invoice-templates-preview-frame').getAttribute('srcdoc');
    assert.ok(srcdoc.includes('Höhe des Betrags bitte dem beigefügten Dokument entnehmen.'));
    assert.ok(srcdoc.includes('Für dieses Dokument wird kein Girocode bereitgestellt.'));
    assert.equal(srcdoc.includes('alt="Girocode'), false);
  });

  test('the password SMS: preview, the fit of its longest case, a refused text, the default text', async () => {
    await panel('[data-row="sms"]').click();
    const area = panel('.invoice-templates-sms-editor textarea');
    assert.equal(await area.inputValue(), '{Praxis}: Passwort für {Dokumentart} {Rechnungsnummer}: {Passwort}');
    assert.equal(await panel('.invoice-templates-sms-preview').textContent(), 'PraxisLinde: Passwort für Rechnung BEISPIEL-2026-0042: Sonne-Apfel-Wolke-4821');
    const fit = panel('.invoice-templates-sms-fit');
    assert.equal(await fit.textContent(), 'Passt in 1 SMS · längster Fall 105 von 160 Zeichen (Passwort mit 34 Zeichen, lange Rechnungsnummer).');
    assert.equal(await fit.getAttribute('data-tone'), 'success');
    const useDefault = panel('.invoice-templates-sms-editor button:not(.ui-placeholder-chip)');
    assert.equal(await useDefault.isDisabled(), true);

    await area.fill(`Ihre Rechnung ${'liegt bei und '.repeat(7)}{Rechnungsnummer}: {Passwort}`);
    assert.equal(await fit.textContent(), 'Zu lang für 1 SMS · längster Fall 172 von 160 Zeichen. Bitte kürzen.');
    assert.equal(await fit.getAttribute('data-tone'), 'error');
    assert.equal(await saveButton().isDisabled(), true, 'a text too long in its longest case is not saved');
    await screenshot(page, 'invoice-templates-sms-too-long');

    await area.fill('Passwort: {Passwort} – {Passwort}');
    assert.equal(await fit.textContent(), 'Text prüfen: {Passwort} genau einmal, nur erlaubte Platzhalter und SMS-taugliche Zeichen.');
    assert.equal(await panel('.invoice-templates-sms-preview').textContent(), 'Vorschau nicht verfügbar. Text und Platzhalter prüfen.');
    assert.equal(await saveButton().isDisabled(), true);

    await useDefault.click();
    assert.equal(await area.inputValue(), '{Praxis}: Passwort für {Dokumentart} {Rechnungsnummer}: {Passwort}');
    assert.equal(await panel('.invoice-templates-summary').textContent(), 'Vier Mailvorlagen und SMS-Passwort');
    assert.equal(await saveButton().isDisabled(), true, 'nothing to save');
  });
});

describe('saving', () => {
  before(openPanel);

  test('a save is confirmed with the scope, sends the version read and no unchanged SMS, and fires the event', async () => {
    await editSubject('Ihre Rechnung {Rechnungsnummer} der {Praxis}');
    assert.equal(await panel('.invoice-templates-summary').textContent(), 'Ungespeicherte Änderungen');
    const dialog = await save();
    assert.ok(dialog.includes('Gilt für die Praxis an der Linde'), dialog);
    await page.waitForFunction(() => window.invoiceTemplateEvents.length === 1);
    assert.deepEqual(await page.evaluate(() => window.invoiceTemplateEvents), [{ version: 1 }]);
    assert.equal(await statusText(), 'Rechnungsvorlagen gespeichert.');
    const [sent] = await posts();
    const body = JSON.parse(sent.body);
    assert.deepEqual(Object.keys(body), ['version', 'templates']);
    assert.equal(body.version, 0);
    assert.equal(body.templates[0].subject, 'Ihre Rechnung {{rechnungsnummer}} der {{praxis}}');
    assert.equal(await panel('.invoice-templates-summary').textContent(), 'Vier Mailvorlagen und SMS-Passwort');
  });

  test('a save whose answer keeps the version shows the conflict and stays locked until a reload', async () => {
    await workspace.practice.control('POST', '/__sim/invoice-templates/unconfirmed', {});
    await editSubject('Rechnung {Rechnungsnummer}');
    await save();
    await page.waitForFunction((text) => document.querySelector('.invoice-templates-status').textContent === text, CONFLICT);
    await editSubject('Rechnung {Rechnungsnummer} – neu');
    assert.equal(await saveButton().isDisabled(), true, 'locked');
    await panel('.invoice-templates-actions button').click();
    await confirmDialog('Entwürfe verwerfen?');
    await page.waitForFunction(() => document.querySelector('.invoice-templates-summary').textContent === 'Vier Mailvorlagen und SMS-Passwort');
    assert.equal(await panel('.invoice-templates-mail-editor input').inputValue(), 'Ihre Rechnung {Rechnungsnummer} der {Praxis}', 'nothing was stored');
    await editSubject('Rechnung {Rechnungsnummer}');
    assert.equal(await saveButton().isDisabled(), false, 'the reload lifted the lock');
  });

  test('a conflict with a change made elsewhere keeps the draft and locks saving', async () => {
    for (const siteId of [null, 'bs_linde']) {
      await workspace.practice.control('POST', '/__sim/invoice-templates/change', { groupId: GROUP, siteId, subject: 'Anderswo {{rechnungsnummer}}' });
    }
    await save();
    // The site form's conflict: the shell's site-settings text comes first.
    await page.waitForFunction((text) => document.querySelector('.invoice-templates-status').textContent === text, SITE_CONFLICT);
    assert.equal(await panel('.invoice-templates-mail-editor input').inputValue(), 'Rechnung {Rechnungsnummer}');
    assert.equal(await saveButton().isDisabled(), true);
  });

  test('an answer cut off after the server stored the save leaves the outcome open and is never repeated', async () => {
    await panel('.invoice-templates-actions button').click();
    await confirmDialog('Entwürfe verwerfen?');
    await page.waitForFunction(() => document.querySelector('.invoice-templates-mail-editor input').value === 'Anderswo {Rechnungsnummer}');
    const before = (await posts()).length;
    for (const path of SAVE_PATHS) await workspace.practice.script({ path, method: 'POST', cut: 'after' });
    await panel('[data-row="sms"]').click();
    await panel('.invoice-templates-sms-editor textarea').fill('{Praxis}: Ihr Passwort {Passwort}');
    await save();
    await page.waitForFunction((text) => document.querySelector('.invoice-templates-status').textContent === text, OPEN_OUTCOME);
    await screenshot(page, 'invoice-templates-open-outcome');
    assert.equal(await saveButton().isDisabled(), true);
    await panel('.invoice-templates-sms-editor textarea').fill('{Praxis}: Passwort {Passwort}');
    assert.equal(await saveButton().isDisabled(), true, 'still locked after another edit');
    const sent = (await posts()).slice(before);
    assert.equal(sent.length, 1);
    assert.equal(JSON.parse(sent[0].body).sms, '{{praxis}}: Ihr Passwort {{passwort}}');

    await panel('.invoice-templates-actions button').click();
    await confirmDialog('Entwürfe verwerfen?');
    await page.waitForFunction(() => document.querySelector('.invoice-templates-sms-editor textarea').value === '{Praxis}: Ihr Passwort {Passwort}');
    assert.equal(await statusText(), '', 'the reload shows what the server stored');
  });
});
