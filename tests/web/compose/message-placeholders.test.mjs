// The placeholder catalogue on the real module: conversion between display and wire forms per
// area, the area lists and definitions, and the fit rule the chips use.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  allowed,
  allowedPlaceholderPatterns,
  allowedPlaceholders,
  areas,
  definitionsFor,
  placeholderDefinitions,
  samples,
  Samples,
  toDisplay,
  toWire,
} from '../../../web/message-placeholders.mjs';
import { insertionFits } from '../../../web/placeholder-chips.mjs';

const AREAS = ['messages', 'recalls', 'patientLists', 'invoices', 'mailLayout', 'invoiceSms'];

describe('toWire', () => {
  // [area, text, converted text, unknown names]
  const cases = [
    ['recalls', 'Hallo {Vorname}', 'Hallo {{vorname}}', []],
    ['recalls', '{Recall} und {Recall-Typ}', '{{recall}} und {{recall}}', []],
    ['recalls', '{Recall-Datum} {Datum}', '{{datum}} {Datum}', ['Datum']],
    ['recalls', '{{VORNAME}} {{Nachname}}', '{{vorname}} {{nachname}}', []],
    ['patientLists', '{{VORNAME}} {Vorname}', '{{VORNAME}} {{vorname}}', ['VORNAME']],
    ['mailLayout', '{Praxis} {Abrechnungsgruppe} {Telefon}', '{{KV_GRUPPE}} {{KV_GRUPPE}} {{ORT_TELEFON}}', []],
    ['mailLayout', '{Betriebsstätte}, {Straße} {Hausnummer}, {PLZ} {Ort}, {E-Mail}',
      '{{ORT_NAME}}, {{ORT_STRASSE}} {{ORT_HAUSNUMMER}}, {{ORT_PLZ}} {{ORT_ORT}}, {{ORT_EMAIL}}', []],
    ['mailLayout', '{{kv_gruppe}}', '{{kv_gruppe}}', ['kv_gruppe']],
    ['messages', '{Praxis} {Telefon}', '{Praxis} {Telefon}', []],
    ['messages', '{Nächster Termin}', '{NaechsterTermin}', []],
    ['messages', '{Altes Datum-12} {AltesDatum-3} {Datum-2} {Alte Uhrzeit-1}',
      '{AltesDatum-12} {AltesDatum-3} {Datum-2} {AlteUhrzeit-1}', []],
    ['messages', '{Termintyp-2} {Datum-} {Datum-x} {Termintyp-2}', '{Termintyp-2} {Datum-} {Datum-x} {Termintyp-2}',
      ['Termintyp-2', 'Datum-', 'Datum-x']],
    ['messages', '{{vorname}}', '{{vorname}}', ['vorname']],
    ['invoices', '{Empfänger}, {Praxis}: {Dokumentart} {Rechnungsnummer}',
      '{{empfaenger}}, {{praxis}}: {{dokumentart}} {{rechnungsnummer}}', []],
    ['invoiceSms', '{Praxis}: {Passwort} {Vorname}', '{{praxis}}: {{passwort}} {Vorname}', ['Vorname']],
    // A double-brace placeholder is taken as a whole, not as a single one inside braces; stray
    // braces stay where they are.
    ['messages', '{{Vorname}} {Vorname', '{{Vorname}} {Vorname', ['Vorname']],
    ['recalls', '{{{Vorname}}} {Vorname', '{{{vorname}}} {Vorname', []],
    ['recalls', '{{Vorname}', '{{{vorname}}', []],
    ['patientLists', '', '', []],
  ];
  for (const [area, text, expected, unknown] of cases) {
    test(`${area}: ${JSON.stringify(text)}`, () => {
      assert.deepEqual(toWire(text, area), { text: expected, unknown });
    });
  }
});

describe('toDisplay', () => {
  const cases = [
    ['recalls', '{{VORNAME}} {{Vorname}}', '{Vorname} {Vorname}', []],
    ['recalls', '{{recall}} am {{datum}}', '{Recall-Typ} am {Recall-Datum}', []],
    ['patientLists', '{{VORNAME}} {{vorname}}', '{{VORNAME}} {Vorname}', ['VORNAME']],
    ['mailLayout', '{{KV_GRUPPE}} · {{ORT_TELEFON}}', '{Praxis} · {Telefon}', []],
    ['messages', '{NaechsterTermin} {AltesDatum-12} {AlteUhrzeit}', '{Nächster Termin} {Altes Datum-12} {Alte Uhrzeit}', []],
    ['messages', '{Termintyp-2}', '{Termintyp-2}', ['Termintyp-2']],
    ['invoices', '{{empfaenger}} {{praxis}}', '{Empfänger} {Praxis}', []],
    ['invoiceSms', '{{passwort}} {{signatur}}', '{Passwort} {{signatur}}', ['signatur']],
  ];
  for (const [area, text, expected, unknown] of cases) {
    test(`${area}: ${JSON.stringify(text)}`, () => {
      assert.deepEqual(toDisplay(text, area), { text: expected, unknown });
    });
  }

  test('display and back to wire normalises recall case variants and keeps unknown names', () => {
    const stored = '{{VORNAME}}, {{Recall}} am {{datum}} {Termin}';
    assert.deepEqual(toWire(toDisplay(stored, 'recalls').text, 'recalls'), {
      text: '{{vorname}}, {{recall}} am {{datum}} {Termin}',
      unknown: ['Termin'],
    });
  });

  test('every offered placeholder of every area goes to wire and back unchanged', () => {
    for (const area of AREAS) {
      for (const definition of definitionsFor(area, { includeLegacy: true })) {
        const display = `{${definition.display}}`;
        assert.equal(toWire(display, area).text, definition.wire, `${area} ${definition.name}`);
        assert.equal(toDisplay(definition.wire, area).text, display, `${area} ${definition.name}`);
      }
    }
  });
});

