// The compose view's personal e-mail to its patient, the rules without a page: the one-patient
// selection the patient context must hand out, the session object whose prepare and send
// requests first make sure the GDT hand-over is still the one the run started with, and the mail
// note for a failure.
import { gdtContextError } from './compose-rules.mjs';

const MAIL_PREFIX = 'adhoc-mail:';
const SELECTION_PATHS = new Set(['/v1/t2med/patient-selection/prepare', '/v1/t2med/patient-selection/send']);
const CHANGED = 'combined_results_changed';

const MAIL_NOTES = Object.freeze({
  selection_recipient_not_eligible: 'Für diesen Patienten ist keine eindeutige E-Mail-Adresse verfügbar.',
  combined_results_changed: 'Der Patientenkontext hat sich geändert. Bitte erneut aus T2med übernehmen.',
  adhoc_mail_connector_update_required: 'Ad-hoc-E-Mail erfordert einen aktualisierten Ordalo Server.',
  kv_scope_unverified: 'Die aktive Betriebsstätte ist für den Versand nicht bestätigt.',
  t2med_session_required: 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
});
const OTHER_NOTE = 'E-Mail-Vorschau nicht verfügbar. Bitte Patienten und Praxisverbindung prüfen.';

const failure = (code) => new Error(code);
const codeOf = (error) => (typeof error === 'string' ? error : String(error?.code ?? error?.message ?? error));

export function mailNoteText(error) {
  const code = codeOf(error);
  if (code.startsWith('gdt_')) return gdtContextError(code, { handOver: true });
  return Object.hasOwn(MAIL_NOTES, code) ? MAIL_NOTES[code] : OTHER_NOTE;
}

// The selection of exactly this patient that the context answer hands out for the mail.
export function mailSelectionOf(answer, patientId) {
  const selection = answer?.mailSelection;
  const items = Array.isArray(selection?.items) ? selection.items : [];
  const [item] = items;
  if (typeof selection?.resultId !== 'string' || !selection.resultId.startsWith(MAIL_PREFIX) ||
      items.length !== 1 || item?.id !== patientId || !Number.isSafeInteger(item.revision) || item.revision < 0) {
    throw failure('adhoc_mail_connector_update_required');
  }
  return { resultId: selection.resultId, items: [{ id: item.id, revision: item.revision }] };
}

// The session object the dialog works with: NORVI itself, except that a prepare or send first
// asks the GDT status (no reason, the same hand-over state and revision) and the run's own check;
// `refused` hears such a refusal before the dialog does.
export function mailSession(api, { gdt, current, refused = () => {} }) {
  async function checkContext() {
    if (typeof api.gdtStatus === 'function') {
      const status = await api.gdtStatus();
      if ((status?.reason !== undefined && status.reason !== null) || status?.active !== gdt.active ||
          status?.revision !== gdt.revision) {
        throw failure(CHANGED);
      }
    }
    if (!current()) throw failure(CHANGED);
  }
  async function request(path, data) {
    if (SELECTION_PATHS.has(path)) {
      try {
        await checkContext();
      } catch (error) {
        refused(error);
        throw error;
      }
    }
    return api.request(path, data);
  }
  // Reads go to NORVI as it stands at each read (its actor and identity change with the session);
  // an empty target keeps the proxy free of a frozen object's invariants.
  return new Proxy(Object.create(null), { get: (_, key) => (key === 'request' ? request : Reflect.get(api, key)) });
}
