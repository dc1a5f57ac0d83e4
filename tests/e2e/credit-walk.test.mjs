// The credit view "Abo & Guthaben" in the real window against the demo practice. On a server
// without practice choices (the practice-wide workspace) dr.weber unlocks the credit management
// with the mailed code and tops up 25 €: the provider's page goes to the desktop's URL handler,
// the simulated provider settles it, and the banner reaches "Gutgeschrieben" with the balance
// raised once. On the demo as it is (site-bound sessions), mfa.schulz on the branch site sees the
// stored snapshot only. Screenshots in test-artifacts/e2e/.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { connectAndSignIn, workspaceSteps } from './support/demo-walk.mjs';
import { startDesktopServices } from './support/desktop-services.mjs';
import { startPractice, simulatorControl as control } from './support/practice.mjs';
import { APP_ORIGIN, startWalk } from './support/webdriver.mjs';

const DEMO = JSON.parse(readFileSync(fileURLToPath(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url)), 'utf8'));
const PRACTICE = 'praxis_sonnenhof';
const NBSP = '\u00a0';

let practice;
let desktop;
let walk;
before(async () => {
  practice = await startPractice();
  desktop = await startDesktopServices();
});
after(async () => {
  try {
    await walk?.close();
  } finally {
    await desktop?.close();
    await practice?.close();
  }
});

// The client with the practice's session bus and the desktop's URL handler (only its MIME
// defaults: the stand-in file-chooser portal is not needed here).
async function startClient() {
  const { XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CURRENT_DESKTOP } = desktop.environment;
  walk = await startWalk({ environment: { ...practice.environment, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CURRENT_DESKTOP } });
  return walk;
}

const notice = () => walk.textOf('#billing-view .wallet-notice');
const untilNotice = (text, what) => walk.waitFor(async () => (await notice()) === text, { limit: 20_000, what });
const shown = (selector) => walk.execute('const node = document.querySelector(arguments[0]); return Boolean(node) && !node.closest("[hidden]");', [selector]);

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

async function openCreditView() {
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { limit: 20_000, what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return Boolean(window.NORVI?.actor) && !document.body.classList.contains("auth-checking");'),
    { limit: 20_000, what: 'the session start' });
  // The credit view's module adds its navigation entry once it loaded.
  await walk.waitFor(() => walk.execute('return Boolean(document.querySelector(\'.nav-item[data-view="billing"]\'));'),
    { limit: 20_000, what: 'the credit entry' });
  await walk.click(await walk.find('.nav-item[data-view="billing"]'));
}

