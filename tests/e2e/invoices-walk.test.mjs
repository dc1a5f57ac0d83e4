// The invoices of the demo practice in the real window: signed in as the demo user, the view lists
// the practice's documents, previews one invoice with its password SMS, payment data and Girocode,
// sends it after the confirmation, then sends three more as one reviewed batch, and shows the
// send status. Screenshots of the list, the preview and the send status are kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clickInvoiceRowButton, demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

const STATUS = '#invoices-view .invoice-status-text';
const status = () => walk.textOf(STATUS);
const untilStatus = (pattern, what) => walk.waitFor(async () => pattern.test(await status()), { limit: 30_000, what });
const rowButton = (number, selector) => clickInvoiceRowButton(walk, number, selector);

test('the demo practice sends one invoice and a batch of three in the real window', async () => {
  walk = await demo.start();
  await signInDemoUser(walk);
  const { dialogButton } = workspaceSteps(walk);

  await walk.click(await walk.find('.nav-item[data-view="invoices"]'));
  assert.equal(await walk.textOf('#page-label'), 'Rechnungen');
  await untilStatus(/^\d+ Dokumente geladen\. Vorschau auswählen\.$/, 'the list loaded');
  await walk.saveScreenshot('invoices-1-list');

  assert.equal(await rowButton('PR-2026-1001', '.invoice-preview-open'), true);
  await walk.waitFor(() => walk.execute('return Boolean(document.querySelector("#invoices-view .invoice-preview [data-invoice-send]:not([disabled])"));'),
    { limit: 30_000, what: 'the preview' });
  assert.match(await walk.textOf('#invoices-view .invoice-preview-sms'), /^Passwort-SMS: 1 Teil · 0,089\s€ netto\.$/);
  assert.match(await walk.execute('return document.querySelector("#invoices-view .invoice-preview-frame").srcdoc;'), /alt="Girocode/);
  // The focused preview scrolls into view; the picture is taken once the page has come to rest.
  let resting = null;
  await walk.waitFor(async () => {
    const position = await walk.execute('return [window.scrollY, document.querySelector("#invoices-view .invoice-preview-frame").getBoundingClientRect().top];');
    const still = JSON.stringify(position) === resting;
    resting = JSON.stringify(position);
    return still;
  }, { what: 'the page at rest' });
  await walk.saveScreenshot('invoices-2-preview');

  await walk.click(await walk.find('#invoices-view [data-invoice-send]'));
  await dialogButton('Rechnung senden');
  await untilStatus(/^Versand abgeschlossen/, 'the send accepted');
  await walk.waitFor(() => walk.execute('return document.getElementById("invoices-view").getAttribute("aria-busy") === "false";'),
    { what: 'the history read after the send' });

  for (const number of ['PR-2026-1002', 'PR-2026-1004', 'PR-2026-1005']) assert.equal(await rowButton(number, '.invoice-select'), true);
  await walk.click(await walk.find('#invoices-view .invoice-send-selection'));
  await dialogButton('Auswahl senden');
  await untilStatus(/^3 von 3 Rechnungen angenommen · Zustellung nicht bestätigt\.$/, 'the batch sent');

  await walk.click(await walk.find('#invoice-history-tab'));
  assert.equal(await walk.execute('return document.querySelectorAll("#invoices-view .invoice-history-row").length;') >= 5, true);
  await walk.saveScreenshot('invoices-3-history');
});
