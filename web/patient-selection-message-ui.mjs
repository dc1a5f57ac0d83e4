// The dialog that messages a patient selection, or one patient by a personal e-mail: the text at
// the top, the personal messages the server prepared for review (recipient, mail as it will
// arrive), the consent confirmation, the send in reviewed steps with its progress, and a result
// notice that never claims more than the server confirmed. One such dialog at a time.
import { formatMicroEuro } from './adhoc-sms.mjs';
import { consentBinding, consentCheckPending, consentError, reviewMissingConsent } from './consent-ui.mjs';
import { element, plainButton } from './dom-element.mjs';
import { createMessageMailPreview } from './message-mail-preview.mjs';
import { toWire } from './message-placeholders.mjs';
import { preparePatientSelectionBatch, sendPatientSelectionBatch } from './patient-selection-batch.mjs';
import { mountPatientSelectionTemplateComposer, patientSelectionTemplateError } from './patient-selection-templates-ui.mjs';
import { quantityLabel } from './quantity-label.mjs';
import * as pageGlobals from './page-globals.mjs';

const CHECK_MS = 250;
const LIMITS = Object.freeze({ sms: 3500, email: 10_000 });
const SUBJECT_LIMIT = 160;

const TEXT = Object.freeze({
  help: 'Platzhalter werden mit den Daten des jeweiligen Patienten ersetzt. Keine Diagnosen oder Befunde in Nachrichten speichern.',
  initial: 'Nachricht eingeben und Vorschau prüfen.',
  changed: 'Nachricht oder Vorlage geändert. Vorschau erneut prüfen.',
  changedWhileSending: 'Vorlagen geändert. Der weitere Versand wird angehalten.',
  ready: 'Vorschau bereit. Empfänger und Nachrichten prüfen, Einwilligung bestätigen und Versand starten.',
  notEnabled: 'Vorschau verfügbar. Der Versand ist nicht freigegeben; es wurde nichts versandt.',
  nothingNew: 'Alle Nachrichten wurden bereits bearbeitet. Status im Versandverlauf prüfen; es wird nichts erneut versandt.',
  stoppingPrepare: 'Vorbereitung wird angehalten …',
  stoppingSend: 'Wird nach dem laufenden Abschnitt angehalten …',
  consentLoading: 'Einwilligungseinstellung wird geprüft. Entwurf bleibt erhalten.',
  consentChecked: 'Einwilligungseinstellung neu geprüft. Bitte Vorschau erneut prüfen.',
  expired: 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.',
  // After the user agreed to send and the send never began: nothing went out, and what to do next.
  notSentExpired: 'Nichts gesendet: Die Vorschau war beim Bestätigen abgelaufen. Bitte „Vorschau prüfen“ wählen und erneut ' +
    'senden.',
  notSentChanged: 'Nichts gesendet: Vorschau oder Einwilligungseinstellung haben sich beim Bestätigen geändert. Bitte ' +
    '„Vorschau prüfen“ wählen und erneut senden.',
  processed: 'Bereits bearbeitet. Wird nicht erneut gesendet; Status im Versandverlauf prüfen.',
  unclear: 'Details im Versandverlauf prüfen; unklare Nachrichten nicht erneut senden.',
  acceptance: 'Annahme ist keine Zustellbestätigung.',
});

