// A walk through the dispatcher status, "Praxiszuordnung" and "Kostenprognose" of the reminders
// view in the real window, against the demo practice: dr.weber sees the channel chips of his
// site, assigns the unassigned type "Lungenfunktionstest" to it and saves, then opens the cost
// forecast and reads the comparison. A screenshot of each step is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

test('dispatcher chips, an assignment saved, and the cost comparison of the demo site', async () => {
  walk = await demo.start();
  const { untilText, clickButton, dialogButton } = workspaceSteps(walk);
  await signInDemoUser(walk);
  await walk.execute('window.showView("rules");');
  await walk.waitFor(async () => /Termintypen ·/.test(await walk.textOf('.reminder-page-status')),
    { limit: 20_000, what: 'the rules loaded' });
  await walk.waitFor(async () => (await walk.textOf('.reminder-runtime .dispatch-chip')) === 'E-Mail · Bereit',
    { limit: 20_000, what: 'the e-mail chip ready' });
  assert.deepEqual(await walk.execute('return [...document.querySelectorAll(".reminder-runtime .dispatch-chip")].map((node) => node.textContent);'),
    ['E-Mail · Bereit', 'SMS · Bereit']);
  await screenshot('reminders-planning-1-chips');

  await walk.execute('document.getElementById("reminder-scope-assignments").click();');
  await untilText('.assignment-context', 'Betriebsstätte · Praxis Mitte · BSNR\u00a0721234500', 'the assignment loaded');
  await walk.execute(`const select = document.querySelector('.assignment-select[aria-label="Lungenfunktionstest"]');
    select.value = [...select.options].find((option) => option.textContent.startsWith('Praxis Mitte')).value;
    select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await untilText('.assignment-page-status', 'Ungespeicherte Änderungen', 'the draft');
  await screenshot('reminders-planning-2-assignment');
  await clickButton('Zuordnung speichern');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog.nv-dialog[open]") !== null;'), { what: 'the saved dialog' });
  assert.match(await walk.textOf('dialog.nv-dialog[open]'), /Dadurch wird kein Versand freigeschaltet\./);
  await screenshot('reminders-planning-3-saved');
  await dialogButton('Fertig');
  await untilText('.assignment-status', 'Praxiszuordnung gespeichert. Kein Versand freigeschaltet.', 'the saved status');

  await walk.execute('document.getElementById("reminder-scope-forecast").click();');
  await walk.waitFor(async () => /^Berechnet am /.test(await walk.textOf('.forecast-page-status')), { limit: 20_000, what: 'the comparison' });
  assert.match(await walk.textOf('.forecast-status'), / von 12 Monaten mit erkennbarer Kalenderhistorie\.$/);
  assert.equal(await walk.execute('return document.querySelectorAll(".forecast-card").length;'), 2);
  await screenshot('reminders-planning-4-forecast');
});
