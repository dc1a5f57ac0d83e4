// What the send history may say about one message: its delivery state from the evidence the
// server holds (acceptance, the SMS provider's delivery report, the mail server's answer), the
// German labels and notices for it, the filters, the statistics over real SMS, and how a final
// delivery report seen earlier survives a later read that no longer confirms it.
// Pure: nothing here touches the page.
import { dispatchReason } from './dispatch-readiness.mjs';

export const HISTORY_LIMIT = 100;

export const deliveryFilters = Object.freeze([
  Object.freeze({ value: 'all', label: 'Alle' }),
  Object.freeze({ value: 'delivered', label: 'Zugestellt' }),
  Object.freeze({ value: 'failed', label: 'Nicht zugestellt' }),
  Object.freeze({ value: 'pending', label: 'Offen' }),
  Object.freeze({ value: 'unknown', label: 'Unklar' }),
  Object.freeze({ value: 'not_sent', label: 'Nicht versendet' }),
]);

export const channelFilters = Object.freeze([
  Object.freeze({ value: 'all', label: 'Alle' }),
  Object.freeze({ value: 'sms', label: 'SMS' }),
  Object.freeze({ value: 'email', label: 'E-Mail' }),
]);

const REAL_SMS_TRANSPORTS = new Set(['production_sms', 'real_sms_pilot']);
const MAIL_TRANSPORTS = new Set(['production_email', 'email', 'mail']);
// Routes that are no real SMS but which the channel filter "SMS" still lists.
const SANDBOX_SMS_TRANSPORTS = new Set(['sandbox', 'sandbox_sms']);

const DELIVERY_STATUSES = new Set(['delivered', 'failed', 'pending', 'unknown']);
const FINAL_STATUSES = new Set(['delivered', 'failed']);
const CHECK_STATES = new Set(['ok', 'unavailable', 'not_found']);
const STALE_CHECK_STATES = new Set(['unavailable', 'not_found']);

const PENDING_STAGES = Object.freeze({
  awaiting_report: 'Vom SMS-Anbieter angenommen · Zustellbericht steht noch aus',
  created: 'Beim SMS-Anbieter angelegt',
  queued: 'In Warteschlange',
  processed: 'Vom SMS-Anbieter verarbeitet',
  accepted: 'Vom Mobilfunknetz angenommen',
  transmitted: 'An Zustellung übergeben',
  buffered: 'Zwischengespeichert · Empfänger momentan nicht erreichbar',
});

const MAIL_STATES = Object.freeze({ accepted: 'mail_accepted', rejected: 'mail_rejected', not_submitted: 'mail_not_submitted' });
const MAIL_LABELS = Object.freeze({
  mail_accepted: 'Vom Mailserver angenommen',
  mail_rejected: 'Vom Mailserver abgelehnt',
  mail_not_submitted: 'Nicht an den Mailserver übermittelt',
  mail_unknown: 'Ergebnis unklar · nicht erneut senden',
});

const CHECK_LABELS = Object.freeze({
  unavailable: 'Zustellabgleich fehlgeschlagen',
  not_found: 'Zustellbericht nicht gefunden',
  ok: 'Unbekannter Zustellstatus · keine Zustellbestätigung',
});

const PRESENTATIONS = Object.freeze({
  other: { label: 'Anderer Versandweg', tone: 'neutral' },
  delivered: { label: 'Zugestellt', tone: 'success' },
  failed: { label: 'Nicht zugestellt', tone: 'error' },
  pending: { label: 'Offen', tone: 'info' },
  unknown: { label: 'Unklar', tone: 'warning' },
  not_sent: { label: 'Nicht versendet', tone: 'error' },
  mail_accepted: { label: 'Angenommen', tone: 'info' },
  mail_rejected: { label: 'Abgelehnt', tone: 'error' },
  mail_not_submitted: { label: 'Nicht übermittelt', tone: 'error' },
  mail_unknown: { label: 'Unklar', tone: 'warning' },
});

const OTHER_ROUTE = 'Anderer Versandweg · keine Patienten-SMS';
const SMS_NOTICES = Object.freeze({
  delivered: 'Die Zustellung wurde durch einen Zustellbericht bestätigt.',
  failed: 'Der finale Zustellbericht bestätigt: nicht zugestellt. Keine automatische Wiederholung.',
  pending: 'Die Zustellung ist noch nicht bestätigt. Nicht allein deshalb erneut senden.',
  not_sent: 'Diese SMS wurde nicht angenommen oder nicht versendet. Voraussetzungen und Versandannahme prüfen.',
});

