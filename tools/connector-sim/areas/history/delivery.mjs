// What the server's evidence says about one sent message of the send history, the one rule that
// both the history and the overview's figures of the last 30 days count by, so that the overview
// never claims another delivery rate than the history shows: an accepted SMS is delivered or not
// only on a delivery report of the provider that belongs to it, open while the provider holds it
// under its id, and unclear otherwise.
export const DELIVERY_STATUSES = Object.freeze(['delivered', 'failed', 'pending', 'unknown']);
export const PENDING_STAGES = Object.freeze(['awaiting_report', 'created', 'queued', 'processed', 'accepted',
  'transmitted', 'buffered']);
export const CHECK_STATES = Object.freeze(['ok', 'unavailable', 'not_found']);

// The transports on which a patient gets an SMS from the provider; sandbox routes send none.
export const REAL_SMS_TRANSPORTS = Object.freeze(['production_sms', 'real_sms_pilot']);
export const MAIL_TRANSPORTS = Object.freeze(['production_email', 'email', 'mail']);

const PROVIDER_MESSAGE_ID = /^\d{1,30}$/;
const ISO_TIME_START = /^\d{4}-\d{2}-\d{2}T/;
const FINAL_STATUSES = new Set(['delivered', 'failed']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const absent = (value) => value === undefined || value === null;
const providerMessageId = (value) => typeof value === 'string' && PROVIDER_MESSAGE_ID.test(value);
const instant = (value) => typeof value === 'string' && ISO_TIME_START.test(value) && !Number.isNaN(Date.parse(value));

export const isRealSms = (entry) => REAL_SMS_TRANSPORTS.includes(entry?.transport);
export const isMail = (entry) => MAIL_TRANSPORTS.includes(entry?.transport);

// A delivery report as the provider gives it: its message id, a status, a stage only while
// pending, the state of the server's check and the times of the check and of the provider.
function wellFormedReport(report) {
  if (!isObject(report) || !providerMessageId(report.providerMessageId)) return false;
  if (!DELIVERY_STATUSES.includes(report.status) || !CHECK_STATES.includes(report.checkState)) return false;
  const stage = absent(report.pendingStage) || (report.status === 'pending' && PENDING_STAGES.includes(report.pendingStage));
  return stage && instant(report.checkedAt) && (absent(report.providerStatusAt) || instant(report.providerStatusAt));
}

// The report that is evidence for this very SMS, or null.
function ownReport(entry) {
  if (entry.state !== 'accepted' || !wellFormedReport(entry.delivery)) return null;
  return absent(entry.providerMessageId) || entry.providerMessageId === entry.delivery.providerMessageId ? entry.delivery : null;
}

// A real SMS's state: "delivered", "failed", "pending", "unknown" or "not_sent"; null for any
// other message (a mail, a sandbox route).
export function smsDeliveryState(entry) {
  if (!isRealSms(entry)) return null;
  if (entry.state === 'rejected' || entry.state === 'not_submitted') return 'not_sent';
  if (entry.state !== 'accepted') return 'unknown';
  if (absent(entry.delivery)) return providerMessageId(entry.providerMessageId) ? 'pending' : 'unknown';
  const report = ownReport(entry);
  return report && (FINAL_STATUSES.has(report.status) || report.checkState === 'ok') ? report.status : 'unknown';
}
