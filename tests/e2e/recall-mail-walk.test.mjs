// Recall e-mails from the demo practice in the real window: dr.weber selects two e-mail-eligible
// recalls, the e-mail dialog shows the personal mails in the practice's layout, a confirmation left
// open until the review expired is withdrawn and says so, nothing being sent, the new review is
// confirmed and sent in one step, and the summary is shown. A screenshot of each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;
// The simulator's record of the requests it received (it runs beside the walk).
const SIMULATOR_REQUESTS = 'http://127.0.0.1:4100/__sim/requests';
const sends = async () => (await (await fetch(SIMULATOR_REQUESTS)).json())
  .filter((request) => request.path === '/v1/t2med/email/recall-send').length;
const READY = 'Vorschau bereit. Empfänger und Nachrichten prüfen und Einwilligung bestätigen.';

test('dr.weber sends reviewed recall e-mails to two patients in the real window', async () => {
  walk = await demo.start();
  await signInDemoUser(walk);
  const { clickButton, dialogButton } = workspaceSteps(walk);

  await walk.click(await walk.find('.nav-item[data-view="recalls"]'));
  await walk.waitFor(() => walk.execute(`
    const view = document.getElementById('recalls-view');
    return !view.hasAttribute('aria-busy') && document.querySelectorAll('.recall-table tbody tr').length > 0;`),
  { limit: 20_000, what: 'the recall list' });

  // The compose view has an e-mail button of the same name; the recalls view's are meant.
  const recalls = 'document.getElementById("recalls-view")';
  await clickButton('Alle E-Mail-geeigneten', recalls);
  // Two of the eligible recalls stay selected. The list draws only the rows near the view, so the
  // others are unticked a view at a time down to the end of the list.
  const kept = await walk.execute(`
    return Array.from(document.querySelectorAll('.recall-table tbody input[type="checkbox"]'))
      .filter((box) => box.checked).slice(0, 2).map((box) => box.getAttribute('aria-label'));`);
  let atEnd = false;
  while (!atEnd) {
    atEnd = await walk.execute(`
      for (const box of document.querySelectorAll('.recall-table tbody input[type="checkbox"]')) {
        if (box.checked && !arguments[0].includes(box.getAttribute('aria-label'))) box.click();
      }
      const page = document.scrollingElement;
      const end = page.scrollTop + page.clientHeight >= page.scrollHeight - 1;
      page.scrollTop += page.clientHeight;
      return end;`, [kept]);
    // The rows of the new place are drawn at the next frame.
    await walk.waitFor(() => walk.execute('return new Promise((resolve) => requestAnimationFrame(() => resolve(true)));'),
      { what: 'the next frame' });
  }
  await walk.execute('document.scrollingElement.scrollTop = 0;');
  assert.match(await walk.textOf('.recall-selection-summary summary'), /^2 ausgewählt · ausgeschlossen: SMS \d+ \/ E-Mail \d+$/);
  await walk.saveScreenshot('recall-mail-1-selection');

  await clickButton('E-Mail vorbereiten', recalls);
  const reviewReady = () => walk.waitFor(() => walk.execute(`
    const box = document.querySelector('dialog.recall-mail-dialog[open] .recall-mail-confirmation');
    return Boolean(box) && !box.hidden && !box.querySelector('input').disabled &&
      Boolean(document.querySelector('.recall-mail-preview iframe')) &&
      document.querySelector('.recall-mail-status').textContent === arguments[0];`, [READY]),
  { limit: 30_000, what: 'the reviewed mails' });
  await reviewReady();
  assert.match(await walk.textOf('.recall-mail-recipient'), /^An: \S+@example\.org$/);
  await walk.saveScreenshot('recall-mail-2-review');

  const confirmSend = async (screenshot) => {
    await walk.click(await walk.find('.recall-mail-confirmation input'));
    await clickButton('E-Mails senden', 'document.querySelector("dialog.recall-mail-dialog")');
    await walk.waitFor(() => walk.execute(`
      return Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog.textContent.includes('2 echte Patientenmails werden versendet.'));`),
    { what: 'the confirmation' });
    if (screenshot) await walk.saveScreenshot(screenshot);
  };

  // The user reads the confirmation until the review's 300 s have passed (the page's clock is
  // moved on by that much): the dialog withdraws it, says that the review expired and prepares a
  // new one; nothing is sent.
  await confirmSend('recall-mail-3-confirmation');
  await walk.execute('const real = Date.now; Date.now = () => real() + 301_000;');
  await walk.waitFor(() => walk.execute(`
    return document.querySelector(".recall-mail-not-sent")?.hidden === false &&
      !Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog.textContent.includes('echte Patientenmails werden versendet.'));`),
  { what: 'the confirmation withdrawn' });
  assert.equal(await walk.textOf('.recall-mail-not-sent'), 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.');
  await reviewReady();
  assert.equal(await sends(), 0, 'nothing was sent');
  await walk.saveScreenshot('recall-mail-3-expired');

  await confirmSend();
  await dialogButton('Jetzt senden');

  await walk.waitFor(() => walk.execute(`
    return !document.querySelector('dialog.recall-mail-dialog') &&
      Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog.textContent.includes('E-Mails angenommen'));`),
  { limit: 30_000, what: 'the summary' });
  await walk.saveScreenshot('recall-mail-4-summary');
  await dialogButton('Fertig');
});
