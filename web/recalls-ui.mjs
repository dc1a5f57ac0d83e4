// The workspace view "Recalls": the preventive and control recalls T2med holds for the practice,
// their filters, the selection per channel under fixed eligibility rules, and the hand-over of a
// selection to the recall SMS or e-mail dialog. Showing the list changes nothing in T2med and stores no
// selection; after a send the list reloads and keeps the rest of the selection.
import { consentMode, consentSelectable, consentState } from './consent-ui.mjs';
import { button, element } from './dom-element.mjs';
import { listWindow } from './list-window.mjs';
import { practiceContextFor } from './practice-context.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { recallMailDialog, recallMailSelectionReason } from './recall-mail-ui.mjs';
import { recallSmsDialog, recallSmsSelectionReason } from './recall-sms-ui.mjs';
import { recallStatusTone } from './recall-status-tone.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/recalls';
const LIST_LIMIT = 50_000;
const SEARCH_LIMIT = 100;
const TIME_ZONE = 'Europe/Berlin';

const PERIODS = [['today', 'Heute'], ['quarter', 'Dieses Quartal'], ['next', 'Nächstes Quartal'],
  ['all', 'Alle Zeiträume'], ['custom', 'Eigener Zeitraum']];
const BASES = [['window', 'Erinnerungsfenster'], ['date', 'Recall-Datum']];
const STATUSES = [['all', 'Alle Status'], ['unset', 'Nicht gesetzt'], ['1', 'Noch nicht fällig'], ['2', 'Fällig'],
  ['3', 'Erinnert'], ['4', 'Erledigt'], ['5', 'Termin erhalten'], ['6', 'Überschritten'], ['unknown', 'Unbekannter Status']];
const REMINDERS = [['all', 'Alle'], ['reminded', 'Erinnert'], ['not_reminded', 'Noch nicht erinnert']];

const TEXTS = Object.freeze({
  intro: 'Anstehende Vorsorgen und Kontrollen aus T2med.',
  start: 'Die Recall-Liste wird beim Öffnen automatisch geladen.',
  loading: 'Recalls werden aus T2med geladen …',
  changed: 'Filter geändert. Mit „Liste anzeigen“ neu suchen.',
  userChanged: 'Benutzer geändert. Bitte die Liste neu laden.',
  connectionChanged: 'Verbindung geändert. Bitte neu anmelden und die Liste neu laden.',
  notCurrent: ' Ordalo-Erinnerungsstatus nicht aktuell. Bitte die Liste neu laden.',
  billingReset: 'Weitere Praxen und Privatabrechnungsgruppen werden beim Laden der Liste geprüft.',
  billingUnavailable: 'Der Filter für Privatgruppen ist gerade nicht verfügbar. Die Liste zeigt weiterhin die ' +
    'zugeordneten KV-Fälle. Bitte wenden Sie sich an Ihren Administrator.',
  billingVanished: 'Die gewählte Praxis oder Privatabrechnungsgruppe ist nicht mehr verfügbar. Bitte den Filter ' +
    'prüfen und die Liste neu laden.',
  reminderReset: 'Der Filter „Ordalo-Erinnerung“ wird beim Laden der Liste geprüft.',
  reminderUnavailable: 'Ordalo-Erinnerungsstatus ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  reminderVanished: 'Der gewählte Ordalo-Erinnerungsfilter ist nicht mehr verfügbar. Bitte Filter prüfen und die ' +
    'Liste neu laden.',
  prepareHint: 'Vorschau mit aktuellen Empfängern und Einwilligungsprüfung.',
});

const HELP = [
  'Erinnerungsfenster: überschneidet den Zeitraum. Recall-Datum: liegt im Zeitraum. Es gelten immer die individuellen ' +
    'Werte des Patienten.',
  'Der T2med-Status kommt aus der Patientenakte; der Ordalo-Erinnerungsstatus zeigt unabhängig davon den Versand über Ordalo.',
  'Ordalo „Erinnert“ bedeutet Annahme beim Anbieter, keine Zustellbestätigung. Bei unklarem Ergebnis nicht erneut senden.',
  'Die Gesamtauswahl wählt pro Patient den ersten geeigneten Recall der Liste. Empfänger, Nachrichten und Einwilligungen ' +
    'vor dem Versand prüfen.',
  'Auswahl und T2med-Status werden durch das Anzeigen der Liste nicht gespeichert.',
];

