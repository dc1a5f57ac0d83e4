// Recall and patient-selection templates: the record and list rules, the choice of the template
// for a send, the recall SMS with its signature as it is sent, and the list a save sends.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PATIENT_SELECTION_TEMPLATE_DEFAULTS,
  selectPatientSelectionTemplate,
  selectionListWithSaved,
  validatePatientSelectionTemplates,
} from '../../../web/patient-selection-template-core.mjs';
import {
  RECALL_TEMPLATE_DEFAULTS,
  recallListWithSaved,
  recallSmsWithSignature,
  selectRecallTemplate,
  validateRecallTemplates,
} from '../../../web/recall-template-core.mjs';

const RECALL_INVALID = { message: 'recall_template_invalid' };
const SELECTION_INVALID = { message: 'selection_template_invalid' };

const sms = (changes = {}) => ({
  id: 'sms_1', name: 'Erinnerung', channel: 'sms', recallTypeId: null, isDefault: false, subject: '',
  text: 'Guten Tag {{anrede}}, Ihr {{recall}} ist fällig.', ...changes,
});
const mail = (changes = {}) => ({
  id: 'mail_1', name: 'Erinnerung per Mail', channel: 'email', recallTypeId: null, isDefault: false,
  subject: 'Ihre Vorsorge in {{praxis}}', text: 'Guten Tag {{vorname}} {{nachname}},\n\nbitte melden.\n\n{{signatur}}', ...changes,
});

describe('recall template list rules', () => {
  const refused = [
    ['201 templates', Array.from({ length: 201 }, (_, index) => sms({ id: `t${index}` }))],
    ['the id "auto"', [sms({ id: 'auto' })]],
    ['the id "custom"', [sms({ id: 'custom' })]],
    ['an id of 81 characters', [sms({ id: 'a'.repeat(81) })]],
    ['an id with a dot', [sms({ id: 'a.b' })]],
    ['a name with a tab', [sms({ name: 'Vor\tsorge' })]],
    ['a blank name', [sms({ name: '   ' })]],
    ['a name of 81 characters', [sms({ name: 'n'.repeat(81) })]],
    ['an SMS with a subject', [sms({ subject: 'Betreff' })]],
    ['an e-mail without a subject', [mail({ subject: ' ' })]],
    ['an e-mail subject with a line break', [mail({ subject: 'Ihre\nVorsorge' })]],
    ['an e-mail subject with {{signatur}}', [mail({ subject: 'Gruß {{signatur}}' })]],
    ['an e-mail subject of 161 characters', [mail({ subject: 's'.repeat(161) })]],
    ['a text with a tab', [sms({ text: 'Guten\tTag' })]],
    ['a text with a lone carriage return', [sms({ text: 'Guten\rTag' })]],
    ['a blank text', [sms({ text: ' \n ' })]],
    ['an SMS text of 3501 characters', [sms({ text: 'x'.repeat(3501) })]],
    ['an e-mail text of 10001 characters', [mail({ text: 'x'.repeat(10_001) })]],
    ['{{Vorname}}', [sms({ text: 'Hallo {{Vorname}}' })]],
    ['{Vorname}', [sms({ text: 'Hallo {Vorname}' })]],
    ['a lone brace', [sms({ text: 'Hallo { Welt' })]],
    ['an unknown placeholder', [sms({ text: 'Hallo {{telefon}}' })]],
    ['a default bound to a recall type', [sms({ isDefault: true, recallTypeId: 'vorsorge' })]],
    ['a bad recall type id', [sms({ recallTypeId: 'vor sorge' })]],
    ['a channel "fax"', [sms({ channel: 'fax' })]],
    ['a missing field', [(({ subject, ...rest }) => rest)(sms())]],
    ['an extra field', [sms({ extra: 1 })]],
    ['a string default flag', [sms({ isDefault: 'true' })]],
    ['two templates with one id', [sms(), mail({ id: 'sms_1' })]],
    ['two SMS defaults', [sms({ isDefault: true }), sms({ id: 'sms_2', isDefault: true })]],
    ['two SMS templates for one recall type', [sms({ recallTypeId: 'impfung' }), sms({ id: 'sms_2', recallTypeId: 'impfung' })]],
    ['no list', { templates: [] }],
  ];
  for (const [name, list] of refused) {
    test(`refuses ${name}`, () => assert.throws(() => validateRecallTemplates(list), RECALL_INVALID));
  }

  const passed = [
    ['200 templates', Array.from({ length: 200 }, (_, index) => sms({ id: `t${index}` }))],
    ['one default per channel', [sms({ isDefault: true }), mail({ isDefault: true })]],
    ['one recall type in two channels', [sms({ recallTypeId: 'impfung' }), mail({ recallTypeId: 'impfung' })]],
    ['an id of 80 characters', [sms({ id: 'a'.repeat(80) })]],
    ['every recall placeholder', [sms({ text: '{{anrede}} {{vorname}} {{nachname}} {{praxis}} {{recall}} {{datum}} {{signatur}}' })]],
  ];
  for (const [name, list] of passed) {
    test(`takes ${name}`, () => assert.equal(validateRecallTemplates(list).length, list.length));
  }

  test('stores the name trimmed and line ends as line feeds, in input order', () => {
    const list = validateRecallTemplates([mail({ name: '  Mail  ', text: 'Zeile 1\r\nZeile 2' }), sms()]);
    assert.deepEqual(list.map((entry) => [entry.id, entry.name, entry.text]),
      [['mail_1', 'Mail', 'Zeile 1\nZeile 2'], ['sms_1', 'Erinnerung', sms().text]]);
  });
});

