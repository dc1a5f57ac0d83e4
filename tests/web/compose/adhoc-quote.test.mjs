// The price of the draft on the screen: asked once the draft holds still, kept for that draft
// until it expires, dropped with any change; late and stale answers change nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { QUOTE_DEBOUNCE_MS, quoteKeeper } from '../../../web/adhoc-quote.mjs';

const NOW = 1_780_000_000_000;
const TEXTS = { checking: 'Preis wird geprüft …', unavailable: 'Preis nicht verfügbar.' };
const answer = (changes = {}) => ({
  available: true, quoteId: '3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f', expiresAt: NOW + 30_000, parts: 1, currency: 'EUR',
  reservationMicroEuro: '89000', ...changes,
});

// A keeper on a hand-moved clock; the draft on the screen is `shown`, and the server's answers
// are settled by the test (`answers` in the order they were asked).
function setUp() {
  let clock = NOW;
  let pending = [];
  const timers = {
    setTimeout: (run, ms) => {
      const timer = { at: clock + ms, run };
      pending.push(timer);
      return timer;
    },
    clearTimeout: (timer) => {
      pending = pending.filter((each) => each !== timer);
    },
  };
  const world = { shown: 'A', priceable: true, asked: [], answers: [], changes: 0 };
  const keeper = quoteKeeper({
    ask: (snapshot) => {
      world.asked.push(snapshot);
      return new Promise((resolve, reject) => world.answers.push({ resolve, reject }));
    },
    stillWanted: (snapshot) => world.shown === snapshot && world.priceable,
    sameDraft: (snapshot) => world.shown === snapshot,
    texts: TEXTS,
    failed: (error) => `fehlgeschlagen: ${error.message}`,
    onChange: () => {
      world.changes += 1;
    },
    now: () => clock,
    timers,
  });
  // Moves the clock, running what falls due, then lets answers settle.
  world.pass = async (ms) => {
    clock += ms;
    for (const timer of pending.filter((each) => each.at <= clock)) {
      pending = pending.filter((each) => each !== timer);
      timer.run();
    }
    await new Promise((resolve) => setImmediate(resolve));
  };
  world.settle = async () => new Promise((resolve) => setImmediate(resolve));
  return { keeper, world };
}

test('a draft is asked for once after the pause and keeps its price until the expiry', async () => {
  const { keeper, world } = setUp();
  keeper.want('A', true);
  assert.equal(keeper.status, TEXTS.checking);
  keeper.want('A', true);
  await world.pass(QUOTE_DEBOUNCE_MS - 1);
  assert.deepEqual(world.asked, [], 'not before the pause');
  await world.pass(1);
  assert.deepEqual(world.asked, ['A']);
  world.answers[0].resolve(answer());
  await world.settle();
  assert.equal(keeper.quote.snapshot, 'A');
  assert.equal(keeper.quote.value.expiresAt, NOW + 30_000);
  assert.equal(keeper.status, '');
  assert.equal(world.changes, 1);
  keeper.want('A', true);
  assert.deepEqual(world.asked, ['A'], 'the same draft is not asked again');
  await world.pass(30_000);
  assert.equal(keeper.quote, null, 'dropped at its expiry');
  assert.equal(world.changes, 2);
});

test('a changed draft drops the old price; the answer for the old draft changes nothing', async () => {
  const { keeper, world } = setUp();
  keeper.want('A', true);
  await world.pass(QUOTE_DEBOUNCE_MS);
  world.shown = 'B';
  keeper.want('B', true);
  world.answers[0].resolve(answer());
  await world.settle();
  assert.equal(keeper.quote, null);
  assert.equal(keeper.status, TEXTS.checking);
  assert.equal(world.changes, 0);
  await world.pass(QUOTE_DEBOUNCE_MS);
  assert.deepEqual(world.asked, ['A', 'B']);
});

test('a draft that may not be priced drops the price and is not asked for', async () => {
  const { keeper, world } = setUp();
  keeper.want('A', true);
  await world.pass(QUOTE_DEBOUNCE_MS);
  world.answers[0].resolve(answer());
  await world.settle();
  keeper.want('A', false);
  assert.equal(keeper.quote, null);
  assert.equal(keeper.status, '');
  // Blocked while the pause runs: the ask is skipped.
  keeper.want('A', true);
  world.priceable = false;
  await world.pass(QUOTE_DEBOUNCE_MS);
  assert.deepEqual(world.asked, ['A']);
});

test('no price, a failure and an unreadable answer each leave a status line and no price', async () => {
  const rows = [
    ['not available', (pending) => pending.resolve({ available: false }), TEXTS.unavailable],
    ['refused', (pending) => pending.reject(new Error('consent_missing')), 'fehlgeschlagen: consent_missing'],
    ['four parts', (pending) => pending.resolve(answer({ parts: 4 })), 'fehlgeschlagen: invalid_quote'],
  ];
  for (const [name, settle, status] of rows) {
    const { keeper, world } = setUp();
    keeper.want('A', true);
    await world.pass(QUOTE_DEBOUNCE_MS);
    settle(world.answers[0]);
    await world.settle();
    assert.equal(keeper.quote, null, name);
    assert.equal(keeper.status, status, name);
    assert.equal(world.changes, 1, name);
  }
});

test('a failure for a draft no longer shown, or after a reset, says nothing', async () => {
  for (const away of [(world) => { world.shown = 'B'; }, (world, keeper) => keeper.reset()]) {
    const { keeper, world } = setUp();
    keeper.want('A', true);
    await world.pass(QUOTE_DEBOUNCE_MS);
    away(world, keeper);
    world.answers[0].reject(new Error('timeout'));
    await world.settle();
    assert.notEqual(keeper.status, 'fehlgeschlagen: timeout');
    assert.equal(world.changes, 0);
  }
});
