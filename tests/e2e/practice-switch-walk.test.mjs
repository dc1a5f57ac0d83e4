// A walk through the practice switcher in the real window, against the demo practice: mfa.schulz
// works for several practices; she opens the first, whose two sites make the workspace ask
// "Betriebsstätte wählen", picks a site, takes a patient over from T2med, switches the site, and
// then switches to the other practice. Each new page says what changed and stays on the view it
// showed: the hand-over an earlier page showed does not take it back to the composer. A
// screenshot of each step is kept.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { APP_ORIGIN, PRODUCT_CLIENT, privateEnvironment, startWalk } from './support/webdriver.mjs';
import { fillLogin } from './support/demo-walk.mjs';
import { endHandOverStarts, gdtRecord, invokeInWalk } from './support/gdt.mjs';
import { startPractice } from './support/practice.mjs';

let practice;
let walk;
before(async () => {
  practice = await startPractice();
});
after(async () => {
  if (walk) endHandOverStarts(walk.home);
  await walk?.close();
  await practice?.close();
});

const evaluate = (script, args = []) => walk.execute(script, args);
// The workspace once its session start has confirmed the session again.
const workspaceReady = (what) => walk.waitFor(() => evaluate(`
  return Boolean(window.NORVI && window.NORVI.actor) && !document.body.classList.contains('auth-checking');`),
{ limit: 20_000, what });
const dialogTitle = () => walk.textOf('dialog[open] h2');
// Picks an option of the open switch dialog and confirms it.
async function choose(group, value) {
  const chosen = await evaluate(`
    const radio = document.querySelector('dialog[open] input[name="' + arguments[0] + '"][value="' + arguments[1] + '"]');
    if (!radio) return false;
    radio.click();
    return true;`, [group, value]);
  assert.equal(chosen, true, `the option ${value}`);
  await walk.click(await walk.find('dialog[open] .nv-dialog-primary'));
}
const sidebarSite = () => evaluate(`
  const label = document.querySelector('.ui-context-switcher .ui-context-site');
  return label.hidden ? null : label.title;`);
const activeView = () => evaluate('return document.querySelector(".view.active-view").id;');
// The notice the new page shows once its session start has confirmed the change.
const changeNotice = (text) => walk.waitFor(() => evaluate(`
  return Array.from(document.querySelectorAll('.nv-notifications > *')).some((notice) => notice.textContent.includes(arguments[0]));`,
[text]), { limit: 20_000, what: `the notice "${text}"` });
// The composer of the new page has claimed the hand-over an earlier page showed and found it
// bound to the login before the switch; the page's own check of that hand-over came before.
const handOverRefused = (what) => walk.waitFor(() => evaluate(
  'return document.querySelector("#send-view .ad-context-note")?.textContent.includes("Stationsbindung") === true;'),
{ limit: 20_000, what });

