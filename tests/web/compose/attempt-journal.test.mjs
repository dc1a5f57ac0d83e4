// The attempt journal as the views use it, against the real module: the command it sends, the codes
// its failures carry, which record the composer holds at start, and the records of the invoice send,
// the test mail and the top-up, which hold ids and hashes only.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  attemptJournal, composeAttemptOf, composeJournalRecord, composeStartRecord, invoiceAttemptOf, invoiceJournalRecord,
  journalFailure, practiceScopeText, testMailJournalRecord, testMailRecordMatches, topUpJournalRecord,
} from '../../../web/attempt-journal.mjs';

const ID = 'c0ffee00-1234-4abc-8def-0123456789ab';
const QUOTE_ID = '3f2b8c1e-4d5a-4b6c-9e7f-0a1b2c3d4e5f';
const SCOPE_HASH = 'ab'.repeat(32);
const sha256 = (text) => createHash('sha256').update(text, 'utf8').digest('hex');

// A bridge that records each call and answers from `answers` (a value, or a function of the args).
function bridge(answers) {
  const calls = [];
  const invoke = async (name, args) => {
    calls.push([name, args]);
    const answer = answers[args.action];
    return typeof answer === 'function' ? answer(args) : answer;
  };
  return { calls, journal: attemptJournal(invoke) };
}

describe('attemptJournal', () => {
  test('each action is one call of the desktop command attempt_journal', async () => {
    const { calls, journal } = bridge({ read: null, store: null, clear: { cleared: true }, discard: { discarded: false } });
    assert.equal(await journal.read('compose'), null);
    await journal.store('invoice', { id: 'a' });
    assert.equal(await journal.clear('top-up', 'a'), true);
    assert.equal(await journal.discard(), false);
    assert.deepEqual(calls, [
      ['attempt_journal', { action: 'read', area: 'compose' }],
      ['attempt_journal', { action: 'store', area: 'invoice', record: { id: 'a' } }],
      ['attempt_journal', { action: 'clear', area: 'top-up', id: 'a' }],
      ['attempt_journal', { action: 'discard' }],
    ]);
  });

  test('a read answers the record, or null; an answer of another shape counts as unreadable', async () => {
    const rows = [
      [{ id: 'a', quoteId: 'b' }, { id: 'a', quoteId: 'b' }],
      [undefined, null],
      [['a'], 'attempt_journal_unreadable'],
      [{ quoteId: 'b' }, 'attempt_journal_unreadable'],
      ['a', 'attempt_journal_unreadable'],
    ];
    for (const [answer, expected] of rows) {
      const { journal } = bridge({ read: answer });
      const outcome = await journal.read('compose').catch((error) => error.message);
      assert.deepEqual(outcome, expected, JSON.stringify(answer));
    }
  });

  test('a rejection carries the journal\'s code, and anything else on the way counts as unavailable', async () => {
    const rows = [
      ['attempt_journal_unreadable', 'attempt_journal_unreadable'],
      ['attempt_journal_invalid', 'attempt_journal_invalid'],
      ['Command attempt_journal not found', 'attempt_journal_unavailable'],
      ['command dropped without answer', 'attempt_journal_unavailable'],
      [new Error('attempt_journal_unreadable'), 'attempt_journal_unreadable'],
    ];
    for (const [rejection, expected] of rows) {
      const { journal } = bridge({ store: () => Promise.reject(rejection) });
      await assert.rejects(journal.store('compose', { id: 'a' }), { message: expected });
      assert.equal(journalFailure(rejection), expected);
    }
  });
});

test('the practice scope names the license, the group and the site, and nothing of the user', () => {
  const api = { identity: { licenseId: 'L-1', epoch: 4 }, actor: { userId: 'u1', groupId: 'g1', siteId: 's1', username: 'anna' } };
  assert.equal(practiceScopeText(api), '["L-1","g1","s1"]');
  assert.equal(practiceScopeText({ actor: { groupId: 'g1' } }), '[null,"g1",null]');
});