// A failed load by the code or the sentence the request gave; the first match wins.
const FAILURES = [
  [['recall_list_incomplete'],
    'Die vollständige Recall-Liste ist nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
  [['recall_input_invalid', 'Filter und Zeitraum prüfen.'], 'Filter und Zeitraum prüfen.'],
  [['recall_too_large', 'Zu viele Recalls. Die Liste kann noch nicht geladen werden.'],
    'Zu viele Recalls. Bitte den Zeitraum oder die Filter eingrenzen.'],
  [['login'], 'Bitte zuerst mit Ihrem T2med-Benutzer anmelden.'],
  [['KV-Zuordnung nicht verfügbar. Bitte erneut anmelden.'], 'KV-Zuordnung nicht verfügbar. Bitte erneut anmelden.'],
  [['Bitte erneut mit Ihrem T2med-Benutzer anmelden.'], 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
];
const LOAD_FAILED = 'Recall-Liste konnte nicht geladen werden. Bitte die Verbindung prüfen.';

const TIMING = { current: 'Im Fenster', future: 'Später', past: 'Fenster abgelaufen' };
const ISSUES = Object.freeze({
  sms_acceptance_unverified: 'Die SMS-Annahme konnte nicht bestätigt werden.',
  sms_rejected: 'Der SMS-Anbieter hat den Auftrag abgelehnt.',
  sms_not_submitted: 'Die SMS wurde nicht an den Anbieter übermittelt.',
  mail_acceptance_unverified: 'Die Annahme durch den Mailserver konnte nicht bestätigt werden.',
  mail_journal_missing: 'Zu diesem E-Mail-Auftrag fehlt das Mailjournal. Die Annahme ist unbestätigt.',
  mail_journal_unavailable: 'Das Mailjournal konnte nicht geprüft werden. Die Annahme ist unbestätigt.',
  mail_rejected: 'Der Mailserver hat den Auftrag abgelehnt.',
});
const UNOPENABLE_ISSUES = new Set(['mail_journal_missing', 'mail_journal_unavailable']);
const HISTORY_ID = /^(?:mail:)?[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$/;

// The channels the list offers, each with its dialog and selection check.
const CHANNELS = [
  { key: 'sms', label: 'SMS', dialog: recallSmsDialog, reason: recallSmsSelectionReason },
  { key: 'email', label: 'E-Mail', dialog: recallMailDialog, reason: recallMailSelectionReason },
];

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');
const present = (value) => value !== undefined && value !== null && value !== '';
const dayParts = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, year: 'numeric', month: 'numeric', day: 'numeric' });
const timeFormat = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, dateStyle: 'medium', timeStyle: 'short' });
const collator = new Intl.Collator('de-DE', { sensitivity: 'accent' });

// ---- pure rules -------------------------------------------------------------------------------------

const isoDay = (year, monthIndex, day) => new Date(Date.UTC(year, monthIndex, day)).toISOString().slice(0, 10);

// {from, to} of a period; today is the calendar date in Europe/Berlin. The date is read from its
// parts: engines disagree on the pattern of a formatted date.
function periodRange(period, { from, to }, now = new Date()) {
  if (period === 'all') return { from: null, to: null };
  if (period === 'custom') return { from, to };
  const parts = dayParts.formatToParts(now);
  const [year, month, day] = ['year', 'month', 'day'].map((type) => Number(parts.find((entry) => entry.type === type).value));
  if (period === 'today') {
    const today = isoDay(year, month - 1, day);
    return { from: today, to: today };
  }
  const first = Math.floor((month - 1) / 3) * 3 + (period === 'next' ? 3 : 0);
  return { from: isoDay(year, first, 1), to: isoDay(year, first + 3, 0) };
}

const germanDate = (iso) => {
  const parts = ISO_DATE.exec(text(iso));
  return parts ? `${parts[3]}.${parts[2]}.${parts[1]}` : '—';
};

function germanTime(iso, missing = 'Nicht gesetzt') {
  const time = typeof iso === 'string' && iso !== '' ? new Date(iso) : null;
  return time && !Number.isNaN(time.getTime()) ? timeFormat.format(time) : missing;
}

function failureText(error) {
  const given = typeof error === 'string' ? error : text(error?.code) || text(error?.message);
  const row = FAILURES.find(([matches]) => matches.some((match) => given === match || given.includes(match)));
  return row ? row[1] : LOAD_FAILED;
}

// The whole list in one answer, or nothing.
const complete = (answer) => isObject(answer) && answer.all === true && answer.page === 0 && answer.hasMore === false &&
  Array.isArray(answer.items) && answer.items.length === answer.total && answer.items.length <= LIST_LIMIT;

const dispatchable = (item) => item.dispatchEligible !== false;
const recallSelectable = (item) => dispatchable(item) && consentSelectable(item.consent);
const statusFits = (status) => status === null || status === undefined || [1, 2, 6].includes(status);

// The recalls of a channel's select-all, and why the others are left out (text → count, in order
// of first occurrence). The first rule that holds excludes a recall.
function channelCandidates(items, channel) {
  // The consent rule in force is read once for the whole list: reading it costs more than a rule.
  const mode = consentMode();
  const rules = [
    [(item) => !dispatchable(item), 'Nur Anzeige in der gewählten Betriebsstätte'],
    [(item) => !present(item.id) || !present(item.patientId) || item.revision === null || item.revision === undefined,
      'unvollständige Daten'],
    [(item) => !consentSelectable(item.consent, mode), 'Einwilligung fehlt oder gesperrt'],
    channel === 'sms'
      ? [(item) => item.mobileState !== 'available', 'Mobilnummer fehlt oder nicht eindeutig']
      : [(item) => item.emailPresent !== true, 'Keine eindeutige gültige E-Mail-Adresse'],
    [(item) => item.hasAppointment === true, 'Termin vorhanden'],
    [(item) => !statusFits(item.status), 'Recall-Status nicht geeignet'],
  ];
  const claimed = new Set();
  const candidates = [];
  const reasons = new Map();
  for (const item of items) {
    const hit = rules.find(([holds]) => holds(item))?.[1] ??
      (claimed.has(item.patientId) ? 'weiterer Recall desselben Patienten' : null);
    if (hit) {
      reasons.set(hit, (reasons.get(hit) ?? 0) + 1);
      continue;
    }
    claimed.add(item.patientId);
    candidates.push(item);
  }
  return { items: candidates, reasons };
}

