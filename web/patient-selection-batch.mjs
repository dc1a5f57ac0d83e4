// Messages to a patient selection in reviewed steps: every step of ten entries is prepared by the
// practice server for review (recipient, filled text, consent decision, price ceiling), and before
// it is sent prepared again and compared with what the user reviewed. The send stops at the first
// step that is not fully accepted and nothing is ever retried. No DOM: the dialog and node's tests
// import it alike.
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

const wished = (shouldStop) => typeof shouldStop === 'function' && shouldStop() === true;
const report = (onProgress, phase, completed, total) => onProgress?.({ phase, completed, total });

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

function steps(entries) {
  const list = [];
  for (let at = 0; at < entries.length; at += PATIENT_SELECTION_STEP_SIZE) {
    list.push(entries.slice(at, at + PATIENT_SELECTION_STEP_SIZE));
  }
  return list;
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
  report(onProgress, 'prepare', 0, entries.length);

  const batches = [];
  const ids = new Set();
  let completed = 0;
  for (const stepEntries of steps(entries)) {
    assertContext();
    if (wished(shouldStop)) fail('selection_batch_stopped');
    const answer = await request(PREPARE_PATH, { ...input, items: stepEntries, quoteOnly: true });
    assertContext();
    if (wished(shouldStop)) fail('selection_batch_stopped');
    checkStep(answer, stepEntries, { channel, input, rePrepare: false });
    const presentation = answer.presentation ?? null;
    if (batches.length > 0 && canonicalJson(presentation) !== canonicalJson(batches[0].preview.presentation)) {
      fail('selection_batch_changed');
    }
    for (const item of answer.items) {
      if (ids.has(item.id)) fail('selection_batch_changed');
      ids.add(item.id);
    }
    batches.push({
      entries: stepEntries,
      preview: {
        items: structuredClone(answer.items),
        presentation: structuredClone(presentation),
        sendEnabled: answer.sendEnabled,
        disabledReason: typeof answer.disabledReason === 'string' ? answer.disabledReason : null,
      },
    });
    completed += stepEntries.length;
    report(onProgress, 'prepare', completed, entries.length);
  }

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

export async function sendPatientSelectionBatch({ request, batch, current, onProgress, shouldStop, now = Date.now }) {
  const assertContext = contextGuard(current);
  assertContext();
  if (!isRecord(batch) || batch.sendEnabled !== true || !Array.isArray(batch.batches) || batch.batches.length === 0 ||
      !Number.isFinite(batch.expiresAt) || !(now() < batch.expiresAt)) {
    fail('selection_preview_expired');
  }
  const reviewed = structuredClone(batch);
  const total = reviewed.items.length;
  const recorded = new Map();
  const record = (entry) => recorded.set(entry.id, entry);
  report(onProgress, 'send', 0, total);

  let reason = null;
  for (const step of reviewed.batches) {
    assertContext();
    if (wished(shouldStop)) {
      reason = 'selection_batch_stopped';
      break;
    }
    let fresh;
    try {
      const answer = await request(PREPARE_PATH, { ...reviewed.input, items: step.entries, batchStep: true });
      assertContext();
      fresh = checkRePrepared(answer, step, reviewed, now);
    } catch (error) {
      const code = codeOf(error);
      if (code === CONTEXT_CHANGED) throw error;
      reason = OWN_STOP_REASONS.has(code) ? code : 'selection_prepare_failed';
      break;
    }
    assertContext();
    if (wished(shouldStop)) {
      reason = 'selection_batch_stopped';
      break;
    }
    const processed = fresh.items.filter((item) => item.previous !== undefined);
    if (processed.some((item) => item.previous.state !== 'accepted')) {
      for (const item of processed) record({ ...item.previous });
      reason = 'selection_batch_partial';
      break;
    }
    let answer;
    let items = null;
    try {
      answer = await request(SEND_PATH, { id: fresh.id, confirmed: true, consentConfirmed: true });
      assertContext();
      items = sentItems(answer, fresh);
    } catch (error) {
      if (codeOf(error) === CONTEXT_CHANGED) throw error;
    }
    if (items === null) {
      for (const item of fresh.items) record(item.previous ? { ...item.previous } : { id: item.id, patientId: item.patientId, state: 'outcome_unknown' });
      reason = 'selection_batch_unknown';
      break;
    }
    for (const item of items) record(item);
    report(onProgress, 'send', recorded.size, total);
    if (!answer.complete || items.some((item) => item.state !== 'accepted')) {
      reason = 'selection_batch_partial';
      break;
    }
  }

  const outcome = reviewed.items.map((item) => recorded.get(item.id) ??
    (item.previous ? { ...item.previous } : { id: item.id, patientId: item.patientId, state: 'not_processed', reason }));
  const reached = outcome.filter((item) => item.state !== 'not_processed').length;
  report(onProgress, 'send', reached, total);
  return { items: outcome, complete: reached === total, reason };
}
