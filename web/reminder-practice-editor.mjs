// The reminder rule as it travels to and from the practice server: its wire form, equality and
// change fingerprint, the defaults of a new rule, the full check of a rule with the German message
// of its first failed limit, the checks of the lists the server answers, and the labels of a
// rule's timing. Pure: no DOM at import (the rule editor that builds on it follows later).
import { isChangeTrigger, parsePatientTimePlaceholder, reminderTemplateIssues } from './reminder-placeholders.mjs';

export const freeTextTypeId = '__free_text__';
export const DEFAULT_REMINDER_SUBJECT = 'Terminerinnerung · {Praxis}';
export const MAX_DISTANCE_MINUTES = 525600;

const WIRE_KEYS = Object.freeze([
  'id', 'typeId', 'channel', 'enabled', 'trigger', 'minutes', 'months', 'bookingSource', 'text', 'subject',
  'notifyWithoutPriorMessage',
]);
const CHANNELS = Object.freeze(['sms', 'email']);
const TRIGGERS = Object.freeze(['before_start', 'after_creation', 'on_move', 'on_delete']);
const BOOKING_SOURCES = Object.freeze(['all', 'practice', 'online']);
const MAX_TYPES = 10000;
const MAX_SUBJECT_LENGTH = 160;
const TEXT_LIMITS = Object.freeze({ sms: 1600, email: 10000 });

// The editor's distance units; the last fills `months` instead of `minutes`.
export const distanceUnits = Object.freeze([
  Object.freeze({ unit: 'minutes', label: 'Minuten', factor: 1, max: 525600 }),
  Object.freeze({ unit: 'hours', label: 'Stunden', factor: 60, max: 8760 }),
  Object.freeze({ unit: 'days', label: 'Tage', factor: 1440, max: 365 }),
  Object.freeze({ unit: 'weeks', label: 'Wochen', factor: 10080, max: 52 }),
  Object.freeze({ unit: 'months', label: 'Kalendermonate', factor: null, max: 12 }),
]);

const NEW_RULE_TEXT = 'Wir erinnern Sie an Ihren Termin am {Datum} um {Uhrzeit}. {Signatur}';
const NEW_CHANGE_RULE_TEXT = 'Ihr Termin am {AltesDatum} um {AlteUhrzeit} wurde auf {Datum} um {Uhrzeit} verschoben. {Signatur}';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNonEmptyText = (value) => typeof value === 'string' && value !== '';
const has = (rule, key) => Object.hasOwn(rule, key) && rule[key] !== undefined;

export const isFreeTextRule = (rule) => rule?.typeId === freeTextTypeId;
const channelOf = (rule) => rule.channel ?? 'sms';

// Wire form in its fixed key order. Keys the rule does not have stay out; a `months` key the rule
// has stays even when null, so that the check sees what the user typed. The subject belongs to
// e-mail rules only, the prior-message option (always true) to change rules only.
export function reminderRulePayload(rule) {
  const wire = {};
  for (const key of WIRE_KEYS) {
    if (!has(rule, key)) continue;
    if (key === 'subject' && channelOf(rule) !== 'email') continue;
    if (key === 'notifyWithoutPriorMessage' && !(rule[key] === true && isChangeTrigger(rule.trigger))) continue;
    wire[key] = rule[key];
  }
  return wire;
}

const withDefaults = (rule) => JSON.stringify(reminderRulePayload({ ...rule, channel: channelOf(rule), bookingSource: rule.bookingSource ?? 'all' }));

export function equalRule(a, b) {
  return withDefaults(a) === withDefaults(b);
}

// All the rule's own keys, sorted by code unit, with their values: unknown keys count too.
export function ruleFingerprint(rule) {
  return JSON.stringify(Object.keys(rule).sort().map((key) => [key, rule[key]]));
}

export function newPracticeRule(typeId) {
  return {
    id: globalThis.crypto.randomUUID(),
    typeId,
    channel: 'sms',
    enabled: false,
    trigger: 'before_start',
    minutes: 1440,
    bookingSource: 'all',
    text: NEW_RULE_TEXT,
  };
}

