// Sends whose answers a crash lost, in the real window against the demo practice: an invoice, a
// test mail and an SMS are each held at the server, the client is killed with SIGKILL 0, 50 and
// 500 ms after the SMS arrived (the invoice and the test mail were held since before), the held
// requests are then answered, and the client is started again on the same data. Each view starts
// locked from the attempt journal: the composer is reconciled with "Versandstatus abgleichen", the
// invoice view checks its status and, without the lost job id, is released only on purpose, and
// the test mail goes again under its id to the same address. The server counts exactly one SMS,
// one invoice job and one test mail per attempt. One client start per kill point.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { clickInvoiceRowButton, startedAndSignedIn, workspaceSteps } from './support/demo-walk.mjs';
import { startPractice, simulatorControl as control } from './support/practice.mjs';
import { processesInGroup, startWalk } from './support/webdriver.mjs';

const SMS_SEND = '/v1/t2med/sms/send';
const INVOICE_SEND = '/v1/t2med/invoices/send';
const TEST_MAIL = '/v1/t2med/email/test';
const SMS_LOCKED = 'Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.';
const SMS_ACCEPTED = 'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.';
const INVOICE_UNCLEAR = 'Versandergebnis unklar. Bitte „Status prüfen“ wählen; nicht erneut senden. Es wurde keine automatische ' +
  'Wiederholung gestartet.';
const INVOICE_NO_ENTRY = 'Zum letzten Versandversuch fehlt ein eindeutiger Eintrag. Bitte lassen Sie den Auftrag durch Ihren ' +
  'Administrator abgleichen.';
const TEST_OPEN = 'Ergebnis unklar – nicht erneut senden. Nicht automatisch erneut senden. Bitte zuerst den Mailverlauf prüfen.';
// One round per kill point, each with its own invoice and test address.
const ROUNDS = [
  { killAfterMs: 0, invoice: 'PR-2026-1001', to: 'kill-0@example.org' },
  { killAfterMs: 50, invoice: 'PR-2026-1002', to: 'kill-50@example.org' },
  { killAfterMs: 500, invoice: 'PR-2026-1004', to: 'kill-500@example.org' },
];

let practice;
let walk;
// The client's data outlive each start.
const home = mkdtempSync(join(tmpdir(), 'ordalo-lost-answer-walk-'));

before(async () => {
  practice = await startPractice();
});
after(async () => {
  await walk?.close();
  await practice?.close();
  rmSync(home, { recursive: true, force: true });
});

// Asks the simulator without pause until the request to `path` is held, so that the kill point
// counts from its arrival as closely as the control API can tell.
async function untilHeld(path) {
  const deadline = Date.now() + 30_000;
  while (!(await control('GET', '/held')).some((request) => request.method === 'POST' && request.path === path)) {
    if (Date.now() > deadline) throw new Error(`the request to ${path} was not held within 30 s`);
  }
  return Date.now();
}

const steps = () => workspaceSteps(walk);
const textOf = (selector) => walk.textOf(selector);

// Starts the client on this walk's data and signs dr.weber in; resolves in the workspace.
async function startAndSignIn() {
  walk = await startWalk({ environment: practice.environment, home });
  await startedAndSignedIn(walk);
}

// Ends the client as a crash or a power cut would: SIGKILL to the client process, whose web
// processes end with it; then the driver. Returns the milliseconds since `heldAt`.
async function killClient(heldAt) {
  const client = processesInGroup(walk.group).find((entry) => entry.command.startsWith('norvi-client'));
  assert.ok(client, 'the client runs');
  process.kill(client.pid, 'SIGKILL');
  const elapsed = Date.now() - heldAt;
  await walk.abandon();
  walk = null;
  return elapsed;
}

async function showEmailSettings() {
  await walk.execute('window.showView("settings");');
  await walk.click(await walk.find('#settings-tab-email'));
  await steps().untilText('#email-layout-status', 'Layout gespeichert.', 'the e-mail settings loaded');
}

