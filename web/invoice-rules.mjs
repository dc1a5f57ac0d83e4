// The rules of the invoice view that need no page: the send settings and their check, the texts of
// blocked sends, blocking reasons and delivery states, the list request and its paging, which
// document may be previewed, selected or sent again, and the checks of a quote and a batch
// preview before anything of them is shown or sent. Touches no window or document.
import {
  invoiceDocumentKey, invoiceDocumentLabel, invoiceDocumentType,
} from './invoice-document-types.mjs';
import { quantityLabel } from './quantity-label.mjs';

export const SELECTION_MAX = 100;
export const PROTECTION_MODES = Object.freeze(['none', 'birthdate', 'sms_password']);
export const PROTECTION_LABELS = Object.freeze({
  none: 'Ohne PDF-Passwort',
  birthdate: 'Geburtsdatum des Rechnungsempfängers',
  sms_password: 'Zufallspasswort per SMS',
});
export const SCHEDULE_LABELS = Object.freeze({
  manual: 'Manuell',
  immediate: 'Sobald versandbereit',
  delayed: 'Nach Wartezeit',
  daily: 'Täglich zur Uhrzeit',
});
export const TIME_ZONE = 'Europe/Berlin';
const DAILY_TIME = /^([01]\d|2[0-3]):[0-5]\d$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const nonEmpty = (value) => typeof value === 'string' && value !== '';
const orNull = (value) => (value === undefined ? null : value);

// ---- settings ------------------------------------------------------------------------------------

export function validSettings(payload) {
  const protection = payload?.protection;
  if (!isObject(protection) || !PROTECTION_MODES.includes(protection.mode)) return false;
  if (protection.mode === 'none' && protection.unencryptedAcknowledged !== true) return false;
  if (!Array.isArray(payload.privateGroupIds) || payload.privateGroupIds.length === 0) return false;
  const schedule = payload.schedule;
  if (!isObject(schedule) || !Object.hasOwn(SCHEDULE_LABELS, schedule.mode)) return false;
  if (schedule.mode === 'delayed') {
    const delay = schedule.delayMinutes;
    if (!Number.isInteger(delay) || delay < 1 || delay > 10080) return false;
  }
  if (schedule.mode === 'daily' && !(typeof schedule.dailyTime === 'string' && DAILY_TIME.test(schedule.dailyTime))) return false;
  return true;
}

const SEND_BLOCKED = Object.freeze({
  production_dispatch_disabled: 'E-Mail-Versand ist auf diesem Ordalo Server nicht eingeschaltet. Ein Update des Servers schaltet ihn ein; sonst bitte an Ihren Administrator wenden.',
  production_dispatch_unauthorized: 'Rechnungsversand ist für diese Praxis gerade nicht freigegeben oder der zentrale Mailversand ist nicht aktiv. Bitte wenden Sie sich an Ihren Administrator.',
  invoice_pdf_source_unavailable: 'PDF-Dokumente aus T2med sind gerade nicht erreichbar.',
  invoice_crypto_unavailable: 'PDF-Verschlüsselung ist auf dem Server nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  mail_password_required: 'Für den eigenen Mailserver fehlt das Passwort. Bitte unter Einstellungen › E-Mail hinterlegen.',
  invoice_cloud_update_required: 'Die Ordalo-Cloud hat den Rechnungsversand für diese Praxis noch nicht freigegeben.',
  invoice_scope_unverified: 'Die Zuordnung der Privatabrechnungsgruppe zu dieser Betriebsstätte ist nicht bestätigt.',
});

export function sendBlockedText(code) {
  return Object.hasOwn(SEND_BLOCKED, code ?? '')
    ? SEND_BLOCKED[code]
    : 'Versand ist gerade nicht freigegeben. Bitte wenden Sie sich an Ihren Administrator.';
}

// ---- list rows -----------------------------------------------------------------------------------