describe('choosing the recall template', () => {
  const bound = sms({ id: 'bound_a', recallTypeId: 'type_a' });
  const fallback = sms({ id: 'default_d', isDefault: true });
  const list = [bound, fallback];
  const cases = [
    ['sms', 'type_a', 'auto', 'bound_a'],
    ['sms', 'type_b', 'auto', 'default_d'],
    ['sms', null, 'auto', 'default_d'],
    ['email', 'type_a', 'auto', null],
    ['sms', 'type_b', 'bound_a', 'bound_a'],
  ];
  for (const [channel, type, choice, id] of cases) {
    test(`${channel}, type ${type}, choice ${choice} → ${id ?? 'built-in'}`, () => {
      const chosen = selectRecallTemplate(list, channel, type, choice);
      assert.equal(chosen.id, id);
      if (id === null) assert.deepEqual(chosen, RECALL_TEMPLATE_DEFAULTS.email);
    });
  }

  test('the built-in text is a copy', () => {
    assert.notEqual(selectRecallTemplate([], 'sms'), RECALL_TEMPLATE_DEFAULTS.sms);
  });

  test('an e-mail template named for the SMS channel is not found', () => {
    assert.throws(() => selectRecallTemplate([bound, mail()], 'sms', null, 'mail_1'), { message: 'recall_template_not_found' });
  });

  test('a bad channel or recall type is refused', () => {
    assert.throws(() => selectRecallTemplate(list, 'fax'), RECALL_INVALID);
    assert.throws(() => selectRecallTemplate(list, 'sms', 'a b'), RECALL_INVALID);
  });
});

describe('a recall SMS with its signature, as it is sent', () => {
  const upper = (piece) => piece.toUpperCase();
  const cases = [
    ['appended after a blank line', 'Guten Tag {{anrede}},', 'Ihr Praxisteam', undefined, 'Guten Tag {{anrede}},\n\nIhr Praxisteam'],
    ['placed where it stands, not appended', 'Hallo {{signatur}} und {{signatur}}', 'Team', undefined, 'Hallo Team und Team'],
    ['the other placeholders filled, the signature left as it is', 'a {{signatur}} b', 'x{{vorname}}', upper, 'A x{{vorname}} B'],
    ['the text filled before the signature is appended', 'guten tag', 'Team', upper, 'GUTEN TAG\n\nTeam'],
    ['a blank signature appends nothing', 'Guten Tag', ' ', undefined, 'Guten Tag'],
    ['a blank signature in its place leaves it out', 'Guten Tag {{signatur}}', '', undefined, 'Guten Tag '],
    ['a blank text gets no signature', '  ', 'Ihr Praxisteam', undefined, '  '],
  ];
  for (const [name, text, signature, fill, sent] of cases) {
    test(name, () => assert.equal(recallSmsWithSignature(text, signature, fill), sent));
  }
});