// The list and each channel's candidates are worked out once per answer, which is never changed in
// place: a tick among 50,000 recalls must not walk them all again.
const worked = new WeakMap();
function workedOut(answer) {
  if (!worked.has(answer)) worked.set(answer, { items: answer.items.filter(isObject), candidates: new Map() });
  return worked.get(answer);
}
const itemsOf = (answer) => (answer ? workedOut(answer).items : []);
function candidatesIn(answer, channel) {
  if (!answer) return channelCandidates([], channel);
  const { items, candidates } = workedOut(answer);
  if (!candidates.has(channel)) candidates.set(channel, channelCandidates(items, channel));
  return candidates.get(channel);
}

// The recalls of a reloaded list that were selected before (the same recall of the same patient)
// and may still be selected.
function reselect(selection, items, remembered) {
  for (const item of items) {
    if (remembered?.get(item.id) === item.patientId && present(item.id) && recallSelectable(item)) {
      selection.add(item.id);
    }
  }
}

function blockReason(item) {
  if (!dispatchable(item)) return 'Nur Anzeige in der gewählten Betriebsstätte';
  const state = consentState(item.consent);
  if (state === 'denied') return 'Nicht auswählbar: Benachrichtigungen in T2med nicht freigegeben.';
  if (state === 'missing') return 'Nicht auswählbar: Zustimmung in T2med fehlt.';
  return 'Nicht auswählbar: Freigabe in T2med nicht eindeutig.';
}

// ---- small builders ---------------------------------------------------------------------------------

function chip(label, tone, title) {
  const node = element('span', 'ui-status recall-chip', label);
  node.dataset.tone = tone;
  if (title) node.title = title;
  return node;
}

function field(labelText, control, className = '') {
  const label = element('label', `ui-field ${className}`.trim());
  label.append(element('span', 'ui-field-label', labelText), control);
  return label;
}

function select(name, options) {
  const node = element('select');
  node.name = name;
  setOptions(node, options);
  return node;
}

function setOptions(node, options) {
  node.replaceChildren(...options.map(([value, label]) => {
    const option = element('option', '', label);
    option.value = value;
    return option;
  }));
}


function cell(columnTitle, className) {
  const node = element('td', className);
  if (columnTitle) node.append(element('span', 'ui-compact-cell-label', columnTitle));
  return node;
}

// The status line of the view and how it is written.
function statusLine() {
  const node = element('p', 'recall-status');
  node.setAttribute('role', 'status');
  const show = (message, tone = 'neutral') => {
    node.textContent = message;
    node.dataset.tone = tone;
  };
  return { node, show };
}

function pageIntro() {
  const intro = element('div', 'page-intro');
  const introCopy = element('div');
  introCopy.append(element('h1', '', 'Recalls'), element('p', 'intro-copy', TEXTS.intro));
  intro.append(introCopy);
  return intro;
}

// ---- the filters ------------------------------------------------------------------------------------

// The filter form with its notes on the billing and reminder filters; `changed` is told of every
// edit of a filter.
function filterForm(changed) {
  const form = element('form', 'panel recall-filters');
  const period = select('period', PERIODS);
  const fromInput = element('input');
  const toInput = element('input');
  for (const [input, name] of [[fromInput, 'from'], [toInput, 'to']]) {
    Object.assign(input, { type: 'date', name, min: '1900-01-01', max: '2200-12-31' });
  }
  const fromField = field('Von', fromInput, 'recall-custom-date');
  const toField = field('Bis', toInput, 'recall-custom-date');
  const typeSelect = select('type', [['', 'Alle Recall-Arten']]);
  const search = element('input');
  Object.assign(search, { type: 'search', name: 'search', maxLength: SEARCH_LIMIT, placeholder: 'Name oder Patientennummer',
    autocomplete: 'off' });
  const submit = element('button', 'recall-submit', 'Liste anzeigen');
  submit.type = 'submit';
  submit.dataset.uiVariant = 'primary';
  const firstRow = element('div', 'recall-filter-grid recall-filter-main');
  firstRow.append(field('Zeitraum', period), fromField, toField, field('Recall-Art', typeSelect),
    field('Patient suchen', search), submit);

  const basis = select('basis', BASES);
  const statusSelect = select('status', STATUSES);
  const reminder = select('reminder', REMINDERS);
  const billing = select('billingGroup', [['all', 'Alle meiner Praxis']]);
  const more = element('details', 'recall-more-filters');
  const moreGrid = element('div', 'recall-filter-grid');
  moreGrid.append(field('Zeitbezug', basis), field('T2med-Status', statusSelect), field('Ordalo-Erinnerung', reminder),
    field('Praxis / Privatabrechnungsgruppe', billing));
  more.append(element('summary', '', 'Weitere Filter'), moreGrid);

  const billingNote = element('p', 'ui-supporting recall-billing-note');
  const reminderNote = element('p', 'ui-supporting recall-reminder-note');
  const help = element('details', 'recall-help');
  help.append(element('summary', '', 'Hilfe zu Filtern und Auswahl'),
    ...HELP.map((line) => element('p', 'ui-supporting', line)), billingNote, reminderNote);
  form.append(firstRow, more, help);

  for (const control of [period, fromInput, toInput, typeSelect, basis, statusSelect, reminder, billing]) {
    control.addEventListener('change', () => changed());
  }
  search.addEventListener('input', () => changed());
  const controls = [period, fromInput, toInput, typeSelect, search, submit, basis, statusSelect, reminder, billing];
  return { form, period, fromInput, toInput, fromField, toField, typeSelect, search, basis, statusSelect, reminder,
    billing, billingNote, reminderNote, controls };
}

