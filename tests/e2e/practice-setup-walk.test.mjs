// A walk through the practice setup in the real window, against the demo practice: mfa.schulz
// switches to "Praxis am Birkenweg", which is not registered yet; the setup page registers it with
// the mailed code, has its AVV accepted and opens the workspace. In the settings' "Datenschutz &
// AVV" the acceptance is listed and its PDF is saved through the desktop's save dialog (a
// stand-in portal answers it); the file is exactly the PDF the server served. Then the new
// practice's overview points to what it lacks to send (SMS credit, a registered address); a top-up
// that the provider settles and the address registered, one SMS and one e-mail go, and the send
// history and the credit show them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktopServices } from './support/desktop-services.mjs';
import { startPractice } from './support/practice.mjs';
import { APP_ORIGIN, startWalk } from './support/webdriver.mjs';
import { fillLogin, reloadOverview, sendComposedSms, workspaceSteps } from './support/demo-walk.mjs';
import { invokeInWalk } from './support/gdt.mjs';

let practice;
let desktop;
let walk;
let folder;
before(async () => {
  folder = mkdtempSync(join(tmpdir(), 'ordalo-avv-'));
  practice = await startPractice();
  // The portal on the practice's session bus, beside the Secret Service that keeps the connection.
  desktop = await startDesktopServices({ bus: practice.environment.DBUS_SESSION_BUS_ADDRESS });
  walk = await startWalk({ environment: { ...practice.environment, ...desktop.environment } });
});
after(async () => {
  try {
    await walk?.close();
  } finally {
    await desktop?.close();
    await practice?.close();
    rmSync(folder, { recursive: true, force: true });
  }
});

