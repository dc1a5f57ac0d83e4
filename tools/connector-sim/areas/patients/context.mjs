// The patient as the composer reads it from the patient context: contact data, consent, whether
// T2med records the patient as deceased, the salutation for {Anrede}, the calendar's next
// appointments for display and the full appointment list the appointment placeholders read.
import { consentOf, mobileOf } from './contact.mjs';
import { salutationOf } from './salutation.mjs';

// The calendar list shows the next few appointments and says whether there are more.
const DISPLAYED_APPOINTMENTS = 3;
// The placeholders read at most this many; a longer list is reported incomplete.
const TEMPLATE_APPOINTMENTS = 100;

const startOf = (appointment) => Date.parse(appointment.startsAt);
const byStart = (a, b) => startOf(a) - startOf(b) || (a.id < b.id ? -1 : Number(a.id > b.id));
const statusOf = (appointment) => appointment.status ?? 'active';

export function patientView(patient) {
  const { mobile, mobileState } = mobileOf(patient);
  return {
    id: patient.id,
    number: patient.chartNumber,
    firstName: patient.firstName,
    lastName: patient.lastName,
    birthDate: patient.birthDate,
    mobile,
    mobileState,
    email: patient.email,
    consent: consentOf(patient),
    deceased: patient.deceased === true,
    fullSalutation: salutationOf(patient),
  };
}

// The appointments still to come, next first; cancelled ones stay in the calendar's list.
export function calendarAppointments(patient, now) {
  const upcoming = (patient.appointments ?? []).filter((appointment) => startOf(appointment) > now).sort(byStart);
  return {
    items: upcoming.slice(0, DISPLAYED_APPOINTMENTS)
      .map(({ id, startsAt, typeName }) => ({ id, startsAt, typeName })),
    hasMore: upcoming.length > DISPLAYED_APPOINTMENTS,
  };
}

// Every appointment of the patient with its status, for the practice the session works for.
export function templateAppointments(patient, groupId) {
  const all = [...(patient.appointments ?? [])].sort(byStart);
  return {
    patientId: patient.id,
    groupId,
    complete: all.length <= TEMPLATE_APPOINTMENTS,
    items: all.slice(0, TEMPLATE_APPOINTMENTS).map((appointment) => ({
      id: appointment.id, status: statusOf(appointment), startsAt: appointment.startsAt, typeName: appointment.typeName,
    })),
  };
}
