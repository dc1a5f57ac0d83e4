// The attempt journal of the browser host's data folder, for the page tests of the views that
// keep a record in it: read through the desktop command as a page does, emptied between tests,
// and broken on purpose (a corrupt file, or a journal that cannot be written).
//
//   await emptyJournal(workspace.practice);
//   assert.deepEqual(await journalRecord(page, 'compose'), { id, quoteId, scopeHash });
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { invokeIn } from './chromium.mjs';

const FILE = 'attempt-journal.json';
// Where the journal writes before its rename: a folder in its place makes every write fail.
const DRAFT = `.${FILE}.draft`;

export const journalFile = (practice) => path.join(practice.dataFolder, FILE);

// The area's record as the page reads it (null without one), or the rejection's text.
export async function journalRecord(page, area) {
  const { value, error } = await invokeIn(page, 'attempt_journal', { action: 'read', area });
  return error === undefined ? value : `rejected ${error}`;
}

export function emptyJournal(practice) {
  rmSync(journalFile(practice), { force: true });
  rmSync(path.join(practice.dataFolder, DRAFT), { recursive: true, force: true });
}

export function writeJournal(practice, text) {
  mkdirSync(practice.dataFolder, { recursive: true });
  writeFileSync(journalFile(practice), text);
}

export function refuseJournalWrites(practice) {
  mkdirSync(path.join(practice.dataFolder, DRAFT), { recursive: true });
}
