// The composer's recipient: a free recipient follows T2med, a held one stays while a newer
// patient waits as pending, and only an available context lets the user take it over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PatientContext } from '../../../web/patient-context.mjs';

const answer = (id, extra = {}) => ({ available: true, patient: { id, firstName: id }, ...extra });
const unavailable = { available: false, reason: 'station_history_empty' };

test('a free recipient follows every available answer; an unavailable one keeps it but clears pending', () => {
  const context = new PatientContext();
  context.observe(answer('p_1'));
  assert.equal(context.current.patient.id, 'p_1');
  const refreshed = answer('p_1', { appointments: { items: [], hasMore: false } });
  context.observe(refreshed);
  assert.equal(context.current, refreshed, 'the same patient\'s newer answer replaces the free recipient');
  context.observe(answer('p_2'));
  assert.equal(context.current.patient.id, 'p_2', 'another patient replaces a free recipient');
  assert.equal(context.pending, null);
  context.observe(unavailable);
  assert.deepEqual([context.available, context.current.patient.id, context.pending], [false, 'p_2', null]);
  context.observe(null);
  assert.equal(context.available, false);
});

test('a held recipient stays; another patient waits as pending and is taken over only while available', () => {
  const context = new PatientContext();
  const first = answer('p_1');
  context.observe(first);
  context.edit();
  context.observe(answer('p_1', { patient: { id: 'p_1', firstName: 'changed' } }));
  assert.equal(context.current, first, 'a held recipient is not refreshed');
  context.observe(answer('p_2'));
  assert.deepEqual([context.current.patient.id, context.pending.patient.id], ['p_1', 'p_2']);
  context.observe(answer('p_1'));
  assert.equal(context.pending, null, 'opening the held patient again clears the pending one');

  context.observe(answer('p_3'));
  context.observe(unavailable);
  assert.equal(context.take(), false, 'nothing to take once the context is unavailable');
  context.observe(answer('p_3'));
  assert.equal(context.take(), true);
  assert.deepEqual([context.current.patient.id, context.pending, context.locked], ['p_3', null, false]);
  assert.equal(context.take(), false, 'nothing pending any more');
});
