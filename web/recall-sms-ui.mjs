// The dialog "Recall-SMS vorbereiten": one personal SMS per selected recall, prepared by the
// practice server with a cost cap, reviewed, explicitly confirmed and sent in steps by the batch
// engine (recall-sms-batch.mjs). Any edit, a stale review or a changed consent setting drops the
// review and prepares it again; a send is announced to the workspace and summarised afterwards.
// Nothing touches the page at import: the selection check is importable anywhere.
import {
  consentBinding, consentCheckPending, consentError, consentMode, consentSelectable, consentState,
} from './consent-ui.mjs';
import { dialogFrame, element, plainButton } from './dom-element.mjs';
import { toDisplay } from './message-placeholders.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { closeWhenIdle, recallDialogSlot } from './recall-dialog-guards.mjs';
import { codeOf, notSentNotice, recallDialogState } from './recall-dialog-state.mjs';
import { prepareRecallSmsBatch, sendRecallSmsBatch } from './recall-sms-batch.mjs';
import { RECALL_TEMPLATE_DEFAULTS } from './recall-template-core.mjs';
import * as pageGlobals from './page-globals.mjs';

const SELECTION_LIMIT = 50_000;
const SHOWN_VALIDITY_MS = 60_000;
const CAP = /^[1-9]\d{0,9}$/;
const present = (value) => value !== undefined && value !== null && value !== '';
const blank = (text) => typeof text !== 'string' || text.trim() === '';

// ---- selection check -----------------------------------------------------------------------------

const SELECTION_RULES = [
  [(list) => list.length === 0, 'Für SMS bitte Recalls auswählen oder „Alle SMS-geeigneten“ nutzen.'],
  [(list) => list.length > SELECTION_LIMIT, 'Zu viele Recalls. Bitte die Liste über die Filter eingrenzen.'],
  [(list) => list.some((recall) => !present(recall?.id) || !present(recall.patientId) || !present(recall.revision)),
    'Die Auswahl ist nicht vollständig. Bitte die Recall-Liste neu laden.'],
  [(list) => new Set(list.map((recall) => recall.patientId)).size !== list.length,
    'Mehrere Recalls desselben Patienten ausgewählt. Bitte genau einen Recall pro Patient wählen; es wird nichts ' +
    'automatisch zusammengefasst.'],
  [(list) => list.some((recall) => consentState(recall.consent) === 'denied'),
    'SMS gesperrt: Benachrichtigungen sind in T2med nicht freigegeben.'],
  [(list, mode) => list.some((recall) => !consentSelectable(recall.consent, mode)),
    'SMS gesperrt: Die Einwilligung fehlt oder ist nicht eindeutig. Auswahl und Einwilligungseinstellung prüfen.'],
  [(list) => list.some((recall) => recall.mobileState !== 'available'),
    'Für mindestens einen ausgewählten Recall fehlt eine eindeutige Mobilnummer. „Alle SMS-geeigneten“ wählt die ' +
    'passenden Recalls.'],
  [(list) => list.some((recall) => recall.hasAppointment === true),
    'SMS gesperrt: Mindestens ein Recall hat bereits einen Termin. Bitte diesen Recall abwählen.'],
  [(list) => list.some((recall) => !(recall.status === null || recall.status === undefined || [1, 2, 6].includes(recall.status))),
    'SMS gesperrt: Nur Recalls ohne Status oder mit „Noch nicht fällig“, „Fällig“ oder „Überschritten“ auswählen.'],
];

// "" when the recalls may be prepared, else the German text that says why not.
export function recallSmsSelectionReason(recalls) {
  const list = Array.from(recalls ?? []);
  // The consent rule in force, read once for the whole selection.
  const mode = consentMode();
  return SELECTION_RULES.find(([holds]) => holds(list, mode))?.[1] ?? '';
}

// ---- texts ---------------------------------------------------------------------------------------