const ERROR_TEXTS = Object.freeze({
  combined_results_changed: 'Die Patientenauswahl hat sich geändert. Bitte die Suche neu ausführen.',
  combined_results_expired: 'Die Trefferliste ist abgelaufen. Bitte die Suche neu ausführen.',
  selection_preview_expired: 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.',
  selection_batch_changed: 'Empfänger, Inhalt oder Freigabe geändert. Der weitere Versand wurde angehalten. Auswahl und Vorschau ' +
    'neu prüfen.',
  selection_price_changed: 'Die SMS-Kosten sind gestiegen. Der weitere Versand wurde angehalten. Kosten erneut prüfen.',
  selection_batch_stopped: 'Angehalten. Noch nicht bearbeitete Empfänger wurden nicht angeschrieben.',
  selection_batch_partial: 'Nicht alle Nachrichten sind bestätigt. Weitere Empfänger wurden nicht angeschrieben.',
  selection_batch_unknown: 'Versandausgang unklar. Im Versandverlauf abgleichen; unklare Nachrichten nicht erneut senden.',
  selection_prepare_failed: 'Die erneute Prüfung ist fehlgeschlagen. Weitere Nachrichten wurden nicht versandt.',
  selection_dispatch_disabled: 'Der Versand ist nicht mehr freigegeben. Weitere Nachrichten wurden nicht versandt.',
  selection_recipient_not_eligible: 'Mindestens ein Empfänger hat keine eindeutigen Kontaktdaten oder keine Freigabe. Bitte ' +
    'Auswahl prüfen.',
  t2med_session_required: 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
  selection_input_invalid: 'Nachricht und Platzhalter prüfen.',
  mail_reply_to_required: 'Bitte zuerst eine Antwortadresse unter Einstellungen → E-Mail speichern.',
});
const OTHER_ERROR = 'Vorgang nicht bestätigt. Verbindung und Versandfreigabe prüfen.';

// The rows of the result notice, in this order, with the states each counts.
const RESULT_ROWS = Object.freeze([
  ['Angenommen', ['accepted']],
  ['Abgelehnt', ['rejected']],
  ['Nicht versandt', ['not_submitted']],
  ['Noch nicht bearbeitet', ['not_processed']],
  ['Ausgang unklar', ['outcome_unknown', 'sending']],
]);

const codeOf = (error) => (typeof error === 'string' ? error : String(error?.code ?? error?.message ?? error));
const isFilled = (value) => typeof value === 'string' && value.trim() !== '';

