// Messages to a patient selection in reviewed steps: every step of ten entries is prepared by the
// practice server for review (recipient, filled text, consent decision, price ceiling), and before
// it is sent prepared again and compared with what the user reviewed. The send stops at the first
// step that is not fully accepted and nothing is ever retried (batch-steps.mjs walks the steps).
// No DOM: the dialog and node's tests import it alike.
import { prepareSteps, sendSteps, stepsOf } from './batch-steps.mjs';

export const PATIENT_SELECTION_STEP_SIZE = 10;

const REVIEW_LIFETIME_MS = 300_000;
const PREPARE_PATH = '/v1/t2med/patient-selection/prepare';
const SEND_PATH = '/v1/t2med/patient-selection/send';
const SERVER_STATES = new Set(['accepted', 'rejected', 'not_submitted', 'outcome_unknown', 'sending']);
const CONTEXT_HASH = /^[0-9a-f]{64}$/;
const CEILING = /^[1-9][0-9]{0,9}$/;
// Failures of a re-prepared step that keep their own code as the stop reason.
const OWN_STOP_REASONS = new Set([
  'selection_price_changed', 'selection_batch_changed', 'selection_preview_expired', 'selection_dispatch_disabled',
  'selection_template_changed', 'selection_template_not_found', 'selection_template_invalid', 'combined_results_changed',
  'combined_results_expired', 't2med_session_required',
]);
const CONTEXT_CHANGED = 'selection_context_changed';

const fail = (code) => {
  throw new Error(code);
};
const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isFilled = (value) => typeof value === 'string' && value !== '';
const isBlank = (value) => typeof value !== 'string' || value.trim() === '';
const codeOf = (error) => (typeof error === 'string' ? error : error?.code ?? error?.message ?? String(error));
const validCeiling = (value) => typeof value === 'string' && CEILING.test(value);

