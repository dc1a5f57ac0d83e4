// The dialog "Recall-Mail vorbereiten": one personal recall e-mail per selected recall in the
// practice's mail layout, prepared by the practice server, reviewed, explicitly confirmed and sent
// in steps by the batch engine (recall-mail-batch.mjs), which guards the mail configuration. Any
// edit, a stale review or a changed consent setting drops the review and prepares it again; a send
// is announced to the workspace and summarised afterwards. Nothing touches the page at import:
// the selection check is importable anywhere.
import { consentCheckPending, consentError, consentSelectable } from './consent-ui.mjs';
import { element } from './dom-element.mjs';
import { createMessageMailPreview } from './message-mail-preview.mjs';
import { toDisplay } from './message-placeholders.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { dialogShell, recallBatchDialog, reviewSection, sendControls } from './recall-batch-dialog.mjs';
import { recallDialogSlot, recallSelectionReason } from './recall-dialog-guards.mjs';
import { codeOf } from './recall-dialog-state.mjs';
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
  return recallSelectionReason(SELECTION_RULES, recalls);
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
  confirmation: ' Die Empfängerauswahl stimmt. Die erforderliche E-Mail-Einwilligung liegt für alle ausgewählten ' +
    'Patienten vor.',
  preparing: 'Vorschau wird vorbereitet …',
  progressLabel: 'Fortschritt der Recall-E-Mails',
  sendLabel: 'E-Mails senden',
  working: 'Empfänger, Einwilligung und aktuellen T2med-Stand prüfen …',
  refreshing: 'Vorschau wird aktualisiert …',
  unfilled: 'Betreff und Nachricht ausfüllen.',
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

function field(label, control, className) {
  const wrapper = element('label', `ui-field ${className}`);
  wrapper.append(element('span', null, label), control);
  return wrapper;
}

function buildView(count) {
  const { dialog, content, form } = dialogShell('recall-mail', 'Recall-Mail vorbereiten', 'recall-mail-form');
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

  const { review, chooser, chooserField, preview } = reviewSection('recall-mail');
  const summary = element('p', 'recall-mail-summary');
  review.append(summary, chooserField, preview);
  content.append(form, review);

  const controls = sendControls('recall-mail', TEXT);
  controls.footer.append(element('p', 'ui-supporting recall-mail-note', TEXT.note));
  dialog.append(content, controls.footer, controls.actions);
  const summaryText = () => `${quantityLabel(count, 'Patient', 'Patienten')} · eine E-Mail pro Patient`;
  summary.textContent = summaryText();
  return { dialog, form, subject, text, summary, summaryText, chooser, chooserField, preview, ...controls,
    mailPreview: createMessageMailPreview(dialog) };
}

// The e-mail parts of the dialog: each patient's mail in the practice's layout, and a changed
// consent setting or owner that withdraws a pending confirmation and abandons a preparation.
function mailParts({ view, state, setStatus, render, invalidate, schedule, withdrawConfirmation, preparePreview, tick }) {
  return {
    controls(working) {
      view.subject.disabled = working || state.sending;
      view.text.disabled = working || state.sending;
      view.chooser.disabled = working || state.sending;
    },

    clearReview() {
      view.mailPreview.clear();
      view.preview.textContent = TEXT.refreshing;
      view.summary.textContent = view.summaryText();
    },

    showSummary(batch) {
      view.summary.textContent = `${quantityLabel(batch.items.length, 'Patient', 'Patienten')} · eine E-Mail pro Patient`;
    },

    showItem(item) {
      view.mailPreview.clear();
      if (!item) return;
      const presentation = state.batch.presentation ?? { senderName: 'Ihre Praxis' };
      view.preview.replaceChildren(element('p', 'recall-mail-recipient', `An: ${item.to}`),
        view.mailPreview.render({ ...presentation, subject: item.subject, text: item.bodyText ?? item.text }));
    },

    showReadiness(batch) {
      if (batch.sendEnabled === true) setStatus(TEXT.ready, 'info');
      else setStatus(batch.sendDisabledReason === 'provider_disabled' ? TEXT.providerDisabled : TEXT.notEnabled, 'warning');
    },

    refresh() {
      invalidate();
      setStatus(TEXT.refreshing, 'info');
      preparePreview(false);
    },

    ownerLost() {
      withdrawConfirmation();
      invalidate();
    },

    consentChanged() {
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
    },

    connectionChanged: tick,
  };
}

const MAIL_DIALOG = {
  name: 'email',
  slot: recallDialogSlot(),
  selectionReason: recallMailSelectionReason,
  buildView,
  key: 'recallId',
  expiredCode: 'recall_mail_expired',
  message: ['subject', 'text'],
  texts: TEXT,
  validUntil: (state) => state.batch.expiresAt,
  sendEnabled: (state) => state.batch?.sendEnabled === true,
  prepare: prepareRecallMailBatch,
  send: sendRecallMailBatch,
  checkBatch,
  fits: resultFits,
  errorText,
  confirmation: (batch) => ({
    title: 'Recall-E-Mails senden?',
    message: `${quantityLabel(batch.items.length, 'echte Patientenmail wird', 'echte Patientenmails werden')} versendet. ${TEXT.note}`,
    confirmLabel: 'Jetzt senden',
  }),
  mount: mailParts,
};

export function recallMailDialog(api, recalls, options) {
  return recallBatchDialog(MAIL_DIALOG, api, recalls, options);
}
