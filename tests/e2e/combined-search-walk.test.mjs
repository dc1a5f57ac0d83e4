// A saved combined search of the demo practice in the real window: dr.weber opens "Kombinierte
// Suche" in the patient lists, runs a saved search, selects the SMS-eligible hits, opens the
// selection dialog with them and has the messages prepared; a screenshot of each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

// Without the focus, no blinking caret keeps the window from holding still.
async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

test('dr.weber runs a saved search and hands its SMS-eligible hits to the selection dialog, which prepares them', async () => {
  walk = await demo.start();
  const { untilText, clickButton } = workspaceSteps(walk);
  await signInDemoUser(walk);

  await walk.click(await walk.find('.nav-item[data-view="patients"]'));
  // The view's module may still be loading when its navigation item is clicked.
  await walk.waitFor(() => walk.execute('return document.getElementById("patient-combined-panel-tab") !== null;'),
    { what: 'the patient lists' });
  await walk.click(await walk.find('#patient-combined-panel-tab'));
  await untilText('.combined-search-status', 'Suche auswählen. Die Treffer werden automatisch geladen.', 'the saved searches');
  assert.equal(await walk.textOf('.combined-search-context'), 'Praxis: Hausarztpraxis am Sonnenhof');

  await walk.click(await walk.find('#combined-search-name'));
  await walk.click(await walk.find('#combined-search-name-option-0'));
  await untilText('.combined-search-status',
    'Suche abgeschlossen. Patienten auswählen und den gewünschten Kanal vorbereiten.', 'the hits');
  assert.equal(await walk.textOf('.combined-results-heading'), 'Diabetes-Kontrolle fällig');
  await screenshot('combined-search-1-hits');

  await clickButton('Alle SMS-geeigneten');
  assert.match(await walk.textOf('.combined-selection-note'), /^[1-9]\d* ausgewählt · /);
  await screenshot('combined-search-2-selected');

  await clickButton('SMS vorbereiten');
  await walk.waitFor(() => walk.execute('return document.querySelector("dialog.recall-mail-dialog[open]") !== null;'),
    { limit: 20_000, what: 'the selection dialog' });
  assert.equal(await walk.textOf('dialog.recall-mail-dialog h2'), 'SMS vorbereiten');
  await screenshot('combined-search-3-dialog');

  // The practice server prepares the messages for the result's hits.
  await clickButton('Vorschau prüfen', 'document.querySelector("dialog.recall-mail-dialog")');
  await untilText('dialog.recall-mail-dialog .recall-mail-status',
    'Vorschau bereit. Empfänger und Nachrichten prüfen, Einwilligung bestätigen und Versand starten.', 'the review');
  assert.match(await walk.textOf('dialog.recall-mail-dialog .recall-mail-summary'), /^4 neue SMS · /);
  await screenshot('combined-search-4-review');
});
