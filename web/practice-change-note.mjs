// The note that a practice switch, a site switch or a finished practice setup leaves for the
// workspace page that opens next: the page that made the change replaces itself, so it writes
// the note into the session storage, and the new page says what happened once its session start
// has confirmed the new practice. A note is read once and only for the practice (and site) it
// names, within a minute of its writing.
const KEY = 'norvi.practice-change.v1';
const LIFETIME_MS = 60_000;
const KINDS = new Set(['practice', 'site', 'setup']);

const isText = (value) => typeof value === 'string' && value !== '';

// Storage failures are ignored: the note is a courtesy and never stops the change itself.
export function rememberPracticeChange(storage, { kind, groupId, siteId = null }, now = Date.now()) {
  if (!KINDS.has(kind) || !isText(groupId)) return;
  try {
    storage.setItem(KEY, JSON.stringify({ kind, groupId, siteId: isText(siteId) ? siteId : null, at: now }));
  } catch {
    // No storage: no note.
  }
}

// The note for this actor, removed from the storage whatever it holds; null when there is none,
// it is older than a minute, from the future, or names another practice or site.
export function takePracticeChange(storage, actor, now = Date.now()) {
  let note = null;
  try {
    const text = storage.getItem(KEY);
    storage.removeItem(KEY);
    note = JSON.parse(text ?? 'null');
  } catch {
    return null;
  }
  if (note === null || typeof note !== 'object' || !KINDS.has(note.kind) || note.groupId !== actor?.groupId) return null;
  if (!Number.isFinite(note.at) || note.at > now || now - note.at > LIFETIME_MS) return null;
  if (note.kind === 'site' && note.siteId !== actor.siteId) return null;
  return { kind: note.kind };
}

// The success line for the note, with the names the new page shows.
export function practiceChangeText(kind, { practiceName = '', siteName = '' } = {}) {
  if (kind === 'site') return isText(siteName) ? `Betriebsstätte gewählt: ${siteName}.` : 'Betriebsstätte gewählt.';
  if (kind === 'setup') return isText(practiceName) ? `Praxiseinrichtung abgeschlossen: ${practiceName}.` : 'Praxiseinrichtung abgeschlossen.';
  return isText(practiceName) ? `Praxis gewechselt: ${practiceName}.` : 'Praxis gewechselt.';
}
