// Messages to a patient selection (a selection the server handed out, such as the composer's
// one-patient e-mail "adhoc-mail:…"): a step of at most ten patients prepared for review or, just
// before it is sent, prepared again and remembered under its id; the send of a remembered step,
// once per step id; every accepted message appended to the send history.
//
// Control: GET /__sim/patient-selection/sent every message handed on, with its step id;
// POST /__sim/patient-selection/faults {raiseCeiling?: n, incomplete?: n, reject?: patientId}
// the next n re-prepared SMS steps price their first new message 1 micro-euro higher, the next n
// sends leave their last new message unsent and answer `complete` false, and the next send to
// that patient is rejected.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { actorOf, recordSent } from '../messages/neighbours.mjs';
import { consentOf, mobileOf, present } from '../patients/contact.mjs';
import { salutationOf } from '../patients/salutation.mjs';
import { chosenTemplate } from '../recall-templates/rules.mjs';
import { createPatientSelection } from './model.mjs';

const MAIL_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const STEP_SIZE = 10;
const UUID = shape.string({ pattern: /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/ });

// The request fields travel flat beside the step's entries; exactly one of quoteOnly (review) and
// batchStep (just before sending).
const prepareBody = shape.object({
  resultId: shape.string({ nonEmpty: true, maxLength: 200 }),
  channel: shape.oneOf(['sms', 'email']),
  text: shape.string({ nonEmpty: true, maxLength: 10_000 }),
  items: shape.array(shape.object({ id: shape.identifier, revision: shape.version })),
}, {
  optional: {
    subject: shape.string({ nonEmpty: true, maxLength: 160 }),
    missingConsentConfirmed: shape.literal(true),
    templateId: shape.string({ nonEmpty: true, maxLength: 128 }),
    templateVersion: shape.version,
    quoteOnly: shape.literal(true),
    batchStep: shape.literal(true),
  },
  rule: (body) => (body.quoteOnly === true) !== (body.batchStep === true) &&
    (body.channel === 'email') === (body.subject !== undefined) &&
    (body.templateId === undefined) === (body.templateVersion === undefined) && body.templateId !== 'custom' &&
    body.items.length >= 1 && body.items.length <= STEP_SIZE &&
    new Set(body.items.map((entry) => entry.id)).size === body.items.length,
});

const owner = ({ token, session: current }) => JSON.stringify([token, current.id]);
const scopeOf = (current) => ({ groupId: current.groupId, siteId: current.siteId ?? null });

// The text (and subject) to send: the chosen saved template of the version the client reviewed,
// else the text the client wrote. {refused} when the templates moved or the choice is unknown.
function chosenText(world, body, current) {
  if (body.templateId === undefined) return { text: body.text, subject: body.subject, templateId: null, templateVersion: null };
  const document = world['recall-templates'].read('selection', current.groupId, current.siteId ?? null);
  if (document.version !== body.templateVersion) return { refused: 'selection_template_changed' };
  const chosen = chosenTemplate('selection', document.templates, { channel: body.channel, choice: body.templateId });
  if (chosen.refused) return { refused: chosen.refused };
  const { template } = chosen;
  return {
    text: template.text,
    subject: body.channel === 'email' ? template.subject || body.subject : undefined,
    templateId: template.id ?? 'auto',
    templateVersion: document.version,
  };
}

// The practice's rule for this patient's consent: {decision} or {refused}.
function consentDecision(world, groupId, patient, confirmed) {
  const consent = consentOf(patient);
  const { mode } = world.settings.read('consent', groupId);
  if (consent === 'not_allowed') return { refused: 'consent_denied' };
  if (consent === 'allowed') return { decision: { allowed: true, basis: 'recorded', policy: mode } };
  if (mode === 'strict') return { refused: 'consent_missing' };
  if (mode === 'ask_missing' && !confirmed) return { refused: 'consent_review_required' };
  return { decision: { allowed: true, basis: mode === 'allow_missing' ? 'policy' : 'confirmed', policy: mode } };
}

// The one address the message can go to, or null.
function recipientOf(patient, channel) {
  if (patient.deceased === true) return null;
  if (channel === 'sms') return mobileOf(patient).mobile;
  const addresses = present([patient.email, ...(patient.moreEmails ?? [])]);
  return addresses.length === 1 && MAIL_ADDRESS.test(addresses[0]) ? addresses[0] : null;
}

function personalText(text, patient, values) {
  const fields = {
    anrede: salutationOf(patient),
    vorname: patient.firstName,
    nachname: patient.lastName,
    ...values,
  };
  return text.replace(/\{\{([a-z]+)\}\}/g, (whole, name) => fields[name] ?? whole);
}

