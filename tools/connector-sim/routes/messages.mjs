// The composer's paths: the patient open in T2med on this workstation (or the patient a GDT
// hand-over names), and the two-step SMS send (quote, then send of exactly that quote). All of
// them act for the chart session in the header.
import { randomUUID } from 'node:crypto';
import { requestGuards } from './guards.mjs';
import { isStation } from './chart.mjs';
import { answer, isIdentifier, objectBody, refuse } from './validate.mjs';

const GDT_PATIENT_NUMBER = /^[0-9]{1,20}$/;
const isGdtPatientNumber = (value) => typeof value === 'string' && GDT_PATIENT_NUMBER.test(value);

function patientView(patient) {
  return {
    id: patient.id,
    number: patient.chartNumber,
    firstName: patient.firstName,
    lastName: patient.lastName,
    birthDate: patient.birthDate,
    mobile: patient.mobile,
    email: patient.email,
  };
}

export function messageRoutes(world) {
  const { withSession } = requestGuards(world);
  const patientById = (id) => world.patients.find((patient) => patient.id === id) ?? null;
  const patientByNumber = (number) => world.patients.find((patient) => patient.chartNumber === number) ?? null;

  return {
    'POST /v1/t2med/patient-context': withSession(({ body }, session) => {
      const request = objectBody(body, ['groupId', 'stations'], ['gdtPatientNumber', 'mailPatientId']);
      if (!request || !isIdentifier(request.groupId) || !Array.isArray(request.stations) ||
          request.stations.length !== 1 || !isStation(request.stations[0]) ||
          !(request.mailPatientId === undefined || isIdentifier(request.mailPatientId))) {
        return refuse(400, 'patient_context_input_invalid');
      }
      if (request.gdtPatientNumber !== undefined && !isGdtPatientNumber(request.gdtPatientNumber)) {
        return refuse(400, 'gdt_patient_number_invalid');
      }
      if (request.groupId !== session.groupId) return refuse(403, 'practice_scope_unverified');
      const station = { id: session.station.id, name: session.station.name };
      // A hand-over names its patient; otherwise the chart open on the session's station counts.
      const byNumber = request.gdtPatientNumber !== undefined;
      const patient = byNumber ? patientByNumber(request.gdtPatientNumber)
        : patientById(world.openCharts.get(session.station.id));
      if (!patient) {
        return answer(200, { available: false, reason: byNumber ? 'patient_not_found' : 'no_open_chart', station });
      }
      if (request.mailPatientId !== undefined && request.mailPatientId !== patient.id) {
        return refuse(409, 'combined_results_changed');
      }
      return answer(200, {
        available: true,
        reason: null,
        station,
        ...(byNumber ? { source: 'gdt_patient_number' } : {}),
        patient: patientView(patient),
        appointments: structuredClone(patient.appointments ?? []),
        templateAppointments: [],
        ...(request.mailPatientId !== undefined
          ? { mailSelection: { resultId: `adhoc-mail:${randomUUID()}`, items: [{ id: patient.id, revision: 1 }] } }
          : {}),
      });
    }),

    'POST /v1/t2med/sms/quote': withSession(({ body, token }, session) => {
      const request = objectBody(body, ['groupId', 'patientId', 'text', 'document'],
        ['roleId', 'siteId', 'missingConsentConfirmed', 'gdtPatientNumber']);
      if (!request || !isIdentifier(request.groupId) || typeof request.patientId !== 'string' ||
          typeof request.text !== 'string' || request.text === '' || typeof request.document !== 'boolean') {
        return refuse(400, 'sms_input_invalid');
      }
      if (request.gdtPatientNumber !== undefined && !isGdtPatientNumber(request.gdtPatientNumber)) {
        return refuse(400, 'gdt_patient_number_invalid');
      }
      if (request.groupId !== session.groupId) return refuse(403, 'practice_scope_unverified');
      const patient = patientById(request.patientId);
      if (!patient) return refuse(404, 'patient_not_found');
      // A quote made for a hand-over must be for the handed-over patient.
      if (request.gdtPatientNumber !== undefined && request.gdtPatientNumber !== patient.chartNumber) {
        return refuse(409, 'gdt_patient_mismatch');
      }
      if (!patient.mobile) return answer(200, { available: false, reason: 'no_mobile' });
      const parts = world.messages.partsOf(request.text);
      if (parts === null) return answer(200, { available: false, reason: 'text_too_long' });
      const quote = world.messages.quote({
        token, sessionId: session.id, patientId: patient.id, text: request.text, parts,
        gdtPatientNumber: request.gdtPatientNumber, now: Date.now(),
      });
      return answer(200, {
        available: true,
        quoteId: quote.quoteId,
        expiresAt: quote.expiresAt,
        parts,
        currency: 'EUR',
        reservationMicroEuro: world.messages.priceOf(parts),
      });
    }),

    'POST /v1/t2med/sms/send': withSession(({ body, token }, session) => {
      const request = objectBody(body, ['id', 'quoteId', 'confirmed']);
      if (!request || typeof request.id !== 'string' || typeof request.quoteId !== 'string' ||
          request.confirmed !== true) {
        return refuse(400, 'sms_input_invalid');
      }
      const taken = world.messages.take({ quoteId: request.quoteId, token, sessionId: session.id, now: Date.now() });
      if (taken.refused) return refuse(409, taken.refused);
      world.messages.record({ id: request.id, ...taken.quote });
      return answer(200, { state: 'accepted', documentation: { status: 'not_requested' } });
    }),
  };
}