const invoiceStatus = () => textOf('#invoices-view .invoice-status-text');
// A wait that runs out names the status the view showed last.
async function untilInvoiceStatus(pattern, what) {
  let last = null;
  await walk.waitFor(async () => pattern.test(last = await invoiceStatus()), { limit: 30_000, what })
    .catch((error) => { throw new Error(`${error.message}; the status read "${last}"`); });
}
const invoicesIdle = () => walk.waitFor(() => walk.execute('return document.getElementById("invoices-view").getAttribute("aria-busy") === "false";'),
  { limit: 30_000, what: 'the invoice view idle' });

async function holdInvoiceSend(number) {
  await walk.execute('window.showView("invoices");');
  await untilInvoiceStatus(/ geladen\. Vorschau auswählen\.$/, 'the invoice list');
  await walk.waitFor(() => clickInvoiceRowButton(walk, number, '.invoice-preview-open'), { what: `the preview of ${number}` });
  await walk.waitFor(() => walk.execute('return Boolean(document.querySelector("#invoices-view [data-invoice-send]:not([disabled])"));'),
    { limit: 30_000, what: 'the send button' });
  await control('POST', '/hold', { path: INVOICE_SEND, method: 'POST' });
  await walk.click(await walk.find('#invoices-view [data-invoice-send]'));
  await steps().dialogButton('Rechnung senden');
  return untilHeld(INVOICE_SEND);
}

async function holdTestMail(to) {
  await showEmailSettings();
  await walk.execute('const field = document.getElementById("email-test-address"); field.value = ""; field.scrollIntoView();');
  await walk.type(await walk.find('#email-test-address'), to);
  await control('POST', '/hold', { path: TEST_MAIL, method: 'POST' });
  await steps().clickButton('Testmail senden');
  await steps().dialogButton('Testmail senden');
  return untilHeld(TEST_MAIL);
}

// What the composer and the notices said, for a send that never reached the server.
const composerSays = () => walk.execute(`return [
  '#send-view .ad-send-reason', '#send-view .ad-delivery-note', '#send-view .ad-cost', '.nv-notification', 'dialog[open]',
].flatMap((selector) => Array.from(document.querySelectorAll(selector), (node) => node.textContent.trim()))
  .filter((text) => text !== '').join(' | ');`);

async function holdSms(text) {
  await walk.execute('window.showView("send");');
  await steps().untilText('#send-view .ad-recipient-name', 'Erika Mustermann · #1001', 'the chart patient');
  await walk.type(await walk.find('#send-view .ad-message'), text);
  await walk.waitFor(() => walk.execute('return !document.querySelector("#send-view .ad-send").disabled;'), { limit: 20_000, what: 'SMS senden enabled' });
  await control('POST', '/hold', { path: SMS_SEND, method: 'POST' });
  // The held test mail's notice stands over the narrow window's send button: the user closes it.
  await walk.execute('document.querySelectorAll(".nv-notification-close").forEach((button) => button.click());');
  await walk.click(await walk.find('#send-view .ad-send'));
  await steps().dialogButton('SMS senden');
  return untilHeld(SMS_SEND).catch(async (error) => {
    await walk.saveScreenshot('lost-answer-sms-not-held').catch(() => {});
    throw new Error(`${error.message}; the page said: ${await composerSays().catch((lost) => lost.message)}`);
  });
}

