// Appointment values of the composer's recipient: Berlin date and time, the label, and the
// placeholders {Terminliste} and {NaechsterTermin} from a complete, checked list.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { appointmentFields, appointmentLabel, templateAppointmentFields } from '../../../web/appointment-context.mjs';

describe('appointmentFields', () => {
  // [case, startsAt, Datum, Uhrzeit]
  const rows = [
    ['winter time', '2026-03-05T08:30:00Z', '05.03.2026', '09:30'],
    ['summer time', '2026-07-01T07:05:00Z', '01.07.2026', '09:05'],
    ['an offset in the text', '2026-03-05T09:30:00+01:00', '05.03.2026', '09:30'],
    ['late UTC evening is the next day in Berlin', '2026-12-31T23:30:00Z', '01.01.2027', '00:30'],
  ];
  for (const [name, startsAt, Datum, Uhrzeit] of rows) {
    test(name, () => assert.deepEqual(appointmentFields({ id: 'a-1', startsAt }), { Datum, Uhrzeit }));
  }

  const refused = [
    ['no id', { startsAt: '2026-03-05T08:30:00Z' }],
    ['an empty id', { id: '', startsAt: '2026-03-05T08:30:00Z' }],
    ['an unreadable start', { id: 'a-1', startsAt: 'morgen früh' }],
    ['no start', { id: 'a-1' }],
    ['a start as a number', { id: 'a-1', startsAt: 1_772_699_400_000 }],
    ['no appointment', null],
  ];
  for (const [name, appointment] of refused) {
    test(`refuses ${name}`, () => assert.throws(() => appointmentFields(appointment), { message: 'appointment_invalid' }));
  }

  test('the label names the type, or "Termin" without one', () => {
    assert.equal(appointmentLabel({ id: 'a-1', startsAt: '2026-03-05T08:30:00Z', typeName: 'Kontrolle' }),
      '05.03.2026 · 09:30 Uhr · Kontrolle');
    assert.equal(appointmentLabel({ id: 'a-1', startsAt: '2026-03-05T08:30:00Z', typeName: '' }),
      '05.03.2026 · 09:30 Uhr · Termin');
  });
});

describe('templateAppointmentFields', () => {
  const NOW = Date.parse('2026-03-01T00:00:00Z');
  const item = (id, startsAt, changes = {}) => ({ id, status: 'active', startsAt, typeName: 'Kontrolle', ...changes });
  const answer = (items, changes = {}, patient = { id: 'p-1' }) => ({
    available: true,
    patient,
    templateAppointments: { patientId: 'p-1', groupId: 'g-1', complete: true, items, ...changes },
  });
  const fields = (value, options = {}) => templateAppointmentFields(value, { groupId: 'g-1', now: NOW, ...options });
  const futureItems = (count) => Array.from({ length: count }, (_, index) =>
    item(`a-${index}`, new Date(NOW + (index + 1) * 3_600_000).toISOString()));

  test('lists the future appointments by start and names the next one', () => {
    const items = [
      item('a-2', '2026-03-10T13:00:00Z', { typeName: 'Prophylaxe' }),
      item('a-1', '2026-02-01T09:00:00Z', { typeName: 'Vergangen' }),
      item('a-3', '2026-03-05T08:30:00Z', { typeName: '' }),
      item('a-4', '2026-03-01T00:00:00Z', { typeName: 'Genau jetzt' }),
    ];
    assert.deepEqual(fields(answer(items)), {
      Terminliste: '05.03.2026 · 09:30 Uhr · Termin\n10.03.2026 · 14:00 Uhr · Prophylaxe',
      NaechsterTermin: '05.03.2026 · 09:30 Uhr',
    });
  });

  test('appointments at the same time are ordered by id in locale order, not by code units', () => {
    const items = [
      item('Z1', '2026-03-05T08:30:00Z', { typeName: 'Zweiter' }),
      item('a1', '2026-03-05T08:30:00Z', { typeName: 'Erster' }),
    ];
    assert.equal(fields(answer(items)).Terminliste, '05.03.2026 · 09:30 Uhr · Erster\n05.03.2026 · 09:30 Uhr · Zweiter');
  });

  test('100 items are used in full', () => {
    assert.equal(fields(answer(futureItems(100))).Terminliste.split('\n').length, 100);
  });

  test('a type name of 256 characters is accepted', () => {
    assert.match(fields(answer([item('a-1', '2026-03-05T08:30:00Z', { typeName: 'x'.repeat(256) })])).Terminliste, /x{256}$/);
  });

  // [case, items]
  const noFuture = [
    ['only past appointments', [item('a-1', '2026-02-01T09:00:00Z')]],
    ['no appointments', []],
  ];
  for (const [name, items] of noFuture) {
    test(`${name} give the texts for no future appointment`, () => {
      assert.deepEqual(fields(answer(items)),
        { Terminliste: 'Keine zukünftigen Termine.', NaechsterTermin: 'Kein zukünftiger Termin.' });
    });
  }

  const future = '2026-03-05T08:30:00Z';
  // [case, answer, options]
  const empty = [
    ['101 items', answer(futureItems(101)), {}],
    ['an item that is not active', answer([item('a-1', future), item('a-2', future, { status: 'cancelled' })]), {}],
    ['a duplicated id', answer([item('a-1', future), item('a-1', '2026-03-06T08:30:00Z')]), {}],
    ['an item without id', answer([item(undefined, future)]), {}],
    ['"{" in a type name', answer([item('a-1', future, { typeName: 'Kontrolle {Vorname}' })]), {}],
    ['"}" in a type name', answer([item('a-1', future, { typeName: 'Kontrolle}' })]), {}],
    ['a control character in a type name', answer([item('a-1', future, { typeName: 'Kon\ttrolle' })]), {}],
    ['DEL in a type name', answer([item('a-1', future, { typeName: 'Kontrolle\u007f' })]), {}],
    ['a type name of 257 characters', answer([item('a-1', future, { typeName: 'x'.repeat(257) })]), {}],
    ['a type name that is not a text', answer([item('a-1', future, { typeName: null })]), {}],
    ['an unreadable start, even in the past', answer([item('a-1', future), item('a-2', 'gestern')]), {}],
    ['an incomplete list', answer([item('a-1', future)], { complete: false }), {}],
    ['a list of another patient', answer([item('a-1', future)], { patientId: 'p-2' }), {}],
    ['a list of another group', answer([item('a-1', future)], { groupId: 'g-2' }), {}],
    ['items that are not a list', answer({ 0: item('a-1', future) }), {}],
    ['no patient id', answer([item('a-1', future)], {}, {}), {}],
    ['no template appointments', { available: true, patient: { id: 'p-1' } }, {}],
    ['no group given', answer([item('a-1', future)]), { groupId: '' }],
    ['a time that is not finite', answer([item('a-1', future)]), { now: Number.NaN }],
    ['no answer', null, {}],
  ];
  for (const [name, value, options] of empty) {
    test(`${name} give no values`, () => assert.deepEqual(fields(value, options), {}));
  }
});
