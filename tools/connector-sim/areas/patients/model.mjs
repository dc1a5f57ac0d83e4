// The patients of the practice server with their chart numbers, contact data, consent and
// appointments, the patient open in T2med's chart on each station, and the practice's calendar
// date. A patient belongs to the practice it names, else to the scenario's first practice; a
// scenario may fix `today` so that periods are predictable. openCharts: {stationId: the patient id
// of the chart opened there, or the ids of the charts opened there, last opened first}.
//
// A patient's mobile numbers are `mobile` and `moreMobiles`; an appointment is {id, startsAt
// (ISO 8601), typeName, status ("active" unless given)}.
import { randomUUID } from 'node:crypto';
import { practiceToday } from './lists.mjs';

export function createPatients(scenario, practices) {
  const firstPractice = practices.all()[0]?.id ?? null;
  const patients = structuredClone(scenario.patients ?? []).map((patient) => ({ practiceId: firstPractice, ...patient }));
  // station id → the patients whose charts were opened on it, last opened first
  const openCharts = new Map(Object.entries(scenario.openCharts ?? {}).map(([station, opened]) => [station, [opened].flat()]));
  const byId = (id) => patients.find((patient) => patient.id === id) ?? null;
  // Result id → {groupId, items, expiresAt}: the selections handed out, which messages to a
  // selection name. A selection without `expiresAt` holds as long as the world.
  const selections = new Map();
  const handOut = ({ resultId, groupId, items, expiresAt = null }) => {
    selections.set(resultId, structuredClone({ groupId, items, expiresAt }));
  };
  return {
    all: () => patients,
    byId,
    // A patient of the practice by chart number; each practice numbers its own charts.
    byNumber: (number, practiceId) => patients.find((patient) => patient.chartNumber === number && patient.practiceId === practiceId)
      ?? null,
    // The chart of the practice last opened on the station: T2med keeps a station's history across
    // the practices it works for.
    openOn: (stationId, practiceId) => (openCharts.get(stationId) ?? []).map(byId)
      .find((patient) => patient?.practiceId === practiceId) ?? null,
    today: () => scenario.today ?? practiceToday(),
    // The one-patient selection of the composer's e-mail: a new result id for the patient at its
    // current revision (a scenario may give a patient its `revision`).
    mailSelection(groupId, patient) {
      const selection = { resultId: `adhoc-mail:${randomUUID()}`, items: [{ id: patient.id, revision: patient.revision ?? 1 }] };
      handOut({ ...selection, groupId });
      return structuredClone(selection);
    },
    // A selection another area hands out (a combined search's result) under its own id.
    handOut,
    // The selection under the id, or null when none was handed out or it has expired.
    selection(resultId, now = Date.now()) {
      const selection = selections.get(resultId);
      if (!selection || (selection.expiresAt !== null && selection.expiresAt <= now)) return null;
      return structuredClone(selection);
    },
  };
}