function writeFilterControls(filters, locked, reminderAvailable) {
  for (const control of filters.controls) control.disabled = locked;
  filters.reminder.disabled = locked || !reminderAvailable;
  const custom = filters.period.value === 'custom';
  filters.fromField.hidden = !custom;
  filters.toField.hidden = !custom;
  filters.fromInput.required = custom;
  filters.toInput.required = custom;
}

function billingOptions(practiceWide, groups) {
  const options = [['all', practiceWide ? 'Alle Praxen und Privatabrechnungsgruppen' : 'Alle meiner Praxis']];
  if (!groups) return options;
  options.push(['kv', 'Nur KV']);
  const seen = new Set();
  for (const entry of groups) {
    const valid = isObject(entry) && typeof entry.id === 'string' && entry.id !== '' &&
      typeof entry.name === 'string' && entry.name !== '';
    if (!valid || seen.has(entry.id)) continue;
    seen.add(entry.id);
    options.push([`private:${entry.id}`, `Privat: ${entry.name}`]);
  }
  return options;
}

// The billing and reminder filters as before any answer: checked on the next load.
function resetFilterForm({ billing, billingNote, reminder, reminderNote }) {
  setOptions(billing, billingOptions(false, null));
  billing.value = 'all';
  billingNote.hidden = false;
  billingNote.textContent = TEXTS.billingReset;
  reminder.value = 'all';
  reminderNote.hidden = false;
  reminderNote.textContent = TEXTS.reminderReset;
}

// Takes the filters' availability from an answer: which of them the next request may carry, and the
// warning when a chosen filter vanished.
function filterAvailability({ billing, billingNote, reminder, reminderNote }, answer) {
  let warning = null;
  const reminderAvailable = answer.norviReminderStatus === true;
  if (!reminderAvailable) {
    if (reminder.value !== 'all') warning = TEXTS.reminderVanished;
    reminder.value = 'all';
  }
  reminderNote.hidden = reminderAvailable;
  reminderNote.textContent = TEXTS.reminderUnavailable;

  const groups = isObject(answer.billingGroups) && Array.isArray(answer.billingGroups.private)
    ? answer.billingGroups.private : null;
  const privateGroups = groups !== null;
  const chosen = billing.value;
  const options = billingOptions(answer.practiceWide === true, groups);
  setOptions(billing, options);
  if (options.some(([value]) => value === chosen)) {
    billing.value = chosen;
  } else {
    billing.value = 'all';
    warning ??= TEXTS.billingVanished;
  }
  billingNote.hidden = privateGroups;
  billingNote.textContent = TEXTS.billingUnavailable;
  return { reminderAvailable, privateGroups, warning };
}

function requestBody(filters, { privateGroups, reminderAvailable }) {
  const range = periodRange(filters.period.value, { from: filters.fromInput.value, to: filters.toInput.value });
  const body = {
    basis: filters.basis.value,
    from: range.from,
    to: range.to,
    type: filters.typeSelect.value,
    status: filters.statusSelect.value,
    search: filters.search.value.trim(),
    all: true,
    page: 0,
  };
  if (privateGroups) body.billingGroup = filters.billing.value;
  if (reminderAvailable && filters.reminder.value !== 'all') body.norviReminder = filters.reminder.value;
  return body;
}

// The recall types of an answer as the type filter's choices; the chosen type stays while offered.
function offerTypes(typeSelect, answer) {
  const chosenType = typeSelect.value;
  const types = Array.isArray(answer.types) ? answer.types.filter((type) => isObject(type) && typeof type.id === 'string') : [];
  setOptions(typeSelect, [['', 'Alle Recall-Arten'], ...types.map((type) => [type.id, text(type.name)])]);
  typeSelect.value = types.some((type) => type.id === chosenType) ? chosenType : '';
}

// ---- the selection bar ------------------------------------------------------------------------------

