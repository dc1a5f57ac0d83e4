import assert from 'node:assert/strict';
import { test } from 'node:test';
import { failureDigest } from '../../../scripts/lib/failure-digest.mjs';

const stack = Array.from({ length: 20 }, (_, index) => `      at frame${index} (file.mjs:${index}:1)`);

const pagesLog = [
  '120 jobs, 4 at a time',
  'ok   tests/web/calm.test.mjs (3 passed, 0 failed, 0 skipped; 4.0 s)',
  'TAP version 13',
  '# Subtest: skipped on purpose',
  'not ok 1 - a known gap # TODO',
  'FAIL tests/web/compose.test.mjs (4 passed, 1 failed, 0 skipped; 40.2 s)',
  'TAP version 13',
  '# Subtest: the compose view',
  '    not ok 2 - sends exactly once',
  '      ---',
  '      duration_ms: 3004.2',
  "      location: '/repo/tests/web/compose.test.mjs:88:5'",
  "      failureType: 'testCodeFailure'",
  '      error: |-',
  '        Expected values to be strictly equal: 2 !== 1',
  '      stack: |-',
  ...stack,
  '      ...',
  'not ok 1 - the compose view',
  '  ---',
  '  duration_ms: 3100',
  "  failureType: 'subtestsFailed'",
  '  ...',
  '# pass 4',
  'FAIL tests/web/hangs.test.mjs (0 passed, 1 failed, 0 skipped; 900.0 s)',
  'tests/web/hangs.test.mjs: still running after 900.0 s; ended',
  'ok   tests/web/later.test.mjs (1 passed, 0 failed, 0 skipped; 2.0 s)',
  'not ok 3 - never printed: the job passed',
  'failed: tests/web/compose.test.mjs, tests/web/hangs.test.mjs',
  '5 passed, 2 failed, 0 skipped (4 jobs in 900.0 s)',
].join('\n');

test('the digest names the failed jobs, their failed tests with error and the runner problems', () => {
  const digest = failureDigest(pagesLog).split('\n');
  assert.deepEqual(digest.slice(0, 3), [
    'FAIL tests/web/compose.test.mjs (4 passed, 1 failed, 0 skipped; 40.2 s)',
    '    not ok 2 - sends exactly once',
    "      location: '/repo/tests/web/compose.test.mjs:88:5'",
  ]);
  assert.ok(digest.includes('        Expected values to be strictly equal: 2 !== 1'));
  assert.ok(!digest.some((line) => line.includes('duration_ms')), 'durations are left out');
  assert.ok(digest.includes('      (17 more lines in the log above)'), 'a long stack is cut');
  assert.ok(digest.includes('not ok 1 - the compose view'));
  assert.ok(digest.includes('tests/web/hangs.test.mjs: still running after 900.0 s; ended'));
  assert.ok(digest.includes('failed: tests/web/compose.test.mjs, tests/web/hangs.test.mjs'));
  assert.ok(!digest.some((line) => /calm|later|known gap|never printed/.test(line)), digest.join('\n'));
});

test('the digest keeps the list of tests CTest names as failed', () => {
  const log = [
    '99% tests passed, 1 tests failed out of 140',
    'The following tests FAILED:',
    '\t 12 - SmsOutbox.ReconcilesLostAnswer (Failed)',
    '',
    'Errors while running CTest',
  ].join('\n');
  assert.equal(failureDigest(log), ['The following tests FAILED:', '\t 12 - SmsOutbox.ReconcilesLostAnswer (Failed)'].join('\n'));
});
