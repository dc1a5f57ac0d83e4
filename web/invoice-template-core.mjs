// The practice's invoice templates: one mail template per document type and the SMS that carries a
// protected PDF's password. The server renders and sends the real mails and SMS; these rules let
// the page refuse what the server would refuse, preview both with sample data, and prove that the
// password SMS fits one part even in its longest case. Pure: no DOM, no server.
import { invoiceDocumentLabel, invoiceDocumentType, INVOICE_DOCUMENT_TYPES } from './invoice-document-types.mjs';
import { analyzeSms, gsm7Units } from './sms-core.mjs';

const TEMPLATE_INVALID = 'invoice_template_invalid';
const SMS_INVALID = 'invoice_sms_template_invalid';

export const INVOICE_MAIL_PLACEHOLDERS = Object.freeze(['empfaenger', 'rechnungsnummer', 'dokumentart', 'praxis']);
export const INVOICE_RECIPIENT_PLACEHOLDERS = Object.freeze(['anrede', 'vorname', 'nachname', 'signatur']);
export const INVOICE_SMS_PLACEHOLDERS = Object.freeze(['praxis', 'rechnungsnummer', 'dokumentart', 'passwort']);

export const INVOICE_SMS_PRAXIS_MAX = 30;
// The longest password, invoice number and document type ("Zahlungserinnerung") a real SMS carries.
export const INVOICE_SMS_WORST_CASE = Object.freeze({ passwort: 34, rechnungsnummer: 24, dokumentart: 18 });

export const DEFAULT_INVOICE_SMS_TEMPLATE = '{{praxis}}: Passwort für {{dokumentart}} {{rechnungsnummer}}: {{passwort}}';

function defaultMailTemplate(documentType) {
  const label = invoiceDocumentLabel(documentType);
  const invoice = documentType === 'invoice';
  return Object.freeze({
    documentType,
    subject: invoice ? 'Ihre Rechnung {{rechnungsnummer}}' : `${label} zu Ihrer Rechnung {{rechnungsnummer}}`,
    text: 'Guten Tag {{empfaenger}},\n\nanbei erhalten Sie '
      + (invoice ? 'Ihre Rechnung {{rechnungsnummer}}.' : `die ${label} zu Ihrer Rechnung {{rechnungsnummer}}.`),
  });
}

export const defaultInvoiceMailTemplates = Object.freeze(INVOICE_DOCUMENT_TYPES.map(defaultMailTemplate));

const MAIL_PLACEHOLDERS = new Set([...INVOICE_MAIL_PLACEHOLDERS, ...INVOICE_RECIPIENT_PLACEHOLDERS]);
const CONTROL = /[\u0000-\u001F\u007F-\u009F]/u;
const CONTROL_BUT_LINE_FEED = /[\u0000-\u0009\u000B-\u001F\u007F-\u009F]/u;
const PLACEHOLDER = /\{\{([^{}]*)\}\}/gu;
const VALUE_MAX = 512;
const SIGNATURE_MAX = 2000;

function fail(code) {
  throw new Error(code);
}

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value)
  && [Object.prototype, null].includes(Object.getPrototypeOf(value));
const isBlank = (text) => text.trim() === '';
const normalizeLineEnds = (text) => text.replace(/\r\n/gu, '\n');
const placeholderNames = (text) => Array.from(text.matchAll(PLACEHOLDER), (match) => match[1]);
// Whether a brace is left once the given placeholders are taken out.
const strayBrace = (text, allowed) => /[{}]/u.test(text.replace(PLACEHOLDER, (whole, name) => (allowed.has(name) ? '' : whole)));

// One stored text of a mail template, or null when it breaks the content rules.
function mailText(value, max) {
  if (typeof value !== 'string') return null;
  const text = normalizeLineEnds(value);
  if (isBlank(text) || text.length > max || CONTROL_BUT_LINE_FEED.test(text) || strayBrace(text, MAIL_PLACEHOLDERS)) return null;
  return text;
}

function checkedMailTemplate(template) {
  if (!isPlainObject(template)) fail(TEMPLATE_INVALID);
  const keys = Object.keys(template);
  if (keys.length !== 3 || !['documentType', 'subject', 'text'].every((key) => keys.includes(key))) fail(TEMPLATE_INVALID);
  if (template.documentType === undefined || template.documentType === null) fail(TEMPLATE_INVALID);
  let documentType;
  try {
    documentType = invoiceDocumentType(template.documentType);
  } catch {
    fail(TEMPLATE_INVALID);
  }
  const subject = mailText(template.subject, 160);
  const text = mailText(template.text, 7000);
  if (subject === null || text === null || subject.includes('\n') || placeholderNames(subject).includes('signatur')) {
    fail(TEMPLATE_INVALID);
  }
  return { documentType, subject, text };
}

export function validateInvoiceMailTemplates(list) {
  if (!Array.isArray(list) || list.length !== INVOICE_DOCUMENT_TYPES.length) fail(TEMPLATE_INVALID);
  const byType = new Map(list.map((template) => {
    const checked = checkedMailTemplate(template);
    return [checked.documentType, checked];
  }));
  if (byType.size !== INVOICE_DOCUMENT_TYPES.length) fail(TEMPLATE_INVALID);
  return INVOICE_DOCUMENT_TYPES.map((type) => byType.get(type));
}

const isValue = (value, max) => typeof value === 'string' && value.length <= max && !CONTROL.test(value);

