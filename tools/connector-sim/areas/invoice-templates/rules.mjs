// The server's rules for the invoice templates: one mail template per document type and the SMS
// that carries a protected PDF's password.
//
// A mail template is exactly {documentType, subject, text}, its type given; subject and text are
// stored with line feeds for carriage-return line-feed pairs, are not blank, hold no control
// character but the line feed, and no brace outside the placeholders {{empfaenger}},
// {{rechnungsnummer}}, {{dokumentart}}, {{praxis}}, {{anrede}}, {{vorname}}, {{nachname}} and
// {{signatur}}; the subject is one line of at most 160 characters without {{signatur}}, the text
// at most 7000 characters. A list holds the four types once each and is stored in type order.
//
// The password SMS is stored trimmed, with line feeds for carriage-return line-feed pairs: at
// most 160 characters, no control character but the line feed, {{passwort}} exactly once, no
// brace outside {{praxis}}, {{rechnungsnummer}}, {{dokumentart}} and {{passwort}}, and GSM-7
// characters only outside the placeholders. It is usable only when its longest case fits one SMS:
// a password of 34 characters, an invoice number of 24, a document type of 18 (the longest label)
// and the practice's SMS sender name in its GSM-7 form, cut to 30 characters.
import { gsm7Units, isGsm7Text, smsParts } from '../../sms-parts.mjs';
import { DOCUMENT_TYPES } from '../invoices/document-types.mjs';

const MAIL_PLACEHOLDERS = ['empfaenger', 'rechnungsnummer', 'dokumentart', 'praxis', 'anrede', 'vorname', 'nachname', 'signatur'];
const SMS_PLACEHOLDERS = ['praxis', 'rechnungsnummer', 'dokumentart', 'passwort'];
const MAX_SUBJECT = 160;
const MAX_MAIL_TEXT = 7000;
const MAX_SMS = 160;
const CONTROL_BUT_LINE_FEED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/u;
const MEMBERS = ['documentType', 'subject', 'text'];
export const PRACTICE_NAME_IN_SMS = 30;
const WORST_CASE = { rechnungsnummer: 'X'.repeat(24), dokumentart: 'X'.repeat(18), passwort: 'X'.repeat(34) };

const isPlainObject = (value) => value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;
const withoutPlaceholders = (text, names) => names.reduce((rest, name) => rest.replaceAll(`{{${name}}}`, ''), text);

// The text as stored, or null when it breaks the rules every invoice text keeps.
function storedText(value, placeholders) {
  if (typeof value !== 'string') return null;
  const text = value.replaceAll('\r\n', '\n');
  if (text.trim() === '' || CONTROL_BUT_LINE_FEED.test(text) || /[{}]/.test(withoutPlaceholders(text, placeholders))) return null;
  return text;
}

const exactly = (template) => Object.keys(template).length === MEMBERS.length && MEMBERS.every((key) => Object.hasOwn(template, key));

function storedMailTemplate(template) {
  if (!isPlainObject(template) || !exactly(template)) return null;
  if (!DOCUMENT_TYPES.includes(template.documentType)) return null;
  const subject = storedText(template.subject, MAIL_PLACEHOLDERS);
  const text = storedText(template.text, MAIL_PLACEHOLDERS);
  if (subject === null || subject.length > MAX_SUBJECT || subject.includes('\n') || subject.includes('{{signatur}}')) return null;
  if (text === null || text.length > MAX_MAIL_TEXT) return null;
  return { documentType: template.documentType, subject, text };
}

// The four mail templates in type order, or null when the server refuses the list.
export function mailTemplatesAccepted(list) {
  if (!Array.isArray(list) || list.length !== DOCUMENT_TYPES.length) return null;
  const stored = list.map(storedMailTemplate);
  if (stored.includes(null)) return null;
  const byType = DOCUMENT_TYPES.map((type) => stored.find((template) => template.documentType === type));
  return byType.includes(undefined) ? null : byType;
}

// The password SMS as stored, or null when the server refuses it.
export function smsTemplateAccepted(value) {
  if (typeof value !== 'string') return null;
  const text = value.replaceAll('\r\n', '\n').trim();
  if (text === '' || text.length > MAX_SMS || CONTROL_BUT_LINE_FEED.test(text)) return null;
  if (text.split('{{passwort}}').length !== 2) return null;
  const rest = withoutPlaceholders(text, SMS_PLACEHOLDERS);
  return /[{}]/.test(rest) || !isGsm7Text(rest) ? null : text;
}

// Characters the SMS writes in a GSM-7 form of their own.
const REPLACEMENTS = new Map([
  ...[...'‘’‚‛'].map((character) => [character, "'"]),
  ...[...'“”„'].map((character) => [character, '"']),
  ...[...'–—\u2010\u2011\u2212'].map((character) => [character, '-']),
  ['…', '...'],
  ...[...'\u00a0\u202f\u2007'].map((character) => [character, ' ']),
  ['Ł', 'L'], ['ł', 'l'], ['Đ', 'D'], ['đ', 'd'], ['œ', 'oe'], ['Œ', 'OE'],
]);
const allGsm7 = (text) => text !== '' && [...text].every((character) => gsm7Units(character) !== null);

// A text in GSM-7 as the password SMS carries it: control characters become blanks, characters
// take their replacement or lose their accents, what has no GSM-7 form is dropped, white space
// runs become one blank, and the result is trimmed and cut to `max` characters.
export function gsm7SafeText(text, max = Infinity) {
  let safe = '';
  for (const character of text.replace(/[\u0000-\u001f\u007f-\u009f]/gu, ' ')) {
    const replaced = REPLACEMENTS.get(character) ?? character;
    if (allGsm7(replaced)) {
      safe += replaced;
      continue;
    }
    const bare = replaced.normalize('NFD').replace(/\p{M}/gu, '');
    if (allGsm7(bare)) safe += bare;
  }
  return safe.replace(/\s+/gu, ' ').trim().slice(0, max).trim();
}

// The parts of the password SMS in its longest case, sent for a practice with this SMS sender.
export function worstCaseParts(template, smsSender) {
  const values = { ...WORST_CASE, praxis: gsm7SafeText(smsSender, PRACTICE_NAME_IN_SMS) || 'Praxis' };
  const text = SMS_PLACEHOLDERS.reduce((filled, name) => filled.replaceAll(`{{${name}}}`, values[name]), template);
  return smsParts(text).parts;
}
