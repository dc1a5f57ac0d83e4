// The date and time a patient-time placeholder stands for: the appointment's start minus a lead,
// subtracted on the instant and only then written in German form in Europe/Berlin, so that a lead
// across the change to or from summer time gives the wall-clock time the patient sees.
import { MAX_PATIENT_LEAD_MINUTES } from './reminder-placeholders.mjs';

const BERLIN_DATE = new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', day: '2-digit', month: '2-digit', year: 'numeric' });
const BERLIN_TIME = new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

const part = (parts, type) => parts.find((entry) => entry.type === type).value;

export function patientAppointmentTimeFields(start, lead = 0) {
  if (!Number.isInteger(lead) || lead < 0 || lead > MAX_PATIENT_LEAD_MINUTES) throw new Error('patient_time_lead_invalid');
  const startsAt = typeof start === 'string' && start !== '' ? Date.parse(start) : Number.NaN;
  if (Number.isNaN(startsAt)) throw new Error('patient_time_start_invalid');
  const moment = new Date(startsAt - lead * 60000);
  const date = BERLIN_DATE.formatToParts(moment);
  const time = BERLIN_TIME.formatToParts(moment);
  return {
    Datum: `${part(date, 'day')}.${part(date, 'month')}.${part(date, 'year')}`,
    Uhrzeit: `${part(time, 'hour')}:${part(time, 'minute')}`,
  };
}
