// The reminder data a practice keeps on the server: its T2med appointment types, which site each
// type belongs to and which site owns the free-text default, the reminder capabilities it reports,
// the practice-wide rule list (stored exactly as received, member order kept), and per site a
// versioned rule snapshot with the site's automation status and calendar from the scenario.
import { createHash } from 'node:crypto';

export const FREE_TEXT_TYPE_ID = '__free_text__';

function fault(message) {
  throw new Error(`scenario: ${message}`);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The revision digest of a list: SHA-256 over the JSON text of, per rule, its [key, value] pairs
// in code-unit order of the keys.
export function revisionDigest(rules) {
  const pairs = rules.map((rule) => Object.entries(rule).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  return createHash('sha256').update(JSON.stringify(pairs), 'utf8').digest('hex');
}

function readTypes(types, practiceId) {
  if (!Array.isArray(types)) fault(`reminders.${practiceId}.types is a list of {id, name}`);
  const ids = new Set();
  for (const type of types) {
    if (!isObject(type) || typeof type.id !== 'string' || !type.id || typeof type.name !== 'string' || ids.has(type.id)) {
      fault(`reminders.${practiceId}: a type needs a unique id and a name`);
    }
    ids.add(type.id);
  }
  return structuredClone(types);
}

// scenario.reminders: {practiceId: {types, assignments: {siteId: [typeId]}, freeTextSiteId,
// capabilities: {schemaVersion?, <flag>: true}, rules, sites: {siteId: {version?, rules?, status?,
// calendar?}}}}.
function readPractice(given, practice) {
  const types = readTypes(given.types ?? [], practice.id);
  const siteIds = new Set(practice.sites.map((site) => site.id));
  const assignments = new Map();
  for (const [siteId, typeIds] of Object.entries(given.assignments ?? {})) {
    if (!siteIds.has(siteId) || !Array.isArray(typeIds) || !typeIds.every((id) => types.some((type) => type.id === id))) {
      fault(`reminders.${practice.id}.assignments.${siteId} names an unknown site or type`);
    }
    assignments.set(siteId, [...typeIds]);
  }
  const freeTextSiteId = given.freeTextSiteId ?? null;
  if (freeTextSiteId !== null && !siteIds.has(freeTextSiteId)) fault(`reminders.${practice.id}.freeTextSiteId is no site`);
  const sites = new Map();
  for (const [siteId, site] of Object.entries(given.sites ?? {})) {
    if (!siteIds.has(siteId)) fault(`reminders.${practice.id}.sites names unknown site ${siteId}`);
    sites.set(siteId, {
      version: site.version ?? 0,
      rules: structuredClone(site.rules ?? []),
      status: site.status === undefined ? null : structuredClone(site.status),
      calendar: site.calendar === undefined ? null : structuredClone(site.calendar),
    });
  }
  return {
    types,
    assignments,
    freeTextSiteId,
    capabilities: { schemaVersion: 2, ...structuredClone(given.capabilities ?? {}) },
    rules: structuredClone(given.rules ?? []),
    sites,
  };
}

export function createReminders(scenario, practices) {
  const held = new Map();
  for (const [practiceId, given] of Object.entries(scenario.reminders ?? {})) {
    const practice = practices.practice(practiceId);
    if (!practice) fault(`reminders names unknown practice ${practiceId}`);
    held.set(practiceId, readPractice(given, practice));
  }
  const of = (practiceId) => {
    if (!held.has(practiceId)) held.set(practiceId, readPractice({}, practices.practice(practiceId)));
    return held.get(practiceId);
  };
  const siteOf = (practiceId, siteId) => {
    const data = of(practiceId);
    if (!data.sites.has(siteId)) data.sites.set(siteId, { version: 0, rules: [], status: null, calendar: null });
    return data.sites.get(siteId);
  };
  // The types the site may edit: those assigned to it, and the free-text default when it owns it.
  const editableTypeIds = (practiceId, siteId) => {
    const data = of(practiceId);
    return [...(data.assignments.get(siteId) ?? []), ...(data.freeTextSiteId === siteId ? [FREE_TEXT_TYPE_ID] : [])];
  };
  const snapshot = (practiceId, site) => ({
    bsnr: site.bsnr,
    version: siteOf(practiceId, site.id).version,
    canEdit: site.canEdit,
    editableTypeIds: editableTypeIds(practiceId, site.id),
    rules: structuredClone(siteOf(practiceId, site.id).rules),
  });

  return {
    types: (practiceId) => structuredClone(of(practiceId).types),
    capabilities: (practiceId) => structuredClone(of(practiceId).capabilities),
    rules: (practiceId) => structuredClone(of(practiceId).rules),
    // {rules} when stored; {conflict} when a digest was given and the list moved from it.
    writeRules(practiceId, rules, expectedDigest) {
      const data = of(practiceId);
      if (expectedDigest !== undefined && expectedDigest.toLowerCase() !== revisionDigest(data.rules)) return { conflict: true };
      data.rules = structuredClone(rules);
      return { rules: structuredClone(data.rules) };
    },
    snapshot,
    editableTypeIds,
    // The rules of one type replaced at the version read: {snapshot}, {conflict} or {notAssigned}.
    writeSiteRules(practiceId, site, { version, typeId, rules }) {
      const held = siteOf(practiceId, site.id);
      if (held.version !== version) return { conflict: true };
      if (!editableTypeIds(practiceId, site.id).includes(typeId)) return { notAssigned: true };
      held.rules = [...held.rules.filter((rule) => rule.typeId !== typeId), ...structuredClone(rules)];
      held.version += 1;
      return { snapshot: snapshot(practiceId, site) };
    },
    // Whether any rule of the site outside this type already holds the id.
    idTakenElsewhere: (practiceId, siteId, typeId, id) =>
      siteOf(practiceId, siteId).rules.some((rule) => rule.typeId !== typeId && rule.id === id),
    status: (practiceId, site) => ({ available: true, bsnr: site.bsnr, ...structuredClone(siteOf(practiceId, site.id).status ?? {}) }),
    // Without scenario data the calendar holds the site's assigned types, verified.
    calendar(practiceId, site) {
      const given = siteOf(practiceId, site.id).calendar;
      if (given) return { bsnr: site.bsnr, ...structuredClone(given) };
      const assigned = of(practiceId).assignments.get(site.id) ?? [];
      const types = of(practiceId).types.filter((type) => assigned.includes(type.id));
      return { bsnr: site.bsnr, state: types.length ? 'available' : 'no_assignments', appointmentsVerified: true, types };
    },
  };
}