const PROVIDER_MESSAGE_ID = /^[0-9]{1,30}$/;
const ISO_TIME_START = /^\d{4}-\d{2}-\d{2}T/;
const MICRO_EURO_TEXT = /^(0|[1-9][0-9]{0,15})$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
// A member the server left out or sent as null.
const absent = (value) => value === undefined || value === null;

export const isRealSms = (entry) => REAL_SMS_TRANSPORTS.has(entry?.transport);
export const isMail = (entry) => MAIL_TRANSPORTS.has(entry?.transport);

export function matchesChannel(entry, filter) {
  if (filter === 'all') return true;
  if (filter === 'email') return isMail(entry);
  if (filter === 'sms') return isRealSms(entry) || SANDBOX_SMS_TRANSPORTS.has(entry?.transport);
  return false;
}

export function matchesDeliveryFilter(entry, filter) {
  return filter === 'all' || (isRealSms(entry) && deliveryState(entry) === filter);
}

export function historyCostMicroEuro(value) {
  const number = typeof value === 'string' && MICRO_EURO_TEXT.test(value) ? Number(value) : value;
  return Number.isSafeInteger(number) && number >= 0 ? number : null;
}

export const validProviderMessageId = (value) => typeof value === 'string' && PROVIDER_MESSAGE_ID.test(value);

const isoTime = (value) => typeof value === 'string' && ISO_TIME_START.test(value) && !Number.isNaN(Date.parse(value));

export function validDelivery(record) {
  if (!isObject(record) || !validProviderMessageId(record.providerMessageId)) return false;
  if (!DELIVERY_STATUSES.has(record.status) || !CHECK_STATES.has(record.checkState)) return false;
  const stageFits = absent(record.pendingStage) ||
    (record.status === 'pending' && Object.hasOwn(PENDING_STAGES, record.pendingStage));
  return stageFits && isoTime(record.checkedAt) && (absent(record.providerStatusAt) || isoTime(record.providerStatusAt));
}

// The entry's delivery record when it is evidence for this very message, else null.
export function historyDeliveryReport(entry) {
  if (!isRealSms(entry) || entry.state !== 'accepted' || !validDelivery(entry.delivery)) return null;
  const own = entry.providerMessageId;
  return absent(own) || own === entry.delivery.providerMessageId ? entry.delivery : null;
}

export function deliveryState(entry) {
  if (isMail(entry)) return MAIL_STATES[entry.state] ?? 'mail_unknown';
  if (!isRealSms(entry) || entry.state === 'rejected' || entry.state === 'not_submitted') return 'not_sent';
  if (entry.state !== 'accepted') return 'unknown';
  if (absent(entry.delivery)) return validProviderMessageId(entry.providerMessageId) ? 'pending' : 'unknown';
  const report = historyDeliveryReport(entry);
  if (report && (FINAL_STATUSES.has(report.status) || report.checkState === 'ok')) return report.status;
  return 'unknown';
}

const isOtherRoute = (entry) => !isMail(entry) && !isRealSms(entry);

function unknownLabel(entry) {
  if (entry.state !== 'accepted') return 'Versandergebnis unklar · nicht erneut senden';
  if (absent(entry.delivery) && !validProviderMessageId(entry.providerMessageId)) {
    return 'Versandannahme nicht ausreichend belegt · Beleg-ID fehlt';
  }
  const report = historyDeliveryReport(entry);
  return report ? CHECK_LABELS[report.checkState] : 'Unklar · kein gültiger Zustellbericht';
}

export function deliveryLabel(entry) {
  const state = deliveryState(entry);
  if (isMail(entry)) return MAIL_LABELS[state];
  if (isOtherRoute(entry)) {
    return /mail/i.test(String(entry?.transport ?? '')) ? 'E-Mail · kein SMS-Zustellbericht' : OTHER_ROUTE;
  }
  switch (state) {
    case 'not_sent':
      return entry.state === 'rejected' ? 'Versand abgelehnt · nicht angenommen' : 'Nicht versendet · Voraussetzungen prüfen';
    case 'pending':
      return PENDING_STAGES[historyDeliveryReport(entry)?.pendingStage ?? 'awaiting_report'];
    case 'delivered':
      return 'Zugestellt · Zustellbericht bestätigt';
    case 'failed':
      return 'Nicht zugestellt · finaler Zustellbericht';
    default:
      return unknownLabel(entry);
  }
}