export const REASON_TEXTS = Object.freeze({
  invoice_email_missing_or_invalid: 'Keine gültige E-Mail-Adresse in T2med: weder beim Rechnungsempfänger noch beim Patienten (nur wenn er selbst Empfänger ist).',
  invoice_email_ambiguous: 'Mehrere E-Mail-Adressen in T2med. Bitte genau eine Adresse hinterlegen.',
  invoice_recipient_missing: 'Rechnungsempfänger in T2med nicht eindeutig.',
  invoice_recipient_changed: 'Rechnungsempfänger hat sich seit Rechnungserstellung geändert. Bitte in T2med prüfen.',
  invoice_recipient_name_missing: 'Name des Rechnungsempfängers fehlt in T2med.',
  invoice_recipient_deceased_or_unknown: 'Rechnungsempfänger verstorben oder Status unbekannt.',
  invoice_patient_deceased_or_unknown: 'Patient verstorben oder Status unbekannt.',
  invoice_consent_missing: 'Keine Benachrichtigungsfreigabe in T2med.',
  invoice_pdf_missing: 'PDF-Dokument zur Rechnung fehlt in T2med.',
  invoice_cancelled_or_unknown: 'Rechnung storniert oder Status unbekannt.',
  invoice_recipient_birthdate_missing_or_invalid: 'Geburtsdatum des Empfängers fehlt (für den PDF-Schutz nötig).',
  invoice_mobile_missing_or_invalid: 'Keine eindeutige Mobilnummer für das SMS-Passwort.',
  invoice_mobile_ambiguous: 'Mehrere Mobilnummern für das SMS-Passwort.',
  invoice_dunning_closed_or_unknown: 'Rechnung abgeschlossen / nicht mahnen oder Abschlussstatus unbekannt.',
  invoice_document_reference_invalid: 'Dokumentzuordnung konnte nicht bestätigt werden. Patient, Betriebsstätte oder Dokumentstand prüfen.',
  invoice_pad_external: 'PAD-Rechnung: Versand über die Abrechnungsstelle, nicht über Ordalo.',
  invoice_kind_unknown: 'Unbekannter Rechnungstyp in T2med. Versand gesperrt.',
  invoice_bg_recipient_unsupported: 'BG-Rechnung: Versand an Berufsgenossenschaften wird nicht unterstützt.',
});

export const reasonText = (code) => (Object.hasOwn(REASON_TEXTS, code) ? REASON_TEXTS[code] : String(code));

const STATES = Object.freeze({
  pending: ['Ausstehend', 'neutral'],
  submitting: ['Wird übermittelt', 'warning'],
  accepted: ['Angenommen · Zustellung nicht bestätigt', 'ready'],
  rejected: ['Abgelehnt', 'error'],
  unknown: ['Unklar · Abgleich erforderlich', 'warning'],
  not_required: ['Nicht erforderlich', 'neutral'],
  skipped: ['Nicht erforderlich', 'neutral'],
  blocked: ['Gesperrt', 'warning'],
});

export const stateLabel = (state) => (Object.hasOwn(STATES, state ?? '') ? STATES[state][0] : STATES.unknown[0]);
export const stateTone = (state) => (Object.hasOwn(STATES, state ?? '') ? STATES[state][1] : STATES.unknown[1]);
// The label in a status sentence: "Unklar" for a state the view does not know.
export const shortStateLabel = (state) => (Object.hasOwn(STATES, state ?? '') ? STATES[state][0] : 'Unklar');

// The short label of a batch mark in its row, and its tone.
export function batchMarkLabel(mark, dateSuffix = '') {
  const tone = mark.startsWith('Angenommen') ? 'ready' : 'warning';
  if (/unklar/i.test(mark)) return { label: 'Unklar', tone };
  if (mark.startsWith('Angenommen')) return { label: `Angenommen${dateSuffix}`, tone };
  if (mark.startsWith('Vorschau bereit')) return { label: 'Bereit', tone };
  if (mark.startsWith('SMS:')) {
    if (mark.includes('Wird übermittelt')) return { label: 'Wird übermittelt', tone };
    if (mark.includes('Abgelehnt')) return { label: 'Abgelehnt', tone };
    return { label: 'Status prüfen', tone };
  }
  return { label: mark.split(' · ')[0], tone };
}

// ---- the list request and its pages --------------------------------------------------------------

export const DEFAULT_LIST_FILTERS = Object.freeze({
  kinds: Object.freeze(['private', 'bg']),
  payment: Object.freeze(['open', 'partial', 'paid']),
  exported: Object.freeze(['yes', 'no']),
  cancelled: Object.freeze(['no']),
  from: '',
  to: '',
});

export function pageSize(options) {
  const max = options?.invoiceListPageMax;
  return Number.isInteger(max) && max >= 100 && max <= 500 ? max : 100;
}

const flag = (options, name) => options?.[name] === true;
export const documentTypesOn = (options) => flag(options, 'invoiceDocumentTypes');
export const documentFilterOn = (options) => flag(options, 'invoiceDocumentFilterAvailable') && documentTypesOn(options);

