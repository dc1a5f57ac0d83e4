// The recall SMS dialog opened from the view "Recalls" in the signed-in workspace (browser host,
// real session hub, proxy and dispatcher) against the simulator's recall SMS, on the page clock:
// the review and its request, one preparation after quick typing, a stale review prepared again,
// the meter counting the signature and the longest of several templates, a consent setting still
// being loaded, a confirmation withdrawn when the review runs out while it is open, a send agreed
// to the moment the review expired, a raised tariff that stops the send
// before its step, the summary with its unconfirmed count and the per-patient results, a stop
// during the second of three steps, and a consent-setting change while sending.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { recallDialogPage } from '../support/recall-dialog-page.mjs';
import { until } from '../support/until.mjs';
import { practiceScenario } from '../support/workspace.mjs';

const GROUP = 'praxis_linde';
const PREPARE = '/v1/t2med/recall-sms/prepare';
const SEND = '/v1/t2med/recall-sms/send';
const READY = 'Vorschau bereit. Nachricht und Kosten prüfen und Einwilligung bestätigen.';
const CONSENT_PATH = '/v1/t2med/consent-settings';
// Long enough that the built-in text with it takes two SMS parts, and without it one.
const LONG_SIGNATURE = 'Ihr Praxisteam der Praxis an der Linde, Lindenallee 7, 10115 Berlin, Telefon 030 123456';

const patient = (number) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: `+4917000${String(number).padStart(3, '0')}`, email: null, consent: 'allowed', appointments: [],
});
const recall = (number) => ({
  id: `r${number}`, patientId: `p_${number}`, typeId: 'rt_vorsorge', date: '2026-12-20', windowStart: '2026-12-01',
  windowEnd: '2027-01-31', status: 2,
});
const numbers = (count) => Array.from({ length: count }, (_, index) => index + 1);

const scenario = ({ count = 3, recalls = {}, signature = 'Ihr Praxisteam', templates = {}, items = numbers(count).map(recall) } = {}) => ({
  ...practiceScenario(),
  patients: numbers(count).map(patient),
  settings: { [GROUP]: { consent: { version: 0, mode: 'strict' } } },
  smsSettings: { [GROUP]: { signature, sender: 'PraxisLinde', dispatch: true } },
  wallet: { [GROUP]: { balanceMicroEuro: 100_000_000 } },
  recallTemplates: { [GROUP]: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }, { id: 'rt_impfung', name: 'Impfung' }], ...templates } },
  recalls: { [GROUP]: { items, ...recalls } },
});

const smsTemplate = (id, recallTypeId, text) => ({
  id, name: id, channel: 'sms', recallTypeId, isDefault: recallTypeId === null, subject: '', text,
});
// Two recall types with their own templates: a short default and a long one for vaccinations,
// which takes two parts with its signature.
const MIXED = {
  templates: {
    recall: [
      smsTemplate('kurz', null, 'Guten Tag {{anrede}}, Ihre {{recall}} ist fällig. {{signatur}}'),
      smsTemplate('impfung', 'rt_impfung', `Guten Tag {{anrede}}, Ihre Impfung sollte ab {{datum}} aufgefrischt werden. ${'Bitte melden Sie sich. '.repeat(4)}{{signatur}}`),
    ],
  },
  items: [recall(1), { ...recall(2), typeId: 'rt_impfung' }, recall(3)],
};

// The meter's count of parts and the parts of each personal preview.
async function meterAndPreviews() {
  const meter = await dialog().locator('.ui-sms-meter').getAttribute('data-parts');
  const previews = [];
  const chooser = dialog().locator('.recall-sms-patient select');
  for (const value of await chooser.locator('option').evaluateAll((options) => options.map((option) => option.value))) {
    await chooser.selectOption(value);
    const line = await dialog().locator('.recall-sms-preview p').last().textContent();
    previews.push(Number(/^(\d+) SMS-Teile? · /.exec(line)[1]));
  }
  return { meter: Number(meter), previews };
}

const {
  page, practice, dialog, shellDialog, requestsTo, requestCount, oneHeld, waitForStatus, openDialog: openWith, confirmSend, outliveConfirmation,
  agreeAfterExpiry, summary,
} = recallDialogPage({
  scenario: scenario(), channel: 'sms', dialogClass: 'recall-sms-dialog', ready: READY, confirmTitle: 'Recall-SMS senden?',
});
const openDialog = (given = scenario()) => openWith(given);
const status = () => dialog().locator('.recall-sms-status').textContent();

