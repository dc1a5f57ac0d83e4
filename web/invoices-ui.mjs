// The workspace view "Rechnungen": the practice's private invoices, payment reminders and dunning
// letters from T2med, their send settings, a preview of one document with its protected PDF and
// full mail, single sends, reviewed batches and the send status. The server does the work; the
// view selects, previews, asks for confirmation and sends one step at a time. A send attempt is
// stored before its request leaves and stays open until the server's history names its outcome:
// while it is open nothing is prepared or sent, and nothing is ever sent again by the view. It is
// stored in the desktop shell's attempt journal, so that it stays open across a crash, a restart
// or a change of session; only the history's outcome or the user's confirmed decision removes it.
import {
  attemptJournal, invoiceAttemptOf, invoiceJournalRecord, journalFailure, JOURNAL_UNAVAILABLE, JOURNAL_UNREADABLE,
} from './attempt-journal.mjs';
import { consentError, consentMode, reviewMissingConsent } from './consent-ui.mjs';
import { button, element } from './dom-element.mjs';
import {
  INVOICE_DOCUMENT_FILTERS, invoiceDocumentFields, invoiceDocumentKey, invoiceDocumentLabel, invoiceDocumentType,
  invoiceMatchesDocumentFilter,
} from './invoice-document-types.mjs';
import { validateInvoicePayment } from './invoice-payment.mjs';
import {
  acceptPage, attemptHistoryItem, attemptResolution, batchMarkLabel, consentEligible, consentItem, countLabel, dedupe,
  DEFAULT_LIST_FILTERS, documentFilterOn, documentTypesOn, dunningAmountTexts, historyHoldsDocument, historyIndex,
  latestDelivery, listRequest, PROTECTION_LABELS, PROTECTION_MODES, protectionMode, reasonText, resendParent,
  SCHEDULE_LABELS, SELECTION_MAX,
  sendBlockedText, shortStateLabel, smsCostText, stateLabel, stateTone, TIME_ZONE, validBatch, validListItems, validQuote,
  validSettings,
} from './invoice-rules.mjs';
import { invoiceMailPreviewDocument } from './invoice-templates-ui.mjs';
import { listWindow } from './list-window.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { requestFeedback } from './request-feedback.mjs';
import { practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

export {
  consentEligible, consentItem, latestDelivery, resendParent, sendBlockedText, validBatch, validQuote, validSettings,
} from './invoice-rules.mjs';

const BASE = '/v1/t2med/invoices/';
const FEATURE = 'Rechnungen';
const SEARCH_DELAY_MS = 300;
const CHECK_MS = 1000;
const MAX_FURTHER_PAGES = 400;
const TABS = ['list', 'history', 'settings'];
const TAB_LABELS = { list: 'Rechnungen', history: 'Versandstatus', settings: 'Einstellungen' };

const T = Object.freeze({
  reset: 'Praxis oder Anmeldung geändert. Rechnungen neu laden.',
  notConnected: 'Zuerst mit der Praxis verbinden und in T2med anmelden.',
  noConnection: 'Verbindung nicht verfügbar. Zuerst mit der Praxis verbinden.',
  saveUnclear: 'Speicherergebnis unklar. Neu laden und gespeicherten Stand prüfen; nicht erneut speichern.',
  sendUnclear: 'Versandergebnis unklar. Bitte „Status prüfen“ wählen; nicht erneut senden. Es wurde keine automatische Wiederholung gestartet.',
  loading: 'Rechnungen werden geladen …',
  listLater: 'Rechnungen werden beim Öffnen der Liste automatisch geladen.',
  noGroup: 'Keine freigegebene Privatabrechnungsgruppe ausgewählt. Einstellungen prüfen.',
  filterChanged: 'Filter geändert. Rechnungen werden automatisch geladen …',
  filterReset: 'Filter zurückgesetzt. Rechnungen werden automatisch geladen …',
  expired: 'Vorschau abgelaufen. Neue Vorschau erforderlich.',
  journalUnreadable: 'Gespeicherter Versandversuch kann nicht sicher gelesen werden. Versandverlauf und Verbindung prüfen; ' +
    'Versand bleibt gesperrt.',
  historyFailedNote: ' Der Verlauf konnte nicht aktualisiert werden. Bitte „Status prüfen“ wählen.',
});
const DEFAULT_STATUS = {
  list: 'Rechnungen noch nicht geladen.',
  history: 'Versandstatus prüfen und bestehende Aufträge abgleichen.',
  settings: 'PDF-Schutz, Versandzeitpunkt und Privatabrechnungsgruppen festlegen.',
};
const PROTECTION_HELP = {
  none: 'Der PDF-Anhang wird unverschlüsselt übermittelt. Bitte bestätigen Sie diese Auswahl.',
  birthdate: 'Es gilt das Geburtsdatum des gebundenen Rechnungsempfängers. Ein Geburtsdatum ist leicht zu erraten.',
  sms_password: 'Der Rechnungsempfänger erhält das zufällige Passwort per SMS. Dieses Passwort bleibt für den PDF-Anhang gültig.',
  '': 'Wählen Sie eine Option aus, bevor Sie die Versandeinstellungen speichern.',
};
const DOCUMENT_FILTER_LABELS = {
  all: 'Alle Dokumente', invoice: 'Rechnungen', payment_reminder: 'Zahlungserinnerungen', dunning: 'Mahnungen',
  dunning_1: '1. Mahnung', dunning_2: '2. Mahnung',
};
const FILTER_GROUPS = [
  ['kinds', 'Rechnungstyp', [['private', 'Privat'], ['bg', 'BG'], ['pad', 'PAD']]],
  ['payment', 'Zahlungsstatus', [['open', 'Offen'], ['partial', 'Teilbezahlt'], ['paid', 'Bezahlt']]],
  ['exported', 'Exportiert (PAD)', [['yes', 'Ja'], ['no', 'Nein']]],
  ['cancelled', 'Storniert', [['yes', 'Ja'], ['no', 'Nein']]],
];
const PAYMENT_LABELS = { open: 'Offen', partial: 'Teilbezahlt', paid: 'Bezahlt' };
const PAYMENT_REASONS = {
  invoice_dunning_pdf_text_missing: 'Das PDF enthält keinen auswertbaren Text.',
  invoice_dunning_pdf_layout_unrecognized: 'Das Beleglayout wird nicht sicher erkannt.',
  invoice_dunning_pdf_ambiguous: 'Die Beträge sind nicht eindeutig zugeordnet.',
  invoice_dunning_pdf_amount_invalid: 'Die Betragsangaben sind nicht gültig.',
  invoice_dunning_pdf_sum_mismatch: 'Die Beträge ergeben keine übereinstimmende Gesamtsumme.',
  invoice_dunning_pdf_identity_mismatch: 'Rechnungsnummer oder Mahnstufe passen nicht zum ausgewählten Beleg.',
  invoice_dunning_pdf_balance_mismatch: 'Der Belegbetrag stimmt nicht mit dem bestätigten Rechnungsstand überein.',
  invoice_dunning_pdf_busy: 'Die Belegprüfung ist derzeit ausgelastet.',
  invoice_dunning_pdf_timeout: 'Die Belegprüfung hat zu lange gedauert.',
  invoice_payment_qr_unavailable: 'Die Zahlungsdaten überschreiten das unterstützte Girocode-Format.',
};
const PRINT_EXPLANATION = 'T2med führt dieses Kennzeichen einmal für die Rechnung und ihre Mahndokumente. Daraus folgt kein eigener Drucknachweis für dieses einzelne Dokument.';

const dateFormat = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, day: '2-digit', month: '2-digit', year: 'numeric' });
const shortDateFormat = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, day: '2-digit', month: '2-digit' });
const timeFormat = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, dateStyle: 'medium', timeStyle: 'short' });
const countFormat = new Intl.NumberFormat('de-DE');

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const nonEmpty = (value) => typeof value === 'string' && value !== '';
const codeOf = (error) => (typeof error === 'string' ? error : (error?.code || error?.message || String(error)));
const validTime = (value) => typeof value === 'string' && !Number.isNaN(Date.parse(value));
const germanDate = (value) => (validTime(value) ? dateFormat.format(new Date(value)) : 'Unbekannt');
const germanTime = (value) => (validTime(value) ? timeFormat.format(new Date(value)) : 'Unbekannt');
const dateSuffix = (value) => (validTime(value) ? ` ${shortDateFormat.format(new Date(value))}` : '');
const typeOf = (item) => invoiceDocumentType(item.documentType);
const isInvoice = (item) => typeOf(item) === 'invoice';
const protectionLabel = (protection) => PROTECTION_LABELS[protectionMode(protection)];
// A save outcome is known only when the server named a refusal; a transport text that merely
// contains the digits (a port such as 4004) is no answer.
const KNOWN_SAVE_OUTCOME = /conflict|invalid|\b400\b|\b409\b/i;


// Writes a property only when it changes: the page header re-reads the page after every change
// of an attribute or text under it, which a long list makes expensive.
function put(node, property, value) {
  if (node[property] !== value) node[property] = value;
}

function checkbox(label, className) {
  const wrapper = element('label', `invoice-check ${className ?? ''}`.trim());
  const input = element('input');
  input.type = 'checkbox';
  wrapper.append(input, element('span', null, label));
  return { wrapper, input };
}

function labelled(label, control, className = 'ui-field') {
  const wrapper = element('label', className);
  wrapper.append(element('span', null, label), control);
  return wrapper;
}

function selectOf(entries) {
  const select = element('select');
  for (const [value, label] of entries) {
    const option = element('option', null, label);
    option.value = value;
    select.append(option);
  }
  return select;
}

// ---- building the view ---------------------------------------------------------------------------

function buildSettings() {
  const form = element('form', 'invoice-settings');
  form.noValidate = true;
  form.setAttribute('aria-label', 'Versandeinstellungen');
  form.append(element('h2', null, 'Versandeinstellungen'));

  const protection = element('fieldset', 'invoice-settings-protection');
  protection.append(element('legend', null, 'PDF-Schutz'));
  const radios = {};
  for (const mode of PROTECTION_MODES) {
    const wrapper = element('label', 'invoice-check');
    const input = element('input');
    input.type = 'radio';
    input.name = 'invoice-protection';
    input.value = mode;
    wrapper.append(input, element('span', null, PROTECTION_LABELS[mode]));
    radios[mode] = input;
    protection.append(wrapper);
  }
  const acknowledge = checkbox('Ich wähle bewusst einen unverschlüsselten PDF-Anhang.', 'invoice-settings-acknowledge');
  const protectionHelp = element('p', 'ui-supporting invoice-settings-help');
  protection.append(acknowledge.wrapper, protectionHelp);

  const schedule = element('fieldset', 'invoice-settings-schedule');
  schedule.append(element('legend', null, 'Versandzeitpunkt'));
  const mode = selectOf(Object.entries(SCHEDULE_LABELS));
  const delay = element('input');
  delay.type = 'number';
  Object.assign(delay, { min: '1', max: '10080', step: '1' });
  const time = element('input');
  time.type = 'time';
  const delayField = labelled('Wartezeit in Minuten (1–10.080)', delay);
  const timeField = labelled('Uhrzeit · Europe/Berlin', time);
  const scheduleNotice = element('p', 'ui-supporting invoice-settings-schedule-notice');
  schedule.append(labelled('Zeitpunkt', mode), delayField, timeField, scheduleNotice);

  const groups = element('fieldset', 'invoice-settings-groups');
  groups.append(element('legend', null, 'Erlaubte Privatabrechnungsgruppen'));
  const groupList = element('div', 'invoice-settings-group-list');
  groups.append(groupList);

  const templates = element('section', 'invoice-settings-templates');
  const templatesText = element('p', 'ui-supporting');
  const templatesButton = button('Mailvorlagen bearbeiten', 'invoice-templates-open');
  templates.append(element('h3', null, 'E-Mail-Texte'), templatesText, templatesButton);

  const actions = element('div', 'invoice-settings-actions');
  const discard = button('Verwerfen', 'invoice-settings-discard');
  const save = button('Versandeinstellungen speichern', 'invoice-settings-save', 'primary');
  save.type = 'submit';
  actions.append(discard, save);
  const footer = element('p', 'ui-supporting invoice-settings-footer');
  form.append(protection, schedule, groups, actions, footer, templates);
  return {
    form, radios, acknowledge: acknowledge.input, acknowledgeField: acknowledge.wrapper, protectionHelp, mode, delay, time,
    delayField, timeField, scheduleNotice, groupList, templates, templatesText, templatesButton, discard, save, footer,
  };
}

function buildFilters() {
  const form = element('form', 'invoice-filters');
  form.setAttribute('aria-label', 'Rechnungen filtern');
  form.setAttribute('role', 'search');
  const group = element('select', 'invoice-filter-group');
  const search = element('input', 'invoice-filter-search');
  search.type = 'search';
  search.maxLength = 128;
  const documentFilter = selectOf(INVOICE_DOCUMENT_FILTERS.map((value) => [value, DOCUMENT_FILTER_LABELS[value]]));
  documentFilter.classList.add('invoice-filter-document');
  const hidePrinted = checkbox('Gedruckte ausblenden', 'invoice-filter-printed');
  const printedHint = element('p', 'ui-supporting invoice-printed-hint');
  const groupField = labelled('Privatabrechnungsgruppe', group);
  const documentField = labelled('Dokumentart', documentFilter);
  form.append(groupField, labelled('Rechnungsnummer', search), documentField, hidePrinted.wrapper, printedHint);

  const further = element('details', 'invoice-further-filters');
  const summary = element('summary', null, 'Weitere Filter');
  further.append(summary);
  const boxes = {};
  for (const [name, legend, entries] of FILTER_GROUPS) {
    const fieldset = element('fieldset', `invoice-filter-${name}`);
    fieldset.append(element('legend', null, legend));
    boxes[name] = entries.map(([value, label]) => {
      const box = checkbox(label);
      box.input.value = value;
      box.input.dataset.filterGroup = name;
      fieldset.append(box.wrapper);
      return box.input;
    });
    further.append(fieldset);
  }
  const range = element('fieldset', 'invoice-filter-range');
  range.append(element('legend', null, 'Rechnungszeitraum'));
  const from = element('input');
  from.type = 'date';
  const to = element('input');
  to.type = 'date';
  range.append(labelled('Von', from), labelled('Bis', to));
  const reset = button('Filter zurücksetzen', 'invoice-filter-reset', 'text');
  further.append(range, element('p', 'ui-supporting', 'PAD-Rechnungen versendet die Abrechnungsstelle. Sie sind nur zur Ansicht sichtbar.'), reset);
  form.append(further);
  return {
    form, group, groupField, search, documentFilter, documentField, hidePrinted: hidePrinted.input, hidePrintedField: hidePrinted.wrapper,
    printedHint, further, summary, boxes, from, to, reset,
  };
}

