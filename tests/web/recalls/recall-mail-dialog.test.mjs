// The recall e-mail dialog opened from the view "Recalls" in the signed-in workspace (browser
// host, real session hub, proxy and dispatcher) against the simulator's recall mails, on a page
// clock started at real time: the review in the practice's mail layout and its request, a stale
// review prepared again, a confirmation withdrawn when the review runs out while it is open, a send
// agreed to the moment the review expired, mail settings saved between review and send, and a
// consent-setting change while sending.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { recallDialogPage } from '../support/recall-dialog-page.mjs';
import { until } from '../support/until.mjs';
import { practiceScenario } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const PREPARE = '/v1/t2med/email/recall-prepare';
const SEND = '/v1/t2med/email/recall-send';
const READY = 'Vorschau bereit. Empfänger und Nachrichten prüfen und Einwilligung bestätigen.';

const patient = (number) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: null, email: `eva${number}@example.org`, consent: 'allowed', appointments: [],
});
const recall = (number) => ({
  id: `r${number}`, patientId: `p_${number}`, typeId: 'rt_vorsorge', date: '2026-12-20', windowStart: '2026-12-01',
  windowEnd: '2027-01-31', status: 2,
});
const numbers = (count) => Array.from({ length: count }, (_, index) => index + 1);

const scenario = ({ count = 3 } = {}) => ({
  ...practiceScenario(),
  patients: numbers(count).map(patient),
  settings: { [GROUP]: { consent: { version: 0, mode: 'strict' } } },
  smsSettings: { [GROUP]: { signature: 'Ihr Praxisteam', sender: 'PraxisLinde', dispatch: true } },
  email: { [GROUP]: { version: 2, prefix: 'praxis-linde', address: 'reserved', senderName: 'Praxis an der Linde', replyTo: 'empfang@praxis-linde.example' } },
  recallTemplates: { [GROUP]: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }] } },
  recalls: { [GROUP]: { items: numbers(count).map(recall) } },
});

const {
  page, practice, dialog, shellDialog, requestsTo, requestCount, oneHeld, waitForStatus, openDialog: openWith, confirmSend, outliveConfirmation,
  agreeAfterExpiry, summary,
} = recallDialogPage({
  scenario: scenario(), channel: 'email', dialogClass: 'recall-mail-dialog', ready: READY, confirmTitle: 'Recall-E-Mails senden?',
});
const openDialog = (given = scenario()) => openWith(given);

describe('review', () => {
  test('the selection line, the prepare request and the personal mail in the practice layout', async () => {
    const since = await requestCount();
    await openDialog();
    assert.match(await page().locator('.recall-channel-email').textContent(), /^3 E-Mail-geeignete Patienten · 0 Recalls ausgeschlossen\.$/);
    const [body] = await requestsTo(PREPARE, since);
    assert.deepEqual(Object.keys(body), ['items', 'subject', 'text', 'templateId', 'templateVersion', 'quoteOnly']);
    assert.deepEqual(body.items, [{ id: 'r1', revision: 1 }, { id: 'r2', revision: 1 }, { id: 'r3', revision: 1 }]);
    assert.equal(await dialog().locator('.recall-mail-summary').textContent(), '3 Patienten · eine E-Mail pro Patient');
    assert.deepEqual(await dialog().locator('.recall-mail-patient option').allTextContents(),
      ['Pat. #1 · Eva Muster1', 'Pat. #2 · Eva Muster2', 'Pat. #3 · Eva Muster3']);
    assert.equal(await dialog().locator('.recall-mail-recipient').textContent(), 'An: eva1@example.org');
    const frame = dialog().locator('iframe.message-mail-preview-frame');
    assert.equal(await frame.getAttribute('sandbox'), 'allow-same-origin');
    assert.match(await frame.contentFrame().locator('body').textContent(), /Guten Tag Frau Muster1/);
    await dialog().locator('.recall-mail-patient select').selectOption({ index: 2 });
    assert.equal(await dialog().locator('.recall-mail-recipient').textContent(), 'An: eva3@example.org');
    await screenshot(page(), 'recall-mail-review');
  });

  test('a review older than 300 s is prepared again and the confirmation box cleared', async () => {
    await openDialog();
    const box = dialog().locator('.recall-mail-confirmation input');
    await box.check();
    const since = await requestCount();
    await page().clock.fastForward(301_000);
    while ((await requestsTo(PREPARE, since)).length === 0) await new Promise((resolve) => { setTimeout(resolve, 50); });
    await waitForStatus(READY);
    assert.equal((await requestsTo(PREPARE, since)).length, 1);
    assert.equal(await box.isChecked(), false);
  });
});