// The selection bar: per channel the select-all, the hand-over and the line of what is left out,
// and the clearing. `on` is told of the clicks: selectAll(channel), prepare(channel), clear().
function selectionBar(on) {
  const bar = element('div', 'panel recall-selection');
  const group = element('div', 'recall-selection-group');
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'Patientenauswahl');
  const channelControls = CHANNELS.map((channel) => ({
    channel,
    selectAll: button(`Alle ${channel.label}-geeigneten`, `recall-select-${channel.key}`),
    prepare: button(`${channel.label} vorbereiten`, `recall-prepare-${channel.key}`, 'primary'),
    line: element('p', `recall-channel-line recall-channel-${channel.key}`),
  }));
  const clear = button('Auswahl aufheben', 'recall-clear');
  group.append(...channelControls.map(({ selectAll }) => selectAll), clear);
  const prepares = element('div', 'recall-prepare-actions');
  prepares.append(...channelControls.map(({ prepare }) => prepare));
  const summary = element('details', 'recall-selection-summary');
  const summaryLine = element('summary');
  const selectionReasons = element('p', 'recall-selection-reasons');
  summary.append(summaryLine, ...channelControls.map(({ line }) => line), selectionReasons);
  bar.append(group, prepares, summary);

  for (const { channel, selectAll, prepare } of channelControls) {
    selectAll.addEventListener('click', () => on.selectAll(channel));
    prepare.addEventListener('click', () => {
      if (!prepare.disabled) on.prepare(channel);
    });
  }
  clear.addEventListener('click', () => on.clear());

  // The bar for a shown list: what each channel would take, what the selection allows.
  function write({ items, selected, readOnly, unusable, candidatesOf, busy, selectionSize }) {
    const excludedParts = [];
    const reasons = [];
    for (const { channel, selectAll, prepare, line } of channelControls) {
      const { items: candidates, reasons: excluded } = candidatesOf(channel.key);
      const excludedCount = items.length - candidates.length;
      excludedParts.push(`${channel.label} ${excludedCount}`);
      const detail = [...excluded].map(([reason, count]) => `${count} ${reason}`).join(' · ');
      line.textContent = `${quantityLabel(candidates.length, `${channel.label}-geeigneter Patient`,
        `${channel.label}-geeignete Patienten`)} · ${quantityLabel(excludedCount, 'Recall', 'Recalls')} ausgeschlossen` +
        `${detail ? `: ${detail}` : ''}.`;
      selectAll.disabled = unusable || candidates.length === 0;
      const reason = channel.reason(selected);
      reasons.push(reason);
      prepare.disabled = unusable || readOnly || reason !== '';
      prepare.title = selected.length > 0 ? reason : TEXTS.prepareHint;
    }
    summaryLine.textContent = `${selected.length} ausgewählt · ausgeschlossen: ${excludedParts.join(' / ')}`;
    const refused = selected.length > 0 && reasons.every((reason) => reason !== '');
    selectionReasons.hidden = !refused;
    selectionReasons.textContent = refused ? reasons.join(' ') : '';
    clear.disabled = busy || selectionSize === 0;
  }

  return { bar, write };
}

// ---- the list ---------------------------------------------------------------------------------------

// The Ordalo reminder cell of a recall; without `shown` (the filter unavailable, or the last reload
// failed) no reminder record is shown.
function reminderCell(item, shown) {
  const node = cell('Ordalo-Erinnerung', 'recall-reminder');
  const record = shown && isObject(item.norviReminder) ? item.norviReminder : null;
  const reminderStatus = record?.status;
  if (reminderStatus === 'reminded') {
    const channels = Array.isArray(record.channels) ? record.channels : [];
    const names = [['sms', 'SMS'], ['email', 'E-Mail']].filter(([key]) => channels.includes(key)).map(([, name]) => name);
    node.append(chip('Erinnert', 'ready'),
      element('small', 'recall-reminder-time', germanTime(record.lastSentAt, 'Zeitpunkt nicht verfügbar')),
      element('small', 'recall-reminder-channels', names.length > 0 ? names.join(' / ') : 'Kanal nicht verfügbar'));
    return node;
  }
  if (reminderStatus === 'not_reminded') {
    node.append(chip('Noch nicht erinnert', 'neutral'));
    return node;
  }
  if (!shown) {
    node.append(chip('Status nicht verfügbar', 'neutral'));
    return node;
  }
  const issue = isObject(record?.issue) ? record.issue : {};
  const known = typeof issue.reason === 'string' && Object.hasOwn(ISSUES, issue.reason);
  const openable = known && !UNOPENABLE_ISSUES.has(issue.reason) && typeof issue.historyId === 'string' &&
    HISTORY_ID.test(issue.historyId);
  const details = element('details', 'recall-reminder-issue');
  const summaryNode = element('summary');
  summaryNode.append(chip(known ? 'Versand prüfen' : 'Versandstatus unklar', 'warning'));
  const advice = openable ? 'Prüfen Sie den Versandeintrag.'
    : 'Prüfen Sie im Menü „Versandverlauf“ die Einträge für diesen Patienten.';
  details.append(summaryNode,
    element('p', '', known ? ISSUES[issue.reason] : 'Für diesen Recall ist kein eindeutiger Versandeintrag belegt.'),
    element('p', '', `${advice} Bleibt der Versand unklar, wenden Sie sich an Ihren Administrator.`));
  if (openable) {
    const open = button('Versandeintrag ansehen', 'recall-open-history');
    open.addEventListener('click', () => {
      document.querySelector('[data-view="history"]')?.click();
      window.dispatchEvent(new CustomEvent('norvi-history-focus', { detail: issue.historyId }));
    });
    details.append(open);
  }
  node.append(details);
  return node;
}