function buildList() {
  const panel = element('section', 'invoice-list-panel');
  const blocked = element('p', 'ui-notice invoice-send-blocked');
  blocked.dataset.tone = 'error';
  const filters = buildFilters();
  const bulk = element('div', 'invoice-bulk');
  const bulkText = element('p', 'invoice-bulk-text');
  const sendSelection = button('Auswahl senden', 'invoice-send-selection', 'primary');
  const clearSelection = button('Auswahl aufheben', 'invoice-clear-selection');
  const hints = element('details', 'invoice-selection-hints');
  const hintsText = element('p', 'ui-supporting');
  hints.append(element('summary', null, 'Hinweise zur Auswahl'), hintsText);
  bulk.append(bulkText, sendSelection, clearSelection, hints);
  const empty = element('p', 'invoice-list-empty');
  const table = element('table', 'invoice-table');
  table.setAttribute('aria-label', 'Rechnungen');
  const head = element('thead');
  const headRow = element('tr');
  const selectAll = element('input', 'invoice-select-all');
  selectAll.type = 'checkbox';
  selectAll.setAttribute('aria-label', 'Alle angezeigten auswählen');
  const selectCell = element('th', 'invoice-col-select');
  selectCell.append(selectAll);
  headRow.append(selectCell, ...['Datum', 'Nummer', 'Empfänger', 'Status', 'Aktionen', 'Details'].map((label) => element('th', null, label)));
  head.append(headRow);
  const body = element('tbody');
  table.append(head, body);
  const paging = element('div', 'invoice-paging');
  const pagingText = element('p', 'invoice-paging-text');
  const more = button('Weitere laden', 'invoice-load-more');
  paging.append(pagingText, more);
  panel.append(blocked, filters.form, bulk, empty, table, paging);
  return { panel, blocked, filters, bulk, bulkText, sendSelection, clearSelection, hintsText, empty, table, selectAll, body, paging, pagingText, more };
}

function buildHistory() {
  const panel = element('section', 'invoice-history-panel');
  const warning = element('p', 'ui-notice invoice-history-warning');
  warning.dataset.tone = 'warning';
  const empty = element('p', 'invoice-history-empty', 'Noch kein Versandauftrag nachgewiesen.');
  const table = element('table', 'invoice-history-table');
  table.setAttribute('aria-label', 'Versandstatus');
  const head = element('thead');
  const row = element('tr');
  row.append(...['Rechnung', 'Empfänger', 'SMS', 'E-Mail', 'Zeitpunkt', 'Aktion'].map((label) => element('th', null, label)));
  head.append(row);
  const body = element('tbody');
  table.append(head, body);
  panel.append(element('h2', null, 'Versandstatus'),
    element('p', 'ui-supporting', 'SMS und E-Mail werden getrennt angezeigt. „Angenommen“ bestätigt die Übernahme, nicht die Zustellung.'),
    warning, empty, table);
  return { panel, warning, empty, table, body };
}

function buildView(host) {
  const intro = element('div', 'page-intro');
  const copy = element('div');
  copy.append(element('h1', null, 'Rechnungen'), element('p', 'intro-copy',
    'Private Rechnungen, Zahlungserinnerungen und Mahnungen aus T2med als geschütztes PDF per E-Mail senden.'));
  intro.append(copy);

  const tabs = element('div', 'invoice-tabs');
  tabs.setAttribute('role', 'tablist');
  tabs.setAttribute('aria-label', 'Rechnungen');
  const tabButtons = {};
  const panels = {};
  for (const name of TABS) {
    const tab = element('button', 'invoice-tab', TAB_LABELS[name]);
    tab.type = 'button';
    tab.id = `invoice-${name}-tab`;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', `invoice-${name}-panel`);
    tabButtons[name] = tab;
    tabs.append(tab);
  }
  const status = element('div', 'invoice-status');
  status.setAttribute('role', 'status');
  const statusText = element('p', 'invoice-status-text');
  // The time of the list stands apart from the status: it shows exactly while the status is a
  // notice of the page header, and then takes the place of the header's empty "Stand: —".
  const stand = element('p', 'invoice-status-stand');
  const details = element('details', 'invoice-status-code');
  const code = element('code');
  details.append(element('summary', null, 'Technische Details'), code);
  status.append(statusText, details);

  const reload = pageGlobals.actionButtons()?.actionButton
    ? pageGlobals.actionButtons().actionButton('refresh', { label: 'Neu laden', variant: 'secondary', ariaLabel: 'Rechnungen neu laden' })
    : button('Neu laden', null);
  reload.setAttribute('aria-label', 'Rechnungen neu laden');
  reload.classList.add('invoice-reload');
  const check = button('Status prüfen', 'invoice-check-status');
  const forget = button('Versandversuch verwerfen', 'invoice-forget-attempt');
  forget.hidden = true;
  const actions = element('div', 'invoice-actions');
  actions.append(check, forget, reload);

  const list = buildList();
  const history = buildHistory();
  const settings = buildSettings();
  const body = element('div', 'invoice-body');
  for (const [name, panel] of [['list', list.panel], ['history', history.panel], ['settings', settings.form]]) {
    const holder = element('div', 'invoice-panel');
    holder.id = `invoice-${name}-panel`;
    holder.setAttribute('role', 'tabpanel');
    holder.setAttribute('aria-labelledby', `invoice-${name}-tab`);
    holder.append(panel);
    panels[name] = holder;
    body.append(holder);
  }
  host.replaceChildren(intro);
  return { intro, tabs, tabButtons, panels, status, statusText, stand, details, code, reload, check, forget, actions, list, history, settings, body };
}

// ---- the view --------------------------------------------------------------------------------------

const handles = new WeakMap();

// The attempt journal of the desktop shell; a page without the desktop bridge sends nothing.
const shellJournal = (api) => (api?.native === true && pageGlobals.bridge()
  ? attemptJournal(pageGlobals.bridge().core.invoke) : null);

// ---- parts that read nothing of the view's state -------------------------------------------------

function stageOf(step) {
  if (step === 'prepare' || step === 'batch-preview') return 'Vorschau';
  if (step === 'history') return 'Versandstatus';
  if (step === 'options' || step === 'settings') return 'Einstellungen';
  return '';
}

const faultAttempt = (fault, id) => ({ id, key: null, parent: null, smsRequired: false, jobId: null, recovered: true, fault });

function checkedOptions(answer) {
  if (!isObject(answer) || answer.available !== true || !isObject(answer.settings) || !Array.isArray(answer.groups)) {
    throw new Error('invoice_options_invalid');
  }
  return answer;
}

const keyOf = (item) => invoiceDocumentKey(item);

function printPresentation(item) {
  const indicator = item.printIndicator;
  if (isObject(indicator) && indicator.scope === 'invoice_family' && [true, false, null].includes(indicator.value)) {
    const word = indicator.value === true ? 'gesetzt' : (indicator.value === false ? 'nicht gesetzt' : 'unbekannt');
    return {
      text: `Druckkennzeichen ${word}`, title: `Druckkennzeichen ${word}. ${PRINT_EXPLANATION}`,
      shown: !(indicator.value === false && isInvoice(item)), detail: `Gemeinsames T2med-Druckkennzeichen: ${word}`, shared: true,
    };
  }
  const text = item.printed === true ? 'Gedruckt' : (item.printed === false ? 'Nicht gedruckt' : 'Druckstatus unbekannt');
  return { text, title: text, shown: item.printed !== false, detail: `Druckstatus: ${text}`, shared: false };
}

function cell(label, ...content) {
  const node = element('td');
  node.dataset.label = label;
  node.append(...content);
  return node;
}

function selectLabel(item) {
  const number = nonEmpty(item.number) ? item.number : 'ohne Nummer';
  return isInvoice(item) ? `Rechnung ${number} auswählen` : `${invoiceDocumentLabel(item.documentType)} zu Rechnung ${number} auswählen`;
}

function appendPaymentDetails(section, payment) {
  let details = null;
  if (isObject(payment?.details)) {
    try {
      details = validateInvoicePayment(payment.details);
    } catch {
      section.append(element('p', 'ui-notice', 'Zahlungsdaten konnten nicht bestätigt werden. Angaben im beigefügten Dokument prüfen.'));
    }
  }
  if (details) {
    const block = element('dl', 'invoice-payment');
    const fact = (label, value) => block.append(element('dt', null, label), element('dd', null, value));
    fact('Empfänger', details.payee);
    fact('IBAN', details.iban);
    fact('BIC', details.bic || '—');
    fact('Betrag (EUR)', details.amountEuro === null ? 'Höhe des Betrags bitte dem beigefügten Dokument entnehmen.' : details.amountEuro.replace('.', ','));
    fact('Verwendungszweck', details.remittance);
    section.append(element('h4', null, 'Zahlungsdaten'), block);
    const amounts = dunningAmountTexts(details, payment.dunningAmounts);
    if (amounts) {
      const dunning = element('dl', 'invoice-dunning-amounts');
      dunning.append(element('dt', null, 'Rechnungsbetrag (EUR)'), element('dd', null, amounts.invoice),
        element('dt', null, 'Mahngebühr (EUR)'), element('dd', null, amounts.fee),
        element('dt', null, 'Gesamtbetrag (EUR)'), element('dd', null, amounts.total));
      section.append(element('h4', null, 'Beträge aus dem Mahnungs-PDF'), dunning);
    }
  }
  const reason = payment?.reason;
  if (typeof reason === 'string' && (reason.startsWith('invoice_dunning_pdf_') || reason === 'invoice_payment_qr_unavailable')) {
    const text = PAYMENT_REASONS[reason] ?? 'Der aktuelle Mahnungsbeleg konnte nicht sicher geprüft werden.';
    section.append(element('p', 'ui-notice invoice-girocode-missing', `Kein Girocode für diese Mahnung. ${text} Bitte die Beträge im beigefügten PDF prüfen.`));
  }
  return details;
}

function countLabelFor(preview, n) {
  return preview.items.some((item) => invoiceDocumentType(item.documentType) !== 'invoice')
    ? quantityLabel(n, 'Dokument', 'Dokumente') : quantityLabel(n, 'Rechnung', 'Rechnungen');
}

