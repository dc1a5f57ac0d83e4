// A walk through the SMS settings in the real window, against the demo practice: the sender name
// and the dispatch switch are changed, saved and read back, the practice signature is saved and
// read back, and the send history shows the demo's entries. Then mfa.schulz in MVZ Lindenhof,
// whose SMS are paused: the overview and the composer say so alike, the overview leads to the
// switch, and once she has turned it on the overview reads ready and an SMS goes. A screenshot of
// each is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, fillLogin, sendComposedSms, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';
import { APP_ORIGIN } from './support/webdriver.mjs';

const demo = demoPracticeWalk();
let walk;

// Empties the field, then types the text as key strokes.
async function retype(selector, text) {
  await walk.execute('const field = document.querySelector(arguments[0]); field.value = ""; field.dispatchEvent(new Event("input"));', [selector]);
  await walk.type(await walk.find(selector), text);
}

// Without the blinking caret of a focused field the window holds still for its picture.
async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

test('sender name, dispatch switch, practice signature and the send history in the real window', async () => {
  walk = await demo.start();
  const { untilText: until, clickButton, dialogButton } = workspaceSteps(walk);
  await signInDemoUser(walk);
  await walk.execute('window.showView("settings");');

  // SMS: the dispatch switch, the sender and the shared reload button loaded; the sender saved.
  await walk.click(await walk.find('#settings-tab-sms'));
  await walk.waitFor(() => walk.execute(`
    const toggle = document.getElementById('sms-dispatch-enabled');
    return document.getElementById('sms-dispatch-settings').dataset.ready === 'true' &&
      document.getElementById('sender-settings').dataset.ready === 'true' &&
      !toggle.disabled && toggle.checked && !document.getElementById('sms-settings-reload').disabled;`),
  { limit: 20_000, what: 'the dispatch switch and the reload button loaded' });
  await until('#sender-status', 'Absendername wird am Patienten-Handy angezeigt.', 'the sender loaded');
  assert.equal(await walk.execute('return document.getElementById("sender-name").value;'), 'PraxisSonne');
  await retype('#sender-name', 'Sonnenhof');
  await clickButton('Absender speichern');
  await dialogButton('Fertig');
  await walk.waitFor(async () => (await walk.textOf('#sender-status')).startsWith('Absender gespeichert.'), { what: 'the sender saved' });
  assert.equal(await walk.execute('return document.getElementById("sender-name").value;'), 'Sonnenhof');

  // The dispatch switch: paused without a question, switched on again once confirmed.
  const flipSwitch = () => walk.execute('document.getElementById("sms-dispatch-enabled").click();');
  const switchStatus = (start, what) =>
    walk.waitFor(async () => (await walk.textOf('#sms-dispatch-status')).startsWith(start), { what });
  await flipSwitch();
  await dialogButton('Fertig');
  await switchStatus('SMS-Pause gespeichert.', 'the pause saved');
  await flipSwitch();
  await dialogButton('SMS-Versand einschalten');
  await dialogButton('Fertig');
  await switchStatus('SMS-Einstellung gespeichert.', 'the switch saved on');

  // The shared reload asks before it drops an unsaved name, then reads the switch and the sender
  // back from the server.
  await retype('#sender-name', 'Entwurf');
  await walk.execute('document.getElementById("sms-settings-reload").click();');
  await dialogButton('Neu laden');
  await walk.waitFor(() => walk.execute(`
    const toggle = document.getElementById('sms-dispatch-enabled');
    return window.NORVISmsDispatch.readyBinding && toggle.checked &&
      document.getElementById('sender-name').value === 'Sonnenhof';`),
  { limit: 20_000, what: 'switch and sender read back' });
  await until('#sender-status', 'Absendername wird am Patienten-Handy angezeigt.', 'the sender read back');
  await screenshot('sms-settings-1-sender');

  // Signatures: the practice signature saved, then read back through the panel's reload.
  await walk.click(await walk.find('#settings-tab-signatures'));
  await until('.signature-status', 'Persönliche Einstellungen für dr.weber.', 'the signatures loaded');
  assert.equal(await walk.execute('return document.getElementById("signature-practice").value;'), 'Ihr Praxisteam am Sonnenhof');
  await retype('#signature-practice', 'Ihre Praxis Sonnenhof');
  await clickButton('Standardsignatur speichern');
  await dialogButton('Fertig');
  await until('.signature-status', 'Signatur gespeichert.', 'the signature saved');
  await walk.click(await walk.find('button[aria-label="Signaturen neu laden"]'));
  await until('.signature-status', 'Persönliche Einstellungen für dr.weber.', 'the signatures read back');
  assert.equal(await walk.execute('return document.getElementById("signature-practice").value;'), 'Ihre Praxis Sonnenhof');
  await screenshot('sms-settings-2-signatures');

  // The send history with the demo's entries.
  await walk.execute('window.showView("history");');
  const shown = await walk.waitFor(async () => /^(\d+) von \1 Einträgen$/.exec(await walk.textOf('.history-status'))?.[1],
    { limit: 20_000, what: 'the history loaded' });
  assert.ok(Number(shown) > 0);
  assert.equal(await walk.execute('return document.querySelectorAll("#history-view .history-row").length;'), Number(shown));
  await screenshot('sms-settings-3-history');
});

