// The rules of one SMS to the current patient: the money text of a quote, the quote check, whether
// the recipient data are fresh enough to send, the masked number of the confirmation, when the
// chart documentation counts as settled, the send attempt that is recorded in local storage
// before the send request leaves, what a send or status answer makes of it, and the outcome the
// confirmation closes with. Nothing here touches the page, so the rules load in node.
import { consentState } from './consent-ui.mjs';

export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
export const ATTEMPT_KEY = 'norvi.adhoc.attempt.v1';

const MICRO_EURO = /^(0|[1-9]\d{0,23})$/;
const MICRO_PER_EURO = 1_000_000n;
const QUOTE_HOLD_MS = 60_000;
const RECIPIENT_FRESH_MS = 7_500;
// A mobile number as the practice server sends it: international, digits only.
export const MOBILE = /^\+[1-9]\d{7,14}$/;
const SCOPE_HASH = /^[0-9a-f]{64}$/;
const ATTEMPT_FIELDS = Object.freeze(['id', 'quoteId', 'scopeHash']);
const ATTEMPT_STATES = new Set(['accepted', 'not_submitted', 'outcome_unknown', 'sending']);

const refusal = (code) => new Error(code);
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Amounts reach 24 digits, beyond exact floating-point numbers, so the division runs on BigInt.
export function formatMicroEuro(text) {
  if (typeof text !== 'string' || !MICRO_EURO.test(text)) throw refusal('invalid_reservation');
  const value = BigInt(text);
  const fraction = String(value % MICRO_PER_EURO).padStart(6, '0').replace(/0+$/, '');
  return `${value / MICRO_PER_EURO}${fraction ? `,${fraction}` : ''} €`;
}

function reservationReadable(text) {
  try {
    formatMicroEuro(text);
    return true;
  } catch {
    return false;
  }
}

// A quote is held for at most a minute after it was checked, whatever expiry the server names,
// so that the price on screen is never older than that.
export function validateQuote(answer, now) {
  if (!isRecord(answer) || answer.available !== true ||
      typeof answer.quoteId !== 'string' || !UUID.test(answer.quoteId) ||
      !Number.isSafeInteger(answer.expiresAt) || !(answer.expiresAt > now) ||
      !Number.isInteger(answer.parts) || answer.parts < 1 || answer.parts > 3 ||
      answer.currency !== 'EUR' || !reservationReadable(answer.reservationMicroEuro)) {
    throw refusal('invalid_quote');
  }
  return Object.freeze({ ...answer, expiresAt: Math.min(answer.expiresAt, now + QUOTE_HOLD_MS) });
}

export function quoteUsable(quote, snapshot, now) {
  return Boolean(quote) && quote.snapshot === snapshot && quote.value?.expiresAt > now;
}

// `ageChecked` false: the answer's age does not count, because a read that decides follows it.
export function freshRecipient(answer, patientId, receivedAt, now, { allowMissing = false, ageChecked = true } = {}) {
  const patient = answer?.available === true ? answer.patient : null;
  if (!isRecord(patient) || patientId === null || patientId === undefined || patient.id !== patientId) return false;
  const consent = consentState(patient.consent);
  const consentCounts = consent === 'allowed' || (allowMissing && consent === 'missing');
  const age = now - receivedAt;
  return consentCounts && patient.deceased !== true &&
    typeof patient.mobile === 'string' && MOBILE.test(patient.mobile) && patient.mobileState !== 'ambiguous' &&
    (!ageChecked || (age >= 0 && age < RECIPIENT_FRESH_MS));
}

export function maskMobile(text) {
  if (typeof text !== 'string' || text.length <= 5) return 'Nicht verfügbar';
  return `${text.slice(0, 3)} •••• ${text.slice(-3)}`;
}

export function documentationKnown(attempt, answer) {
  if (answer?.state !== 'accepted') return false;
  const status = answer.documentation?.status;
  return attempt?.document === true ? status === 'documented' : status === 'documented' || status === 'skipped';
}

// What a send or status answer makes of the open attempt; `unchanged`: the draft and its practice
// are still the ones the attempt was sent from. An answer the client does not know leaves the
// outcome open. Once the attempt is settled (not submitted, or accepted with its chart entry
// known), an accepted attempt whose draft changed meanwhile stays as `complete` (the changed
// draft is kept and must not pass for the sent one); any other settled attempt is removed, and
// an accepted one's unchanged draft is cleared (`clearDraft`).
export function attemptAnswered(attempt, answer, { unchanged }) {
  const state = ATTEMPT_STATES.has(answer?.state) ? answer.state : 'outcome_unknown';
  const accepted = state === 'accepted';
  const documentation = answer?.documentation?.status;
  const settled = state === 'not_submitted' || (accepted && (attempt.recovered
    ? documentation === 'documented' || documentation === 'skipped' : documentationKnown(attempt, answer)));
  return {
    state,
    settled,
    complete: settled && accepted && !unchanged && !attempt.recovered,
    clearDraft: settled && accepted && unchanged,
  };
}

// How the confirmation closes on an attempt after its send; `current`: it is still the composer's
// open attempt. Only an attempt that was accepted and has left the composer, or is complete, was
// sent in full; an open outcome never reads as sent.
export function attemptOutcome(attempt, { current, note }) {
  if (attempt.state === 'accepted' && (!current || attempt.completed)) {
    return { tone: 'success', title: 'SMS gesendet', message: note };
  }
  if (attempt.state === 'accepted') return { tone: 'warning', title: 'SMS gesendet, Akte offen', message: note };
  if (attempt.state === 'not_submitted') return { tone: 'error', title: 'SMS nicht gesendet', message: note };
  return { tone: 'warning', title: 'Versandergebnis offen', message: note };
}

function attemptRecord(value) {
  if (!isRecord(value) || typeof value.id !== 'string' || !UUID.test(value.id) ||
      typeof value.quoteId !== 'string' || !UUID.test(value.quoteId) ||
      typeof value.scopeHash !== 'string' || !SCOPE_HASH.test(value.scopeHash)) {
    throw refusal('invalid_attempt');
  }
  return { id: value.id, quoteId: value.quoteId, scopeHash: value.scopeHash };
}

// A failure of the storage itself passes through unchanged, so the view can tell a storage it
// cannot read from a stored record it cannot trust ("invalid_attempt").
export function readAttempt(storage) {
  const text = storage.getItem(ATTEMPT_KEY);
  if (text === null) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw refusal('invalid_attempt');
  }
  const keys = isRecord(value) ? Object.keys(value) : [];
  if (keys.length !== ATTEMPT_FIELDS.length || keys.some((key, index) => key !== ATTEMPT_FIELDS[index])) {
    throw refusal('invalid_attempt');
  }
  return { ...attemptRecord(value), recovered: true, state: 'outcome_unknown' };
}

// Throws when the attempt is not recordable or the storage refuses the write; only an attempt
// that returned from here may be sent.
export function storeAttempt(storage, attempt) {
  storage.setItem(ATTEMPT_KEY, JSON.stringify(attemptRecord(attempt)));
}

export async function hashAttemptScope(text) {
  if (typeof text !== 'string') throw refusal('invalid_attempt');
  const digest = await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}
