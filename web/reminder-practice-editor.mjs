// The reminder rule as it travels to and from the practice server: its wire form, equality and
// change fingerprint, the defaults of a new rule, the full check of a rule with the German message
// of its first failed limit, the checks of the lists the server answers, and the labels of a
// rule's timing; and the form that edits one rule inside its card, with its sample text, SMS meter,
// placeholder chips, patient-time lead and the full e-mail preview. No DOM at import: the form is
// built only when a view asks for it.
import { patientAppointmentTimeFields } from './appointment-time.mjs';
import { button, element } from './dom-element.mjs';
import { samples, toDisplay, toWire } from './message-placeholders.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { renderReminderMailPreview } from './reminder-mail-preview.mjs';
import {
  isChangeTrigger, parsePatientTimePlaceholder, reminderPlaceholderNames, reminderTemplateIssues,
} from './reminder-placeholders.mjs';
import { createSmsMeter } from './sms-meter.mjs';
import * as pageGlobals from './page-globals.mjs';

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

// The channel and booking source of a rule as read from the server: a missing key reads as `sms`
// and `all`; a key that is present must hold a known value.
const readChannel = (rule) => (has(rule, 'channel') ? rule.channel : 'sms');
const readBookingSource = (rule) => (has(rule, 'bookingSource') ? rule.bookingSource : 'all');

