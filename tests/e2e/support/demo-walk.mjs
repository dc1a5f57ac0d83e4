// The set-up the walks through the demo practice share:
//
//   const demo = demoPracticeWalk();       // the practice before the tests, both ended after them
//   const walk = await demo.start();       // the real window, on the start page
//   await connectAndSignIn(walk, 'dr.weber', 'demo');   // or, step by step, fillLogin
//   await signInDemoUser(walk);            // or the whole way from the start page to the workspace
//
// and the steps of a walk in the workspace (`workspaceSteps`): waiting for a text, pressing a
// labelled button of the page or of the open dialog.
import { after, before } from 'node:test';
import { startPractice } from './practice.mjs';
import { APP_ORIGIN, startWalk } from './webdriver.mjs';

export function demoPracticeWalk() {
  let practice;
  let walk;
  before(async () => {
    practice = await startPractice();
  });
  after(async () => {
    await walk?.close();
    await practice?.close();
  });
  return {
    async start() {
      walk = await startWalk({ environment: practice.environment });
      return walk;
    },
  };
}

// Chooses the user on the login page and types the password; the caller signs in.
export async function fillLogin(walk, username, password) {
  await walk.execute(
    'const select = document.getElementById("username"); select.value = arguments[0]; select.dispatchEvent(new Event("change"));',
    [username],
  );
  await walk.type(await walk.find('#password'), password);
}

// From the start page: connects to the server offered first, then signs the user in on the
// login page.
export async function connectAndSignIn(walk, username, password) {
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(
    () => walk.execute('return Array.from(document.querySelectorAll("#username option")).some((option) => option.value === arguments[0]);', [username]),
    { what: 'the users' },
  );
  await fillLogin(walk, username, password);
  await walk.click(await walk.find('#submit'));
}

// This PC's server is chosen on the start page and dr.weber signs in; resolves once the
// workspace's session start has settled.
export async function signInDemoUser(walk) {
  await connectAndSignIn(walk, 'dr.weber', 'demo');
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });
}

// A start of the client on its walk's data: the first start offers this PC's server on the start
// page, a later one with the saved connection opens the login page at once. Either way dr.weber
// signs in; resolves once the workspace's session start has settled.
export async function startedAndSignedIn(walk) {
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html` ||
    walk.execute('return document.querySelector("#servers .server button") !== null;'), { limit: 20_000, what: 'start page or login' });
  if ((await walk.url()) !== `${APP_ORIGIN}/login.html`) {
    await walk.click(await walk.find('#servers .server button'));
    await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  }
  await walk.waitFor(() => walk.execute('return Array.from(document.querySelectorAll("#username option")).some((o) => o.value === "dr.weber");'),
    { what: 'the users' });
  await fillLogin(walk, 'dr.weber', 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });
}

// Steps in the workspace of one walk:
//   const { untilText, clickButton, dialogButton } = workspaceSteps(walk);
export function workspaceSteps(walk) {
  const untilText = (selector, text, what) =>
    walk.waitFor(async () => (await walk.textOf(selector)) === text, { limit: 20_000, what });
  // `scope` is the expression of the element whose buttons are searched. A button the page has
  // just drawn may still be disabled for a moment (a selection or a check settling), so the walk
  // waits for it as a user would.
  const clickButton = (label, scope = 'document') => walk.waitFor(() => walk.execute(`
      const button = Array.from(${scope}.querySelectorAll('button')).find((item) => item.textContent.trim() === arguments[0]);
      if (!button || button.disabled) return false;
      button.click();
      return true;`, [label]), { limit: 20_000, what: `the button "${label}"` });
  const dialogButton = (label) => walk.waitFor(() => walk.execute(`
    const button = Array.from(document.querySelectorAll('dialog[open] button')).find((item) => item.textContent.trim() === arguments[0]);
    if (!button) return false;
    button.click();
    return true;`, [label]), { what: `the dialog button "${label}"` });
  return { untilText, clickButton, dialogButton };
}

// Shows the overview and reloads it with "Neu laden"; resolves once that reload's own reads are
// shown: its announcement went to loading and back. (A read the overview already runs in the
// background when the button is pressed ends first, without that announcement, and what it shows
// may be older.)
export async function reloadOverview(walk) {
  await walk.execute('window.showView("overview");');
  await walk.waitFor(() => walk.execute('return document.querySelector("#overview-view .cockpit-announcement") !== null;'),
    { limit: 20_000, what: 'the overview' });
  await walk.execute(`
    window.__overviewReloaded = false;
    const announcement = document.querySelector('#overview-view .cockpit-announcement');
    let loading = false;
    const watch = new MutationObserver(() => {
      if (announcement.textContent.startsWith('Kennzahlen werden geladen')) loading = true;
      else if (loading && announcement.textContent === 'Kennzahlen geladen.') {
        window.__overviewReloaded = true;
        watch.disconnect();
      }
    });
    watch.observe(announcement, { childList: true, characterData: true, subtree: true });`);
  await workspaceSteps(walk).clickButton('Neu laden', 'document.getElementById("overview-view")');
  await walk.waitFor(() => walk.execute('return window.__overviewReloaded === true;'), { limit: 20_000, what: 'the overview reloaded' });
}

// Sends the composer's draft once it may be sent: "SMS senden", the confirmation, the outcome
// "SMS gesendet" closed. Notices are closed first: in the compact composer they lie over the button.
export async function sendComposedSms(walk) {
  const { dialogButton } = workspaceSteps(walk);
  await walk.execute('document.querySelectorAll(".nv-notification-close").forEach((button) => button.click());');
  await walk.waitFor(() => walk.execute('return !document.querySelector("#send-view .ad-send").disabled;'), { limit: 20_000, what: 'SMS senden' });
  await walk.click(await walk.find('#send-view .ad-send'));
  await dialogButton('SMS senden');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog[open]")?.textContent.includes("SMS gesendet");'),
    { limit: 20_000, what: 'the SMS sent' });
  await dialogButton('Fertig');
}

// Clicks the control `selector` in the invoice list's row of document `number`; false while the
// row or its enabled control is not there yet.
export const clickInvoiceRowButton = (walk, number, selector) => walk.execute(`
  const row = Array.from(document.querySelectorAll('#invoices-view tr.invoice-row'))
    .find((item) => item.querySelector('.invoice-number strong').textContent === arguments[0]);
  const control = row?.querySelector(arguments[1]);
  if (!control || control.disabled) return false;
  control.click();
  return true;`, [number, selector]);
