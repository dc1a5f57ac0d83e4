// The recall templates and the patient-selection templates a practice keeps on the server, each a
// versioned list for the practice as a whole and one for each of its sites. A save sends the
// whole list with the version it read; a list the server's rules refuse (rules.mjs) is refused,
// and a save against a moved version stores nothing. The recall document also names the
// practice's recall types as T2med keeps them.
//
// Scenario: "recallTemplates": {groupId: {types: [{id, name}], recall: [template], selection:
// [template]}} — every part optional; the lists seed the practice and each of its sites alike.
import { TestInputError } from '../../fault-boundary.mjs';
import { KINDS, templatesAccepted } from './rules.mjs';

function fault(message) {
  throw new TestInputError(`scenario: recallTemplates ${message}`);
}

function seeded(groupId, given = {}) {
  const types = given.types ?? [];
  if (!Array.isArray(types) || !types.every((type) => typeof type?.id === 'string' && typeof type?.name === 'string')) {
    fault(`of ${groupId}: types are [{id, name}]`);
  }
  const lists = {};
  for (const kind of Object.keys(KINDS)) {
    lists[kind] = templatesAccepted(given[kind] ?? [], kind);
    if (!lists[kind]) fault(`of ${groupId}: the ${kind} list holds an invalid template`);
  }
  return { types, lists };
}

export function createRecallTemplates(scenario, { practices }) {
  const seeds = new Map();
  for (const [groupId, given] of Object.entries(scenario.recallTemplates ?? {})) {
    if (!practices.practice(groupId)) fault(`names unknown practice ${groupId}`);
    seeds.set(groupId, seeded(groupId, given));
  }
  const seedOf = (groupId) => seeds.get(groupId) ?? seeded(groupId);
  // JSON of [kind, groupId, siteId or null] -> {version, templates}
  const stored = new Map();

  function scope(kind, groupId, siteId) {
    const key = JSON.stringify([kind, groupId, siteId]);
    if (!stored.has(key)) stored.set(key, { version: 0, templates: structuredClone(seedOf(groupId).lists[kind]) });
    return stored.get(key);
  }

  function read(kind, groupId, siteId) {
    const { version, templates } = scope(kind, groupId, siteId);
    const extra = kind === 'recall'
      ? { types: structuredClone(seedOf(groupId).types) }
      : { practiceName: practices.practice(groupId).name };
    return { version, templates: structuredClone(templates), ...extra };
  }

  return {
    read,
    // {document} when stored, {invalid} for a list the rules refuse, {conflict} when the version
    // moved since the writer read it.
    write(kind, groupId, siteId, { version, templates }) {
      const checked = templatesAccepted(templates, kind);
      if (!checked) return { invalid: true };
      const current = scope(kind, groupId, siteId);
      if (version !== current.version) return { conflict: true };
      stored.set(JSON.stringify([kind, groupId, siteId]), { version: version + 1, templates: checked });
      return { document: read(kind, groupId, siteId) };
    },
    stored: () => Object.fromEntries([...stored].map(([key, value]) => [key, structuredClone(value)])),
  };
}
