// The note a practice switch, a site choice or a finished setup leaves for the next workspace
// page: the real module in node, over a storage of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceChangeText, rememberPracticeChange, takePracticeChange } from '../../../web/practice-change-note.mjs';

const KEY = 'norvi.practice-change.v1';
const NOW = Date.parse('2026-12-15T14:11:00Z');

function memoryStorage(entries = {}) {
  const items = new Map(Object.entries(entries));
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
    removeItem: (key) => items.delete(key),
    items,
  };
}
const refusingStorage = () => ({
  getItem: () => { throw new Error('SecurityError'); },
  setItem: () => { throw new Error('QuotaExceededError'); },
  removeItem: () => { throw new Error('SecurityError'); },
});

const NORD = { groupId: 'praxis_nord', siteId: 'bs_markt' };

test('a note is read once, for the practice and site it names, within a minute of its writing', () => {
  const cases = [
    ['a practice switch', { kind: 'practice', groupId: 'praxis_nord' }, NOW + 1_000, NORD, { kind: 'practice' }],
    ['a finished setup', { kind: 'setup', groupId: 'praxis_nord' }, NOW, NORD, { kind: 'setup' }],
    ['the chosen site', { kind: 'site', groupId: 'praxis_nord', siteId: 'bs_markt' }, NOW + 60_000, NORD, { kind: 'site' }],
    ['another site than the one bound', { kind: 'site', groupId: 'praxis_nord', siteId: 'bs_hafen' }, NOW, NORD, null],
    ['another practice than the one signed in', { kind: 'practice', groupId: 'praxis_sued' }, NOW, NORD, null],
    ['older than a minute', { kind: 'practice', groupId: 'praxis_nord' }, NOW + 60_001, NORD, null],
    ['written in the future', { kind: 'practice', groupId: 'praxis_nord' }, NOW - 1, NORD, null],
    ['no actor yet', { kind: 'practice', groupId: 'praxis_nord' }, NOW, null, null],
  ];
  for (const [name, note, readAt, actor, expected] of cases) {
    const storage = memoryStorage();
    rememberPracticeChange(storage, note, NOW);
    assert.deepEqual(takePracticeChange(storage, actor, readAt), expected, name);
    assert.equal(storage.items.has(KEY), false, `${name}: the note is gone after reading`);
    assert.equal(takePracticeChange(storage, actor, readAt), null, `${name}: a second read finds nothing`);
  }
});

test('nothing is written for an unknown kind or without a practice, and a broken note reads as none', () => {
  for (const note of [{ kind: 'login', groupId: 'praxis_nord' }, { kind: 'practice', groupId: '' }, { kind: 'practice' }]) {
    const storage = memoryStorage();
    rememberPracticeChange(storage, note, NOW);
    assert.equal(storage.items.size, 0, JSON.stringify(note));
  }
  for (const stored of ['{', '"practice"', 'null', JSON.stringify({ kind: 'practice', groupId: 'praxis_nord', at: 'gestern' })]) {
    const storage = memoryStorage({ [KEY]: stored });
    assert.equal(takePracticeChange(storage, NORD, NOW), null, stored);
    assert.equal(storage.items.has(KEY), false, `${stored}: removed`);
  }
});

test('a storage that refuses every call neither stops the change nor shows a note', () => {
  assert.doesNotThrow(() => rememberPracticeChange(refusingStorage(), { kind: 'practice', groupId: 'praxis_nord' }, NOW));
  assert.equal(takePracticeChange(refusingStorage(), NORD, NOW), null);
});

test('the line the next page shows, with and without the names it knows', () => {
  const cases = [
    ['practice', { practiceName: 'MVZ Lindenhof' }, 'Praxis gewechselt: MVZ Lindenhof.'],
    ['practice', {}, 'Praxis gewechselt.'],
    ['site', { practiceName: 'MVZ Lindenhof', siteName: 'Praxis Mitte' }, 'Betriebsstätte gewählt: Praxis Mitte.'],
    ['site', { siteName: '' }, 'Betriebsstätte gewählt.'],
    ['setup', { practiceName: 'Praxis am Birkenweg' }, 'Praxiseinrichtung abgeschlossen: Praxis am Birkenweg.'],
    ['setup', { practiceName: null }, 'Praxiseinrichtung abgeschlossen.'],
  ];
  for (const [kind, names, text] of cases) assert.equal(practiceChangeText(kind, names), text, `${kind} ${JSON.stringify(names)}`);
});
