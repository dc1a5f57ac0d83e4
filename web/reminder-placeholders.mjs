// The placeholders a reminder text may use: the set per trigger, per free-text rule and per server,
// the patient-time placeholders with a lead in minutes ({Uhrzeit-15}), and the check of a text
// against that set. Names are wire names of the message area. Pure: no DOM.

export const MAX_PATIENT_LEAD_MINUTES = 1440;

const TIME_BASES = Object.freeze(['Datum', 'Uhrzeit', 'AltesDatum', 'AlteUhrzeit']);
// Letters, a hyphen and "0" or one to four digits without a leading zero.
const PATIENT_TIME = /^([A-Za-z]+)-(0|[1-9][0-9]{0,3})$/;

export const freeTextReminderPlaceholders = Object.freeze(['Datum', 'Uhrzeit', 'Signatur', 'Telefon', 'Praxis']);

const TYPE_RULE_PLACEHOLDERS = Object.freeze([
  'Anrede', 'Vorname', 'Nachname', 'Praxis', 'Telefon', 'Datum', 'Uhrzeit', 'Termintyp', 'Patientenhinweis', 'Terminliste',
]);
const EXTENDED_PLACEHOLDERS = Object.freeze(['NaechsterTermin', 'Signatur']);
const OLD_TIME_PLACEHOLDERS = Object.freeze(['AltesDatum', 'AlteUhrzeit']);
// What a deleted appointment no longer has: its hint and the patient's following appointments.
const GONE_AFTER_DELETE = new Set(['Patientenhinweis', 'Terminliste', 'NaechsterTermin']);

export const isChangeTrigger = (trigger) => trigger === 'on_move' || trigger === 'on_delete';

export function parsePatientTimePlaceholder(name) {
  const match = typeof name === 'string' ? PATIENT_TIME.exec(name) : null;
  if (!match || !TIME_BASES.includes(match[1])) return null;
  const minutes = Number(match[2]);
  return minutes <= MAX_PATIENT_LEAD_MINUTES ? { base: match[1], minutes } : null;
}

export function reminderPlaceholderNames({ freeText = false, trigger = 'before_start', extended = true } = {}) {
  if (freeText) return [...freeTextReminderPlaceholders];
  const names = [...TYPE_RULE_PLACEHOLDERS];
  if (extended) names.push(...EXTENDED_PLACEHOLDERS);
  if (isChangeTrigger(trigger)) names.push(...OLD_TIME_PLACEHOLDERS);
  return trigger === 'on_delete' ? names.filter((name) => !GONE_AFTER_DELETE.has(name)) : names;
}

const TOKEN = /\{([^{}]+)\}/g;

// {unknown: names outside the set in text order, repeats kept; incomplete: a brace left over once
// every {name} token is taken out}.
export function reminderTemplateIssues(text, options = {}) {
  const allowed = new Set(reminderPlaceholderNames(options));
  const source = String(text ?? '');
  const unknown = [];
  for (const [, name] of source.matchAll(TOKEN)) {
    const timed = parsePatientTimePlaceholder(name);
    if (!allowed.has(name) && !(timed && allowed.has(timed.base))) unknown.push(name);
  }
  return { unknown, incomplete: /[{}]/.test(source.replace(TOKEN, '')) };
}
