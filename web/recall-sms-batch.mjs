// The recall SMS batch without any user interface: the review is prepared in steps of 50
// recalls, and sending prepares each step again, compares it field by field with what the user
// reviewed, sends it and stops at the first step that is not wholly accepted. A step whose
// outcome is unclear is never sent again and nothing is retried (batch-steps.mjs walks the
// steps). Pure: no DOM, importable anywhere.
import { prepareSteps, sendSteps, stepsOf } from './batch-steps.mjs';

export const RECALL_SMS_STEP_SIZE = 50;

const PREPARE = '/v1/t2med/recall-sms/prepare';
const SEND = '/v1/t2med/recall-sms/send';
const SELECTION_LIMIT = 50_000;
// The review stays valid for a minute after it was prepared.
const REVIEW_VALIDITY_MS = 60_000;
const SERVER_STATES = new Set(['accepted', 'rejected', 'not_submitted', 'outcome_unknown', 'sending']);
const CAP = /^[1-9]\d{0,9}$/;
const CONTEXT_HASH = /^[0-9a-f]{64}$/;
// Codes of a failed re-preparation that name their own cause; any other becomes
// recall_sms_prepare_failed.
const KEPT_STOP_CODES = new Set([
  'recall_sms_price_changed', 'recall_sms_batch_changed', 'selection_preview_expired', 'recall_template_changed',
  'recall_template_invalid', 'recall_template_not_found',
]);

const failure = (code) => new Error(code);
const filled = (value) => typeof value === 'string' && value !== '';
const present = (value) => value !== undefined && value !== null;
const isCap = (value) => typeof value === 'string' && CAP.test(value);
const codeOf = (error) => (typeof error === 'string' ? error : error?.message ?? String(error));

function ensureCurrent(current) {
  if (current?.() !== true) throw failure('recall_sms_context_changed');
}

function checkInput({ items, templateId, templateVersion }) {
  const invalid = () => {
    throw failure('recall_sms_input_invalid');
  };
  if (templateId !== undefined && (!filled(templateId) || !Number.isSafeInteger(templateVersion) || templateVersion < 0)) invalid();
  if (templateId === undefined && templateVersion !== undefined) invalid();
  if (!Array.isArray(items) || items.length === 0 || items.length > SELECTION_LIMIT) invalid();
  const ids = new Set();
  const patients = new Set();
  for (const item of items) {
    if (!filled(item?.id) || !filled(item.patientId) || !present(item.revision)) invalid();
    if (ids.has(item.id) || patients.has(item.patientId)) invalid();
    ids.add(item.id);
    patients.add(item.patientId);
  }
}

// The prepare request's body, keys in the order the server reads them.
function prepareBody(entries, input, phase) {
  return {
    items: entries.map(({ id, revision }) => ({ id, revision })),
    text: input.text,
    missingConsentConfirmed: input.missingConsentConfirmed,
    ...(input.templateId !== undefined ? { templateId: input.templateId, templateVersion: input.templateVersion } : {}),
    [phase]: true,
  };
}

// A deep copy of a step preview that has the shape its step needs, else recall_sms_batch_changed.
function checkedPreview(answer, entries) {
  const changed = () => {
    throw failure('recall_sms_batch_changed');
  };
  const preview = structuredClone(answer);
  if (!filled(preview?.id) || !Number.isFinite(preview.expiresAt) || typeof preview.sendEnabled !== 'boolean') changed();
  const { items } = preview;
  if (!Array.isArray(items) || items.length !== entries.length) changed();
  const patientOf = new Map(entries.map((entry) => [entry.id, entry.patientId]));
  const patients = new Set(entries.map((entry) => entry.patientId));
  if (new Set(items.map((item) => item?.id)).size !== entries.length ||
    new Set(items.map((item) => item?.patientId)).size !== entries.length) changed();
  for (const item of items) {
    if (!filled(item?.id) || !patientOf.has(item.id) || !patients.has(item.patientId)) changed();
    if (!filled(item.to) || !filled(item.text) || !Number.isInteger(item.parts) || item.parts < 1) changed();
    if (typeof item.contextHash !== 'string' || !CONTEXT_HASH.test(item.contextHash)) changed();
    if (present(item.previous) && !SERVER_STATES.has(item.previous.state)) changed();
    if (!present(item.previous) && preview.sendEnabled && (!isCap(item.maxReservationMicroEuro) || !filled(item.sender))) {
      changed();
    }
  }
  return preview;
}

