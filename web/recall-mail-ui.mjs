// The dialog "Recall-Mail vorbereiten": one personal recall e-mail per selected recall in the
// practice's mail layout, prepared by the practice server, reviewed, explicitly confirmed and sent
// in steps by the batch engine (recall-mail-batch.mjs), which guards the mail configuration. Any
// edit, a stale review or a changed consent setting drops the review and prepares it again; a send
// is announced to the workspace and summarised afterwards. Nothing touches the page at import:
// the selection check is importable anywhere.
import { consentBinding, consentCheckPending, consentError, consentMode, consentSelectable } from './consent-ui.mjs';
import { dialogFrame, element, plainButton } from './dom-element.mjs';
import { createMessageMailPreview } from './message-mail-preview.mjs';
import { toDisplay } from './message-placeholders.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { closeWhenIdle, recallDialogSlot } from './recall-dialog-guards.mjs';
import { codeOf, notSentNotice, recallDialogState } from './recall-dialog-state.mjs';
import { prepareRecallMailBatch, sendRecallMailBatch } from './recall-mail-batch.mjs';
import { RECALL_TEMPLATE_DEFAULTS } from './recall-template-core.mjs';

const present = (value) => value !== undefined && value !== null && value !== '';
const blank = (text) => typeof text !== 'string' || text.trim() === '';
const statusFits = (status) => status === null || status === undefined || [1, 2, 6].includes(status);

// ---- selection check -----------------------------------------------------------------------------

const SELECTION_RULES = [
  [(list) => list.length === 0, 'Für E-Mail bitte Recalls auswählen oder „Alle E-Mail-geeigneten“ nutzen.'],
  [(list) => list.some((recall) => !present(recall?.id) || !present(recall.patientId) || !present(recall.revision)),
    'Die Auswahl ist nicht vollständig. Bitte die Recall-Liste neu laden.'],
  [(list) => new Set(list.map((recall) => recall.patientId)).size !== list.length,
    'Mehrere Recalls desselben Patienten ausgewählt. Bitte genau einen Recall pro Patient wählen.'],
  [(list, mode) => list.some((recall) => !consentSelectable(recall.consent, mode)),
    'E-Mail gesperrt: Benachrichtigungsfreigabe fehlt oder ist gesperrt. Auswahl und Einwilligungseinstellung prüfen.'],
  [(list) => list.some((recall) => recall.emailPresent !== true),
    'Für mindestens einen ausgewählten Recall fehlt eine eindeutige gültige E-Mail-Adresse. „Alle E-Mail-geeigneten“ wählt ' +
    'die passenden Recalls.'],
  [(list) => list.some((recall) => recall.hasAppointment === true), 'E-Mail gesperrt: Mindestens ein Recall hat bereits einen Termin.'],
  [(list) => list.some((recall) => !statusFits(recall.status)),
    'E-Mail gesperrt: Nur Recalls ohne Status oder mit „Noch nicht fällig“, „Fällig“ oder „Überschritten“ auswählen.'],
];

// "" when the recalls may be prepared, else the German text that says why not.
export function recallMailSelectionReason(recalls) {
  const list = Array.from(recalls ?? []);
  // The consent rule in force, read once for the whole selection.
  const mode = consentMode();
  return SELECTION_RULES.find(([holds]) => holds(list, mode))?.[1] ?? '';
}

// ---- texts ---------------------------------------------------------------------------------------