test('dr.weber unlocks the credit management, tops up 25 € once, and the banner reaches "Gutgeschrieben"', async () => {
  // A server that reports no practice choices, on which the provider settles only when told.
  await control('POST', '/scenario', {
    ...DEMO,
    reportsPracticeChoices: false,
    wallet: { [PRACTICE]: { ...DEMO.wallet[PRACTICE], settleAfterMs: null, lockedUsers: ['u_weber'] } },
  });
  await startClient();
  const { clickButton, dialogButton } = workspaceSteps(walk);
  await connectAndSignIn(walk, 'dr.weber', 'demo');
  await openCreditView();

  await untilNotice('Einmal per Praxis-E-Mail freigeben, um Guthaben und Aufladungen zu verwalten.', 'the unlock offer');
  assert.equal(await shown('#billing-view .wallet-content'), false);
  await screenshot('credit-1-unlock');
  await clickButton('SMS-Guthaben per E-Mail freigeben');
  await walk.waitFor(() => shown('#billing-view .wallet-code'), { what: 'the code field' });
  const [{ code }] = await control('GET', '/wallet/mail-codes');
  await walk.type(await walk.find('#billing-view .wallet-code'), code);
  await clickButton('Code bestätigen');
  await untilNotice('Guthaben je Praxis. Grundgebühr separat.', 'the unlocked status');
  assert.equal(await walk.textOf('#billing-view .wallet-balance'), `12,34${NBSP}€`);
  await screenshot('credit-2-unlocked');

  await walk.execute('const field = document.querySelector("#billing-view .wallet-topup input[type=number]"); field.value = ""; field.dispatchEvent(new Event("input"));');
  await walk.type(await walk.find('#billing-view .wallet-topup input[type="number"]'), '25');
  await clickButton('Mit Stripe fortfahren');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog[open]") !== null;'), { what: 'the confirmation' });
  await screenshot('credit-3-confirm');
  await dialogButton('Kostenpflichtig aufladen');
  await walk.waitFor(async () => (await notice())?.startsWith('Zahlung im Browser bestätigen.'), { limit: 20_000, what: 'the provider page opened' });
  const [topup] = (await control('GET', '/wallet'))[PRACTICE].topups;
  assert.equal(topup.amount_cents, 2500);
  await walk.waitFor(() => desktop.openedUrls().length > 0, { what: 'the URL handler called' });
  assert.deepEqual(desktop.openedUrls(), [topup.actionUrl]);
  await screenshot('credit-4-awaiting-payment');

  // The provider settles; the view's 10-second reconciliation provides and books it.
  await control('POST', '/wallet/stripe', { attemptId: topup.id, outcome: 'paid' });
  await walk.waitFor(async () => (await walk.textOf('#billing-view .wallet-payment-status strong'))?.endsWith('Gutgeschrieben'),
    { limit: 40_000, what: 'the banner at "Gutgeschrieben"' });
  assert.equal(await walk.textOf('#billing-view .wallet-balance'), `37,34${NBSP}€`);
  const { topups } = (await control('GET', '/wallet'))[PRACTICE];
  assert.equal(topups.filter((entry) => entry.id === topup.id).length, 1);
  assert.equal(topups.length, DEMO.wallet[PRACTICE].topups.length + 1);
  await screenshot('credit-5-credited');
  await walk.close();
  walk = null;
});

test('mfa.schulz on the branch site sees the stored snapshot only', async () => {
  await control('POST', '/scenario', DEMO);
  await startClient();
  // The connection saved by the first walk leads straight to the login page.
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { limit: 20_000, what: 'the login page' });
  await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="mfa.schulz"]\') !== null;'), { what: 'the users' });
  await walk.execute('const select = document.getElementById("username"); select.value = "mfa.schulz"; select.dispatchEvent(new Event("change"));');
  await walk.type(await walk.find('#password'), 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(() => walk.execute('return !document.getElementById("practice-login").hidden;'), { what: 'the practice choice' });
  await walk.execute(`document.querySelector('input[name="login-practice"][value="${PRACTICE}"]').click();`);
  await walk.click(await walk.find('#practice-submit'));
  await walk.waitFor(async () => (await walk.textOf('dialog[open] h2')) === 'Betriebsstätte wählen', { limit: 20_000, what: 'the site dialog' });
  await walk.execute('document.querySelector(\'dialog[open] input[name="betriebsstaette"][value="bs_nord"]\').click();');
  await walk.click(await walk.find('dialog[open] .nv-dialog-primary'));
  await walk.waitFor(async () => (await walk.execute('return window.NORVI?.actor?.siteId ?? null;')) === 'bs_nord', { limit: 20_000, what: 'the site bound' });
  await openCreditView();

  await untilNotice('Gespeicherter Stand der aktiven Praxis.', 'the snapshot');
  assert.equal(await walk.textOf('#billing-view .wallet-balance'), `12,34${NBSP}€`);
  assert.equal(await shown('#billing-view .wallet-management-line'), true);
  assert.equal(await shown('#billing-view .wallet-topup'), false);
  assert.equal(await walk.execute('return document.querySelectorAll("#billing-view .wallet-history-row").length;'), 3);
  await screenshot('credit-6-snapshot');
});
