// The first walk in the real window: the start page finds the practice server on this PC and
// connects to it, the demo user signs in on the login page, and the window reaches the
// workspace address. A screenshot of each page is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN } from './support/webdriver.mjs';
import { demoPracticeWalk, fillLogin } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

test('start page → this PC\'s server → login → workspace address', async () => {
  walk = await demo.start();
  assert.equal(await walk.url(), `${APP_ORIGIN}/start.html`);
  const offered = await walk.waitFor(() => walk.textOf('#servers .server'), { limit: 20_000, what: 'a server offered' });
  assert.match(offered, /^Ordalo auf diesem PChttps:\/\/127\.0\.0\.1:4004Verbinden$/);
  assert.equal(await walk.textOf('#status'), 'Wählen Sie Ihren Praxisserver; Ordalo merkt sich die Verbindung für diesen Benutzer.');
  await walk.saveScreenshot('walk-1-start');

  await walk.click(await walk.find('#servers .server button'));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => walk.execute('return document.getElementById("status").textContent !== "Verbindung wird geprüft …";'),
    { what: 'the login page\'s start routine' });
  assert.equal(await walk.textOf('#status'), '');
  await walk.saveScreenshot('walk-2-login');

  await fillLogin(walk, 'dr.weber', 'demo');
  await walk.saveScreenshot('walk-3-login-filled');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/index.html?mode=dashboard`, { what: 'the workspace address' });
  await walk.saveScreenshot('walk-4-workspace');
});

// The window's size as the window manager sees it, once it has the given width and height.
const windowOf = (width, height) =>
  walk.waitFor(async () => {
    const rect = await walk.windowRect();
    return rect.width === width && rect.height === height ? rect : null;
  }, { what: `a window of ${width} × ${height}` });

test('the workspace sizes the window with its views: dashboard 1200 × 820, message 680 × 820', async () => {
  await walk.waitFor(() => walk.execute('return document.readyState === "complete" && document.fonts.status === "loaded";'),
    { what: 'the workspace and its font' });
  await windowOf(1200, 820);
  assert.equal(await walk.title(), 'Ordalo · Übersicht');
  assert.equal(await walk.textOf('.view.active-view h1'), 'Praxisübersicht');
  await walk.saveScreenshot('walk-5-overview');
  // dr.weber works on the site Praxis Mitte: the outlook is that site's.
  await walk.waitFor(() => walk.execute('return document.querySelectorAll(".cockpit-outlook .cockpit-column").length === 14;'),
    { limit: 20_000, what: 'the outlook of the site' });
  assert.match(await walk.textOf('.cockpit-outlook-total'), /^\d+ SMS \(\d+ SMS-Teile\) · \d+ E-Mails?$/);
  await walk.execute('document.querySelector(".cockpit-outlook").scrollIntoView({ block: "start", behavior: "instant" });');
  await walk.saveScreenshot('walk-5b-outlook');
  await walk.execute('window.scrollTo(0, 0);');

  await walk.click(await walk.find('.nav-item[data-view="settings"]'));
  assert.equal(await walk.textOf('.view.active-view h1'), 'Einstellungen');
  await walk.saveScreenshot('walk-6-settings');

  await walk.click(await walk.find('#settings-view .dashboard-message-action'));
  await windowOf(680, 820);
  assert.equal(await walk.execute('return document.body.classList.contains("compose-mode") && !document.body.classList.contains("dashboard-mode");'), true);
  await walk.saveScreenshot('walk-7-compose');

  await walk.click(await walk.find('.dashboard-toggle'));
  await windowOf(1200, 820);
  assert.equal(await walk.textOf('.view.active-view h1'), 'Praxisübersicht');
});