function checkedMailValues(values) {
  if (!isPlainObject(values) || !Object.keys(values).every((key) => MAIL_PLACEHOLDERS.has(key))) fail(TEMPLATE_INVALID);
  if (!INVOICE_MAIL_PLACEHOLDERS.every((name) => isValue(values[name], VALUE_MAX))) fail(TEMPLATE_INVALID);
  for (const name of INVOICE_RECIPIENT_PLACEHOLDERS) {
    const value = values[name];
    if (value === undefined) continue;
    const valid = name === 'signatur'
      ? typeof value === 'string' && value.length <= SIGNATURE_MAX && !CONTROL_BUT_LINE_FEED.test(value)
      : isValue(value, VALUE_MAX);
    if (!valid) fail(TEMPLATE_INVALID);
  }
  return values;
}

function filled(text, values, { oneLine }) {
  return text.replace(PLACEHOLDER, (whole, name) => {
    const value = values[name];
    if (value === undefined || (name === 'anrede' && isBlank(value)) || (oneLine && value.includes('\n'))) {
      fail(TEMPLATE_INVALID);
    }
    return value;
  });
}

export function renderInvoiceMailTemplate(template, values) {
  const checked = checkedMailTemplate(template);
  checkedMailValues(values);
  const subject = filled(checked.subject, values, { oneLine: true });
  const text = filled(checked.text, values, { oneLine: false });
  if (isBlank(subject) || subject.length > 160 || isBlank(text) || text.length > 8000) fail(TEMPLATE_INVALID);
  return { subject, text };
}

const SMS_PLACEHOLDERS = new Set(INVOICE_SMS_PLACEHOLDERS);
const isGsm7 = (text) => Array.from(text).every((character) => gsm7Units(character) !== null);

export function validateInvoiceSmsTemplate(value) {
  if (typeof value !== 'string') fail(SMS_INVALID);
  const text = normalizeLineEnds(value).trim();
  if (text === '' || text.length > 160 || CONTROL_BUT_LINE_FEED.test(text) || strayBrace(text, SMS_PLACEHOLDERS)) {
    fail(SMS_INVALID);
  }
  if (placeholderNames(text).filter((name) => name === 'passwort').length !== 1) fail(SMS_INVALID);
  if (!isGsm7(text.replace(PLACEHOLDER, ''))) fail(SMS_INVALID);
  return text;
}

// Characters that have a plain GSM-7 stand-in which canonical decomposition does not find.
const GSM7_REPLACEMENTS = new Map([
  ...['\u2018', '\u2019', '\u201A', '\u201B'].map((quote) => [quote, "'"]),
  ...['\u201C', '\u201D', '\u201E'].map((quote) => [quote, '"']),
  ...['\u2013', '\u2014', '\u2010', '\u2011', '\u2212'].map((dash) => [dash, '-']),
  ['\u2026', '...'],
  ...['\u00A0', '\u202F', '\u2007'].map((space) => [space, ' ']),
  ['Ł', 'L'], ['ł', 'l'], ['Đ', 'D'], ['đ', 'd'], ['œ', 'oe'], ['Œ', 'OE'],
]);

function gsm7Form(character) {
  if (gsm7Units(character) !== null) return character;
  const decomposed = character.normalize('NFD').replace(/\p{M}/gu, '');
  return decomposed !== '' && isGsm7(decomposed) ? decomposed : '';
}

export function invoiceSmsSafeText(text, maxLength = Infinity) {
  const characters = Array.from(String(text).replace(/[\u0000-\u001F\u007F-\u009F]/gu, ' '));
  const safe = characters
    .map((character) => Array.from(GSM7_REPLACEMENTS.get(character) ?? character, gsm7Form).join(''))
    .join('')
    .replace(/\s+/gu, ' ')
    .trim();
  return safe.slice(0, maxLength).trim();
}

function checkedSmsValues(values) {
  if (!isPlainObject(values)) fail(SMS_INVALID);
  const keys = Object.keys(values);
  if (keys.length !== SMS_PLACEHOLDERS.size || !keys.every((key) => SMS_PLACEHOLDERS.has(key))) fail(SMS_INVALID);
  if (!keys.every((key) => isValue(values[key], VALUE_MAX) && values[key] !== '')) fail(SMS_INVALID);
  return values;
}

export function renderInvoiceSmsTemplate(template, values) {
  const text = validateInvoiceSmsTemplate(template);
  checkedSmsValues(values);
  const filledValues = {
    praxis: invoiceSmsSafeText(values.praxis, INVOICE_SMS_PRAXIS_MAX) || 'Praxis',
    rechnungsnummer: invoiceSmsSafeText(values.rechnungsnummer) || values.rechnungsnummer,
    dokumentart: values.dokumentart,
    passwort: values.passwort,
  };
  return text.replace(PLACEHOLDER, (whole, name) => filledValues[name]);
}

export function invoiceSmsWorstCase(template, smsSender) {
  const longest = (name) => 'X'.repeat(INVOICE_SMS_WORST_CASE[name]);
  return analyzeSms(renderInvoiceSmsTemplate(template, {
    praxis: smsSender,
    rechnungsnummer: longest('rechnungsnummer'),
    dokumentart: longest('dokumentart'),
    passwort: longest('passwort'),
  }));
}

export function invoiceTemplateUses(template, names) {
  const wanted = new Set(names);
  return [template?.subject, template?.text].some((text) =>
    typeof text === 'string' && placeholderNames(text).some((name) => wanted.has(name)));
}
