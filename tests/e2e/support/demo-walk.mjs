// The set-up the walks through the demo practice share:
//
//   const demo = demoPracticeWalk();       // the practice before the tests, both ended after them
//   const walk = await demo.start();       // the real window, on the start page
//   await fillLogin(walk, 'dr.weber', 'demo');
import { after, before } from 'node:test';
import { startPractice } from './practice.mjs';
import { startWalk } from './webdriver.mjs';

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
