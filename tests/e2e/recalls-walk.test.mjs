// The recalls of the demo practice in the real window: signed in as the demo user, the view lists
// the due recalls, "Alle SMS-geeigneten" selects one recall per patient, the SMS dialog prepares
// the personal previews, the review is confirmed and sent, the summary is shown, and the reloaded
// list shows the new reminder state. A screenshot of each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

const listShown = () => walk.waitFor(() => walk.execute(`
  const view = document.getElementById('recalls-view');
  return !view.hasAttribute('aria-busy') && document.querySelectorAll('.recall-table tbody tr').length > 0;`),
{ limit: 20_000, what: 'the recall list' });

test('a reviewed recall SMS batch is sent from the demo practice\'s recall list in the real window', async () => {
  walk = await demo.start();
  await signInDemoUser(walk);
  const { clickButton, dialogButton } = workspaceSteps(walk);

  await walk.click(await walk.find('.nav-item[data-view="recalls"]'));
  assert.equal(await walk.textOf('#page-label'), 'Recalls');
  await listShown();
  assert.match(await walk.textOf('.recall-status'), /^\d+ Treffer · Stand /);
  await walk.saveScreenshot('recalls-1-list');

  // The patient lists' combined searches carry a button of the same name.
  const recalls = 'document.getElementById("recalls-view")';
  await clickButton('Alle SMS-geeigneten', recalls);
  const summary = await walk.textOf('.recall-selection-summary summary');
  const selected = Number(/^(\d+) ausgewählt/.exec(summary)?.[1]);
  assert.ok(selected > 1, summary);
  await clickButton('SMS vorbereiten', recalls);
  await walk.waitFor(() => walk.execute(`
    const box = document.querySelector('dialog.recall-sms-dialog[open] .recall-sms-confirmation');
    return Boolean(box) && !box.hidden && !box.querySelector('input').disabled;`),
  { limit: 30_000, what: 'the reviewed previews' });
  assert.equal(await walk.textOf('.recall-sms-status'), 'Vorschau bereit. Nachricht und Kosten prüfen und Einwilligung bestätigen.');
  // The validity countdown changes every second, longer than two screenshots in a row take here;
  // it is hidden for the picture only.
  await walk.execute('document.querySelector(".recall-sms-countdown").style.visibility = "hidden";');
  await walk.saveScreenshot('recalls-2-review');
  await walk.execute('document.querySelector(".recall-sms-countdown").style.visibility = "";');

  await walk.click(await walk.find('.recall-sms-confirmation input'));
  await clickButton(`${selected} SMS verbindlich senden`, 'document.querySelector("dialog.recall-sms-dialog")');
  await walk.waitFor(() => walk.execute(`
    return Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog.textContent.includes('Recall-SMS senden?'));`),
  { what: 'the confirmation' });
  await walk.saveScreenshot('recalls-3-confirmation');
  await dialogButton('Jetzt senden');

  await walk.waitFor(() => walk.execute(`
    return !document.querySelector('dialog.recall-sms-dialog') &&
      Array.from(document.querySelectorAll('dialog[open] button')).some((button) => button.textContent.trim() === 'Fertig');`),
  { limit: 30_000, what: 'the summary' });
  await walk.saveScreenshot('recalls-4-summary');
  await dialogButton('Fertig');

  await listShown();
  await walk.waitFor(() => walk.execute(`
    return Array.from(document.querySelectorAll('.recall-table .recall-reminder'))
      .filter((cell) => cell.textContent.includes('Erinnert')).length >= arguments[0];`, [selected]),
  { limit: 20_000, what: 'the reminded recalls' });
  await walk.saveScreenshot('recalls-5-reloaded');
});
