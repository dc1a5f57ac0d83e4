// The two-step SMS send of the composer: a quote for one message to one patient, then the send
// of exactly that quote, once, by the device and chart session that asked for it.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { gdtPatientNumber } from '../patients/area.mjs';
import { createMessages } from './model.mjs';

function quote({ world, body, token, session: current }) {
  if (body.groupId !== current.groupId) return refuse(403, 'practice_scope_unverified');
  const patient = world.patients.byId(body.patientId);
  if (!patient) return refuse(404, 'patient_not_found');
  // A quote made for a hand-over must be for the handed-over patient.
  if (body.gdtPatientNumber !== undefined && body.gdtPatientNumber !== patient.chartNumber) {
    return refuse(409, 'gdt_patient_mismatch');
  }
  if (!patient.mobile) return answer(200, { available: false, reason: 'no_mobile' });
  const parts = world.messages.partsOf(body.text);
  if (parts === null) return answer(200, { available: false, reason: 'text_too_long' });
  const made = world.messages.quote({
    token, sessionId: current.id, patientId: patient.id, text: body.text, parts,
    gdtPatientNumber: body.gdtPatientNumber, now: Date.now(),
  });
  return answer(200, {
    available: true,
    quoteId: made.quoteId,
    expiresAt: made.expiresAt,
    parts,
    currency: 'EUR',
    reservationMicroEuro: world.messages.priceOf(parts),
  });
}

export default {
  name: 'messages',
  seed: () => createMessages(),
  routes: [
    {
      method: 'POST',
      path: '/v1/t2med/sms/quote',
      before: [session],
      body: shape.object(
        { groupId: shape.identifier, patientId: shape.string(), text: shape.string({ nonEmpty: true }), document: shape.boolean },
        { optional: { roleId: shape.any, siteId: shape.any, missingConsentConfirmed: shape.any, gdtPatientNumber } },
      ),
      invalid: 'sms_input_invalid',
      answer: quote,
    },
    {
      method: 'POST',
      path: '/v1/t2med/sms/send',
      before: [session],
      body: shape.object({ id: shape.string(), quoteId: shape.string(), confirmed: shape.literal(true) }),
      invalid: 'sms_input_invalid',
      answer: ({ world, body, token, session: current }) => {
        const taken = world.messages.take({ quoteId: body.quoteId, token, sessionId: current.id, now: Date.now() });
        if (taken.refused) return refuse(409, taken.refused);
        world.messages.record({ id: body.id, ...taken.quote });
        return answer(200, { state: 'accepted', documentation: { status: 'not_requested' } });
      },
    },
  ],
};
