// A walk through the practice setup in the real window, against the demo practice: mfa.schulz
// switches to "Praxis am Birkenweg", which is not registered yet; the setup page registers it with
// the mailed code, has its AVV accepted and opens the workspace. In the settings' "Datenschutz &
// AVV" the acceptance is listed and its PDF is saved through the desktop's save dialog (a
// stand-in portal answers it); the file is exactly the PDF the server served.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDesktopServices } from './support/desktop-services.mjs';
import { startPractice } from './support/practice.mjs';
import { APP_ORIGIN, startWalk } from './support/webdriver.mjs';
import { fillLogin, workspaceSteps } from './support/demo-walk.mjs';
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