// The body of one list page, from the list's snapshot ({group, search, hidePrinted, documentFilter,
// filters}) and the feature flags of the options only.
export function listRequest(snapshot, options, offset = 0) {
  const body = { privateGroupId: snapshot.group };
  const search = (snapshot.search ?? '').trim();
  if (search !== '') body.search = search;
  if (flag(options, 'printedFilterAvailable')) body.hidePrinted = snapshot.hidePrinted === true;
  if (documentTypesOn(options)) body.includeDocuments = true;
  if (documentFilterOn(options)) body.documentFilter = snapshot.documentFilter ?? 'all';
  if (flag(options, 'invoiceListPaging')) {
    body.limit = pageSize(options);
    body.offset = offset;
    if (offset === 0) body.withTotal = true;
  }
  if (flag(options, 'invoiceListFiltersAvailable')) {
    const { kinds, payment, exported, cancelled, from, to } = snapshot.filters ?? DEFAULT_LIST_FILTERS;
    body.filters = { kinds: [...kinds], payment: [...payment], exported: [...exported], cancelled: [...cancelled] };
    if (from) body.filters.from = from;
    if (to) body.filters.to = to;
  }
  return body;
}

// Paging state after one page: {total, start, nextOffset, more}. `expected` is the offset the
// page was asked for; `total` the one known so far.
export function acceptPage(answer, { paging, expected, total }) {
  const count = Array.isArray(answer?.items) ? answer.items.length : 0;
  if (!paging) return { total: null, start: 0, nextOffset: count, more: false };
  const safeCount = (value) => Number.isSafeInteger(value) && value >= 0;
  const known = expected === 0 ? (safeCount(answer.total) ? answer.total : null) : total;
  const start = Number.isSafeInteger(answer.offset) ? answer.offset : expected;
  const nextOffset = Number.isSafeInteger(answer.nextOffset) && answer.nextOffset > start ? answer.nextOffset : start + count;
  return { total: known, start, nextOffset, more: answer.hasMore === true && nextOffset > start };
}

// The items of a page whose key is not yet among `known` (a Set that takes the new keys).
export function dedupe(items, known) {
  const fresh = [];
  for (const item of items) {
    const key = invoiceDocumentKey(item);
    if (known.has(key)) continue;
    known.add(key);
    fresh.push(item);
  }
  return fresh;
}

// Items of a page the view may show: only invoices without document types, and with the document
// filter only documents that match it.
export function validListItems(items, options, matches) {
  if (!Array.isArray(items)) return false;
  return items.every((item) => {
    if (!isObject(item)) return false;
    let type;
    try {
      type = invoiceDocumentType(item.documentType);
    } catch {
      return false;
    }
    if (type !== 'invoice' && !documentTypesOn(options)) return false;
    return matches === null || matches(type);
  });
}

export function countLabel(items, count) {
  return items.some((item) => invoiceDocumentType(item.documentType) !== 'invoice')
    ? quantityLabel(count, 'Dokument', 'Dokumente')
    : quantityLabel(count, 'Rechnung', 'Rechnungen');
}

// ---- who may be previewed, selected or sent again ------------------------------------------------

const consentReason = (item) => item?.consentDecision?.reason;

export function consentEligible(item, { policy } = {}) {
  if (item?.sendAllowed === false || consentReason(item) === 'consent_denied') return false;
  if (item.eligible === true) return true;
  return policy === 'ask_missing' && item.canReviewConsent === true && consentReason(item) === 'consent_review_required' &&
    Array.isArray(item.reasons) && item.reasons.length === 1 && item.reasons[0] === 'consent_review_required';
}

export function consentItem(item) {
  const reason = consentReason(item);
  let consent = null;
  if (reason === 'consent_denied') consent = false;
  else if (reason === 'consent_present' || (!isObject(item?.consentDecision) && item?.eligible === true)) consent = true;
  return { ...item, consent };
}

const byTime = (item) => {
  const time = Date.parse(item?.createdAt ?? '');
  return Number.isNaN(time) ? -Infinity : time;
};

const OPEN_STATES = new Set(['unknown', 'submitting']);
const isOpen = (entry) => isObject(entry) && (OPEN_STATES.has(entry.mailState) || OPEN_STATES.has(entry.smsState));

// What the rules read of one document's jobs (same invoice and document type): the job ids that
// later jobs name as their parent, the newest job no later job names, and whether any job is
// still open.
function documentRecord(jobs) {
  const named = new Set(jobs.map((entry) => entry.resendOfJobId).filter(nonEmpty));
  let newest = null;
  for (const entry of jobs) {
    if (named.has(entry.jobId)) continue;
    if (newest === null || byTime(entry) > byTime(newest)) newest = entry;
  }
  return { jobs, named, newest, open: jobs.some(isOpen) };
}