// The frame of every action: who is signed in and whether the view may act, the requests and
// dialogs, the status line, the run of one action at a time and the reset after a change of
// practice or session.
function viewFrame(view) {
  const { api, ui, filters, form, state } = view;

  // ---- identity and guards ----

  function identityNow() {
    const actor = api.actor ?? {};
    const site = practiceContextFor(api).site;
    const identity = api.identity ?? {};
    const connection = state.connection ?? {};
    return JSON.stringify([actor.licenseId, actor.groupId, actor.userId, actor.username, actor.stationId, site?.id, site?.bsnr,
      identity.licenseId, identity.epoch, connection.id, connection.address, connection.licenseId, connection.authenticationEpoch]
      .map((value) => value ?? null));
  }

  const allowed = () => !state.disposed && state.connected && nonEmpty(api.actor?.userId) && nonEmpty(api.actor?.groupId) &&
    !document.body.classList.contains('auth-checking');

  function checkIdentity() {
    if (identityNow() !== state.identity) reset();
  }

  function guard() {
    checkIdentity();
    return allowed();
  }

  const guardNoReset = () => identityNow() === state.identity && allowed();

  function current(generation) {
    checkIdentity();
    return !state.disposed && state.generation === generation && state.connected;
  }

  const flags = (name) => state.options?.[name] === true;
  const policy = () => consentMode();
  const readOnly = () => practiceContextFor(api).readOnly === true;
  const selectionLocked = () => state.busy || state.dirty || state.unclear || state.attempt !== null || !guardNoReset();

  // ---- requests and dialogs ----

  async function call(step, data) {
    state.lastStep = step;
    const generation = state.generation;
    const identity = state.identity;
    const stale = () => generation !== state.generation || identityNow() !== identity;
    let answer;
    try {
      answer = await api.request(BASE + step, data);
    } catch (error) {
      if (stale()) throw new Error('invoice_stale_context');
      throw error;
    }
    if (stale()) throw new Error('invoice_stale_context');
    return answer;
  }

  async function confirm(options) {
    const dialogs = pageGlobals.dialogs();
    if (typeof dialogs?.confirm !== 'function') throw new Error('invoice_dialog_missing');
    const generation = state.generation;
    state.confirming = true;
    const shown = dialogs.confirm(options);
    // The dialog this view opened carries the view's class.
    for (const dialog of document.querySelectorAll('dialog.nv-dialog[open]')) dialog.classList.add('invoice-confirmation');
    try {
      return (await shown) === true && generation === state.generation && !state.disposed;
    } finally {
      state.confirming = false;
    }
  }

  // ---- page status ----

  function message(tab, text, tone = 'info', code = null) {
    state.statuses[tab] = { text, tone, code };
    renderStatus();
  }

  function renderStatus() {
    const entry = state.statuses[state.tab] ?? { text: DEFAULT_STATUS[state.tab], tone: 'info', code: null };
    put(ui.statusText, 'textContent', entry.tone === 'error' ? `Fehler · ${entry.text}` : entry.text);
    put(ui.status.dataset, 'tone', entry.tone);
    put(ui.code, 'textContent', entry.code ?? '');
    put(ui.details, 'hidden', !entry.code);
    const standShown = state.tab === 'list' && state.stand !== null &&
      (['success', 'warning', 'error'].includes(entry.tone) || entry.text.length > 120);
    put(ui.stand, 'hidden', !standShown);
    put(ui.stand, 'textContent', standShown ? `Stand: ${timeFormat.format(state.stand)}` : '');
  }

  // ---- run frame ----

  async function multiPractice(error) {
    const code = codeOf(error);
    if (state.lastStep !== 'options' || !['kv_scope_unverified', 'invoice_scope_unverified'].includes(code)) return error;
    try {
      const profile = await api.request('/v1/t2med/practice');
      const groups = Array.isArray(profile?.groups) ? profile.groups : [];
      if (groups.length > 1 && groups.some((group) => group?.id === api.actor?.groupId)) return new Error('invoice_multi_practice_unavailable');
    } catch {
      // The original error stands.
    }
    return error;
  }

  async function report(error, tab, generation) {
    let failure = error;
    if (!state.attempt && !state.unclear) failure = await multiPractice(error);
    if (!current(generation)) return;
    const feedback = requestFeedback(failure, { feature: FEATURE, stage: stageOf(state.lastStep) });
    const shown = state.statuses[tab];
    if (state.historyReloadAfterBatch && state.acceptedInBatch && !state.attempt && shown?.tone === 'success') {
      message(tab, shown.text + T.historyFailedNote, 'warning', feedback.code);
      return;
    }
    let text = consentError(failure) ?? feedback.text;
    if (state.unclear) text = T.saveUnclear;
    else if (state.attempt) text = T.sendUnclear;
    message(tab, text, feedback.tone, feedback.code);
  }

  async function run(work) {
    if (!guard()) {
      message(state.tab, T.notConnected, 'warning');
      return;
    }
    if (state.busy) return;
    state.busy = true;
    const generation = state.generation;
    const tab = state.tab;
    view.refreshControls();
    try {
      await state.journalRead;
      if (current(generation)) await work(generation, tab);
    } catch (error) {
      if (current(generation)) await report(error, tab, generation);
    } finally {
      state.historyReloadAfterBatch = false;
      if (current(generation)) {
        state.busy = false;
        view.refreshControls();
        view.flushList();
      }
    }
  }

  // ---- reset ----

  function cancelListTimer() {
    if (state.listTimer !== null) clearTimeout(state.listTimer);
    state.listTimer = null;
  }

  function reset() {
    state.generation += 1;
    cancelListTimer();
    Object.assign(state, {
      options: null, snapshot: '', dirty: false, unclear: false, busy: false, items: [], keys: new Set(), byKey: new Map(), total: null,
      nextOffset: 0, more: false, listLoading: false, listQueued: false, stand: null, history: [], historyByDocument: historyIndex([]), historyFailed: false,
      selection: new Map(), marks: new Map(), accepted: new Set(), previewFailed: new Set(), quote: null, attempt: null,
      acceptedInBatch: false, statuses: {}, expanded: new Set(), listFilters: structuredClone(DEFAULT_LIST_FILTERS),
    });
    filters.group.replaceChildren();
    filters.search.value = '';
    for (const radio of Object.values(form.radios)) radio.checked = false;
    state.identity = identityNow();
    if (state.confirming) pageGlobals.dialogs()?.cancelAll?.();
    ui.body.hidden = true;
    view.redrawList('reset');
    view.forgetRows();
    view.historyRows.reset();
    message('list', T.reset, 'warning');
    view.refreshControls();
    state.journalRead = view.adoptJournal();
  }

  return {
    identityNow, checkIdentity, guard, guardNoReset, current, flags, policy, readOnly, selectionLocked, call, confirm,
    message, renderStatus, run, cancelListTimer, reset,
  };
}

// The send attempt in the desktop shell's attempt journal.
function attemptRecords(view) {
  const { journal, state } = view;

  // The journal's open attempt locks the view again after a restart or a change of session, until
  // the history names its outcome or the user removes it on purpose. A journal that cannot be read
  // locks it as well: an attempt may be open.
  async function adoptJournal() {
    if (journal === null) return;
    let attempt = null;
    try {
      const found = await journal.read('invoice');
      try {
        attempt = found === null ? null : invoiceAttemptOf(found);
      } catch {
        attempt = faultAttempt('invalid_attempt', found.id);
      }
    } catch (error) {
      attempt = faultAttempt(journalFailure(error), null);
    }
    if (attempt === null || state.disposed || state.attempt !== null) return;
    state.attempt = attempt;
    reportOpenAttempt();
    view.renderHistory();
  }

  function reportOpenAttempt() {
    if (state.attempt.fault) view.message('list', T.journalUnreadable, 'error');
    else view.message('list', T.sendUnclear, 'warning');
  }

  // On the disk before the request leaves; false when the journal cannot take it.
  async function recordAttempt(attempt) {
    try {
      await journal?.store('invoice', invoiceJournalRecord(attempt));
      return true;
    } catch {
      return false;
    }
  }

  // Nothing is sent that the journal did not take: sending stays locked until the view is loaded
  // again, when the journal is read anew.
  function refuseSending(tab) {
    state.attempt = faultAttempt(JOURNAL_UNAVAILABLE, null);
    view.message(tab, T.journalUnreadable, 'error');
    view.renderHistory();
  }

  // The record of a settled attempt goes; one that stays after a failed removal locks the view
  // again after a restart, until the history settles it once more.
  function closeAttempt() {
    const { id } = state.attempt;
    state.attempt = null;
    journal?.clear('invoice', id).catch(() => {});
  }

  const forgettable = () => state.attempt?.recovered === true &&
    (state.attempt.id !== null || state.attempt.fault === JOURNAL_UNREADABLE);

  async function forgetAttempt() {
    await view.run(async (generation, tab) => {
      const attempt = state.attempt;
      if (!forgettable()) return;
      const ok = await view.confirm({
        title: 'Offenen Versandversuch verwerfen?',
        message: 'Ob dieses Dokument versendet wurde, ist nicht bestätigt. Bitte zuerst den Versandstatus prüfen und den Auftrag ' +
          'bei Bedarf durch Ihren Administrator abgleichen lassen. Ein bereits versendetes Dokument nicht erneut senden.',
        note: 'Entfernt nur den Eintrag auf diesem Arbeitsplatz.',
        confirmLabel: 'Versandversuch verwerfen',
      });
      if (!ok || state.attempt !== attempt) return;
      if (attempt.fault === JOURNAL_UNREADABLE) await journal.discard();
      else await journal.clear('invoice', attempt.id);
      state.attempt = null;
      view.message(tab, 'Offener Versandversuch verworfen.', 'info');
      view.renderHistory();
    });
  }

  return { adoptJournal, reportOpenAttempt, recordAttempt, refuseSending, closeAttempt, forgettable, forgetAttempt };
}

// The send settings form, and the load of the options that fill it.
function settingsForm(view) {
  const { api, ui, filters, form, state } = view;

  function chosenMode() {
    return PROTECTION_MODES.find((mode) => form.radios[mode].checked) ?? '';
  }

  function payload() {
    const mode = chosenMode();
    const scheduleMode = form.mode.value;
    const delay = Number(form.delay.value);
    return {
      version: state.options?.settings?.version,
      protection: mode ? { mode, unencryptedAcknowledged: mode === 'none' && form.acknowledge.checked } : null,
      schedule: {
        mode: scheduleMode,
        delayMinutes: scheduleMode === 'delayed' ? (form.delay.value === '' ? null : delay) : null,
        dailyTime: scheduleMode === 'daily' ? form.time.value : null,
        timeZone: TIME_ZONE,
      },
      privateGroupIds: Array.from(form.groupList.querySelectorAll('input:checked'), (input) => input.value),
    };
  }

  function settingsVisibility() {
    const mode = chosenMode();
    form.acknowledgeField.hidden = mode !== 'none';
    form.protectionHelp.textContent = PROTECTION_HELP[mode];
    form.delayField.hidden = form.mode.value !== 'delayed';
    form.timeField.hidden = form.mode.value !== 'daily';
    form.scheduleNotice.textContent = form.mode.value === 'manual'
      ? 'Manuell · jede Rechnung benötigt Ihre Versandbestätigung.'
      : (view.flags('automaticAvailable')
        ? 'Automatik verfügbar · Freigabe und serverseitige Versandbereitschaft sind erforderlich.'
        : 'Zeitplan konfigurierbar · Automatik noch nicht aktiviert. Es startet kein automatischer Versand.');
  }

  function fillSettings(options) {
    const { settings, groups } = options;
    const mode = settings.protection?.mode;
    for (const [name, radio] of Object.entries(form.radios)) radio.checked = name === mode;
    form.acknowledge.checked = settings.protection?.unencryptedAcknowledged === true;
    form.mode.value = Object.hasOwn(SCHEDULE_LABELS, settings.schedule?.mode) ? settings.schedule.mode : 'manual';
    form.delay.value = String(settings.schedule?.delayMinutes ?? 30);
    form.time.value = settings.schedule?.dailyTime ?? '09:00';
    const allowedIds = new Set(Array.isArray(settings.privateGroupIds) ? settings.privateGroupIds : []);
    if (groups.length === 0) {
      form.groupList.replaceChildren(element('p', 'ui-notice', 'Keine verifizierte Privatabrechnungsgruppe verfügbar. Bitte die Zuordnung prüfen.'));
    } else {
      form.groupList.replaceChildren(...groups.map((group) => {
        const box = checkbox(group.canEdit === false ? `${group.name} · Nur lesbar` : group.name);
        box.input.value = group.id;
        box.input.checked = allowedIds.has(group.id);
        box.input.disabled = group.canEdit === false;
        return box.wrapper;
      }));
    }
    const chosen = groups.filter((group) => allowedIds.has(group.id));
    const previous = filters.group.value;
    filters.group.replaceChildren(...chosen.map((group) => {
      const option = element('option', null, group.name);
      option.value = group.id;
      return option;
    }));
    if (chosen.some((group) => group.id === previous)) filters.group.value = previous;
    form.templatesText.textContent = view.flags('invoiceSmsTemplateAvailable')
      ? 'Betreff und Text für Rechnung, Zahlungserinnerung, 1. und 2. Mahnung sowie die SMS mit dem PDF-Passwort.'
      : 'Betreff und Text für Rechnung, Zahlungserinnerung, 1. und 2. Mahnung.';
    settingsVisibility();
    state.snapshot = JSON.stringify(payload());
    state.dirty = false;
    state.unclear = false;
    ui.body.hidden = false;
    if (settings.protection === null) view.selectTab('settings');
    if (options.sendEnabled === true) view.message('list', 'Rechnungen einzeln auswählen und Empfänger prüfen.', 'info');
    else view.message('list', `Versand gesperrt: ${sendBlockedText(options.disabledReason)}`, 'error');
    view.prepareFilters();
  }

  function settingsEdited() {
    if (!state.options) return;
    view.clearMarksAndSelection();
    view.dropQuote();
    settingsVisibility();
    state.dirty = JSON.stringify(payload()) !== state.snapshot;
    view.refreshControls();
  }

  async function saveSettings() {
    await view.run(async (generation, tab) => {
      if (view.readOnly()) return;
      const body = payload();
      if (!validSettings(body)) {
        view.message(tab, 'PDF-Schutz, bewusste Bestätigung, Privatgruppe und gültigen Zeitpunkt prüfen.', 'error');
        return;
      }
      const scope = practiceContextFor(api).siteRequired ? 'site' : 'practice';
      const ok = await view.confirm({
        title: 'Versandeinstellungen speichern?',
        message: practiceScopeLabel(practiceContextFor(api), scope),
        rows: [
          { label: 'PDF-Schutz', value: PROTECTION_LABELS[body.protection.mode] },
          { label: 'Zeitpunkt', value: SCHEDULE_LABELS[body.schedule.mode] },
        ],
        note: view.flags('automaticAvailable') ? 'Die serverseitige Freigabe bleibt erforderlich.' : 'Automatik noch nicht aktiviert. Speichern löst keinen Versand aus.',
        confirmLabel: 'Speichern',
      });
      if (!ok || !view.current(generation)) return;
      view.dropQuote();
      state.unclear = true;
      form.save.textContent = 'Wird gespeichert …';
      view.refreshControls();
      try {
        await view.call('settings', body);
        const options = checkedOptions(await view.call('options'));
        state.options = options;
        fillSettings(options);
        view.message(tab, 'Versandeinstellungen gespeichert.', 'success');
        pageGlobals.dialogs()?.saved?.({
          title: 'Versandeinstellungen gespeichert',
          message: 'Die Rechnungseinstellungen wurden gespeichert. Es wurde keine Rechnung versendet.',
        });
      } catch (error) {
        if (view.current(generation)) {
          if (KNOWN_SAVE_OUTCOME.test(codeOf(error))) state.unclear = false;
          else view.message(tab, T.saveUnclear, 'error');
        }
        throw error;
      } finally {
        form.save.textContent = 'Versandeinstellungen speichern';
      }
    });
  }

  async function discardSettings() {
    if (!state.options || !state.dirty || state.busy || state.unclear) return;
    const ok = await view.confirm({ title: 'Änderungen verwerfen?', message: 'Der zuletzt geladene Stand wird wiederhergestellt.', confirmLabel: 'Verwerfen' });
    if (ok && state.options) fillSettings(state.options);
    view.refreshControls();
  }

  // ---- loading ----

  async function load() {
    // An attempt taken from the journal at start still needs the options; then the history settles it.
    if (state.attempt && state.options) {
      await view.checkStatus();
      return;
    }
    await view.run(async (generation) => {
      view.cancelListTimer();
      state.listQueued = false;
      ui.reload.setAttribute('aria-busy', 'true');
      try {
        view.message('list', T.loading, 'info');
        if (state.dirty && !state.unclear) {
          const ok = await view.confirm({
            title: 'Änderungen verwerfen?',
            message: 'Die ungespeicherten Versandeinstellungen werden durch den gespeicherten Stand ersetzt.',
            confirmLabel: 'Neu laden',
          });
          if (!ok || !view.current(generation)) return;
        }
        view.clearMarksAndSelection();
        const options = checkedOptions(await view.call('options'));
        state.options = options;
        view.dropQuote();
        fillSettings(options);
        view.emptyList(T.listLater);
        state.listQueued = true;
        try {
          await view.loadHistory();
        } catch (error) {
          if (view.current(generation)) state.historyFailed = true;
          throw error;
        }
        if (state.attempt) view.reportOpenAttempt();
      } finally {
        ui.reload.removeAttribute('aria-busy');
      }
    });
  }

  return { settingsEdited, saveSettings, discardSettings, load };
}

