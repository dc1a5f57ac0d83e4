// The SMS of the composer: the options it offers (doctor roles and sites for the chart entry, the
// user's remembered choice, whether SMS may go out), a quote for one message to one patient, the
// send of exactly that quote under the client's attempt id, and the status of an attempt.
//
// Control: GET /__sim/messages/sent {attemptId: [send]} every message handed to the provider, per attempt;
// POST /__sim/messages/expire-quotes every open quote expires now -> {expired};
// POST /__sim/messages/documentation {status, id?} the chart entry of later sends that ask for one (or
// of the accepted send of attempt `id`) ends in `status` ("documented" until told otherwise).
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { consentOf, mobileOf } from '../patients/contact.mjs';
import { gdtPatientNumber } from '../patients/area.mjs';
import { createMessages, DOCUMENTATION_STATES } from './model.mjs';
import { actorOf, recordSent } from './neighbours.mjs';

const UUID = shape.string({ pattern: /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i });
const idOrNull = shape.either(shape.literal(null), shape.identifier);

const scopeOf = (current) => ({ groupId: current.groupId, siteId: current.siteId ?? null });

function options({ world, session: current }) {
  const practice = world.practices.practice(current.groupId);
  const sms = world.readiness.sms(scopeOf(current));
  return answer(200, {
    enabled: sms.ready,
    reason: sms.reason,
    // The switch itself, and whether an SMS really goes out, as the practice start reads them.
    smsDispatchEnabled: world['sms-settings'].dispatch(current.groupId).enabled,
    effective: sms.ready,
    roles: practice.roles.map((role) => ({ ...role, siteIds: [...role.siteIds] })),
    sites: practice.sites.map(({ id, name, shortCode }) => ({ id, name, shortCode })),
    defaultSiteId: current.siteId ?? practice.billingSiteId,
    preference: world['chart-preferences'].read(current.groupId, current.userId),
  });
}

// The practice's consent rule for a patient without a recorded consent; a refusal code or null.
function consentRefusal(world, groupId, patient, confirmed) {
  const consent = consentOf(patient);
  if (consent === 'allowed') return null;
  if (consent === 'not_allowed') return 'consent_denied';
  const { mode } = world.settings.read('consent', groupId);
  if (mode === 'allow_missing' || (mode === 'ask_missing' && confirmed)) return null;
  return mode === 'ask_missing' ? 'consent_review_required' : 'consent_missing';
}

// Why nothing can be sent to the patient now, or null: the practice's SMS channel, the patient,
// the text, then whether the credit pays for this many parts.
function unavailableReason(world, current, patient, parts) {
  const { reason } = world.readiness.sms(scopeOf(current));
  if (reason) return reason;
  if (patient.deceased === true) return 'patient_deceased';
  const { mobileState } = mobileOf(patient);
  if (mobileState === 'missing') return 'no_mobile';
  if (mobileState === 'ambiguous') return 'mobile_ambiguous';
  if (parts === null) return 'text_too_long';
  return world.readiness.smsPartsRefusal(scopeOf(current), parts);
}

function quote({ world, body, token, session: current }) {
  if (body.groupId !== current.groupId) return refuse(403, 'practice_scope_unverified');
  const patient = world.patients.byId(body.patientId);
  if (!patient || patient.practiceId !== current.groupId) return refuse(404, 'patient_not_found');
  // A quote made for a hand-over must be for the handed-over patient.
  if (body.gdtPatientNumber !== undefined && body.gdtPatientNumber !== patient.chartNumber) {
    return refuse(409, 'gdt_patient_mismatch');
  }
  if (body.document && !world.practices.roleWorksAt(current.groupId, body.roleId, body.siteId)) {
    return refuse(400, 'chart_selection_invalid');
  }
  const consent = consentRefusal(world, current.groupId, patient, body.missingConsentConfirmed === true);
  if (consent) return refuse(409, consent);
  const parts = world.messages.partsOf(body.text);
  const reason = unavailableReason(world, current, patient, parts);
  if (reason) return answer(200, { available: false, reason });
  const made = world.messages.quote({
    token, sessionId: current.id, groupId: current.groupId, userId: current.userId,
    patientId: patient.id, mobile: mobileOf(patient).mobile, text: body.text, parts,
    document: body.document, roleId: body.document ? body.roleId : null, siteId: body.document ? body.siteId : null,
    gdtPatientNumber: body.gdtPatientNumber ?? null,
  }, Date.now());
  return answer(200, {
    available: true,
    quoteId: made.quoteId,
    expiresAt: made.expiresAt,
    parts,
    currency: 'EUR',
    reservationMicroEuro: world.messages.priceOf(parts),
  });
}