describe('review', () => {
  test('the personal preview, its quote and the prepare request with the template choice', async () => {
    const since = await requestCount();
    await openDialog();
    const [body] = await requestsTo(PREPARE, since);
    assert.deepEqual(Object.keys(body), ['items', 'text', 'missingConsentConfirmed', 'templateId', 'templateVersion', 'quoteOnly']);
    assert.deepEqual(body.items.map((item) => item.id), ['r1', 'r2', 'r3']);
    assert.equal(body.templateId, 'auto');
    const quote = await dialog().locator('.recall-sms-quote-lines').textContent();
    assert.match(quote, /^3 neue SMS · 3 SMS-Teile\nGesamtobergrenze [\d,]+\s€ netto$/);
    assert.match(await dialog().locator('.recall-sms-countdown').textContent(), /^Noch (60|59) Sekunden gültig$/);
    assert.deepEqual(await dialog().locator('.recall-sms-patient option').allTextContents(),
      ['Pat. #1 · Eva Muster1', 'Pat. #2 · Eva Muster2', 'Pat. #3 · Eva Muster3']);
    assert.equal(await dialog().locator('.nv-dialog-primary').textContent(), '3 SMS verbindlich senden');
    assert.equal(await dialog().locator('.recall-sms-text').isHidden(), true, 'the text field shows only for an own text');
    await screenshot(page(), 'recall-sms-review');
  });

  test('quick typing of an own text prepares once, 350 ms after the last key', async () => {
    await openDialog();
    await page().clock.pauseAt(await page().evaluate(() => Date.now() + 1000));
    const since = await requestCount();
    await dialog().locator('[data-composer-action="custom"]').click();
    const area = dialog().getByRole('textbox', { name: 'Nachricht' });
    await area.fill('');
    await area.pressSequentially('Hallo {Vorname}');
    await page().clock.runFor(349);
    await page().clock.runFor(1);
    await page().clock.resume();
    await waitForStatus(READY);
    const bodies = await requestsTo(PREPARE, since);
    assert.equal(bodies.length, 1);
    assert.deepEqual(bodies[0].text, 'Hallo {{vorname}}');
    assert.equal('templateId' in bodies[0], false);
  });

  test('a review older than 60 s is prepared again and the confirmation box cleared', async () => {
    await openDialog();
    const box = dialog().locator('.recall-sms-confirmation input');
    await box.check();
    const since = await requestCount();
    await page().clock.fastForward(61_000);
    // The new preparation is the barrier: the status it sets meanwhile may come and go between two
    // looks at the page.
    await until(async () => (await requestsTo(PREPARE, since)).length > 0, 'the review prepared again');
    await waitForStatus(READY);
    assert.equal((await requestsTo(PREPARE, since)).length, 1);
    assert.equal(await box.isChecked(), false);
  });
});

describe('the layout', () => {
  test('in a window too low for the dialog its actions stay in view and its content scrolls', async () => {
    await openDialog();
    await page().setViewportSize({ width: 1280, height: 640 });
    const shown = await dialog().evaluate((node) => {
      const reachable = (element) => {
        const box = element.getBoundingClientRect();
        return box.bottom <= window.innerHeight &&
          document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2) === element;
      };
      const content = node.querySelector('.nv-dialog-content');
      return {
        actions: Array.from(node.querySelectorAll('.nv-dialog-actions button:not([hidden])'), reachable),
        confirmation: reachable(node.querySelector('.recall-sms-confirmation input')),
        contentScrolls: content.scrollHeight > content.clientHeight,
      };
    });
    await page().setViewportSize({ width: 1280, height: 900 });
    assert.deepEqual(shown, { actions: [true, true], confirmation: true, contentScrolls: true });
  });
});

