// The guided tour's state per user of a practice: whether the user has not seen, postponed or
// finished the tour. Every write names the version it saw; an older one is a conflict. Unless the
// scenario offers the tour, every user starts with it finished, so that the tour's offer covers
// no view a test or walk is about.
const DEFERRAL_MS = 7 * 24 * 60 * 60 * 1000;

export function createTutorials({ now = () => Date.now(), offered = true } = {}) {
  const initial = () => (offered ? { version: 0, tourVersion: 1, status: 'new', offer: true, deferredUntil: null }
    : { version: 0, tourVersion: 1, status: 'completed', offer: false, deferredUntil: null });
  const states = new Map();
  const keyOf = (groupId, userId) => JSON.stringify([groupId, userId]);
  const stateOf = (groupId, userId) => states.get(keyOf(groupId, userId)) ?? initial();

  return {
    read: (groupId, userId) => ({ ...stateOf(groupId, userId) }),
    // {state} after the write, or {conflict} when the version seen is not the current one.
    write(groupId, userId, { version, action }) {
      const current = stateOf(groupId, userId);
      if (version !== current.version) return { conflict: true };
      // A finished tour stays finished; postponing it again changes nothing but the version.
      const next = action === 'complete' || current.status === 'completed'
        ? { status: 'completed', offer: false, deferredUntil: null }
        : { status: 'deferred', offer: true, deferredUntil: now() + DEFERRAL_MS };
      const state = { ...current, ...next, version: current.version + 1 };
      states.set(keyOf(groupId, userId), state);
      return { state: { ...state } };
    },
  };
}
