// Invoice document types and templates: the type, filter and key rules of the invoice views, the
// content rules of the four mail templates and their rendering, the password SMS template with
// its GSM-7 transliteration and its longest case.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  INVOICE_DOCUMENT_FILTERS,
  INVOICE_DOCUMENT_TYPES,
  invoiceDocumentFields,
  invoiceDocumentFilter,
  invoiceDocumentKey,
  invoiceDocumentLabel,
  invoiceDocumentType,
  invoiceMatchesDocumentFilter,
  sameInvoiceDocument,
} from '../../../web/invoice-document-types.mjs';
import {
  DEFAULT_INVOICE_SMS_TEMPLATE,
  INVOICE_SMS_PRAXIS_MAX,
  defaultInvoiceMailTemplates,
  invoiceSmsSafeText,
  invoiceSmsWorstCase,
  invoiceTemplateUses,
  renderInvoiceMailTemplate,
  renderInvoiceSmsTemplate,
  validateInvoiceMailTemplates,
  validateInvoiceSmsTemplate,
} from '../../../web/invoice-template-core.mjs';

const TEMPLATE_INVALID = { message: 'invoice_template_invalid' };
const SMS_INVALID = { message: 'invoice_sms_template_invalid' };

const template = (changes = {}) => ({ documentType: 'invoice', subject: 'Ihre Rechnung {{rechnungsnummer}}', text: 'Guten Tag {{anrede}} {{nachname}},\n\nanbei.\n\n{{signatur}}', ...changes });
const mailValues = (changes = {}) => ({
  empfaenger: 'Mara Beispiel',
  rechnungsnummer: 'R-2026-0042',
  dokumentart: 'Rechnung',
  praxis: 'Praxis an der Linde',
  anrede: 'Frau Beispiel',
  nachname: 'Beispiel',
  signatur: 'Ihr Praxisteam\nPraxis an der Linde',
  ...changes,
});
const smsValues = (changes = {}) => ({ praxis: 'Praxis Linde', rechnungsnummer: 'R-42', dokumentart: 'Rechnung', passwort: 'Sonne-Apfel-Wolke-4821', ...changes });

describe('document types', () => {
  test('types and labels in order; absent means the invoice', () => {
    assert.deepEqual(INVOICE_DOCUMENT_TYPES.map(invoiceDocumentLabel), ['Rechnung', 'Zahlungserinnerung', '1. Mahnung', '2. Mahnung']);
    assert.equal(invoiceDocumentType(), 'invoice');
    assert.equal(invoiceDocumentType(null), 'invoice');
    for (const wrong of ['dunning', 'Invoice', '', 3]) {
      assert.throws(() => invoiceDocumentType(wrong), { message: 'invoice_document_type_invalid' }, String(wrong));
    }
  });

  test('request fields and keys: a plain invoice keeps the key of a document without a type', () => {
    assert.deepEqual(invoiceDocumentFields('invoice'), {});
    assert.deepEqual(invoiceDocumentFields(), {});
    assert.deepEqual(invoiceDocumentFields('dunning_2'), { documentType: 'dunning_2' });
    assert.equal(invoiceDocumentKey({ invoiceId: 'inv-7', revision: 3 }), '["inv-7",3]');
    assert.equal(invoiceDocumentKey({ invoiceId: 'inv-7', revision: 3, documentType: 'invoice' }), '["inv-7",3]');
    assert.equal(invoiceDocumentKey({ invoiceId: 'inv-7', revision: 3, documentType: 'dunning_1' }), '["inv-7",3,"dunning_1"]');
    assert.equal(sameInvoiceDocument({ invoiceId: 'a' }, { invoiceId: 'a', documentType: 'invoice', revision: 9 }), true);
    assert.equal(sameInvoiceDocument({ invoiceId: 'a' }, { invoiceId: 'a', documentType: 'payment_reminder' }), false);
    assert.equal(sameInvoiceDocument({ invoiceId: 'a' }, { invoiceId: 'b' }), false);
  });

  test('filters: dunning matches both dunning letters only; an unlisted filter is refused', () => {
    assert.deepEqual(INVOICE_DOCUMENT_FILTERS, ['all', 'invoice', 'payment_reminder', 'dunning', 'dunning_1', 'dunning_2']);
    assert.equal(invoiceDocumentFilter(), 'all');
    const matching = (filter) => INVOICE_DOCUMENT_TYPES.filter((type) => invoiceMatchesDocumentFilter(type, filter));
    assert.deepEqual(matching('all'), INVOICE_DOCUMENT_TYPES);
    assert.deepEqual(matching(undefined), INVOICE_DOCUMENT_TYPES);
    assert.deepEqual(matching('dunning'), ['dunning_1', 'dunning_2']);
    assert.deepEqual(matching('payment_reminder'), ['payment_reminder']);
    assert.deepEqual(matching('dunning_2'), ['dunning_2']);
    assert.equal(invoiceMatchesDocumentFilter(undefined, 'invoice'), true);
    for (const wrong of ['mahnung', 'DUNNING', '']) {
      assert.throws(() => invoiceDocumentFilter(wrong), { message: 'invoice_page_invalid' });
      assert.throws(() => invoiceMatchesDocumentFilter('invoice', wrong), { message: 'invoice_page_invalid' });
    }
  });
});

