// The tone of each T2med recall status chip, and neutral for anything that is not a status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recallStatusTone } from '../../../web/recall-status-tone.mjs';

const CASES = [
  [1, 'neutral'], [2, 'warning'], [3, 'info'], [4, 'ready'], [5, 'neutral'], [6, 'error'],
  [0, 'neutral'], [7, 'neutral'], ['2', 'neutral'], [null, 'neutral'], [undefined, 'neutral'], [2.5, 'neutral'],
];

test('recall status tones', () => {
  assert.deepEqual(CASES.map(([status]) => [status, recallStatusTone(status)]), CASES);
});
