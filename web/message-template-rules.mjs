// The rules of the message template editor, read from the facts of the moment: what its status
// line says, its badge, and which of its controls may act. The facts:
//   canEdit            the user may change this practice's (or site's) templates
//   busy               a load, save or question is under way
//   saving             a save is under way
//   hasOrigin          a template (or a new one) is open in the editor
//   originElsewhere    the open draft belongs to another practice binding than the one shown
//   originStale        the template list has changed since the draft was opened
//   isNew              the open draft is a new template, not yet saved
//   dirty              the draft differs from what was opened
//   connected          the list is connected to the server for the binding shown
//   appointmentLocked  the draft holds an appointment placeholder the server has not confirmed
//   phoneLock          why {Telefon} may not be used ('' when it may), phoneLocked: the draft holds it
//   hasGroup, hasAccess  a practice and its access are known
//   draftLocked        a send holds the compose view's message
const APPOINTMENT_LOCK = 'Der Ordalo Server hat Terminplatzhalter für Vorlagen nicht bestätigt. Bitte Serververbindung und ' +
  'Version prüfen.';

export const appointmentPlaceholderLock = () => APPOINTMENT_LOCK;

// The status line under the editor's actions; '' when there is nothing to say.
export function templateSaveHint(facts) {
  if (!facts.canEdit) return 'Nur lesbar';
  if (facts.busy) return 'Bitte laufenden Vorgang abwarten.';
  if (facts.originElsewhere) return 'Der Entwurf bleibt beim ursprünglichen Praxiskontext.';
  if (!facts.connected) return 'Verbindung prüfen. Der Entwurf bleibt erhalten.';
  if (facts.originStale) return 'Stand geändert. Entwurf sichern und neu laden.';
  if (facts.appointmentLocked) return `${APPOINTMENT_LOCK} Ihr Entwurf bleibt erhalten.`;
  if (facts.phoneLocked) return `${facts.phoneLock} Ihr Entwurf bleibt erhalten.`;
  if (facts.dirty) return 'Ungespeicherte Änderungen';
  if (facts.isNew) return 'Name und Text eingeben';
  return '';
}

// The badge beside the editor's heading: [text, state, tone].
export function templateBadge(facts) {
  if (facts.saving) return ['Wird gespeichert …', 'saving', 'info'];
  if (facts.isNew) return ['Neu', 'new', 'warning'];
  return facts.dirty ? ['Geändert', 'dirty', 'warning'] : ['Gespeichert', 'saved', 'ready'];
}

// Which controls are disabled, and whether "Verwerfen" is hidden.
export function templateControls(facts) {
  const current = facts.hasOrigin && !facts.originElsewhere && !facts.originStale;
  const usable = !facts.busy && !facts.dirty && !facts.isNew && facts.connected && current;
  return {
    save: facts.busy || !facts.canEdit || !facts.dirty || !facts.connected || !current || facts.appointmentLocked ||
      facts.phoneLocked,
    discard: facts.busy,
    discardHidden: !facts.dirty && facts.hasOrigin && !facts.originElsewhere,
    use: !usable || facts.draftLocked,
    remove: !usable || !facts.canEdit,
    reload: facts.busy || !facts.hasGroup || !facts.hasAccess,
    create: facts.busy || !facts.canEdit || !facts.connected,
  };
}
