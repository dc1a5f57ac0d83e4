// The appointment values of the composer's recipient: date and time of one appointment as the
// practice reads them in Berlin, its one-line label, and the placeholders {Terminliste} and
// {NaechsterTermin}, which are filled only from a complete, fully checked list.
const DATE_FORMAT = new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', day: '2-digit', month: '2-digit', year: 'numeric' });
const TIME_FORMAT = new Intl.DateTimeFormat('de-DE', { timeZone: 'Europe/Berlin', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const ID_ORDER = new Intl.Collator('de-DE');
const MAX_TEMPLATE_APPOINTMENTS = 100;
const MAX_TYPE_NAME = 256;
// Braces would open placeholders inside the message; control characters break the text.
const UNSAFE_TYPE_NAME = /[{}\u0000-\u001f\u007f]/;

const isPresent = (value) => value !== undefined && value !== null && value !== '';

function startTime(appointment) {
  return typeof appointment?.startsAt === 'string' ? Date.parse(appointment.startsAt) : Number.NaN;
}

export function appointmentFields(appointment) {
  const start = startTime(appointment);
  if (!isPresent(appointment?.id) || !Number.isFinite(start)) throw new Error('appointment_invalid');
  return { Datum: DATE_FORMAT.format(start), Uhrzeit: TIME_FORMAT.format(start) };
}

export function appointmentLabel(appointment) {
  const { Datum, Uhrzeit } = appointmentFields(appointment);
  return `${Datum} · ${Uhrzeit} Uhr · ${appointment.typeName || 'Termin'}`;
}

function templateItemsUsable(items) {
  if (!Array.isArray(items) || items.length > MAX_TEMPLATE_APPOINTMENTS) return false;
  const seen = new Set();
  return items.every((item) => {
    if (!isPresent(item?.id) || seen.has(item.id)) return false;
    seen.add(item.id);
    return item.status === 'active' && Number.isFinite(startTime(item)) &&
      typeof item.typeName === 'string' && item.typeName.length <= MAX_TYPE_NAME && !UNSAFE_TYPE_NAME.test(item.typeName);
  });
}

// One doubtful item empties the whole result, so the placeholders stay unresolved rather than
// telling the patient a partial list.
export function templateAppointmentFields(answer, { groupId, now = Date.now() } = {}) {
  const patientId = answer?.patient?.id;
  const source = answer?.templateAppointments;
  if (!isPresent(patientId) || !isPresent(groupId) || source?.patientId !== patientId || source.groupId !== groupId ||
      source.complete !== true || !Number.isFinite(now) || !templateItemsUsable(source.items)) {
    return {};
  }
  const future = source.items
    .filter((item) => startTime(item) > now)
    .sort((first, second) => startTime(first) - startTime(second) || ID_ORDER.compare(String(first.id), String(second.id)));
  if (future.length === 0) {
    return { Terminliste: 'Keine zukünftigen Termine.', NaechsterTermin: 'Kein zukünftiger Termin.' };
  }
  const next = appointmentFields(future[0]);
  return {
    Terminliste: future.map(appointmentLabel).join('\n'),
    NaechsterTermin: `${next.Datum} · ${next.Uhrzeit} Uhr`,
  };
}
