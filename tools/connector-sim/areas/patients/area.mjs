// The patients as the client reads them: the patient open in T2med on this workstation (or the
// one a GDT hand-over names) with contact data, consent and appointments, and the contact list of
// the signed-in T2med user (one page of the patients of the session's practice whose contact data
// or consent has gaps). Both act for the chart session in the header.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { oneStation } from '../sessions/area.mjs';
import { calendarAppointments, patientView, templateAppointments } from './context.mjs';
import { LIST_FILTERS, patientList } from './lists.mjs';
import { createPatients } from './model.mjs';

// A GDT patient number has its own refusal code, checked once the rest of the body is sound.
export const gdtPatientNumber = shape.refusedAs('gdt_patient_number_invalid', shape.string({ pattern: /^[0-9]{1,20}$/ }));

const MAXIMUM_COUNT = { quarters: 40, years: 10 };

function patientContext({ world, body, session: current }) {
  if (body.groupId !== current.groupId) return refuse(403, 'practice_scope_unverified');
  const station = { id: current.station.id, name: current.station.name };
  // A hand-over names its patient; otherwise the chart last opened on the session's station counts.
  const byNumber = body.gdtPatientNumber !== undefined;
  const patient = byNumber ? world.patients.byNumber(body.gdtPatientNumber, current.groupId)
    : world.patients.openOn(current.station.id, current.groupId);
  if (!patient) return answer(200, { available: false, reason: byNumber ? 'patient_not_found' : 'station_history_empty', station });
  if (body.mailPatientId !== undefined && body.mailPatientId !== patient.id) return refuse(409, 'combined_results_changed');
  return answer(200, {
    available: true,
    reason: null,
    station,
    ...(byNumber ? { source: 'gdt_patient_number' } : {}),
    patient: patientView(patient),
    appointments: calendarAppointments(patient, Date.now()),
    templateAppointments: templateAppointments(patient, current.groupId),
    ...(body.mailPatientId !== undefined
      ? { mailSelection: world.patients.mailSelection(current.groupId, patient) }
      : {}),
  });
}

export default {
  name: 'patients',
  seed: (scenario, world) => createPatients(scenario, world.practices),
  routes: [
    {
      method: 'POST',
      path: '/v1/t2med/patient-context',
      before: [session],
      body: shape.object({ groupId: shape.identifier, stations: oneStation },
        { optional: { gdtPatientNumber, mailPatientId: shape.identifier } }),
      invalid: 'patient_context_input_invalid',
      answer: patientContext,
    },
    {
      method: 'POST',
      path: '/v1/t2med/patient-lists',
      before: [session],
      body: shape.object({
        filter: shape.oneOf(LIST_FILTERS),
        unit: shape.oneOf(Object.keys(MAXIMUM_COUNT)),
        count: shape.integer({ min: 1 }),
        search: shape.string({ maxLength: 100, trimmed: true }),
        page: shape.integer({ min: 0 }),
      }, { rule: ({ unit, count }) => count <= MAXIMUM_COUNT[unit] }),
      invalid: 'patient_list_input_invalid',
      answer: ({ world, body, session: current }) => {
        const user = world.practices.userById(current.userId);
        const list = patientList(world.patients.all(), {
          ...body, practiceId: current.groupId, username: user?.username ?? current.userId,
          today: world.patients.today(), now: new Date(),
        });
        return list.refused ? refuse(413, list.refused) : answer(200, list);
      },
    },
  ],
};
