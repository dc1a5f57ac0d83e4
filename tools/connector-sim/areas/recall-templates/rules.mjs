// The server's rules for the recall templates and the patient-selection templates a practice
// keeps, and the template it takes for a send.
//
// A template is exactly {id, name, channel, recallTypeId, isDefault, subject, text}: an id of 1
// to 80 letters, digits, underscores and hyphens, never "auto" or "custom", unique in its list; a
// name that is not blank, of at most 80 characters and without control characters (stored
// trimmed); channel "sms" or "email"; recallTypeId null or 1 to 128 of the id characters (always
// null for selection templates), and a template bound to a recall type is never the default.
// Subject and text are stored with line feeds for carriage-return line-feed pairs, hold no
// control character but the line feed and no brace outside the placeholders of their kind,
// written in lower case in double braces. An SMS has the empty subject and a text of at most 3500
// characters; an e-mail a one-line subject of at most 160 characters without {{signatur}} and a
// text of at most 10,000. A list holds at most 200 templates, per channel at most one default,
// and per channel and recall type at most one template.
const MAX_TEMPLATES = 200;
const ID = /^[A-Za-z0-9_-]{1,80}$/;
const RECALL_TYPE_ID = /^[A-Za-z0-9_-]{1,128}$/;
const CHOICE_WORDS = new Set(['auto', 'custom']);
const CHANNELS = new Set(['sms', 'email']);
const MEMBERS = ['id', 'name', 'channel', 'recallTypeId', 'isDefault', 'subject', 'text'];
const MAX_NAME = 80;
const MAX_SUBJECT = 160;
const MAX_TEXT = { sms: 3500, email: 10_000 };
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/u;
const CONTROL_BUT_LINE_FEED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/u;

const SELECTION_PLACEHOLDERS = ['anrede', 'vorname', 'nachname', 'signatur', 'praxis'];
export const KINDS = Object.freeze({
  recall: { placeholders: [...SELECTION_PLACEHOLDERS, 'recall', 'datum'], withRecallTypes: true },
  selection: { placeholders: SELECTION_PLACEHOLDERS, withRecallTypes: false },
});

// The texts the server sends when no saved template applies, per kind and channel.
const builtIn = (channel, subject, text) => Object.freeze({
  id: null, name: 'Standardtext', channel, recallTypeId: null, isDefault: false, subject, text,
});
export const BUILT_IN_TEMPLATES = Object.freeze({
  recall: Object.freeze({
    sms: builtIn('sms', '', 'Guten Tag {{anrede}},\nbitte vereinbaren Sie einen Termin mit unserer Praxis. '
      + 'Bei Fragen melden Sie sich gerne bei uns.'),
    email: builtIn('email', 'Ihre Vorsorge in {{praxis}}', 'Guten Tag {{anrede}},\n\nwir möchten Sie an Ihre anstehende '
      + 'Vorsorge erinnern. Bitte vereinbaren Sie einen Termin mit unserer Praxis.'),
  }),
  selection: Object.freeze({
    sms: builtIn('sms', '', 'Guten Tag {{anrede}}, bitte melden Sie sich bei unserer Praxis.'),
    email: builtIn('email', 'Nachricht von {{praxis}}', 'Guten Tag {{vorname}} {{nachname}},\n\n'
      + 'bitte melden Sie sich bei unserer Praxis.'),
  }),
});

const isPlainObject = (value) => value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype;
const blank = (text) => text.trim() === '';

// The text as stored, or null when its characters or placeholders are refused.
function storedText(value, placeholders) {
  if (typeof value !== 'string') return null;
  const text = value.replaceAll('\r\n', '\n');
  if (CONTROL_BUT_LINE_FEED.test(text)) return null;
  const rest = placeholders.reduce((remaining, name) => remaining.replaceAll(`{{${name}}}`, ''), text);
  return /[{}]/.test(rest) ? null : text;
}

const exactly = (template) => Object.keys(template).length === MEMBERS.length && MEMBERS.every((key) => Object.hasOwn(template, key));

function storedTemplate(template, kind) {
  const { placeholders, withRecallTypes } = KINDS[kind];
  if (!isPlainObject(template) || !exactly(template)) return null;
  const { id, name, channel, recallTypeId, isDefault } = template;
  if (typeof id !== 'string' || !ID.test(id) || CHOICE_WORDS.has(id)) return null;
  if (typeof name !== 'string' || blank(name) || name.length > MAX_NAME || CONTROL.test(name)) return null;
  if (!CHANNELS.has(channel) || typeof isDefault !== 'boolean') return null;
  const typeFits = recallTypeId === null || (withRecallTypes && typeof recallTypeId === 'string' && RECALL_TYPE_ID.test(recallTypeId));
  if (!typeFits) return null;
  if (isDefault && recallTypeId !== null) return null;
  const subject = storedText(template.subject, placeholders);
  const text = storedText(template.text, placeholders);
  if (subject === null || text === null || blank(text) || text.length > MAX_TEXT[channel]) return null;
  const subjectFits = channel === 'sms' ? subject === ''
    : !blank(subject) && subject.length <= MAX_SUBJECT && !subject.includes('\n') && !subject.includes('{{signatur}}');
  if (!subjectFits) return null;
  return { id, name: name.trim(), channel, recallTypeId, isDefault, subject, text };
}

// The list of a kind ("recall" or "selection") as the server stores it, or null when refused.
export function templatesAccepted(list, kind) {
  if (!Array.isArray(list) || list.length > MAX_TEMPLATES) return null;
  const stored = list.map((template) => storedTemplate(template, kind));
  if (stored.includes(null)) return null;
  const once = (keys) => new Set(keys).size === keys.length;
  const defaults = stored.filter((template) => template.isDefault).map((template) => template.channel);
  const bound = stored.filter((template) => template.recallTypeId !== null)
    .map((template) => JSON.stringify([template.channel, template.recallTypeId]));
  return once(stored.map((template) => template.id)) && once(defaults) && once(bound) ? stored : null;
}

// The template a send of this kind takes on a channel, for a recall type (recalls only, or null),
// by the choice the client sent: {template} or {refused: code}. "auto" takes the template bound
// to the recall type, else the channel's default, else the built-in text; any other choice names
// a template of that channel.
export function chosenTemplate(kind, list, { channel, recallTypeId = null, choice = 'auto' }) {
  const invalid = { refused: `${kind}_template_invalid` };
  const stored = templatesAccepted(list, kind);
  if (!stored || !CHANNELS.has(channel)) return invalid;
  if (recallTypeId !== null && !(KINDS[kind].withRecallTypes && RECALL_TYPE_ID.test(recallTypeId))) return invalid;
  const ofChannel = stored.filter((template) => template.channel === channel);
  if (choice !== 'auto') {
    const named = ofChannel.find((template) => template.id === choice);
    return named ? { template: named } : { refused: `${kind}_template_not_found` };
  }
  const bound = recallTypeId === null ? undefined : ofChannel.find((template) => template.recallTypeId === recallTypeId);
  const template = bound ?? ofChannel.find((template) => template.isDefault) ?? { ...BUILT_IN_TEMPLATES[kind][channel] };
  return { template };
}