test('MVZ Lindenhof: SMS paused in the overview and the composer alike; switched on, the overview is ready and an SMS goes', async () => {
  // A new start of the client with the saved connection opens the login page at once.
  await walk.close();
  walk = await demo.start();
  const { untilText, dialogButton } = workspaceSteps(walk);
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { limit: 20_000, what: 'the login page' });
  await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="mfa.schulz"]\') !== null;'), { what: 'the users' });
  await fillLogin(walk, 'mfa.schulz', 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(() => walk.execute('return !document.getElementById("practice-login").hidden;'), { what: 'the practice choice' });
  await walk.execute('document.querySelector(\'input[name="login-practice"][value="praxis_lindenhof"]\').click();');
  await walk.click(await walk.find('#practice-submit'));
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { limit: 20_000, what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return Boolean(window.NORVI?.actor) && !document.body.classList.contains("auth-checking");'),
    { limit: 20_000, what: 'the session start' });

  const step = (key) => walk.execute(`
    const entry = document.querySelector('#overview-view li.cockpit-step[data-step="' + arguments[0] + '"]');
    return entry ? [entry.querySelector('.ui-status').textContent, entry.querySelector('.cockpit-support')?.textContent ?? ''] : null;`, [key]);
  const untilStep = (key, badge) => walk.waitFor(async () => (await step(key))?.[0] === badge, { limit: 20_000, what: `${key} "${badge}"` });
  await walk.execute('window.showView("overview");');
  await untilStep('sms', 'Aus');
  assert.deepEqual([await step('sms'), await step('email')],
    [['Aus', 'SMS-Versand ist in den SMS-Einstellungen ausgeschaltet.'], ['Bereit', '']]);
  await screenshot('sms-settings-4-lindenhof-paused');

  // The composer says the same of the patient open in this practice's chart.
  await walk.execute('window.showView("send");');
  await untilText('#send-view .ad-recipient-name', 'Hanna Lindner · #5001', 'the chart patient of the practice');
  await walk.type(await walk.find('#send-view .ad-message'), 'Guten Tag {Anrede}, Ihr Befund liegt vor.');
  await untilText('#send-view .ad-send-reason', 'SMS-Versand in den Einstellungen pausiert', 'the composer blocked');

  // The overview's step leads to the switch, which mfa.schulz may turn here.
  await walk.execute('window.showView("overview");');
  await walk.execute('document.querySelector(\'#overview-view li.cockpit-step[data-step="sms"] a\').click();');
  await walk.waitFor(() => walk.execute(`
    const toggle = document.getElementById('sms-dispatch-enabled');
    return Boolean(toggle) && toggle.offsetParent !== null && !toggle.disabled && !toggle.checked;`), { limit: 20_000, what: 'the switch' });
  await walk.execute('document.getElementById("sms-dispatch-enabled").click();');
  await dialogButton('SMS-Versand einschalten');
  await dialogButton('Fertig');
  await walk.waitFor(async () => (await walk.textOf('#sms-dispatch-status')).startsWith('SMS-Einstellung gespeichert.'), { what: 'the switch on' });
  await walk.execute('window.showView("overview");');
  await untilStep('sms', 'Bereit');

  // Back in the composer, the draft is sent.
  await walk.execute('window.showView("send");');
  await sendComposedSms(walk);
  await untilText('#send-view .ad-delivery-note', 'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.', 'the SMS accepted');
  await screenshot('sms-settings-5-lindenhof-sent');
});