// The German text of a failure, tested in this order; `templateError` words the template codes.
const ERROR_RULES = [
  [(code) => code.includes('expired'), 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.'],
  [(code) => code.includes('stopped'), 'Versand angehalten. Übrige Empfänger wurden nicht angeschrieben.'],
  [(code) => code.includes('unknown'), 'Versandausgang unklar. Im Versandverlauf prüfen; nicht erneut senden.'],
  [(code) => code.includes('partial'), 'Nach einem Teilergebnis angehalten. Ergebnisse im Versandverlauf prüfen.'],
  [(code) => code.includes('changed') || code.includes('context'),
    'Auswahl, Nachricht oder Freigabe geändert. Der weitere Versand wurde angehalten.'],
];
const FALLBACK_ERROR = 'Vorschau oder Versand nicht bestätigt. Auswahl, Verbindung und E-Mail-Freigabe prüfen.';

function errorText(error, templateError) {
  const code = codeOf(error);
  if (code.includes('recall_template')) return templateError(error);
  return consentError(error) ?? ERROR_RULES.find(([holds]) => holds(code))?.[1] ?? FALLBACK_ERROR;
}

const TEXT = {
  working: 'Empfänger, Einwilligung und aktuellen T2med-Stand prüfen …',
  refreshing: 'Vorschau wird aktualisiert …',
  ready: 'Vorschau bereit. Empfänger und Nachrichten prüfen und Einwilligung bestätigen.',
  providerDisabled: 'Der zentrale Patientenversand ist noch nicht freigeschaltet. Absender und Betriebsfreigabe prüfen.',
  notEnabled: 'Der Patientenversand ist nicht freigegeben. Einstellungen → E-Mail prüfen.',
  sending: 'E-Mail-Versand läuft. Bitte warten und nicht erneut auslösen …',
  unclear: 'Versandausgang unklar. Im Versandverlauf prüfen und nicht erneut senden.',
  consentWhileSending: 'Einwilligungseinstellung geändert. Versandausgang im Verlauf prüfen. Nicht erneut senden.',
  consentPending: 'Einwilligungseinstellung wird geprüft. Entwurf bleibt erhalten.',
  consentChecked: 'Einwilligungseinstellung neu geprüft. Vorschau wird aktualisiert …',
  note: 'Angenommene E-Mails setzen den T2med-Recall auf „Erinnert“, wenn die T2med-API die Änderung bestätigt. Der lokale ' +
    'Ordalo-Erinnerungsstatus bleibt unabhängig. Annahme ist kein Zustellnachweis.',
};

// A batch whose items are exactly one per selected recall, else invalid_preview.
function checkBatch(batch, recalls) {
  const byId = new Map(recalls.map((recall) => [recall.id, recall]));
  const items = Array.isArray(batch?.items) ? batch.items : [];
  const sound = Number.isFinite(batch?.expiresAt) && items.length === recalls.length &&
    new Set(items.map((item) => item?.recallId)).size === recalls.length &&
    items.every((item) => byId.has(item.recallId) && byId.get(item.recallId).patientId === item.patientId && !blank(item.to) &&
      !blank(item.subject) && !blank(item.text));
  if (!sound) throw new Error('invalid_preview');
}

function resultFits(result, batch) {
  const ids = new Set(batch.items.map((item) => item.recallId));
  return Array.isArray(result?.items) && typeof result.complete === 'boolean' &&
    new Set(result.items.map((item) => item?.recallId)).size === result.items.length &&
    result.items.every((item) => ids.has(item?.recallId));
}

// ---- the dialog ----------------------------------------------------------------------------------

const slot = recallDialogSlot();

function field(label, control, className) {
  const wrapper = element('label', `ui-field ${className}`);
  wrapper.append(element('span', null, label), control);
  return wrapper;
}

function buildView(count) {
  const dialog = dialogFrame('recall-mail-dialog', 'Recall-Mail vorbereiten', 'recall-mail-title');

  const content = element('div', 'nv-dialog-content recall-mail-layout');
  const form = element('form', 'recall-mail-form');
  form.noValidate = true;
  const subject = element('input');
  subject.maxLength = 160;
  subject.required = true;
  subject.value = toDisplay(RECALL_TEMPLATE_DEFAULTS.email.subject, 'recalls').text;
  const text = element('textarea');
  text.rows = 7;
  text.maxLength = 10_000;
  text.required = true;
  text.value = toDisplay(RECALL_TEMPLATE_DEFAULTS.email.text, 'recalls').text;
  const help = element('p', 'ui-supporting', 'Platzhalter werden mit den persönlichen Recall-Daten ersetzt. Keine Diagnosen oder ' +
    'sensiblen Befunde per E-Mail senden.');
  form.append(field('Betreff', subject, 'recall-mail-subject-field'), field('Nachricht', text, 'recall-mail-text-field'), help);

  const review = element('section', 'recall-mail-review');
  review.setAttribute('aria-labelledby', 'recall-mail-review-title');
  const reviewTitle = element('h3', null, 'Persönliche Vorschau');
  reviewTitle.id = 'recall-mail-review-title';
  const summary = element('p', 'recall-mail-summary');
  const chooser = element('select');
  const chooserField = field('Patient', chooser, 'recall-mail-patient');
  chooserField.hidden = true;
  const preview = element('div', 'recall-mail-preview', 'Die persönliche Vorschau wird automatisch vorbereitet.');
  review.append(reviewTitle, summary, chooserField, preview);
  content.append(form, review);

  const confirmation = element('label', 'recall-mail-confirmation');
  const box = element('input');
  box.type = 'checkbox';
  confirmation.append(box, ' Die Empfängerauswahl stimmt. Die erforderliche E-Mail-Einwilligung liegt für alle ausgewählten ' +
    'Patienten vor.');
  confirmation.hidden = true;
  const notSent = notSentNotice('recall-mail-not-sent');
  const status = element('p', 'ui-status recall-mail-status', 'Vorschau wird vorbereitet …');
  status.setAttribute('role', 'status');
  const progress = element('progress', 'recall-mail-progress');
  progress.setAttribute('aria-label', 'Fortschritt der Recall-E-Mails');
  progress.hidden = true;
  const note = element('p', 'ui-supporting recall-mail-note', TEXT.note);
  const footer = element('div', 'recall-mail-footer');
  footer.append(notSent, confirmation, status, progress, note);

  const actions = element('div', 'nv-dialog-actions');
  const close = plainButton('Schließen', 'nv-dialog-secondary');
  const consent = plainButton('Einwilligung prüfen', 'nv-dialog-secondary');
  consent.hidden = true;
  const stop = plainButton('Nach aktuellem Abschnitt anhalten', 'nv-dialog-secondary');
  stop.hidden = true;
  const send = plainButton('E-Mails senden', 'nv-dialog-primary');
  send.disabled = true;
  actions.append(close, consent, stop, send);
  dialog.append(content, footer, actions);
  const summaryText = () => `${quantityLabel(count, 'Patient', 'Patienten')} · eine E-Mail pro Patient`;
  summary.textContent = summaryText();
  return { dialog, form, subject, text, summary, summaryText, chooser, chooserField, preview, confirmation, box, notSent, status,
    progress, close, consent, stop, send };
}

export async function recallMailDialog(api, recalls, { isCurrent } = {}) {
  const opened = await slot.open(api, recalls, {
    isCurrent, selectionReason: recallMailSelectionReason, load: () => import('./recall-templates-ui.mjs'),
  });
  if (!opened) return;
  const { selection, ownerCurrent, loaded: templates } = opened;
  const templateError = (error) => templates.recallTemplateError(error, api);
  const view = buildView(selection.length);
  const mailPreview = createMessageMailPreview(view.dialog);

  const {
    state, busy, current, setStatus, begin, confirmTracked, withdrawConfirmation, prepareReview, sendConfirmed, schedule, show, close,
    finished,
  } = recallDialogState(api, {
    ownerCurrent,
    view,
    render,
    invalidate,
    prepare: () => preparePreview(false),
    waiting: consentCheckPending,
    consentChanged,
    connectionChanged: tick,
    teardown,
  });
  const fresh = () => state.batch !== null && Date.now() < state.batch.expiresAt;

  const composer = templates.mountRecallTemplateComposer(view.form, api, {
    channel: 'email',
    items: selection,
    subject: view.subject,
    text: view.text,
    onChange: () => edited(),
  });

  // ---- controls ----------------------------------------------------------------------------------
  function render() {
    const working = busy();
    const pending = consentCheckPending();
    view.subject.disabled = working || state.sending;
    view.text.disabled = working || state.sending;
    composer.setDisabled(working || state.sending);
    view.close.disabled = working;
    view.consent.disabled = working || state.sending || pending;
    view.stop.hidden = !(working && state.sending);
    view.box.disabled = working || state.sending || !fresh();
    view.chooser.disabled = working || state.sending;
    view.send.disabled = working || state.sending || pending || !current() || !fresh() || state.batch?.sendEnabled !== true ||
      !view.box.checked;
  }

  function invalidate() {
    state.generation += 1;
    state.batch = null;
    view.box.checked = false;
    view.confirmation.hidden = true;
    view.chooserField.hidden = true;
    mailPreview.clear();
    view.preview.textContent = TEXT.refreshing;
    view.summary.textContent = view.summaryText();
    render();
  }

  function edited() {
    if (state.closed) return;
    invalidate();
    view.consent.hidden = true;
    setStatus(TEXT.refreshing);
    schedule();
  }

  // ---- review ------------------------------------------------------------------------------------
  function patientLabel(item, index) {
    const recall = selection.find((entry) => entry.id === item.recallId);
    const name = [recall?.firstName, recall?.lastName].filter((part) => !blank(part)).join(' ');
    return `Pat. #${item.number ?? recall?.number ?? index + 1} · ${name || item.to}`;
  }

  function showItem() {
    const item = state.batch?.items.find((entry) => entry.recallId === view.chooser.value);
    mailPreview.clear();
    if (!item) return;
    const presentation = state.batch.presentation ?? { senderName: 'Ihre Praxis' };
    view.preview.replaceChildren(element('p', 'recall-mail-recipient', `An: ${item.to}`),
      mailPreview.render({ ...presentation, subject: item.subject, text: item.bodyText ?? item.text }));
  }

  function showBatch(batch) {
    state.batch = batch;
    view.summary.textContent = `${quantityLabel(batch.items.length, 'Patient', 'Patienten')} · eine E-Mail pro Patient`;
    const chosen = view.chooser.value;
    view.chooser.replaceChildren(...batch.items.map((item, index) => {
      const entry = element('option', null, patientLabel(item, index));
      entry.value = item.recallId;
      return entry;
    }));
    if (batch.items.some((item) => item.recallId === chosen)) view.chooser.value = chosen;
    view.chooserField.hidden = false;
    showItem();
    view.confirmation.hidden = batch.sendEnabled !== true;
    if (batch.sendEnabled === true) setStatus(TEXT.ready, 'info');
    else setStatus(batch.sendDisabledReason === 'provider_disabled' ? TEXT.providerDisabled : TEXT.notEnabled, 'warning');
  }

  function preparePreview(confirmed) {
    return prepareReview({
      confirmed,
      selection,
      working: TEXT.working,
      input: () => composer.input(),
      unfilled: (input) => (blank(input.subject) || blank(input.text) ? 'Betreff und Nachricht ausfüllen.' : ''),
      prepareBatch: (input, common) => prepareRecallMailBatch({
        ...common,
        subject: input.subject,
        text: input.text,
        templateId: input.templateId,
        templateVersion: input.templateVersion,
      }),
      check: (batch) => checkBatch(batch, selection),
      show: showBatch,
      errorText: (error) => errorText(error, templateError),
    });
  }

  // ---- sending -----------------------------------------------------------------------------------
  async function sendBatch() {
    tick();
    if (view.send.disabled || state.closed) return;
    state.generation += 1;
    const generation = state.generation;
    const operation = begin();
    const batch = state.batch;
    const holds = () => current() && state.generation === generation;
    render();
    const agreed = await confirmTracked({
      title: 'Recall-E-Mails senden?',
      message: `${quantityLabel(batch.items.length, 'echte Patientenmail wird', 'echte Patientenmails werden')} versendet. ${TEXT.note}`,
      confirmLabel: 'Jetzt senden',
    });
    await sendConfirmed({
      agreed,
      operation,
      batch,
      holds,
      fresh,
      validUntil: batch.expiresAt,
      tick,
      channel: 'email',
      send: sendRecallMailBatch,
      fits: resultFits,
      sending: TEXT.sending,
      unclear: TEXT.unclear,
      reasonText: (reason) => errorText(reason, templateError),
      dialogFree: slot.free,
    });
  }

  // ---- watching ----------------------------------------------------------------------------------
  function consentChanged() {
    state.binding = consentBinding(api);
    invalidate();
    withdrawConfirmation();
    if (state.sending) {
      state.stopAsked = true;
      setStatus(TEXT.consentWhileSending, 'warning');
      return;
    }
    // A running preparation is abandoned: its result is dropped by the raised generation.
    state.busyOperation = null;
    state.pending = false;
    view.consent.hidden = true;
    setStatus(consentCheckPending() ? TEXT.consentPending : TEXT.consentChecked, 'info');
    schedule();
    render();
  }

  function tick() {
    if (state.closed) return;
    if (!ownerCurrent()) {
      withdrawConfirmation();
      invalidate();
      close();
      return;
    }
    if (consentBinding(api) !== state.binding) consentChanged();
    else if (state.batch && !state.sending && !busy() && !fresh()) {
      invalidate();
      setStatus(TEXT.refreshing, 'info');
      preparePreview(false);
    }
    render();
  }

  // What this dialog holds beyond the shared state, released when it closes.
  function teardown() {
    composer.destroy();
    opened.release();
  }

  closeWhenIdle({ dialog: view.dialog, closeButton: view.close, busy, close });
  view.consent.addEventListener('click', () => preparePreview(true));
  view.send.addEventListener('click', sendBatch);
  view.box.addEventListener('change', render);
  view.chooser.addEventListener('change', showItem);

  show(tick);
  return finished;
}