describe('sending', () => {
  test('a confirmation open when the review runs out is withdrawn: the expired text, nothing sent, a new review', async () => {
    await openDialog();
    const since = await requestCount();
    const { offered, notice } = await outliveConfirmation(300_000);
    assert.equal(offered, true, '"Jetzt senden" while the review holds');
    assert.equal(await notice.textContent(), 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.');
    await until(async () => (await requestsTo(PREPARE, since)).length === 1, 'the new review\'s preparation');
    await waitForStatus(READY);
    assert.deepEqual(await requestsTo(SEND, since), []);
    assert.deepEqual((await requestsTo(PREPARE, since)).map((body) => body.quoteOnly), [true], 'no step prepared to be sent');
  });

  test('a send agreed to the moment the review expired sends nothing, says so, and the new review can be sent', async () => {
    await openDialog();
    const since = await requestCount();
    // The user agrees after the review's 300 s, before the dialog withdraws the confirmation.
    const notice = await agreeAfterExpiry(300_000);
    assert.equal(await notice.textContent(),
      'Nichts gesendet: Die Vorschau war beim Bestätigen abgelaufen. Die neue Vorschau prüfen, bestätigen und erneut senden.');
    await until(async () => (await requestsTo(PREPARE, since)).length === 1, 'the new review\'s preparation');
    await waitForStatus(READY);
    assert.equal(await notice.isVisible(), true, 'the notice stays with the new review');
    assert.deepEqual(await requestsTo(SEND, since), []);

    await confirmSend();
    assert.equal((await summary()).title, 'E-Mails angenommen');
    assert.equal((await requestsTo(SEND, since)).length, 1);
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
  });

  test('mail settings saved between review and send stop the batch before its step: nothing sent', async () => {
    await openDialog(scenario({ count: 12 }));
    await practice().control('POST', '/__sim/email/settings', { changes: { senderName: 'Praxis Eiche' } });
    const since = await requestCount();
    const confirmation = await confirmSend();
    assert.match(confirmation, /12 echte Patientenmails werden versendet\./);
    const shown = await summary();
    assert.equal(shown.title, 'Versandergebnis prüfen');
    assert.deepEqual(shown.rows, [['Angenommen', '0'], ['Noch nicht bearbeitet', '12']]);
    assert.match(shown.text, /Auswahl, Nachricht oder Freigabe geändert\. Der weitere Versand wurde angehalten\./);
    const prepared = await requestsTo(PREPARE, since);
    assert.deepEqual(prepared.map((body) => [body.items.length, body.batchStep]), [[10, true]]);
    assert.deepEqual(await requestsTo(SEND, since), []);
    assert.equal(await page().evaluate(() => window.historyEvents), 1);
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
  });

  test('an accepted send of two steps: both sent, the acceptance summary', async () => {
    await openDialog(scenario({ count: 12 }));
    const since = await requestCount();
    await confirmSend();
    const shown = await summary();
    assert.equal(shown.title, 'E-Mails angenommen');
    assert.deepEqual(shown.rows, [['Angenommen', '12']]);
    assert.equal((await requestsTo(SEND, since)).length, 2);
    await screenshot(page(), 'recall-mail-summary');
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
  });

  test('a consent-setting change while sending: the step finishes, history is announced, no summary', async () => {
    await openDialog(scenario({ count: 12 }));
    const since = await requestCount();
    await practice().hold(SEND, 'POST');
    await confirmSend();
    await oneHeld();
    await page().evaluate((group) => window.NORVIConsent.setGroup(group), GROUP);
    await waitForStatus('Einwilligungseinstellung geändert. Versandausgang im Verlauf prüfen. Nicht erneut senden.');
    await practice().release(SEND);
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await page().evaluate(() => window.historyEvents), 1);
    assert.equal((await requestsTo(SEND, since)).length, 1, 'the second step never started');
    await page().waitForFunction(() => !document.getElementById('recalls-view').hasAttribute('aria-busy'));
    assert.equal(await shellDialog().count(), 0);
  });
});