export function selectionErrorText(error, api) {
  const consent = consentError(error);
  if (consent) return consent;
  const code = codeOf(error);
  if (code.includes('selection_template')) return patientSelectionTemplateError(error, api);
  return Object.hasOwn(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : OTHER_ERROR;
}

let openSelectionDialog = null;

const validEntries = (items) => Array.isArray(items) && items.length > 0 &&
  items.every((item) => isFilled(item?.id) && item.revision !== undefined && item.revision !== null) &&
  new Set(items.map((item) => item.id)).size === items.length;

const consentPolicy = () => {
  const snapshot = pageGlobals.consent()?.snapshot?.();
  return JSON.stringify([snapshot?.mode ?? null, snapshot?.version ?? null]);
};

function labelled(text, control) {
  const label = element('label', 'ui-field');
  label.append(element('span', null, text), control);
  return label;
}

function buildDialog({ channel, single, patientName }) {
  const dialog = element('dialog', 'nv-dialog recall-mail-dialog');
  const header = element('div', 'nv-dialog-header');
  const heading = single && isFilled(patientName) ? `E-Mail an ${patientName}` : channel === 'sms' ? 'SMS vorbereiten' : 'E-Mail vorbereiten';
  const title = element('h2', null, heading);
  title.id = `recall-mail-heading-${Date.now()}`;
  dialog.setAttribute('aria-labelledby', title.id);
  header.append(title);

  const form = element('form', 'nv-dialog-content recall-mail-layout');
  form.noValidate = true;
  const fields = element('div', 'recall-mail-form');
  const subject = channel === 'email' ? element('input') : null;
  if (subject) {
    subject.maxLength = SUBJECT_LIMIT;
    subject.required = true;
  }
  const text = element('textarea');
  text.rows = 7;
  text.maxLength = LIMITS[channel];
  text.required = true;
  const placeholderNotice = element('p', 'ui-notice recall-mail-placeholders');
  placeholderNotice.dataset.tone = 'warning';
  placeholderNotice.hidden = true;
  if (subject) fields.append(labelled('Betreff', subject));
  fields.append(labelled('Nachricht', text), element('p', 'ui-supporting', TEXT.help), placeholderNotice);

  const review = element('section', 'recall-mail-review');
  review.setAttribute('aria-label', 'Vorschau');
  const summary = element('p', 'recall-mail-summary');
  const recipients = element('select');
  const recipientField = labelled('Empfänger & Vorschau', recipients);
  recipientField.hidden = true;
  const preview = element('div', 'recall-mail-preview');
  const tick = element('input');
  tick.type = 'checkbox';
  const tickLabel = element('label', 'recall-mail-confirmation');
  const consentText = single ? 'Die erforderliche E-Mail-Einwilligung liegt für diesen Empfänger vor.'
    : channel === 'sms' ? 'Die erforderliche SMS-Einwilligung liegt für alle ausgewählten Patienten vor.'
      : 'Die erforderliche E-Mail-Einwilligung liegt für alle ausgewählten Patienten vor.';
  tickLabel.append(tick, element('span', null, consentText));
  tickLabel.hidden = true;
  const progress = element('progress', 'recall-mail-progress');
  progress.setAttribute('aria-label', 'Versandfortschritt');
  progress.value = 0;
  progress.max = 1;
  const status = element('p', 'ui-supporting recall-mail-status', TEXT.initial);
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  review.append(summary, recipientField, preview, tickLabel, progress, status);

  const sendLabel = channel === 'sms' ? 'SMS senden' : single ? 'E-Mail senden' : 'E-Mails senden';
  const actions = element('div', 'nv-dialog-actions');
  const close = plainButton('Schließen', 'nv-dialog-secondary');
  const check = plainButton('Vorschau prüfen', 'nv-dialog-secondary');
  const stop = plainButton('Anhalten', 'nv-dialog-secondary');
  const send = plainButton(sendLabel, 'nv-dialog-primary');
  actions.append(close, check, stop, send);
  form.append(fields, review);
  dialog.append(header, form, actions);
  return {
    dialog, form, fields, subject, text, placeholderNotice, summary, recipients, recipientField, preview, tick, tickLabel,
    progress, status, close, check, stop, send, sendLabel,
  };
}

// Whether the caller still stands behind the dialog; a check that throws says no.
function callerStillCurrent(isCurrent) {
  try {
    return typeof isCurrent !== 'function' || isCurrent() === true;
  } catch {
    return false;
  }
}

function clearPreview(view, mailPreview) {
  view.tick.checked = false;
  view.recipients.replaceChildren();
  mailPreview.clear();
  view.preview.replaceChildren();
  view.summary.textContent = '';
}

// Placeholders the messages cannot fill, in single braces.
function unfilledPlaceholders(view) {
  const names = [view.subject?.value ?? '', view.text.value].flatMap((value) => toWire(value, 'patientLists').unknown);
  return [...new Set(names)].map((name) => `{${name}}`);
}

// The preview of the recipient chosen in the list: to whom, the message, and for SMS its parts.
function showSelectionItem(view, mailPreview, batch, channel) {
  const item = batch?.items[Number(view.recipients.value) || 0];
  mailPreview.clear();
  view.preview.replaceChildren();
  if (!item) return;
  view.preview.append(element('p', 'recall-mail-recipient', `An: ${item.to}`));
  if (channel === 'email' && batch.presentation) {
    view.preview.append(mailPreview.render({ ...batch.presentation, subject: item.subject, text: item.bodyText }));
  } else {
    if (channel === 'email') view.preview.append(element('strong', 'recall-mail-subject', item.subject));
    view.preview.append(element('p', 'recall-sms-message', item.text));
  }
  if (item.previous !== undefined) view.preview.append(element('p', 'ui-notice recall-mail-processed', TEXT.processed));
  if (channel === 'sms') {
    const ceiling = item.previous === undefined && item.maxReservationMicroEuro
      ? ` · maximal ${formatMicroEuro(item.maxReservationMicroEuro)} netto` : '';
    view.preview.append(element('p', 'ui-supporting', `${quantityLabel(item.parts, 'SMS-Teil', 'SMS-Teile')}${ceiling}`));
  }
}

function previewSummary(batch, channel, fresh) {
  const processed = batch.items.length - fresh;
  let summary = channel === 'sms' ? `${fresh} neue SMS` : quantityLabel(fresh, 'neue E-Mail', 'neue E-Mails');
  if (processed > 0) summary += ` · ${processed} bereits bearbeitet`;
  if (channel === 'sms') summary += ` · maximal ${formatMicroEuro(batch.maxReservationMicroEuro)} netto`;
  return summary;
}

function progressText({ phase, completed, total }, single) {
  if (phase === 'prepare') return single ? 'Vorschau wird geprüft …' : `Vorschau: ${completed} von ${total} Patienten`;
  return single ? 'E-Mail wird übermittelt …' : `Versand: ${completed} von ${total} Patienten`;
}

// The closing notice of a send and its count per outcome. Without a result (or its items) every
// message counts as unclear.
function resultSummary(result, reviewed, { channel, single, api }) {
  const outcome = {
    items: result?.items?.length > 0 ? result.items : reviewed.items.map(({ id, patientId }) => ({ id, patientId, state: 'outcome_unknown' })),
    reason: result?.reason ?? null,
  };
  const rows = RESULT_ROWS.map(([label, states]) => [label, outcome.items.filter((item) => states.includes(item.state)).length])
    .filter(([, count]) => count > 0).map(([label, count]) => ({ label, value: String(count) }));
  const accepted = outcome.items.length > 0 && outcome.items.every((item) => item.state === 'accepted');
  const notice = accepted
    ? {
      title: channel === 'sms' ? 'SMS angenommen' : single ? 'E-Mail angenommen' : 'E-Mails angenommen',
      badge: 'Angenommen',
      message: single ? 'Die E-Mail wurde vom Versanddienst angenommen.' : 'Alle Nachrichten wurden vom Versanddienst angenommen.',
      note: TEXT.acceptance,
    }
    : {
      title: 'Versandergebnis prüfen',
      message: 'Der Versand ist nicht vollständig bestätigt.',
      note: outcome.reason ? `${selectionErrorText(outcome.reason, api)} ${TEXT.unclear}` : TEXT.unclear,
    };
  return { notice, rows };
}

export function patientSelectionMessageDialog(api, options = {}) {
  const { resultId, items, channel, initialText = '', initialSubject = '', patientName, isCurrent } = options;
  const single = options.single === true && channel === 'email' && Array.isArray(items) && items.length === 1;
  const callerHolds = () => callerStillCurrent(isCurrent);
  if (openSelectionDialog !== null || !api?.actor || (channel !== 'sms' && channel !== 'email') || !isFilled(resultId) ||
      !validEntries(items) || !callerHolds()) {
    return Promise.resolve();
  }

  const { actor, identity, ready } = api;
  const openingPolicy = consentPolicy();
  let binding = consentBinding(api);
  const view = buildDialog({ channel, single, patientName });
  const mailPreview = createMessageMailPreview(view.dialog);
  let state = 'editing';
  let batch = null;
  let runs = 0;
  let stopWished = false;
  let confirming = false;
  let closed = false;
  let finish;
  const done = new Promise((resolve) => {
    finish = resolve;
  });

  const ownerHolds = () => api.actor === actor && api.identity === identity && api.ready === ready && callerHolds();
  const valid = () => !closed && ownerHolds() && consentBinding(api) === binding;
  const busy = () => state === 'preparing' || state === 'sending';
  const fresh = () => batch !== null && Date.now() < batch.expiresAt;
  const newItems = () => (batch?.items ?? []).filter((item) => item.previous === undefined);
  const setStatus = (text) => {
    view.status.textContent = text;
  };

  const composer = mountPatientSelectionTemplateComposer(view.fields, api, {
    channel, text: view.text, subject: view.subject, single, initialText, initialSubject,
    confirm: (confirmOptions) => pageGlobals.dialogs().confirm(confirmOptions),
    onChange: () => textChanged(), isCurrent: valid,
  });

  const unknownPlaceholders = () => (single ? unfilledPlaceholders(view) : []);

  function discardPreview() {
    batch = null;
    clearPreview(view, mailPreview);
  }

  const showItem = () => showSelectionItem(view, mailPreview, batch, channel);

  function showPreview() {
    view.recipients.replaceChildren(...batch.items.map((item, at) => {
      const option = element('option', null, `Pat. #${item.number ?? at + 1}`);
      option.value = String(at);
      return option;
    }));
    const fresh = newItems().length;
    view.summary.textContent = previewSummary(batch, channel, fresh);
    if (fresh === 0) setStatus(TEXT.nothingNew);
    else setStatus(batch.sendEnabled ? TEXT.ready : TEXT.notEnabled);
    showItem();
  }

  function render() {
    if (closed) return;
    const idle = !busy();
    const unknown = unknownPlaceholders();
    view.placeholderNotice.hidden = unknown.length === 0;
    view.placeholderNotice.textContent = unknown.length === 0 ? ''
      : `Für diese E-Mail nicht verfügbare Platzhalter: ${unknown.join(', ')}. Bitte im Text ersetzen oder entfernen.`;
    for (const field of [view.subject, view.text]) if (field) field.disabled = !idle;
    composer.setDisabled(!idle);
    view.close.disabled = !idle;
    view.check.disabled = !idle || consentCheckPending() || unknown.length > 0;
    view.stop.hidden = idle;
    const enabled = batch?.sendEnabled === true;
    view.tickLabel.hidden = !enabled;
    view.tick.disabled = !(fresh() && idle);
    view.send.hidden = !enabled;
    view.send.disabled = !(idle && valid() && !consentCheckPending() && fresh() && enabled && newItems().length > 0 &&
      view.tick.checked);
    view.recipientField.hidden = batch === null || single;
    // In the single form the check is the primary action until a fresh preview exists.
    const checkFirst = single && !fresh();
    view.check.className = checkFirst ? 'nv-dialog-primary' : 'nv-dialog-secondary';
  }

  function progressReport({ phase, completed, total }) {
    view.progress.max = Math.max(total, 1);
    view.progress.value = completed;
    const text = progressText({ phase, completed, total }, single);
    setStatus(stopWished ? `${text} · wird angehalten` : text);
  }

  function textChanged() {
    if (closed) return;
    if (state === 'sending') {
      stopWished = true;
      setStatus(TEXT.changedWhileSending);
      return;
    }
    if (batch === null && state !== 'preparing') {
      render();
      return;
    }
    if (state === 'preparing') {
      runs += 1;
      state = 'editing';
    }
    discardPreview();
    setStatus(TEXT.changed);
    render();
  }

  async function checkPreview() {
    if (busy() || !valid() || consentCheckPending() || unknownPlaceholders().length > 0) return;
    discardPreview();
    runs += 1;
    const run = runs;
    const alive = () => run === runs && valid();
    state = 'preparing';
    stopWished = false;
    render();
    try {
      await api.ready;
      if (!alive()) return;
      const input = await composer.input();
      if (!alive()) return;
      confirming = true;
      let missingConsentConfirmed;
      try {
        missingConsentConfirmed = await reviewMissingConsent(api, items, { current: alive });
      } finally {
        confirming = false;
      }
      if (!alive()) return;
      const prepared = await preparePatientSelectionBatch({
        request: (path, data) => api.request(path, data), resultId, items, channel, ...input, missingConsentConfirmed,
        current: alive, onProgress: progressReport, shouldStop: () => stopWished, now: () => Date.now(),
      });
      if (!alive()) return;
      batch = prepared;
      state = 'reviewed';
      showPreview();
    } catch (error) {
      if (!alive()) return;
      state = 'editing';
      setStatus(selectionErrorText(error, api));
    } finally {
      if (run === runs && state === 'preparing') state = 'editing';
      render();
    }
  }

  function resultNotice(result, reviewed) {
    const { notice, rows } = resultSummary(result, reviewed, { channel, single, api });
    const watch = setInterval(() => {
      if (!ownerHolds() || consentBinding(api) !== binding) pageGlobals.dialogs().cancelAll();
    }, CHECK_MS);
    return Promise.resolve(pageGlobals.dialogs().alert({ ...notice, rows, confirmLabel: 'Fertig' }))
      .catch(() => false).finally(() => clearInterval(watch));
  }

  async function sendReviewed() {
    if (view.send.disabled || !fresh()) return;
    const reviewed = batch;
    const run = runs;
    const count = newItems().length;
    const validUntil = reviewed.expiresAt;
    confirming = true;
    let confirmed;
    try {
      confirmed = await pageGlobals.dialogs().confirm({
        title: `${view.sendLabel}?`,
        message: single ? 'Die persönliche E-Mail wird verbindlich versendet.'
          : `${quantityLabel(count, 'persönliche Nachricht wird', 'persönliche Nachrichten werden')} verbindlich versendet.`,
        ...(channel === 'sms' ? { rows: [{ label: 'Kostenobergrenze netto', value: formatMicroEuro(reviewed.maxReservationMicroEuro), total: true }] } : {}),
        note: 'Bereits bearbeitete Nachrichten werden nicht erneut versandt. Annahme ist keine Zustellbestätigung.',
        confirmLabel: single ? view.sendLabel : 'Jetzt senden',
      });
    } catch {
      confirmed = false;
    } finally {
      confirming = false;
    }
    if (confirmed !== true || !valid() || batch !== reviewed || run !== runs || !fresh() || !view.tick.checked || busy()) {
      if (confirmed === true && !closed) setStatus(Date.now() >= validUntil ? TEXT.notSentExpired : TEXT.notSentChanged);
      render();
      return;
    }
    runs += 1;
    const sendRun = runs;
    state = 'sending';
    stopWished = false;
    render();
    let result;
    try {
      result = await sendPatientSelectionBatch({
        request: (path, data) => api.request(path, data), batch: reviewed, current: () => sendRun === runs && valid(),
        onProgress: progressReport, shouldStop: () => stopWished, now: () => Date.now(),
      });
    } catch (error) {
      if (codeOf(error) === 'selection_preview_expired' && valid()) {
        // Refused before anything left: the review is simply gone.
        state = 'editing';
        discardPreview();
        setStatus(TEXT.notSentExpired);
        render();
        return;
      }
      result = codeOf(error) === 'selection_context_changed' ? null : { items: [], reason: 'selection_batch_unknown' };
    }
    globalThis.window.dispatchEvent(new Event('norvi-history-changed'));
    const notice = ownerHolds() && consentBinding(api) === binding;
    end();
    if (notice && openSelectionDialog === null) await resultNotice(result, reviewed);
    finish();
  }

  function stopRequested() {
    if (!busy()) return;
    stopWished = true;
    setStatus(state === 'preparing' ? TEXT.stoppingPrepare : TEXT.stoppingSend);
  }

  // Every 250 ms, on a connection change and on a consent-settings change.
  function checkValidity() {
    if (closed) return;
    if (!valid()) {
      runs += 1;
      stopWished = true;
      if (confirming) pageGlobals.dialogs().cancelAll();
      if (!ownerHolds() || state === 'sending' || consentPolicy() !== openingPolicy) {
        // A running send ends by itself at its next check and then reports.
        if (state === 'sending') end();
        else close();
        return;
      }
      binding = consentBinding(api);
      state = 'editing';
      discardPreview();
      setStatus(consentCheckPending() ? TEXT.consentLoading : TEXT.consentChecked);
      render();
      return;
    }
    if (state === 'reviewed' && !fresh()) {
      // A confirmation still open for this review could no longer lead to a send.
      if (confirming) pageGlobals.dialogs().cancelAll();
      state = 'editing';
      discardPreview();
      setStatus(TEXT.expired);
    }
    render();
  }

  const timer = setInterval(checkValidity, CHECK_MS);
  const stopConnection = api.onConnection?.(() => checkValidity());
  globalThis.window.addEventListener('norvi:consent-settings-changed', checkValidity);

  function end() {
    if (closed) return;
    closed = true;
    runs += 1;
    clearInterval(timer);
    if (typeof stopConnection === 'function') stopConnection();
    globalThis.window.removeEventListener('norvi:consent-settings-changed', checkValidity);
    composer.destroy();
    if (view.dialog.open) view.dialog.close();
    view.dialog.remove();
    if (openSelectionDialog === view.dialog) openSelectionDialog = null;
  }

  function close() {
    end();
    finish();
  }

  view.form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (single) checkPreview();
  });
  view.subject?.addEventListener('input', textChanged);
  view.text.addEventListener('input', textChanged);
  view.recipients.addEventListener('change', showItem);
  view.tick.addEventListener('change', render);
  view.close.addEventListener('click', () => {
    if (!busy()) close();
  });
  view.check.addEventListener('click', checkPreview);
  view.stop.addEventListener('click', stopRequested);
  view.send.addEventListener('click', sendReviewed);
  view.dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    if (!busy()) close();
  });

  openSelectionDialog = view.dialog;
  document.body.append(view.dialog);
  view.dialog.showModal();
  render();
  view.dialog.dataset.ready = 'true';
  return done;
}
