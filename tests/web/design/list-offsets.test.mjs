// The offsets of a long list's items: every answer against the sum over the items one by one,
// through measuring, re-measuring, a changed guess, growth, shrinking and clearing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listOffsets } from '../../../web/list-offsets.mjs';

// The same answers, item by item: what the list drew before it kept sums.
function naive(count, heights, guess) {
  const heightAt = (index) => heights.get(index) ?? guess;
  const offsetOf = (index) => {
    let at = 0;
    for (let before = 0; before < Math.min(index, count); before += 1) at += heightAt(before);
    return at;
  };
  const countUpTo = (px) => {
    let at = 0;
    let index = 0;
    while (index < count && at + heightAt(index) <= px) at += heightAt(index++);
    return index;
  };
  const countBelow = (px) => {
    let at = 0;
    let index = 0;
    while (index < count && at < px) at += heightAt(index++);
    return index;
  };
  return { offsetOf, countUpTo, countBelow };
}

// A fixed sequence of pseudo-random numbers, so that a failure can be run again.
function numbers(seed) {
  let state = seed;
  return (below) => {
    state = (state * 1103515245 + 12345) % 2 ** 31;
    return state % below;
  };
}

function agree(offsets, count, heights, guess, label) {
  const expected = naive(count, heights, guess);
  const end = expected.offsetOf(count);
  for (const index of [0, 1, Math.floor(count / 2), count - 1, count, count + 3]) {
    assert.equal(offsets.offsetOf(index), expected.offsetOf(index), `${label}: offsetOf(${index})`);
  }
  for (const px of [-10, 0, 1, 47, 48, 49, end / 3, end / 2, end - 1, end, end + 100]) {
    assert.equal(offsets.countUpTo(px), expected.countUpTo(px), `${label}: countUpTo(${px})`);
    assert.equal(offsets.countBelow(px), expected.countBelow(px), `${label}: countBelow(${px})`);
  }
  // Every item boundary, where an off-by-one would show.
  for (let index = 0; index <= count; index += Math.max(1, Math.floor(count / 40))) {
    const at = expected.offsetOf(index);
    assert.equal(offsets.countUpTo(at), expected.countUpTo(at), `${label}: countUpTo at item ${index}`);
    assert.equal(offsets.countBelow(at), expected.countBelow(at), `${label}: countBelow at item ${index}`);
  }
}

test('offsets agree with the item-by-item sums through measuring, growing, shrinking and clearing', () => {
  const next = numbers(7);
  const offsets = listOffsets();
  const heights = new Map();
  let count = 0;
  const steps = [
    ['empty', () => offsets.resize(0)],
    ['500 items, none measured', () => { count = 500; offsets.resize(count); }],
    ['a window measured', () => { for (let index = 200; index < 240; index += 1) heights.set(index, 30 + next(40)); }],
    ['the guess from the first rows', () => { offsets.guess = 41.5; }],
    ['some measured again', () => { for (let index = 210; index < 220; index += 1) heights.set(index, 20 + next(90)); }],
    ['grown to 5,000', () => { count = 5000; offsets.resize(count); }],
    ['scattered items measured', () => { for (let n = 0; n < 300; n += 1) heights.set(next(count), 1 + next(200)); }],
    ['shrunk to 1,203', () => {
      count = 1203;
      offsets.resize(count);
      for (const index of [...heights.keys()]) if (index >= count) heights.delete(index);
    }],
    ['every item measured', () => { for (let index = 0; index < count; index += 1) heights.set(index, 10 + next(60)); }],
    ['cleared for new items', () => { count = 777; offsets.clear(count); heights.clear(); }],
    ['one item', () => { count = 1; offsets.resize(count); heights.set(0, 12); }],
  ];
  for (const [label, act] of steps) {
    act();
    for (const [index, height] of heights) offsets.measured(index, height);
    agree(offsets, count, heights, offsets.guess, label);
  }
});

test('a height for an item outside the list is ignored', () => {
  const offsets = listOffsets();
  offsets.resize(3);
  offsets.guess = 10;
  offsets.measured(-1, 99);
  offsets.measured(3, 99);
  assert.equal(offsets.offsetOf(3), 30);
});
