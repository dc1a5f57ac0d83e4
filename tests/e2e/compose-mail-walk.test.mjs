// The compose view's personal e-mail in the real window against the demo practice: "E-Mail
// vorbereiten" hands the chart patient to the patient-selection dialog, the server prepares the
// mail, the sandboxed frame shows it as it will arrive without loading anything, one send goes
// out and the notice says "E-Mail angenommen".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startedAndSignedIn, workspaceSteps } from './support/demo-walk.mjs';
import { startPractice, simulatorControl as control } from './support/practice.mjs';
import { startWalk } from './support/webdriver.mjs';

const home = mkdtempSync(join(tmpdir(), 'ordalo-compose-mail-walk-'));

let practice;
let walk;

before(async () => {
  practice = await startPractice();
});
after(async () => {
  await walk?.close();
  await practice?.close();
  rmSync(home, { recursive: true, force: true });
});

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

async function startAndSignIn() {
  walk = await startWalk({ environment: practice.environment, home });
  await startedAndSignedIn(walk);
  await walk.waitFor(() => walk.execute('return document.getElementById("send-view").dataset.ready === "true";'), { what: 'the composer' });
}

test('"E-Mail vorbereiten" prepares, previews without the network, sends once and reports "E-Mail angenommen"', async () => {
  await startAndSignIn();
  const { untilText, dialogButton } = workspaceSteps(walk);
  await walk.execute('window.showView("send");');
  await untilText('#send-view .ad-recipient-name', 'Erika Mustermann · #1001', 'the chart patient of this station');
  await walk.type(await walk.find('#send-view .ad-message'), 'Guten Tag {Vorname}, Ihr Rezept liegt zur Abholung bereit.');
  await walk.waitFor(() => walk.execute('return !document.querySelector("#send-view .ad-mail").disabled;'),
    { limit: 20_000, what: 'E-Mail vorbereiten enabled' });
  await walk.click(await walk.find('#send-view .ad-mail'));
  await untilText('dialog.recall-mail-dialog h2', 'E-Mail an Erika Mustermann', 'the mail dialog');
  await walk.type(await walk.find('dialog.recall-mail-dialog input'), 'Ihr Rezept');
  await dialogButton('Vorschau prüfen');
  // A new frame holds an empty about:blank document until its srcdoc has loaded.
  await walk.waitFor(() => walk.execute(`
    const frame = document.querySelector('dialog.recall-mail-dialog iframe');
    return frame?.contentDocument?.URL === 'about:srcdoc' && frame.contentDocument.readyState === 'complete';`),
    { limit: 20_000, what: 'the mail preview' }).catch(async (error) => {
    const status = await walk.textOf('dialog.recall-mail-dialog .recall-mail-status');
    throw new Error(`${error.message}; the dialog says: ${status}`);
  });

  // The frame shows the mail from its own document: sandboxed, no script, nothing fetched.
  const frame = await walk.execute(`
    const frame = document.querySelector('dialog.recall-mail-dialog iframe');
    const inner = frame.contentDocument;
    return {
      sandbox: frame.getAttribute('sandbox'),
      url: inner.URL,
      text: inner.body.textContent,
      sources: Array.from(inner.querySelectorAll('[src], link[href]')).map((node) => node.getAttribute('src') ?? node.getAttribute('href')),
      fetched: inner.defaultView.performance.getEntriesByType('resource').length,
    };`);
  assert.equal(frame.sandbox, 'allow-same-origin');
  assert.equal(frame.url, 'about:srcdoc');
  assert.match(frame.text, /Guten Tag Erika, Ihr Rezept liegt zur Abholung bereit\./);
  assert.match(frame.text, /Hausarztpraxis am Sonnenhof/);
  assert.ok(frame.sources.every((source) => source.startsWith('data:')), `only inline images: ${frame.sources}`);
  assert.equal(frame.fetched, 0, 'the frame loaded nothing');
  await screenshot('compose-mail-1-preview');

  await walk.click(await walk.find('dialog.recall-mail-dialog .recall-mail-confirmation input'));
  await dialogButton('E-Mail senden');
  await walk.waitFor(() => walk.execute('return Array.from(document.querySelectorAll("dialog[open] h2")).some((h) => h.textContent === "E-Mail senden?");'),
    { what: 'the send confirmation' });
  await walk.execute(`
    const confirmation = Array.from(document.querySelectorAll('dialog.nv-dialog[open]')).find((d) => !d.classList.contains('recall-mail-dialog'));
    Array.from(confirmation.querySelectorAll('button')).find((b) => b.textContent.trim() === 'E-Mail senden').click();`);
  await walk.waitFor(() => walk.execute('return Array.from(document.querySelectorAll("dialog[open] h2")).some((h) => h.textContent === "E-Mail angenommen");'),
    { limit: 20_000, what: 'E-Mail angenommen' });
  await screenshot('compose-mail-2-accepted');
  await dialogButton('Fertig');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog.recall-mail-dialog") === null;'), { what: 'the dialog closed' });

  const sent = await control('GET', '/patient-selection/sent');
  assert.equal(sent.length, 1, 'one mail handed on');
  assert.equal(sent[0].to, 'erika.mustermann@example.org');
  assert.equal(await walk.execute('return document.querySelector("#send-view .ad-message").value;'),
    'Guten Tag {Vorname}, Ihr Rezept liegt zur Abholung bereit.', 'the SMS draft stays');
});