const evaluate = (script, args = []) => walk.execute(script, args);
const at = (page) => walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/${page}`), { limit: 20_000, what: page });
const visible = (selector) => walk.waitFor(() => evaluate(`
  const element = document.querySelector(arguments[0]);
  return Boolean(element) && element.offsetParent !== null;`, [selector]), { limit: 20_000, what: selector });
const workspaceReady = (what) => walk.waitFor(() => evaluate(`
  return Boolean(window.NORVI && window.NORVI.actor) && !document.body.classList.contains('auth-checking');`),
{ limit: 20_000, what });

test('mfa.schulz sets up Praxis am Birkenweg and saves its accepted AVV as PDF', async () => {
  const { clickButton } = workspaceSteps(walk);
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await at('login.html');
  await walk.waitFor(() => evaluate('return document.querySelector(\'#username option[value="mfa.schulz"]\') !== null;'), { what: 'the users' });
  await fillLogin(walk, 'mfa.schulz', 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(() => evaluate('return !document.getElementById("practice-login").hidden;'), { what: 'the practice choice' });
  await evaluate('document.querySelector(\'input[name="login-practice"][value="praxis_lindenhof"]\').click();');
  await walk.click(await walk.find('#practice-submit'));
  await at('index.html');
  await workspaceReady('the workspace of MVZ Lindenhof');

  // The switcher offers the practice that still needs its setup; choosing it opens the setup.
  await walk.click(await walk.find('.ui-context-switcher'));
  await walk.waitFor(async () => (await walk.textOf('dialog[open] h2')) === 'Praxis wechseln', { what: 'the switch dialog' });
  assert.equal(await evaluate(`
    const radio = document.querySelector('dialog[open] input[name="praxis"][value="praxis_birkenweg"]');
    if (!radio) return false;
    radio.click();
    return true;`), true);
  await walk.click(await walk.find('dialog[open] .nv-dialog-primary'));
  await at('practice-setup.html');
  await visible('#contact-form');
  assert.deepEqual(await evaluate(`return {
    practice: document.getElementById('practice-name').textContent,
    representative: document.getElementById('representative').value,
    email: document.getElementById('email').value,
  };`), { practice: 'Praxis am Birkenweg · BSNR 741122300', representative: 'Dr. med. Lea Hoffmann', email: 'team@birkenweg.example' });
  // It looks like the login page's card in this engine too: a select with the design's chevron,
  // navy links, the light title on the navy header, and no ring around the focused heading.
  assert.deepEqual(await evaluate(`
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      select: [style('#role').appearance, style('#role').backgroundImage.includes('chevron-down')],
      links: [...new Set(Array.from(document.querySelectorAll('[data-panel="contact"] a'), (link) => getComputedStyle(link).color))],
      title: style('.setup-title').color,
      heading: [document.activeElement.id, style('#contact-heading').outlineStyle],
    };`), {
    select: ['none', true], links: ['rgb(11, 45, 91)'], title: 'rgb(220, 233, 246)', heading: ['contact-heading', 'none'],
  });
  await walk.saveScreenshot('practice-setup-1-contact');
  // The same page in the compact window a sign-in leaves.
  await invokeInWalk(walk, 'set_desktop_mode', { dashboard: false });
  await walk.waitFor(async () => (await walk.windowRect()).width === 680, { what: 'the compact window' });
  await walk.saveScreenshot('practice-setup-1b-contact-compact');

  await walk.click(await walk.find('#authorized'));
  await walk.click(await walk.find('#send-code'));
  await visible('#code');
  await walk.type(await walk.find('#code'), '123456');
  await walk.saveScreenshot('practice-setup-2-code');
  await walk.click(await walk.find('#confirm'));
  await visible('#avv-preview');
  assert.equal(await walk.textOf('#avv-site'), 'Betriebsstätte Praxis am Birkenweg · BSNR 741122300 · Fassung 1.2');
  await walk.saveScreenshot('practice-setup-3-avv');

  await walk.click(await walk.find('#accept'));
  await walk.click(await walk.find('#finish'));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/index.html?mode=dashboard`, { limit: 20_000, what: 'the workspace' });
  await workspaceReady('the workspace of Praxis am Birkenweg');
  assert.equal(await evaluate('return window.NORVI.actor.groupId;'), 'praxis_birkenweg');
  assert.equal(await evaluate('return window.NORVI.setupRequired;'), false);
  await walk.waitFor(() => evaluate(`return Array.from(document.querySelectorAll('.nv-notifications > *')).some((notice) =>
    notice.textContent.includes('Praxiseinrichtung abgeschlossen: Praxis am Birkenweg.'));`), { limit: 20_000, what: 'the setup done notice' });
  assert.equal(await evaluate('return document.querySelector(".view.active-view").id;'), 'overview-view');

  // The settings' AVV category lists the acceptance; its PDF goes where the dialog says.
  await evaluate('window.showView("settings");');
  await walk.click(await walk.find('#settings-tab-avv'));
  await visible('#avv-settings .avv-download');
  assert.equal(await evaluate('return document.querySelectorAll("#avv-settings .avv-download").length;'), 1);
  await walk.saveScreenshot('practice-setup-4-avv-archive');
  const file = join(folder, 'Ordalo-AVV.pdf');
  desktop.answerDialogs([file]);
  await clickButton('PDF herunterladen', 'document.getElementById("avv-settings")');
  await walk.waitFor(() => readdirSync(folder).includes('Ordalo-AVV.pdf') && desktop.dialogs().length === 1, { limit: 20_000, what: 'the saved file' });
  await walk.waitFor(() => evaluate('return !document.querySelector("#avv-settings .avv-download").disabled;'), { limit: 20_000, what: 'the download settled' });
  await walk.saveScreenshot('practice-setup-5-pdf-saved');

  // The digest the server serves for that acceptance.
  await evaluate(`
    window.__served = null;
    window.NORVI.request('/v1/t2med/avv/context').then((context) =>
      window.NORVI.request('/v1/t2med/avv/download', { id: context.items[0].id })).then((answer) => { window.__served = answer.sha256; });`);
  const served = await walk.waitFor(() => evaluate('return window.__served;'), { what: 'the served digest' });
  const saved = readFileSync(file);
  assert.equal(saved.subarray(0, 5).toString('latin1'), '%PDF-');
  assert.equal(createHash('sha256').update(saved).digest('hex'), served.toLowerCase());
  assert.equal(desktop.dialogs()[0].currentName, 'Ordalo-AVV.pdf');
});

