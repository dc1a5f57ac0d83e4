// The dialog "Recall-SMS vorbereiten": one personal SMS per selected recall, prepared by the
// practice server with a cost cap, reviewed, explicitly confirmed and sent in steps by the batch
// engine (recall-sms-batch.mjs). Any edit, a stale review or a changed consent setting drops the
// review and prepares it again; a send is announced to the workspace and summarised afterwards.
// Nothing touches the page at import: the selection check is importable anywhere.
import { consentCheckPending, consentError, consentSelectable, consentState } from './consent-ui.mjs';
import { element } from './dom-element.mjs';
import { toDisplay } from './message-placeholders.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { dialogShell, recallBatchDialog, reviewSection, sendControls } from './recall-batch-dialog.mjs';
import { recallDialogSlot, recallSelectionReason } from './recall-dialog-guards.mjs';
import { codeOf } from './recall-dialog-state.mjs';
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
  return recallSelectionReason(SELECTION_RULES, recalls);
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

const TEXT = {
  confirmation: ' Ich habe Empfänger, Nachricht und Kostenobergrenze geprüft. Die erforderliche SMS-Einwilligung ' +
    'liegt für alle zu versendenden Nachrichten vor.',
  preparing: 'Vorschau und Kosten werden vorbereitet …',
  progressLabel: 'Fortschritt der Recall-SMS',
  sendLabel: 'SMS verbindlich senden',
  working: 'Empfänger, Einwilligung und Kostenobergrenze werden geprüft …',
  refreshing: 'Vorschau und Kosten werden aktualisiert …',
  unfilled: 'Nachricht ausfüllen.',
  sending: 'SMS-Versand läuft. Bitte warten und nicht erneut auslösen …',
  unclear: 'Versandausgang unklar. Im Versandverlauf abgleichen und nicht erneut senden.',
};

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

function buildView(count) {
  const { dialog, content, form } = dialogShell('recall-sms', 'Recall-SMS vorbereiten', 'recall-sms-editor');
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

  const { review, chooser, chooserField, preview } = reviewSection('recall-sms');
  const quote = element('div', 'recall-sms-quote');
  const quoteLines = element('p', 'recall-sms-quote-lines', `${patientCount(count)} · eine SMS pro Patient`);
  const countdown = element('p', 'ui-supporting recall-sms-countdown');
  quote.append(quoteLines, countdown);
  review.append(chooserField, quote, preview);
  content.append(form, review);

  const controls = sendControls('recall-sms', TEXT);
  dialog.append(content, controls.footer, controls.actions);
  return { dialog, form, text, textField, help, chooser, chooserField, quoteLines, countdown, preview, ...controls };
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

// The SMS parts of the dialog: the composer's template choice, whose own text alone shows the
// text field; the quote of parts and costs; each patient's SMS; and the countdown of a review,
// which holds for at most 60 s after it was shown.
function smsParts({
  view, selection, state, composer, ownerCurrent, setStatus, schedule, close, preparePreview, validUntil, reasonText,
}) {
  const choice = arrangeComposer(view);

  function showCountdown() {
    if (state.figures?.sendEnabled !== true || !state.batch) return;
    const left = validUntil() - Date.now();
    view.countdown.textContent = `Noch ${Math.max(0, Math.ceil(left / 1000))} Sekunden gültig`;
  }

  return {
    controls(working) {
      view.textField.hidden = choice.value !== 'custom';
      view.text.disabled = working && !state.sending;
    },

    clearReview() {
      state.figures = null;
      view.preview.textContent = 'Vorschau wird aktualisiert …';
      view.quoteLines.textContent = `${patientCount(selection.length)} · Kosten werden geprüft`;
      view.countdown.textContent = '';
      composer.countSent(null);
    },

    showSummary(batch) {
      const shown = figures(batch);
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
    },

    showItem(item) {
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
    },

    showReadiness(batch) {
      const shown = state.figures;
      view.send.textContent = `${shown.fresh.length} SMS verbindlich senden`;
      if (shown.sendEnabled) setStatus('Vorschau bereit. Nachricht und Kosten prüfen und Einwilligung bestätigen.', 'info');
      else if (shown.fresh.length === 0) {
        setStatus('Alle Nachrichten wurden bereits bearbeitet. Im Versandverlauf prüfen; unklare Ergebnisse nicht erneut senden.', 'warning');
      } else if (batch.sendEnabled !== true) setStatus(reasonText(batch.disabledReason ?? ''), 'warning');
      else setStatus('Ohne bestätigte Kostenobergrenze ist kein Versand möglich. Bitte Vorschau erneut prüfen.', 'warning');
      showCountdown();
    },

    refresh: () => preparePreview(false, 'Kostenobergrenze wird aktualisiert …'),
    idle: showCountdown,

    consentChanged() {
      if (state.sending) {
        setStatus('Einwilligungseinstellung geändert. Versandausgang im Verlauf prüfen; nicht erneut senden.', 'warning');
        return;
      }
      if (consentCheckPending()) setStatus('Einwilligungseinstellung wird geprüft. Entwurf bleibt erhalten.', 'info');
      else setStatus('Einwilligungseinstellung geändert. Vorschau wird aktualisiert …', 'info');
      schedule();
    },

    connectionChanged() {
      if (!ownerCurrent()) close();
    },
  };
}

const SMS_DIALOG = {
  name: 'sms',
  slot: recallDialogSlot(),
  selectionReason: recallSmsSelectionReason,
  buildView,
  fields: { shownAt: 0, figures: null },
  key: 'id',
  expiredCode: 'selection_preview_expired',
  message: ['text'],
  texts: TEXT,
  // A review counts for the batch's validity, and at most 60 s after it was shown.
  validUntil: (state) => Math.min(state.batch.expiresAt, state.shownAt + SHOWN_VALIDITY_MS),
  sendEnabled: (state) => state.figures?.sendEnabled === true,
  prepare: prepareRecallSmsBatch,
  send: sendRecallSmsBatch,
  checkBatch,
  fits: resultFits,
  errorText,
  confirmation: (batch, { figures: shown }) => ({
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
  }),
  mount: smsParts,
};

export function recallSmsDialog(api, recalls, options) {
  return recallBatchDialog(SMS_DIALOG, api, recalls, options);
}