// JSON with every object's keys sorted, so that two answers differing only in key order compare equal.
export function canonicalJson(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (isRecord(value)) {
    return `{${Object.keys(value).sort().filter((key) => value[key] !== undefined)
      .map((key) => `${JSON.stringify(key)}:${canonicalJson(value[key])}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

function contextGuard(current) {
  const holds = () => {
    try {
      return typeof current === 'function' && current() === true;
    } catch {
      return false;
    }
  };
  return () => {
    if (!holds()) fail(CONTEXT_CHANGED);
  };
}

// The request fields of a selection send; "selection_input_invalid" for anything a server would refuse.
function requestInput({ resultId, channel, subject, text, templateId, templateVersion, missingConsentConfirmed = false }) {
  if (!isFilled(resultId) || (channel !== 'sms' && channel !== 'email') || isBlank(text) ||
      (channel === 'email' && isBlank(subject)) || typeof missingConsentConfirmed !== 'boolean') {
    fail('selection_input_invalid');
  }
  const choice = (templateId !== undefined && templateId !== null) || (templateVersion !== undefined && templateVersion !== null);
  if (choice && (!isFilled(templateId) || templateId === 'custom' || !Number.isSafeInteger(templateVersion) ||
      templateVersion < 0)) {
    fail('selection_input_invalid');
  }
  return {
    resultId,
    channel,
    text,
    ...(missingConsentConfirmed ? { missingConsentConfirmed: true } : {}),
    ...(channel === 'email' ? { subject } : {}),
    ...(choice ? { templateId, templateVersion } : {}),
  };
}

function selectionEntries(items) {
  if (!Array.isArray(items) || items.length === 0) fail('selection_input_invalid');
  const seen = new Set();
  return items.map((item) => {
    if (!isRecord(item) || !isFilled(item.id) || item.revision === undefined || item.revision === null || seen.has(item.id)) {
      fail('selection_input_invalid');
    }
    seen.add(item.id);
    return { id: item.id, revision: item.revision };
  });
}

function validPrevious(previous, item) {
  return isRecord(previous) && previous.id === item.id && previous.patientId === item.patientId &&
    SERVER_STATES.has(previous.state);
}

// One prepared item in the forms the page relies on.
function validItem(item, { channel, presentation, enabled, patients }) {
  if (!isRecord(item) || !isFilled(item.id) || !patients.has(item.patientId) || !isFilled(item.to) || !isFilled(item.text)) {
    return false;
  }
  if (channel === 'email' && (!isFilled(item.subject) || (presentation && !isFilled(item.bodyText)))) return false;
  if (typeof item.contextHash !== 'string' || !CONTEXT_HASH.test(item.contextHash)) return false;
  if (!isRecord(item.consentDecision) || item.consentDecision.allowed !== true || typeof item.sender !== 'string') return false;
  if (!(item.templateId === null || isFilled(item.templateId))) return false;
  if (!(item.templateVersion === null || (Number.isSafeInteger(item.templateVersion) && item.templateVersion >= 0))) return false;
  if (item.number !== undefined && item.number !== null && typeof item.number !== 'string') return false;
  if (item.previous !== undefined && !validPrevious(item.previous, item)) return false;
  if (channel !== 'sms') return true;
  if (!Number.isSafeInteger(item.parts) || item.parts < 1) return false;
  return !(enabled && item.previous === undefined && (!validCeiling(item.maxReservationMicroEuro) || !isFilled(item.sender)));
}

// The step's answer checked in both phases; a fault rejects with "selection_batch_changed", a
// template other than the chosen one with "selection_template_changed".
function checkStep(answer, entries, { channel, input, rePrepare }) {
  const changed = () => fail('selection_batch_changed');
  if (!isRecord(answer) || answer.channel !== channel || typeof answer.sendEnabled !== 'boolean' ||
      !Array.isArray(answer.items) || answer.items.length !== entries.length) {
    changed();
  }
  if (rePrepare && (!isFilled(answer.id) || !Number.isFinite(answer.expiresAt))) changed();
  const { presentation } = answer;
  if (presentation !== undefined && presentation !== null &&
      (channel !== 'email' || !isRecord(presentation) || !isFilled(presentation.senderName))) {
    changed();
  }
  const patients = new Set(entries.map((entry) => entry.id));
  const shape = { channel, presentation: isRecord(presentation), enabled: answer.sendEnabled, patients };
  if (!answer.items.every((item) => validItem(item, shape))) changed();
  if (new Set(answer.items.map((item) => item.id)).size !== answer.items.length ||
      new Set(answer.items.map((item) => item.patientId)).size !== answer.items.length) {
    changed();
  }
  if (input.templateId !== undefined && !answer.items.every((item) => item.templateVersion === input.templateVersion &&
      (input.templateId === 'auto' || item.templateId === input.templateId))) {
    fail('selection_template_changed');
  }
  return answer;
}

function ceilingSum(items) {
  return items.filter((item) => item.previous === undefined && validCeiling(item.maxReservationMicroEuro))
    .reduce((sum, item) => sum + BigInt(item.maxReservationMicroEuro), 0n).toString();
}

export async function preparePatientSelectionBatch({
  request, resultId, items, channel, subject, text, templateId, templateVersion, missingConsentConfirmed = false,
  current, onProgress, shouldStop, now = Date.now,
}) {
  const input = requestInput({ resultId, channel, subject, text, templateId, templateVersion, missingConsentConfirmed });
  const entries = selectionEntries(items);
  const assertContext = contextGuard(current);
  assertContext();
  const ids = new Set();
  // A step's preview as the review keeps it: its presentation the same as the first step's, and
  // no item that an earlier step already holds.
  const checked = (answer, stepEntries, earlier) => {
    checkStep(answer, stepEntries, { channel, input, rePrepare: false });
    const presentation = answer.presentation ?? null;
    if (earlier.length > 0 && canonicalJson(presentation) !== canonicalJson(earlier[0].preview.presentation)) {
      fail('selection_batch_changed');
    }
    for (const item of answer.items) {
      if (ids.has(item.id)) fail('selection_batch_changed');
      ids.add(item.id);
    }
    return {
      items: structuredClone(answer.items),
      presentation: structuredClone(presentation),
      sendEnabled: answer.sendEnabled,
      disabledReason: typeof answer.disabledReason === 'string' ? answer.disabledReason : null,
    };
  };
  const batches = await prepareSteps({
    steps: stepsOf(entries, PATIENT_SELECTION_STEP_SIZE, (entry) => entry),
    ensureCurrent: assertContext,
    prepare: (stepEntries) => request(PREPARE_PATH, { ...input, items: stepEntries, quoteOnly: true }),
    checked,
    onProgress,
    shouldStop,
    stopped: 'selection_batch_stopped',
  });

  const all = batches.flatMap((step) => step.preview.items);
  const disabled = batches.find((step) => !step.preview.sendEnabled);
  return {
    channel,
    input,
    items: structuredClone(all),
    presentation: structuredClone(batches[0].preview.presentation),
    batches,
    expiresAt: now() + REVIEW_LIFETIME_MS,
    sendEnabled: disabled === undefined,
    disabledReason: disabled?.preview.disabledReason ?? null,
    maxReservationMicroEuro: channel === 'sms' ? ceilingSum(all) : null,
  };
}

const SAME_FIELDS = ['id', 'patientId', 'to', 'subject', 'text', 'bodyText', 'parts', 'contextHash', 'templateId',
  'templateVersion'];

// A re-prepared item against the reviewed one of the same patient.
function compareItem(reviewed, fresh, channel) {
  if (!fresh || SAME_FIELDS.some((field) => reviewed[field] !== fresh[field]) ||
      canonicalJson(reviewed.consentDecision) !== canonicalJson(fresh.consentDecision) ||
      (reviewed.previous !== undefined) !== (fresh.previous !== undefined)) {
    fail('selection_batch_changed');
  }
  if (reviewed.previous !== undefined) return;
  if (reviewed.sender !== fresh.sender) fail('selection_batch_changed');
  if (channel === 'sms' && (!validCeiling(reviewed.maxReservationMicroEuro) || !validCeiling(fresh.maxReservationMicroEuro) ||
      BigInt(fresh.maxReservationMicroEuro) > BigInt(reviewed.maxReservationMicroEuro))) {
    fail('selection_price_changed');
  }
}

function checkRePrepared(answer, step, batch, now) {
  checkStep(answer, step.entries, { channel: batch.channel, input: batch.input, rePrepare: true });
  if (answer.sendEnabled !== true) fail('selection_dispatch_disabled');
  if (canonicalJson(answer.presentation ?? null) !== canonicalJson(step.preview.presentation)) fail('selection_batch_changed');
  for (const reviewed of step.preview.items) {
    compareItem(reviewed, answer.items.find((item) => item.patientId === reviewed.patientId), batch.channel);
  }
  if (!(now() < answer.expiresAt)) fail('selection_preview_expired');
  return answer;
}

// The send answer's items, or null when the answer is malformed.
function sentItems(answer, fresh) {
  if (!isRecord(answer) || !Array.isArray(answer.items) || typeof answer.complete !== 'boolean') return null;
  const ids = new Set();
  for (const item of answer.items) {
    const prepared = isRecord(item) ? fresh.items.find((candidate) => candidate.id === item.id) : undefined;
    if (!prepared || prepared.patientId !== item.patientId || !SERVER_STATES.has(item.state) || ids.has(item.id)) return null;
    ids.add(item.id);
  }
  if (answer.complete && answer.items.length !== fresh.items.length) return null;
  return answer.items.map(({ id, patientId, state }) => ({ id, patientId, state }));
}

// The item of a step's entry (a patient) in the re-prepared step when there is one, else in the review.
const itemOf = (step, entry, preview) => (preview ?? step.preview).items.find((item) => item.patientId === entry.id);

export async function sendPatientSelectionBatch({ request, batch, current, onProgress, shouldStop, now = Date.now }) {
  const assertContext = contextGuard(current);
  const outcome = await sendSteps({
    batch: isRecord(batch) ? batch : null,
    ensureCurrent: assertContext,
    expired: 'selection_preview_expired',
    shouldStop,
    onProgress,
    now,
    channel: {
      key: 'id',
      stopped: 'selection_batch_stopped',
      partial: 'selection_batch_partial',
      reprepare: async (step) => {
        const answer = await request(PREPARE_PATH, { ...batch.input, items: step.entries, batchStep: true });
        assertContext();
        return checkRePrepared(answer, step, batch, now);
      },
      stopReason: (error) => {
        const code = codeOf(error);
        if (code === CONTEXT_CHANGED) throw error;
        return OWN_STOP_REASONS.has(code) ? code : 'selection_prepare_failed';
      },
      // Items an earlier send settled come back with their outcome; one not accepted ends the send.
      settledEarlier: (fresh) => {
        const processed = fresh.items.filter((item) => item.previous !== undefined);
        return processed.some((item) => item.previous.state !== 'accepted') ? processed.map((item) => ({ ...item.previous })) : null;
      },
      send: (fresh) => request(SEND_PATH, { id: fresh.id, confirmed: true, consentConfirmed: true }),
      records: (answer, entries, fresh) => sentItems(answer, fresh),
      unclear: () => ({ state: 'outcome_unknown', reason: 'selection_batch_unknown' }),
      standIn: (step, entry, fields, preview) => {
        const item = itemOf(step, entry, preview);
        return item.previous ? { ...item.previous } : { id: item.id, patientId: item.patientId, ...fields };
      },
    },
  });
  // In the order of the review.
  const byId = new Map(outcome.items.map((item) => [item.id, item]));
  return { ...outcome, items: batch.items.map((item) => byId.get(item.id)) };
}
