// The compose view in the real window against the demo practice: T2med hands a patient over by
// GDT (the hand-over file and a second start with --gdt-launch), the composer shows the verified
// patient and consumes the hand-over (the file is deleted), one SMS is quoted, confirmed, sent and
// found in the send history; then a send whose answer is cut after the server took it, the
// client started again on the same data: the composer starts locked, "Versandstatus abgleichen"
// settles it, and the server counts exactly one send per attempt.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startedAndSignedIn, workspaceSteps } from './support/demo-walk.mjs';
import { endHandOverStarts, gdtRecord, invokeInWalk } from './support/gdt.mjs';
import { startPractice, simulatorControl as control } from './support/practice.mjs';
import { PRODUCT_CLIENT, privateEnvironment, startWalk } from './support/webdriver.mjs';

const LOCKED = 'Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.';
const ACCEPTED = 'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.';

let practice;
let walk;
// The client's data (its web view's local storage among them) outlive one start.
const home = mkdtempSync(join(tmpdir(), 'ordalo-compose-walk-'));

before(async () => {
  practice = await startPractice();
});
after(async () => {
  endHandOverStarts(home);
  await walk?.close();
  await practice?.close();
  rmSync(home, { recursive: true, force: true });
});

const invoke = (name, args) => invokeInWalk(walk, name, args);

// Starts the client on this walk's data and signs dr.weber in; resolves in the compose view.
async function startAndSignIn() {
  walk = await startWalk({ environment: practice.environment, home });
  await startedAndSignedIn(walk);
  await walk.waitFor(() => walk.execute('return document.getElementById("send-view").dataset.ready === "true";'), { what: 'the composer' });
}

// Whether the web view's storage under the client's data folder holds `text` (WebKit keeps
// local storage as UTF-16): only then does the record outlive the client.
function storedOnDisk(text) {
  const wanted = [Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf8')];
  const files = readdirSync(join(home, 'data'), { recursive: true, withFileTypes: true }).filter((entry) => entry.isFile());
  return files.some((entry) => {
    const content = readFileSync(join(entry.parentPath ?? entry.path, entry.name));
    return wanted.some((bytes) => content.includes(bytes));
  });
}

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

const textOf = (selector) => walk.textOf(selector);
const sendEnabled = () => walk.waitFor(() => walk.execute('return !document.querySelector("#send-view .ad-send").disabled;'),
  { limit: 20_000, what: 'SMS senden enabled' });

async function typeMessage(text) {
  await walk.type(await walk.find('#send-view .ad-message'), text);
}

test('GDT hand-over, one SMS sent, a lost answer reconciled after a restart, one send per attempt', async () => {
  await startAndSignIn();
  let { untilText, dialogButton, clickButton } = workspaceSteps(walk);
  await untilText('#send-view .ad-recipient-name', 'Erika Mustermann · #1001', 'the chart patient of this station');

  // T2med's program call is set up for this station, then T2med hands patient 1008 over.
  assert.equal((await invoke('connector_request', { path: '/v1/t2med/gdt/setup', data: {} })).configured, true);
  assert.equal((await invoke('configure_gdt_launch')).launchConfigured, true);
  writeFileSync(practice.handOverFile, gdtRecord('1008', 'Busch', 'Tim'));
  const launch = spawn(PRODUCT_CLIENT, ['--gdt-launch', 'C:\\GDT\\norvi.gdt'],
    { env: { ...privateEnvironment(home), ...practice.environment }, stdio: 'ignore' });
  const [code] = await new Promise((resolve) => launch.once('exit', (...result) => resolve(result)));
  assert.equal(code, 0, 'the launch hands over and ends');

  await untilText('#send-view .ad-recipient-name', 'Tim Busch · #1008', 'the handed-over patient');
  await untilText('#send-view .ad-context-note', 'Patient übernommen. GDT-Datei verarbeitet.', 'the hand-over consumed');
  assert.equal(existsSync(practice.handOverFile), false, 'the hand-over file is deleted');
  await screenshot('compose-1-gdt-patient');

  // One SMS: quoted, confirmed with the masked number, accepted, and in the send history.
  await typeMessage('Guten Tag {Anrede}, Ihr Befund liegt vor.');
  await sendEnabled();
  await walk.click(await walk.find('#send-view .ad-send'));
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog[open]")?.textContent.includes("+49 •••• 148");'),
    { what: 'the confirmation with the masked number' });
  await screenshot('compose-2-confirmation');
  await dialogButton('SMS senden');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog[open]")?.textContent.includes("SMS gesendet");'),
    { limit: 20_000, what: 'the SMS sent' });
  await dialogButton('Fertig');
  assert.equal(await textOf('#send-view .ad-delivery-note'), ACCEPTED);
  assert.equal(await walk.execute('return localStorage.getItem("norvi.adhoc.attempt.v1");'), null);
  await walk.execute('window.showView("history");');
  await walk.waitFor(() => walk.execute(`return Array.from(document.querySelectorAll("#history-view .history-row"))
    .some((row) => row.textContent.includes("Tim Busch"));`), { limit: 20_000, what: 'the SMS in the send history' });
  await walk.execute('window.showView("send");');

  // A send whose answer is cut after the server took it: the attempt stays stored.
  await control('POST', '/script', { path: '/v1/t2med/sms/send', cut: 'after' });
  await typeMessage('Bitte rufen Sie uns zurück.');
  await sendEnabled();
  await walk.click(await walk.find('#send-view .ad-send'));
  await dialogButton('SMS senden');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog[open]")?.textContent.includes("Versandergebnis offen");'),
    { limit: 30_000, what: 'the outcome open' });
  await dialogButton('Fertig');
  const record = JSON.parse(await walk.execute('return localStorage.getItem("norvi.adhoc.attempt.v1");'));
  assert.deepEqual(Object.keys(record), ['id', 'quoteId', 'scopeHash']);

  // The client started again on the same data: locked until the status is reconciled.
  await walk.waitFor(() => storedOnDisk(record.id), { limit: 20_000, what: 'the attempt written to the disk' });
  await walk.close();
  walk = null;
  await startAndSignIn();
  ({ untilText, dialogButton, clickButton } = workspaceSteps(walk));
  // The window comes back in the mode it was left in; the composer is one click away.
  await walk.execute('window.showView("send");');
  await untilText('#send-view .ad-send-reason', LOCKED, 'the composer locked after the restart');
  assert.equal(await walk.execute('return document.querySelector("#send-view .ad-message").disabled;'), true);
  await screenshot('compose-3-locked-after-restart');
  await clickButton('Versandstatus abgleichen');
  await untilText('#send-view .ad-delivery-note', ACCEPTED, 'the attempt reconciled');
  assert.equal(await walk.execute('return localStorage.getItem("norvi.adhoc.attempt.v1");'), null);
  await screenshot('compose-4-reconciled');

  const sends = await control('GET', '/messages/sent');
  assert.equal(Object.keys(sends).length, 2, 'two attempts');
  for (const [id, list] of Object.entries(sends)) assert.equal(list.length, 1, `one send for attempt ${id}`);
  assert.equal(sends[record.id].length, 1);
});
