// The one-dialog-per-channel slot of the recall dialogs in node: who may open, what an opening
// hands over, and that every way out of an opening frees the slot again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recallDialogSlot } from '../../../web/recall-dialog-guards.mjs';

const signedIn = () => ({ native: true, actor: { groupId: 'praxis_nord', userId: 'u_1' }, identity: { site: 'bs_nord' }, ready: Promise.resolve() });
const RECALLS = [{ id: 'r1', patientId: 'p1', revision: 0 }];
const fits = () => '';
const library = { name: 'templates' };
const load = async () => library;

test('an opening hands over a copy of the selection, the owner check and what was loaded', async () => {
  const slot = recallDialogSlot();
  const opened = await slot.open(signedIn(), RECALLS, { selectionReason: fits, load });
  assert.deepEqual(opened.selection, RECALLS);
  assert.notEqual(opened.selection[0], RECALLS[0]);
  assert.equal(opened.loaded, library);
  assert.equal(opened.ownerCurrent(), true);
  assert.equal(slot.free(), false);
});

test('no opening takes the slot where the dialog may not open', async (t) => {
  const CASES = [
    ['no native side', { ...signedIn(), native: false }, {}],
    ['no signed-in practice', { ...signedIn(), actor: null }, {}],
    ['the caller no longer current', signedIn(), { isCurrent: () => false }],
    ['a selection with a reason', signedIn(), { selectionReason: () => 'Die Auswahl ist nicht vollständig.' }],
  ];
  for (const [name, api, options] of CASES) {
    await t.test(name, async () => {
      const slot = recallDialogSlot();
      let loads = 0;
      const opened = await slot.open(api, RECALLS, { selectionReason: fits, load: async () => { loads += 1; }, ...options });
      assert.equal(opened, null);
      assert.equal(loads, 0);
      assert.equal(slot.free(), true);
    });
  }
});

test('one dialog of a channel at a time, until the open one is released', async () => {
  const slot = recallDialogSlot();
  const first = await slot.open(signedIn(), RECALLS, { selectionReason: fits, load });
  assert.equal(await slot.open(signedIn(), RECALLS, { selectionReason: fits, load }), null);
  first.release();
  assert.equal(slot.free(), true);
  const second = await slot.open(signedIn(), RECALLS, { selectionReason: fits, load });
  assert.notEqual(second, null);
  // A late release of the first dialog leaves the second one's slot alone.
  first.release();
  assert.equal(slot.free(), false);
});

test('a second opening while the first is still loading is refused', async () => {
  const slot = recallDialogSlot();
  let finishLoad;
  const loading = slot.open(signedIn(), RECALLS, { selectionReason: fits, load: () => new Promise((resolve) => { finishLoad = resolve; }) });
  assert.equal(await slot.open(signedIn(), RECALLS, { selectionReason: fits, load }), null);
  finishLoad(library);
  assert.equal((await loading).loaded, library);
});

test('an opening whose owner changed while loading, or whose load failed, frees the slot', async () => {
  const api = signedIn();
  const slot = recallDialogSlot();
  const switched = await slot.open(api, RECALLS, {
    selectionReason: fits,
    load: async () => {
      api.actor = { groupId: 'praxis_sued', userId: 'u_1' };
      return library;
    },
  });
  assert.equal(switched, null);
  assert.equal(slot.free(), true);

  await assert.rejects(slot.open(signedIn(), RECALLS, { selectionReason: fits, load: async () => { throw new Error('import failed'); } }),
    /import failed/);
  assert.equal(slot.free(), true);
});