test('Praxis am Birkenweg: the overview points to the credit and the address, and once both are mended an SMS and a mail go', async () => {
  const { untilText, clickButton, dialogButton } = workspaceSteps(walk);
  const step = (key) => evaluate(`
    const entry = document.querySelector('#overview-view li.cockpit-step[data-step="' + arguments[0] + '"]');
    return entry ? { badge: entry.querySelector('.ui-status').textContent, hint: entry.querySelector('.cockpit-support')?.textContent ?? '' } : null;`, [key]);
  const steps = async () => ({ sms: await step('sms'), email: await step('email') });
  const overview = () => reloadOverview(walk);
  const screenshot = async (name, selector) => {
    await evaluate('document.activeElement?.blur(); document.querySelector(arguments[0])?.scrollIntoView({ block: "start" });', [selector]);
    await walk.saveScreenshot(name);
  };

  // Nothing sent yet: the overview's first steps say what is missing and lead there.
  await overview();
  await walk.waitFor(async () => (await step('sms'))?.badge === 'Einrichten' && (await step('email'))?.badge === 'Einrichten',
    { limit: 20_000, what: 'both channels to be set up' });
  assert.deepEqual(await steps(), {
    sms: { badge: 'Einrichten', hint: 'SMS-Guthaben reicht nicht aus. Bitte Abo & Guthaben prüfen.' },
    email: { badge: 'Einrichten', hint: 'E-Mail-Adresse nicht registriert. Bitte Registrierung in den E-Mail-Einstellungen prüfen.' },
  });
  await screenshot('birkenweg-1-overview-missing', '#overview-view');

  // The SMS step leads to "Abo & Guthaben": 25 € topped up, paid in the browser, credited.
  await evaluate('document.querySelector(\'#overview-view li.cockpit-step[data-step="sms"] a\').click();');
  await walk.waitFor(() => evaluate('return document.querySelector(".view.active-view")?.id;').then((id) => id === 'billing-view'),
    { what: 'the credit view' });
  await visible('#billing-view .wallet-topup input[type="number"]');
  await evaluate('const field = document.querySelector("#billing-view .wallet-topup input[type=number]"); field.value = ""; field.dispatchEvent(new Event("input"));');
  await walk.type(await walk.find('#billing-view .wallet-topup input[type="number"]'), '25');
  await clickButton('Mit Stripe fortfahren');
  await dialogButton('Kostenpflichtig aufladen');
  await walk.waitFor(() => desktop.openedUrls().some((url) => url.startsWith('https://checkout.stripe.com/')), { limit: 20_000, what: 'the provider page opened' });
  // The demo's provider settles by itself; the view's reconciliation books it.
  await walk.waitFor(async () => (await walk.textOf('#billing-view .wallet-payment-status strong'))?.endsWith('Gutgeschrieben'),
    { limit: 40_000, what: 'the top-up credited' });
  assert.equal(await walk.textOf('#billing-view .wallet-balance'), '25,00\u00a0€');
  await screenshot('birkenweg-2-credited', '#billing-view');

  // The e-mail step leads to the e-mail settings: the practice address registered.
  await overview();
  await walk.waitFor(async () => (await step('sms'))?.badge === 'Bereit', { limit: 20_000, what: 'SMS ready' });
  await evaluate('document.querySelector(\'#overview-view li.cockpit-step[data-step="email"] a\').click();');
  await untilText('#email-address-status', 'Noch nicht registriert', 'the address checked');
  await clickButton('Adresse registrieren');
  await dialogButton('Adresse registrieren');
  await walk.waitFor(async () => /^Registriert/.test(await walk.textOf('#email-address-status')), { what: 'the address registered' });
  await overview();
  await walk.waitFor(async () => (await step('email'))?.badge === 'Bereit', { limit: 20_000, what: 'e-mail ready' });
  assert.deepEqual(await steps(), { sms: { badge: 'Bereit', hint: '' }, email: { badge: 'Bereit', hint: '' } });
  await screenshot('birkenweg-3-overview-ready', '#overview-view');

  // One SMS to the patient open in the chart, and a test mail.
  await evaluate('window.showView("send");');
  await untilText('#send-view .ad-recipient-name', 'Jonas Weidemann · #7001', 'the chart patient of the practice');
  await walk.type(await walk.find('#send-view .ad-message'), 'Guten Tag {Anrede}, Ihr Befund liegt vor.');
  await sendComposedSms(walk);
  await evaluate('window.showView("settings");');
  await walk.click(await walk.find('#settings-tab-email'));
  await evaluate('document.getElementById("email-test-address").scrollIntoView();');
  await walk.type(await walk.find('#email-test-address'), 'team@birkenweg.example');
  await clickButton('Testmail senden');
  await dialogButton('Testmail senden');
  await walk.waitFor(() => evaluate('return document.querySelectorAll("#email-history-list .email-history-item").length === 1;'),
    { limit: 20_000, what: 'the test mail listed' });

  // The send history holds both; the credit is lower by the one SMS.
  await evaluate('window.showView("history");');
  const kinds = () => evaluate(`return Array.from(document.querySelectorAll('#history-view .history-row .history-kind'),
    (cell) => cell.textContent.replace(/^Art/, '').trim());`);
  await walk.waitFor(async () => (await kinds()).length === 2, { limit: 20_000, what: 'the two entries' });
  assert.deepEqual((await kinds()).sort(), ['Einzelnachricht · SMS', 'Testnachricht · E-Mail']);
  await screenshot('birkenweg-4-history', '#history-view');
  await walk.click(await walk.find('.nav-item[data-view="billing"]'));
  await walk.waitFor(async () => (await walk.textOf('#billing-view .wallet-balance')) === '24,92\u00a0€', { limit: 20_000, what: 'the credit 24,92 €' });
  await screenshot('birkenweg-5-credit', '#billing-view');
});
