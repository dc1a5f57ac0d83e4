// The patient-selection dialog in Chromium (tests/web-pages/selection-dialog.html on the product's
// modules, a scripted server): an SMS selection prepared in steps with its summed ceiling, the send
// confirmation with "Kostenobergrenze netto", "Anhalten" during a step, the result notice with its
// rows, the validity check on consent changes and the expiry, a confirmation withdrawn when the
// review runs out while it is open, a send agreed to the moment the review expired, and the single
// mail's unknown placeholders.
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from '../support/browser-host.mjs';
import { openPage } from '../support/chromium.mjs';

let host;
let opened;
let page;
before(async () => {
  host = await startBrowserHost({ assets: 'web+web-pages' });
});
beforeEach(async () => {
  opened = await openPage(host, 'selection-dialog.html', {
    context: { viewport: { width: 1100, height: 900 }, timezoneId: 'Europe/Berlin', locale: 'de-DE' },
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = opened);
  await page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
});
afterEach(async () => {
  await opened?.browser.close();
});
after(async () => {
  await host?.close();
});

const fixture = (name, ...args) => page.evaluate(([name, args]) => window.selectionFixture[name](...args), [name, args]);
const dialog = () => page.locator('dialog.recall-mail-dialog');
const shellDialog = () => page.locator('dialog.nv-dialog[open]:not(.recall-mail-dialog)');
const status = () => dialog().locator('.recall-mail-status').textContent();
const waitStatus = (text) => page.waitForFunction((expected) =>
  document.querySelector('dialog.recall-mail-dialog .recall-mail-status')?.textContent === expected, text);
const READY = 'Vorschau bereit. Empfänger und Nachrichten prüfen, Einwilligung bestätigen und Versand starten.';
const SMS_CONSENT = 'Die erforderliche SMS-Einwilligung liegt für alle ausgewählten Patienten vor.';
// A review holds for 300 s.
const REVIEW_MS = 300_000;

// Ticks the review and asks to send; the confirmation, once it shows.
async function openConfirmation() {
  await dialog().getByLabel(SMS_CONSENT).check();
  await dialog().getByRole('button', { name: 'SMS senden' }).click();
  const confirmation = shellDialog();
  await confirmation.getByRole('heading', { name: 'SMS senden?' }).waitFor();
  return confirmation;
}

// Neither a step prepared to be sent nor a send, and no announcement of one.
async function assertNothingSent() {
  const { calls, historyChanges } = await fixture('state');
  assert.deepEqual(calls.filter((call) => !call.data.quoteOnly), [], 'neither a step prepared again nor a send');
  assert.equal(historyChanges, 0);
}

async function prepareSms(count) {
  await fixture('open', { count, channel: 'sms', initialText: 'Guten Tag {Anrede}, bitte melden Sie sich.' });
  await dialog().getByRole('heading', { name: 'SMS vorbereiten' }).waitFor();
  await dialog().getByRole('button', { name: 'Vorschau prüfen' }).click();
  await waitStatus(READY);
}

describe('an SMS selection', () => {
  test('25 patients: prepared in steps, the ceiling summed, "Anhalten" during step 2 ends after it', async () => {
    await prepareSms(25);
    assert.equal(await dialog().locator('.recall-mail-summary').textContent(), '25 neue SMS · maximal 3,95 € netto');
    assert.equal(await dialog().getByLabel('Empfänger & Vorschau').locator('option').count(), 25);
    assert.equal(await dialog().locator('.recall-mail-preview').textContent(),
      'An: +491701234567Guten Tag, bitte melden Sie sich.2 SMS-Teile · maximal 0,158 € netto');
    const reviews = (await fixture('state')).calls.filter((call) => call.data.quoteOnly);
    assert.deepEqual(reviews.map((call) => call.data.items.length), [10, 10, 5]);
    assert.equal(reviews[0].data.text, 'Guten Tag {{anrede}}, bitte melden Sie sich.');

    const send = dialog().getByRole('button', { name: 'SMS senden' });
    assert.equal(await send.isDisabled(), true, 'not before the tick');
    await dialog().getByLabel(SMS_CONSENT).check();
    await fixture('holdSends', 2);
    await send.click();
    const confirmation = shellDialog();
    await confirmation.getByRole('heading', { name: 'SMS senden?' }).waitFor();
    await confirmation.getByText('25 persönliche Nachrichten werden verbindlich versendet.').waitFor();
    assert.equal(await confirmation.locator('dt').textContent(), 'Kostenobergrenze netto');
    assert.equal(await confirmation.locator('dd').textContent(), '3,95 €');
    await confirmation.getByRole('button', { name: 'Jetzt senden' }).click();

    // Step 1's send is held, then released; step 2's send is held while "Anhalten" is pressed.
    await page.waitForFunction(() => window.selectionFixture.heldSends() === 1);
    await fixture('releaseSend');
    await page.waitForFunction(() => window.selectionFixture.heldSends() === 1);
    assert.equal(await dialog().getByRole('button', { name: 'Schließen' }).isDisabled(), true);
    await dialog().getByRole('button', { name: 'Anhalten' }).click();
    assert.equal(await status(), 'Wird nach dem laufenden Abschnitt angehalten …');
    await fixture('releaseSend');

    const notice = shellDialog();
    await notice.getByRole('heading', { name: 'Versandergebnis prüfen' }).waitFor();
    await notice.getByText('Angehalten. Noch nicht bearbeitete Empfänger wurden nicht angeschrieben. Details im Versandverlauf ' +
      'prüfen; unklare Nachrichten nicht erneut senden.').waitFor();
    const rows = await notice.locator('.nv-dialog-summary > div').allTextContents();
    assert.deepEqual(rows, ['Angenommen20', 'Noch nicht bearbeitet5']);
    assert.equal(await dialog().count(), 0, 'the dialog closed before the notice');
    await notice.getByRole('button', { name: 'Fertig' }).click();
    const { calls, closed, historyChanges } = await fixture('state');
    assert.equal(calls.filter((call) => call.path.endsWith('/send')).length, 2);
    assert.deepEqual([closed, historyChanges], [1, 1]);
  });

  test('a change of the consent binding only discards the preview; a new policy closes the dialog', async () => {
    await prepareSms(3);
    await fixture('consent', { busy: true });
    await waitStatus('Einwilligungseinstellung wird geprüft. Entwurf bleibt erhalten.');
    assert.equal(await dialog().getByRole('button', { name: 'SMS senden' }).isHidden(), true);
    assert.equal(await dialog().getByRole('button', { name: 'Vorschau prüfen' }).isDisabled(), true, 'not while loading');
    await fixture('consent', { busy: false });
    await waitStatus('Einwilligungseinstellung neu geprüft. Bitte Vorschau erneut prüfen.');
    assert.equal(await dialog().getByLabel('Nachricht').inputValue(), 'Guten Tag {Anrede}, bitte melden Sie sich.');

    await fixture('consent', { mode: 'ask_missing', version: 2 });
    await dialog().waitFor({ state: 'detached' });
    assert.equal((await fixture('state')).closed, 1);
  });

  test('a preview is fresh for 300 s; then it is discarded', async () => {
    await prepareSms(2);
    await page.clock.fastForward(REVIEW_MS - 1_000);
    assert.equal(await status(), READY);
    await page.clock.fastForward(1_500);
    await waitStatus('Die Vorschau ist abgelaufen. Bitte erneut prüfen.');
    assert.equal(await dialog().getByRole('button', { name: 'SMS senden' }).isHidden(), true);
  });

  test('a confirmation open when the review runs out is withdrawn: the expired text, nothing sent', async () => {
    await prepareSms(2);
    await page.clock.fastForward(REVIEW_MS - 5_000);
    const confirmation = await openConfirmation();
    assert.equal(await confirmation.getByRole('button', { name: 'Jetzt senden' }).isEnabled(), true, 'while the review holds');
    await page.clock.fastForward(5_000);
    await confirmation.waitFor({ state: 'detached' });
    await waitStatus('Die Vorschau ist abgelaufen. Bitte erneut prüfen.');
    await assertNothingSent();
    assert.equal(await dialog().getByRole('button', { name: 'SMS senden' }).isHidden(), true);
    assert.equal(await dialog().getByRole('button', { name: 'Vorschau prüfen' }).isDisabled(), false);
  });

  test('a send agreed to the moment the review expired sends nothing and says so', async () => {
    await prepareSms(2);
    const confirmation = await openConfirmation();
    // The user agrees after the review's 300 s, before the dialog's next look at the clock: its
    // timers stand still while its time jumps.
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 1_000);
    await page.clock.setSystemTime(now + REVIEW_MS + 1_000);
    await confirmation.getByRole('button', { name: 'Jetzt senden' }).click();
    await waitStatus('Nichts gesendet: Die Vorschau war beim Bestätigen abgelaufen. Bitte „Vorschau prüfen“ wählen und erneut senden.');
    await assertNothingSent();
    assert.equal(await dialog().getByRole('button', { name: 'Vorschau prüfen' }).isDisabled(), false);
  });
});