describe('mail template list', () => {
  const four = () => defaultInvoiceMailTemplates.map((entry) => ({ ...entry }));

  test('is returned in type order whatever the input order, line ends normalised', () => {
    const shuffled = [...four()].reverse();
    shuffled[0] = { ...shuffled[0], text: 'Guten Tag,\r\nanbei die Mahnung.' };
    const checked = validateInvoiceMailTemplates(shuffled);
    assert.deepEqual(checked.map((entry) => entry.documentType), INVOICE_DOCUMENT_TYPES);
    assert.equal(checked[3].text, 'Guten Tag,\nanbei die Mahnung.');
  });

  test('the defaults read as written', () => {
    assert.deepEqual(defaultInvoiceMailTemplates[0], {
      documentType: 'invoice',
      subject: 'Ihre Rechnung {{rechnungsnummer}}',
      text: 'Guten Tag {{empfaenger}},\n\nanbei erhalten Sie Ihre Rechnung {{rechnungsnummer}}.',
    });
    assert.deepEqual(defaultInvoiceMailTemplates[2], {
      documentType: 'dunning_1',
      subject: '1. Mahnung zu Ihrer Rechnung {{rechnungsnummer}}',
      text: 'Guten Tag {{empfaenger}},\n\nanbei erhalten Sie die 1. Mahnung zu Ihrer Rechnung {{rechnungsnummer}}.',
    });
    assert.equal(validateInvoiceMailTemplates(four()).length, 4);
  });

  const refusedLists = [
    ['three templates', () => four().slice(0, 3)],
    ['five templates', () => [...four(), four()[0]]],
    ['four with two invoices', () => [four()[0], four()[0], four()[2], four()[3]]],
    ['not a list', () => ({ 0: four()[0] })],
  ];
  for (const [name, list] of refusedLists) {
    test(`refuses ${name}`, () => assert.throws(() => validateInvoiceMailTemplates(list()), TEMPLATE_INVALID));
  }

  const refusedTemplates = [
    ['a subject with {{signatur}}', { subject: 'Rechnung {{signatur}}' }],
    ['a subject with a line break', { subject: 'Ihre Rechnung\n{{rechnungsnummer}}' }],
    ['a subject with a CR LF', { subject: 'Ihre Rechnung\r\n{{rechnungsnummer}}' }],
    ['a subject of 161 characters', { subject: 'x'.repeat(161) }],
    ['a blank subject', { subject: '   ' }],
    ['a text of 7001 characters', { text: 'x'.repeat(7001) }],
    ['a blank text', { text: '\n \n' }],
    ['a capitalised placeholder', { text: 'Guten Tag {{Vorname}}' }],
    ['an unknown placeholder', { text: 'Guten Tag {{passwort}}' }],
    ['a single-brace placeholder', { text: 'Guten Tag {Vorname}' }],
    ['a stray brace', { text: 'Guten Tag {{vorname}} }' }],
    ['a tab', { text: 'Guten\tTag' }],
    ['a lone carriage return', { text: 'Guten\rTag' }],
    ['an extra field', { id: 'x' }],
    ['an unknown type', { documentType: 'dunning_3' }],
    ['no type', { documentType: undefined }],
  ];
  for (const [name, change] of refusedTemplates) {
    test(`refuses a template with ${name}`, () => {
      const list = four();
      const changed = { ...list[0], ...change };
      if (change.documentType === undefined && 'documentType' in change) delete changed.documentType;
      list[0] = changed;
      assert.throws(() => validateInvoiceMailTemplates(list), TEMPLATE_INVALID);
    });
  }

  test('a subject of 160 and a text of 7000 characters pass', () => {
    const list = four();
    list[1] = { ...list[1], subject: 's'.repeat(160), text: 't'.repeat(7000) };
    assert.equal(validateInvoiceMailTemplates(list)[1].text.length, 7000);
  });
});

