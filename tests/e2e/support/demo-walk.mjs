// The set-up the walks through the demo practice share:
//
//   const demo = demoPracticeWalk();       // the practice before the tests, both ended after them
//   const walk = await demo.start();       // the real window, on the start page
//   await fillLogin(walk, 'dr.weber', 'demo');
//   await signInToWorkspace(walk);         // or: start page → demo user → workspace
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

// From the start page into the workspace: connects to this PC's server, signs the demo user
// "dr.weber" in and waits until the session hub has confirmed the session.
export async function signInToWorkspace(walk) {
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="dr.weber"]\') !== null;'), { what: 'the users' });
  await fillLogin(walk, 'dr.weber', 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });
}