describe('the meter', () => {
  // The dialog opened with its first review held: the meter's estimate from sample values; then,
  // with the review prepared, its count of the longest SMS the server prepared and the parts of
  // each personal preview.
  async function estimateThenCount(given) {
    await practice().hold(PREPARE, 'POST');
    const opened = openDialog(given);
    await practice().untilHeld(PREPARE);
    const meter = dialog().locator('.ui-sms-meter');
    const estimate = {
      parts: Number(await meter.getAttribute('data-parts')),
      summary: await meter.locator('.ui-sms-meter-summary').textContent(),
      notes: await meter.locator('.ui-sms-meter-note').allTextContents(),
    };
    await practice().release(PREPARE);
    await opened;
    const counted = { ...await meterAndPreviews(), summary: await meter.locator('.ui-sms-meter-summary').textContent() };
    return { estimate, counted };
  }

  test('counts the signature the server appends: two parts before and after the review, as each preview', async () => {
    const { estimate, counted } = await estimateThenCount(scenario({ signature: LONG_SIGNATURE }));
    assert.equal(estimate.parts, 2);
    assert.match(estimate.summary, /^2 SMS-Teile · \d+\/306 Zeichen · Beispielrechnung$/);
    assert.deepEqual([counted.meter, counted.previews], [2, [2, 2, 2]]);
    assert.match(counted.summary, /^2 SMS-Teile · \d+\/306 Zeichen$/, 'the prepared SMS, no sample values');
  });

  test('with a template per recall type: the longest one provisionally, then the longest SMS prepared', async () => {
    const { estimate, counted } = await estimateThenCount(scenario(MIXED));
    assert.equal(estimate.parts, 2);
    assert.match(estimate.summary, /^2 SMS-Teile · \d+\/306 Zeichen · Beispielrechnung · vorläufig$/);
    assert.deepEqual(estimate.notes, ['Beispielrechnung: Die Anzeige basiert auf Beispielwerten.'], 'no "Werte fehlen noch"');
    assert.deepEqual([counted.meter, counted.previews], [2, [1, 2, 1]]);
    await screenshot(page(), 'recall-sms-mixed-meter');
  });
});

