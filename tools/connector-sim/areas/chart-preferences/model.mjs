// Each T2med user's remembered doctor role and site for chart entries, per practice. A record is
// versioned: a write names the version it read, so two workstations of one user that save one
// after the other meet a conflict instead of overwriting each other.
const EMPTY = Object.freeze({ version: 0, roleId: null, siteId: null });

export function createChartPreferences() {
  // JSON of [groupId, userId] -> record
  const records = new Map();
  const keyOf = (groupId, userId) => JSON.stringify([groupId, userId]);
  const read = (groupId, userId) => ({ ...(records.get(keyOf(groupId, userId)) ?? EMPTY) });
  return {
    read,
    // {record} when stored, {conflict} when the version moved since the writer read it.
    write(groupId, userId, { version, roleId, siteId }) {
      const stored = read(groupId, userId);
      if (version !== stored.version) return { conflict: true };
      const record = { version: stored.version + 1, roleId, siteId };
      records.set(keyOf(groupId, userId), record);
      return { record: { ...record } };
    },
  };
}
