// A walk through the practice switcher in the real window, against the demo practice: mfa.schulz
// works for two practices; she opens the first, whose two sites make the workspace ask
// "Betriebsstätte wählen", picks a site, switches it, and then switches to the other practice.
// A screenshot of each step is kept.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN, startWalk } from './support/webdriver.mjs';
import { startPractice } from './support/practice.mjs';

let practice;
let walk;
before(async () => {
  practice = await startPractice();
});
after(async () => {
  await walk?.close();
  await practice?.close();
});

const evaluate = (script, args = []) => walk.execute(script, args);
const textOf = (selector) => evaluate('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
// The workspace once its session start has confirmed the session again.
const workspaceReady = (what) => walk.waitFor(() => evaluate(`
  return Boolean(window.NORVI && window.NORVI.actor) && !document.body.classList.contains('auth-checking');`),
{ limit: 20_000, what });
const dialogTitle = () => textOf('dialog[open] h2');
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

test('mfa.schulz picks a site of her first practice, switches site, then switches practice', async () => {
  walk = await startWalk({ environment: practice.environment });
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => evaluate('return document.querySelector(\'#username option[value="mfa.schulz"]\') !== null;'), { what: 'the users' });
  await evaluate('const select = document.getElementById("username"); select.value = "mfa.schulz"; select.dispatchEvent(new Event("change"));');
  await walk.type(await walk.find('#password'), 'demo');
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
  assert.equal(await textOf('.ui-context-switcher .ui-context-name'), 'Hausarztpraxis am Sonnenhof');
  await walk.saveScreenshot('practice-switch-3-site-bound');

  // The other site through the switcher, from the settings: the settings come back.
  await evaluate('window.showView("settings");');
  await walk.click(await walk.find('.ui-context-switcher'));
  await walk.waitFor(async () => (await dialogTitle()) === 'Praxis wechseln', { what: 'the switch dialog' });
  await walk.saveScreenshot('practice-switch-4-switch-dialog');
  await choose('betriebsstaette', 'bs_mitte');
  await walk.waitFor(async () => (await evaluate('return window.NORVI?.actor?.siteId ?? null;')) === 'bs_mitte', { limit: 20_000, what: 'the other site bound' });
  await workspaceReady('the workspace on the other site');
  assert.equal(await evaluate('return document.querySelector(".view.active-view").id;'), 'settings-view');
  assert.equal(await sidebarSite(), 'Praxis Mitte · BSNR\u00a0721234500');

  // The other practice: its only site is bound without asking.
  await walk.click(await walk.find('.ui-context-switcher'));
  await walk.waitFor(async () => (await dialogTitle()) === 'Praxis wechseln', { what: 'the switch dialog again' });
  await choose('praxis', 'praxis_lindenhof');
  await walk.waitFor(async () => (await evaluate('return window.NORVI?.actor?.groupId ?? null;')) === 'praxis_lindenhof', { limit: 20_000, what: 'the other practice' });
  await workspaceReady('the workspace of the other practice');
  assert.equal(await textOf('.ui-context-switcher .ui-context-name'), 'MVZ Lindenhof');
  assert.equal(await evaluate('return document.querySelector(".ui-context-switcher .ui-context-site-name").textContent;'), 'Innenstadt');
  assert.equal(await evaluate('return document.querySelector("dialog[open]") === null;'), true);
  assert.equal(await evaluate('return document.querySelector(".view.active-view").id;'), 'settings-view');
  await walk.saveScreenshot('practice-switch-5-other-practice');
});