export function newChangeRule(typeId, { priorMessageOptional = false } = {}) {
  return {
    ...newPracticeRule(typeId),
    trigger: 'on_move',
    minutes: 0,
    text: NEW_CHANGE_RULE_TEXT,
    ...(priorMessageOptional ? { notifyWithoutPriorMessage: true } : {}),
  };
}

// A failed rule check: the rule, the label of the editor control to focus, and the message.
export class RuleSaveError extends Error {
  constructor(rule, field, message) {
    super(message);
    this.name = 'RuleSaveError';
    this.rule = rule;
    this.field = field;
  }
}

const MESSAGES = Object.freeze({
  lead: 'Bitte einen Vorlauf von 0 bis 1440 ganzen Minuten eingeben.',
  channel: 'Bitte SMS oder E-Mail wählen.',
  freeText: 'Bitte für Freitexttermine SMS oder E-Mail nach Anlage oder vor Beginn und alle Buchungsarten wählen. Falls die Funktion nicht verfügbar ist, wenden Sie sich an Ihren Administrator.',
  trigger: 'Bitte einen gültigen Zeitpunkt wählen.',
  monthsUnavailable: 'Kalendermonate sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator. Vorhandene Monatsregeln bleiben erhalten.',
  months: 'Bitte 1 bis 12 ganze Kalendermonate wählen.',
  distance: 'Bitte einen gültigen Abstand wählen: vor Terminbeginn mindestens eine Minute, nach Anlage auch sofort (maximal 525600 Minuten).',
  changeDistance: 'Änderungsnachrichten benötigen einen Abstand von 0 Minuten.',
  bookingSource: 'Bitte eine gültige Buchungsart wählen.',
  text: (limit) => `Bitte einen Nachrichtentext mit 1 bis ${limit} Zeichen eingeben.`,
  subject: 'Bitte einen E-Mail-Betreff mit 1 bis 160 Zeichen ohne Zeilenumbrüche eingeben.',
  oldTimes: 'Alte Terminzeiten sind nur bei Änderungen und Absagen verfügbar.',
  goneAfterDelete: 'Bitte Patientenhinweis und Platzhalter für Folgetermine entfernen. Diese Angaben sind nach einer Löschung nicht verfügbar.',
  freeTextPlaceholders: 'Bitte nur {Datum}, {Uhrzeit}, deren Vorlauf-Platzhalter sowie {Signatur} und {Telefon} verwenden.',
  placeholders: 'Bitte nur die angebotenen, vollständig geklammerten Platzhalter verwenden.',
});

const isMonthCount = (value) => Number.isInteger(value) && value >= 1 && value <= 12;

function distanceMessage(rule) {
  if (Object.hasOwn(rule, 'months')) return null;
  const { minutes } = rule;
  const valid = Number.isInteger(minutes) && minutes >= 0 && minutes <= MAX_DISTANCE_MINUTES &&
    !(minutes === 0 && rule.trigger === 'before_start');
  return valid ? null : MESSAGES.distance;
}

// The base of a placeholder name, or the name itself.
const baseOf = (name) => parsePatientTimePlaceholder(name)?.base ?? name;

function placeholderMessage(value, { freeText, trigger, extended }) {
  const { unknown, incomplete } = reminderTemplateIssues(value, { freeText, trigger, extended });
  if (!isChangeTrigger(trigger) && unknown.some((name) => ['AltesDatum', 'AlteUhrzeit'].includes(baseOf(name)))) {
    return MESSAGES.oldTimes;
  }
  if (trigger === 'on_delete' && unknown.some((name) => ['Patientenhinweis', 'Terminliste', 'NaechsterTermin'].includes(name))) {
    return MESSAGES.goneAfterDelete;
  }
  if (unknown.length > 0 || incomplete) return freeText ? MESSAGES.freeTextPlaceholders : MESSAGES.placeholders;
  return null;
}

