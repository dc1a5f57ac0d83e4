// The recalls of the demo practice in the real window: signed in as the demo user, the view lists
// the due recalls with the search field's placeholder whole, "Alle SMS-geeigneten" selects one
// recall per patient, the SMS dialog prepares the personal previews with its meter counting as
// many parts as the longest of them and its actions in view, a confirmation left open until the
// review expired is withdrawn and says so, nothing being sent, the new review is confirmed and
// sent, the summary is shown, and the reloaded list shows the new reminder state. A screenshot of
// each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;
// The simulator's record of the requests it received (it runs beside the walk).
const SIMULATOR_REQUESTS = 'http://127.0.0.1:4100/__sim/requests';
const sends = async () => (await (await fetch(SIMULATOR_REQUESTS)).json())
  .filter((request) => request.path === '/v1/t2med/recall-sms/send').length;
const READY = 'Vorschau bereit. Nachricht und Kosten prüfen und Einwilligung bestätigen.';

const reviewReady = () => walk.waitFor(() => walk.execute(`
    const box = document.querySelector('dialog.recall-sms-dialog[open] .recall-sms-confirmation');
    return Boolean(box) && !box.hidden && !box.querySelector('input').disabled &&
      document.querySelector('.recall-sms-status').textContent === arguments[0];`, [READY]),
{ limit: 30_000, what: 'the reviewed previews' });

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
  const placeholder = await walk.execute(`
    const input = document.querySelector('#recalls-view input[name="search"]');
    const style = getComputedStyle(input);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
    return { text: context.measureText(input.placeholder).width,
      room: input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) };`);
  assert.ok(placeholder.text <= placeholder.room, `the placeholder takes ${placeholder.text} px of ${placeholder.room} px`);
  await walk.saveScreenshot('recalls-1-list');

  // The patient lists' combined searches carry a button of the same name.
  const recalls = 'document.getElementById("recalls-view")';
  await clickButton('Alle SMS-geeigneten', recalls);
  const summary = await walk.textOf('.recall-selection-summary summary');
  const selected = Number(/^(\d+) ausgewählt/.exec(summary)?.[1]);
  assert.ok(selected > 1, summary);
  await clickButton('SMS vorbereiten', recalls);
  await reviewReady();
  // The meter counts what is sent: as many parts as the longest personal preview, the signature
  // included, although the demo's recall types have templates of their own.
  const counted = await walk.execute(`
    const dialog = document.querySelector('dialog.recall-sms-dialog');
    const chooser = dialog.querySelector('.recall-sms-patient select');
    const chosen = chooser.value;
    const previews = Array.from(chooser.options, (option) => {
      chooser.value = option.value;
      chooser.dispatchEvent(new Event('change'));
      const line = Array.from(dialog.querySelectorAll('.recall-sms-preview p')).at(-1).textContent;
      return Number(/^(\\d+) SMS-Teile? · /.exec(line)[1]);
    });
    chooser.value = chosen;
    chooser.dispatchEvent(new Event('change'));
    return { meter: Number(dialog.querySelector('.ui-sms-meter').dataset.parts), longest: Math.max(...previews) };`);
  assert.deepEqual(counted, { meter: counted.longest, longest: counted.longest });
  assert.ok(counted.meter >= 1);
  // The dialog's actions are in view and can be clicked, whatever the window's height.
  assert.deepEqual(await walk.execute(`
    return Array.from(document.querySelectorAll('dialog.recall-sms-dialog .nv-dialog-actions button:not([hidden])'), (button) => {
      const box = button.getBoundingClientRect();
      return box.bottom <= window.innerHeight &&
        document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === button;
    });`), [true, true]);
  // The validity countdown changes every second, longer than two screenshots in a row take here;
  // it is hidden for the picture only.
  await walk.execute('document.querySelector(".recall-sms-countdown").style.visibility = "hidden";');
  await walk.saveScreenshot('recalls-2-review');
  await walk.execute('document.querySelector(".recall-sms-countdown").style.visibility = "";');

  const confirmSend = async (screenshot) => {
    await walk.click(await walk.find('.recall-sms-confirmation input'));
    await clickButton(`${selected} SMS verbindlich senden`, 'document.querySelector("dialog.recall-sms-dialog")');
    await walk.waitFor(() => walk.execute(`
      return Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog.textContent.includes('Recall-SMS senden?'));`),
    { what: 'the confirmation' });
    if (screenshot) await walk.saveScreenshot(screenshot);
  };

  // The user reads the confirmation until the review's 60 s have passed (the page's clock is
  // moved on by that much): the dialog withdraws it, says that the review expired and prepares a
  // new one; nothing is sent.
  await confirmSend('recalls-3-confirmation');
  await walk.execute('const real = Date.now; Date.now = () => real() + 61_000;');
  await walk.waitFor(() => walk.execute(`
    return document.querySelector(".recall-sms-not-sent")?.hidden === false &&
      !Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog.textContent.includes('Recall-SMS senden?'));`),
  { what: 'the confirmation withdrawn' });
  assert.equal(await walk.textOf('.recall-sms-not-sent'), 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.');
  await reviewReady();
  assert.equal(await sends(), 0, 'nothing was sent');
  await walk.execute('document.querySelector(".recall-sms-countdown").style.visibility = "hidden";');
  await walk.saveScreenshot('recalls-3-expired');
  await walk.execute('document.querySelector(".recall-sms-countdown").style.visibility = "";');

  await confirmSend();
  await dialogButton('Jetzt senden');

  await walk.waitFor(() => walk.execute(`
    return !document.querySelector('dialog.recall-sms-dialog') &&
      Array.from(document.querySelectorAll('dialog[open] button')).some((button) => button.textContent.trim() === 'Fertig');`),
  { limit: 30_000, what: 'the summary' });
  await walk.saveScreenshot('recalls-4-summary');
  await dialogButton('Fertig');

  await listShown();
  // The list draws only the rows near the view: the filter "Ordalo-Erinnerung" brings the reminded
  // recalls together, and the list counts them.
  await walk.execute(`const reminder = document.querySelector('#recalls-view select[name="reminder"]');
    reminder.value = 'reminded';
    reminder.dispatchEvent(new Event('change', { bubbles: true }));`);
  await clickButton('Liste anzeigen', recalls);
  await walk.waitFor(() => walk.execute(`
    const view = document.getElementById('recalls-view');
    const hits = Number(/^(\\d+) Treffer · /.exec(view.querySelector('.recall-status')?.textContent ?? '')?.[1]);
    const cells = Array.from(view.querySelectorAll('.recall-table .recall-reminder'));
    return !view.hasAttribute('aria-busy') && hits >= arguments[0] && cells.length > 0 &&
      cells.every((cell) => cell.textContent.includes('Erinnert'));`, [selected]),
  { limit: 20_000, what: 'the reminded recalls' });
  await walk.saveScreenshot('recalls-5-reloaded');
});