test('sends held while the client is killed 0, 50 and 500 ms after the SMS arrived: locked after the restart, each sent once', async () => {
  await startAndSignIn();
  // The test mails need the practice address registered.
  await showEmailSettings();
  await steps().clickButton('Adresse registrieren');
  await steps().dialogButton('Adresse registrieren');
  await steps().untilText('#email-address-status', 'Registriert · bereit für den Versand. sonnenhof@praxis.ordalo.example', 'the address registered');

  const outcomes = [];
  for (const [round, { killAfterMs, invoice, to }] of ROUNDS.entries()) {
    const invoiceHeld = await holdInvoiceSend(invoice);
    const mailHeld = await holdTestMail(to);
    const smsHeld = await holdSms(`Bitte rufen Sie uns an (${round + 1}).`);
    // The kill point itself: this long after the SMS request reached the server.
    if (killAfterMs > 0) await sleep(killAfterMs);
    const killedAfter = await killClient(smsHeld);
    outcomes.push({ killAfterMs, smsMs: killedAfter, invoiceMs: killedAfter + smsHeld - invoiceHeld, mailMs: killedAfter + smsHeld - mailHeld });
    // The server answers what it holds; its effects stay, though nobody reads the answers.
    for (const path of [SMS_SEND, INVOICE_SEND, TEST_MAIL]) assert.equal((await control('POST', '/release', { path })).released, 1, path);

    await startAndSignIn();
    const { untilText, clickButton, dialogButton } = steps();

    // The composer starts locked; the reconciliation settles the one send.
    await walk.execute('window.showView("send");');
    await untilText('#send-view .ad-send-reason', SMS_LOCKED, `the composer locked after the kill at ${killAfterMs} ms`);
    assert.equal(await walk.execute('return document.querySelector("#send-view .ad-message").disabled;'), true);
    if (round === 0) await walk.saveScreenshot('lost-answer-1-composer-locked');
    await clickButton('Versandstatus abgleichen');
    await untilText('#send-view .ad-delivery-note', SMS_ACCEPTED, 'the SMS reconciled');
    const sends = await control('GET', '/messages/sent');
    assert.equal(Object.keys(sends).length, round + 1, 'one attempt per round');
    for (const [id, list] of Object.entries(sends)) assert.equal(list.length, 1, `one SMS for attempt ${id}`);

    // The invoice view starts locked; without the lost job id only the confirmed removal ends it.
    await walk.execute('window.showView("invoices");');
    // Locked either way: the open attempt, or its status already checked by a second load of the
    // view (a busy machine can bring the session's start after the view was shown).
    await untilInvoiceStatus(new RegExp(`^(${INVOICE_UNCLEAR}|${INVOICE_NO_ENTRY})$`), 'the invoice view locked');
    await invoicesIdle();
    await clickButton('Status prüfen');
    await untilInvoiceStatus(new RegExp(`^${INVOICE_NO_ENTRY}$`), 'the status checked');
    if (round === 0) await walk.saveScreenshot('lost-answer-2-invoice-locked');
    const jobs = await control('GET', '/invoices/jobs');
    assert.equal(Object.keys(jobs).length, round + 1, 'one job per round');
    for (const [key, count] of Object.entries(jobs)) assert.equal(count, 1, `one job for ${key}`);
    await clickButton('Versandversuch verwerfen');
    await dialogButton('Versandversuch verwerfen');
    // The list held back while the attempt was open comes once it is gone.
    await untilInvoiceStatus(/ geladen\. Vorschau auswählen\.$/, 'the list after the attempt was removed on purpose');

    // The test mail waits; sent again to the same address, it goes under its id and is not mailed twice.
    await showEmailSettings();
    await walk.waitFor(() => walk.execute('return !document.querySelector(".email-test-pending").hidden;'), { what: 'the open test mail' });
    assert.equal(await textOf('.email-test-pending p'), TEST_OPEN);
    if (round === 0) await walk.saveScreenshot('lost-answer-3-test-mail-open');
    await walk.execute('document.getElementById("email-test-address").scrollIntoView();');
    await walk.type(await walk.find('#email-test-address'), to);
    await clickButton('Testmail senden');
    await dialogButton('Testmail senden');
    await walk.waitFor(() => walk.execute('return document.querySelector(".email-test-pending").hidden;'), { what: 'the test mail settled' });
    const mails = (await control('GET', '/email/sent')).map((mail) => mail.to);
    assert.deepEqual(mails, ROUNDS.slice(0, round + 1).map((entry) => entry.to), 'one test mail per round');
  }
  console.log(`kill points (ms after each request arrived): ${JSON.stringify(outcomes)}`);
});