// One recall's row; `toggled(item, checked)` is told when its box is ticked or cleared.
function recallRow(item, remindersShown, toggled) {
  const line = element('tr');
  const choose = cell('', 'recall-choose');
  const checkbox = element('input');
  checkbox.type = 'checkbox';
  checkbox.setAttribute('aria-label', `Recall ${text(item.typeName)} für Patient ${String(item.number ?? '')} auswählen`);
  checkbox.addEventListener('change', () => toggled(item, checkbox.checked));
  choose.append(checkbox);

  const patient = cell('', 'recall-patient');
  const name = [text(item.lastName), text(item.firstName)].filter(Boolean).join(', ');
  patient.append(element('strong', '', name), element('small', '', `Pat. #${String(item.number ?? '')}`));

  const recall = cell('Recall', 'recall-recall');
  const times = element('details', 'recall-times');
  const summaryNode = element('summary', '', 'Zeitpunkte');
  times.append(summaryNode);
  const stepName = text(item.stepName);
  if (stepName.trim() !== '' && collator.compare(stepName, text(item.typeName)) !== 0) {
    times.append(element('p', '', stepName));
  }
  const reason = element('p', 'recall-block-reason');
  times.append(element('p', '', `Angelegt: ${germanTime(item.createdAt)}`),
    element('p', '', `Informationszeitpunkt: ${germanTime(item.informationAt)}`),
    element('p', '', `Erinnerungsfenster: ${germanDate(item.windowStart)} – ${germanDate(item.windowEnd)}`), reason);
  recall.append(element('strong', '', text(item.typeName)), times);

  const date = cell('Datum / T2med-Status', 'recall-date');
  date.append(element('span', 'recall-date-value', germanDate(item.date)),
    chip(TIMING[item.timing] ?? 'Zeitraum fehlt', 'neutral'),
    element('small', 'recall-status-label', 'T2med-Status'),
    chip(text(item.statusLabel), recallStatusTone(item.status)));
  if (item.hasAppointment === true) date.append(element('small', 'recall-appointment', 'Termin verknüpft'));

  const contact = cell('Kontakt / Freigabe', 'recall-contact');
  if (item.mobileState === 'available') contact.append(chip('SMS', 'neutral', 'Mobilnummer vorhanden'));
  else contact.append(chip(item.mobileState === 'ambiguous' ? 'SMS uneindeutig' : 'SMS fehlt', 'warning'));
  contact.append(item.emailPresent === true ? chip('E-Mail', 'neutral', 'E-Mail vorhanden')
    : chip('E-Mail fehlt / ungültig', 'warning'));
  const consent = consentState(item.consent);
  if (consent === 'allowed') contact.append(chip('Freigegeben', 'ready', 'Benachrichtigung erlaubt'));
  else contact.append(chip(consent === 'denied' ? 'Gesperrt' : 'Freigabe fehlt', 'warning'));

  const reminderNode = reminderCell(item, remindersShown);
  line.append(choose, patient, recall, date, reminderNode, contact);
  return { item, checkbox, reason, line, summary: summaryNode, reminder: reminderNode };
}

// A drawn row as selected or not; a recall that may not be selected says why.
function writeSelection(row, chosen, busy) {
  const selectable = recallSelectable(row.item);
  row.checkbox.checked = chosen;
  row.checkbox.disabled = busy || !selectable;
  row.line.classList.toggle('ui-row-selected', chosen);
  row.reason.hidden = selectable;
  row.reason.textContent = selectable ? '' : blockReason(row.item);
  row.summary.textContent = selectable ? 'Zeitpunkte' : 'Details';
}

// The drawn rows' reminder cells as if no reminder record were known.
function blankReminderCells(rows) {
  for (const row of rows.values()) {
    const fresh = reminderCell(row.item, false);
    row.reminder.replaceWith(fresh);
    row.reminder = fresh;
  }
}

// The list's table with its caption and column heads, in a region that scrolls by keyboard. Only the
// rows near the view are drawn: `count`, `draw` and `dropped` as listWindow takes them.
function recallTable(count, draw, dropped) {
  const region = element('div', 'ui-compact-region recall-table-region');
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', 'Recall-Liste');
  region.tabIndex = 0;
  const table = element('table', 'ui-compact-table recall-table');
  table.append(element('caption', 'ui-table-caption', 'Patienten-Recalls aus T2med'));
  const head = element('tr');
  for (const title of ['Auswahl', 'Patient', 'Recall', 'Datum / T2med-Status', 'Ordalo-Erinnerung', 'Kontakt / Freigabe']) {
    const heading = element('th', '', title);
    heading.scope = 'col';
    head.append(heading);
  }
  table.createTHead().append(head);
  const rows = listWindow({ body: table.createTBody(), columns: 6, count, keyAt: (index) => String(index), draw, dropped });
  region.append(table);
  return { region, rows };
}

// The panel of an empty list: it offers all periods, or with all periods shown, the patient search.
// `reload` is told after the period was widened.
function emptyPanel({ period, search }, reload) {
  const panel = element('div', 'panel empty-state recall-empty');
  const action = period.value === 'all'
    ? button('Patientensuche prüfen', 'recall-empty-action')
    : button('Alle Zeiträume anzeigen', 'recall-empty-action');
  action.addEventListener('click', () => {
    if (period.value === 'all') {
      search.focus();
      return;
    }
    period.value = 'all';
    reload();
  });
  panel.append(element('strong', '', 'Keine Recalls für diese Auswahl'),
    element('p', '', 'Erweitern Sie den Zeitraum oder passen Sie die Filter an.'), action);
  return panel;
}

// ---- on screen and the connection -------------------------------------------------------------------