// The list's pages: loaded when the list is shown, one page after the other.
function listPages(view) {
  const { host, ui, filters, state } = view;

  function listSnapshotValues() {
    return {
      group: filters.group.value,
      search: filters.search.value,
      hidePrinted: filters.hidePrinted.checked,
      documentFilter: filters.documentFilter.value,
      filters: state.listFilters,
    };
  }

  const listSnapshot = () => JSON.stringify([listSnapshotValues(), documentFilterOn(state.options), documentTypesOn(state.options),
    view.flags('invoiceListPaging'), view.flags('invoiceListFiltersAvailable')]);

  function emptyList(text) {
    state.items = [];
    state.keys = new Set();
    state.byKey = new Map();
    state.total = null;
    state.more = false;
    state.nextOffset = 0;
    view.redrawList('reset');
    view.forgetRows();
    ui.list.empty.textContent = text;
    ui.list.empty.hidden = false;
    ui.list.table.hidden = true;
    view.updateBulk();
  }

  function queueList(delay = 0) {
    if (state.disposed || state.selection.size > 0 || state.quote !== null) return;
    view.cancelListTimer();
    state.listQueued = true;
    if (delay > 0) {
      state.listTimer = setTimeout(() => {
        state.listTimer = null;
        flushList();
      }, delay);
    } else {
      flushList();
    }
  }

  function listVisible() {
    const shown = !host.hidden && (!host.classList.contains('view') || host.classList.contains('active-view'));
    return shown && document.body.classList.contains('dashboard-mode') && state.tab === 'list';
  }

  function flushList() {
    if (!state.listQueued || state.listTimer !== null || state.busy || !state.options || !listVisible() || !view.guardNoReset()) return;
    if (state.dirty || state.unclear || state.attempt || state.selection.size > 0 || state.quote !== null) return;
    state.listQueued = false;
    if (!filters.group.value) {
      emptyList(T.noGroup);
      return;
    }
    view.run(loadList);
  }

  function pageMatcher() {
    if (!documentFilterOn(state.options)) return null;
    const filter = filters.documentFilter.value;
    return (type) => invoiceMatchesDocumentFilter(type, filter);
  }

  function acceptItems(answer) {
    if (!validListItems(answer?.items, state.options, pageMatcher())) throw new Error('invoice_list_invalid');
    return dedupe(answer.items, state.keys);
  }

  const loadedText = () => `${state.items.length}${state.total !== null ? ` von ${state.total}` : ''}`;

  async function loadList(generation) {
    state.listLoading = true;
    try {
      emptyList(T.loading);
      view.message('list', T.loading, 'info');
      const snapshot = listSnapshot();
      const values = listSnapshotValues();
      const answer = await view.call('list', listRequest(values, state.options, 0));
      if (listSnapshot() !== snapshot) return;
      const fresh = acceptItems(answer);
      state.stand = new Date();
      const page = acceptPage(answer, { paging: view.flags('invoiceListPaging'), expected: 0, total: null });
      state.items = fresh;
      view.indexItems(fresh);
      state.total = page.total;
      state.nextOffset = page.nextOffset;
      state.more = page.more;
      view.renderList();
      if (!state.historyFailed) view.renderHistory();
      if (!(await loadRemaining(generation, snapshot, values))) return;
      let text;
      if (state.items.length === 0) {
        text = 'Keine Rechnungen gefunden. Filter oder Privatgruppe prüfen.';
      } else {
        const count = countLabel(state.items, state.total ?? state.items.length);
        text = `${state.total !== null && state.total > state.items.length ? `${state.items.length} von ${count}` : count} geladen. ` +
          (view.flags('directPreviewAvailable') ? 'Vorschau auswählen.'
            : 'Direkte Vorschau ist gerade nicht verfügbar. Empfänger vor der Vorschau freigeben. Bitte wenden Sie sich für die direkte Vorschau an Ihren Administrator.');
      }
      if (state.historyFailed) view.message('list', `${text} Der Versandstatus konnte nicht geladen werden. Bitte „Versandstatus“ öffnen.`, 'warning');
      else view.message('list', text, 'info');
    } finally {
      state.listLoading = false;
    }
  }

  async function loadRemaining(generation, snapshot, values) {
    for (let pages = 0; state.more && pages < MAX_FURTHER_PAGES; pages += 1) {
      if (!view.current(generation) || listSnapshot() !== snapshot) return false;
      view.message('list', `${loadedText()} Rechnungen geladen, weitere werden geladen …`, 'info');
      const expected = state.nextOffset;
      let answer;
      try {
        answer = await view.call('list', listRequest(values, state.options, expected));
      } catch (error) {
        if (!view.current(generation) || listSnapshot() !== snapshot) return false;
        view.message('list', `${loadedText()} geladen. Weitere Rechnungen konnten nicht geladen werden; bitte „Weitere laden“ wählen.`, 'warning',
          requestFeedback(error, { feature: FEATURE }).code);
        return false;
      }
      if (listSnapshot() !== snapshot) return false;
      const page = acceptPage(answer, { paging: true, expected, total: state.total });
      if (page.start !== expected) return false;
      const fresh = acceptItems(answer);
      state.items.push(...fresh);
      view.indexItems(fresh);
      state.nextOffset = page.nextOffset;
      state.more = page.more;
      view.appendRows();
    }
    return true;
  }

  async function loadMore() {
    await view.run(async (generation) => {
      const first = state.items.length;
      const snapshot = listSnapshot();
      state.listLoading = true;
      try {
        if (!(await loadRemaining(generation, snapshot, listSnapshotValues()))) return;
      } finally {
        state.listLoading = false;
      }
      view.listRows.reveal(first)?.querySelector('button, input')?.focus();
      view.message('list', `${loadedText()} geladen.`, 'info');
    });
  }

  return { emptyList, queueList, listVisible, flushList, loadedText, loadMore };
}

// The list's filters; a change clears the selection and loads the list anew.
function filterControls(view) {
  const { filters, state } = view;

  function prepareFilters() {
    const groups = filters.group.options.length;
    filters.groupField.hidden = groups <= 1;
    filters.documentField.hidden = !documentFilterOn(state.options);
    const printed = view.flags('printedFilterAvailable');
    if (!printed) filters.hidePrinted.checked = false;
    else if (!filters.hidePrinted.dataset.touched) filters.hidePrinted.checked = true;
    if (printed && state.options?.printIndicatorScope === 'invoice_family') {
      filters.printedHint.textContent = 'Nur Originalrechnungen mit gesetztem Druckkennzeichen werden ausgeblendet. Zahlungserinnerungen und Mahnungen bleiben sichtbar.';
      delete filters.printedHint.dataset.tone;
    } else if (printed) {
      filters.printedHint.textContent = 'Unbekannter Druckstatus bleibt sichtbar.';
      delete filters.printedHint.dataset.tone;
    } else {
      filters.printedHint.textContent = 'Druckfilter ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator. Gedruckte Rechnungen werden nicht ausgeblendet.';
      filters.printedHint.dataset.tone = 'warning';
    }
    filters.further.hidden = !view.flags('invoiceListFiltersAvailable');
    writeFilterBoxes();
  }

  function writeFilterBoxes() {
    for (const [name, boxes] of Object.entries(filters.boxes)) {
      for (const box of boxes) box.checked = state.listFilters[name].includes(box.value);
    }
    filters.from.value = state.listFilters.from;
    filters.to.value = state.listFilters.to;
    const changed = FILTER_GROUPS.filter(([name]) => JSON.stringify([...state.listFilters[name]].sort()) !== JSON.stringify([...DEFAULT_LIST_FILTERS[name]].sort())).length +
      (state.listFilters.from ? 1 : 0) + (state.listFilters.to ? 1 : 0);
    filters.summary.textContent = changed > 0 ? `Weitere Filter · ${changed} geändert` : 'Weitere Filter';
    filters.reset.hidden = changed === 0;
  }

  // A filter change: selection, marks, preview failures, quote and items go.
  function clearSelection(text) {
    view.clearMarksAndSelection();
    state.previewFailed.clear();
    view.dropQuote();
    view.emptyList(text);
    view.message('list', text, 'info');
  }

  const filtersLoadable = () => view.guardNoReset() && (!state.busy || state.listLoading) && !state.dirty && !state.unclear && !state.attempt &&
    state.options !== null;
  let remembered = { group: '', search: '', documentFilter: 'all', hidePrinted: true };

  function filterChanged(source) {
    if (!filtersLoadable()) {
      filters.group.value = remembered.group;
      filters.search.value = remembered.search;
      return;
    }
    if (!INVOICE_DOCUMENT_FILTERS.includes(filters.documentFilter.value)) filters.documentFilter.value = remembered.documentFilter;
    if (source === filters.hidePrinted) filters.hidePrinted.dataset.touched = 'true';
    remembered = { group: filters.group.value, search: filters.search.value, documentFilter: filters.documentFilter.value, hidePrinted: filters.hidePrinted.checked };
    clearSelection(T.filterChanged);
    queueListAlways(source === filters.search ? SEARCH_DELAY_MS : 0);
  }

  // A filter change during a page load queues the new list for when the load has stopped.
  function queueListAlways(delay) {
    if (state.listLoading) {
      view.cancelListTimer();
      state.listQueued = true;
      state.listTimer = setTimeout(() => {
        state.listTimer = null;
        view.flushList();
      }, delay);
      return;
    }
    view.queueList(delay);
  }

  function furtherFilterChanged(target) {
    if (!filtersLoadable()) {
      writeFilterBoxes();
      return;
    }
    const next = structuredClone(state.listFilters);
    if (target.dataset.filterGroup) {
      const name = target.dataset.filterGroup;
      const values = filters.boxes[name].filter((box) => box.checked).map((box) => box.value);
      // A group never becomes empty.
      if (values.length === 0) {
        target.checked = true;
        return;
      }
      next[name] = values;
    } else {
      next.from = filters.from.value;
      next.to = filters.to.value;
      if (next.from && next.to && next.from > next.to) {
        if (target === filters.from) next.to = next.from;
        else next.from = next.to;
      }
    }
    state.listFilters = next;
    writeFilterBoxes();
    clearSelection(T.filterChanged);
    queueListAlways(0);
  }

  return {
    prepareFilters, writeFilterBoxes, clearSelection, filtersLoadable, filterChanged, queueListAlways,
    furtherFilterChanged,
  };
}

// Which documents may be selected, and the selection itself.
function selectionRules(view) {
  const { state } = view;

  const hasDelivery = (item) => state.accepted.has(keyOf(item)) || nonEmpty(item.delivery?.jobId) ||
    historyHoldsDocument(state.historyByDocument, item);

  function indexItems(items) {
    for (const item of items) state.byKey.set(keyOf(item), item);
  }
  // `consentPolicy`: the consent rule in force, which a pass over the whole list reads once.
  const normalSelectable = (item, consentPolicy = view.policy()) => consentEligible(item, { policy: consentPolicy }) &&
    item.cancelled !== true && !hasDelivery(item) && !state.marks.has(keyOf(item));
  const parentOf = (item) => resendParent(item, { options: state.options, index: state.historyByDocument, marks: state.marks });
  const loadedItem = (key) => state.byKey.get(key) ?? null;

  function entryOf(item, parent = null) {
    return {
      invoiceId: item.invoiceId,
      revision: item.revision,
      ...invoiceDocumentFields(item.documentType),
      ...(parent ? { resendOfJobId: parent } : {}),
    };
  }

  const entryValid = (key, entry) => {
    const item = loadedItem(key);
    if (!item) return false;
    return entry.resendOfJobId ? parentOf(item) === entry.resendOfJobId : normalSelectable(item);
  };

  function clearMarksAndSelection() {
    state.selection.clear();
    // A row whose mark goes may become selectable again.
    for (const key of state.marks.keys()) state.touchedRows.add(key);
    state.marks.clear();
  }

  function toggleRow(item, ticked) {
    const key = keyOf(item);
    // The box shows the selection again, also when the click was refused.
    state.touchedRows.add(key);
    if (view.guard() && !view.selectionLocked() && view.flags('bulkSendAvailable')) {
      if (!ticked) state.selection.delete(key);
      else if (normalSelectable(item) && state.selection.size < SELECTION_MAX) state.selection.set(key, entryOf(item));
    }
    view.refreshControls();
  }

  function toggleAll(ticked) {
    // The box of all rows shows the selection again, also when the click was refused.
    state.listControls = '';
    if (view.guard() && !view.selectionLocked() && view.flags('bulkSendAvailable')) {
      const consentPolicy = view.policy();
      for (const item of state.items) {
        if (!normalSelectable(item, consentPolicy)) continue;
        const key = keyOf(item);
        if (!ticked) state.selection.delete(key);
        else if (state.selection.size < SELECTION_MAX && !state.selection.has(key)) state.selection.set(key, entryOf(item));
      }
    }
    view.refreshControls();
  }

  function reselect(item) {
    if (!view.guard() || view.selectionLocked() || !view.flags('bulkSendAvailable')) return;
    if (state.selection.size >= SELECTION_MAX) {
      view.message('list', `Höchstens ${SELECTION_MAX} Dokumente je Versand auswählen.`, 'warning');
      return;
    }
    const parent = parentOf(item);
    if (parent) state.selection.set(keyOf(item), entryOf(item, parent));
    view.refreshControls();
  }

  return {
    indexItems, normalSelectable, parentOf, loadedItem, entryValid, clearMarksAndSelection, toggleRow, toggleAll,
    reselect,
  };
}

