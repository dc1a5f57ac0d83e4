// The figures of the summary after a recall send: groups per state, the unconfirmed count, titles
// and notes, results of recalls that were not quoted left out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recallSendSummary } from '../../../web/recall-send-feedback.mjs';

const quoted = (count, key = 'id') => Array.from({ length: count }, (_, index) => ({ [key]: `r${index + 1}`, to: `+49 170 ${index}` }));
const accepted = (id, status = 'updated_and_verified') => ({ id, patientId: `p${id}`, state: 'accepted', recallStatus: { status } });
const rows = (summary) => summary.rows.map((row) => [row.label, row.value]);

test('a failed send without results: every item unclear', () => {
  const summary = recallSendSummary({ channel: 'sms', quoted: quoted(3), reason: 'Versand angehalten.' });
  assert.equal(summary.title, 'Versandergebnis prüfen');
  assert.equal(summary.badge, undefined);
  assert.equal(summary.message, 'Der Versand ist nicht vollständig bestätigt.');
  assert.deepEqual(rows(summary), [['Angenommen', '0'], ['Ausgang unklar', '3']]);
  assert.equal(summary.note, 'Versand angehalten. Details im Versandverlauf prüfen; unklare Nachrichten nicht erneut senden.');
});

test('all accepted, two without T2med confirmation', () => {
  const results = [accepted('r1'), accepted('r2', 'updated_unverified'), { id: 'r3', state: 'accepted' }];
  const summary = recallSendSummary({ channel: 'sms', quoted: quoted(3), results });
  assert.equal(summary.title, 'SMS angenommen');
  assert.equal(summary.badge, 'Angenommen');
  assert.deepEqual(rows(summary), [['Angenommen', '3']]);
  assert.equal(summary.detail, '2 × T2med-Status nicht bestätigt. Angenommene Nachrichten nicht erneut senden.');
  assert.equal(summary.note, 'Annahme ist keine Zustellbestätigung.');
});

test('every state in its group, e-mails keyed by recallId, unquoted results left out', () => {
  const states = ['accepted', 'rejected', 'blocked', 'not_submitted', 'not_processed', 'outcome_unknown', 'sending', 'odd'];
  const results = [...states.map((state, index) => ({ recallId: `r${index + 1}`, state })), { recallId: 'r99', state: 'rejected' }];
  const summary = recallSendSummary({ channel: 'email', quoted: quoted(9, 'recallId'), results });
  assert.equal(summary.title, 'Versandergebnis prüfen');
  assert.deepEqual(rows(summary), [
    ['Angenommen', '1'], ['Abgelehnt', '1'], ['Nicht versandt', '2'], ['Noch nicht bearbeitet', '1'], ['Ausgang unklar', '4'],
  ]);
  assert.equal(recallSendSummary({ channel: 'email', quoted: quoted(1, 'recallId'), results: [accepted('x')].map((r) => ({ ...r, recallId: 'r1' })) }).title,
    'E-Mails angenommen');
});

test('nothing quoted is never "all accepted"', () => {
  assert.equal(recallSendSummary({ channel: 'sms', quoted: [] }).title, 'Versandergebnis prüfen');
});