// One rule of a site snapshot: reminders only (change rules never occur per site).
function siteRuleSound(rule, typeIds, ids) {
  if (!isObject(rule) || !typeIds.has(rule.typeId) || !isNonEmptyText(rule.id) || ids.has(rule.id)) return false;
  ids.add(rule.id);
  const email = readChannel(rule) === 'email';
  const bookingSource = readBookingSource(rule);
  if (!CHANNELS.includes(readChannel(rule)) || typeof rule.enabled !== 'boolean' ||
      !['before_start', 'after_creation'].includes(rule.trigger) || !BOOKING_SOURCES.includes(bookingSource) ||
      typeof rule.text !== 'string' || (email && typeof rule.subject !== 'string')) return false;
  if (isFreeTextRule(rule) && (bookingSource !== 'all' || !freeTextPlaceholdersSound(rule.text) ||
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

// ---- sample text and patient-time leads -----------------------------------------------------------

const SAMPLE_START = '2026-10-12T07:30:00Z';
const SAMPLE_OLD_START = '2026-10-12T06:30:00Z';
const DISPLAY_TOKEN = /\{([^{}]+)\}/g;
const unknownSample = (name) => `[${name} unbekannt]`;

function sampleValue(name, { names, typeName, design }) {
  const timed = parsePatientTimePlaceholder(name);
  if (!names.includes(timed?.base ?? name)) return unknownSample(name);
  if (timed) {
    const old = timed.base === 'AltesDatum' || timed.base === 'AlteUhrzeit';
    const fields = patientAppointmentTimeFields(old ? SAMPLE_OLD_START : SAMPLE_START, timed.minutes);
    return timed.base.endsWith('Datum') ? fields.Datum : fields.Uhrzeit;
  }
  if (name === 'Termintyp' && typeName) return typeName;
  if (name === 'Praxis' && design?.practiceName) return design.practiceName;
  if (name === 'Telefon' && design?.practicePhone) return design.practicePhone;
  return Object.hasOwn(samples, name) ? samples[name] : unknownSample(name);
}

// A field's text (display form) with every token filled with sample values. `names` is the rule's
// placeholder set; `design` the loaded mail preview design, if any.
export function previewTemplate(value, { names, typeName = '', design = null }) {
  const wire = toWire(String(value ?? ''), 'messages').text;
  return wire.replace(DISPLAY_TOKEN, (token, name) => sampleValue(name, { names, typeName, design }));
}

// The patient-time token a display token stands for, or null.
function patientTimeOf(token) {
  const wire = toWire(token, 'messages').text;
  return wire.startsWith('{') && wire.endsWith('}') ? parsePatientTimePlaceholder(wire.slice(1, -1)) : null;
}

// The lead of the first patient-time token of the texts, or null.
export function firstPatientLead(...texts) {
  for (const text of texts) {
    for (const [token] of String(text ?? '').matchAll(DISPLAY_TOKEN)) {
      const timed = patientTimeOf(token);
      if (timed) return timed.minutes;
    }
  }
  return null;
}

// Every patient-time token of a display text rewritten to the lead; `at` maps a position of the
// old text to the same place in the new one (a position inside a rewritten token goes to its end).
export function rewritePatientLeads(text, lead) {
  const edits = [];
  const rewritten = text.replace(DISPLAY_TOKEN, (token, inner, offset) => {
    const timed = patientTimeOf(token);
    if (!timed) return token;
    const replacement = toDisplay(`{${timed.base}-${lead}}`, 'messages').text;
    if (replacement !== token) edits.push({ start: offset, end: offset + token.length, delta: replacement.length - token.length });
    return replacement;
  });
  const at = (position) => {
    let shift = 0;
    for (const { start, end, delta } of edits) {
      if (position >= end) shift += delta;
      else if (position > start) return end + shift + delta;
    }
    return position + shift;
  };
  return { text: rewritten, at, changed: edits.length > 0 };
}

const validLead = (text) => /^[0-9]+$/.test(text) && Number(text) <= 1440;

// ---- the editor -----------------------------------------------------------------------------------

const EDITOR_TEXTS = Object.freeze({
  priorMessage: 'Auch Termine benachrichtigen, zu denen Ordalo noch nichts gesendet hat',
  priorMessageHint: 'Ausgeschaltet geht eine Nachricht zur Verschiebung oder Absage nur an Patienten, die zu diesem Termin schon eine Ordalo-Nachricht erhalten haben. Es zählen nur Änderungen ab dem Speichern.',
  leadTitle: 'Abweichende Uhrzeit für Patienten',
  leadTitleFree: 'Vorlauf für Datum und Uhrzeit',
  leadHint: 'Beispiel: {Uhrzeit-15} zeigt 08:45 statt 09:00 Uhr. Das Datum können Sie mit {Datum} einfügen.',
  leadHintFree: 'Der Vorlauf passt Datum oder Uhrzeit in der Nachricht an. Beispiel: {Uhrzeit-15} zeigt 08:45 statt 09:00 Uhr.',
  patientHintUnavailable: 'Patientenhinweise sind auf diesem Server nicht verfügbar.',
  monthsUnavailable: 'Kalendermonate sind auf diesem Server nicht verfügbar.',
  textBlank: 'Bitte einen Nachrichtentext eingeben.',
  textTooLong: 'Der Nachrichtentext ist für diesen Versandweg zu lang.',
  subject: 'Bitte einen E-Mail-Betreff ohne Steuerzeichen eingeben.',
  previewTitle: 'HTML-Vorschau · vollständige E-Mail',
  previewFrame: 'Vollständige E-Mail · Beispielpatient und Beispieltermin',
  previewIdle: 'Gespeichertes Praxislayout beim Öffnen laden.',
  previewLoading: 'Gespeichertes Praxislayout wird geladen …',
  previewFailed: 'E-Mail-Vorschau nicht verfügbar. Bitte E-Mail-Einstellungen prüfen.',
  previewInvalid: 'E-Mail-Vorschau nicht verfügbar. Bitte Betreff und Nachricht prüfen.',
  removal: 'Erinnerung zum Löschen vorgemerkt.',
  saving: 'Erinnerung wird gespeichert …',
});

const REMINDER_TRIGGERS = [['before_start', 'Vor Terminbeginn'], ['after_creation', 'Nach Anlage']];
const CHANGE_TRIGGERS = [['on_move', 'Bei Verschiebung'], ['on_delete', 'Bei Absage']];
const BOOKING_LABELS = [['all', 'Alle Buchungsarten'], ['practice', 'Praxis'], ['online', 'Online']];
const QUICK_CHOICES = [
  ['24 h vorher', 'before_start', 'days', 1], ['48 h vorher', 'before_start', 'days', 2], ['Sofort nach Anlage', 'after_creation', 'minutes', 0],
];
const unitOf = (key) => distanceUnits.find((entry) => entry.unit === key) ?? distanceUnits[0];
let editorCount = 0;

// A labelled control of the editor, laid out and padded as every field of the design system.
function labelled(control, label, prefix) {
  editorCount += 1;
  control.id = `${prefix}-${editorCount}`;
  const wrap = element('div', 'reminder-field ui-field');
  const caption = element('label', 'reminder-field-label', label);
  caption.htmlFor = control.id;
  wrap.append(caption, control);
  return wrap;
}

function select(options) {
  const node = document.createElement('select');
  for (const [value, label] of options) node.append(new Option(label, value));
  return node;
}

// The amount as a number when it is a safe integer, else not-a-number.
function amountValue(text) {
  return /^[0-9]+$/.test(text) && Number.isSafeInteger(Number(text)) ? Number(text) : Number.NaN;
}

// The controls of the rule's own values, filled from the rule and from the field state the view
// kept from an earlier editor of the same rule (the typed distance and its unit).
function ruleControls(rule, { freeText, changeRule, freeTextEmailAvailable, calendarMonthsAvailable, fieldState }) {
  const enabled = element('input');
  enabled.type = 'checkbox';
  enabled.checked = rule.enabled === true;
  const channel = select([['sms', 'SMS'], ['email', 'E-Mail']]);
  channel.value = rule.channel ?? 'sms';
  if (freeText && !freeTextEmailAvailable && channel.value === 'sms') channel.options[1].disabled = true;
  const trigger = select(changeRule ? CHANGE_TRIGGERS : REMINDER_TRIGGERS);
  trigger.value = rule.trigger;
  const amount = element('input');
  amount.type = 'number';
  amount.step = '1';
  amount.required = true;
  amount.inputMode = 'numeric';
  const unit = select(distanceUnits.map(({ unit: key, label }) => [key, label]));
  unit.options[distanceUnits.length - 1].disabled = !calendarMonthsAvailable;
  const initialDistance = initialDistanceUnit(rule);
  unit.value = fieldState.unit ?? initialDistance.unit;
  amount.value = fieldState.amount ?? (Number.isInteger(initialDistance.amount) ? String(initialDistance.amount) : '');
  const booking = select(BOOKING_LABELS);
  booking.value = rule.bookingSource ?? 'all';
  const prior = element('input');
  prior.type = 'checkbox';
  prior.checked = rule.notifyWithoutPriorMessage === true;
  const subject = element('input');
  subject.type = 'text';
  subject.maxLength = 160;
  subject.value = toDisplay(typeof rule.subject === 'string' ? rule.subject : DEFAULT_REMINDER_SUBJECT, 'messages').text;
  const text = element('textarea');
  text.rows = 5;
  text.required = true;
  text.value = toDisplay(String(rule.text ?? ''), 'messages').text;
  return { enabled, channel, trigger, amount, unit, booking, prior, subject, text };
}

// The controls in their labelled fields; the ids are numbered in the order the fields appear.
function labelledFields({ enabled, channel, trigger, amount, unit, booking, prior, subject, text }, { priorShown }) {
  const enabledRow = element('label', 'reminder-check');
  enabledRow.append(enabled, element('span', '', 'Aktiviert'));
  editorCount += 1;
  enabled.id = `reminder-enabled-${editorCount}`;
  const channelField = labelled(channel, 'Versandweg', 'reminder-channel');
  const triggerField = labelled(trigger, 'Zeitpunkt', 'reminder-trigger');
  const amountField = labelled(amount, 'Abstand', 'reminder-amount');
  const unitField = labelled(unit, 'Einheit', 'reminder-unit');
  const bookingField = labelled(booking, 'Buchungsart', 'reminder-booking');
  const priorRow = element('div', 'reminder-check-block');
  const priorLabel = element('label', 'reminder-check');
  priorLabel.append(prior, element('span', '', EDITOR_TEXTS.priorMessage));
  const priorHint = element('p', 'ui-supporting reminder-hint', EDITOR_TEXTS.priorMessageHint);
  editorCount += 1;
  priorHint.id = `reminder-prior-hint-${editorCount}`;
  prior.setAttribute('aria-describedby', priorHint.id);
  priorRow.append(priorLabel, priorHint);
  priorRow.hidden = !priorShown;
  const subjectField = labelled(subject, 'E-Mail-Betreff', 'reminder-subject');
  const textField = labelled(text, 'Nachrichtentext', 'reminder-text');
  return { enabledRow, channelField, triggerField, amountField, unitField, bookingField, priorRow, subjectField, textField };
}

// The quick choices of the timing; `choose([label, trigger, unit, amount])` takes a click.
function quickChoiceGroup(choose) {
  const quick = element('div', 'reminder-quick');
  quick.setAttribute('role', 'group');
  quick.setAttribute('aria-label', 'Schnellwahl für den Zeitpunkt');
  quick.append(element('span', 'reminder-quick-label', 'Schnellwahl'));
  const quickButtons = QUICK_CHOICES.map((entry) => {
    const choice = button(entry[0], 'reminder-quick-choice');
    choice.addEventListener('click', () => choose(entry));
    quick.append(choice);
    return choice;
  });
  return { quick, quickButtons };
}

// The patient-time lead: its field, hint, error line and the buttons that insert a token with it;
// `onInsert(base)` takes a button's click.
function patientLeadSection({ freeText, changeRule, initialLead, open, onInsert }) {
  const lead = element('details', 'reminder-lead');
  const leadSummary = element('summary', '', freeText ? EDITOR_TEXTS.leadTitleFree : EDITOR_TEXTS.leadTitle);
  const leadInput = element('input');
  leadInput.type = 'number';
  leadInput.min = '0';
  leadInput.max = '1440';
  leadInput.step = '1';
  leadInput.required = true;
  leadInput.inputMode = 'numeric';
  leadInput.value = String(initialLead);
  const leadField = labelled(leadInput, 'Vorlauf in Minuten', 'reminder-lead');
  const leadHint = element('p', 'ui-supporting reminder-hint', freeText ? EDITOR_TEXTS.leadHintFree : EDITOR_TEXTS.leadHint);
  leadHint.id = `${leadInput.id}-hint`;
  const leadError = element('p', 'reminder-lead-error');
  leadError.id = `${leadInput.id}-error`;
  leadInput.setAttribute('aria-describedby', `${leadHint.id} ${leadError.id}`);
  const leadButtons = element('div', 'reminder-lead-actions');
  const insertions = [[freeText ? 'Uhrzeit mit Vorlauf einfügen' : 'Uhrzeit einfügen', 'Uhrzeit']];
  if (freeText) insertions.push(['Datum mit Vorlauf einfügen', 'Datum']);
  if (changeRule) insertions.push(['Bisherige Uhrzeit einfügen', 'AlteUhrzeit']);
  const leadInserts = insertions.map(([label, base]) => {
    const insert = button(label, 'reminder-lead-insert');
    insert.addEventListener('click', () => onInsert(base));
    leadButtons.append(insert);
    return insert;
  });
  lead.append(leadSummary, leadField, leadHint, leadError, leadButtons);
  lead.open = open;
  return { lead, leadInput, leadError, leadInserts };
}

function mailPreviewSection() {
  const preview = element('details', 'reminder-mail-preview');
  const previewSummary = element('summary', '', EDITOR_TEXTS.previewTitle);
  const previewReload = button('Neu laden', 'reminder-mail-reload');
  previewReload.setAttribute('aria-label', 'Mail-Layout neu laden');
  const previewStatus = element('p', 'reminder-mail-status ui-supporting', EDITOR_TEXTS.previewIdle);
  previewStatus.setAttribute('role', 'status');
  const frame = element('iframe', 'reminder-mail-frame');
  frame.title = EDITOR_TEXTS.previewFrame;
  frame.setAttribute('sandbox', '');
  frame.referrerPolicy = 'no-referrer';
  frame.hidden = true;
  preview.append(previewSummary, previewReload, previewStatus, frame);
  return { preview, previewReload, previewStatus, frame };
}

// The removal notice, the status line and the buttons under the form; an existing rule can be removed.
function editorActions(existing) {
  const removalNotice = element('p', 'ui-notice reminder-removal', EDITOR_TEXTS.removal);
  removalNotice.dataset.tone = 'warning';
  const status = element('p', 'reminder-editor-status');
  status.setAttribute('role', 'status');
  const actions = element('div', 'reminder-editor-actions');
  const saveButton = button('Erinnerung speichern', 'reminder-save');
  saveButton.type = 'submit';
  const discardButton = button('Verwerfen', 'reminder-discard');
  const removeButton = button('Entfernen', 'reminder-remove');
  const undoRemove = button('Entfernen rückgängig', 'reminder-undo-remove');
  pageGlobals.actionButtons()?.markAction?.(saveButton, 'save', { variant: 'primary' });
  pageGlobals.actionButtons()?.markAction?.(removeButton, 'remove', { variant: 'danger' });
  actions.append(saveButton, discardButton, ...(existing ? [removeButton, undoRemove] : []));
  return { removalNotice, status, actions, saveButton, discardButton, removeButton, undoRemove };
}

// The rule as the controls hold it: the rule's other keys as they are, the distance in minutes or
// in months, and the subject and the prior-message option only where they belong.
function ruleDraft(rule, { enabled, channel, trigger, amount, unit, booking, prior, subject, text }, {
  freeText, priorMessageOptional,
}) {
  const draft = { ...rule };
  delete draft.subject;
  delete draft.months;
  delete draft.notifyWithoutPriorMessage;
  draft.channel = channel.value;
  draft.trigger = trigger.value;
  draft.enabled = enabled.checked;
  draft.bookingSource = freeText || trigger.value === 'on_delete' ? 'all' : booking.value;
  draft.text = toWire(text.value, 'messages').text;
  if (draft.channel === 'email') draft.subject = toWire(subject.value, 'messages').text;
  const count = amountValue(amount.value);
  const { factor } = unitOf(unit.value);
  if (isChangeTrigger(draft.trigger)) draft.minutes = 0;
  else if (factor === null) {
    draft.minutes = null;
    draft.months = count;
  } else draft.minutes = Number.isNaN(count) ? Number.NaN : count * factor;
  if (isChangeTrigger(draft.trigger) && priorMessageOptional) draft.notifyWithoutPriorMessage = prior.checked;
  return draft;
}

// The full e-mail as the practice's loaded design draws the sample subject and text, or why it cannot.
function showMailPreview({ frame, previewStatus }, design, sampleSubject, sampleText) {
  let html = null;
  if (sampleSubject.trim() !== '') {
    try {
      html = renderReminderMailPreview(design, { subject: sampleSubject, text: sampleText });
    } catch {
      html = null;
    }
  }
  frame.hidden = html === null;
  if (html === null) {
    frame.removeAttribute('srcdoc');
    previewStatus.textContent = EDITOR_TEXTS.previewInvalid;
    return;
  }
  if (frame.getAttribute('srcdoc') !== html) frame.srcdoc = html;
  previewStatus.textContent = `Gespeichertes Praxislayout · ${design.siteName} · Version ${design.version}`;
}

// The text and subject fields' failures before a save, as [control, message] in the order they
// are checked: blank or too long, a subject with control characters, unknown placeholders.
function textFieldChecks(text, subject, draft, { email, freeText, extended }) {
  const checks = [];
  if (text.value.trim() === '') checks.push([text, EDITOR_TEXTS.textBlank]);
  else if (text.value.length > (email ? 10000 : 1600)) checks.push([text, EDITOR_TEXTS.textTooLong]);
  if (email && (subject.value.trim() === '' || subject.value.length > 160 || /[\u0000-\u001F\u007F]/.test(subject.value))) {
    checks.push([subject, EDITOR_TEXTS.subject]);
  }
  const options = { freeText, trigger: draft.trigger, extended };
  const unsound = (value) => {
    const { unknown, incomplete } = reminderTemplateIssues(value, options);
    return unknown.length > 0 || incomplete;
  };
  const placeholderText = freeText ? MESSAGES.freeTextPlaceholders : MESSAGES.placeholders;
  if (unsound(draft.text)) checks.push([text, placeholderText]);
  else if (email && unsound(draft.subject)) checks.push([subject, placeholderText]);
  return checks;
}

export function createPracticeRuleEditor(rule, options = {}) {
  const {
    existing = false, typeName = '', onSave, onDiscard, onChange, patientHintAvailable = true,
    calendarMonthsAvailable = true, freeTextEmailAvailable = true, extendedPlaceholders = false,
    priorMessageOptional = false, fieldState = {}, loadMailLayout,
  } = options;
  const freeText = isFreeTextRule(rule);
  const changeRule = isChangeTrigger(rule.trigger);
  const state = {
    saving: false, needsReload: false, canSave: true, removing: fieldState.removing === true,
    design: null, layoutEpoch: 0, target: null, lastLead: null,
  };

  const form = element('form', 'reminder-rule-editor');
  form.noValidate = true;
  const controls = ruleControls(rule, { freeText, changeRule, freeTextEmailAvailable, calendarMonthsAvailable, fieldState });
  const { enabled, channel, trigger, amount, unit, booking, prior, subject, text } = controls;
  const fields = element('div', 'reminder-editor-fields');
  const { enabledRow, channelField, triggerField, amountField, unitField, bookingField, priorRow, subjectField, textField } =
    labelledFields(controls, { priorShown: changeRule && priorMessageOptional });
  const { quick, quickButtons } = quickChoiceGroup(([, quickTrigger, quickUnit, quickAmount]) => {
    if (state.saving) return;
    trigger.value = quickTrigger;
    unit.value = quickUnit;
    amount.value = String(quickAmount);
    synchronise(true);
    update();
  });
  quick.hidden = changeRule;
  const meter = createSmsMeter({ channel: 'sms', text: '', example: true });
  const chipSlot = element('div', 'reminder-chips');
  const { lead, leadInput, leadError, leadInserts } = patientLeadSection({
    freeText,
    changeRule,
    initialLead: fieldState.patientLead ?? firstPatientLead(text.value, channel.value === 'email' ? subject.value : '') ?? 15,
    open: fieldState.patientOpen === true || firstPatientLead(text.value, subject.value) !== null,
    onInsert: (base) => insertLeadToken(base),
  });

  const sample = element('p', 'reminder-sample');
  sample.setAttribute('aria-live', 'polite');
  const mail = mailPreviewSection();
  const { preview, previewReload, previewStatus, frame } = mail;
  const { removalNotice, status, actions, saveButton, discardButton, removeButton, undoRemove } = editorActions(existing);

  const distance = element('div', 'reminder-distance');
  distance.append(amountField, unitField);
  const editing = element('div', 'reminder-editing');
  editing.append(channelField, triggerField, distance, bookingField, priorRow, quick, subjectField, textField,
    meter.element, chipSlot, lead, sample, preview);
  fields.append(enabledRow, editing);
  form.append(fields, removalNotice, status, actions);

  // ---- placeholder set and chips ----
  let chips = null;
  const names = () => reminderPlaceholderNames({ freeText, trigger: trigger.value, extended: extendedPlaceholders });
  function rebuildChips() {
    chips?.destroy();
    chips = mountPlaceholderChips({
      area: 'messages',
      fields: channel.value === 'email' ? [subject, text] : [text],
      names: names(),
      unavailable: patientHintAvailable ? undefined : { Patientenhinweis: EDITOR_TEXTS.patientHintUnavailable },
      disabled: state.saving,
    });
    chipSlot.replaceChildren(chips.element);
    state.target = text;
  }
  for (const field of [subject, text]) field.addEventListener('focus', () => { state.target = field; });

  // ---- field synchronisation ----
  function synchronise(rebuild) {
    const email = channel.value === 'email';
    subjectField.hidden = !email;
    subject.disabled = !email || state.saving;
    subject.required = email;
    text.maxLength = email ? 10000 : 1600;
    const onDelete = trigger.value === 'on_delete';
    bookingField.hidden = freeText || onDelete;
    booking.disabled = freeText || onDelete || state.saving;
    const showPreview = email && typeof loadMailLayout === 'function';
    preview.hidden = !showPreview;
    if (!showPreview && preview.open) preview.open = false;
    amountField.hidden = changeRule;
    unitField.hidden = changeRule;
    const { factor } = unitOf(unit.value);
    amount.min = trigger.value === 'after_creation' && factor !== null ? '0' : '1';
    amount.max = factor === null ? '12' : String(Math.floor(MAX_DISTANCE_MINUTES / factor));
    amount.disabled = changeRule || state.saving;
    if (rebuild) rebuildChips();
  }

  const draftValue = () => ruleDraft(rule, controls, { freeText, priorMessageOptional });
  const fieldStateNow = () => ({
    amount: amount.value, unit: unit.value, patientLead: leadInput.value, patientOpen: lead.open, removing: state.removing,
  });
  const report = () => {
    if (!state.saving) onChange?.(draftValue(), fieldStateNow());
  };

  // ---- lead ----
  function rewriteLeads() {
    if (!validLead(leadInput.value) || leadInput.value === state.lastLead) return;
    state.lastLead = leadInput.value;
    for (const field of [text, subject]) {
      const { selectionStart, selectionEnd, selectionDirection } = field;
      const rewritten = rewritePatientLeads(field.value, Number(leadInput.value));
      if (!rewritten.changed) continue;
      field.value = rewritten.text;
      field.setSelectionRange(rewritten.at(selectionStart), rewritten.at(selectionEnd), selectionDirection);
    }
  }

  function insertLeadToken(base) {
    if (state.saving || !validLead(leadInput.value)) return;
    const field = channel.value === 'email' && state.target === subject ? subject : text;
    const token = toDisplay(`{${base}-${Number(leadInput.value)}}`, 'messages').text;
    field.focus();
    field.setRangeText(token, field.selectionStart, field.selectionEnd, 'end');
    update();
    report();
  }

  // ---- render ----
  function renderSample() {
    const email = channel.value === 'email';
    const context = { names: names(), typeName, design: state.design };
    const sampleText = previewTemplate(text.value, context);
    const sampleSubject = email ? previewTemplate(subject.value, context) : '';
    meter.update({ channel: channel.value, text: sampleText, example: true, provisional: false });
    sample.replaceChildren();
    if (email) sample.append(`Betreff: ${sampleSubject}`, document.createElement('br'));
    sample.append(`Beispiel: ${sampleText}`);
    if (!email || !state.design || !preview.open) return;
    showMailPreview(mail, state.design, sampleSubject, sampleText);
  }

  function update() {
    rewriteLeads();
    const leadOk = validLead(leadInput.value);
    leadInput.setCustomValidity(leadOk ? '' : MESSAGES.lead);
    leadInput.setAttribute('aria-invalid', String(!leadOk));
    leadError.textContent = leadOk ? '' : MESSAGES.lead;
    for (const insert of leadInserts) insert.disabled = !leadOk || state.saving;
    leadInput.disabled = state.saving;
    chips?.setDisabled(state.saving);
    if (!lead.open && firstPatientLead(text.value, channel.value === 'email' ? subject.value : '') !== null) lead.open = true;
    renderSample();
    applyState();
  }

  function applyState() {
    const removing = state.removing;
    editing.hidden = removing;
    removalNotice.hidden = !removing;
    removeButton.hidden = removing;
    undoRemove.hidden = !removing;
    for (const control of [enabled, channel, trigger, prior, text, discardButton, removeButton, undoRemove, ...quickButtons]) {
      control.disabled = state.saving;
    }
    saveButton.disabled = state.saving || state.needsReload || !state.canSave;
    form.setAttribute('aria-busy', String(state.saving));
  }

  // ---- mail preview ----
  function invalidateMailLayout() {
    state.layoutEpoch += 1;
    state.design = null;
    frame.hidden = true;
    frame.removeAttribute('srcdoc');
    previewStatus.textContent = EDITOR_TEXTS.previewIdle;
    previewReload.disabled = false;
    preview.removeAttribute('aria-busy');
  }

  async function readMailLayout() {
    if (typeof loadMailLayout !== 'function' || !preview.open || preview.hidden) return;
    invalidateMailLayout();
    const epoch = state.layoutEpoch;
    preview.setAttribute('aria-busy', 'true');
    previewReload.disabled = true;
    previewStatus.textContent = EDITOR_TEXTS.previewLoading;
    let design = null;
    try {
      design = await loadMailLayout();
    } catch {
      design = null;
    }
    if (epoch !== state.layoutEpoch || !form.isConnected || !preview.open) return;
    preview.removeAttribute('aria-busy');
    previewReload.disabled = false;
    if (!design) {
      previewStatus.textContent = EDITOR_TEXTS.previewFailed;
      return;
    }
    state.design = design;
    renderSample();
  }

  preview.addEventListener('toggle', () => {
    if (preview.open) readMailLayout();
    else invalidateMailLayout();
  });
  previewReload.addEventListener('click', () => readMailLayout());

  // ---- events ----
  const structural = new Set([channel, trigger, unit]);
  form.addEventListener('input', (event) => {
    if (structural.has(event.target)) synchronise(event.target !== unit);
    update();
    report();
  });
  form.addEventListener('change', (event) => {
    if (event.target === lead) return;
    report();
  });
  lead.addEventListener('toggle', () => report());

  function validate() {
    if (state.removing) return true;
    const email = channel.value === 'email';
    const checks = textFieldChecks(text, subject, draftValue(), { email, freeText, extended: extendedPlaceholders });
    const monthsBlocked = unit.value === 'months' && !calendarMonthsAvailable && !changeRule;
    amount.setCustomValidity(monthsBlocked ? EDITOR_TEXTS.monthsUnavailable : '');
    for (const control of [text, subject]) control.setCustomValidity('');
    for (const [control, message] of checks.reverse()) control.setCustomValidity(message);
    if (!validLead(leadInput.value)) lead.open = true;
    return form.reportValidity();
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (state.saving || state.needsReload || !state.canSave || !validate()) return;
    onSave?.(state.removing ? null : draftValue());
  });
  // A corrected field no longer carries the message of the last save attempt.
  for (const control of [text, subject, amount]) control.addEventListener('input', () => control.setCustomValidity(''));
  discardButton.addEventListener('click', () => onDiscard?.());
  removeButton.addEventListener('click', () => {
    state.removing = true;
    applyState();
    report();
    undoRemove.focus();
  });
  undoRemove.addEventListener('click', () => {
    state.removing = false;
    applyState();
    report();
    removeButton.focus();
  });

  synchronise(true);
  state.lastLead = validLead(leadInput.value) ? leadInput.value : null;
  update();

  return {
    form,
    validate,
    draftValue,
    invalidateMailLayout,
    reloadMailLayout: readMailLayout,
    focus: () => channel.focus(),
    focusText: () => text.focus(),
    leadText: () => leadInput.value,
    openLead: () => { lead.open = true; },
    setCanSave(flag) {
      state.canSave = Boolean(flag);
      applyState();
    },
    setState({ saving = false, needsReload = false, message = '', tone = '' } = {}) {
      Object.assign(state, { saving: Boolean(saving), needsReload: Boolean(needsReload) });
      status.textContent = saving ? EDITOR_TEXTS.saving : message;
      status.dataset.tone = saving ? 'info' : tone;
      synchronise(false);
      update();
    },
  };
}