// The list's rows, drawn through the list window, and the summary above them.
function listTable(view) {
  const { host, ui, state } = view;

  // The list's rows near the view; a row that leaves takes its controls along.
  const listRows = listWindow({
    body: ui.list.body,
    columns: 7,
    count: () => state.items.length,
    keyAt: (index) => keyOf(state.items[index]),
    draw: (index) => rowsOf(state.items[index]),
    dropped: (key) => {
      state.rowNodes.delete(key);
      state.shownTicked.delete(key);
    },
    drawn: rowsDrawn,
  });

  function rowState(item) {
    const key = keyOf(item);
    const blocked = !view.normalSelectable(item);
    const last = latestDelivery(item, { index: state.historyByDocument });
    const reasons = Array.isArray(item.reasons) ? item.reasons : [];
    const external = reasons.includes('invoice_pad_external') ? ['invoice_pad_external', 'Über Abrechnungsstelle']
      : (reasons.includes('invoice_bg_recipient_unsupported') ? ['invoice_bg_recipient_unsupported', 'BG-Rechnung'] : null);
    let shown;
    if (state.accepted.has(key)) shown = { long: 'Angenommen · keine Zustellbestätigung', label: `Angenommen${dateSuffix(last?.createdAt)}`, tone: 'ready' };
    else if (item.cancelled === true) shown = { long: 'Storniert', label: 'Storniert', tone: 'neutral' };
    else if (external && !last) shown = { long: reasonText(external[0]), label: external[1], tone: 'neutral' };
    else if (last) {
      shown = {
        long: `E-Mail: ${stateLabel(last.mailState)}`,
        label: last.mailState === 'accepted' ? `Angenommen${dateSuffix(last.createdAt)}` : shortStateLabel(last.mailState).split(' · ')[0],
        tone: stateTone(last.mailState),
      };
    } else if (blocked) shown = { long: 'Gesperrt · Details prüfen', label: 'Gesperrt', tone: 'warning' };
    else shown = { long: 'Bereit zur Vorschau', label: 'Bereit', tone: 'ready' };
    if (!blocked && state.previewFailed.has(key)) shown = { ...shown, label: 'Vorschau fehlgeschlagen', tone: 'warning' };
    const mark = state.marks.get(key);
    if (mark !== undefined) shown = { ...shown, ...batchMarkLabel(mark, dateSuffix(new Date().toISOString())) };
    return { ...shown, blocked, last };
  }

  function detailsRow(item, shown, print) {
    const row = element('tr', 'invoice-details-row');
    const holder = element('td');
    holder.colSpan = 7;
    const chips = element('div', 'invoice-detail-chips');
    const chip = (text) => chips.append(element('span', 'ui-chip', text));
    chip(`Dokument: ${invoiceDocumentLabel(item.documentType)}`);
    if (Object.hasOwn(PAYMENT_LABELS, item.facts?.payment ?? '')) chip(`Zahlung: ${PAYMENT_LABELS[item.facts.payment]}`);
    chip(`Zahlung/Mahnabschluss: ${item.closed === true ? 'Abgeschlossen' : (item.closed === false ? 'Offen' : 'Unbekannt')}`);
    chip(print.detail);
    if (item.facts?.kind === 'pad') {
      chip(`PAD ${item.facts.exported === true ? 'exportiert' : (item.facts.exported === false ? 'nicht exportiert' : 'Exportstatus unbekannt')}`);
    }
    holder.append(chips);
    const key = keyOf(item);
    let line = 'Rechnungsdaten für Vorschau geprüft.';
    if (shown.blocked) line = shown.long;
    else if (state.previewFailed.has(key)) line = 'Vorschau fehlgeschlagen. Vorschau erneut öffnen.';
    holder.append(element('p', 'invoice-detail-state', line));
    if (print.shared) {
      const fold = element('details');
      fold.append(element('summary', null, 'Druckkennzeichen erläutern'), element('p', null, PRINT_EXPLANATION));
      holder.append(fold);
    }
    if (shown.last) {
      holder.append(element('p', null, `SMS: ${stateLabel(shown.last.smsState)}`), element('p', null, `Versandauftrag: ${germanTime(shown.last.createdAt)}`));
    }
    if (item.recipientKind === 'alternate') holder.append(element('p', null, 'Abweichender Rechnungsempfänger · dessen E-Mail hat Vorrang.'));
    for (const reason of Array.isArray(item.reasons) ? item.reasons : []) holder.append(element('p', 'invoice-detail-reason', reasonText(reason)));
    const mark = state.marks.get(key);
    if (mark !== undefined) holder.append(element('p', 'invoice-detail-mark', mark));
    if (shown.blocked && view.parentOf(item) && view.flags('bulkSendAvailable')) {
      const again = button('Erneut auswählen', 'invoice-reselect');
      again.disabled = view.selectionLocked();
      again.addEventListener('click', () => view.reselect(item));
      holder.append(again);
    }
    row.append(holder);
    return row;
  }

  function rowsOf(item) {
    const key = keyOf(item);
    const shown = rowState(item);
    const print = printPresentation(item);
    const row = element('tr', 'invoice-row');
    row.dataset.key = key;
    const box = element('input', 'invoice-select');
    box.type = 'checkbox';
    box.checked = state.selection.has(key);
    box.setAttribute('aria-label', selectLabel(item));
    box.addEventListener('change', () => view.toggleRow(item, box.checked));
    const number = element('div', 'invoice-number');
    number.append(element('strong', null, nonEmpty(item.number) ? item.number : 'Ohne Nummer'));
    if (!isInvoice(item)) number.append(element('small', null, invoiceDocumentLabel(item.documentType)));
    const who = element('div', 'invoice-recipient');
    who.append(element('span', 'invoice-recipient-name', nonEmpty(item.recipientName) ? item.recipientName : 'Empfänger ungeklärt'),
      element('span', 'invoice-recipient-email', nonEmpty(item.recipientEmail) ? item.recipientEmail : 'Keine E-Mail in T2med'));
    if (print.shown) {
      const mark = element('small', 'invoice-print-mark', print.text);
      mark.title = print.title;
      who.append(mark);
    }
    const badge = element('span', 'ui-status invoice-state', shown.label);
    badge.dataset.tone = shown.tone;
    badge.title = shown.long;
    const actions = element('div', 'invoice-row-actions');
    if (!shown.blocked) {
      const preview = button('Vorschau', 'invoice-preview-open');
      preview.addEventListener('click', () => view.prepare(item, { repeat: false }));
      actions.append(preview);
    } else if (view.parentOf(item)) {
      const again = button('Erneut senden', 'invoice-resend');
      again.addEventListener('click', () => view.prepare(item, { repeat: true }));
      actions.append(again);
    }
    const toggle = button('Details', 'invoice-details-toggle', 'text');
    toggle.setAttribute('aria-expanded', String(state.expanded.has(key)));
    // The details row exists only while it is open: a long list stays small.
    const details = state.expanded.has(key) ? [detailsRow(item, shown, print)] : [];
    toggle.addEventListener('click', () => {
      const open = !state.expanded.has(key);
      toggle.setAttribute('aria-expanded', String(open));
      if (open) {
        state.expanded.add(key);
        row.after(detailsRow(item, rowState(item), print));
      } else {
        state.expanded.delete(key);
        if (row.nextElementSibling?.classList.contains('invoice-details-row')) row.nextElementSibling.remove();
      }
    });
    state.rowNodes.set(key, { box, actions: [...actions.children] });
    state.touchedRows.add(key);
    const selectCell = cell('Auswahl', box);
    selectCell.className = 'invoice-col-select';
    row.append(selectCell, cell('Datum', germanDate(item.createdAt)), cell('Nummer', number), cell('Empfänger', who),
      cell('Status', badge), cell('Aktionen', actions), cell('Details', toggle));
    return [row, ...details];
  }

  // Items added at the end of the list: those that come within reach of the view are drawn.
  function appendRows() {
    redrawList('update');
    showTable();
  }

  function showTable() {
    const none = state.items.length === 0;
    put(ui.list.table, 'hidden', none);
    put(ui.list.empty, 'hidden', !none);
    if (none) ui.list.empty.textContent = 'Keine Rechnungen gefunden.';
    view.placePreview();
    updateBulk();
    view.refreshControls();
  }

  function renderList() {
    forgetRows();
    redrawList('reset');
    showTable();
  }

  // The list's items were replaced (`reset`) or grew at the end (`update`).
  function redrawList(how) {
    state.listVersion += 1;
    listRows[how]();
  }

  // Rows came into the document or left it: their controls are written, and the preview of a
  // listed document goes back under its row once that is drawn again.
  function rowsDrawn() {
    const quote = state.quote;
    if (quote && quote.origin !== 'history') {
      const drawnRow = ui.list.body.querySelector(`tr.invoice-row[data-key="${CSS.escape(quote.key)}"]`);
      const placed = host.querySelector(drawnRow ? '.invoice-preview-row' : '.invoice-preview-loose');
      if (!placed) view.placePreview();
    }
    view.refreshControls();
  }

  // The list rows are gone: none of their controls is shown or waits to be written.
  function forgetRows() {
    state.rowNodes.clear();
    state.shownTicked.clear();
    state.touchedRows.clear();
  }

  function updateBulk() {
    const count = countLabel(state.items, state.total ?? state.items.length);
    const groups = state.options?.groups ?? [];
    const only = groups.length === 1 ? ` · ${groups[0].name}` : '';
    const loaded = state.total !== null && state.total > state.items.length ? ` · ${state.items.length} geladen` : '';
    put(ui.list.bulkText, 'textContent', `${count}${only}${loaded} · ${state.selection.size} ausgewählt`);
    put(ui.list.sendSelection, 'hidden', state.selection.size === 0);
    put(ui.list.clearSelection, 'hidden', state.selection.size === 0);
    const documents = state.items.some((item) => !isInvoice(item)) ? 'Dokumente' : 'Rechnungen';
    put(ui.list.hintsText, 'textContent', view.flags('bulkSendAvailable')
      ? `${state.items.length} geladene Treffer · maximal ${SELECTION_MAX} je Versand. „Alle angezeigten auswählen“ wählt höchstens ${SELECTION_MAX} versandbereite neue ${documents} dieser gefilterten Liste. Für eine erneute Aufnahme in die Auswahl öffnen Sie die Details der Rechnung und wählen „Erneut auswählen“.`
      : 'Mehrfachauswahl ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.');
    const shownPaging = state.items.length > 0 && (state.more || (state.total !== null && state.total > state.items.length));
    put(ui.list.paging, 'hidden', !shownPaging);
    put(ui.list.pagingText, 'textContent', `${view.loadedText()} geladen`);
  }

  return { listRows, appendRows, renderList, redrawList, forgetRows, updateBulk };
}