function prepare(context) {
  const { world, body, session: current } = context;
  const selection = world.patients.selection(body.resultId);
  if (!selection || selection.groupId !== current.groupId) return refuse(409, 'combined_results_expired');
  const changed = body.items.some((entry) => !selection.items.some((item) => item.id === entry.id && item.revision === entry.revision));
  if (changed) return refuse(409, 'combined_results_changed');
  const chosen = chosenText(world, body, current);
  if (chosen.refused) return refuse(409, chosen.refused);

  const model = world['patient-selection'];
  const email = body.channel === 'email';
  const mail = email ? world.email.presentation(scopeOf(current)) : null;
  const readiness = world.readiness.channel(body.channel, scopeOf(current));
  // A mail the route could send but for its reply address is refused before anything is prepared.
  if (readiness.reason === 'mail_reply_to_required') return refuse(409, 'mail_reply_to_required');
  const sender = email ? mail.presentation.senderName : world['sms-settings'].sender(scopeOf(current)).name;
  const values = {
    praxis: world.practices.practice(current.groupId).name,
    signatur: world['sms-settings'].signature({ ...scopeOf(current), userId: current.userId }).effective,
  };
  let raise = body.batchStep === true && !email && readiness.ready && model.takeCeilingRaise();

  const items = [];
  for (const entry of body.items) {
    const patient = world.patients.byId(entry.id);
    const to = patient && patient.practiceId === current.groupId ? recipientOf(patient, body.channel) : null;
    if (to === null) return refuse(409, 'selection_recipient_not_eligible');
    const consent = consentDecision(world, current.groupId, patient, body.missingConsentConfirmed === true);
    if (consent.refused) return refuse(409, consent.refused);
    const text = personalText(chosen.text, patient, values);
    const subject = email ? personalText(chosen.subject, patient, values) : undefined;
    const parts = email ? null : world.messages.partsOf(text);
    if (!email && parts === null) return refuse(400, 'selection_input_invalid');
    // The same message to the same patient keeps its id whatever selection it comes from, so a
    // repeat of a processed one is recognised.
    const content = [current.groupId, patient.id, body.channel, subject ?? null, text];
    const id = model.messageId(content);
    const previous = model.previous(id);
    const item = {
      id, patientId: patient.id, to, text,
      ...(email ? { subject, bodyText: text } : { parts }),
      contextHash: model.contextHash([body.resultId, ...content, entry.revision, to]),
      consentDecision: consent.decision,
      sender,
      templateId: chosen.templateId,
      templateVersion: chosen.templateVersion,
      number: patient.chartNumber,
    };
    if (previous) item.previous = previous;
    else if (!email && readiness.ready) {
      const ceiling = BigInt(world.messages.priceOf(parts)) + (raise ? 1n : 0n);
      raise = false;
      item.maxReservationMicroEuro = ceiling.toString();
    }
    items.push(item);
  }

  const step = {
    channel: body.channel,
    sendEnabled: readiness.ready,
    ...(readiness.ready ? {} : { disabledReason: readiness.reason }),
    ...(email ? { presentation: mail.presentation } : {}),
    items,
  };
  if (body.batchStep) {
    const remembered = model.remember({ owner: owner(context), channel: body.channel, items }, Date.now());
    Object.assign(step, { id: remembered.id, expiresAt: remembered.expiresAt });
  }
  return answer(200, step);
}

// The send history's entry of one accepted message: the patient with the mobile an SMS went to,
// or the address of a mail; the provider gives an SMS its message id.
function historyEntry(world, current, item, channel) {
  const patient = world.patients.byId(item.patientId);
  const email = channel === 'email';
  return {
    id: item.id,
    transport: email ? 'production_email' : 'production_sms',
    state: 'accepted',
    kind: 'patient_selection',
    createdAt: new Date().toISOString(),
    patient: {
      id: patient.id, name: `${patient.firstName} ${patient.lastName}`, number: patient.chartNumber, ...(email ? {} : { mobile: item.to }),
    },
    ...(email ? { recipient: item.to, subject: item.subject } : { segments: item.parts, costMicroEuro: world.messages.priceOf(item.parts) }),
    text: item.text,
    sender: item.sender,
    actor: actorOf(world, current.userId),
  };
}

// Why one message cannot go now: its channel, and for an SMS whether the credit pays its parts.
function refusal(world, current, item, channel) {
  const scope = scopeOf(current);
  if (channel === 'email') return world.readiness.email(scope).reason;
  return world.readiness.smsPartsRefusal(scope, item.parts);
}

function send(context) {
  const { world, body, session: current } = context;
  const outcome = world['patient-selection'].send({ id: body.id, owner: owner(context) }, Date.now(), {
    refusal: (item, channel) => refusal(world, current, item, channel),
    deliver: (item, channel) => {
      recordSent(world, current.groupId, historyEntry(world, current, item, channel));
      return item.id;
    },
  });
  return outcome.refused ? refuse(409, outcome.refused) : answer(200, outcome.answer);
}

export default {
  name: 'patient-selection',
  seed: () => createPatientSelection(),
  routes: [
    {
      method: 'POST',
      path: '/v1/t2med/patient-selection/prepare',
      before: [session],
      body: prepareBody,
      invalid: 'selection_input_invalid',
      answer: prepare,
    },
    {
      method: 'POST',
      path: '/v1/t2med/patient-selection/send',
      before: [session],
      body: shape.object({ id: UUID, confirmed: shape.literal(true), consentConfirmed: shape.literal(true) }),
      invalid: 'selection_input_invalid',
      answer: send,
    },
  ],
  control: [
    { method: 'GET', path: '/__sim/patient-selection/sent', answer: (_, { world }) => world['patient-selection'].sent() },
    {
      method: 'POST',
      path: '/__sim/patient-selection/faults',
      body: shape.object({}, {
        optional: {
          raiseCeiling: shape.integer({ min: 0 }),
          incomplete: shape.integer({ min: 0 }),
          reject: shape.either(shape.literal(null), shape.string({ nonEmpty: true })),
        },
      }),
      answer: (input, { world }) => world['patient-selection'].setFaults(input),
    },
  ],
};
