// The recall templates as the practice server stores them: the record and list rules, the
// built-in texts used when no saved template applies, the choice of the template for a send, and
// the list a save sends. Pure: no DOM, importable anywhere. The patient-selection templates follow
// the same rules with fewer placeholders (patient-selection-template-core.mjs).

const TEMPLATE_ID = /^[A-Za-z0-9_-]{1,80}$/;
const RECALL_TYPE_ID = /^[A-Za-z0-9_-]{1,128}$/;
// These words name the choices of the send dialogs, never a template.
const RESERVED_IDS = new Set(['auto', 'custom']);
const FIELDS = ['id', 'name', 'channel', 'recallTypeId', 'isDefault', 'subject', 'text'];
const NAME_LIMIT = 80;
const SUBJECT_LIMIT = 160;
const TEXT_LIMIT = Object.freeze({ sms: 3500, email: 10_000 });
const LIST_LIMIT = 200;
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const CONTROL_BUT_LINE_FEED = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/;
const WIRE_PLACEHOLDER = /\{\{([a-z]+)\}\}/g;

export const CHANNELS = Object.freeze(['sms', 'email']);
export const RECALL_PLACEHOLDERS = Object.freeze(['anrede', 'vorname', 'nachname', 'signatur', 'praxis', 'recall', 'datum']);

const builtIn = (channel, subject, text) => Object.freeze({
  id: null, name: 'Standardtext', channel, recallTypeId: null, isDefault: false, subject, text,
});

export const RECALL_TEMPLATE_DEFAULTS = Object.freeze({
  sms: builtIn('sms', '', 'Guten Tag {{anrede}},\nbitte vereinbaren Sie einen Termin mit unserer Praxis. Bei Fragen melden ' +
    'Sie sich gerne bei uns.'),
  email: builtIn('email', 'Ihre Vorsorge in {{praxis}}', 'Guten Tag {{anrede}},\n\nwir möchten Sie an Ihre anstehende ' +
    'Vorsorge erinnern. Bitte vereinbaren Sie einen Termin mit unserer Praxis.'),
});

const isPlainObject = (value) => value !== null && typeof value === 'object' &&
  [Object.prototype, null].includes(Object.getPrototypeOf(value));
const blank = (text) => text.trim() === '';
export const isRecallTypeId = (value) => typeof value === 'string' && RECALL_TYPE_ID.test(value);

// Only the allowed wire placeholders, and no brace outside them.
function placeholdersAllowed(text, allowed) {
  const rest = text.replace(WIRE_PLACEHOLDER, (whole, name) => (allowed.includes(name) ? '' : whole));
  return !/[{}]/.test(rest);
}

// The subject or text with its line ends normalised, or null when it breaks the character rules.
function normalisedText(value, allowed) {
  if (typeof value !== 'string') return null;
  const text = value.replace(/\r\n/g, '\n');
  return CONTROL_BUT_LINE_FEED.test(text) || !placeholdersAllowed(text, allowed) ? null : text;
}

function checkedSubject(entry, allowed) {
  const subject = normalisedText(entry.subject, allowed);
  if (subject === null) return null;
  if (entry.channel === 'sms') return subject === '' ? subject : null;
  const fits = !blank(subject) && subject.length <= SUBJECT_LIMIT && !subject.includes('\n') &&
    !subject.includes('{{signatur}}');
  return fits ? subject : null;
}

function checkedEntry(entry, allowed) {
  if (!isPlainObject(entry)) return null;
  const keys = Object.keys(entry);
  if (keys.length !== FIELDS.length || !FIELDS.every((field) => keys.includes(field))) return null;
  const { id, name, channel, recallTypeId, isDefault } = entry;
  if (typeof id !== 'string' || !TEMPLATE_ID.test(id) || RESERVED_IDS.has(id)) return null;
  if (typeof name !== 'string' || blank(name) || CONTROL.test(name) || name.trim().length > NAME_LIMIT) return null;
  if (!CHANNELS.includes(channel) || typeof isDefault !== 'boolean') return null;
  if (recallTypeId !== null && !isRecallTypeId(recallTypeId)) return null;
  if (isDefault && recallTypeId !== null) return null;
  const subject = checkedSubject(entry, allowed);
  const text = normalisedText(entry.text, allowed);
  if (subject === null || text === null || blank(text) || text.length > TEXT_LIMIT[channel]) return null;
  return { id, name: name.trim(), channel, recallTypeId, isDefault, subject, text };
}

// The list check both kinds share; `code` is what every failure throws.
export function validateTemplateList(list, { placeholders, code }) {
  const fail = () => {
    throw new Error(code);
  };
  if (!Array.isArray(list) || list.length > LIST_LIMIT) fail();
  const ids = new Set();
  const defaults = new Set();
  const bound = new Set();
  return list.map((entry) => {
    const checked = checkedEntry(entry, placeholders) ?? fail();
    if (ids.has(checked.id)) fail();
    ids.add(checked.id);
    if (checked.isDefault) {
      if (defaults.has(checked.channel)) fail();
      defaults.add(checked.channel);
    }
    if (checked.recallTypeId !== null) {
      const key = JSON.stringify([checked.channel, checked.recallTypeId]);
      if (bound.has(key)) fail();
      bound.add(key);
    }
    return checked;
  });
}

export function validateRecallTemplates(list) {
  return validateTemplateList(list, { placeholders: RECALL_PLACEHOLDERS, code: 'recall_template_invalid' });
}

export function selectRecallTemplate(list, channel, recallTypeId = null, choice = 'auto') {
  const templates = validateRecallTemplates(list);
  if (!CHANNELS.includes(channel) || (recallTypeId !== null && !isRecallTypeId(recallTypeId))) {
    throw new Error('recall_template_invalid');
  }
  if (choice !== 'auto') {
    const chosen = templates.find((template) => template.id === choice && template.channel === channel);
    if (!chosen) throw new Error('recall_template_not_found');
    return chosen;
  }
  const ofChannel = templates.filter((template) => template.channel === channel);
  return (recallTypeId !== null ? ofChannel.find((template) => template.recallTypeId === recallTypeId) : undefined) ??
    ofChannel.find((template) => template.isDefault) ?? { ...RECALL_TEMPLATE_DEFAULTS[channel] };
}

// A recall SMS as the practice server sends it: the saved signature where `{{signatur}}` stands,
// else after a blank line, as the compose view appends it; a blank text gets none. `fill` fills
// the other placeholders of the text, never those of the signature.
export function recallSmsWithSignature(text, signature, fill = (piece) => piece) {
  const pieces = text.split('{{signatur}}');
  if (pieces.length > 1) return pieces.map(fill).join(signature);
  const filled = fill(text);
  return blank(filled) || blank(signature) ? filled : `${filled}\n\n${signature}`;
}

// The complete list a save sends: the others in their order with the saved template at the end.
// A new default takes the flag from the channel's other default; two templates of one channel and
// recall type are refused before anything is sent.
export function recallListWithSaved(list, template) {
  const others = list.filter((entry) => entry.id !== template.id).map((entry) => (
    template.isDefault && entry.channel === template.channel && entry.recallTypeId === null && entry.isDefault
      ? { ...entry, isDefault: false } : entry));
  if (template.recallTypeId !== null && others.some((entry) =>
    entry.channel === template.channel && entry.recallTypeId === template.recallTypeId)) {
    throw new Error('recall_template_duplicate_override');
  }
  return validateRecallTemplates([...others, template]);
}