// The preview of one document under its row in the list or the history, and its preparation.
function previewPanel(view) {
  const { api, host, ui, state } = view;

  const sourceItem = (quote) => view.loadedItem(quote.key) ??
    state.history.find((entry) => entry.jobId === quote.resendOfJobId && keyOf(entry) === quote.key) ?? null;

  function resendQuoteCurrent(quote) {
    const source = sourceItem(quote);
    return source !== null && view.parentOf(source) === quote.resendOfJobId;
  }

  function canSend() {
    const quote = state.quote;
    if (!quote || state.options?.sendEnabled !== true || quote.sendEnabled !== true) return false;
    if (!(Date.parse(quote.expiresAt) > Date.now())) return false;
    return !quote.resendOfJobId || resendQuoteCurrent(quote);
  }

  function dropQuote() {
    if (state.quote === null) return;
    state.quote = null;
    placePreview();
  }

  function previewElement(quote) {
    const section = element('section', 'invoice-preview');
    section.tabIndex = -1;
    const label = invoiceDocumentLabel(quote.documentType);
    const heading = quote.resendOfJobId
      ? (quote.documentType === 'invoice' ? 'Erneuter Versand · Vorschau' : `${label} erneut · Vorschau`)
      : (quote.documentType === 'invoice' ? 'Versandvorschau' : `${label} · Versandvorschau`);
    section.append(element('h3', null, heading));
    const facts = element('dl', 'invoice-preview-facts');
    const fact = (name, value) => facts.append(element('dt', null, name), element('dd', null, value));
    fact('Rechnung', quote.number ?? quote.invoiceNumber ?? '—');
    fact('Empfänger', nonEmpty(quote.recipientName) ? quote.recipientName : '—');
    fact('E-Mail', quote.to);
    fact('PDF-Schutz', protectionLabel(quote.protection));
    fact('PDF-Größe', `${countFormat.format(quote.pdfBytes)} Bytes`);
    fact('Vorschau gültig bis', germanTime(quote.expiresAt));
    section.append(facts);
    const sms = quote.sms;
    section.append(element('p', 'invoice-preview-sms', sms?.required
      ? `Passwort-SMS: ${quantityLabel(sms.parts, 'Teil', 'Teile')} · ${smsCostText(sms.costMicroEuro)} netto.`
      : 'Keine Passwort-SMS erforderlich.'));
    if (!isObject(quote.payment?.details)) {
      section.append(element('p', 'ui-notice', 'Keine vollständigen Zahlungsdaten verfügbar. Angaben im beigefügten Dokument prüfen.'));
    }
    if (!canSend()) {
      const reason = quote.disabledReason ?? state.options?.disabledReason;
      const notice = element('p', 'ui-notice invoice-preview-blocked',
        `Versand gesperrt: ${reason ? sendBlockedText(reason) : T.expired}`);
      notice.dataset.tone = 'error';
      if (reason) notice.title = `Code: ${reason}`;
      section.append(notice);
    }
    const send = button(`${label} senden`, 'invoice-send', 'primary');
    send.dataset.invoiceSend = '';
    send.addEventListener('click', () => view.sendQuote());
    section.append(send);
    const checksum = element('details', 'invoice-preview-checksum');
    checksum.append(element('summary', null, 'PDF-Prüfsumme'), element('code', null, quote.pdfSha256));
    section.append(checksum);
    const details = appendPaymentDetails(section, quote.payment);
    if (isObject(quote.presentation)) {
      try {
        const html = invoiceMailPreviewDocument({
          ...quote.presentation,
          subject: quote.subject,
          text: quote.text,
          ...(details ? { invoicePayment: details, invoicePaymentQrDataUrl: quote.payment.qrDataUrl ?? null } : {}),
        });
        const frame = element('iframe', 'invoice-preview-frame');
        frame.setAttribute('sandbox', '');
        frame.referrerPolicy = 'no-referrer';
        frame.title = 'Vollständige E-Mail-Vorschau';
        frame.srcdoc = html;
        section.append(frame);
      } catch {
        section.append(element('p', 'ui-notice', 'Das E-Mail-Layout ist gerade nicht verfügbar.'),
          element('p', 'invoice-preview-subject', quote.subject), element('p', 'invoice-preview-text', quote.text));
      }
    }
    return section;
  }

  function placePreview() {
    for (const old of host.querySelectorAll('.invoice-preview-row, .invoice-preview-loose')) old.remove();
    const quote = state.quote;
    if (!quote) return;
    const section = previewElement(quote);
    const row = element('tr', 'invoice-preview-row');
    const holder = element('td');
    holder.colSpan = 7;
    holder.append(section);
    row.append(holder);
    let anchor = null;
    if (quote.origin === 'history') {
      anchor = view.historyJobRow(quote.resendOfJobId);
    } else {
      const listRow = [...ui.list.body.querySelectorAll('tr.invoice-row')].find((node) => node.dataset.key === quote.key);
      const details = listRow?.nextElementSibling;
      anchor = details?.classList.contains('invoice-details-row') ? details : (listRow ?? null);
    }
    if (anchor) {
      anchor.after(row);
    } else {
      const loose = element('div', 'invoice-preview-loose');
      loose.append(section);
      (quote.origin === 'history' ? ui.history.panel : ui.list.panel).append(loose);
    }
    syncPreviewButton();
  }

  function syncPreviewButton() {
    const send = host.querySelector('[data-invoice-send]');
    if (send) send.disabled = !canSend() || state.busy || state.attempt !== null || state.dirty || state.unclear;
  }

  async function prepare(item, { repeat, origin = 'list' }) {
    await view.run(async (generation, tab) => {
      let parent = null;
      if (repeat) {
        parent = view.parentOf(item);
        if (!parent) return;
      } else if (!view.normalSelectable(item)) {
        return;
      }
      if (state.dirty || state.unclear || state.attempt) return;
      const key = keyOf(item);
      const direct = view.flags('directPreviewAvailable');
      if (!direct) {
        const ok = await view.confirm({
          title: 'Rechnungsempfänger freigeben',
          message: 'Bitte Empfänger und Berechtigung für den Rechnungsversand per E-Mail prüfen.',
          rows: [
            { label: 'Rechnung', value: item.number ?? item.invoiceNumber ?? '—' },
            { label: 'Empfänger', value: nonEmpty(item.recipientName) ? item.recipientName : 'Nicht verfügbar' },
            { label: 'E-Mail', value: item.recipientEmail ?? item.to ?? 'Nicht verfügbar' },
          ],
          note: item.recipientKind === 'alternate' ? 'Die E-Mail des abweichenden Rechnungsempfängers hat Vorrang.'
            : 'Die Vorschau wird erst nach Ihrer Empfängerfreigabe vorbereitet.',
          confirmLabel: 'Empfänger freigeben',
        });
        if (!ok) return;
      }
      const listed = state.items.find((entry) => keyOf(entry) === key && isObject(entry.consentDecision));
      const consentSource = listed ?? item;
      const review = (recipients) => reviewMissingConsent(api, recipients, { current: () => view.current(generation), confirm: view.confirm });
      let missingConfirmed = false;
      if (isObject(consentSource.consentDecision)) missingConfirmed = await review([consentItem(consentSource)]);
      if (!view.current(generation)) return;
      state.selection.clear();
      dropQuote();
      const body = {
        invoiceId: item.invoiceId,
        revision: item.revision,
        ...invoiceDocumentFields(item.documentType),
        ...(missingConfirmed ? { missingConsentConfirmed: true } : {}),
        ...(parent ? { resendOfJobId: parent } : {}),
        ...(direct ? {} : { recipientConsentConfirmed: true }),
      };
      const documentType = typeOf(item);
      let quote;
      try {
        try {
          quote = await view.call('prepare', body);
        } catch (error) {
          if (codeOf(error) !== 'consent_review_required' || isObject(consentSource.consentDecision) || view.policy() !== 'ask_missing') throw error;
          const ok = await review([{ ...item, consent: null }]);
          if (!ok || !view.current(generation)) return;
          quote = await view.call('prepare', { ...body, missingConsentConfirmed: true });
        }
        if (!validQuote(quote, { documentType })) throw new Error('invoice_quote_invalid');
      } catch (error) {
        if (!repeat && view.current(generation)) {
          state.previewFailed.add(key);
          view.renderList();
        }
        throw error;
      }
      if (state.options.disabledReason === 'invoice_crypto_unavailable' && protectionMode(quote.protection) !== 'none') {
        try {
          const again = checkedOptions(await view.call('options'));
          if (again.settings.version === state.options.settings.version &&
              again.settings.protection?.mode === state.options.settings.protection?.mode) {
            state.options = { ...state.options, sendEnabled: again.sendEnabled, disabledReason: again.disabledReason };
          }
        } catch {
          // The options as loaded stand.
        }
        if (!view.current(generation)) return;
      }
      if (!repeat && state.previewFailed.has(key)) {
        state.previewFailed.delete(key);
        view.message(tab, 'Vorschau erstellt. Empfänger und PDF-Schutz prüfen.', 'info');
      }
      state.quote = {
        ...structuredClone(quote),
        documentType,
        number: item.number ?? quote.invoiceNumber,
        key,
        resendOfJobId: parent,
        origin,
      };
      if (!repeat) view.renderList();
      else placePreview();
      host.querySelector('.invoice-preview')?.focus();
    });
  }

  return { resendQuoteCurrent, canSend, dropQuote, placePreview, syncPreviewButton, prepare };
}

// The send of one previewed document.
function singleSend(view) {
  const { journal, state } = view;

  function reportResolved(entry, tab) {
    if (entry.mailState === 'accepted') {
      view.message(tab, 'E-Mail vom Mailserver angenommen. Die Zustellung ist noch nicht bestätigt.', 'success');
      return;
    }
    const source = view.loadedItem(keyOf(entry)) ?? entry;
    view.message(tab, view.parentOf(source)
      ? 'Die E-Mail wurde abgelehnt. Mit „Erneut senden“ können Sie einen neuen Auftrag vorbereiten.'
      : 'Die E-Mail wurde abgelehnt.', 'warning');
  }

  async function sendQuote() {
    await view.run(async (generation, tab) => {
      if (state.attempt || state.dirty || state.unclear || !view.canSend()) return;
      const quote = state.quote;
      const label = invoiceDocumentLabel(quote.documentType);
      const repeat = Boolean(quote.resendOfJobId);
      const rows = [
        ...(quote.documentType === 'invoice' ? [] : [{ label: 'Dokument', value: label }]),
        { label: 'Rechnung', value: quote.number ?? '—' },
        { label: 'E-Mail', value: quote.to },
        { label: 'PDF-Schutz', value: protectionLabel(quote.protection) },
        ...(quote.sms?.required ? [{ label: 'Passwort-SMS netto', value: smsCostText(quote.sms.costMicroEuro) }] : []),
      ];
      let text;
      if (repeat) text = 'Für dieses Dokument besteht ein vorheriger Versandauftrag. Ein neuer Versand kann erneut E-Mail und kostenpflichtige Passwort-SMS auslösen.';
      else if (quote.documentType === 'invoice') text = 'Eine Rechnung per E-Mail an den freigegebenen Rechnungsempfänger senden.';
      else text = `${label} per E-Mail an den freigegebenen Rechnungsempfänger senden.`;
      const ok = await view.confirm({
        title: repeat ? `${label} erneut senden?` : `${label} senden?`,
        message: text,
        rows,
        note: 'Bei unklarem Ausgang ausschließlich den Versandstatus prüfen. Keine erneute Aussendung.',
        confirmLabel: `${label} senden`,
      });
      if (!ok || state.quote !== quote || !view.canSend() || state.attempt) return;
      // Stored before the request leaves: from here on nothing else is prepared or sent.
      const attempt = {
        id: crypto.randomUUID(), key: quote.key, parent: quote.resendOfJobId ?? null, smsRequired: quote.sms?.required === true, jobId: null,
      };
      if (!await view.recordAttempt(attempt)) {
        view.refuseSending(tab);
        return;
      }
      if (!view.current(generation) || state.attempt) {
        journal?.clear('invoice', attempt.id).catch(() => {});
        return;
      }
      state.attempt = attempt;
      view.refreshControls();
      let completed = false;
      try {
        const result = await view.call('send', { quoteId: quote.quoteId, confirmed: true, ...(repeat ? { resendConfirmed: true } : {}) });
        let sameType = false;
        try {
          sameType = invoiceDocumentType(result?.documentType) === quote.documentType;
        } catch {
          sameType = false;
        }
        if (!isObject(result) || !nonEmpty(result.jobId) || !sameType) throw new Error('invoice_send_unconfirmed');
        state.attempt.jobId = result.jobId;
        // Written before anything follows: a removal of the record (the send settled) must come
        // after this write, or the write would bring the record back.
        await view.recordAttempt(state.attempt);
        view.message(tab, `Versandauftrag erfasst. SMS: ${shortStateLabel(result.smsState)} · E-Mail: ${shortStateLabel(result.mailState)}. Status prüfen.`, 'warning');
        if (result.complete === true && result.mailState === 'accepted' && (!state.attempt.smsRequired || result.smsState === 'accepted')) {
          state.accepted.add(quote.key);
          view.closeAttempt();
          view.dropQuote();
          view.renderList();
          view.message(tab, 'Versand abgeschlossen · Übernahme bestätigt, Zustellung nicht bestätigt. Eine andere Rechnung kann einzeln geprüft werden.', 'success');
          completed = true;
        }
        const resolved = await view.loadHistory();
        if (resolved) reportResolved(resolved, tab);
      } catch (error) {
        if (!view.current(generation)) throw error;
        const { code } = requestFeedback(error, { feature: FEATURE });
        if (completed) {
          view.message(tab, 'Versandannahme bestätigt, Zustellung nicht bestätigt. Der Verlauf konnte nicht aktualisiert werden. Bitte „Status prüfen“ wählen.', 'warning', code);
        } else {
          view.message(tab, 'Versandausgang unklar. Nicht erneut senden oder vorbereiten. „Status prüfen“ verwenden und bei fehlendem Nachweis Ihren Administrator kontaktieren.', 'error', code ?? codeOf(error));
        }
      }
    });
  }

  return { reportResolved, sendQuote };
}