const onScreen = (view) => view.classList.contains('active-view') && !view.parentElement?.closest('[hidden]') &&
  !view.hidden && document.body.classList.contains('dashboard-mode') && document.visibilityState === 'visible';

// Tells `changed` whenever the view may have come on screen or left it.
function watchOnScreen(view, changed) {
  const observer = new MutationObserver(changed);
  for (let node = view; node && node !== document.documentElement; node = node.parentElement) {
    observer.observe(node, { attributes: true, attributeFilter: ['class', 'hidden'] });
  }
  document.addEventListener('visibilitychange', changed);
}

const connectionOf = (api) => ({ actor: api?.actor ?? null, identity: api?.identity ?? null, ready: api?.ready,
  key: JSON.stringify([api?.actor ?? null, api?.identity ?? null]) });
const sameConnection = (last, next) => last && last.actor === next.actor && last.identity === next.identity &&
  last.ready === next.ready && last.key === next.key;

// ---- the view ---------------------------------------------------------------------------------------

function mountRecalls(view, api) {
  const native = api?.native === true;
  const state = {
    answer: null,
    selection: new Set(),
    rows: new Map(),
    loadEpoch: 0,
    selectionEpoch: 0,
    busy: false,
    dialog: null,
    historyChanged: false,
    reminderAvailable: false,
    privateGroups: false,
    filterActor: undefined,
    pendingAutoLoad: false,
    lastVisible: false,
    connection: null,
    reminderStale: false,
    started: false,
  };

  const { node: status, show: showStatus } = statusLine();
  const filters = filterForm(invalidate);
  const selection = selectionBar({
    selectAll: (channel) => {
      state.selectionEpoch += 1;
      state.selection = new Set(candidatesOf(channel.key).items.map((item) => item.id));
      renderSelection();
    },
    prepare: (channel) => {
      if (channel.reason(selectedRecalls()) !== '') return;
      openRecallDialog(channel);
    },
    clear: () => {
      state.selectionEpoch += 1;
      state.selection.clear();
      renderSelection();
    },
  });
  const results = element('div', 'recall-results');
  const footer = element('p', 'recall-footer');

  view.replaceChildren(pageIntro(), status, filters.form, selection.bar, results, footer);
  pageGlobals.pageHeader()?.mount(view, { status: [status], content: [filters.form, selection.bar, results, footer] });

  // ---- status and controls ------------------------------------------------------------------------

  const actorGroup = () => Boolean(api?.actor?.groupId);
  const listItems = () => itemsOf(state.answer);
  const candidatesOf = (channel) => candidatesIn(state.answer, channel);
  const selectedRecalls = () => listItems().filter((item) => state.selection.has(item.id) && dispatchable(item));

  function renderControls() {
    const locked = state.busy || !native;
    writeFilterControls(filters, locked, state.reminderAvailable);
    for (const { item, checkbox } of state.rows.values()) checkbox.disabled = state.busy || !recallSelectable(item);
    if (state.busy) view.setAttribute('aria-busy', 'true');
    else view.removeAttribute('aria-busy');
    renderBar();
  }

  function renderBar() {
    const items = listItems();
    selection.bar.hidden = items.length === 0;
    if (selection.bar.hidden) return;
    const selected = selectedRecalls();
    const readOnly = practiceContextFor(api)?.readOnly === true;
    const unusable = state.busy || !native || !actorGroup();
    selection.write({ items, selected, readOnly, unusable, candidatesOf, busy: state.busy,
      selectionSize: state.selection.size });
  }

  function renderSelection() {
    for (const [id, row] of state.rows) writeSelection(row, state.selection.has(id), state.busy);
    renderBar();
  }

  // ---- filters --------------------------------------------------------------------------------------

  function resetFilters() {
    state.filterActor = api?.actor ?? null;
    state.privateGroups = false;
    state.reminderAvailable = false;
    state.historyChanged = false;
    resetFilterForm(filters);
  }

  function clearList() {
    state.answer = null;
    state.selection.clear();
    state.rows.clear();
    results.replaceChildren();
    footer.hidden = true;
  }

  function invalidate(message = TEXTS.changed, tone = 'neutral') {
    state.loadEpoch += 1;
    state.selectionEpoch += 1;
    state.busy = false;
    state.historyChanged = false;
    clearList();
    showStatus(message, tone);
    renderControls();
  }

  // ---- the list -------------------------------------------------------------------------------------

  function toggled(item, checked) {
    state.selectionEpoch += 1;
    if (checked && recallSelectable(item)) state.selection.add(item.id);
    else state.selection.delete(item.id);
    renderSelection();
  }

  // Up to 50,000 recalls in one answer: only the rows near the view are drawn, and the rows of the
  // view (selection, reminder cells) are the drawn ones.
  function drawnTable(items) {
    return recallTable(() => items.length, (index) => {
      const item = items[index];
      const row = recallRow(item, state.reminderAvailable && !state.reminderStale, toggled);
      if (present(item.id)) {
        state.rows.set(item.id, row);
        writeSelection(row, state.selection.has(item.id), state.busy);
      }
      return [row.line];
    }, (key) => {
      const item = items[Number(key)];
      if (present(item?.id)) state.rows.delete(item.id);
    });
  }

  function show() {
    const answer = state.answer;
    offerTypes(filters.typeSelect, answer);
    const items = listItems();
    state.rows.clear();
    if (items.length > 0) {
      const table = drawnTable(items);
      results.replaceChildren(table.region);
      table.rows.reset();
    } else {
      results.replaceChildren(emptyPanel(filters, () => {
        invalidate();
        load();
      }));
    }
    footer.hidden = items.length === 0;
    footer.textContent = `${items.length} Recalls · vollständig angezeigt`;
    showStatus(items.length > 0 ? `${answer.total} Treffer · Stand ${germanTime(answer.generatedAt)}` : '');
    renderSelection();
  }

  async function load({ keepSelection = false } = {}) {
    if (state.busy || !native) return;
    if ((api.actor ?? null) !== state.filterActor) resetFilters();
    state.loadEpoch += 1;
    const epoch = state.loadEpoch;
    const actor = api.actor ?? null;
    const remembered = keepSelection ? new Map(selectedRecalls().map((item) => [item.id, item.patientId])) : null;
    const body = requestBody(filters, state);
    state.busy = true;
    state.selectionEpoch += 1;
    if (!keepSelection) {
      state.historyChanged = false;
      clearList();
    }
    showStatus(TEXTS.loading);
    renderControls();
    const stale = () => epoch !== state.loadEpoch || (api.actor ?? null) !== actor;
    try {
      await api.ready;
      if (stale()) return;
      if (!actor?.groupId) throw new Error('login');
      const answer = await api.request(PATH, body);
      if (stale()) return;
      if (!complete(answer)) throw new Error('recall_list_incomplete');
      const { warning, ...available } = filterAvailability(filters, answer);
      Object.assign(state, available);
      if (warning) {
        invalidate(warning, 'warning');
        return;
      }
      clearList();
      state.answer = answer;
      state.reminderStale = false;
      reselect(state.selection, listItems(), remembered);
      show();
    } catch (error) {
      if (stale()) return;
      const message = failureText(error);
      if (keepSelection && state.answer) {
        state.reminderStale = true;
        blankReminderCells(state.rows);
        showStatus(`${message}${TEXTS.notCurrent}`, 'error');
      } else {
        clearList();
        showStatus(message, 'error');
      }
    } finally {
      if (epoch === state.loadEpoch) {
        state.busy = false;
        if ((api.actor ?? null) !== actor) {
          resetFilters();
          showStatus(TEXTS.userChanged, 'warning');
        }
        renderControls();
        renderSelection();
      }
    }
  }

  // ---- the hand-over to a dialog ------------------------------------------------------------------

  async function openRecallDialog(channel) {
    const handed = selectedRecalls();
    if (state.busy || state.dialog || handed.length === 0) return;
    const record = { epoch: state.loadEpoch, selectionEpoch: state.selectionEpoch, actor: api.actor ?? null };
    state.dialog = record;
    const isCurrent = () => state.loadEpoch === record.epoch && state.selectionEpoch === record.selectionEpoch;
    try {
      await channel.dialog(api, handed.map((item) => ({ ...item })), { isCurrent });
    } catch {
      // The dialog reports its own failures; the list only reloads after a send.
    } finally {
      state.dialog = null;
      const reload = state.historyChanged && state.loadEpoch === record.epoch && (api.actor ?? null) === record.actor &&
        state.answer !== null;
      state.historyChanged = false;
      if (reload) {
        for (const item of handed) state.selection.delete(item.id);
        load({ keepSelection: true });
      } else {
        renderControls();
        checkAutoLoad();
      }
    }
  }

  // ---- automatic load and the session ---------------------------------------------------------------

  function checkAutoLoad() {
    const now = onScreen(view);
    if (now && !state.lastVisible && !state.busy && !state.dialog) state.pendingAutoLoad = true;
    state.lastVisible = now;
    if (now && state.pendingAutoLoad && !state.busy && !state.dialog && native && actorGroup()) {
      state.pendingAutoLoad = false;
      load();
    }
  }

  function connectionChanged() {
    const next = connectionOf(api);
    const last = state.connection;
    state.connection = next;
    // Before the session's start has settled, the first actor arriving is no change.
    if (!state.started) return;
    if (sameConnection(last, next)) return;
    state.pendingAutoLoad = false;
    resetFilters();
    invalidate(TEXTS.connectionChanged, 'warning');
  }


  // ---- wiring -----------------------------------------------------------------------------------------

  filters.form.addEventListener('submit', (event) => {
    event.preventDefault();
    state.pendingAutoLoad = false;
    load();
  });
  window.addEventListener('norvi-history-changed', () => {
    const record = state.dialog;
    if (record && record.epoch === state.loadEpoch && record.actor === (api.actor ?? null)) state.historyChanged = true;
  });
  window.addEventListener('norvi:consent-settings-changed', () => {
    state.selection.clear();
    renderSelection();
  });
  watchOnScreen(view, checkAutoLoad);

  resetFilters();
  state.connection = connectionOf(api);
  api?.onConnection?.(connectionChanged);
  const settled = () => {
    state.started = true;
    state.connection = connectionOf(api);
    checkAutoLoad();
  };
  Promise.resolve(api?.ready).then(settled, settled);
  showStatus(TEXTS.start, 'info');
  renderControls();
  checkAutoLoad();
}

mountView(['recalls-view'], mountRecalls, { needsApi: false });
