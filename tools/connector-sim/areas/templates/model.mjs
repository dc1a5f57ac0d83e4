// The practice's SMS templates for the compose view: one versioned list per practice group and
// one per site (the site-scoped workspace keeps its own). A save sends the whole list with the
// version it read; a save against a moved version is refused. Whether the server fills the
// appointment placeholders is one setting of the server.
//
// Scenario: "templates": {"groups": {groupId: [template]}, "sites": {siteId: [template]},
// "appointmentPlaceholders": false or {groupId: false}} — every part optional; a template is
// {id, name, text}. The setting answers for the practice the session works in.
import { TestInputError } from '../../fault-boundary.mjs';
import { composeTemplatesAccepted } from './rules.mjs';

const APPOINTMENT_PLACEHOLDERS = /\{(Terminliste|NaechsterTermin)\}/;

function seededLists(kind, lists = {}) {
  return Object.entries(lists).map(([id, templates]) => {
    const stored = composeTemplatesAccepted(templates);
    if (!stored) throw new TestInputError(`scenario: templates of ${kind} ${id} are a list the server refuses`);
    return [JSON.stringify([kind, id]), { version: 1, templates: stored }];
  });
}

export function createTemplates(seed = {}) {
  const setting = seed.appointmentPlaceholders;
  const appointmentPlaceholders = (groupId) =>
    (setting !== null && typeof setting === 'object' ? setting[groupId] !== false : setting !== false);
  // JSON of [kind ("group" or "site"), id] -> {version, templates}
  const lists = new Map([...seededLists('group', seed.groups), ...seededLists('site', seed.sites)]);
  const keyOf = (kind, id) => JSON.stringify([kind, id]);

  const read = (kind, id, groupId) => {
    const stored = lists.get(keyOf(kind, id)) ?? { version: 0, templates: [] };
    return {
      templates: structuredClone(stored.templates),
      version: stored.version,
      capabilities: { appointmentPlaceholders: appointmentPlaceholders(groupId) },
    };
  };

  return {
    read,
    // {list} when stored, {invalid} for a list the server does not take, {conflict} when the
    // version moved since the writer read it.
    write(kind, id, groupId, { version, templates }) {
      const checked = composeTemplatesAccepted(templates);
      if (!checked) return { invalid: true };
      if (!appointmentPlaceholders(groupId) && checked.some((template) => APPOINTMENT_PLACEHOLDERS.test(template.text))) {
        return { invalid: true };
      }
      if (version !== read(kind, id, groupId).version) return { conflict: true };
      lists.set(keyOf(kind, id), { version: version + 1, templates: checked });
      return { list: read(kind, id, groupId) };
    },
  };
}
