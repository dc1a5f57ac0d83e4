// SMS analysis, part progress, placeholder filling, the message body, the template list check and
// the count label: tables of cases against the real modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { analyzeSms, gsm7Units, placeholders, resolveText, validateTemplates } from '../../../web/sms-core.mjs';
import { smsPartProgress } from '../../../web/sms-part-progress.mjs';
import { composeMessage } from '../../../web/message-composition.mjs';
import { quantityLabel } from '../../../web/quantity-label.mjs';

const a = (count) => 'a'.repeat(count);
const EMOJI = '😀';

describe('character sets', () => {
  test('127 basic characters count 1 and the 10 extension characters count 2; nothing else has a GSM-7 form', () => {
    const byUnits = { 1: [], 2: [] };
    for (let code = 0; code <= 0xffff; code += 1) {
      const units = gsm7Units(String.fromCharCode(code));
      if (units !== null) byUnits[units].push(String.fromCharCode(code));
    }
    assert.equal(byUnits[1].length, 127);
    assert.deepEqual(byUnits[2].sort(), ['\f', '[', '\\', ']', '^', '{', '|', '}', '~', '€'].sort());
  });

  // [case, text, encoding]
  const rows = [
    ['0x09 is the capital Ç', 'Ç', 'GSM-7'],
    ['the small ç has no GSM-7 form', 'ç', 'Unicode'],
    ['line feed and carriage return', 'a\r\nb', 'GSM-7'],
    ['the Greek capitals', 'ΔΦΓΛΩΠΨΣΘΞ', 'GSM-7'],
    ['the Latin A is not the Greek Alpha', 'Α', 'Unicode'],
    ['German letters and the paragraph sign', 'ÄÖÜäöüß§', 'GSM-7'],
    ['the currency sign and the dollar', '¤$', 'GSM-7'],
    ['the escape code itself', '\u001b', 'Unicode'],
    ['a tab', '\t', 'Unicode'],
    ['one accented letter turns the whole text', `${a(100)}é${a(10)}á`, 'Unicode'],
  ];
  for (const [name, text, encoding] of rows) {
    test(name, () => assert.equal(analyzeSms(text).encoding, encoding));
  }
});

