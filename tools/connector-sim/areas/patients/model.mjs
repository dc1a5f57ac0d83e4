// The patients of the practice server with their chart numbers, contact data, consent and
// appointments, the patient open in T2med's chart on each station, and the practice's calendar
// date. A patient belongs to the practice it names, else to the scenario's first practice; a
// scenario may fix `today` so that periods are predictable.
//
// A patient's mobile numbers are `mobile` and `moreMobiles`; an appointment is {id, startsAt
// (ISO 8601), typeName, status ("active" unless given)}.
import { practiceToday } from './lists.mjs';

export function createPatients(scenario, practices) {
  const firstPractice = practices.all()[0]?.id ?? null;
  const patients = structuredClone(scenario.patients ?? []).map((patient) => ({ practiceId: firstPractice, ...patient }));
  // station id → patient id
  const openCharts = new Map(Object.entries(scenario.openCharts ?? {}));
  const byId = (id) => patients.find((patient) => patient.id === id) ?? null;
  return {
    all: () => patients,
    byId,
    byNumber: (number) => patients.find((patient) => patient.chartNumber === number) ?? null,
    openOn: (stationId) => byId(openCharts.get(stationId)),
    today: () => scenario.today ?? practiceToday(),
  };
}
