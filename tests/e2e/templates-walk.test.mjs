// A walk through "Vorlagen" in the real window, against the demo practice: dr.weber creates a
// message template and uses it in the composer, opens the recall library, meets a colleague's
// save before her own (the conflict keeps her text and locks saving), and looks at the patient
// list and invoice tabs. A screenshot of each tab and of the conflict is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

const setField = (selector, value) => walk.execute(`const field = document.querySelector(arguments[0]);
  field.value = arguments[1]; field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));`, [selector, value]);

test('the templates view of the demo site: a message template used, a recall conflict, every tab', async () => {
  walk = await demo.start();
  const { untilText, clickButton, dialogButton } = workspaceSteps(walk);
  await signInDemoUser(walk);
  await walk.execute('window.showView("templates");');
  await untilText('#templates-view .ad-template-count', '4 von 4 Vorlagen', 'the message templates loaded');
  await screenshot('templates-1-messages');

  await clickButton('Neue Vorlage');
  await setField('#template-name', 'Laborwerte da');
  await setField('#template-text', 'Guten Tag {Anrede}, Ihre Laborwerte sind da. {Signatur}');
  await untilText('#template-editor .ad-template-badge', 'Neu', 'the new template');
  await screenshot('templates-2-message-editor');
  await clickButton('Vorlage speichern', 'document.getElementById("template-editor")');
  await dialogButton('Fertig');
  await untilText('#templates-view .ad-template-count', '5 von 5 Vorlagen', 'the template saved');
  await clickButton('Verwenden', 'document.getElementById("template-editor")');
  await walk.waitFor(() => walk.execute('return document.getElementById("send-view").classList.contains("active-view");'), { what: 'the composer' });
  assert.equal(await walk.execute('return document.querySelector("#send-view .ad-message").value;'),
    'Guten Tag {Anrede}, Ihre Laborwerte sind da. {Signatur}');
  await screenshot('templates-3-composer');

  await walk.execute('window.showView("templates"); document.getElementById("recall-templates-tab").click();');
  await walk.waitFor(() => walk.execute('return document.querySelectorAll("#recall-templates-panel .rt-row").length === 8;'),
    { limit: 20_000, what: 'the recall templates' });
  await walk.execute('document.querySelector("#recall-templates-panel .rt-row").click();');
  await walk.waitFor(() => walk.execute('return document.querySelector("#recall-templates-panel form.rt-editor") !== null;'), { what: 'the editor' });
  await screenshot('templates-4-recalls');
  await setField('#recall-templates-panel form.rt-editor textarea', 'Guten Tag {Anrede}, bitte denken Sie an Ihre {Recall-Typ}. {Signatur}');
  // A colleague at another workstation saves the list first.
  await walk.execute(`return window.NORVI.request('/v1/t2med/recall-templates').then((document) =>
    window.NORVI.request('/v1/t2med/recall-templates', { version: document.version, templates: document.templates.slice(1) }));`);
  await clickButton('Recall-Vorlage speichern', 'document.getElementById("recall-templates-panel")');
  await untilText('#recall-templates-panel .rt-status', 'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.', 'the conflict');
  assert.equal(await walk.execute('return document.querySelector("#recall-templates-panel form.rt-editor button[type=submit]").disabled;'), true);
  await walk.execute('document.querySelector("#recall-templates-panel .rt-status").scrollIntoView({ block: "center" });');
  await screenshot('templates-5-recall-conflict');

  await walk.execute('document.getElementById("patient-selection-templates-tab").click();');
  await walk.waitFor(() => walk.execute('return document.querySelectorAll("#patient-selection-templates-panel .rt-row").length === 1;'),
    { limit: 20_000, what: 'the patient list templates' });
  await walk.execute('document.querySelector("#patient-selection-templates-panel .rt-row").click();');
  await walk.waitFor(() => walk.execute('return document.querySelector("#patient-selection-templates-panel form.rt-editor") !== null;'), { what: 'the editor' });
  await screenshot('templates-6-patient-lists');

  await walk.execute('document.getElementById("invoice-templates-tab").click();');
  await untilText('#invoice-templates-panel .invoice-templates-summary', 'Vier Mailvorlagen und SMS-Passwort', 'the invoice templates');
  await screenshot('templates-7-invoices');
});
