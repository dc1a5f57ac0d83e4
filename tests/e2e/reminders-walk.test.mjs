// A walk through "Terminerinnerungen" in the real window, against the demo practice: dr.weber
// opens the view, edits the text of the SMS reminder of "Vorsorgeuntersuchung", saves it, and
// opens the full HTML preview of the e-mail reminder of "Kontrolltermin". A screenshot of the
// list, the editor and the preview is kept.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { demoPracticeWalk, signInDemoUser, workspaceSteps } from './support/demo-walk.mjs';

const demo = demoPracticeWalk();
let walk;

async function screenshot(name) {
  await walk.execute('document.activeElement?.blur();');
  await walk.saveScreenshot(name);
}

// Selects the type, opens its first card and then that card's editor, each step once the view has
// drawn the last: an editor opened in a card that is still closed cannot be typed into, and its
// mail preview stays unavailable.
async function editFirstCard(typeName) {
  await walk.execute(`
    Array.from(document.querySelectorAll('.reminder-type-entry')).find((entry) => entry.querySelector('.reminder-type-name').textContent === arguments[0]).click();`,
  [typeName]);
  await walk.waitFor(() => walk.execute(`
    const card = document.querySelector('.reminder-area-heading')?.textContent === arguments[0] && document.querySelector('.reminder-card');
    if (!card) return false;
    card.open = true;
    return true;`, [typeName]), { what: `the first card of ${typeName}` });
  await walk.waitFor(() => walk.execute(`
    const edit = document.querySelector('.reminder-card[open] .reminder-edit');
    if (!edit) return false;
    edit.click();
    return true;`), { what: `the editor of ${typeName}` });
  await walk.waitFor(() => walk.execute('return document.querySelector(".reminder-card[open] .reminder-rule-editor") !== null;'),
    { what: 'the editor' });
}

test('the reminder rules of the demo site: edit, save, and the e-mail preview', async () => {
  walk = await demo.start();
  const { untilText, clickButton } = workspaceSteps(walk);
  await signInDemoUser(walk);
  await walk.execute('window.showView("rules");');
  await walk.waitFor(async () => /Termintypen ·/.test(await walk.textOf('.reminder-page-status')),
    { limit: 20_000, what: 'the rules loaded' });
  assert.equal(await walk.textOf('.reminder-page-status'), '12 Termintypen · 2 mit Erinnerung');
  await screenshot('reminders-1-list');

  await editFirstCard('Vorsorgeuntersuchung');
  const text = await walk.find('.reminder-rule-editor textarea');
  await walk.execute('const field = document.querySelector(".reminder-rule-editor textarea"); field.value = ""; field.dispatchEvent(new Event("input", { bubbles: true }));');
  await walk.type(text, 'Guten Tag {Anrede} {Nachname}, Ihr Termin ist am {Datum} um {Uhrzeit} Uhr. {Signatur}');
  await walk.waitFor(async () => (await walk.textOf('.reminder-change')) === 'Geändert', { what: 'the change badge' });
  assert.match(await walk.textOf('.reminder-sample'), /^Beispiel: Guten Tag Frau Muster|^Beispiel: Guten Tag/);
  await screenshot('reminders-2-editor');
  await clickButton('Erinnerung speichern');
  await untilText('.reminder-rule-feedback', 'Erinnerung gespeichert.', 'the rule saved');
  assert.match(await walk.textOf('.reminder-card-body'), /Ihr Termin ist am \{Datum\}/);

  // The frame's own load is the barrier for its picture: WebKit paints a frame's document late.
  // The editor may load the frame as soon as the card opens, so the walk listens before that.
  await walk.execute(`document.addEventListener('load', (event) => {
    if (event.target.matches?.('.reminder-mail-frame')) event.target.dataset.walkLoaded = 'true';
  }, true);`);
  await editFirstCard('Kontrolltermin');
  await walk.execute(`document.querySelector('.reminder-mail-preview').open = true;`);
  await walk.waitFor(() => walk.execute('const frame = document.querySelector(".reminder-mail-frame"); return !frame.hidden && frame.dataset.walkLoaded === "true";'),
    { limit: 20_000, what: 'the mail preview loaded' });
  // Only the rule area scrolls, so that the page keeps its place in the window.
  await walk.execute(`const area = document.querySelector('.reminder-rule-area');
    area.scrollTop += document.querySelector('.reminder-sample').getBoundingClientRect().top - area.getBoundingClientRect().top - 8;`);
  assert.equal(await walk.textOf('.reminder-mail-status'), 'Gespeichertes Praxislayout · Praxis Mitte · Version 3');
  assert.equal(await walk.execute('return document.querySelector(".reminder-mail-frame").getAttribute("sandbox");'), '');
  await screenshot('reminders-3-mail-preview');
});
