// The state both recall dialogs keep while open: whether they are busy (one operation at a time, a
// newer one taking over), whether they still belong to the session and consent setting they opened
// with, the confirmation they may have to withdraw, their status line, the preparation scheduled
// after an edit, the send of a confirmed batch with its progress, and their showing and closing.
// What a channel reviews and shows stays in its dialog.
import { consentBinding } from './consent-ui.mjs';
import { element } from './dom-element.mjs';

const EDIT_DELAY_MS = 350;
const TICK_MS = 250;

// What a dialog says when the user agreed to send and the send never began: that nothing went
// out and what to do next, so that a refusal never looks like the review of a send.
const NOT_SENT = Object.freeze({
  expired: 'Nichts gesendet: Die Vorschau war beim Bestätigen abgelaufen. Die neue Vorschau prüfen, bestätigen und ' +
    'erneut senden.',
  changed: 'Nichts gesendet: Vorschau oder Einwilligungseinstellung haben sich beim Bestätigen geändert. Die neue ' +
    'Vorschau prüfen, bestätigen und erneut senden.',
});

// The notice of a send that never began, hidden until there is one; its class is `className`.
export function notSentNotice(className) {
  const notice = element('p', `ui-notice ${className}`);
  notice.dataset.tone = 'warning';
  notice.setAttribute('role', 'alert');
  notice.hidden = true;
  return notice;
}

// `view` holds the dialog with its `status` line, `progress` bar and `notSent` notice (made by
// `notSentNotice`); `render` shows the controls'
// state; `prepare` prepares the review (also one asked for while the dialog was busy) unless
// `waiting` says the consent setting is still being checked; `teardown` releases what the channel
// holds when the dialog closes; `fields` are the channel's own state fields.
export function recallDialogState(api, { ownerCurrent, view, render, prepare, waiting = () => false, teardown, fields = {} }) {
  const state = {
    binding: consentBinding(api),
    closed: false,
    generation: 0,
    operations: 0,
    busyOperation: null,
    sending: false,
    stopAsked: false,
    pending: false,
    batch: null,
    confirming: false,
    ...fields,
  };
  const busy = () => state.busyOperation !== null;
  const current = () => ownerCurrent() && !state.closed && consentBinding(api) === state.binding;
  const setStatus = (text, tone = 'neutral') => {
    view.status.textContent = text;
    view.status.dataset.tone = tone;
  };
  let settle;
  const finished = new Promise((resolve) => {
    settle = resolve;
  });
  let timer = null;
  let scheduled = null;

  // Starts an operation: the dialog is busy until it ends, unless a newer one took over.
  function begin() {
    state.operations += 1;
    state.busyOperation = state.operations;
    return state.operations;
  }

  function end(operation) {
    if (!ownerCurrent() || state.busyOperation !== operation) return;
    state.busyOperation = null;
    render();
    if (state.pending && !state.closed) {
      state.pending = false;
      prepare();
    }
  }

  // Prepares the review a moment after the last edit, or once the running operation ends.
  function schedule() {
    clearTimeout(scheduled);
    if (state.sending || waiting() || !current()) return;
    scheduled = setTimeout(() => {
      scheduled = null;
      if (busy()) state.pending = true;
      else prepare();
    }, EDIT_DELAY_MS);
  }

  // NORVIDialog.confirm, withdrawn by `withdrawConfirmation` when the dialog closes meanwhile.
  async function confirmTracked(options) {
    state.confirming = true;
    try {
      return await window.NORVIDialog.confirm(options);
    } finally {
      state.confirming = false;
    }
  }

  function withdrawConfirmation() {
    if (state.confirming) window.NORVIDialog.cancelAll();
  }

  // After the user agreed to send and the send did not begin: says so until the next send begins,
  // whatever the review shows meanwhile. `expired` tells an outdated review from a changed one.
  function notSent(expired) {
    if (state.closed) return;
    view.notSent.textContent = expired ? NOT_SENT.expired : NOT_SENT.changed;
    view.notSent.hidden = false;
  }

  // The progress of a preparation whose answers count only while `holds`.
  const prepareProgress = (holds) => ({ completed, total }) => {
    if (holds()) setStatus(`Vorschau wird geprüft · ${completed} von ${total} Empfängern`, 'info');
  };

  // Sends the confirmed batch with the channel's engine (`send`), its progress and an asked-for
  // stop shown. The result when `fits` accepts it, else null: the outcome is unclear and says so
  // (`unclear`). The workspace hears of the send either way.
  async function sendShown({ send, batch, holds, fits, sending, unclear }) {
    state.sending = true;
    state.stopAsked = false;
    view.notSent.hidden = true;
    view.progress.hidden = false;
    view.progress.max = batch.items.length;
    view.progress.value = 0;
    setStatus(sending, 'info');
    render();
    let result = null;
    try {
      result = await send({
        request: (path, data) => api.request(path, data),
        batch,
        current: holds,
        shouldStop: () => state.stopAsked,
        onProgress: ({ completed, total }) => {
          view.progress.value = completed;
          const stopping = state.stopAsked ? ' · Anhalten vorgemerkt' : '';
          setStatus(`Versand läuft · ${completed} von ${total} Empfängern bearbeitet${stopping}. Bitte nicht erneut auslösen.`, 'info');
        },
      });
      if (!fits(result, batch)) result = null;
    } catch {
      result = null;
    }
    if (result === null) setStatus(unclear, 'error');
    window.dispatchEvent(new Event('norvi-history-changed'));
    return result;
  }

  // Shows the dialog, checks it every tick (`tick`) and schedules the first preparation.
  function show(tick) {
    document.body.append(view.dialog);
    view.dialog.showModal();
    render();
    timer = setInterval(tick, TICK_MS);
    schedule();
  }

  // Closes the dialog for good; `settle: false` leaves the caller waiting for a summary first.
  function close({ settle: settles = true } = {}) {
    if (state.closed) return;
    state.closed = true;
    state.generation += 1;
    clearInterval(timer);
    clearTimeout(scheduled);
    withdrawConfirmation();
    teardown();
    if (view.dialog.open) view.dialog.close();
    view.dialog.remove();
    if (settles) settle();
  }

  return { state, busy, current, setStatus, finished, settle, begin, end, confirmTracked, withdrawConfirmation, notSent,
    prepareProgress, sendShown, schedule, show, close };
}