// The send history, which settles an open attempt, and its rows.
function sendHistory(view) {
  const { host, ui, state } = view;

  // The history's rows near the view, drawn only while its tab is shown.
  const historyRows = listWindow({
    body: ui.history.body,
    columns: 6,
    count: () => (state.historyStale ? 0 : state.history.length),
    keyAt: String,
    draw: (index) => [historyRow(state.history[index], view.selectionLocked())],
    drawn: historyRowsDrawn,
  });

  async function loadHistory() {
    const types = documentTypesOn(state.options);
    const answer = types ? await view.call('history', { includeDocuments: true }) : await view.call('history');
    const items = answer?.items;
    // A document type the view does not know makes the answer invalid, as one beyond the invoices
    // does without document types.
    const typed = (entry) => {
      try {
        return isObject(entry) && (invoiceDocumentType(entry.documentType) === 'invoice' || types);
      } catch {
        return false;
      }
    };
    if (!Array.isArray(items) || !items.every(typed)) throw new Error('invoice_history_invalid');
    state.historyFailed = false;
    state.history = items;
    state.historyByDocument = historyIndex(items);
    let resolved = null;
    if (state.attempt) {
      const entry = attemptResolution(state.attempt, items);
      if (entry) {
        const key = state.attempt.key;
        if (entry.mailState === 'accepted') state.accepted.add(key);
        else state.accepted.delete(key);
        const loaded = state.items.find((item) => keyOf(item) === key && item.delivery?.jobId === entry.jobId);
        if (loaded) loaded.delivery = { ...loaded.delivery, mailState: entry.mailState, smsState: entry.smsState };
        state.marks.delete(key);
        view.closeAttempt();
        state.quote = null;
        resolved = entry;
      }
    }
    for (const [key, entry] of state.selection) {
      if (!view.entryValid(key, entry)) state.selection.delete(key);
    }
    if (!state.attempt && state.quote?.resendOfJobId && !view.resendQuoteCurrent(state.quote)) state.quote = null;
    renderHistory();
    if (state.items.length > 0) view.renderList();
    else view.placePreview();
    view.refreshControls();
    return resolved;
  }

  async function checkStatus() {
    await view.run(async (generation, tab) => {
      const hadQuote = state.quote !== null;
      const attempt = state.attempt;
      const resolved = await loadHistory();
      if (resolved) view.reportResolved(resolved, tab);
      else if (state.attempt) {
        view.message(tab, attemptHistoryItem(attempt, state.history)
          ? 'Der Versandauftrag ist weiterhin unklar. Bitte lassen Sie ihn durch Ihren Administrator abgleichen.'
          : 'Zum letzten Versandversuch fehlt ein eindeutiger Eintrag. Bitte lassen Sie den Auftrag durch Ihren Administrator abgleichen.', 'warning');
      } else if (hadQuote && state.quote === null) {
        view.message(tab, 'Der Versandstatus hat sich geändert. Bitte prüfen Sie den aktuellen Auftrag.', 'warning');
      } else {
        view.message(tab, 'Versandstatus aktualisiert.', 'info');
      }
    });
  }

  function renderHistory() {
    const attempt = state.attempt;
    ui.history.warning.hidden = !attempt;
    ui.history.warning.textContent = attempt
      ? (attempt.jobId ? 'Vorhandenen Auftrag abgleichen. Eine erneute Aussendung ist in dieser Sitzung gesperrt.'
        : 'Letzte Versandantwort fehlt. Status abgleichen; keine neue Vorschau oder Aussendung starten.')
      : '';
    ui.history.empty.hidden = state.history.length > 0;
    ui.history.table.hidden = state.history.length === 0;
    // A long history is drawn only while its tab is shown, and then only near the view.
    state.historyStale = state.tab !== 'history';
    historyRows.reset();
    view.refreshControls();
  }

  const historyJobRow = (jobId) =>
    [...ui.history.body.querySelectorAll('tr.invoice-history-row')].find((node) => node.dataset.jobId === jobId) ?? null;

  // A resend preview stands under its job's row while that row is drawn, and loose below the
  // history while it is not.
  function historyRowsDrawn() {
    const quote = state.quote;
    if (quote?.origin === 'history') {
      const placed = host.querySelector(historyJobRow(quote.resendOfJobId) ? '.invoice-preview-row' : '.invoice-preview-loose');
      if (!placed) view.placePreview();
    }
    view.refreshControls();
  }

  function historyRow(entry, locked) {
    const row = element('tr', 'invoice-history-row');
    row.dataset.jobId = entry.jobId ?? '';
    const name = element('div');
    name.append(element('strong', null, nonEmpty(entry.invoiceNumber) ? entry.invoiceNumber : 'Rechnung'));
    const type = invoiceDocumentType(entry.documentType);
    if (type !== 'invoice') name.append(element('small', null, invoiceDocumentLabel(type)));
    if (nonEmpty(entry.resendOfJobId)) name.append(element('small', null, 'Erneuter Versand'));
    const badgeOf = (prefix, value) => {
      const badge = element('span', 'ui-status', `${prefix}: ${stateLabel(value)}`);
      badge.dataset.tone = stateTone(value);
      return badge;
    };
    const action = element('div');
    const source = view.loadedItem(keyOf(entry)) ?? entry;
    if (view.parentOf(source) === entry.jobId && nonEmpty(entry.jobId)) {
      const again = button('Erneut senden', 'invoice-history-resend');
      again.disabled = locked;
      again.addEventListener('click', () => view.prepare(source, { repeat: true, origin: source === entry ? 'history' : 'list' }));
      action.append(again);
    }
    row.append(cell('Rechnung', name), cell('Empfänger', entry.to ?? '—'), cell('SMS', badgeOf('SMS', entry.smsState)),
      cell('E-Mail', badgeOf('E-Mail', entry.mailState)), cell('Zeitpunkt', germanTime(entry.createdAt)), cell('Aktion', action));
    return row;
  }

  return { historyRows, loadHistory, checkStatus, renderHistory, historyJobRow };
}

// A reviewed selection sent one document after the other.
function batchSend(view) {
  const { api, journal, state } = view;

  async function sendSelection() {
    await view.run(async (generation, tab) => {
      if (!view.flags('bulkSendAvailable') || state.options.sendEnabled !== true || state.dirty || state.unclear || state.attempt) return;
      if (state.selection.size === 0 || state.selection.size > SELECTION_MAX) return;
      const taken = [...state.selection];
      if (!taken.every(([key, entry]) => view.entryValid(key, entry))) return;
      const entries = taken.map(([, entry]) => entry);
      const items = taken.map(([key]) => view.loadedItem(key));
      view.dropQuote();
      const recipients = items.map(consentItem);
      const missingConfirmed = await reviewMissingConsent(api, recipients, { current: () => view.current(generation), confirm: view.confirm });
      if (!view.current(generation)) return;
      const requestItems = entries.map((entry, index) => ({
        ...entry,
        ...(missingConfirmed && recipients[index].consent === null ? { missingConsentConfirmed: true } : {}),
      }));
      const preview = await view.call('batch-preview', { items: requestItems });
      if (!validBatch(preview, entries)) throw new Error('invoice_batch_invalid');
      const keys = taken.map(([key]) => key);
      preview.items.forEach((item, index) => {
        state.marks.set(keys[index], item.sendEnabled ? 'Vorschau bereit · noch nicht gesendet' : `Gesperrt · ${item.reason || 'Versand nicht freigegeben'}`);
      });
      view.renderList();
      if (preview.readyCount === 0) {
        state.selection.clear();
        view.message(tab, 'Kein Dokument der Auswahl ist versandbereit. Sperrgründe in der Liste prüfen.', 'error');
        return;
      }
      const documents = preview.items.some((item) => invoiceDocumentType(item.documentType) !== 'invoice');
      const count = (n) => (documents ? quantityLabel(n, 'Dokument', 'Dokumente') : quantityLabel(n, 'Rechnung', 'Rechnungen'));
      const repeats = preview.items.filter((item) => item.sendEnabled && item.kind === 'resend').length;
      const rows = preview.items.map((item) => {
        const type = invoiceDocumentType(item.documentType);
        return {
          label: `${nonEmpty(item.number) ? item.number : 'Rechnung'}${type === 'invoice' ? '' : ` · ${invoiceDocumentLabel(type)}`}${item.kind === 'resend' ? ' · Erneut' : ''}`,
          value: `${nonEmpty(item.recipientName) ? item.recipientName : 'Empfänger ungeklärt'} · ${nonEmpty(item.to) ? item.to : 'E-Mail ungeklärt'} · ` +
            `${protectionLabel(item.protection) ?? 'Schutz ungeklärt'}${item.sendEnabled ? '' : ' · Gesperrt'}`,
        };
      });
      rows.push({ label: 'Passwort-SMS gesamt netto', value: smsCostText(preview.totalSmsCostMicroEuro), total: true });
      const ok = await view.confirm({
        title: 'Auswahl senden?',
        message: `${count(preview.readyCount)} einzeln per E-Mail senden. ${preview.blockedCount} gesperrt. Bitte alle Empfänger und den PDF-Schutz prüfen.`,
        rows,
        note: `${repeats > 0 ? `${count(repeats)} mit vorherigem Versandauftrag ${repeats === 1 ? 'wird' : 'werden'} erneut gesendet. Erneute E-Mails und SMS-Kosten möglich. ` : ''}` +
          'Bei unklarem Ausgang stoppt die Auswahl sofort. Nur den Status prüfen; keine automatische Wiederholung.',
        confirmLabel: 'Auswahl senden',
      });
      if (!ok) {
        if (view.current(generation)) {
          state.marks.clear();
          view.renderList();
        }
        return;
      }
      if (!view.guard() || state.dirty || state.unclear || state.attempt) return;
      if (JSON.stringify([...state.selection]) !== JSON.stringify(taken)) return;
      if (!(Date.parse(preview.expiresAt) > Date.now())) {
        state.selection.clear();
        view.message(tab, 'Vorschau abgelaufen. Auswahl neu prüfen.', 'error');
        return;
      }
      state.selection.clear();
      await stepThrough(preview, keys, entries, generation, tab);
    });
  }

  function stopRemaining() {
    for (const [key, mark] of state.marks) {
      if (mark === 'Vorschau bereit · noch nicht gesendet') state.marks.set(key, 'Nicht begonnen · Auswahl gestoppt');
    }
  }

  async function stepThrough(preview, keys, entries, generation, tab) {
    let accepted = 0;
    const ready = preview.readyCount;
    for (let index = 0; index < preview.items.length; index += 1) {
      if (!view.current(generation) || !view.guard() || state.dirty || state.unclear) return;
      const item = preview.items[index];
      const key = keys[index];
      const smsRequired = item.sendEnabled && item.sms.required === true;
      const attempt = { id: crypto.randomUUID(), key, parent: entries[index].resendOfJobId ?? null, smsRequired, jobId: null };
      if (!await view.recordAttempt(attempt)) {
        stopRemaining();
        view.refuseSending(tab);
        view.renderList();
        return;
      }
      if (!view.current(generation) || !view.guard() || state.dirty || state.unclear) {
        journal?.clear('invoice', attempt.id).catch(() => {});
        return;
      }
      state.attempt = attempt;
      if (item.sendEnabled) state.marks.set(key, 'Wird übermittelt');
      view.renderList();
      try {
        const answer = await view.call('batch-step', {
          batchId: preview.batchId, index, confirmed: true, ...(item.kind === 'resend' ? { resendConfirmed: true } : {}),
        });
        if (!isObject(answer) || answer.index !== index || typeof answer.done !== 'boolean' || typeof answer.stopped !== 'boolean') {
          throw new Error('invoice_batch_step_unconfirmed');
        }
        const result = isObject(answer.result) ? answer.result : null;
        if (!item.sendEnabled && !answer.stopped && !result) {
          view.closeAttempt();
          continue;
        }
        let sameType = false;
        try {
          sameType = result !== null && invoiceDocumentType(result.documentType) === invoiceDocumentType(item.documentType);
        } catch {
          sameType = false;
        }
        if (result && nonEmpty(result.jobId) && sameType) {
          state.attempt.jobId = result.jobId;
          await view.recordAttempt(state.attempt);
        }
        const stepAccepted = result !== null && result.complete === true && result.mailState === 'accepted' &&
          nonEmpty(state.attempt.jobId) && (!smsRequired || result.smsState === 'accepted');
        if (stepAccepted) {
          state.accepted.add(key);
          state.marks.set(key, 'Angenommen · Zustellung nicht bestätigt');
          accepted += 1;
        }
        const last = index === preview.items.length - 1;
        if (!stepAccepted || answer.stopped || (answer.done && !last)) {
          if (!stepAccepted) {
            state.marks.set(key, result
              ? `SMS: ${shortStateLabel(result.smsState)} · E-Mail: ${shortStateLabel(result.mailState)}`
              : 'Gestoppt · Status prüfen');
          }
          stopRemaining();
          view.message(tab, `Auswahl gestoppt · ${accepted} von ${ready} angenommen. Bitte „Status prüfen“ wählen.`, 'warning');
          view.renderList();
          const resolved = await view.loadHistory();
          if (resolved) {
            if (resolved.mailState === 'accepted' && !stepAccepted) accepted += 1;
            view.message(tab, `Auswahl gestoppt · ${accepted} von ${ready} angenommen. ` +
              (resolved.mailState === 'rejected' ? 'Die letzte E-Mail wurde abgelehnt.' : 'Zustellung nicht bestätigt.'), 'warning');
          }
          return;
        }
        view.closeAttempt();
        view.renderList();
      } catch (error) {
        if (!view.current(generation)) throw error;
        state.marks.set(key, 'Versandausgang unklar · Status prüfen');
        stopRemaining();
        view.message(tab, `Auswahl sofort gestoppt · ${accepted} von ${ready} angenommen. Versandausgang unklar. Keine Wiederholung; „Status prüfen“ verwenden.`,
          'error', requestFeedback(error, { feature: FEATURE }).code ?? codeOf(error));
        view.renderList();
        return;
      }
    }
    state.acceptedInBatch = accepted > 0;
    view.message(tab, `${accepted} von ${countLabelFor(preview, ready)} angenommen · Zustellung nicht bestätigt.`, 'success');
    state.historyReloadAfterBatch = true;
    await view.loadHistory();
  }

  return { sendSelection };
}