// The send history's entry of an accepted send.
function historyEntry(world, sent, current) {
  const patient = world.patients.byId(sent.patientId);
  return {
    id: sent.id,
    transport: 'production_sms',
    state: 'accepted',
    createdAt: sent.acceptedAt,
    patient: { id: patient.id, name: `${patient.firstName} ${patient.lastName}`, number: patient.chartNumber, mobile: sent.mobile },
    text: sent.text,
    sender: world['sms-settings'].sender({ groupId: current.groupId, siteId: current.siteId ?? null }).name,
    actor: actorOf(world, sent.userId),
    segments: sent.parts,
    costMicroEuro: world.messages.priceOf(sent.parts),
    documentation: { status: sent.documentation, skipped: !sent.document },
    providerMessageId: sent.providerMessageId,
    quoteId: sent.quoteId,
  };
}

// A send the practice can no longer pay for, or whose channel closed since the quote, goes nowhere.
function send({ world, body, token, session: current }) {
  const refusal = (quote) => world.readiness.smsPartsRefusal(scopeOf(current), quote.parts);
  const outcome = world.messages.send({ id: body.id, quoteId: body.quoteId, token, sessionId: current.id }, Date.now(), refusal);
  if (outcome.refused) return refuse(409, outcome.refused);
  if (outcome.sent) recordSent(world, current.groupId, historyEntry(world, outcome.sent, current));
  return answer(200, outcome.answer);
}

// The sends as the control path shows them, per attempt id: what went to the provider, without
// the device's token.
function sendsPerAttempt(sends) {
  const perAttempt = {};
  for (const { token, sessionId, ...shown } of sends) (perAttempt[shown.id] ??= []).push(shown);
  return perAttempt;
}

export default {
  name: 'messages',
  seed: () => createMessages(),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/sms/options',
      before: [session],
      query: {},
      invalid: 'sms_input_invalid',
      answer: options,
    },
    {
      method: 'POST',
      path: '/v1/t2med/sms/quote',
      before: [session],
      body: shape.object(
        {
          groupId: shape.identifier, patientId: shape.identifier, text: shape.string({ nonEmpty: true }),
          document: shape.boolean, roleId: idOrNull, siteId: idOrNull,
        },
        { optional: { missingConsentConfirmed: shape.literal(true), gdtPatientNumber } },
      ),
      invalid: 'sms_input_invalid',
      answer: quote,
    },
    {
      method: 'POST',
      path: '/v1/t2med/sms/send',
      before: [session],
      body: shape.object({ id: UUID, quoteId: UUID, confirmed: shape.literal(true) }),
      invalid: 'sms_input_invalid',
      answer: send,
    },
    {
      method: 'POST',
      path: '/v1/t2med/sms/status',
      before: [session],
      body: shape.object({ id: UUID, quoteId: UUID }),
      invalid: 'sms_input_invalid',
      answer: ({ world, body }) => {
        const outcome = world.messages.status(body, Date.now());
        return outcome.refused ? refuse(409, outcome.refused) : answer(200, outcome.answer);
      },
    },
  ],
  control: [
    {
      method: 'GET',
      path: '/__sim/messages/sent', alias: '/__sim/sms',
      answer: (_, { world }) => sendsPerAttempt(world.messages.sent()),
    },
    {
      method: 'POST',
      path: '/__sim/messages/expire-quotes', alias: '/__sim/sms/expire-quotes',
      answer: (_, { world }) => ({ expired: world.messages.expireQuotes(Date.now()) }),
    },
    {
      method: 'POST',
      path: '/__sim/messages/documentation', alias: '/__sim/sms/documentation',
      body: shape.object({ status: shape.oneOf(DOCUMENTATION_STATES) }, { optional: { id: shape.string({ nonEmpty: true }) } }),
      answer: (input, { world }) => {
        const changed = world.messages.documentation(input);
        // The send history shows the chart entry as the server now knows it.
        if (changed) world.history.update(changed.id, { documentation: { status: changed.documentation, skipped: !changed.document } });
        return null;
      },
    },
  ],
};
