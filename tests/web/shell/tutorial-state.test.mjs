// The tour's pure rules: whose tour it is, the server's tour state and the writes that change
// it, and where the card may stand beside a highlighted element.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  acceptTutorial,
  readTutorial,
  shouldOfferTutorial,
  tutorialAction,
  tutorialBinding,
  tutorialFocus,
  tutorialFocusCompact,
  tutorialPlacement,
} from '../../../web/tutorial-state.mjs';

const state = (more = {}) => ({ version: 3, tourVersion: 1, status: 'new', offer: true, deferredUntil: null, ...more });

test('tutorialBinding: four non-empty texts or safe integers, else null', () => {
  const hub = (actor, identity) => ({ actor, identity });
  const rows = [
    [hub({ userId: 'u1', groupId: 'g1' }, { licenseId: 'LIC', epoch: 2 }), '["u1","g1","LIC",2]'],
    [hub({ userId: 7, groupId: 8 }, { licenseId: 9, epoch: 0 }), '[7,8,9,0]'],
    [hub({ userId: '', groupId: 'g1' }, { licenseId: 'LIC', epoch: 2 }), null],
    [hub({ userId: 'u1', groupId: 'g1' }, { licenseId: 'LIC', epoch: 1.5 }), null],
    [hub({ userId: 'u1', groupId: 'g1' }, { licenseId: 'LIC' }), null],
    [hub({ userId: 'u1', groupId: null }, { licenseId: 'LIC', epoch: 1 }), null],
    [hub(null, { licenseId: 'LIC', epoch: 1 }), null],
    [hub({ userId: 'u1', groupId: 'g1' }, null), null],
    [null, null],
  ];
  for (const [api, binding] of rows) {
    assert.equal(tutorialBinding(api), binding, JSON.stringify(api));
  }
});

test('readTutorial keeps only the five fields and refuses any broken rule', () => {
  assert.deepEqual(readTutorial({ ...state({ deferredUntil: 5 }), extra: 'x' }),
    { version: 3, tourVersion: 1, status: 'new', deferredUntil: 5, offer: true });
  const broken = [
    null, [], 'state',
    state({ tourVersion: 2 }),
    state({ version: -1 }),
    state({ version: 1.5 }),
    state({ version: '3' }),
    state({ deferredUntil: -1 }),
    state({ deferredUntil: '2026-12-14' }),
    state({ deferredUntil: undefined }),
    state({ offer: 'true' }),
    state({ status: 'skipped' }),
  ];
  for (const reply of broken) {
    assert.throws(() => readTutorial(reply), { message: 'tutorial_response_invalid' }, JSON.stringify(reply));
  }
});

test('shouldOfferTutorial: offered, not completed, and not deferred beyond now', () => {
  const rows = [
    [state(), 0, true],
    [state({ offer: false }), 0, false],
    [state({ status: 'completed' }), 0, false],
    [state({ status: 'deferred', deferredUntil: 1000 }), 999, false],
    [state({ status: 'deferred', deferredUntil: 1000 }), 1000, true],
    [null, 0, false],
  ];
  for (const [tour, now, offered] of rows) {
    assert.equal(shouldOfferTutorial(tour, now), offered, JSON.stringify([tour, now]));
  }
});

test('tutorialAction: the version seen with the action; nothing for a finished tour', () => {
  assert.deepEqual(tutorialAction(state(), 'defer'), { version: 3, action: 'defer' });
  assert.deepEqual(tutorialAction(state({ status: 'deferred' }), 'complete'), { version: 3, action: 'complete' });
  assert.equal(tutorialAction(state({ status: 'completed' }), 'complete'), null);
  assert.equal(tutorialAction(null, 'defer'), null);
  assert.throws(() => tutorialAction(state(), 'skip'), { message: 'tutorial_action_invalid' });
});