// The tabs, and the controls written for the state the view is in.
function viewControls(view) {
  const { host, ui, filters, form, state } = view;

  function selectTab(name, focus = false) {
    state.tab = name;
    for (const tab of TABS) {
      const chosen = tab === name;
      ui.tabButtons[tab].setAttribute('aria-selected', String(chosen));
      ui.tabButtons[tab].tabIndex = chosen ? 0 : -1;
      ui.panels[tab].hidden = !chosen;
    }
    if (focus) ui.tabButtons[name].focus();
    if (name === 'list') view.queueList(0);
    if (name === 'history' && state.historyStale) {
      state.historyStale = false;
      view.historyRows.reset();
      if (state.quote?.origin === 'history') view.placePreview();
    }
    view.renderStatus();
    refreshControls();
  }

  function refreshControls() {
    if (state.disposed) return;
    const locked = view.selectionLocked();
    const loaded = state.options !== null;
    put(ui.tabButtons.settings, 'textContent', state.dirty ? 'Einstellungen •' : 'Einstellungen');
    if (state.dirty) ui.tabButtons.settings.title = 'Ungespeicherte Änderungen';
    else ui.tabButtons.settings.removeAttribute('title');
    put(ui.reload, 'hidden', !((state.tab === 'list') || !loaded || (state.tab === 'settings' && state.unclear)));
    put(ui.reload, 'disabled', state.busy || !view.guardNoReset());
    put(ui.check, 'hidden', !(state.tab === 'history' || (state.tab === 'list' && state.attempt !== null)));
    put(ui.check, 'disabled', state.busy || !view.guardNoReset() || !loaded);
    put(ui.forget, 'hidden', !view.forgettable() || state.tab === 'settings');
    put(ui.forget, 'disabled', state.busy || !view.guardNoReset());
    if (host.getAttribute('aria-busy') !== String(state.busy)) host.setAttribute('aria-busy', String(state.busy));

    put(form.form, 'inert', state.busy || state.unclear || view.readOnly());
    put(form.save, 'disabled', !(state.dirty && !state.busy && !state.unclear && !view.readOnly()));
    put(form.discard, 'disabled', !(state.dirty && !state.busy && !state.unclear));
    put(form.footer, 'textContent', state.unclear ? 'Speicherergebnis unklar. Neu laden und gespeicherten Stand prüfen.'
      : (state.dirty ? 'Ungespeicherte Änderungen · Versand erst nach Speichern oder Verwerfen.' : 'Keine Änderungen.'));
    put(form.templates, 'hidden', !view.flags('invoiceMailTemplatesAvailable'));
    put(form.templatesButton, 'disabled', state.busy || !view.guardNoReset());
    // The template editor is another view's; without it the button has nothing to open.
    put(form.templatesButton, 'hidden', typeof pageGlobals.invoiceTemplates()?.open !== 'function');

    put(filters.form, 'inert', (state.busy && !state.listLoading) || !loaded || state.dirty || state.unclear || state.attempt !== null || !view.guardNoReset());
    put(ui.list.blocked, 'hidden', !loaded || state.options.sendEnabled === true);
    if (loaded && state.options.sendEnabled !== true) {
      put(ui.list.blocked, 'textContent', sendBlockedText(state.options.disabledReason));
      ui.list.blocked.title = `Code: ${state.options.disabledReason}`;
    }
    const bulk = view.flags('bulkSendAvailable');
    refreshRowControls(locked, bulk);
    const listControls = JSON.stringify([state.listVersion, locked, bulk, state.selection.size, state.items.length]);
    if (listControls !== state.listControls) refreshSelectionControls(locked, bulk);
    state.listControls = listControls;
    put(ui.list.more, 'hidden', !state.more || state.listLoading);
    put(ui.list.more, 'disabled', locked || state.listLoading || state.quote !== null);
    view.updateBulk();
    view.syncPreviewButton();
  }

  // Writes the controls of the rows that may have changed: every drawn row when the lock, the
  // feature or a full selection moved; otherwise only new rows, rows touched on purpose and rows
  // whose tick differs from the selection.
  function refreshRowControls(locked, bulk) {
    const full = state.selection.size >= SELECTION_MAX;
    const last = state.rowControls;
    const keys = last === null || last.locked !== locked || last.bulk !== bulk || last.full !== full
      ? new Set(state.rowNodes.keys()) : changedRows();
    state.touchedRows.clear();
    for (const key of keys) writeRowControls(key, locked, bulk, full);
    if (last?.locked !== locked) {
      for (const action of [...ui.list.body.querySelectorAll('.invoice-reselect'), ...ui.history.body.querySelectorAll('.invoice-history-resend')]) {
        put(action, 'disabled', locked);
      }
    }
    state.rowControls = { locked, bulk, full };
  }

  function changedRows() {
    const keys = new Set(state.touchedRows);
    for (const key of state.selection.keys()) if (!state.shownTicked.has(key)) keys.add(key);
    for (const key of state.shownTicked) if (!state.selection.has(key)) keys.add(key);
    return keys;
  }

  function writeRowControls(key, locked, bulk, full) {
    const row = state.rowNodes.get(key);
    const ticked = state.selection.has(key);
    if (row && ticked) state.shownTicked.add(key);
    else state.shownTicked.delete(key);
    if (!row) return;
    const item = view.loadedItem(key);
    put(row.box, 'checked', ticked);
    put(row.box, 'disabled', !bulk || locked || (!ticked && (!item || !view.normalSelectable(item) || full)));
    for (const action of row.actions) put(action, 'disabled', locked);
  }

  // The box of all rows and the send button of the selection.
  function refreshSelectionControls(locked, bulk) {
    const consentPolicy = view.policy();
    const selectable = state.items.filter((item) => view.normalSelectable(item, consentPolicy));
    const chosen = selectable.filter((item) => state.selection.has(keyOf(item))).length;
    put(ui.list.selectAll, 'checked', selectable.length > 0 && chosen === Math.min(selectable.length, SELECTION_MAX));
    put(ui.list.selectAll, 'indeterminate', !ui.list.selectAll.checked && state.selection.size > 0);
    put(ui.list.selectAll, 'disabled', !bulk || locked);
    put(ui.list.sendSelection, 'disabled', !(bulk && state.options?.sendEnabled === true && state.selection.size > 0 && !locked));
  }

  return { selectTab, refreshControls };
}

export function mountInvoices({ api, host, journal = shellJournal(api) }) {
  if (handles.has(host)) return handles.get(host);
  const ui = buildView(host);
  const filters = ui.list.filters;
  const form = ui.settings;

  const state = {
    options: null, snapshot: '', dirty: false, unclear: false, busy: false, generation: 0,
    items: [], keys: new Set(), byKey: new Map(), total: null, nextOffset: 0, more: false, listLoading: false, listQueued: false,
    listTimer: null, stand: null, history: [], historyByDocument: historyIndex([]), historyFailed: false, selection: new Map(), marks: new Map(), accepted: new Set(),
    previewFailed: new Set(), quote: null, attempt: null, connection: undefined, connected: false, disposed: false,
    identity: '', started: false, tab: 'list', statuses: {}, acceptedInBatch: false, lastStep: '', expanded: new Set(),
    listFilters: structuredClone(DEFAULT_LIST_FILTERS), confirming: false, historyReloadAfterBatch: false,
    // The journal's open attempt, read after every reset; every action waits for it first.
    journalRead: Promise.resolve(),
    // Raised whenever the list's items are drawn anew or grow; the selection summary is refreshed
    // only when it, the lock or the selection moved, not for the rows that scrolling brings in.
    listVersion: 0, listControls: '',
    // The drawn list rows' controls by document key, the keys whose box was last written ticked,
    // rows to write at the next refresh, and the lock, feature and full selection they were
    // written for: a refresh writes only what may have changed.
    rowNodes: new Map(), shownTicked: new Set(), touchedRows: new Set(), rowControls: null,
    // Whether the history's rows wait for their tab to be shown.
    historyStale: false,
  };
  // The view's parts reach each other through it, each by the name of what it offers.
  const view = { api, host, journal, ui, filters, form, state };
  Object.assign(view, viewFrame(view), attemptRecords(view), settingsForm(view), listPages(view), filterControls(view),
    selectionRules(view), listTable(view), previewPanel(view), singleSend(view), sendHistory(view), batchSend(view), viewControls(view));

  // ---- wiring ----

  ui.tabs.addEventListener('click', (event) => {
    const tab = event.target.closest('[role="tab"]');
    if (tab) view.selectTab(tab.id.replace(/^invoice-|-tab$/g, ''));
  });
  ui.tabs.addEventListener('keydown', (event) => {
    const at = TABS.indexOf(state.tab);
    const moves = { ArrowRight: (at + 1) % TABS.length, ArrowLeft: (at + TABS.length - 1) % TABS.length, Home: 0, End: TABS.length - 1 };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    view.selectTab(TABS[moves[event.key]], true);
  });
  ui.reload.addEventListener('click', () => view.load());
  ui.check.addEventListener('click', () => view.checkStatus());
  ui.forget.addEventListener('click', () => view.forgetAttempt());
  form.form.addEventListener('input', view.settingsEdited);
  form.form.addEventListener('change', view.settingsEdited);
  form.form.addEventListener('submit', (event) => {
    event.preventDefault();
    view.saveSettings();
  });
  form.discard.addEventListener('click', () => view.discardSettings());
  form.templatesButton.addEventListener('click', () => {
    if (view.guard()) pageGlobals.invoiceTemplates()?.open?.();
  });
  for (const control of [filters.group, filters.documentFilter, filters.hidePrinted]) control.addEventListener('change', () => view.filterChanged(control));
  filters.search.addEventListener('input', () => view.filterChanged(filters.search));
  filters.further.addEventListener('change', (event) => view.furtherFilterChanged(event.target));
  filters.reset.addEventListener('click', () => {
    if (!view.filtersLoadable()) return;
    state.listFilters = structuredClone(DEFAULT_LIST_FILTERS);
    view.writeFilterBoxes();
    view.clearSelection(T.filterReset);
    view.queueListAlways(0);
  });
  filters.form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!view.filtersLoadable()) return;
    view.clearSelection(T.loading);
    view.queueListAlways(0);
  });
  ui.list.selectAll.addEventListener('change', () => view.toggleAll(ui.list.selectAll.checked));
  ui.list.clearSelection.addEventListener('click', () => {
    state.selection.clear();
    view.refreshControls();
  });
  ui.list.sendSelection.addEventListener('click', () => view.sendSelection());
  ui.list.more.addEventListener('click', () => view.loadMore());

  function policyChanged() {
    const nothing = (!state.options || !state.started) && view.identityNow() === state.identity && !state.dirty && !state.unclear &&
      !state.attempt && !state.quote && state.selection.size === 0 && state.items.length === 0;
    if (nothing) {
      view.refreshControls();
      return;
    }
    state.generation += 1;
    state.busy = false;
    view.cancelListTimer();
    view.clearMarksAndSelection();
    state.quote = null;
    view.emptyList('Einwilligungseinstellung geändert. Liste wird automatisch aktualisiert; Auswahl erneut prüfen.');
    // An open attempt keeps the view locked, and its status says so: the list waits for it.
    if (state.attempt) view.reportOpenAttempt();
    else view.message('list', 'Einwilligungseinstellung geändert. Liste und Vorschau erneut prüfen.', 'warning');
    view.placePreview();
    view.queueList(0);
  }

  let wasVisible = false;
  function viewChanged() {
    const visible = view.listVisible();
    if (visible && !wasVisible) {
      view.queueList(0);
      if (!state.options && !state.busy && state.started) view.load();
    }
    wasVisible = visible;
    if (visible) view.flushList();
  }

  function focusChanged() {
    view.checkIdentity();
    view.refreshControls();
  }

  function connectionChanged(record) {
    state.connection = record;
    state.connected = record !== null && record !== undefined;
    view.reset();
    if (state.connected && state.started) view.load();
  }

  const observer = new MutationObserver(viewChanged);
  observer.observe(host, { attributes: true, attributeFilter: ['class', 'hidden'] });
  observer.observe(document.body, { attributes: true, attributeFilter: ['class', 'hidden'] });
  window.addEventListener('norvi:consent-settings-changed', policyChanged);
  window.addEventListener('focus', focusChanged);
  const timer = setInterval(focusChanged, CHECK_MS);
  const unsubscribe = api.onConnection?.(connectionChanged);
  pageGlobals.drafts()?.register('invoices', () => !state.disposed && (state.dirty || state.busy || state.unclear || state.attempt !== null));

  pageGlobals.pageHeader()?.mount(host, {
    tabs: ui.tabs,
    actions: [ui.actions],
    status: [ui.status, ui.stand],
    notices: [],
    statusIsNotice: (status) => status.dataset.tone === 'success',
    content: [ui.body],
  });
  if (!host.contains(ui.tabs)) host.append(ui.tabs, ui.actions, ui.status, ui.stand, ui.body);
  else if (!host.contains(ui.body)) host.append(ui.body);
  state.identity = view.identityNow();
  view.reset();
  view.selectTab('list');
  view.message('list', DEFAULT_STATUS.list, 'info');

  Promise.resolve(api.ready).then((connection) => {
    if (state.disposed) return;
    if (connection !== undefined) {
      state.connection = connection;
      state.connected = connection !== null;
    }
    state.identity = view.identityNow();
    state.started = true;
    const context = practiceContextFor(api);
    if (!context.siteRequired || context.site) view.load();
  }, () => {
    if (state.disposed) return;
    view.reset();
    view.message('list', T.noConnection, 'error');
  });

  const handle = {
    reload: () => view.load(),
    dispose() {
      state.disposed = true;
      observer.disconnect();
      view.reset();
      clearInterval(timer);
      window.removeEventListener('norvi:consent-settings-changed', policyChanged);
      window.removeEventListener('focus', focusChanged);
      unsubscribe?.();
      handles.delete(host);
    },
  };
  handles.set(host, handle);
  return handle;
}

// A workspace page without #invoices-view gets one, with a navigation button of its own.
function ownInvoicesView() {
  const main = document.querySelector('.main-content');
  const nav = document.querySelector('.nav-stack');
  if (!main || !nav) return null;
  const host = element('section', 'view');
  host.id = 'invoices-view';
  host.setAttribute('aria-label', 'Rechnungen');
  main.append(host);
  const navButton = button('Rechnungen', 'nav-item');
  Object.assign(navButton.dataset, { view: 'invoices', icon: 'document-text' });
  navButton.title = 'Rechnungen';
  navButton.setAttribute('aria-label', 'Rechnungen');
  navButton.addEventListener('click', () => pageGlobals.showView()?.('invoices'));
  nav.append(navButton);
  return host;
}

mountView(['invoices-view'], (host, api) => mountInvoices({ api, host }), { create: ownInvoicesView });
