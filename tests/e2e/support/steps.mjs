// Steps that several real-window walks take: reading an element's text and waiting for it,
// pressing a labelled button of the page or of the open dialog, and signing the demo user in
// from the start page through the login page to the workspace.
//
//   const { textOf, untilText, clickButton, dialogButton, signInDemoUser } = walkSteps(walk);
import assert from 'node:assert/strict';
import { APP_ORIGIN } from './webdriver.mjs';

export function walkSteps(walk) {
  const textOf = (selector) => walk.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
  const untilText = (selector, text, what) =>
    walk.waitFor(async () => (await textOf(selector)) === text, { limit: 20_000, what });
  // `scope` is the expression of the element whose buttons are searched.
  const clickButton = async (label, scope = 'document') => {
    const clicked = await walk.execute(`
      const button = Array.from(${scope}.querySelectorAll('button')).find((item) => item.textContent.trim() === arguments[0]);
      if (!button || button.disabled) return false;
      button.click();
      return true;`, [label]);
    assert.equal(clicked, true, `the button "${label}"`);
  };
  const dialogButton = (label) => walk.waitFor(() => walk.execute(`
    const button = Array.from(document.querySelectorAll('dialog[open] button')).find((item) => item.textContent.trim() === arguments[0]);
    if (!button) return false;
    button.click();
    return true;`, [label]), { what: `the dialog button "${label}"` });

  // This PC's server is chosen on the start page and dr.weber signs in; resolves once the
  // workspace's session start has settled.
  async function signInDemoUser() {
    await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
    await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
    await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="dr.weber"]\') !== null;'), { what: 'the users' });
    await walk.execute('const select = document.getElementById("username"); select.value = "dr.weber"; select.dispatchEvent(new Event("change"));');
    await walk.type(await walk.find('#password'), 'demo');
    await walk.click(await walk.find('#submit'));
    await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
    await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });
  }

  return { textOf, untilText, clickButton, dialogButton, signInDemoUser };
}
