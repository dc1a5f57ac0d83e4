// The steps the recall dialogs' page tests share: the signed-in workspace started for the test file
// and checked after each test, the recalls view opened on a fresh scenario with one channel's
// select-all handed to its dialog, the send confirmed (or its confirmation outlived by the review),
// the result summary read, and the simulator's request log and held requests. `scenario` is the
// one the workspace starts with; `channel` is "sms" or "email"; `dialogClass` the dialog's class;
// `ready` the status of a finished review; `confirmTitle` the confirmation's title.
import { after, afterEach, before } from 'node:test';
import { startWorkspace } from './workspace.mjs';

export function recallDialogPage({ scenario, channel, dialogClass, ready, confirmTitle }) {
  let started;
  before(async () => {
    started = await startWorkspace({
      scenario,
      context: { viewport: { width: 1280, height: 900 }, timezoneId: 'Europe/Berlin', locale: 'de-DE' },
      // The page clock is installed: the review's validity and each step's expiry are measured on it.
      prepare: (opening) => opening.clock.install(),
    });
  });
  afterEach(() => started?.tripwire.assertClean());
  after(() => started?.close());

  const workspaceOf = () => started;
  const page = () => workspaceOf().page;
  // The class of one of the dialog's parts: recall-sms-status for the SMS dialog's status.
  const part = (name) => dialogClass.replace(/dialog$/, name);
  const practice = () => workspaceOf().practice;
  const dialog = () => page().locator(`dialog.${dialogClass}`);
  const shellDialog = () => page().locator(`dialog.nv-dialog[open]:not(.${dialogClass})`);
  const requestsTo = async (path, since = 0) => (await practice().requests()).slice(since)
    .filter((request) => request.path === path).map((request) => JSON.parse(request.body));
  const requestCount = async () => (await practice().requests()).length;

  // Until the simulator holds one request.
  async function oneHeld() {
    while ((await practice().held()).length !== 1) await new Promise((resolve) => { setTimeout(resolve, 50); });
  }

  async function waitForStatus(text) {
    await page().waitForFunction(([selector, wanted]) => document.querySelector(selector)?.textContent === wanted,
      [`dialog.${dialogClass} .${part('status')}`, text]);
  }

  // The recalls view with every eligible recall of the channel selected and the first review ready.
  async function openDialog(given) {
    const workspace = workspaceOf();
    await page().goto(`${workspace.url}/login.css`);
    await page().clock.resume();
    await practice().loadScenario(given);
    await workspace.open('?mode=dashboard');
    await page().evaluate(() => {
      window.historyEvents = 0;
      window.addEventListener('norvi-history-changed', () => { window.historyEvents += 1; });
    });
    await page().waitForFunction(() => document.getElementById('recalls-view')?.dataset.ready === 'true');
    await page().evaluate(() => window.showView('recalls'));
    await page().waitForFunction(() => document.querySelectorAll('.recall-table tbody tr').length > 0 &&
      !document.getElementById('recalls-view').hasAttribute('aria-busy'));
    await page().click(`.recall-select-${channel}`);
    await page().click(`.recall-prepare-${channel}`);
    await dialog().waitFor();
    await waitForStatus(ready);
  }

  // Ticks the review and asks to send; the confirmation, once it shows.
  async function openConfirmation() {
    await dialog().locator(`.${part('confirmation')} input`).check();
    await dialog().locator('.nv-dialog-primary').click();
    const confirmation = shellDialog();
    await confirmation.locator('h2', { hasText: confirmTitle }).waitFor();
    return confirmation;
  }

  // Ticks the review, sends and agrees; the confirmation's text.
  async function confirmSend() {
    const confirmation = await openConfirmation();
    const text = await confirmation.textContent();
    await confirmation.getByRole('button', { name: 'Jetzt senden' }).click();
    return text;
  }

  // Asks to send 5 s before the review's validity (`validityMs`) ends and lets that time pass while
  // the confirmation is open. Whether it offered "Jetzt senden" meanwhile, and the dialog's notice,
  // once the confirmation has gone.
  async function outliveConfirmation(validityMs) {
    await page().clock.fastForward(validityMs - 5_000);
    const confirmation = await openConfirmation();
    const offered = await confirmation.getByRole('button', { name: 'Jetzt senden' }).isEnabled();
    await page().clock.fastForward(5_000);
    await confirmation.waitFor({ state: 'detached' });
    const notice = dialog().locator(`.${part('not-sent')}`);
    await notice.waitFor();
    return { offered, notice };
  }

  // Ticks the review, sends, and agrees the moment the review's validity (`validityMs`) has passed,
  // before the dialog's next look at the clock: the page's timers stand still while its time jumps.
  // The dialog's notice of a send that did not begin.
  async function agreeAfterExpiry(validityMs) {
    const confirmation = await openConfirmation();
    const now = await page().evaluate(() => Date.now());
    await page().clock.pauseAt(now + 1_000);
    await page().clock.setSystemTime(now + validityMs + 1_000);
    await confirmation.getByRole('button', { name: 'Jetzt senden' }).click();
    const notice = dialog().locator(`.${part('not-sent')}`);
    await notice.waitFor();
    await page().clock.resume();
    return notice;
  }

  // The summary's title, rows and texts, once it shows.
  async function summary() {
    const shown = shellDialog();
    await shown.waitFor();
    return shown.evaluate((node) => ({
      title: node.querySelector('h2').textContent,
      rows: [...node.querySelectorAll('.nv-dialog-summary dt')].map((term) => [term.textContent, term.nextElementSibling.textContent]),
      text: node.textContent,
    }));
  }

  return {
    page, practice, dialog, shellDialog, requestsTo, requestCount, oneHeld, waitForStatus, openDialog, confirmSend, outliveConfirmation,
    agreeAfterExpiry, summary,
  };
}