describe('analyzeSms', () => {
  // [case, text, {characters, units, encoding, parts, capacity, remaining}, fills of the parts]
  const rows = [
    ['the empty text', '', { characters: 0, units: 0, encoding: 'GSM-7', parts: 0, capacity: 160, remaining: 160 }, []],
    ['160 characters fill one part', a(160), { characters: 160, units: 160, encoding: 'GSM-7', parts: 1, capacity: 160, remaining: 0 }, [160]],
    ['161 characters take two', a(161), { characters: 161, units: 161, encoding: 'GSM-7', parts: 2, capacity: 153, remaining: 145 }, [153, 8]],
    ['€ counts 2', `${a(159)}€`, { characters: 160, units: 161, encoding: 'GSM-7', parts: 2, capacity: 153, remaining: 145 }, [153, 8]],
    ['€ on the 153rd unit moves whole to part 2', `${a(152)}€${a(7)}`, { characters: 160, units: 161, encoding: 'GSM-7', parts: 2, capacity: 153, remaining: 144 }, [152, 9]],
    ['459 units take 3 parts', a(459), { characters: 459, units: 459, encoding: 'GSM-7', parts: 3, capacity: 153, remaining: 0 }, [153, 153, 153]],
    ['460 units take 4 parts', a(460), { characters: 460, units: 460, encoding: 'GSM-7', parts: 4, capacity: 153, remaining: 152 }, [153, 153, 153, 1]],
    ['ā and 69 more fill one Unicode part', `ā${a(69)}`, { characters: 70, units: 70, encoding: 'Unicode', parts: 1, capacity: 70, remaining: 0 }, [70]],
    ['ā and 70 more take 67 + 4', `ā${a(70)}`, { characters: 71, units: 71, encoding: 'Unicode', parts: 2, capacity: 67, remaining: 63 }, [67, 4]],
    ['an emoji ending the one part counts 2', `${a(68)}${EMOJI}`, { characters: 69, units: 70, encoding: 'Unicode', parts: 1, capacity: 70, remaining: 0 }, [70]],
    ['an emoji on the 67th unit is not split', `${a(66)}${EMOJI}${a(10)}`, { characters: 77, units: 78, encoding: 'Unicode', parts: 2, capacity: 67, remaining: 55 }, [66, 12]],
    ['an emoji alone', EMOJI, { characters: 1, units: 2, encoding: 'Unicode', parts: 1, capacity: 70, remaining: 68 }, [2]],
  ];
  for (const [name, text, expected, fills] of rows) {
    test(`${name}: the numbers and the part fills`, () => {
      const analysis = analyzeSms(text);
      const { unicodeCharacters, exceedsLimit, priceMilliEuro, ...numbers } = analysis;
      assert.deepEqual(numbers, expected);
      assert.equal(priceMilliEuro, null);
      assert.deepEqual(smsPartProgress(text).parts, fills);
    });
  }

  test('the fields in their order', () => {
    assert.deepEqual(Object.keys(analyzeSms('Hallo')), [
      'characters', 'units', 'encoding', 'parts', 'capacity', 'remaining', 'unicodeCharacters', 'exceedsLimit', 'priceMilliEuro',
    ]);
  });

  // [case, text, options, exceedsLimit]
  const limits = [
    ['459 units are within 3 parts', a(459), undefined, false],
    ['460 units exceed 3 parts', a(460), undefined, true],
    ['457 units and a € fit 3 parts', `${a(457)}€`, undefined, false],
    ['458 units take 4 parts when three € each end a part', `${a(152)}€${a(150)}€${a(150)}€`, undefined, true],
    ['a limit of 1', a(161), { maxParts: 1 }, true],
    ['a limit of 4', a(460), { maxParts: 4 }, false],
  ];
  for (const [name, text, options, expected] of limits) {
    test(`limit: ${name}`, () => assert.equal(analyzeSms(text, options).exceedsLimit, expected));
  }

  // [case, text, price, expected]
  const prices = [
    ['79 per part and 2 parts', a(161), 79, 158],
    ['the empty text costs 0', '', 79, 0],
    ['a price of 0', a(10), 0, 0],
    ['the largest safe price', 'a', Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
    ['a negative price', a(161), -1, null],
    ['a fraction', a(161), 1.5, null],
    ['a price as text', a(161), '79', null],
    ['beyond safe integers', 'a', 2 ** 53, null],
    ['NaN', 'a', Number.NaN, null],
  ];
  for (const [name, text, price, expected] of prices) {
    test(`price: ${name}`, () => assert.equal(analyzeSms(text, { priceMilliEuro: price }).priceMilliEuro, expected));
  }

  test('unicodeCharacters: at most 8 distinct offenders in order of first appearance; none for GSM-7', () => {
    const text = `ā${EMOJI}ēāīōūǖ${EMOJI}ǘǚǜ €`;
    assert.deepEqual(analyzeSms(text).unicodeCharacters, ['ā', EMOJI, 'ē', 'ī', 'ō', 'ū', 'ǖ', 'ǘ']);
    assert.deepEqual(analyzeSms('Grüße € {x}').unicodeCharacters, []);
  });

  test('a Unicode text counts its extension characters as one unit each', () => {
    const analysis = analyzeSms('ā€{}');
    assert.equal(analysis.units, 4);
    assert.deepEqual(analysis.unicodeCharacters, ['ā']);
  });
});

describe('smsPartProgress', () => {
  test('the empty text: no parts, one part of room', () => {
    assert.deepEqual(smsPartProgress(''), { used: 0, capacity: 160, totalCapacity: 160, parts: [] });
  });

  // [case, text, expected]
  const rows = [
    ['one GSM-7 part', `Hallo €`, { used: 8, capacity: 160, totalCapacity: 160, parts: [8] }],
    ['three GSM-7 parts', a(307), { used: 307, capacity: 153, totalCapacity: 459, parts: [153, 153, 1] }],
    ['two Unicode parts with an emoji at the seam', `ā${a(65)}${EMOJI}${a(3)}`, { used: 71, capacity: 67, totalCapacity: 134, parts: [66, 5] }],
  ];
  for (const [name, text, expected] of rows) {
    test(name, () => assert.deepEqual(smsPartProgress(text), expected));
  }

  test('takes the analysis the caller holds', () => {
    const text = `${a(152)}€${a(7)}`;
    assert.deepEqual(smsPartProgress(text, analyzeSms(text)), { used: 161, capacity: 153, totalCapacity: 306, parts: [152, 9] });
  });
});

describe('resolveText', () => {
  test('the ten placeholders in their order', () => {
    assert.deepEqual(placeholders, [
      'Anrede', 'Vorname', 'Nachname', 'Praxis', 'Telefon', 'Datum', 'Uhrzeit', 'Terminliste', 'NaechsterTermin', 'Signatur',
    ]);
  });

  // [case, text, values, expected]
  const rows = [
    ['fills known names unchanged', 'Hallo {Anrede} {Nachname}, am {Datum}.', { Anrede: 'Frau', Nachname: ' Muster ', Datum: '02.02.2027' },
      { text: 'Hallo Frau  Muster , am 02.02.2027.', missing: [] }],
    ['a blank value leaves the placeholder', 'Hallo {Vorname}', { Vorname: '   ' }, { text: 'Hallo {Vorname}', missing: ['Vorname'] }],
    ['a value that is not text', 'Am {Datum}', { Datum: 5 }, { text: 'Am {Datum}', missing: ['Datum'] }],
    ['an unknown name is missing even with a value', 'Ihr {Termintyp}', { Termintyp: 'Kontrolle' }, { text: 'Ihr {Termintyp}', missing: ['Termintyp'] }],
    ['each missing name once, in order', '{Vorname} {Praxis} {Vorname}', {}, { text: '{Vorname} {Praxis} {Vorname}', missing: ['Vorname', 'Praxis'] }],
    ['an opening brace never closed', 'Hallo {Vorname', { Vorname: 'Anna' }, { text: 'Hallo {Vorname', missing: ['Unvollständiger Platzhalter'] }],
    ['a lone closing brace', 'Hallo }', {}, { text: 'Hallo }', missing: ['Unvollständiger Platzhalter'] }],
    ['empty braces are no placeholder', 'Hallo {}', {}, { text: 'Hallo {}', missing: ['Unvollständiger Platzhalter'] }],
    ['a brace inside an inserted value', 'Hallo {Vorname}', { Vorname: 'An{na' }, { text: 'Hallo An{na', missing: ['Unvollständiger Platzhalter'] }],
    ['replacement patterns in a value stay literal', '{Praxis}', { Praxis: "$& $1 $'" }, { text: "$& $1 $'", missing: [] }],
    ['no values at all', 'Ohne Platzhalter', undefined, { text: 'Ohne Platzhalter', missing: [] }],
  ];
  for (const [name, text, values, expected] of rows) {
    test(name, () => assert.deepEqual(resolveText(text, values), expected));
  }
});

describe('composeMessage', () => {
  // [case, text, values, signature, expected]
  const rows = [
    ['appends the signature after one blank line', 'Hallo {Vorname}', { Vorname: 'Anna' }, 'Praxis Dr. Beispiel',
      { text: 'Hallo Anna\n\nPraxis Dr. Beispiel', missing: [] }],
    ['places it where {Signatur} stands, once', 'Hallo\n{Signatur}\nTschüss', {}, 'Ihr Team',
      { text: 'Hallo\nIhr Team\nTschüss', missing: [] }],
    ['the argument wins over a Signatur among the values', '{Signatur}', { Signatur: 'alt' }, 'neu', { text: 'neu', missing: [] }],
    ['a blank text stays blank', '  ', {}, 'Ihr Team', { text: '  ', missing: [] }],
    ['{Signatur} with an empty signature is missing, nothing appended', 'Hallo {Signatur}', {}, '',
      { text: 'Hallo {Signatur}', missing: ['Signatur'] }],
    ['a blank signature is not appended', 'Hallo', {}, '  ', { text: 'Hallo', missing: [] }],
    ['missing reports the text, not the appended signature', 'Hallo {Vorname}', {}, 'Team {Praxis}',
      { text: 'Hallo {Vorname}\n\nTeam {Praxis}', missing: ['Vorname'] }],
  ];
  for (const [name, text, values, signature, expected] of rows) {
    test(name, () => assert.deepEqual(composeMessage(text, values, signature), expected));
  }
});

describe('validateTemplates', () => {
  const entry = (fields = {}) => ({ id: 'tpl-1', name: 'Termin', text: 'Hallo {Vorname}', ...fields });
  const TOO_MANY = 'Maximal 100 Vorlagen erlaubt.';
  const BAD_ENTRY = 'Name und Text prüfen (max. 80 / 4000 Zeichen).';
  const BAD_PLACEHOLDER = 'Unbekannter oder unvollständiger Platzhalter.';
  const DUPLICATE = 'Doppelte Vorlagen-ID.';
  const many = (count) => Array.from({ length: count }, (_, index) => entry({ id: `t${index}` }));

  test('trims names, leaves texts untouched, drops other fields, keeps the order', () => {
    const list = [
      entry({ id: 'b_2', name: '  Recall  ', text: '  {Anrede} {Nachname}\n{Signatur} ', channel: 'sms' }),
      entry({ id: 'A-1' }),
    ];
    assert.deepEqual(validateTemplates(list), [
      { id: 'b_2', name: 'Recall', text: '  {Anrede} {Nachname}\n{Signatur} ' },
      { id: 'A-1', name: 'Termin', text: 'Hallo {Vorname}' },
    ]);
  });

  test('accepts the limits: 100 entries, an id of 80, a name of 80, a text of 4000', () => {
    assert.equal(validateTemplates(many(100)).length, 100);
    assert.equal(validateTemplates([entry({ id: 'x'.repeat(80), name: 'n'.repeat(80), text: 't'.repeat(4000) })]).length, 1);
  });

  // [case, list, message]
  const refusals = [
    ['101 entries', many(101), TOO_MANY],
    ['not an array', { 0: entry() }, TOO_MANY],
    ['an entry that is not an object', [null], BAD_ENTRY],
    ['an id of 81 characters', [entry({ id: 'x'.repeat(81) })], BAD_ENTRY],
    ['an id with a blank', [entry({ id: 'tpl 1' })], BAD_ENTRY],
    ['an empty id', [entry({ id: '' })], BAD_ENTRY],
    ['a name of 81 characters', [entry({ name: 'n'.repeat(81) })], BAD_ENTRY],
    ['a name of 80 characters plus blanks around it', [entry({ name: ` ${'n'.repeat(79)} ` })], BAD_ENTRY],
    ['a blank name', [entry({ name: ' ' })], BAD_ENTRY],
    ['a text of 4001 characters', [entry({ text: 't'.repeat(4001) })], BAD_ENTRY],
    ['a blank text', [entry({ text: '\n' })], BAD_ENTRY],
    ['a placeholder outside the ten', [entry({ text: 'Ihr {Termintyp}' })], BAD_PLACEHOLDER],
    ['a lone closing brace', [entry({ text: 'Hallo }' })], BAD_PLACEHOLDER],
    ['an unclosed brace', [entry({ text: 'Hallo {Vorname' })], BAD_PLACEHOLDER],
    ['two entries with the same id', [entry(), entry({ name: 'Andere' })], DUPLICATE],
  ];
  for (const [name, list, message] of refusals) {
    test(`refuses ${name}`, () => assert.throws(() => validateTemplates(list), { message }));
  }
});

describe('quantityLabel', () => {
  // [count, expected]
  const rows = [[0, '0 SMS-Teile'], [1, '1 SMS-Teil'], [2, '2 SMS-Teile'], [1.5, '1.5 SMS-Teile']];
  for (const [count, expected] of rows) {
    test(`${count}`, () => assert.equal(quantityLabel(count, 'SMS-Teil', 'SMS-Teile'), expected));
  }

  test('with a German number format', () => {
    const format = (value) => new Intl.NumberFormat('de-DE').format(value);
    assert.equal(quantityLabel(12345, 'Patient', 'Patienten', format), '12.345 Patienten');
  });
});