test('acceptTutorial: the reply must confirm the write and never go back', () => {
  const rows = [
    [state({ version: 5 }), state({ version: 5, status: 'deferred' }), 'defer', null],
    [state({ version: 5 }), state({ version: 6, status: 'completed' }), 'defer', null],
    [null, state({ version: 0, status: 'completed' }), 'complete', null],
    [state({ version: 5 }), state({ version: 4, status: 'deferred' }), 'defer', 'tutorial_version_stale'],
    [state({ version: 5, status: 'completed' }), state({ version: 6, status: 'deferred' }), 'defer', 'tutorial_completed_regression'],
    [state({ version: 5 }), state({ version: 6, status: 'deferred' }), 'complete', 'tutorial_completion_unconfirmed'],
    [state({ version: 5 }), state({ version: 6, status: 'new' }), 'defer', 'tutorial_deferral_unconfirmed'],
    [state({ version: 5 }), { ...state(), tourVersion: 2 }, 'defer', 'tutorial_response_invalid'],
  ];
  for (const [previous, reply, action, code] of rows) {
    const label = JSON.stringify([previous, reply, action]);
    if (code) {
      assert.throws(() => acceptTutorial(previous, reply, action), { message: code }, label);
    } else {
      assert.deepEqual(acceptTutorial(previous, reply, action), readTutorial(reply), label);
    }
  }
});

// ---- card placement ----------------------------------------------------------------------------

const rect = (left, top, right, bottom) => ({ left, top, right, bottom });
const size = (width, height) => ({ width, height });

test('tutorialPlacement: the first candidate that keeps 12 px to the edges and the gap to every rectangle', () => {
  const rows = [
    ['a 500 px card in a 520 px viewport has no place', [rect(12, 12, 508, 60), size(500, 100), size(520, 600)], null],
    ['a 496 px card just fits, below the target', [rect(12, 12, 508, 60), size(496, 100), size(520, 600)], { left: 12, top: 76 }],
    ['a 500 px tall card in a 520 px tall viewport has no place', [rect(12, 12, 100, 60), size(100, 500), size(600, 520)], null],
    ['right of the target first', [rect(400, 100, 600, 200), size(300, 200), size(1200, 800)], { left: 616, top: 100 }],
    ['clamped at the right edge, the card covers the target: left of it', [rect(400, 100, 1000, 200), size(300, 200), size(1200, 800)], { left: 84, top: 100 }],
    ['10 px beside a rectangle to avoid is too close: the next candidate',
      [rect(400, 100, 600, 200), size(300, 200), size(1200, 800), 16, [rect(926, 0, 1000, 800)]], { left: 84, top: 100 }],
    ['16 px beside a rectangle to avoid is enough',
      [rect(400, 100, 600, 200), size(300, 200), size(1200, 800), 16, [rect(932, 0, 1000, 800)]], { left: 616, top: 100 }],
    ['right of a rectangle to avoid, below the target',
      [rect(50, 20, 990, 60), size(300, 200), size(1000, 700), 16, [rect(0, 100, 250, 700)]], { left: 266, top: 76 }],
  ];
  for (const [label, args, position] of rows) {
    assert.deepEqual(tutorialPlacement(...args), position, label);
  }
});

test('tutorialFocus and tutorialFocusCompact: a 900 px tall target in a 1000 px viewport', () => {
  const viewport = size(1200, 1000);
  const tall = { ...rect(300, 50, 900, 950), height: 900 };
  const band = { ...rect(300, 50, 900, 170), height: 120 };

  // Room beside the whole target: it stays the target.
  const narrow = rect(100, 50, 300, 950);
  assert.deepEqual(tutorialFocus(narrow, size(320, 400), viewport), { target: narrow, position: { left: 316, top: 50 } });
  // No room beside it: the card goes against its top 120 px.
  assert.deepEqual(tutorialFocus(tall, size(320, 400), viewport), { target: band, position: { left: 300, top: 186 } });
  assert.deepEqual(tutorialFocusCompact(tall, size(320, 400), viewport), { target: band, position: { left: 300, top: 186 } });
  // Not even beside the band: shrunk to the room below it.
  assert.equal(tutorialFocus(tall, size(320, 820), viewport), null);
  assert.deepEqual(tutorialFocusCompact(tall, size(320, 820), viewport),
    { target: band, position: { left: 300, top: 186 }, maxHeight: 802 });
  // A short target is never cut to a band.
  assert.equal(tutorialFocus(rect(100, 12, 1100, 100), size(320, 960), viewport), null);
});

test('tutorialFocusCompact: the card is shrunk to the larger room but never below 240 px', () => {
  const viewport = size(1200, 500);
  const at = (top) => rect(100, top, 1100, top + 900);
  assert.deepEqual(tutorialFocusCompact(at(268), size(320, 400), viewport),
    { target: rect(100, 268, 1100, 388), position: { left: 100, top: 12 }, maxHeight: 240 });
  assert.equal(tutorialFocusCompact(at(267), size(320, 400), viewport), null);
  assert.equal(tutorialFocusCompact(at(200), size(320, 400), viewport), null);
});