export function mailFailureHelp(entry) {
  if (!isMail(entry)) return null;
  const state = deliveryState(entry);
  if (state === 'mail_not_submitted') {
    return {
      reason: dispatchReason(entry.reason),
      nextStep: 'Voraussetzungen und aktuellen Status prüfen lassen. Keine automatische Wiederholung dieses Auftrags.',
    };
  }
  if (state === 'mail_unknown') {
    return {
      reason: 'Die Übergabe an den Mailserver ist nicht eindeutig belegt.',
      nextStep: 'Nicht erneut senden. Bestehenden Versandauftrag prüfen lassen.',
    };
  }
  return null;
}

export function deliveryPresentation(entry) {
  const presentation = isOtherRoute(entry) ? PRESENTATIONS.other : PRESENTATIONS[deliveryState(entry)];
  return { ...presentation };
}

// The line under an SMS entry's details; mail entries have their own note.
export function deliveryNotice(entry) {
  if (isMail(entry)) return '';
  if (!isRealSms(entry)) return `${OTHER_ROUTE}.`;
  const state = deliveryState(entry);
  if (state === 'unknown') return `${deliveryLabel(entry)}. Nicht erneut senden. Bestehenden Versandauftrag prüfen.`;
  return SMS_NOTICES[state];
}

export function deliveryStatistics(entries) {
  const counts = { real: 0, delivered: 0, failed: 0, pending: 0, unknown: 0, not_sent: 0 };
  for (const entry of entries) {
    if (!isRealSms(entry)) continue;
    counts.real += 1;
    counts[deliveryState(entry)] += 1;
  }
  const final = counts.delivered + counts.failed;
  return { ...counts, final, rate: final === 0 ? null : counts.delivered / final };
}

// The first entries of a read, newest first, as copies the view may mark.
export function normalizeHistory(answer) {
  if (!isObject(answer) || !Array.isArray(answer.items)) throw new Error('invalid_history');
  if (!answer.items.every(isObject)) throw new Error('invalid_history_row');
  return answer.items.slice(0, HISTORY_LIMIT).map((entry) => ({ ...entry }));
}

// The same message across two reads, or null for an entry without an id.
function entryKey(entry) {
  if (typeof entry.id !== 'string' || entry.id === '') return null;
  return JSON.stringify([entry.id, entry.transport, entry.state, entry.createdAt, entry.patient?.id,
    entry.patient?.mobile, entry.sender, entry.text]);
}

// A final delivery report seen in the previous read stays on the entry when the new read no
// longer confirms it, marked stale, with the new read's failed check when it reports one.
export function retainFinalReports(next, previous) {
  const finals = new Map();
  for (const old of previous) {
    const key = entryKey(old);
    if (key !== null && FINAL_STATUSES.has(deliveryState(old))) finals.set(key, old);
  }
  return next.map((entry) => {
    const key = entryKey(entry);
    const old = key === null ? undefined : finals.get(key);
    if (!old || FINAL_STATUSES.has(deliveryState(entry))) return entry;
    const kept = old.delivery;
    const newId = isObject(entry.delivery) ? entry.delivery.providerMessageId : undefined;
    if (!absent(newId) && newId !== kept.providerMessageId) return entry;
    if (!absent(entry.providerMessageId) && entry.providerMessageId !== kept.providerMessageId) return entry;
    const report = historyDeliveryReport(entry);
    const failedCheck = report && STALE_CHECK_STATES.has(report.checkState)
      ? { checkState: report.checkState, checkedAt: report.checkedAt } : {};
    return { ...entry, delivery: { ...kept, ...failedCheck }, deliveryStale: true };
  });
}

// Whether the entry's report no longer stands as current: kept from an earlier read, or its last
// check failed or found nothing.
export function reportOutdated(entry) {
  return entry.deliveryStale === true || STALE_CHECK_STATES.has(historyDeliveryReport(entry)?.checkState);
}

export const finalDelivery = (entry) => FINAL_STATUSES.has(deliveryState(entry));
