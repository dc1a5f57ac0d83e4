// The recall e-mail batch without any user interface: the review is prepared in steps of 10
// recalls, every step carrying the same mail configuration (version and presentation) as the
// first; sending prepares each step again, compares it as a whole with what the user reviewed,
// sends it and stops at the first step that is not wholly accepted. A step whose outcome is
// unclear is never sent again and nothing is retried (batch-steps.mjs walks the steps).
// Pure: no DOM, importable anywhere.
import { prepareSteps, sendSteps, stepsOf } from './batch-steps.mjs';

export const RECALL_MAIL_STEP_SIZE = 10;

const PREPARE = '/v1/t2med/email/recall-prepare';
const SEND = '/v1/t2med/email/recall-send';
const REVIEW_VALIDITY_MS = 300_000;
const SERVER_STATES = new Set(['accepted', 'rejected', 'blocked', 'unknown', 'submitting']);
// Codes of a failed re-preparation that name their own cause; any other becomes
// recall_mail_prepare_failed.
const KEPT_STOP_CODES = new Set([
  'recall_mail_batch_changed', 'recall_mail_changed', 'recall_mail_expired', 'recall_template_changed',
  'recall_template_invalid', 'recall_template_not_found', 'production_dispatch_unauthorized',
]);
// Codes of a failed send with which the server refused the step before sending any of it.
const BLOCKING_CODES = new Set([
  'recall_mail_changed', 'recall_mail_expired', 'recall_mail_invalid', 'recall_mail_sandbox', 'recall_mail_not_eligible',
  'recall_template_changed', 'recall_template_invalid', 'recall_template_not_found', 'consent_denied', 'consent_missing',
  'consent_review_required', 'consent_value_invalid',
]);

const failure = (code) => new Error(code);
const filled = (value) => typeof value === 'string' && value !== '';
const present = (value) => value !== undefined && value !== null;
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const codeOf = (error) => (typeof error === 'string' ? error : error?.code || error?.message || String(error));

// Arrays element by element, objects with their keys sorted and their values canonical.
export function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (!isRecord(value)) return value;
  return Object.fromEntries(Object.keys(value).sort().map((key) => [key, canonical(value[key])]));
}

const same = (left, right) => JSON.stringify(canonical(left)) === JSON.stringify(canonical(right));

function ensureCurrent(current) {
  if (current?.() !== true) throw failure('recall_mail_context_changed');
}

function checkInput(items) {
  const sound = Array.isArray(items) && items.length > 0 &&
    items.every((item) => filled(item?.id) && present(item.revision)) &&
    new Set(items.map((item) => item.id)).size === items.length;
  if (!sound) throw failure('recall_mail_invalid');
}

// The prepare request's body, keys in the order the server reads them.
function prepareBody(entries, input, phase) {
  return { items: entries, ...input, [phase]: true };
}

// A deep copy of a step preview that has the shape its step needs, else recall_mail_batch_changed.
function checkedPreview(answer, entries) {
  const preview = structuredClone(answer);
  const ids = new Set(entries.map((entry) => entry.id));
  const items = preview?.items;
  const sound = filled(preview?.id) && typeof preview.sendEnabled === 'boolean' && Number.isSafeInteger(preview.configVersion) &&
    preview.configVersion >= 0 && Array.isArray(items) && items.length === entries.length &&
    new Set(items.map((item) => item?.recallId)).size === entries.length &&
    items.every((item) => ids.has(item?.recallId) && filled(item.patientId) && filled(item.to) && filled(item.subject) &&
      filled(item.text));
  if (!sound) throw failure('recall_mail_batch_changed');
  return preview;
}

const sameConfiguration = (left, right) => left.configVersion === right.configVersion &&
  same(left.presentation, right.presentation);

export async function prepareRecallMailBatch({
  request, items, subject, text, templateId, templateVersion, missingConsentConfirmed = false, current, onProgress,
  now = Date.now,
}) {
  checkInput(items);
  const input = {
    subject,
    text,
    ...(missingConsentConfirmed === true ? { missingConsentConfirmed: true } : {}),
    ...(templateId !== undefined ? { templateId, templateVersion } : {}),
  };
  const batches = await prepareSteps({
    steps: stepsOf(items, RECALL_MAIL_STEP_SIZE, ({ id, revision }) => ({ id, revision })),
    ensureCurrent: () => ensureCurrent(current),
    prepare: (entries) => request(PREPARE, prepareBody(entries, input, 'quoteOnly')),
    // Every step carries the configuration of the first.
    checked: (answer, entries, earlier) => {
      const preview = checkedPreview(answer, entries);
      if (earlier.length > 0 && !sameConfiguration(preview, earlier[0].preview)) throw failure('recall_mail_batch_changed');
      return preview;
    },
    onProgress,
  });
  const disabled = batches.find((step) => !step.preview.sendEnabled);
  return {
    id: batches[0].preview.id,
    presentation: batches[0].preview.presentation,
    items: batches.flatMap((step) => step.preview.items),
    batches,
    input,
    expiresAt: now() + REVIEW_VALIDITY_MS,
    sendEnabled: disabled === undefined,
    sendDisabledReason: disabled ? (disabled.preview.sendDisabledReason ?? null) : null,
  };
}

// The step prepared again just before it is sent, checked against the reviewed step.
async function reprepared(request, step, input, current) {
  const answer = await request(PREPARE, prepareBody(step.entries, input, 'batchStep'));
  ensureCurrent(current);
  const preview = checkedPreview(answer, step.entries);
  if (!preview.sendEnabled) throw failure('production_dispatch_unauthorized');
  if (!sameConfiguration(preview, step.preview)) throw failure('recall_mail_batch_changed');
  for (const reviewed of step.preview.items) {
    const fresh = preview.items.find((item) => item.recallId === reviewed.recallId);
    if (!fresh || !same(reviewed, fresh)) throw failure('recall_mail_batch_changed');
  }
  return preview;
}

// The send answer's records when it has the shape the step needs, else null.
function checkedRecords(answer, entries) {
  const ids = new Set(entries.map((entry) => entry.id));
  const items = answer?.items;
  if (!Array.isArray(items) || typeof answer.complete !== 'boolean') return null;
  if (new Set(items.map((item) => item?.recallId)).size !== items.length) return null;
  const fits = items.every((item) => ids.has(item?.recallId) && SERVER_STATES.has(item.state));
  if (!fits || (answer.complete && items.length !== entries.length)) return null;
  return structuredClone(items);
}

export async function sendRecallMailBatch({ request, batch, current, onProgress, shouldStop, now = Date.now }) {
  return sendSteps({
    batch,
    ensureCurrent: () => ensureCurrent(current),
    expired: 'recall_mail_expired',
    shouldStop,
    onProgress,
    now,
    channel: {
      key: 'recallId',
      stopped: 'recall_mail_batch_stopped',
      partial: 'recall_mail_batch_partial',
      reprepare: (step, input) => reprepared(request, step, input, current),
      stopReason: (error) => {
        const code = codeOf(error);
        return KEPT_STOP_CODES.has(code) ? code : 'recall_mail_prepare_failed';
      },
      send: (preview) => request(SEND, { id: preview.id, consentConfirmed: true }),
      records: checkedRecords,
      // A step the server refused before sending any of it is blocked; any other failure is unclear.
      unclear: (error) => (error !== null && BLOCKING_CODES.has(codeOf(error))
        ? { state: 'blocked', reason: 'recall_mail_batch_blocked' }
        : { state: 'unknown', reason: 'recall_mail_batch_unknown' }),
      standIn: (step, entry, fields) => ({ recallId: entry.id, ...fields }),
    },
  });
}