describe('the composer\'s record', () => {
  const record = { id: ID, quoteId: QUOTE_ID, scopeHash: SCOPE_HASH };

  test('is the local-storage record, and reads back as the recovered attempt of unknown outcome', () => {
    assert.deepEqual(composeJournalRecord({ ...record, snapshot: '[…]', previewText: 'Hallo', state: 'sending' }), record);
    assert.deepEqual(composeAttemptOf(record), { ...record, recovered: true, state: 'outcome_unknown' });
    for (const other of [{ ...record, id: 'a' }, { ...record, extra: true }, { quoteId: QUOTE_ID, id: ID, scopeHash: SCOPE_HASH }]) {
      assert.throws(() => composeAttemptOf(other), { message: 'invalid_attempt' });
    }
  });

  test('the journal wins at start, and the copy that differs is written anew', () => {
    const other = { ...record, id: 'd0d0d0d0-1234-4abc-8def-0123456789ab' };
    const rows = [
      // [journal, local storage, held record, copy to write]
      [record, record, record, null],
      [record, null, record, 'storage'],
      [record, other, record, 'storage'],
      [null, other, other, 'journal'],
      [null, null, null, null],
    ];
    for (const [journal, stored, held, rewrite] of rows) {
      assert.deepEqual(composeStartRecord(journal, stored), { record: held, rewrite }, JSON.stringify([journal?.id, stored?.id]));
    }
  });
});

describe('the invoice send\'s record', () => {
  const rows = [
    [{ id: 'x1', key: '["inv_1",1]', parent: null, smsRequired: false, jobId: null },
      { id: 'x1', invoiceId: 'inv_1', revision: 1, documentType: 'invoice', parent: null, smsRequired: false, jobId: null }],
    [{ id: 'x2', key: '["inv_3",2,"dunning_1"]', parent: 'job_7', smsRequired: true, jobId: 'job_9' },
      { id: 'x2', invoiceId: 'inv_3', revision: 2, documentType: 'dunning_1', parent: 'job_7', smsRequired: true, jobId: 'job_9' }],
  ];
  for (const [attempt, record] of rows) {
    test(`${attempt.key} travels as its invoice id, revision and type, and comes back as the same attempt`, () => {
      assert.deepEqual(invoiceJournalRecord(attempt), record);
      assert.deepEqual(invoiceAttemptOf(record), { ...attempt, recovered: true });
    });
  }

  test('a record of another shape is refused', () => {
    const good = rows[0][1];
    for (const other of [{ ...good, documentType: 'letter' }, { ...good, invoiceId: '' }, { ...good, smsRequired: 'yes' },
      { ...good, jobId: 7 }, { ...good, id: undefined }, null]) {
      assert.throws(() => invoiceAttemptOf(other), { message: 'invalid_attempt' }, JSON.stringify(other));
    }
  });
});

test('the test mail\'s record keeps the address only as its digest, and matches the same address in the same practice', async () => {
  const record = await testMailJournalRecord({ id: ID, to: 'test@praxis.example' }, SCOPE_HASH);
  assert.deepEqual(record, { id: ID, scopeHash: SCOPE_HASH, toHash: sha256('test@praxis.example') });
  assert.equal(JSON.stringify(record).includes('praxis.example'), false);
  assert.equal(await testMailRecordMatches(record, 'test@praxis.example', SCOPE_HASH), true);
  assert.equal(await testMailRecordMatches(record, 'other@praxis.example', SCOPE_HASH), false);
  assert.equal(await testMailRecordMatches(record, 'test@praxis.example', 'cd'.repeat(32)), false);
});

test('the top-up\'s record is its attempt id alone: the amount and the payment method stay out', () => {
  assert.deepEqual(topUpJournalRecord(ID), { id: ID });
});