describe('the list a recall save sends', () => {
  test('a new default takes the flag from the channel\'s other default only', () => {
    const list = [sms({ id: 'old', isDefault: true }), mail({ isDefault: true }), sms({ id: 'typed', recallTypeId: 'impfung' })];
    const saved = recallListWithSaved(list, sms({ id: 'new', isDefault: true }));
    assert.deepEqual(saved.map((entry) => [entry.id, entry.isDefault]),
      [['old', false], ['mail_1', true], ['typed', false], ['new', true]]);
  });

  test('an edited template moves to the end', () => {
    const saved = recallListWithSaved([sms({ id: 'a' }), sms({ id: 'b' })], sms({ id: 'a', name: 'Neu' }));
    assert.deepEqual(saved.map((entry) => [entry.id, entry.name]), [['b', 'Erinnerung'], ['a', 'Neu']]);
  });

  test('a second override of one type and channel is refused before sending', () => {
    assert.throws(() => recallListWithSaved([sms({ id: 'a', recallTypeId: 'impfung' })], sms({ id: 'b', recallTypeId: 'impfung' })),
      { message: 'recall_template_duplicate_override' });
    assert.equal(recallListWithSaved([sms({ id: 'a', recallTypeId: 'impfung' })], mail({ recallTypeId: 'impfung' })).length, 2);
  });
});

describe('patient-selection templates', () => {
  const template = (changes) => sms({ text: 'Guten Tag {{anrede}}, {{signatur}}', ...changes });

  test('refuses {{recall}}, {{datum}} and a recall type; takes the personal placeholders', () => {
    assert.throws(() => validatePatientSelectionTemplates([template({ text: 'Ihr {{recall}}' })]), SELECTION_INVALID);
    assert.throws(() => validatePatientSelectionTemplates([template({ text: 'Am {{datum}}' })]), SELECTION_INVALID);
    assert.throws(() => validatePatientSelectionTemplates([template({ recallTypeId: 'impfung' })]), SELECTION_INVALID);
    assert.throws(() => validatePatientSelectionTemplates([template({ id: 'auto' })]), SELECTION_INVALID);
    assert.equal(validatePatientSelectionTemplates([mail()]).length, 1);
  });

  test('the choice: the channel default, else the built-in text; a named template of another channel is not found', () => {
    const list = [template({ id: 'd', isDefault: true }), mail()];
    assert.equal(selectPatientSelectionTemplate(list, 'sms').id, 'd');
    assert.deepEqual(selectPatientSelectionTemplate(list, 'email'), PATIENT_SELECTION_TEMPLATE_DEFAULTS.email);
    assert.equal(selectPatientSelectionTemplate(list, 'email', 'mail_1').id, 'mail_1');
    assert.throws(() => selectPatientSelectionTemplate(list, 'sms', 'mail_1'), { message: 'selection_template_not_found' });
    assert.throws(() => selectPatientSelectionTemplate(list, 'fax'), SELECTION_INVALID);
  });

  test('a new default takes the flag from every other template of its channel', () => {
    const saved = selectionListWithSaved([template({ id: 'a', isDefault: true }), mail({ isDefault: true })],
      template({ id: 'b', isDefault: true }));
    assert.deepEqual(saved.map((entry) => [entry.id, entry.isDefault]), [['a', false], ['mail_1', true], ['b', true]]);
  });
});
