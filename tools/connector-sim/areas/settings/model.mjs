// The settings each practice keeps on the server: the rule for missing patient consent and the
// default for documenting sent SMS in the chart. Every record is versioned: a write names the
// version it read, and a write against a moved version is refused, so two workstations that
// save one after the other meet a conflict instead of overwriting each other.
export const CONSENT_MODES = Object.freeze(['strict', 'allow_missing', 'ask_missing']);

const DEFAULTS = Object.freeze({
  consent: Object.freeze({ version: 0, mode: 'strict' }),
  chart: Object.freeze({ version: 0, enabled: false }),
});

export function createPracticeSettings(seed = {}) {
  // kind -> groupId -> record
  const records = { consent: new Map(), chart: new Map() };
  for (const [groupId, given] of Object.entries(seed)) {
    if (given.consent) records.consent.set(groupId, { ...DEFAULTS.consent, ...given.consent });
    if (given.chart) records.chart.set(groupId, { ...DEFAULTS.chart, ...given.chart });
  }

  const read = (kind, groupId) => ({ ...(records[kind].get(groupId) ?? DEFAULTS[kind]) });

  return {
    read,
    // {record} when stored, {conflict} when the version moved since the writer read it.
    write(kind, groupId, version, values) {
      const stored = read(kind, groupId);
      if (version !== stored.version) return { conflict: true };
      const record = { ...stored, ...values, version: stored.version + 1 };
      records[kind].set(groupId, record);
      return { record: { ...record } };
    },
    // Everything, as a backup holds it.
    snapshot: () => ({
      consent: Object.fromEntries(records.consent),
      chart: Object.fromEntries(records.chart),
    }),
    // A restore puts the saved values back under new versions, so drafts read before it conflict.
    restore(snapshot) {
      for (const kind of Object.keys(records)) {
        const groups = new Set([...records[kind].keys(), ...Object.keys(snapshot[kind])]);
        for (const groupId of groups) {
          const saved = snapshot[kind][groupId] ?? DEFAULTS[kind];
          records[kind].set(groupId, { ...saved, version: read(kind, groupId).version + 1 });
        }
      }
    },
  };
}