test('mfa.schulz picks a site of her first practice, takes a patient over, switches site, then switches practice', async () => {
  walk = await startWalk({ environment: practice.environment });
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => evaluate('return document.querySelector(\'#username option[value="mfa.schulz"]\') !== null;'), { what: 'the users' });
  await fillLogin(walk, 'mfa.schulz', 'demo');
  await walk.click(await walk.find('#submit'));

  // Two practices: the login page asks which one to open.
  await walk.waitFor(() => evaluate('return !document.getElementById("practice-login").hidden;'), { what: 'the practice choice' });
  await evaluate('document.querySelector(\'input[name="login-practice"][value="praxis_sonnenhof"]\').click();');
  await walk.saveScreenshot('practice-switch-1-login-choice');
  await walk.click(await walk.find('#practice-submit'));
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
  await workspaceReady('the session start');

  // Two sites and none chosen yet: the workspace asks for one by itself.
  await walk.waitFor(async () => (await dialogTitle()) === 'Betriebsstätte wählen', { what: 'the site dialog' });
  assert.equal(await evaluate('return !document.getElementById("practice-site-notice").hidden;'), true);
  await walk.saveScreenshot('practice-switch-2-choose-site');
  await choose('betriebsstaette', 'bs_nord');
  await workspaceReady('the workspace on the chosen site');
  await walk.waitFor(async () => (await evaluate('return window.NORVI.actor.siteId;')) === 'bs_nord', { what: 'the site bound' });
  assert.equal(await sidebarSite(), 'Zweigpraxis Nord · BSNR\u00a0721234600');
  assert.equal(await evaluate('return document.querySelector("dialog[open]") === null;'), true);
  assert.equal(await walk.textOf('.ui-context-switcher .ui-context-name'), 'Hausarztpraxis am Sonnenhof');
  await changeNotice('Betriebsstätte gewählt: Zweigpraxis Nord.');
  await walk.saveScreenshot('practice-switch-3-site-bound');

  // T2med hands patient 1001 over: the composer opens with the patient.
  assert.equal((await invokeInWalk(walk, 'connector_request', { path: '/v1/t2med/gdt/setup', data: {} })).configured, true);
  assert.equal((await invokeInWalk(walk, 'configure_gdt_launch')).launchConfigured, true);
  writeFileSync(practice.handOverFile, gdtRecord('1001'));
  const launch = spawn(PRODUCT_CLIENT, ['--gdt-launch', 'C:\\GDT\\norvi.gdt'],
    { env: { ...privateEnvironment(walk.home), ...practice.environment }, stdio: 'ignore' });
  const [code] = await new Promise((resolve) => launch.once('exit', (...result) => resolve(result)));
  assert.equal(code, 0, 'the launch hands over and ends');
  await walk.waitFor(async () => (await activeView()) === 'send-view', { limit: 20_000, what: 'the composer with the hand-over' });
  await walk.waitFor(async () => (await walk.textOf('#send-view .ad-recipient-name')) === 'Erika Mustermann · #1001', { limit: 20_000, what: 'the patient taken over' });
  await walk.saveScreenshot('practice-switch-3b-hand-over-composer');

  // The other site through the switcher, from the settings: the settings come back.
  await evaluate('window.showView("settings");');
  await walk.click(await walk.find('.ui-context-switcher'));
  await walk.waitFor(async () => (await dialogTitle()) === 'Praxis wechseln', { what: 'the switch dialog' });
  await walk.saveScreenshot('practice-switch-4-switch-dialog');
  await choose('betriebsstaette', 'bs_mitte');
  await walk.waitFor(async () => (await evaluate('return window.NORVI?.actor?.siteId ?? null;')) === 'bs_mitte', { limit: 20_000, what: 'the other site bound' });
  await workspaceReady('the workspace on the other site');
  await handOverRefused('the hand-over checked on the other site');
  assert.equal(await activeView(), 'settings-view');
  assert.equal(await evaluate('return document.body.classList.contains("dashboard-mode");'), true);
  assert.equal(await sidebarSite(), 'Praxis Mitte · BSNR\u00a0721234500');
  await changeNotice('Betriebsstätte gewählt: Praxis Mitte.');

  // The other practice: its only site is bound without asking.
  await walk.click(await walk.find('.ui-context-switcher'));
  await walk.waitFor(async () => (await dialogTitle()) === 'Praxis wechseln', { what: 'the switch dialog again' });
  await choose('praxis', 'praxis_lindenhof');
  await walk.waitFor(async () => (await evaluate('return window.NORVI?.actor?.groupId ?? null;')) === 'praxis_lindenhof', { limit: 20_000, what: 'the other practice' });
  await workspaceReady('the workspace of the other practice');
  assert.equal(await walk.textOf('.ui-context-switcher .ui-context-name'), 'MVZ Lindenhof');
  assert.equal(await evaluate('return document.querySelector(".ui-context-switcher .ui-context-site-name").textContent;'), 'Innenstadt');
  assert.equal(await evaluate('return document.querySelector("dialog[open]") === null;'), true);
  await handOverRefused('the hand-over checked in the other practice');
  assert.equal(await activeView(), 'settings-view');
  await changeNotice('Praxis gewechselt: MVZ Lindenhof.');
  assert.equal(await evaluate(`return Array.from(document.querySelectorAll('.nv-notifications > *')).some((notice) =>
    notice.textContent.includes('E-Mail-Einstellungen nicht verfügbar'));`), false, 'no e-mail failure notice');
  await walk.saveScreenshot('practice-switch-5-other-practice');
});