// The send history by document, made once per history load, so that a question about one
// document reads only that document's jobs and a long history costs one pass, not one per row.
// Entries that are no objects or name no known document type belong to no document.
export function historyIndex(history) {
  const grouped = new Map();
  for (const entry of Array.isArray(history) ? history : []) {
    if (!isObject(entry)) continue;
    let type;
    try {
      type = invoiceDocumentType(entry.documentType);
    } catch {
      continue;
    }
    let types = grouped.get(entry.invoiceId);
    if (!types) grouped.set(entry.invoiceId, (types = new Map()));
    if (!types.has(type)) types.set(type, []);
    types.get(type).push(entry);
  }
  const documents = new Map();
  for (const [invoiceId, types] of grouped) {
    documents.set(invoiceId, new Map([...types].map(([type, jobs]) => [type, documentRecord(jobs)])));
  }
  return { documents };
}

// The record of the item's document in the index, or null when the history holds none of it.
function documentOf(index, item) {
  let type;
  try {
    type = invoiceDocumentType(item?.documentType);
  } catch {
    return null;
  }
  return index.documents.get(item?.invoiceId)?.get(type) ?? null;
}

// Whether the history holds a job of the item's document.
export const historyHoldsDocument = (index, item) => documentOf(index, item) !== null;

export function latestDelivery(item, { history = [], index = historyIndex(history) } = {}) {
  const record = documentOf(index, item);
  const own = isObject(item?.delivery) ? item.delivery : null;
  const newest = record?.newest ?? null;
  if (newest === null) return own;
  if (nonEmpty(own?.jobId) && own.jobId !== newest.jobId && !record.named.has(own.jobId)) return null;
  return newest;
}

export function resendParent(item, { options, history = [], index = historyIndex(history), marks = new Map() } = {}) {
  if (!isObject(item) || consentReason(item) === 'consent_denied' || item.sendAllowed === false) return null;
  if (options?.resendAvailable !== true || typeof item.invoiceId !== 'string') return null;
  if (item.revision === undefined || item.revision === null || item.cancelled === true) return null;
  let key;
  try {
    key = invoiceDocumentKey(item);
  } catch {
    return null;
  }
  const mark = marks.get(key);
  if (mark !== undefined && !mark.startsWith('Angenommen')) return null;
  const last = latestDelivery(item, { index });
  if (!isObject(last) || last.canResend !== true || !nonEmpty(last.jobId)) return null;
  if (!['accepted', 'rejected'].includes(last.mailState)) return null;
  if (!['accepted', 'not_required', 'skipped'].includes(last.smsState)) return null;
  if (documentOf(index, item)?.open || isOpen(item.delivery)) return null;
  return last.jobId;
}

// ---- quotes and batches --------------------------------------------------------------------------

const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/;
const SHA256 = /^[0-9a-fA-F]{64}$/;
const timeOf = (now) => (now instanceof Date ? now.getTime() : (now ?? Date.now()));
const future = (value, now) => typeof value === 'string' && ISO_TIME.test(value) && Date.parse(value) > timeOf(now);

export const protectionMode = (protection) => (typeof protection === 'string' ? protection : (isObject(protection) ? protection.mode : undefined));

function validSms(sms, sendEnabled) {
  if (!isObject(sms) || typeof sms.required !== 'boolean' || !Number.isInteger(sms.parts) || sms.parts < 0) return false;
  if (sms.currency !== 'EUR') return false;
  if (sms.costMicroEuro === null) return sendEnabled !== true;
  return Number.isSafeInteger(sms.costMicroEuro) && sms.costMicroEuro >= 0;
}

function sameType(given, wanted) {
  try {
    return invoiceDocumentType(given) === invoiceDocumentType(wanted);
  } catch {
    return false;
  }
}

export function validQuote(quote, { documentType = 'invoice', now } = {}) {
  if (!isObject(quote) || !nonEmpty(quote.quoteId) || !nonEmpty(quote.to)) return false;
  if (typeof quote.subject !== 'string' || typeof quote.text !== 'string') return false;
  const mode = protectionMode(quote.protection);
  if (!PROTECTION_MODES.includes(mode)) return false;
  if (!Number.isSafeInteger(quote.pdfBytes) || quote.pdfBytes <= 0) return false;
  if (typeof quote.pdfSha256 !== 'string' || !SHA256.test(quote.pdfSha256)) return false;
  if (!future(quote.expiresAt, now)) return false;
  if (quote.sms !== undefined && !validSms(quote.sms, quote.sendEnabled)) return false;
  if (mode === 'sms_password' && quote.sms?.required !== true) return false;
  return sameType(quote.documentType, documentType);
}