const ERROR_TEXTS = new Map([
  [['recall_sms_input_invalid', 'selection_input_invalid'], 'Nachricht und Platzhalter prüfen.'],
  [['recall_sms_batch_changed'], 'Empfänger, Nachricht oder Freigabe haben sich geändert. Der weitere Versand wurde angehalten. ' +
    'Liste und Vorschau neu prüfen.'],
  [['recall_sms_price_changed'], 'Die Kostenobergrenze hat sich erhöht. Der weitere Versand wurde angehalten. Preise und übrige ' +
    'Empfänger neu prüfen.'],
  [['recall_sms_context_changed'], 'Benutzer, Praxis oder Einwilligungseinstellung geändert. Versandverlauf prüfen.'],
  [['recall_sms_prepare_failed'], 'Die erneute Empfänger- und Kostenprüfung ist fehlgeschlagen. Weitere Nachrichten wurden nicht versandt.'],
  [['recall_sms_batch_partial'], 'Der Versand wurde nach einem Teilergebnis angehalten. Ergebnisse und übrige Empfänger prüfen.'],
  [['recall_sms_batch_unknown'], 'Versandausgang eines Abschnitts unklar. Weitere Nachrichten wurden nicht versandt. Im Versandverlauf ' +
    'abgleichen und unklare Nachrichten nicht erneut senden.'],
  [['recall_sms_batch_stopped'], 'Versand angehalten. Noch nicht bearbeitete Empfänger wurden nicht angeschrieben.'],
  [['recall_sms_duplicate_patient'], 'Bitte genau einen Recall pro Patient auswählen.'],
  [['recall_sms_recipient_not_eligible', 'recall_sms_not_eligible'], 'Ein Recall ist nicht mehr geeignet. Liste neu laden und ' +
    'Mobilnummer, Termin und Einwilligung prüfen.'],
  [['selection_recipient_not_eligible'], 'Ein Empfänger ist nicht mehr geeignet. Bitte Liste und Auswahl neu prüfen.'],
  [['recall_sms_changed', 'combined_results_changed'], 'Recalls wurden geändert. Bitte die Liste neu laden.'],
  [['recall_sms_preview_expired', 'selection_preview_expired'], 'Die Vorschau ist abgelaufen. Bitte erneut prüfen.'],
  [['t2med_session_required'], 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
  [['production_dispatch_disabled'], 'SMS-Versand ist nicht freigegeben. Einstellungen und Verbindung prüfen.'],
  [['production_dispatch_unauthorized'], 'SMS-Versand oder Kostenfreigabe nicht bestätigt. Einstellungen und Guthaben prüfen.'],
].flatMap(([codes, text]) => codes.map((code) => [code, text])));
const FALLBACK_ERROR = 'Vorschau nicht bestätigt. Auswahl, Verbindung und SMS-Freigabe prüfen.';

// The German text of a failure; `templateError` words the recall template codes.
function errorText(error, templateError) {
  const code = codeOf(error);
  if (code.includes('recall_template')) return templateError(error);
  return consentError(error) ?? ERROR_TEXTS.get(code) ?? FALLBACK_ERROR;
}

const STATE_TEXTS = {
  accepted: 'Vom Anbieter angenommen',
  rejected: 'Abgelehnt',
  not_submitted: 'Nicht versandt',
  outcome_unknown: 'Ausgang unklar',
  sending: 'Ausgang unklar',
};

const EURO = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR', minimumFractionDigits: 2, maximumFractionDigits: 6 });

// Micro-euro (a big integer) as a German euro amount with 2 to 6 fraction digits, exactly.
export function formatMicroEuro(micro) {
  const whole = micro / 1_000_000n;
  const fraction = String(micro % 1_000_000n).padStart(6, '0');
  return EURO.format(`${whole}.${fraction}`);
}

const isCap = (value) => typeof value === 'string' && CAP.test(value);
const patientCount = (count) => quantityLabel(count, 'Patient', 'Patienten');

// The figures of a prepared batch that the quote, the review and the confirmation show.
function figures(batch) {
  const fresh = batch.items.filter((item) => !present(item.previous));
  const capsValid = fresh.every((item) => isCap(item.maxReservationMicroEuro));
  return {
    fresh,
    processed: batch.items.length - fresh.length,
    parts: fresh.reduce((sum, item) => sum + item.parts, 0),
    capsValid,
    caps: capsValid ? fresh.reduce((sum, item) => sum + BigInt(item.maxReservationMicroEuro), 0n) : null,
    sendEnabled: batch.sendEnabled === true && fresh.length > 0 && capsValid,
  };
}

// A batch whose items are exactly one per selected recall, else invalid_preview.
function checkBatch(batch, recalls) {
  const byId = new Map(recalls.map((recall) => [recall.id, recall]));
  const ids = new Set(batch?.items?.map((item) => item?.id));
  const patients = new Set(batch?.items?.map((item) => item?.patientId));
  const sound = present(batch?.id) && typeof batch.id === 'string' && Number.isFinite(batch.expiresAt) &&
    Array.isArray(batch.items) && batch.items.length === recalls.length && ids.size === recalls.length &&
    patients.size === recalls.length &&
    batch.items.every((item) => byId.get(item.id)?.patientId === item.patientId && !blank(item.to) && !blank(item.text) &&
      Number.isInteger(item.parts) && item.parts >= 1);
  if (!sound) throw new Error('invalid_preview');
}

function resultFits(result, batch) {
  const patientOf = new Map(batch.items.map((item) => [item.id, item.patientId]));
  return Array.isArray(result?.items) && typeof result.complete === 'boolean' &&
    new Set(result.items.map((item) => item?.id)).size === result.items.length &&
    result.items.every((item) => patientOf.get(item?.id) === item.patientId);
}

// ---- the dialog ----------------------------------------------------------------------------------

const slot = recallDialogSlot();

function buildView(count) {
  const dialog = dialogFrame('recall-sms-dialog', 'Recall-SMS vorbereiten', 'recall-sms-title');

  const content = element('div', 'nv-dialog-content recall-sms-layout');
  const form = element('form', 'recall-sms-editor');
  form.noValidate = true;
  const text = element('textarea');
  text.rows = 3;
  text.maxLength = 3500;
  text.required = true;
  text.value = toDisplay(RECALL_TEMPLATE_DEFAULTS.sms.text, 'recalls').text;
  const textField = element('label', 'ui-field recall-sms-text');
  textField.append(element('span', null, 'Nachricht'), text);
  const help = element('p', 'ui-supporting recall-sms-help', 'Die gespeicherte Signatur wird bei der Vorschau automatisch ' +
    'angehängt. Keine Diagnosen oder Befunde aufnehmen; auch Recall-Bezeichnungen können sensible Angaben enthalten.');
  form.append(textField, help);

  const review = element('section', 'recall-sms-review');
  review.setAttribute('aria-labelledby', 'recall-sms-review-title');
  const reviewTitle = element('h3', null, 'Persönliche Vorschau');
  reviewTitle.id = 'recall-sms-review-title';
  const chooser = element('select');
  const chooserField = element('label', 'ui-field recall-sms-patient');
  chooserField.append(element('span', null, 'Patient'), chooser);
  chooserField.hidden = true;
  const quote = element('div', 'recall-sms-quote');
  const quoteLines = element('p', 'recall-sms-quote-lines', `${patientCount(count)} · eine SMS pro Patient`);
  const countdown = element('p', 'ui-supporting recall-sms-countdown');
  quote.append(quoteLines, countdown);
  const preview = element('div', 'recall-sms-preview', 'Die persönliche Vorschau wird automatisch vorbereitet.');
  review.append(reviewTitle, chooserField, quote, preview);
  content.append(form, review);

  const confirmation = element('label', 'recall-sms-confirmation');
  const box = element('input');
  box.type = 'checkbox';
  confirmation.append(box, ' Ich habe Empfänger, Nachricht und Kostenobergrenze geprüft. Die erforderliche SMS-Einwilligung ' +
    'liegt für alle zu versendenden Nachrichten vor.');
  confirmation.hidden = true;
  const notSent = notSentNotice('recall-sms-not-sent');
  const status = element('p', 'ui-status recall-sms-status', 'Vorschau und Kosten werden vorbereitet …');
  status.setAttribute('role', 'status');
  const progress = element('progress', 'recall-sms-progress');
  progress.setAttribute('aria-label', 'Fortschritt der Recall-SMS');
  progress.hidden = true;
  const footer = element('div', 'recall-sms-footer');
  footer.append(notSent, confirmation, status, progress);

  const actions = element('div', 'nv-dialog-actions');
  const close = plainButton('Schließen', 'nv-dialog-secondary');
  const consent = plainButton('Einwilligung prüfen', 'nv-dialog-secondary');
  consent.hidden = true;
  const stop = plainButton('Nach aktuellem Abschnitt anhalten', 'nv-dialog-secondary');
  stop.hidden = true;
  const send = plainButton('SMS verbindlich senden', 'nv-dialog-primary');
  send.disabled = true;
  actions.append(close, consent, stop, send);
  dialog.append(content, footer, actions);
  return { dialog, form, text, textField, help, chooser, chooserField, quoteLines, countdown, preview, confirmation, box, notSent,
    status, progress, close, consent, stop, send };
}

// The composer's chips and meter move before the help line; its edit and reload actions become
// icon buttons titled with their former label.
function arrangeComposer(view) {
  const block = view.form.querySelector('.recall-template-composer');
  const moved = [...block.querySelectorAll(':scope > .ui-placeholder-chips, :scope > .ui-sms-meter')];
  view.help.before(...moved);
  for (const [role, action] of [['edit', 'edit'], ['reload', 'refresh']]) {
    const node = block.querySelector(`[data-composer-action="${role}"]`);
    const label = node.getAttribute('aria-label') || node.textContent.trim();
    for (const child of [...node.childNodes]) if (child.nodeType === 3) child.remove();
    node.setAttribute('aria-label', label);
    node.title = label;
    pageGlobals.actionButtons().markAction(node, action, { variant: 'secondary' });
  }
  return block.querySelector('select');
}

export async function recallSmsDialog(api, recalls, { isCurrent } = {}) {
  const opened = await slot.open(api, recalls, {
    isCurrent, selectionReason: recallSmsSelectionReason, load: () => import('./recall-templates-ui.mjs'),
  });
  if (!opened) return;
  const { selection, ownerCurrent, loaded: templates } = opened;
  const templateError = (error) => templates.recallTemplateError(error, api);
  const view = buildView(selection.length);

  const {
    state, busy, current, setStatus, begin, confirmTracked, prepareReview, sendConfirmed, schedule, show, close, finished,
  } = recallDialogState(api, {
    ownerCurrent,
    view,
    render,
    invalidate,
    prepare: () => preparePreview(false),
    // A consent setting being loaded or saved is not yet the one a review may rest on.
    waiting: consentCheckPending,
    consentChanged,
    connectionChanged: () => {
      if (!ownerCurrent()) close();
    },
    teardown,
    fields: { shownAt: 0, figures: null },
  });
  // A review counts for the batch's validity, and at most 60 s after it was shown.
  const validUntil = () => Math.min(state.batch.expiresAt, state.shownAt + SHOWN_VALIDITY_MS);
  const fresh = () => state.batch !== null && Date.now() < validUntil();

  const composer = templates.mountRecallTemplateComposer(view.form, api, {
    channel: 'sms',
    items: selection,
    text: view.text,
    onChange: () => edited(),
  });
  const choice = arrangeComposer(view);

  // ---- controls ----------------------------------------------------------------------------------
  function render() {
    const working = busy();
    const pending = consentCheckPending();
    view.textField.hidden = choice.value !== 'custom';
    view.text.disabled = working && !state.sending;
    composer.setDisabled(working || state.sending);
    view.close.disabled = working;
    view.consent.disabled = working || state.sending || pending;
    view.stop.hidden = !(working && state.sending);
    view.box.disabled = working || state.sending || !fresh();
    view.send.disabled = working || state.sending || pending || !current() || !fresh() || state.figures?.sendEnabled !== true ||
      !view.box.checked;
  }

  function invalidate() {
    state.generation += 1;
    state.batch = null;
    state.figures = null;
    view.box.checked = false;
    view.confirmation.hidden = true;
    view.chooserField.hidden = true;
    view.preview.textContent = 'Vorschau wird aktualisiert …';
    view.quoteLines.textContent = `${patientCount(selection.length)} · Kosten werden geprüft`;
    view.countdown.textContent = '';
    composer.countSent(null);
    render();
  }

  function edited() {
    if (state.closed) return;
    invalidate();
    view.consent.hidden = true;
    setStatus('Vorschau und Kosten werden aktualisiert …');
    schedule();
  }

  // ---- review ------------------------------------------------------------------------------------
  function patientLabel(item, index) {
    const recall = selection.find((entry) => entry.id === item.id);
    const name = [recall?.firstName, recall?.lastName].filter((part) => !blank(part)).join(' ');
    return `Pat. #${item.number ?? recall?.number ?? index + 1} · ${name || item.to}`;
  }

  function showItem() {
    const item = state.batch?.items.find((entry) => entry.id === view.chooser.value);
    if (!item) return;
    const lines = [];
    if (!blank(item.templateName)) lines.push(element('p', 'ui-supporting', `Vorlage: ${item.templateName}`));
    lines.push(element('p', 'recall-sms-to', item.to), element('p', 'recall-sms-text-preview', item.text));
    if (present(item.previous)) {
      lines.push(element('p', 'ui-supporting', `Bereits bearbeitet: ${STATE_TEXTS[item.previous.state] ?? 'Ausgang unklar'}. ` +
        'Wird nicht erneut gesendet.'));
    } else {
      const cap = isCap(item.maxReservationMicroEuro) ? ` · maximal ${formatMicroEuro(BigInt(item.maxReservationMicroEuro))} netto` : '';
      lines.push(element('p', 'ui-supporting', quantityLabel(item.parts, 'SMS-Teil', 'SMS-Teile') + cap));
    }
    view.preview.replaceChildren(...lines);
  }

  function showBatch(batch) {
    const shown = figures(batch);
    state.batch = batch;
    state.figures = shown;
    state.shownAt = Date.now();
    const quote = [`${shown.fresh.length} neue SMS · ${quantityLabel(shown.parts, 'SMS-Teil', 'SMS-Teile')}`];
    if (shown.fresh.length === 0) quote.push('Keine neuen Nachrichten zu versenden');
    else quote.push(shown.capsValid ? `Gesamtobergrenze ${formatMicroEuro(shown.caps)} netto` : 'Kostenobergrenze nicht verfügbar');
    if (shown.processed > 0) quote.push(`${shown.processed} bereits bearbeitet · werden nicht erneut gesendet`);
    view.quoteLines.textContent = quote.join('\n');
    // The meter counts the longest SMS that is sent, as the server prepared it.
    const counted = shown.fresh.length > 0 ? shown.fresh : batch.items;
    composer.countSent(counted.reduce((longest, item) => (item.parts > longest.parts ||
      (item.parts === longest.parts && item.text.length > longest.text.length) ? item : longest)).text);

    const chosen = view.chooser.value;
    view.chooser.replaceChildren(...batch.items.map((item, index) => {
      const entry = element('option', null, patientLabel(item, index));
      entry.value = item.id;
      return entry;
    }));
    if (batch.items.some((item) => item.id === chosen)) view.chooser.value = chosen;
    view.chooserField.hidden = false;
    showItem();

    view.confirmation.hidden = !shown.sendEnabled;
    view.send.textContent = `${shown.fresh.length} SMS verbindlich senden`;
    if (shown.sendEnabled) setStatus('Vorschau bereit. Nachricht und Kosten prüfen und Einwilligung bestätigen.', 'info');
    else if (shown.fresh.length === 0) {
      setStatus('Alle Nachrichten wurden bereits bearbeitet. Im Versandverlauf prüfen; unklare Ergebnisse nicht erneut senden.', 'warning');
    } else if (batch.sendEnabled !== true) setStatus(errorText(batch.disabledReason ?? '', templateError), 'warning');
    else setStatus('Ohne bestätigte Kostenobergrenze ist kein Versand möglich. Bitte Vorschau erneut prüfen.', 'warning');
    showCountdown();
  }

  function showCountdown() {
    if (state.figures?.sendEnabled !== true || !state.batch) return;
    const left = validUntil() - Date.now();
    view.countdown.textContent = `Noch ${Math.max(0, Math.ceil(left / 1000))} Sekunden gültig`;
  }

  function preparePreview(confirmed, working = 'Empfänger, Einwilligung und Kostenobergrenze werden geprüft …') {
    return prepareReview({
      confirmed,
      selection,
      working,
      input: () => composer.input(),
      unfilled: (input) => (blank(input.text) ? 'Nachricht ausfüllen.' : ''),
      prepareBatch: (input, common) => prepareRecallSmsBatch({
        ...common,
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
    const shown = state.figures;
    const until = validUntil();
    const holds = () => current() && state.generation === generation;
    render();
    const agreed = await confirmTracked({
      title: 'Recall-SMS senden?',
      message: 'Die Nachrichten werden verbindlich versendet. Angenommene SMS setzen den T2med-Recall auf „Erinnert“, wenn ' +
        'T2med die Änderung bestätigt. Der lokale Ordalo-Erinnerungsstatus bleibt unabhängig.',
      rows: [
        { label: 'Neue SMS', value: String(shown.fresh.length) },
        { label: 'SMS-Teile', value: String(shown.parts) },
        { label: 'Kostenobergrenze netto', value: formatMicroEuro(shown.caps), total: true },
      ],
      note: 'Annahme ist kein Zustellnachweis. Bereits bearbeitete Nachrichten werden nicht erneut gesendet.',
      confirmLabel: 'Jetzt senden',
    });
    await sendConfirmed({
      agreed,
      operation,
      batch,
      holds,
      fresh,
      validUntil: until,
      tick,
      channel: 'sms',
      send: sendRecallSmsBatch,
      fits: resultFits,
      sending: 'SMS-Versand läuft. Bitte warten und nicht erneut auslösen …',
      unclear: 'Versandausgang unklar. Im Versandverlauf abgleichen und nicht erneut senden.',
      reasonText: (reason) => errorText(reason, templateError),
      dialogFree: slot.free,
    });
  }

  // ---- watching ----------------------------------------------------------------------------------
  function consentChanged() {
    state.binding = consentBinding(api);
    invalidate();
    if (state.sending) {
      setStatus('Einwilligungseinstellung geändert. Versandausgang im Verlauf prüfen; nicht erneut senden.', 'warning');
      return;
    }
    if (consentCheckPending()) setStatus('Einwilligungseinstellung wird geprüft. Entwurf bleibt erhalten.', 'info');
    else setStatus('Einwilligungseinstellung geändert. Vorschau wird aktualisiert …', 'info');
    schedule();
  }

  function tick() {
    if (state.closed) return;
    if (!ownerCurrent()) {
      close();
      return;
    }
    if (consentBinding(api) !== state.binding) consentChanged();
    else if (state.batch && !state.sending && !busy() && !fresh()) {
      preparePreview(false, 'Kostenobergrenze wird aktualisiert …');
    } else showCountdown();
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