describe('renderInvoiceMailTemplate', () => {
  test('fills every placeholder, the signature with its line breaks', () => {
    assert.deepEqual(renderInvoiceMailTemplate(template(), mailValues()), {
      subject: 'Ihre Rechnung R-2026-0042',
      text: 'Guten Tag Frau Beispiel Beispiel,\n\nanbei.\n\nIhr Praxisteam\nPraxis an der Linde',
    });
  });

  const refused = [
    ['an empty salutation', template(), mailValues({ anrede: '  ' })],
    ['a recipient placeholder without a value', template(), mailValues({ nachname: undefined })],
    ['a missing mail value', template({ text: 'Hallo' }), mailValues({ praxis: undefined })],
    ['an unknown value', template(), { ...mailValues(), passwort: 'x' }],
    ['a mail value of 513 characters', template(), mailValues({ praxis: 'p'.repeat(513) })],
    ['a mail value with a line feed', template(), mailValues({ praxis: 'Praxis\nLinde' })],
    ['a signature of 2001 characters', template(), mailValues({ signatur: 's'.repeat(2001) })],
    ['a signature with a tab', template(), mailValues({ signatur: 'Ihr\tTeam' })],
    ['a filled subject over 160 characters', template({ subject: 'R {{rechnungsnummer}}' }), mailValues({ rechnungsnummer: 'n'.repeat(159) })],
    ['a filled text that is blank', template({ text: '{{vorname}}' }), mailValues({ vorname: ' ' })],
    ['values that are not an object', template(), null],
  ];
  for (const [name, given, values] of refused) {
    test(`refuses ${name}`, () => assert.throws(() => renderInvoiceMailTemplate(given, values), TEMPLATE_INVALID));
  }

  test('a filled text over 8000 characters is refused, 8000 pass', () => {
    const long = template({ text: `${'t'.repeat(6988)}{{signatur}}` });
    assert.equal(renderInvoiceMailTemplate(long, mailValues({ signatur: 's'.repeat(1012) })).text.length, 8000);
    assert.throws(() => renderInvoiceMailTemplate(long, mailValues({ signatur: 's'.repeat(1013) })), TEMPLATE_INVALID);
  });

  test('invoiceTemplateUses looks at subject and text', () => {
    assert.equal(invoiceTemplateUses(template(), ['signatur']), true);
    assert.equal(invoiceTemplateUses(template(), ['rechnungsnummer']), true);
    assert.equal(invoiceTemplateUses(template(), ['vorname', 'empfaenger']), false);
  });
});