test('a bad area or text is a type error of the caller', () => {
  for (const convert of [toWire, toDisplay]) {
    assert.throws(() => convert('x', 'sms'), { name: 'TypeError', message: 'placeholder_area_invalid: sms' });
    assert.throws(() => convert('x', 'toString'), { name: 'TypeError', message: 'placeholder_area_invalid: toString' });
    assert.throws(() => convert(null, 'messages'), { name: 'TypeError', message: 'placeholder_text_invalid' });
  }
  assert.throws(() => allowed(undefined), { message: 'placeholder_area_invalid: undefined' });
  assert.throws(() => definitionsFor('mail'), { message: 'placeholder_area_invalid: mail' });
});

describe('area lists and definitions', () => {
  const names = (definitions) => definitions.map((definition) => definition.name);

  test('invoices offer neither Praxis nor Empfänger unless legacy ones are asked for; invoiceSms offers Praxis', () => {
    assert.deepEqual(names(definitionsFor('invoices')), ['Anrede', 'Vorname', 'Nachname', 'Signatur', 'Rechnungsnummer', 'Dokumentart']);
    assert.deepEqual(names(definitionsFor('invoices', { includeLegacy: true })).slice(-2), ['Empfaenger', 'Praxis']);
    assert.deepEqual(names(definitionsFor('invoiceSms')), ['Praxis', 'Rechnungsnummer', 'Dokumentart', 'Passwort']);
  });

  test('allowed display forms in area order; numbered patterns only in messages', () => {
    assert.deepEqual(allowed('messages'), [
      'Anrede', 'Vorname', 'Nachname', 'Terminliste', 'Signatur', 'Datum', 'Uhrzeit', 'Termintyp',
      'Patientenhinweis', 'Nächster Termin', 'Altes Datum', 'Alte Uhrzeit', 'Telefon',
    ]);
    assert.deepEqual(allowed('mailLayout'), ['Praxis', 'Betriebsstätte', 'Straße', 'Hausnummer', 'PLZ', 'Ort', 'Telefon', 'E-Mail']);
    assert.deepEqual(allowedPlaceholderPatterns.messages, ['Datum-N', 'Uhrzeit-N', 'Altes Datum-N', 'Alte Uhrzeit-N']);
    for (const area of AREAS.slice(1)) assert.deepEqual(allowedPlaceholderPatterns[area], [], area);
    assert.deepEqual(allowedPlaceholders.recalls, areas.recalls.allowed);
  });

  test('a definition carries the area\'s wire form and the sample; copies leave the tables alone', () => {
    assert.deepEqual(definitionsFor('recalls')[4], { name: 'Recall', display: 'Recall-Typ', wire: '{{recall}}', sample: 'Vorsorge', legacy: false });
    assert.deepEqual(placeholderDefinitions.Praxis.wire, {
      messages: '{Praxis}', recalls: '{{praxis}}', patientLists: '{{praxis}}', invoices: '{{praxis}}', invoiceSms: '{{praxis}}',
    });
    const copy = definitionsFor('messages');
    copy[0].display = 'Geändert';
    allowed('messages').push('Neu');
    assert.equal(areas.messages.definitions[0].display, 'Anrede');
    assert.equal(areas.messages.allowed.length, 13);
  });

  test('the published tables are frozen through and through', () => {
    for (const table of [areas, areas.messages, areas.messages.definitions, areas.messages.definitions[0],
      placeholderDefinitions, placeholderDefinitions.Vorname.wire, samples, allowedPlaceholders.invoices,
      allowedPlaceholderPatterns.messages]) {
      assert.ok(Object.isFrozen(table));
    }
    assert.equal(Samples, samples);
  });

  test('samples as written, the recipient made of the sample names', () => {
    assert.equal(samples.Anrede, 'Frau Beispiel');
    assert.equal(samples.Nachname, 'Beispiel');
    assert.equal(samples.Empfaenger, `${samples.Vorname} Beispiel`);
    assert.equal(samples.Terminliste, '12.10.2026, 09:30 · Kontrolle\n19.10.2026, 11:00 · Besprechung');
    assert.equal(samples.NaechsterTermin, '12.10.2026 · 09:30 Uhr');
    assert.match(samples.Passwort, /^[A-ZÄÖÜ][a-zäöüß]+(-[A-ZÄÖÜ][a-zäöüß]+){2}-[0-9]{4}$/);
    assert.equal(samples.Rechnungsnummer, 'BEISPIEL-2026-0042');
  });
});

describe('insertionFits', () => {
  const field = (length, maxLength, selectionStart = length, selectionEnd = selectionStart) =>
    ({ value: 'a'.repeat(length), maxLength, selectionStart, selectionEnd });
  // [field, text, fits]
  const cases = [
    [field(155, 160, 0, 3), '{Vorname}', false],
    [field(155, 160, 0, 4), '{Vorname}', true],
    [field(155, 160, 100, 104), '{Vorname}', true],
    [field(155, -1), 'x'.repeat(1000), true],
    [field(0, 0), '', true],
    [field(0, 0), 'x', false],
    // Fields without a selection count as if the caret stood at the end.
    [field(155, 160, null, null), '{Vorname}', false],
    [field(150, 160, null, null), '{Vorname}', true],
    [field(155, 160, 0, null), '{Vorname}', true],
  ];
  for (const [index, [input, text, fits]] of cases.entries()) {
    test(`case ${index + 1}: ${input.value.length} of ${input.maxLength}, selection ${input.selectionStart}–${input.selectionEnd}`, () => {
      assert.equal(insertionFits(input, text), fits);
    });
  }
});
