// A walk through the settings in the real window, against the demo practice: the consent rule
// is saved and read back, the chart documentation default is saved, and a backup is created,
// inspected and restored, after which the window is back on the login page. A screenshot of
// each panel is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN } from './support/webdriver.mjs';
import { demoPracticeWalk, fillLogin } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;
const until = (selector, text, what) =>
  walk.waitFor(async () => (await walk.textOf(selector)) === text, { limit: 20_000, what });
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

test('consent rule, chart documentation default and a restored backup in the real window', async () => {
  walk = await demo.start();
  await walk.click(await walk.waitFor(() => walk.find('#servers .server button').catch(() => null), { limit: 20_000, what: 'a server offered' }));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="dr.weber"]\') !== null;'), { what: 'the users' });
  await fillLogin(walk, 'dr.weber', 'demo');
  await walk.click(await walk.find('#submit'));
  await walk.waitFor(async () => (await walk.url()).startsWith(`${APP_ORIGIN}/index.html`), { what: 'the workspace' });
  await walk.waitFor(() => walk.execute('return window.NORVI.ready.then(() => true);'), { what: 'the session start' });
  await walk.execute('window.showView("settings");');

  // Consent rule: saved, read back, in force.
  await walk.click(await walk.find('#settings-tab-permissions'));
  await until('.consent-settings [role="status"]', 'Gespeicherter Stand geladen.', 'the consent rule loaded');
  await walk.execute('const select = document.getElementById("consent-mode"); select.value = "ask_missing"; select.dispatchEvent(new Event("change"));');
  await clickButton('Einwilligungseinstellung speichern');
  await dialogButton('Fertig');
  await until('.consent-settings [role="status"]', 'Einwilligungseinstellung gespeichert.', 'the consent rule saved');
  assert.equal(await walk.execute('return window.NORVIConsent.mode;'), 'ask_missing');
  await walk.saveScreenshot('settings-1-consent');

  // Chart documentation default, for the signed-in practice.
  await walk.click(await walk.find('#settings-tab-documentation'));
  await walk.execute('window.NORVIChart.setGroup(window.NORVI.actor.groupId);');
  await walk.waitFor(() => walk.execute('return !document.querySelector(".chart-settings input").disabled;'), { what: 'the chart setting loaded' });
  await walk.click(await walk.find('.chart-settings input[type="checkbox"]'));
  await clickButton('Einstellung speichern', 'document.querySelector(".chart-settings")');
  await dialogButton('Fertig');
  await until('.chart-status', 'Dokumentationseinstellung gespeichert.', 'the chart setting saved');
  await walk.saveScreenshot('settings-2-documentation');

  // Backups: create, inspect, confirm with the word, restore, back to the login page.
  await walk.click(await walk.find('#settings-tab-backups'));
  await until('#backup-status', 'Bereit · kein Sicherungspasswort erforderlich.', 'the backups loaded');
  await clickButton('Sicherung erstellen');
  await walk.waitFor(async () => (await walk.textOf('#backup-status')).startsWith('Sicherung erstellt und geprüft: '), { what: 'the backup made' });
  await walk.execute('document.querySelector(".backup-restore").open = true;');
  await clickButton('Sicherung prüfen');
  await until('#backup-status', 'Sicherung ist lesbar und gehört zu dieser T2med-Installation.', 'the inspection');
  await walk.type(await walk.find('input[aria-label="Wiederherstellung bestätigen"]'), 'WIEDERHERSTELLEN');
  await walk.saveScreenshot('settings-3-backups-inspected');
  await clickButton('Wiederherstellen', 'document.querySelector(".backup-restore")');
  await dialogButton('Wiederherstellen');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog[open] .nv-dialog-note")?.textContent ?? null;'),
    { what: 'the restore confirmed' });
  await walk.saveScreenshot('settings-4-restored');
  await dialogButton('Zur Anmeldung');
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page after the restore' });
});
