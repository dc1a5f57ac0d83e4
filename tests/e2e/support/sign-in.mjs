// The way into the workspace for the walks: the start page connects to this PC's server, the
// demo user "dr.weber" signs in on the login page, and the session hub confirms the session.
import { APP_ORIGIN } from './webdriver.mjs';

export async function signInAsDemoUser(walk) {
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="dr.weber"]\') !== null;'), { what: 'the users' });
  await walk.execute('const select = document.getElementById("username"); select.value = "dr.weber"; select.dispatchEvent(new Event("change"));');
  await walk.type(await walk.find('#password'), 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });
}
