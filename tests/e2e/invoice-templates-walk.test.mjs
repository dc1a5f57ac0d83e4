// The invoice template panel in the real window (WebKitGTK), on its fixture page against the demo
// practice: it loads with the mail preview and its payment block, refuses an SMS too long in its
// longest case, saves once, and holds its lock after a save whose version did not grow and after
// an answer cut off after the server stored the save. Screenshots in test-artifacts/e2e/.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';
import { startPractice, simulatorControl as control } from './support/practice.mjs';
import { startWalk } from './support/webdriver.mjs';

const SAVE_PATHS = ['/v1/t2med/invoices/templates', '/v1/t2med/site-settings/invoice-templates'];
const CONFLICT = 'Die Mailvorlagen wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Vorlagen neu laden und erneut prüfen.';
const OPEN_OUTCOME = 'Speicherergebnis unklar. Ihr Entwurf bleibt erhalten. Neu laden und den gespeicherten Stand prüfen; nicht erneut speichern.';

let practice;
let walk;
before(async () => {
  practice = await startPractice();
  walk = await startWalk({ environment: practice.environment, assets: 'web+web-pages' });
});
after(async () => {
  await walk?.close();
  await practice?.close();
});

// Empties the field, then types the text as key strokes.
async function retype(selector, text) {
  await walk.execute('const field = document.querySelector(arguments[0]); field.value = ""; field.dispatchEvent(new Event("input"));', [selector]);
  await walk.type(await walk.find(selector), text);
}

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

test('load, preview, a refused SMS, one save, and the locks after an unconfirmed and a cut save', async () => {
  const { untilText, dialogButton } = workspaceSteps(walk);
  const save = async () => {
    await walk.click(await walk.find('.invoice-templates-form-actions button'));
    await dialogButton('Vorlagen speichern');
  };
  const saveDisabled = () => walk.execute('return document.querySelector(".invoice-templates-form-actions button").disabled;');
  await signInDemoUser(walk);
  await walk.open('invoice-templates.html');
  await untilText('.invoice-templates-summary', 'Vier Mailvorlagen und SMS-Passwort', 'the templates loaded');
  assert.equal(await walk.textOf('.invoice-templates-preview-subject'), 'Betreff: Ihre Rechnung BEISPIEL-2026-0042');
  await screenshot('invoice-templates-1-mail-preview');

  // The SMS: too long in its longest case, so not to be saved.
  await walk.click(await walk.find('[data-row="sms"]'));
  await retype('.invoice-templates-sms-editor textarea', `Ihre Rechnung ${'liegt bei und '.repeat(7)}{Rechnungsnummer}: {Passwort}`);
  await walk.waitFor(async () => (await walk.textOf('.invoice-templates-sms-fit')).startsWith('Zu lang für 1 SMS'), { what: 'the fit notice' });
  assert.equal(await saveDisabled(), true);
  await screenshot('invoice-templates-2-sms-too-long');
  await walk.click(await walk.find('.invoice-templates-sms-editor button:not(.ui-placeholder-chip)'));

  // One save of the invoice's subject.
  await walk.click(await walk.find('[data-row="invoice"]'));
  await retype('.invoice-templates-mail-editor input', 'Ihre Rechnung {Rechnungsnummer} – {Praxis}');
  await save();
  await untilText('.invoice-templates-status', 'Rechnungsvorlagen gespeichert.', 'the save');

  // A save answered with an unchanged version: the conflict, and saving locked.
  await control('POST', '/invoice-templates/unconfirmed', {});
  await retype('.invoice-templates-mail-editor input', 'Rechnung {Rechnungsnummer}');
  await save();
  await untilText('.invoice-templates-status', CONFLICT, 'the unconfirmed save');
  assert.equal(await saveDisabled(), true);
  await screenshot('invoice-templates-3-unconfirmed');

  // After a reload, a save whose answer is cut off: open, locked, not repeated.
  await walk.click(await walk.find('.invoice-templates-actions button'));
  await dialogButton('Neu laden');
  await untilText('.invoice-templates-summary', 'Vier Mailvorlagen und SMS-Passwort', 'the reload');
  for (const path of SAVE_PATHS) await control('POST', '/script', { path, method: 'POST', cut: 'after' });
  await retype('.invoice-templates-mail-editor input', 'Rechnung {Rechnungsnummer} vom Sonnenhof');
  await save();
  await untilText('.invoice-templates-status', OPEN_OUTCOME, 'the cut save');
  await retype('.invoice-templates-mail-editor input', 'Rechnung {Rechnungsnummer}');
  assert.equal(await saveDisabled(), true, 'still locked');
  await screenshot('invoice-templates-4-open-outcome');
});