describe('password SMS template', () => {
  test('normalises line ends and trims', () => {
    assert.equal(validateInvoiceSmsTemplate('  {{praxis}}:\r\nPasswort {{passwort}}  '), '{{praxis}}:\nPasswort {{passwort}}');
    assert.equal(validateInvoiceSmsTemplate(DEFAULT_INVOICE_SMS_TEMPLATE), DEFAULT_INVOICE_SMS_TEMPLATE);
  });

  const refused = [
    ['without {{passwort}}', '{{praxis}}: Ihre Rechnung {{rechnungsnummer}}'],
    ['with {{passwort}} twice', 'Passwort {{passwort}} {{passwort}}'],
    ['with the placeholder capitalised', 'Passwort {{Passwort}}'],
    ['with a tab', 'Passwort:\t{{passwort}}'],
    ['with a vowel with a macron', 'Pāsswort {{passwort}}'],
    ['with a mail placeholder', 'Hallo {{vorname}}: {{passwort}}'],
    ['with a stray brace', 'Passwort {{passwort}} }'],
    ['empty after trimming', ' \n '],
    ['of 161 characters', `{{passwort}}${'x'.repeat(149)}`],
    ['that is no text', 42],
  ];
  for (const [name, text] of refused) {
    test(`is refused ${name}`, () => assert.throws(() => validateInvoiceSmsTemplate(text), SMS_INVALID));
  }

  test('a euro sign outside the placeholders passes and counts two units', () => {
    const text = 'Gebühr 5 € · {{passwort}}'.replace(' ·', ':');
    assert.equal(validateInvoiceSmsTemplate(text), text);
    const rendered = renderInvoiceSmsTemplate(text, smsValues({ passwort: 'a' }));
    assert.equal(rendered, 'Gebühr 5 €: a');
    const analysis = invoiceSmsWorstCase('€{{passwort}}', 'Praxis');
    assert.equal(analysis.units, 2 + 34);
  });
});

describe('invoiceSmsSafeText', () => {
  const cases = [
    ['Ł becomes L', 'Łódź', 'Lodz'],
    ['an en dash becomes a hyphen-minus', 'Haus – Arzt', 'Haus - Arzt'],
    ['a no-break space becomes a blank', 'Praxis\u00A0Dr.\u202FMüller', 'Praxis Dr. Müller'],
    ['ä stays', 'Gärtner', 'Gärtner'],
    ['an emoji is dropped', 'Praxis 🦷 Zahn', 'Praxis Zahn'],
    ['typographic quotes and ellipsis', '„Zahn“ ‘Eck’…', '"Zahn" \'Eck\'...'],
    ['accents decompose', 'Clínica São Tomé', 'Clinica Sao Tomé'],
    ['œ and đ from the table', 'Œuvre đ', 'OEuvre d'],
    ['control characters and runs of white space', ' Praxis\n\t Nord  ', 'Praxis Nord'],
    ['only emojis leave nothing', '🦷🦷', ''],
  ];
  for (const [name, input, output] of cases) {
    test(name, () => assert.equal(invoiceSmsSafeText(input), output));
  }

  test('cuts to the maximum and trims again', () => {
    assert.equal(invoiceSmsSafeText('a'.repeat(40), INVOICE_SMS_PRAXIS_MAX), 'a'.repeat(30));
    assert.equal(invoiceSmsSafeText(`${'a'.repeat(29)} b`, 30), 'a'.repeat(29));
  });
});

describe('renderInvoiceSmsTemplate', () => {
  const TEMPLATE = '{{praxis}}: {{rechnungsnummer}} {{passwort}}';

  test('the practice name in GSM-7 cut to 30; "Praxis" when nothing is left', () => {
    assert.equal(renderInvoiceSmsTemplate(TEMPLATE, smsValues({ praxis: 'Zahnarztpraxis Łukasz – Süd' })), 'Zahnarztpraxis Lukasz - Süd: R-42 Sonne-Apfel-Wolke-4821');
    assert.equal(renderInvoiceSmsTemplate(TEMPLATE, smsValues({ praxis: '🦷🦷' })), 'Praxis: R-42 Sonne-Apfel-Wolke-4821');
    assert.equal(renderInvoiceSmsTemplate(TEMPLATE, smsValues({ praxis: 'P'.repeat(40) })), `${'P'.repeat(30)}: R-42 Sonne-Apfel-Wolke-4821`);
  });

  test('the invoice number in GSM-7, unchanged when nothing is left; type and password unchanged', () => {
    assert.equal(renderInvoiceSmsTemplate(TEMPLATE, smsValues({ rechnungsnummer: 'R–42' })), 'Praxis Linde: R-42 Sonne-Apfel-Wolke-4821');
    assert.equal(renderInvoiceSmsTemplate(TEMPLATE, smsValues({ rechnungsnummer: '№' })), 'Praxis Linde: № Sonne-Apfel-Wolke-4821');
    assert.equal(renderInvoiceSmsTemplate('{{dokumentart}} {{passwort}}', smsValues({ dokumentart: 'Rēchnung', passwort: 'Ā-1' })), 'Rēchnung Ā-1');
  });

  const refused = [
    ['a missing value', { praxis: 'P', rechnungsnummer: 'R', dokumentart: 'D' }],
    ['an extra value', { ...smsValues(), vorname: 'x' }],
    ['an empty value', smsValues({ passwort: '' })],
    ['a value with a line feed', smsValues({ praxis: 'Praxis\nNord' })],
    ['a value of 513 characters', smsValues({ rechnungsnummer: 'r'.repeat(513) })],
  ];
  for (const [name, values] of refused) {
    test(`refuses ${name}`, () => assert.throws(() => renderInvoiceSmsTemplate(TEMPLATE, values), SMS_INVALID));
  }
});