export async function prepareRecallSmsBatch({
  request, items, text, templateId, templateVersion, missingConsentConfirmed = false, current, onProgress,
  now = Date.now,
}) {
  checkInput({ items, templateId, templateVersion });
  const input = {
    text,
    missingConsentConfirmed,
    ...(templateId !== undefined ? { templateId, templateVersion } : {}),
  };
  const batches = await prepareSteps({
    steps: stepsOf(items, RECALL_SMS_STEP_SIZE, ({ id, revision, patientId }) => ({ id, revision, patientId })),
    ensureCurrent: () => ensureCurrent(current),
    prepare: (entries) => request(PREPARE, prepareBody(entries, input, 'quoteOnly')),
    checked: checkedPreview,
    onProgress,
  });
  const disabled = batches.find((step) => !step.preview.sendEnabled);
  return {
    id: batches[0].preview.id,
    items: batches.flatMap((step) => step.preview.items),
    batches,
    input,
    expiresAt: now() + REVIEW_VALIDITY_MS,
    sendEnabled: disabled === undefined,
    disabledReason: disabled ? (disabled.preview.disabledReason ?? null) : null,
  };
}

// Throws recall_sms_batch_changed or recall_sms_price_changed unless the re-prepared item may be
// sent in place of the reviewed one. A lower cost cap passes.
function compareItem(reviewed, fresh) {
  const same = ['id', 'patientId', 'to', 'text', 'parts', 'contextHash'].every((key) => reviewed[key] === fresh[key]) &&
    JSON.stringify(reviewed.consentDecision) === JSON.stringify(fresh.consentDecision);
  if (!same || (present(reviewed.previous) && !present(fresh.previous))) throw failure('recall_sms_batch_changed');
  if (present(fresh.previous)) return;
  if (reviewed.sender !== fresh.sender) throw failure('recall_sms_batch_changed');
  const capsValid = isCap(reviewed.maxReservationMicroEuro) && isCap(fresh.maxReservationMicroEuro);
  if (!capsValid || BigInt(fresh.maxReservationMicroEuro) > BigInt(reviewed.maxReservationMicroEuro)) {
    throw failure('recall_sms_price_changed');
  }
}

// The step prepared again just before it is sent, checked against the reviewed step.
async function reprepared(request, step, input, current, now) {
  const answer = await request(PREPARE, prepareBody(step.entries, input, 'batchStep'));
  ensureCurrent(current);
  const preview = checkedPreview(answer, step.entries);
  if (!preview.sendEnabled) throw failure(preview.disabledReason || 'production_dispatch_unauthorized');
  for (const reviewed of step.preview.items) {
    const fresh = preview.items.find((item) => item.id === reviewed.id);
    if (!fresh) throw failure('recall_sms_batch_changed');
    compareItem(reviewed, fresh);
  }
  if (now() >= preview.expiresAt) throw failure('selection_preview_expired');
  return preview;
}

// The send answer's records when it has the shape the step needs, else null.
function checkedRecords(answer, entries) {
  const patientOf = new Map(entries.map((entry) => [entry.id, entry.patientId]));
  const items = answer?.items;
  if (!Array.isArray(items) || typeof answer.complete !== 'boolean') return null;
  const ids = new Set(items.map((item) => item?.id));
  if (ids.size !== items.length) return null;
  const fits = items.every((item) => patientOf.has(item?.id) && patientOf.get(item.id) === item.patientId &&
    SERVER_STATES.has(item.state));
  if (!fits || (answer.complete && items.length !== entries.length)) return null;
  return structuredClone(items);
}

// The record a recall keeps when its step never reached the server or its outcome is unclear.
function earlierRecord(entry, reviewed, fallback) {
  if (present(reviewed?.previous)) return { ...structuredClone(reviewed.previous), id: entry.id, patientId: entry.patientId };
  return { id: entry.id, patientId: entry.patientId, ...fallback };
}

export async function sendRecallSmsBatch({ request, batch, current, onProgress, shouldStop, now = Date.now }) {
  const reviewedOf = (step, id) => step.preview.items.find((item) => item.id === id);
  return sendSteps({
    batch,
    ensureCurrent: () => ensureCurrent(current),
    expired: 'selection_preview_expired',
    shouldStop,
    onProgress,
    now,
    channel: {
      key: 'id',
      stopped: 'recall_sms_batch_stopped',
      partial: 'recall_sms_batch_partial',
      reprepare: (step, input) => reprepared(request, step, input, current, now),
      stopReason: (error) => {
        const code = codeOf(error);
        return KEPT_STOP_CODES.has(code) ? code : 'recall_sms_prepare_failed';
      },
      send: (preview) => request(SEND, { id: preview.id, confirmed: true, consentConfirmed: true }),
      records: checkedRecords,
      unclear: () => ({ state: 'outcome_unknown', reason: 'recall_sms_batch_unknown' }),
      standIn: (step, entry, fields) => earlierRecord(entry, reviewedOf(step, entry.id), fields),
    },
  });
}