test('a single mail lists placeholders it cannot fill and keeps "Vorschau prüfen" disabled', async () => {
  await fixture('open', { channel: 'email', single: true, patientName: 'Erika Mustermann', initialText: 'Ihr Termin: {Termintyp} am {Datum}' });
  await dialog().getByRole('heading', { name: 'E-Mail an Erika Mustermann' }).waitFor();
  const check = dialog().getByRole('button', { name: 'Vorschau prüfen' });
  await dialog().getByText('Für diese E-Mail nicht verfügbare Platzhalter: {Termintyp}, {Datum}. Bitte im Text ersetzen oder entfernen.')
    .waitFor();
  assert.equal(await check.isDisabled(), true);
  assert.equal(await check.getAttribute('class'), 'nv-dialog-primary');
  await dialog().getByLabel('Nachricht').fill('Guten Tag {Vorname}');
  await dialog().getByLabel('Betreff').fill('Ihre Praxis');
  assert.equal(await check.isDisabled(), false);
  await dialog().getByLabel('Betreff').press('Enter');
  await waitStatus(READY);
  assert.equal(await dialog().getByLabel('Empfänger & Vorschau').isHidden(), true, 'one recipient, no select');
  await dialog().getByRole('button', { name: 'Schließen' }).click();
  await dialog().waitFor({ state: 'detached' });
});