describe('consent and expiry', () => {
  test('while the consent setting loads nothing is prepared or sent; afterwards the review is prepared', async () => {
    await openDialog();
    await page().clock.pauseAt(await page().evaluate(() => Date.now() + 1000));
    const since = await requestCount();
    await practice().hold(CONSENT_PATH, 'GET');
    await page().evaluate((group) => window.NORVIConsent.setGroup(group), GROUP);
    await practice().untilHeld(CONSENT_PATH);
    await page().clock.runFor(1000);
    assert.equal(await status(), 'Einwilligungseinstellung wird geprüft. Entwurf bleibt erhalten.');
    assert.equal(await dialog().locator('.nv-dialog-primary').isDisabled(), true);
    assert.equal(await dialog().getByRole('button', { name: 'Einwilligung prüfen', includeHidden: true }).isDisabled(), true);
    await practice().release(CONSENT_PATH);
    await page().clock.resume();
    await waitForStatus(READY);
    assert.equal((await requestsTo(PREPARE, since)).length, 1, 'prepared once the setting was loaded');
  });

  test('a confirmation open when the review runs out is withdrawn: the expired text, nothing sent, a new review', async () => {
    await openDialog();
    const since = await requestCount();
    const { offered, notice } = await outliveConfirmation(60_000);
    assert.equal(offered, true, '"Jetzt senden" while the review holds');
    assert.equal(await notice.textContent(), 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.');
    await until(async () => (await requestsTo(PREPARE, since)).length === 1, 'the new review\'s preparation');
    await waitForStatus(READY);
    assert.equal(await notice.isVisible(), true, 'the notice stays with the new review');
    assert.equal(await dialog().locator('.recall-sms-confirmation input').isChecked(), false);
    assert.deepEqual(await requestsTo(SEND, since), []);
    assert.deepEqual((await requestsTo(PREPARE, since)).map((body) => body.quoteOnly), [true], 'no step prepared to be sent');
    assert.equal(await page().evaluate(() => window.historyEvents), 0);
    await screenshot(page(), 'recall-sms-confirmation-expired');
  });

  test('a send agreed to the moment the review expired sends nothing, says so, and the new review can be sent', async () => {
    await openDialog();
    const since = await requestCount();
    // The user agrees after the review's 60 s, before the dialog withdraws the confirmation.
    const notice = await agreeAfterExpiry(60_000);
    assert.equal(await notice.textContent(),
      'Nichts gesendet: Die Vorschau war beim Bestätigen abgelaufen. Die neue Vorschau prüfen, bestätigen und erneut senden.');
    await until(async () => (await requestsTo(PREPARE, since)).length === 1, 'the new review\'s preparation');
    await waitForStatus(READY);
    assert.equal(await notice.isVisible(), true, 'the notice stays with the new review');
    assert.deepEqual(await requestsTo(SEND, since), []);
    assert.deepEqual((await requestsTo(PREPARE, since)).map((body) => body.quoteOnly), [true]);
    await screenshot(page(), 'recall-sms-not-sent');

    await confirmSend();
    const shown = await summary();
    assert.equal(shown.title, 'SMS angenommen');
    assert.equal((await requestsTo(SEND, since)).length, 1);
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
  });
});

describe('sending', () => {
  test('a tariff raised between review and send stops before the step: nothing sent, the price text', async () => {
    await openDialog();
    await practice().control('POST', '/__sim/recalls/tariff', { priceMicroEuroPerPart: 90_000 });
    const since = await requestCount();
    const confirmation = await confirmSend();
    assert.match(confirmation, /Neue SMS3SMS-Teile3Kostenobergrenze netto/);
    const shown = await summary();
    assert.equal(shown.title, 'Versandergebnis prüfen');
    assert.deepEqual(shown.rows, [['Angenommen', '0'], ['Noch nicht bearbeitet', '3']]);
    assert.match(shown.text, /Die Kostenobergrenze hat sich erhöht\. Der weitere Versand wurde angehalten\./);
    assert.deepEqual(await requestsTo(SEND, since), []);
    assert.equal(await page().evaluate(() => window.historyEvents), 1);
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
  });

  test('an accepted send: the summary counts two unconfirmed recalls; the results per patient', async () => {
    await openDialog(scenario({ recalls: { unverifiedStatus: ['p_1', 'p_3'] } }));
    await confirmSend();
    const shown = await summary();
    assert.equal(shown.title, 'SMS angenommen');
    assert.deepEqual(shown.rows, [['Angenommen', '3']]);
    assert.match(shown.text, /2 × T2med-Status nicht bestätigt\. Angenommene Nachrichten nicht erneut senden\./);
    assert.equal(await dialog().count(), 0, 'the dialog closed before the summary');
    await screenshot(page(), 'recall-sms-summary');
    await shellDialog().getByRole('button', { name: 'Einzelergebnisse' }).click();
    const results = page().locator('dialog.recall-send-results');
    await results.waitFor();
    assert.equal(await results.locator('.recall-send-result-state').textContent(), 'Angenommen');
    assert.equal(await results.locator('.recall-send-result-t2med').textContent(),
      'T2med-Status nicht bestätigt. Nachricht angenommen; nicht erneut senden.');
    await results.getByLabel('Patient für Versandergebnis').selectOption({ index: 1 });
    assert.equal(await results.locator('.recall-send-result-t2med').textContent(), 'T2med: Erinnert');
    await results.getByRole('button', { name: 'Fertig' }).click();
    await results.waitFor({ state: 'detached' });
  });

  test('a stop asked for during the second of three steps lets it finish; the third is not processed', async () => {
    await openDialog(scenario({ count: 110 }));
    const since = await requestCount();
    await practice().control('POST', '/__sim/hold', { path: SEND, method: 'POST', times: 2 });
    await confirmSend();
    await oneHeld();
    await practice().release(SEND);
    await oneHeld();
    await dialog().getByRole('button', { name: 'Nach aktuellem Abschnitt anhalten' }).click();
    assert.equal(await status(), 'Anhalten vorgemerkt. Der aktuelle Abschnitt wird noch abgeschlossen; danach startet kein weiterer.');
    await practice().release(SEND);
    const shown = await summary();
    assert.deepEqual(shown.rows, [['Angenommen', '100'], ['Noch nicht bearbeitet', '10']]);
    assert.match(shown.text, /Versand angehalten\. Noch nicht bearbeitete Empfänger wurden nicht angeschrieben\./);
    assert.equal((await requestsTo(SEND, since)).length, 2);
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
  });

  test('a consent-setting change while sending: the step finishes, history is announced, no summary', async () => {
    await openDialog();
    await practice().hold(SEND, 'POST');
    await confirmSend();
    await oneHeld();
    await page().evaluate((group) => window.NORVIConsent.setGroup(group), GROUP);
    await waitForStatus('Einwilligungseinstellung geändert. Versandausgang im Verlauf prüfen; nicht erneut senden.');
    await practice().release(SEND);
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await page().evaluate(() => window.historyEvents), 1);
    // The recall list reloads after the dialog; no summary came before it.
    await page().waitForFunction(() => !document.getElementById('recalls-view').hasAttribute('aria-busy'));
    assert.equal(await shellDialog().count(), 0);
  });
});