// The steps of the full check in their order; each gives [field, message] or null.
const STEPS = [
  (rule, { leadText }) => (typeof leadText === 'string' && (!/^[0-9]+$/.test(leadText) || Number(leadText) > 1440)
    ? ['Vorlauf in Minuten', MESSAGES.lead] : null),
  (rule) => (CHANNELS.includes(channelOf(rule)) ? null : ['Versandweg', MESSAGES.channel]),
  (rule, { freeText, freeTextEmail }) => (isFreeTextRule(rule) && (!freeText ||
      (channelOf(rule) === 'email' && !freeTextEmail) || (rule.bookingSource ?? 'all') !== 'all' ||
      !['before_start', 'after_creation'].includes(rule.trigger))
    ? ['Zeitpunkt', MESSAGES.freeText] : null),
  (rule) => (TRIGGERS.includes(rule.trigger) ? null : ['Zeitpunkt', MESSAGES.trigger]),
  (rule, { calendarMonths }) => {
    if (!Object.hasOwn(rule, 'months')) {
      const message = distanceMessage(rule);
      return message ? ['Abstand', message] : null;
    }
    if (!calendarMonths) return ['Abstand', MESSAGES.monthsUnavailable];
    return !isMonthCount(rule.months) || rule.minutes !== null || isChangeTrigger(rule.trigger) ? ['Abstand', MESSAGES.months] : null;
  },
  (rule) => (isChangeTrigger(rule.trigger) && (rule.minutes !== 0 || Object.hasOwn(rule, 'months'))
    ? ['Zeitpunkt', MESSAGES.changeDistance] : null),
  (rule) => (BOOKING_SOURCES.includes(rule.bookingSource ?? 'all') ? null : ['Buchungsart', MESSAGES.bookingSource]),
  (rule) => {
    const limit = TEXT_LIMITS[channelOf(rule)];
    const { text } = rule;
    return typeof text !== 'string' || text.trim() === '' || text.length > limit ? ['Nachrichtentext', MESSAGES.text(limit)] : null;
  },
  (rule) => {
    if (channelOf(rule) !== 'email') return null;
    const { subject } = rule;
    const valid = typeof subject === 'string' && subject.trim() !== '' && subject.length <= MAX_SUBJECT_LENGTH &&
      !/[\u0000-\u001F\u007F]/.test(subject);
    return valid ? null : ['E-Mail-Betreff', MESSAGES.subject];
  },
  (rule, { extendedPlaceholders }) => {
    const options = { freeText: isFreeTextRule(rule), trigger: rule.trigger, extended: extendedPlaceholders };
    const textMessage = placeholderMessage(rule.text, options);
    if (textMessage) return ['Nachrichtentext', textMessage];
    const subjectMessage = channelOf(rule) === 'email' ? placeholderMessage(rule.subject, options) : null;
    return subjectMessage ? ['E-Mail-Betreff', subjectMessage] : null;
  },
];

// null, or the RuleSaveError of the first failed step. The options say what the server offers
// and hold the raw text of the open editor's lead field, if any.
export function ruleError(rule, {
  freeText = false, freeTextEmail = false, calendarMonths = false, extendedPlaceholders = false, leadText,
} = {}) {
  const options = { freeText, freeTextEmail, calendarMonths, extendedPlaceholders, leadText };
  for (const step of STEPS) {
    const failed = step(rule, options);
    if (failed) return new RuleSaveError(rule, failed[0], failed[1]);
  }
  return null;
}

// The practice-wide list as the server answers it: only the fields every rule needs are checked.
export function checkedRules(value) {
  const ids = new Set();
  const sound = Array.isArray(value) && value.every((rule) => {
    const ok = isObject(rule) && isNonEmptyText(rule.id) && isNonEmptyText(rule.typeId) &&
      typeof rule.text === 'string' && typeof rule.enabled === 'boolean' && !ids.has(rule.id);
    if (ok) ids.add(rule.id);
    return ok;
  });
  if (!sound) throw new Error('reminder_rules_saved_unverified');
  return value;
}

export function checkedTypes(value) {
  const ids = new Set();
  const sound = Array.isArray(value) && value.length <= MAX_TYPES && value.every((type) => {
    const ok = isObject(type) && isNonEmptyText(type.id) && typeof type.name === 'string' && !ids.has(type.id);
    if (ok) ids.add(type.id);
    return ok;
  });
  if (!sound) throw new Error('invalid_type_catalog');
  return value;
}

function freeTextPlaceholdersSound(value) {
  const { unknown, incomplete } = reminderTemplateIssues(value, { freeText: true });
  return unknown.length === 0 && !incomplete;
}