function validBatchItem(item, entry) {
  if (!isObject(item)) return false;
  let key;
  try {
    key = invoiceDocumentKey(item);
  } catch {
    return false;
  }
  if (key !== invoiceDocumentKey(entry)) return false;
  const repeat = nonEmpty(entry.resendOfJobId);
  if (item.kind !== (repeat ? 'resend' : 'send') || typeof item.sendEnabled !== 'boolean') return false;
  if (item.resendOfJobId !== undefined && orNull(item.resendOfJobId) !== orNull(entry.resendOfJobId)) return false;
  if (!item.sendEnabled) return true;
  const mode = protectionMode(item.protection);
  if (!nonEmpty(item.to) || !PROTECTION_MODES.includes(mode)) return false;
  const sms = item.sms;
  if (!isObject(sms) || typeof sms.required !== 'boolean' || !Number.isInteger(sms.parts) || sms.parts < 0) return false;
  if (!Number.isSafeInteger(sms.costMicroEuro) || sms.costMicroEuro < 0 || sms.currency !== 'EUR') return false;
  return mode !== 'sms_password' || sms.required === true;
}

export function validBatch(answer, entries, { now } = {}) {
  if (!isObject(answer) || !nonEmpty(answer.batchId) || !future(answer.expiresAt, now)) return false;
  const items = answer.items;
  if (!Array.isArray(items) || items.length !== entries.length) return false;
  if (!items.every((item, index) => validBatchItem(item, entries[index]))) return false;
  const ready = items.filter((item) => item.sendEnabled);
  const cost = ready.reduce((sum, item) => sum + item.sms.costMicroEuro, 0);
  return answer.readyCount === ready.length && answer.blockedCount === items.length - ready.length &&
    Number.isSafeInteger(answer.totalSmsCostMicroEuro) && answer.totalSmsCostMicroEuro === cost;
}

// ---- the open send attempt -----------------------------------------------------------------------

// The one history item of the attempt: its job id, key and parent; null for none or several.
export function attemptHistoryItem(attempt, history) {
  if (!nonEmpty(attempt?.jobId)) return null;
  const found = history.filter((entry) => isObject(entry) && entry.jobId === attempt.jobId);
  if (found.length !== 1) return null;
  const [entry] = found;
  let key;
  try {
    key = invoiceDocumentKey(entry);
  } catch {
    return null;
  }
  return key === attempt.key && orNull(entry.resendOfJobId) === orNull(attempt.parent) ? entry : null;
}

// The history item that settles the attempt, or null while it stays open.
export function attemptResolution(attempt, history) {
  const entry = attemptHistoryItem(attempt, history);
  if (!entry || !['accepted', 'rejected'].includes(entry.mailState)) return null;
  const smsDone = attempt.smsRequired ? entry.smsState === 'accepted' : ['not_required', 'skipped'].includes(entry.smsState);
  return smsDone ? entry : null;
}

// ---- amounts -------------------------------------------------------------------------------------

const euro = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR', minimumFractionDigits: 2, maximumFractionDigits: 4 });

export function smsCostText(micro) {
  return micro === null || micro === undefined ? 'Preis noch nicht verfügbar' : euro.format(micro / 1_000_000);
}

const centsText = (cents) => `${Math.floor(cents / 100)},${String(cents % 100).padStart(2, '0')}`;

// The three dunning amounts as texts when they agree with each other and with the payment details'
// amount; else null.
export function dunningAmountTexts(details, amounts) {
  if (!isObject(amounts) || typeof details?.amountEuro !== 'string') return null;
  const { invoiceAmountCents: invoice, dunningFeeCents: fee, totalCents: total } = amounts;
  if (![invoice, fee, total].every(Number.isSafeInteger)) return null;
  if (invoice <= 0 || fee < 0 || total > 99_999_999_999 || total !== invoice + fee) return null;
  if (details.amountEuro.replace('.', ',') !== centsText(total)) return null;
  return { invoice: centsText(invoice), fee: centsText(fee), total: centsText(total) };
}

export const documentLabel = (item) => invoiceDocumentLabel(item?.documentType);