describe('invoiceSmsWorstCase', () => {
  test('the default template with an 11-character sender fits one SMS', () => {
    const analysis = invoiceSmsWorstCase(DEFAULT_INVOICE_SMS_TEMPLATE, 'PraxisLinde');
    // "PraxisLinde: Passwort für " + 18 + " " + 24 + ": " + 34
    assert.equal(analysis.units, 11 + 15 + 18 + 1 + 24 + 2 + 34);
    assert.equal(analysis.parts, 1);
  });

  test('the sender is cut to 30 characters before counting', () => {
    const short = invoiceSmsWorstCase(DEFAULT_INVOICE_SMS_TEMPLATE, 'S'.repeat(30));
    const long = invoiceSmsWorstCase(DEFAULT_INVOICE_SMS_TEMPLATE, 'S'.repeat(45));
    assert.equal(long.units, short.units);
  });

  test('a template whose longest case needs two parts says so', () => {
    const analysis = invoiceSmsWorstCase(`${'Bitte beachten. '.repeat(8)}{{praxis}} {{passwort}}`, 'PraxisLinde');
    assert.equal(analysis.parts, 2);
  });
});

describe('invoiceTemplateError', async () => {
  const { invoiceTemplateError } = await import('../../../web/invoice-templates-ui.mjs');
  const TEXTS = {
    context: 'Benutzer oder Praxis geändert. Mailvorlagen erneut laden.',
    conflict: 'Die Mailvorlagen wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Vorlagen neu laden und erneut prüfen.',
    unavailable: 'Mailvorlagen sind auf diesem Ordalo Server noch nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
    tooLong: 'Der SMS-Text passt mit dem längsten Passwort nicht in eine SMS. Bitte kürzen. Ihr Entwurf bleibt erhalten.',
    invalid: 'Betreff, Nachricht und erlaubte Platzhalter prüfen. Ihr Entwurf bleibt erhalten.',
    other: 'Mailvorlagen konnten nicht geladen werden. Verbindung prüfen. Ihr Entwurf bleibt erhalten.',
  };
  const cases = [
    [new Error('site_settings_context_changed'), 'context'],
    [new Error('t2med_session_required'), 'context'],
    [new Error('invoice_template_version_conflict'), 'conflict'],
    [new Error('invoice_template_version_unconfirmed'), 'conflict'],
    [{ status: 409 }, 'conflict'],
    [new Error('invoice_templates_unavailable'), 'unavailable'],
    [new Error('route_not_found 404'), 'unavailable'],
    [{ code: 'sms_template_too_long' }, 'tooLong'],
    [new Error('invoice_templates_invalid'), 'invalid'],
    [{ status: 400 }, 'invalid'],
    [new Error('Verbindung zum Server fehlgeschlagen.'), 'other'],
  ];
  for (const [error, kind] of cases) {
    test(`${JSON.stringify(error.message ?? error)} → ${kind}`, () => assert.equal(invoiceTemplateError(error, {}), TEXTS[kind]));
  }
  test('the shell\'s site-settings text comes first', () => {
    const api = { siteSettingsError: (error) => (error.message.includes('site_settings_conflict') ? 'Betriebsstätte geändert.' : undefined) };
    assert.equal(invoiceTemplateError(new Error('site_settings_conflict'), api), 'Betriebsstätte geändert.');
    assert.equal(invoiceTemplateError(new Error('invoice_templates_invalid'), api), TEXTS.invalid);
  });
});