// One rule of a site snapshot: reminders only (change rules never occur per site).
function siteRuleSound(rule, typeIds, ids) {
  if (!isObject(rule) || !typeIds.has(rule.typeId) || !isNonEmptyText(rule.id) || ids.has(rule.id)) return false;
  ids.add(rule.id);
  const email = rule.channel === 'email';
  if (!CHANNELS.includes(rule.channel) || typeof rule.enabled !== 'boolean' ||
      !['before_start', 'after_creation'].includes(rule.trigger) || !BOOKING_SOURCES.includes(rule.bookingSource) ||
      typeof rule.text !== 'string' || (email && typeof rule.subject !== 'string')) return false;
  if (isFreeTextRule(rule) && (rule.bookingSource !== 'all' || !freeTextPlaceholdersSound(rule.text) ||
      (email && !freeTextPlaceholdersSound(rule.subject)))) return false;
  if (Object.hasOwn(rule, 'months')) return rule.minutes === null && isMonthCount(rule.months);
  const least = rule.trigger === 'before_start' ? 1 : 0;
  return Number.isInteger(rule.minutes) && rule.minutes >= least && rule.minutes <= MAX_DISTANCE_MINUTES;
}

// The site's rule snapshot for the session's BSNR, or null when anything about it is off.
export function checkedPracticeRules(value, bsnr) {
  if (!isObject(value) || typeof bsnr !== 'string' || bsnr === '' || value.bsnr !== bsnr) return null;
  const { version, canEdit, editableTypeIds, rules } = value;
  if (!Number.isSafeInteger(version) || version < 0 || typeof canEdit !== 'boolean') return null;
  if (!Array.isArray(editableTypeIds) || !editableTypeIds.every(isNonEmptyText) || !Array.isArray(rules)) return null;
  const typeIds = new Set(editableTypeIds);
  const ids = new Set();
  if (!rules.every((rule) => siteRuleSound(rule, typeIds, ids))) return null;
  return { version, canEdit, typeIds, rules: rules.map(reminderRulePayload) };
}

const plural = (count, one, many) => `${count} ${count === 1 ? one : many}`;

function distanceLabel(rule) {
  if (Object.hasOwn(rule, 'months')) return isMonthCount(rule.months) ? plural(rule.months, 'Monat', 'Monate') : 'Abstand prüfen';
  const { minutes } = rule;
  if (!Number.isInteger(minutes)) return 'Abstand prüfen';
  if (minutes === 0) return 'Sofort';
  if (minutes % 10080 === 0) return `${minutes / 10080} ${minutes === 10080 ? 'Woche' : 'Wochen'}`;
  if (minutes % 1440 === 0) return plural(minutes / 1440, 'Tag', 'Tage');
  if (minutes % 60 === 0) return plural(minutes / 60, 'Stunde', 'Stunden');
  return plural(minutes, 'Minute', 'Minuten');
}

// The rule's timing for cards and summaries; with `channel`, led by "SMS" or "E-Mail".
export function reminderTimingLabel(rule, { channel = false } = {}) {
  let label;
  if (rule.trigger === 'on_move') label = 'Bei Verschiebung';
  else if (rule.trigger === 'on_delete') label = 'Bei Absage';
  else if (rule.trigger === 'after_creation') label = `${distanceLabel(rule)} nach Anlage`;
  else label = `${distanceLabel(rule)} vor Terminbeginn`;
  return channel ? `${channelOf(rule) === 'email' ? 'E-Mail' : 'SMS'} · ${label}` : label;
}

// The unit the editor opens a stored rule with: months, else the largest unit that divides the
// minutes, else minutes.
export function initialDistanceUnit(rule) {
  if (Object.hasOwn(rule, 'months')) return { unit: 'months', amount: rule.months };
  const { minutes } = rule;
  const fitting = Number.isInteger(minutes) && minutes > 0
    ? distanceUnits.filter(({ factor }) => factor !== null && factor > 1 && minutes % factor === 0).at(-1)
    : undefined;
  return fitting ? { unit: fitting.unit, amount: minutes / fitting.factor } : { unit: 'minutes', amount: minutes };
}
