// The demo practice's books in the real window: dr.weber (practice-wide workspace) sends a
// composer SMS, an invoice with its password SMS and a test mail; the send history then lists each
// with its kind, the overview counts two more SMS and two more mails, and the credit is lower by
// exactly the two quoted SMS costs, in the overview and in "Abo & Guthaben" alike. Screenshots in
// test-artifacts/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  clickInvoiceRowButton, connectAndSignIn, demoPracticeWalk, reloadOverview, sendComposedSms, workspaceSteps,
} from './support/demo-walk.mjs';
import { simulatorControl as control } from './support/practice.mjs';
import { APP_ORIGIN } from './support/webdriver.mjs';

const DEMO = JSON.parse(readFileSync(fileURLToPath(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url)), 'utf8'));
const PRACTICE = 'praxis_sonnenhof';
const euro = (microEuro) => new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(microEuro / 1_000_000);

const demo = demoPracticeWalk();
let walk;

async function screenshot(name, selector) {
  await walk.execute('document.activeElement?.blur(); document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });', [selector]);
  await walk.saveScreenshot(name);
}

// The overview read afresh ("Neu laden"): SMS and mails sent in 30 days, and the credit.
async function overviewFigures() {
  await reloadOverview(walk);
  const number = async (selector) => Number((await walk.textOf(`${selector} .cockpit-number`)).replace(/\./g, ''));
  return { sms: await number('.cockpit-sms'), email: await number('.cockpit-email'), credit: await walk.textOf('.cockpit-wallet .cockpit-number') };
}

async function sendComposerSms() {
  const { untilText } = workspaceSteps(walk);
  await walk.execute('window.showView("send");');
  await untilText('#send-view .ad-recipient-name', 'Erika Mustermann · #1001', 'the chart patient of this station');
  await walk.type(await walk.find('#send-view .ad-message'), 'Guten Tag {Anrede}, Ihr Befund liegt vor.');
  await sendComposedSms(walk);
}

async function sendInvoice(number) {
  const { dialogButton } = workspaceSteps(walk);
  await walk.execute('window.showView("invoices");');
  await walk.waitFor(async () => /Dokumente geladen/.test(await walk.textOf('#invoices-view .invoice-status-text')), { limit: 30_000, what: 'the invoices' });
  await walk.waitFor(() => clickInvoiceRowButton(walk, number, '.invoice-preview-open'), { limit: 20_000, what: `the preview of ${number}` });
  await walk.waitFor(() => walk.execute('return Boolean(document.querySelector("#invoices-view .invoice-preview [data-invoice-send]:not([disabled])"));'),
    { limit: 30_000, what: 'the preview' });
  const sms = await walk.textOf('#invoices-view .invoice-preview-sms');
  await walk.click(await walk.find('#invoices-view [data-invoice-send]'));
  await dialogButton('Rechnung senden');
  await walk.waitFor(async () => /^Versand abgeschlossen/.test(await walk.textOf('#invoices-view .invoice-status-text')),
    { limit: 30_000, what: 'the invoice sent' });
  return sms;
}

async function sendTestMail() {
  const { clickButton, dialogButton } = workspaceSteps(walk);
  await walk.execute('window.showView("settings");');
  await walk.click(await walk.find('#settings-tab-email'));
  // The practice's address sends already: it is registered.
  await walk.waitFor(async () => /^Registriert/.test(await walk.textOf('#email-address-status')), { what: 'the address checked' });
  await walk.execute('document.getElementById("email-test-address").scrollIntoView();');
  await walk.type(await walk.find('#email-test-address'), 'empfang@sonnenhof.example');
  await clickButton('Testmail senden');
  await dialogButton('Testmail senden');
  await walk.waitFor(() => walk.execute('return document.querySelectorAll("#email-history-list .email-history-item").length === 1;'),
    { limit: 20_000, what: 'the test mail listed' });
}

test('a composer SMS, an invoice with its password SMS and a test mail: history, overview and credit agree', async () => {
  await control('POST', '/scenario', { ...DEMO, reportsPracticeChoices: false });
  walk = await demo.start();
  await connectAndSignIn(walk, 'dr.weber', 'demo');
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { limit: 20_000, what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });

  const before = await overviewFigures();
  const balanceBefore = Number((await control('GET', '/wallet'))[PRACTICE].balanceMicroEuro);
  assert.equal(before.credit, euro(balanceBefore));

  await sendComposerSms();
  const passwordSms = await sendInvoice('PR-2026-1001');
  assert.match(passwordSms, /^Passwort-SMS: 1 Teil · 0,089\s€ netto\.$/);
  await sendTestMail();

  // The send history: the four new entries, each with its kind.
  await walk.execute('window.showView("history");');
  const kinds = ['Einzelnachricht · SMS', 'Rechnung · SMS', 'Rechnung · E-Mail', 'Testnachricht · E-Mail'];
  const listed = () => walk.execute(`return Array.from(document.querySelectorAll('#history-view .history-row .history-kind'),
    (cell) => cell.textContent.replace(/^Art/, '').trim());`);
  await walk.waitFor(async () => {
    const shown = await listed();
    return kinds.every((kind) => shown.includes(kind));
  }, { limit: 20_000, what: 'the new entries' });
  const newest = (await listed()).slice(0, 4);
  assert.deepEqual([...newest].sort(), [...kinds].sort(), `the four newest entries: ${newest}`);
  await screenshot('books-1-history', '#history-view');

  // The overview: two more SMS, two more mails, the credit lower by 0,079 € and 0,089 €.
  const charged = 79_000 + 89_000;
  const after = await overviewFigures();
  assert.deepEqual(after, { sms: before.sms + 2, email: before.email + 2, credit: euro(balanceBefore - charged) });
  await screenshot('books-2-overview', '#overview-view');

  // "Abo & Guthaben" shows the same credit as the server holds it.
  assert.equal(Number((await control('GET', '/wallet'))[PRACTICE].balanceMicroEuro), balanceBefore - charged);
  await walk.click(await walk.find('.nav-item[data-view="billing"]'));
  await walk.waitFor(async () => (await walk.textOf('#billing-view .wallet-balance')) === euro(balanceBefore - charged),
    { limit: 20_000, what: `the credit ${euro(balanceBefore - charged)}` });
  await screenshot('books-3-credit', '#billing-view');
});
