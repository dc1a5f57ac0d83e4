// The summary after a recall send: how many messages were accepted, refused, not sent, not
// processed or left unclear, and how many accepted recalls T2med has not confirmed; on request a
// second dialog with the outcome per patient. It claims nothing beyond the results it is given
// and makes no requests.
import { dialogFrame, element } from './dom-element.mjs';
import * as pageGlobals from './page-globals.mjs';

const CHECK_MS = 250;
const GROUP_OF_STATE = new Map([
  ['accepted', 'Angenommen'],
  ['rejected', 'Abgelehnt'],
  ['blocked', 'Nicht versandt'],
  ['not_submitted', 'Nicht versandt'],
  ['not_processed', 'Noch nicht bearbeitet'],
]);
const UNCLEAR = 'Ausgang unklar';
// The rows after "Angenommen", each shown only when it counts something.
const OTHER_GROUPS = ['Abgelehnt', 'Nicht versandt', 'Noch nicht bearbeitet', UNCLEAR];
const ACCEPTED = 'Angenommen';

const groupOf = (result) => GROUP_OF_STATE.get(result?.state) ?? UNCLEAR;
const confirmed = (result) => result?.recallStatus?.status === 'updated_and_verified';

// Each quoted item with the first result of its key (`recallId` for e-mail, `id` for SMS).
function paired(channel, quoted, results) {
  const key = channel === 'email' ? 'recallId' : 'id';
  const byKey = new Map();
  for (const result of results) if (!byKey.has(result?.[key])) byKey.set(result?.[key], result);
  return quoted.map((item) => ({ item, result: byKey.get(item?.[key]) ?? null }));
}

// The summary's figures; exported for the tables of cases.
export function recallSendSummary({ channel, quoted = [], results = [], reason = '' }) {
  const pairs = paired(channel, quoted, results);
  const counts = new Map([ACCEPTED, ...OTHER_GROUPS].map((group) => [group, 0]));
  for (const { result } of pairs) counts.set(groupOf(result), counts.get(groupOf(result)) + 1);
  const known = [ACCEPTED, ...OTHER_GROUPS.slice(0, 3)].reduce((sum, group) => sum + counts.get(group), 0);
  counts.set(UNCLEAR, pairs.length - known);
  const accepted = counts.get(ACCEPTED);
  const unconfirmed = pairs.filter(({ result }) => groupOf(result) === ACCEPTED && !confirmed(result)).length;
  const allAccepted = pairs.length > 0 && accepted === pairs.length;
  return {
    pairs,
    title: allAccepted ? (channel === 'email' ? 'E-Mails angenommen' : 'SMS angenommen') : 'Versandergebnis prüfen',
    ...(allAccepted ? { badge: 'Angenommen' } : {}),
    message: allAccepted ? 'Alle Nachrichten wurden vom Versanddienst angenommen.' : 'Der Versand ist nicht vollständig bestätigt.',
    rows: [
      { label: ACCEPTED, value: String(accepted) },
      ...OTHER_GROUPS.filter((group) => counts.get(group) > 0).map((group) => ({ label: group, value: String(counts.get(group)) })),
    ],
    ...(unconfirmed > 0 ? { detail: `${unconfirmed} × T2med-Status nicht bestätigt. Angenommene Nachrichten nicht erneut senden.` } : {}),
    note: allAccepted ? 'Annahme ist keine Zustellbestätigung.'
      : [reason, 'Details im Versandverlauf prüfen; unklare Nachrichten nicht erneut senden.'].filter(Boolean).join(' '),
  };
}

// Calls `onLost` once `current` stops holding; returns the function that ends the watch.
function watch(current, onLost) {
  const timer = setInterval(() => {
    if (current() === true) return;
    clearInterval(timer);
    onLost();
  }, CHECK_MS);
  return () => clearInterval(timer);
}

function openDialogs() {
  return new Set(document.querySelectorAll('dialog.nv-dialog[open]'));
}

// The per-patient dialog; resolves when it has closed.
function showPerPatient(pairs, current) {
  return new Promise((resolve) => {
    const dialog = dialogFrame('recall-send-results', 'Ergebnis pro Patient', 'recall-send-results-title');
    const content = element('div', 'nv-dialog-content');
    const field = element('label', 'ui-field');
    const chooser = element('select');
    chooser.setAttribute('aria-label', 'Patient für Versandergebnis');
    field.append(element('span', null, 'Patient'), chooser);
    const state = element('p', 'recall-send-result-state');
    state.setAttribute('role', 'status');
    const t2med = element('p', 'ui-supporting recall-send-result-t2med');
    content.append(field, state, t2med, element('p', 'ui-supporting', 'Weitere Details im Versandverlauf.'));
    const actions = element('div', 'nv-dialog-actions');
    const done = element('button', 'nv-dialog-primary', 'Fertig');
    done.type = 'button';
    actions.append(done);
    dialog.append(content, actions);

    pairs.forEach(({ item }, index) => {
      const entry = element('option', null, `Pat. #${item?.number ?? index + 1} · ${item?.to ?? ''}`);
      entry.value = String(index);
      chooser.append(entry);
    });
    function render() {
      const { result } = pairs[Number(chooser.value)] ?? {};
      const group = groupOf(result);
      state.textContent = group;
      t2med.hidden = group !== ACCEPTED;
      t2med.textContent = confirmed(result) ? 'T2med: Erinnert' : 'T2med-Status nicht bestätigt. Nachricht angenommen; nicht erneut senden.';
    }

    let closed = false;
    function close() {
      if (closed) return;
      closed = true;
      stop();
      if (dialog.open) dialog.close();
      dialog.remove();
      resolve();
    }
    const stop = watch(current, close);
    chooser.addEventListener('change', render);
    done.addEventListener('click', close);
    dialog.addEventListener('cancel', (event) => {
      event.preventDefault();
      close();
    });
    render();
    document.body.append(dialog);
    dialog.showModal();
    done.focus();
  });
}

// input: {channel, quoted, results, current, reason}; resolves once everything shown has closed.
export async function showRecallSendFeedback({ channel, quoted = [], results = [], current, reason = '' }) {
  if (current?.() !== true) return;
  const { pairs, ...summary } = recallSendSummary({ channel, quoted, results, reason });
  const before = openDialogs();
  const answer = pageGlobals.dialogs().alert({ ...summary, confirmLabel: 'Fertig' });
  // The one-dialog rule: with another dialog open the summary never showed.
  const shown = [...openDialogs()].find((dialog) => !before.has(dialog));
  if (!shown) {
    await answer;
    return;
  }
  let detailsAsked = false;
  const details = element('button', 'nv-dialog-secondary', 'Einzelergebnisse');
  details.type = 'button';
  details.addEventListener('click', () => {
    if (current() !== true) return;
    detailsAsked = true;
    pageGlobals.dialogs().cancelAll();
  });
  shown.querySelector('.nv-dialog-actions')?.prepend(details);
  const stop = watch(current, () => {
    if (shown.isConnected) pageGlobals.dialogs().cancelAll();
  });
  await answer;
  stop();
  if (detailsAsked && current() === true) await showPerPatient(pairs, current);
}
