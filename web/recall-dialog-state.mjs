// The state both recall dialogs keep while open: whether they are busy (one operation at a time, a
// newer one taking over), whether they still belong to the session and consent setting they opened
// with, the confirmation they may have to withdraw, their status line, the preparation scheduled
// after an edit, the send of a confirmed batch with its progress, and their showing and closing.
// What a channel reviews and shows stays in its dialog.
import { consentBinding, consentMode, consentState, reviewMissingConsent } from './consent-ui.mjs';
import { element } from './dom-element.mjs';
import { showRecallSendFeedback } from './recall-send-feedback.mjs';
import * as pageGlobals from './page-globals.mjs';

const EDIT_DELAY_MS = 350;
const TICK_MS = 250;
const ASK_CONSENT = 'Für diese Auswahl fehlt eine hinterlegte Zustimmung. Einwilligung ausdrücklich prüfen.';

// The code of a failure: the text thrown, or the code or message of an error.
export const codeOf = (error) => (typeof error === 'string' ? error : error?.code || error?.message || String(error));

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

// `view` holds the dialog with its `status` line, `progress` bar, `notSent` notice (made by
// `notSentNotice`), `consent` and `stop` buttons; `render` shows the controls' state and
// `invalidate` drops the review shown; `prepare` prepares the review (also one asked for while the
// dialog was busy) unless `waiting` says the consent setting is still being checked;
// `consentChanged` and `connectionChanged` answer a changed consent setting and a changed
// connection while the dialog is shown; `teardown` releases what the channel holds when the dialog
// closes; `fields` are the channel's own state fields.
export function recallDialogState(api, {
  ownerCurrent, view, render, invalidate, prepare, waiting = () => false, consentChanged, connectionChanged, teardown, fields = {},
}) {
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
  // Until when the review that an open send confirmation asks about holds.
  let confirmationValidUntil = Infinity;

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

  // NORVIDialog.confirm, withdrawn by `withdrawConfirmation` when the dialog closes meanwhile; a
  // send's confirmation, asking about a review that holds until `validUntil`, also by
  // `withdrawExpired` once that time has come.
  async function confirmTracked(options, validUntil = Infinity) {
    state.confirming = true;
    confirmationValidUntil = validUntil;
    try {
      return await pageGlobals.dialogs().confirm(options);
    } finally {
      state.confirming = false;
      confirmationValidUntil = Infinity;
    }
  }

  function withdrawConfirmation() {
    if (state.confirming) pageGlobals.dialogs().cancelAll();
  }

  // Says why a send did not begin until the next send begins, whatever the review shows meanwhile.
  function showNotSent(text) {
    if (state.closed) return;
    view.notSent.textContent = text;
    view.notSent.hidden = false;
  }

  // A send confirmation whose review ran out while it was open could no longer lead to a send: it
  // is withdrawn, which declines the send, and the dialog says `expiredText`.
  function withdrawExpired(expiredText) {
    if (!state.confirming || Date.now() < confirmationValidUntil) return;
    withdrawConfirmation();
    showNotSent(expiredText);
  }

  // The progress of a preparation whose answers count only while `holds`.
  const prepareProgress = (holds) => ({ completed, total }) => {
    if (holds()) setStatus(`Vorschau wird geprüft · ${completed} von ${total} Empfängern`, 'info');
  };

  // Prepares the review of `selection` with the channel's engine (`prepareBatch`), saying
  // `working` meanwhile; nothing while busy, sending, waiting for the consent setting or no longer
  // current. A missing consent that the policy asks about is checked first: unless the user asked
  // for that check (`confirmed`), the dialog offers it instead. The composer's `input` is read
  // first and `unfilled` says what it lacks; `check` refuses an answer that does not fit, `show`
  // shows one that does, and `errorText` words a failure.
  async function prepareReview({ confirmed, selection, working, input, unfilled, prepareBatch, check, show, errorText }) {
    if (busy() || state.sending || waiting() || !current()) return;
    const missingConsent = consentMode() === 'ask_missing' &&
      selection.some((recall) => consentState(recall.consent) === 'missing');
    if (!confirmed && missingConsent) {
      view.consent.hidden = false;
      setStatus(ASK_CONSENT, 'warning');
      render();
      return;
    }
    const operation = begin();
    invalidate();
    const generation = state.generation;
    const holds = () => current() && state.generation === generation;
    setStatus(working, 'info');
    try {
      await api.ready;
      const read = await input();
      if (!holds()) return;
      const lacking = unfilled(read);
      if (lacking) {
        setStatus(lacking, 'warning');
        return;
      }
      const missingConsentConfirmed = await reviewMissingConsent(api, selection, {
        current: holds,
        confirm: confirmed ? confirmTracked : async () => false,
      });
      const batch = await prepareBatch(read, {
        request: (path, data) => api.request(path, data),
        items: selection,
        missingConsentConfirmed,
        current: holds,
        onProgress: prepareProgress(holds),
      });
      if (!holds()) return;
      check(batch);
      view.consent.hidden = true;
      show(batch);
    } catch (error) {
      if (!holds()) return;
      invalidate();
      setStatus(errorText(error), 'error');
      if (codeOf(error) === 'consent_review_required') view.consent.hidden = false;
    } finally {
      end(operation);
    }
  }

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

  // What a confirmation of `batch` (`agreed`) leads to. A send runs only while the review still
  // holds (`holds`, the same batch, `fresh`); an agreed send that cannot run says that nothing
  // went out and prepares the review again at once (`tick`), the review having been valid until
  // `validUntil`. After a send the dialog closes and, unless another dialog of the channel opened
  // meanwhile (`dialogFree`), the channel's summary follows (`reasonText` words a stop's reason).
  async function sendConfirmed({
    agreed, operation, batch, holds, fresh, validUntil, tick, channel, send, fits, sending, unclear, reasonText, dialogFree,
  }) {
    if (agreed !== true || !holds() || state.batch !== batch || !fresh()) {
      end(operation);
      if (agreed === true) {
        showNotSent(Date.now() >= validUntil ? NOT_SENT.expired : NOT_SENT.changed);
        tick();
      }
      return;
    }
    const result = await sendShown({ send, batch, holds, fits, sending, unclear });
    const stillCurrent = holds();
    if (!ownerCurrent() || state.busyOperation !== operation) return;
    state.busyOperation = null;
    state.sending = false;
    close({ settle: false });
    if (stillCurrent && dialogFree()) {
      await showRecallSendFeedback({
        channel,
        quoted: batch.items,
        results: result?.items ?? [],
        current: ownerCurrent,
        reason: result?.reason ? reasonText(result.reason) : '',
      });
    }
    settle();
  }

  // A stop asked for while sending: the running step ends, no further one starts.
  function askStop() {
    if (!busy() || !state.sending) return;
    state.stopAsked = true;
    view.stop.disabled = true;
    setStatus('Anhalten vorgemerkt. Der aktuelle Abschnitt wird noch abgeschlossen; danach startet kein weiterer.', 'info');
  }

  const onConsentEvent = () => {
    if (!state.closed && ownerCurrent() && consentBinding(api) !== state.binding) consentChanged();
  };
  let unsubscribe = null;

  // Shows the dialog, checks it every tick (`tick`), follows the consent setting and the
  // connection, and schedules the first preparation.
  function show(tick) {
    view.stop.addEventListener('click', askStop);
    window.addEventListener('norvi:consent-settings-changed', onConsentEvent);
    unsubscribe = api.onConnection?.(() => queueMicrotask(() => {
      if (!state.closed) connectionChanged();
    }));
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
    window.removeEventListener('norvi:consent-settings-changed', onConsentEvent);
    unsubscribe?.();
    teardown();
    if (view.dialog.open) view.dialog.close();
    view.dialog.remove();
    if (settles) settle();
  }

  return { state, busy, current, setStatus, begin, end, confirmTracked, withdrawConfirmation, withdrawExpired, prepareReview,
    sendConfirmed, schedule, show, close, finished };
}
