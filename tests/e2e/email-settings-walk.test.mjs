// A walk through the e-mail settings in the real window, against the demo practice: the heading
// colour is changed and the layout saved, and a test mail from the registered practice address is
// sent and listed. Screenshots of the panel and its preview are kept. (The registration of an
// address is walked with Praxis am Birkenweg, in practice-setup-walk.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

async function retype(selector, text) {
  await walk.execute('const field = document.querySelector(arguments[0]); field.value = ""; field.dispatchEvent(new Event("input", { bubbles: true }));', [selector]);
  await walk.type(await walk.find(selector), text);
}

// The part of the panel in view, without the caret of a focused field.
async function screenshot(name, selector) {
  await walk.execute('document.activeElement?.blur(); document.querySelector(arguments[0]).scrollIntoView({ block: "start" });', [selector]);
  await walk.saveScreenshot(name);
}

const toast = () => walk.execute('return document.querySelector(".nv-notifications")?.textContent ?? "";');

test('layout colour saved and a test mail sent in the real window', async () => {
  walk = await demo.start();
  const { untilText: until, clickButton, dialogButton } = workspaceSteps(walk);
  await signInDemoUser(walk);
  await walk.execute('window.showView("settings");');
  await walk.click(await walk.find('#settings-tab-email'));
  await until('#email-layout-status', 'Layout gespeichert.', 'the e-mail settings loaded');
  await until('#email-address-status', 'Registriert · bereit für den Versand. sonnenhof@praxis.ordalo.example', 'the address checked');
  assert.equal(await walk.execute('return document.getElementById("email-prefix").value;'), 'sonnenhof');
  await screenshot('email-settings-1-sender', '#settings-email');

  await retype('#email-colour-headingColor', '#7a1f1f');
  await walk.waitFor(() => walk.execute('return document.getElementById("email-preview-frame").srcdoc.includes("color:#7a1f1f");'),
    { what: 'the preview in the new colour' });
  await screenshot('email-settings-2-preview', '.email-preview');
  await clickButton('Layout speichern');
  await dialogButton('Fertig');
  await until('#email-layout-status', 'Layout gespeichert.', 'the layout saved');

  await walk.execute('document.getElementById("email-test-address").scrollIntoView();');
  await walk.type(await walk.find('#email-test-address'), 'test@example.org');
  await clickButton('Testmail senden');
  await dialogButton('Testmail senden');
  await walk.waitFor(async () => (await toast()).includes('Vom Mailserver angenommen.'), { what: 'the test mail accepted' });
  await walk.waitFor(() => walk.execute('return document.querySelectorAll("#email-history-list .email-history-item").length === 1;'),
    { what: 'the test mail listed' });
  await screenshot('email-settings-3-test-mail', '.email-test');
});
