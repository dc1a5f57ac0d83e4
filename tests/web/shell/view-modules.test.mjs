// The guided tour, the taskbar prompt and the views that mount themselves in node: they load
// without a page (the page checks the first two share live in a module of their own), and the
// taskbar status the native side answers is read strictly.
import { test } from 'node:test';
import assert from 'node:assert/strict';

test('the tour and the taskbar prompt import without a document or window', async () => {
  assert.equal(typeof globalThis.document, 'undefined');
  assert.equal(typeof globalThis.window, 'undefined');
  const tour = await import('../../../web/tutorial-ui.mjs');
  const taskbar = await import('../../../web/taskbar-ui.mjs');
  assert.equal(typeof tour.mountTutorial, 'function');
  assert.equal(typeof taskbar.mountTaskbar, 'function');
  assert.equal(tour.TUTORIAL_STEPS.length, 13);
});

test('the recalls and patient-list views import without a document or window and export nothing', async () => {
  for (const view of ['recalls-ui.mjs', 'patient-lists-ui.mjs']) {
    const module = await import(`../../../web/${view}`);
    assert.deepEqual(Object.keys(module), [], view);
  }
  assert.equal(typeof globalThis.document, 'undefined');
});

test('the credit view imports without a document or window and exports nothing', async () => {
  const wallet = await import('../../../web/wallet-ui.mjs');
  assert.deepEqual(Object.keys(wallet), []);
  assert.equal(typeof globalThis.document, 'undefined');
});

test('readTaskbarStatus: the three members with their exact types, nothing else', async () => {
  const { readTaskbarStatus } = await import('../../../web/taskbar-ui.mjs');
  const accepted = [
    [{ pinned: true, canRequest: false, dismissed: false }, { pinned: true, canRequest: false, dismissed: false }],
    [{ pinned: null, canRequest: true, dismissed: true, extra: 1 }, { pinned: null, canRequest: true, dismissed: true }],
  ];
  for (const [given, read] of accepted) {
    const status = readTaskbarStatus(given);
    assert.deepEqual(status, read);
    assert.ok(Object.isFrozen(status));
  }
  const refused = [
    null, [], 'pinned', {},
    { canRequest: true, dismissed: false },
    { pinned: 'true', canRequest: true, dismissed: false },
    { pinned: false, canRequest: 1, dismissed: false },
    { pinned: false, canRequest: true, dismissed: null },
  ];
  for (const given of refused) {
    assert.throws(() => readTaskbarStatus(given), { message: 'taskbar_status_invalid' }, JSON.stringify(given));
  }
});
