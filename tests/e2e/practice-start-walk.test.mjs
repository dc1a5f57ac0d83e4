// The practice start panel in the real window against the demo practice: mfa.schulz opens
// "Praxis am Birkenweg", whose registration and AVV are confirmed but whose technical setup is
// still open, finishes it with "Einrichtung abschließen" in the setup-only workspace and moves on
// with "Arbeitsbereich öffnen" into the full workspace. Screenshots in test-artifacts/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, fillLogin, workspaceSteps } from './support/demo-walk.mjs';
import { APP_ORIGIN } from './support/webdriver.mjs';
import { simulatorControl as control } from './support/practice.mjs';

const PRACTICE = 'praxis_birkenweg';

const demo = demoPracticeWalk();
let walk;

const evaluate = (script, args = []) => walk.execute(script, args);
const workspaceReady = (what) => walk.waitFor(() => evaluate(`
  return Boolean(window.NORVI && window.NORVI.actor) && !document.body.classList.contains('auth-checking');`),
{ limit: 20_000, what });
const nextStep = () => walk.textOf('#live-onboarding-next');
async function screenshot(name) {
  await evaluate('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

test('mfa.schulz finishes the setup of "Praxis am Birkenweg" and opens its workspace', async () => {
  // The demo's Birkenweg is not registered yet; its registration and AVV are taken as done here.
  await control('POST', '/onboarding', { groupId: PRACTICE, registered: true, avvAccepted: true, setupComplete: false });
  walk = await demo.start();
  const { clickButton, untilText } = workspaceSteps(walk);
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => evaluate('return document.querySelector(\'#username option[value="mfa.schulz"]\') !== null;'), { what: 'the users' });
  await fillLogin(walk, 'mfa.schulz', 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(() => evaluate('return !document.getElementById("practice-login").hidden;'), { what: 'the practice choice' });
  await evaluate(`document.querySelector('input[name="login-practice"][value="${PRACTICE}"]').click();`);
  await walk.click(await walk.find('#practice-submit'));

  // The login page leads a registered practice with its setup open to the setup page; that page
  // serves users of one practice only, so the walk goes on where it leads to: the setup-only
  // workspace with the practice start.
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/practice-setup.html`), { limit: 20_000, what: 'the setup page' });
  await evaluate('window.location.replace("./index.html?mode=dashboard&onboarding=resume");');
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { limit: 20_000, what: 'the workspace' });
  await workspaceReady('the setup-only workspace');
  assert.equal(await evaluate('return window.NORVI.setupRequired;'), true);
  await walk.waitFor(async () => (await nextStep()) === 'Schritt 2 von 2 · Einrichtung abschließen', { limit: 20_000, what: 'step 2' });
  assert.equal(await evaluate('return document.getElementById("billing-view").classList.contains("active-view");'), true);
  assert.equal(await evaluate('return document.querySelector("#live-onboarding .live-onboarding-actions > button").textContent;'), 'Einrichtung abschließen');
  await screenshot('practice-start-1-technical');

  await clickButton('Einrichtung abschließen', 'document.getElementById("live-onboarding")');
  await untilText('#live-onboarding-next', 'Einrichtung abgeschlossen', 'the finished setup');
  await untilText('#live-onboarding-status',
    'Einrichtung abgeschlossen. Der Versandstatus ist derzeit nicht bestätigt. Es wurde keine Nachricht versendet.', 'the status line');
  assert.equal((await control('GET', '/onboarding'))[PRACTICE].step, 'complete');
  await screenshot('practice-start-2-complete');

  await clickButton('Arbeitsbereich öffnen', 'document.getElementById("live-onboarding")');
  await walk.waitFor(() => evaluate('return window.NORVI?.setupRequired === false && Boolean(window.NORVI.actor) && !document.body.classList.contains("auth-checking");'),
    { limit: 20_000, what: 'the full workspace' });
  assert.equal(await evaluate('return window.NORVI.actor.groupId;'), PRACTICE);
  assert.equal(await evaluate('return document.querySelector(".view.active-view").id;'), 'overview-view');
  await screenshot('practice-start-3-workspace');
});
