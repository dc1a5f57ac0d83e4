// The invoice template panel of the templates view ("Rechnungen"): the four mail templates and the
// password SMS of the practice or of its site, edited with placeholder chips, previewed with
// sample data (the mail in a frame without any sandbox permission), and saved against the version
// read. A save whose outcome stays open is never repeated: saving stays locked until a reload
// shows what the server holds.
import { element } from './dom-element.mjs';
import { validateMailLayout } from './email-core.mjs';
import { INVOICE_DOCUMENT_TYPES, invoiceDocumentLabel } from './invoice-document-types.mjs';
import { validateInvoicePayment, validateInvoicePaymentQrDataUrl } from './invoice-payment.mjs';
import {
  invoiceSmsWorstCase,
  renderInvoiceMailTemplate,
  renderInvoiceSmsTemplate,
  validateInvoiceMailTemplates,
  validateInvoiceSmsTemplate,
} from './invoice-template-core.mjs';
import { mailPreviewDocument } from './message-mail-preview.mjs';
import { samples, toDisplay, toWire } from './message-placeholders.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';

const PATH = '/v1/t2med/invoices/templates';
const CAPABILITY = 'templates';
const CONTEXT_CHECK_MS = 250;
const SAMPLE_INVOICE_NUMBER = 'BEISPIEL-2026-0042';
const SMS_ROW = 'sms';

const TEXT = Object.freeze({
  loading: 'Mailvorlagen werden geladen …',
  notLoaded: 'Mailvorlagen noch nicht geladen.',
  dirty: 'Ungespeicherte Änderungen',
  withSms: 'Vier Mailvorlagen und SMS-Passwort',
  withoutSms: 'Vier Mailvorlagen',
  savedWithSms: 'Rechnungsvorlagen gespeichert.',
  saved: 'Mailvorlagen gespeichert.',
  openOutcome: 'Speicherergebnis unklar. Ihr Entwurf bleibt erhalten. Neu laden und den gespeicherten Stand prüfen; nicht erneut speichern.',
  contextChanged: 'Benutzer, Praxis oder Verbindung geändert. Mailvorlagen erneut laden.',
  mailNote: 'Grußformel/Signatur im E-Mail-Layout. Die Anleitung zum PDF-Schutz und vorhandene Zahlungsdaten werden automatisch ergänzt.',
  smsNote: 'Wird nur bei PDF-Schutz „Passwort per SMS“ versendet. {Passwort} genau einmal verwenden; die Rechnungsnummer hilft beim Zuordnen. '
    + 'Nach dem Passwort möglichst kein Satzzeichen. {Praxis} wird in der SMS auf 30 SMS-taugliche Zeichen gekürzt.',
  smsInvalid: 'Text prüfen: {Passwort} genau einmal, nur erlaubte Platzhalter und SMS-taugliche Zeichen.',
  smsPreviewFailed: 'Vorschau nicht verfügbar. Text und Platzhalter prüfen.',
  mailPreviewFailed: 'Vorschau nicht verfügbar. Betreff, Text und Platzhalter prüfen.',
});

const ERROR_TEXTS = [
  [['context', 'session_required'], 'Benutzer oder Praxis geändert. Mailvorlagen erneut laden.'],
  [['409', 'conflict', 'version'], 'Die Mailvorlagen wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Vorlagen neu laden und erneut prüfen.'],
  [['route_not_found', '404', 'unavailable', 'not_supported'], 'Mailvorlagen sind auf diesem Ordalo Server noch nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
  [['sms_template_too_long'], 'Der SMS-Text passt mit dem längsten Passwort nicht in eine SMS. Bitte kürzen. Ihr Entwurf bleibt erhalten.'],
  [['invalid', '400'], 'Betreff, Nachricht und erlaubte Platzhalter prüfen. Ihr Entwurf bleibt erhalten.'],
];
const ERROR_FALLBACK = 'Mailvorlagen konnten nicht geladen werden. Verbindung prüfen. Ihr Entwurf bleibt erhalten.';

// Refusals of the session hub and the proxy before a request leaves the page.
const NOT_SENT = ['practice_session_changing', 'practice_setup_required', 'site_settings_unverified', 'site_settings_read_only',
  'Anfrage nicht freigegeben.', 'Anfrage zu groß.'];
// A failure of a sent save that says the server refused it, so nothing was stored.
const REFUSED = ['409', 'conflict', 'version', 'invalid', '400', 'site_settings_forbidden'];
const CHANGED_NOT_STORED = ['invalid', '400'];

function errorText(error) {
  if (error !== null && typeof error === 'object') {
    return [error.code, error.error, error.message, error.status, error.text]
      .filter((part) => part !== undefined && part !== null).join(' ');
  }
  return String(error);
}

const mentions = (error, needles) => {
  const text = errorText(error).toLowerCase();
  return needles.some((needle) => text.includes(needle.toLowerCase()));
};

export function invoiceTemplateError(error, api) {
  const siteText = api?.siteSettingsError?.(error);
  if (siteText) return siteText;
  return ERROR_TEXTS.find(([needles]) => mentions(error, needles))?.[1] ?? ERROR_FALLBACK;
}

// The inline document of an invoice mail preview: the practice's mail under the preview's policy,
// scrolling inside its frame of fixed height.
export function invoiceMailPreviewDocument(input) {
  return mailPreviewDocument(input, { scrolls: true });
}

// ---------------------------------------------------------------------------------------------
// The server's document

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNonBlank = (value) => typeof value === 'string' && value.trim() !== '';

function checkedPreview(preview) {
  if (!isPlainObject(preview) || !isNonBlank(preview.senderName) || !isPlainObject(preview.instructionsByType)) return null;
  if (!INVOICE_DOCUMENT_TYPES.every((type) => typeof preview.instructionsByType[type] === 'string')) return null;
  if (preview.signature !== undefined && typeof preview.signature !== 'string') return null;
  if (!isPlainObject(preview.layoutValues) || !Object.values(preview.layoutValues).every((value) => typeof value === 'string')) return null;
  const layout = validateMailLayout(preview.layout);
  const payment = preview.invoicePayment === undefined ? undefined : validateInvoicePayment(preview.invoicePayment);
  const qr = preview.invoicePaymentQrDataUrl;
  if (qr !== undefined && qr !== null) validateInvoicePaymentQrDataUrl(qr);
  return {
    senderName: preview.senderName,
    instructionsByType: { ...preview.instructionsByType },
    signature: preview.signature ?? '',
    layout,
    layoutValues: { ...preview.layoutValues },
    invoicePayment: payment,
    invoicePaymentQrDataUrl: qr ?? null,
  };
}

function checkedDocument(answer) {
  if (!isPlainObject(answer) || answer.available !== true) throw new Error('invoice_templates_unavailable');
  try {
    const { version, practiceName, smsTemplateAvailable } = answer;
    if (!Number.isSafeInteger(version) || version < 0 || typeof practiceName !== 'string' || typeof smsTemplateAvailable !== 'boolean') {
      throw new Error('document');
    }
    const templates = validateInvoiceMailTemplates(answer.templates);
    const preview = checkedPreview(answer.preview);
    if (preview === null) throw new Error('preview');
    if (smsTemplateAvailable && (typeof answer.sms !== 'string' || typeof answer.smsDefault !== 'string' || !isNonBlank(answer.smsSender))) {
      throw new Error('sms');
    }
    return {
      version,
      practiceName,
      templates,
      smsTemplateAvailable,
      sms: smsTemplateAvailable ? answer.sms : null,
      smsDefault: smsTemplateAvailable ? answer.smsDefault : null,
      smsSender: smsTemplateAvailable ? answer.smsSender : null,
      preview,
    };
  } catch {
    throw new Error('invoice_templates_invalid');
  }
}

const snapshotOf = (working) => JSON.stringify([working.templates, working.sms]);

// ---------------------------------------------------------------------------------------------
// Building the panel

function field(label, control) {
  const wrapper = element('label', 'ui-field invoice-templates-field');
  wrapper.append(element('span', null, label), control);
  return wrapper;
}

function textArea({ rows, maxLength }) {
  const area = element('textarea');
  area.rows = rows;
  area.maxLength = maxLength;
  area.required = true;
  return area;
}

function notice(className) {
  const node = element('p', `ui-notice ${className}`);
  node.hidden = true;
  return node;
}

function buildMailEditor() {
  const section = element('div', 'invoice-templates-mail-editor');
  const heading = element('h3', 'invoice-templates-editor-heading');
  const subject = element('input');
  subject.type = 'text';
  subject.maxLength = 160;
  subject.required = true;
  const text = textArea({ rows: 9, maxLength: 7000 });
  const chips = mountPlaceholderChips({ area: 'invoices', fields: [subject, text] });
  section.append(heading, field('Betreff', subject), field('Nachricht', text), chips.element,
    element('p', 'ui-supporting', TEXT.mailNote));
  return { section, heading, subject, text, chips };
}

function buildSmsEditor() {
  const section = element('div', 'invoice-templates-sms-editor');
  const heading = element('h3', 'invoice-templates-editor-heading', 'SMS mit PDF-Passwort');
  const text = textArea({ rows: 3, maxLength: 160 });
  const chips = mountPlaceholderChips({ area: 'invoiceSms', fields: [text] });
  const fit = notice('invoice-templates-sms-fit');
  const useDefault = pageGlobals.actionButtons().actionButton('edit', { label: 'Standardtext übernehmen', variant: 'text' });
  section.append(heading, field('SMS-Text', text), chips.element, element('p', 'ui-supporting', TEXT.smsNote), fit, useDefault);
  return { section, text, chips, fit, useDefault };
}

function buildPreview() {
  const section = element('section', 'invoice-templates-preview');
  const heading = element('h3');
  const note = element('p', 'ui-supporting');
  const failure = notice('invoice-templates-preview-failure');
  failure.dataset.tone = 'warning';
  const subject = element('p', 'invoice-templates-preview-subject');
  const smsText = element('p', 'invoice-templates-sms-preview');
  const frame = element('iframe', 'invoice-templates-preview-frame');
  // No permission at all: no script, no same origin, no forms, nothing.
  frame.setAttribute('sandbox', '');
  frame.referrerPolicy = 'no-referrer';
  frame.title = 'Beispielvorschau der Rechnungs-E-Mail';
  frame.tabIndex = -1;
  section.append(heading, note, failure, subject, smsText, frame);
  return { section, heading, note, failure, subject, smsText, frame };
}

function buildPanel(container) {
  container.classList.add('invoice-templates-ui');
  const actions = element('div', 'invoice-templates-actions');
  const reload = pageGlobals.actionButtons().actionButton('refresh', { label: 'Neu laden', ariaLabel: 'Rechnungsvorlagen neu laden' });
  actions.append(reload);
  const summary = element('p', 'invoice-templates-summary ui-supporting');
  const status = notice('invoice-templates-status');
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');

  const library = element('section', 'invoice-templates-library');
  const libraryHeading = element('h3', null, 'Rechnungsdokumente');
  const scope = element('p', 'ui-supporting invoice-templates-scope');
  const list = element('ul', 'invoice-templates-rows');
  library.append(libraryHeading, scope, list);

  const form = element('form', 'invoice-templates-editor');
  form.noValidate = true;
  const mail = buildMailEditor();
  const sms = buildSmsEditor();
  const save = pageGlobals.actionButtons().actionButton('save', { label: 'Vorlagen speichern', variant: 'primary', type: 'submit' });
  const formActions = element('div', 'invoice-templates-form-actions');
  formActions.append(save);
  form.append(mail.section, sms.section, formActions);
  const preview = buildPreview();
  const detail = element('div', 'invoice-templates-detail');
  detail.append(form, preview.section);

  const workspace = element('div', 'invoice-templates-workspace');
  workspace.append(library, detail);
  container.replaceChildren(actions, summary, status, workspace);
  return { actions, reload, summary, status, scope, list, form, mail, sms, save, preview, detail };
}

function libraryRow(key, label, channel) {
  const item = element('li');
  const button = element('button', 'invoice-templates-row');
  button.type = 'button';
  button.dataset.row = key;
  button.append(element('span', 'invoice-templates-row-label', label), element('span', 'invoice-templates-row-channel ui-supporting', channel));
  item.append(button);
  return { item, button, label };
}

// ---------------------------------------------------------------------------------------------
// The panel

// What the panel is bound to: the user, the licence and the site.
function contextKeyOf(api) {
  const context = practiceContextFor(api);
  return JSON.stringify([api.actor ?? null, api.identity ?? null, context.siteRequired, context.site?.id ?? null, context.bsnr ?? null]);
}

function signedInTo(api) {
  const actor = api.actor;
  return Boolean(actor?.userId) && Boolean(actor?.groupId) && practiceContextFor(api).changing !== true
    && !document.body.classList.contains('auth-checking');
}

function fillRowFields(view, row, working) {
  if (row === SMS_ROW) {
    view.sms.text.value = toDisplay(working.sms, 'invoiceSms').text;
    return;
  }
  const template = working.templates.find((entry) => entry.documentType === row);
  view.mail.subject.value = toDisplay(template.subject, 'invoices').text;
  view.mail.text.value = toDisplay(template.text, 'invoices').text;
}

function summaryOf({ capability, loaded, dirty, smsRowShown }) {
  const reason = practiceCapabilityReason(capability, 'Rechnungsvorlagen bearbeiten');
  if (reason) return reason;
  if (!loaded) return TEXT.notLoaded;
  if (dirty) return TEXT.dirty;
  return smsRowShown ? TEXT.withSms : TEXT.withoutSms;
}

function smsFits(text, stored) {
  try {
    return invoiceSmsWorstCase(text, stored.smsSender).parts === 1;
  } catch {
    return false;
  }
}

// Whether the working copy may be saved: valid mail templates and, where the SMS text changed, a
// valid one that fits one SMS in the longest case.
function workingValid(stored, working) {
  try {
    validateInvoiceMailTemplates(working.templates);
  } catch {
    return false;
  }
  if (!stored.smsTemplateAvailable || working.sms === stored.sms) return true;
  try {
    validateInvoiceSmsTemplate(working.sms);
  } catch {
    return false;
  }
  return smsFits(working.sms, stored);
}

// How the SMS text fits one SMS in its longest case.
function fitNotice(stored, working) {
  let analysis;
  try {
    analysis = invoiceSmsWorstCase(working.sms, stored.smsSender);
  } catch {
    return { text: TEXT.smsInvalid, tone: 'error' };
  }
  return analysis.parts === 1
    ? { text: `Passt in 1 SMS · längster Fall ${analysis.units} von 160 Zeichen (Passwort mit 34 Zeichen, lange Rechnungsnummer).`, tone: 'success' }
    : { text: `Zu lang für 1 SMS · längster Fall ${analysis.units} von 160 Zeichen. Bitte kürzen.`, tone: 'error' };
}

// The mail of a document type as a patient would get it, with sample values.
function sampleMail(type, stored, working) {
  const { preview } = stored;
  const label = invoiceDocumentLabel(type);
  const template = working.templates.find((entry) => entry.documentType === type);
  const rendered = renderInvoiceMailTemplate(template, {
    empfaenger: samples.Empfaenger,
    rechnungsnummer: SAMPLE_INVOICE_NUMBER,
    dokumentart: label,
    praxis: preview.senderName,
    anrede: samples.Anrede,
    vorname: samples.Vorname,
    nachname: samples.Nachname,
    signatur: samples.Signatur,
  });
  const mail = {
    subject: rendered.subject,
    text: [rendered.text, preview.instructionsByType[type], preview.signature].filter(isNonBlank).join('\n\n'),
    senderName: preview.senderName,
    layout: preview.layout,
    layoutValues: preview.layoutValues,
  };
  if (preview.invoicePayment) {
    // A dunning letter names no amount of its own, so it carries no Girocode.
    const dunning = type === 'dunning_1' || type === 'dunning_2';
    mail.invoicePayment = dunning ? { ...preview.invoicePayment, amountEuro: null } : preview.invoicePayment;
    if (dunning) mail.invoicePaymentQrDataUrl = null;
    else if (preview.invoicePaymentQrDataUrl) mail.invoicePaymentQrDataUrl = preview.invoicePaymentQrDataUrl;
  }
  return mail;
}

// Draws the preview of a row, again only when what it shows changed, not on every check of the
// context; `forget` makes the next drawing happen.
function previewDrawer({ preview }) {
  let previewShown = '';
  const forget = () => {
    previewShown = '';
  };
  const draw = (row, stored, working) => {
    const shown = JSON.stringify([row, stored.version, working]);
    if (shown === previewShown) return;
    previewShown = shown;
    preview.failure.hidden = true;
    if (row === SMS_ROW) {
      preview.heading.textContent = 'SMS-Vorschau';
      preview.note.textContent = 'Beispieldaten · das Passwort wird je Rechnung zufällig erzeugt.';
      preview.subject.hidden = true;
      preview.frame.hidden = true;
      preview.frame.srcdoc = '';
      preview.smsText.hidden = false;
      try {
        preview.smsText.textContent = renderInvoiceSmsTemplate(working.sms, {
          praxis: stored.smsSender, rechnungsnummer: SAMPLE_INVOICE_NUMBER, dokumentart: 'Rechnung', passwort: samples.Passwort,
        });
      } catch {
        preview.smsText.textContent = TEXT.smsPreviewFailed;
      }
      return;
    }
    preview.heading.textContent = 'E-Mail-Vorschau';
    preview.note.textContent = 'Beispieldaten · keine echte Rechnung und kein Zahlungsauftrag.';
    preview.smsText.hidden = true;
    preview.frame.hidden = false;
    let mail;
    let html;
    try {
      mail = sampleMail(row, stored, working);
      html = invoiceMailPreviewDocument(mail);
    } catch {
      preview.failure.textContent = TEXT.mailPreviewFailed;
      preview.failure.hidden = false;
      preview.subject.hidden = true;
      preview.frame.srcdoc = '';
      return;
    }
    preview.subject.hidden = false;
    preview.subject.textContent = `Betreff: ${mail.subject}`;
    if (preview.frame.srcdoc !== html) preview.frame.srcdoc = html;
  };
  return { draw, forget };
}

export function mountInvoiceTemplates(container, api) {
  const view = buildPanel(container);
  const previewOf = previewDrawer(view);
  const dialogs = pageGlobals.dialogs();
  const rows = new Map([
    ...INVOICE_DOCUMENT_TYPES.map((type) => [type, libraryRow(type, invoiceDocumentLabel(type), 'E-Mail')]),
    [SMS_ROW, libraryRow(SMS_ROW, 'SMS-Passwort', 'SMS')],
  ]);
  view.list.append(...Array.from(rows.values(), (row) => row.item));

  let stored = null;
  let working = null;
  let baseline = '';
  let selected = 'invoice';
  let busy = false;
  let locked = false;
  let confirming = false;
  let generation = 0;
  let destroyed = false;
  let connectionUp = false;
  let status = { text: '', tone: 'neutral' };

  const capability = () => practiceCapability(api, CAPABILITY);
  const editable = () => capability().state === 'available';

  const contextKey = () => contextKeyOf(api);
  let context = { key: contextKey(), ready: api.ready };
  const contextCurrent = () => context.key === contextKey() && context.ready === api.ready;

  const signedIn = () => connectionUp && signedInTo(api);

  const loaded = () => stored !== null && working !== null;
  const dirty = () => loaded() && snapshotOf(working) !== baseline;
  const smsRowShown = () => stored?.smsTemplateAvailable === true;
  const shownRow = () => (selected === SMS_ROW && !smsRowShown() ? 'invoice' : selected);

  function setStatus(text, tone = 'neutral') {
    status = { text, tone };
  }

  const valid = () => workingValid(stored, working);

  const canSave = () => editable() && !busy && !locked && signedIn() && contextCurrent() && loaded() && dirty() && valid();

  // ---- rendering ----

  const renderPreview = (row) => previewOf.draw(row, stored, working);

  const fillFields = () => fillRowFields(view, shownRow(), working);
  const summaryText = () => summaryOf({ capability: capability(), loaded: loaded(), dirty: dirty(), smsRowShown: smsRowShown() });

  function render() {
    const ready = loaded();
    const readOnly = !editable();
    const inert = busy || !signedIn() || !contextCurrent() || !ready;
    const row = shownRow();
    view.summary.textContent = summaryText();
    view.status.textContent = status.text;
    view.status.dataset.tone = status.tone;
    view.status.hidden = status.text === '';
    view.scope.textContent = practiceScopeLabel(practiceContextFor(api), 'site');
    view.reload.disabled = busy || !signedIn() || capability().state === 'unavailable';
    container.setAttribute('aria-busy', String(busy));
    container.dataset.dirty = String(dirty());

    rows.get(SMS_ROW).item.hidden = !smsRowShown();
    for (const [key, entry] of rows) {
      entry.button.setAttribute('aria-label', `${readOnly ? 'Ansehen: ' : 'Bearbeiten: '}${entry.label}`);
      entry.button.setAttribute('aria-current', String(ready && key === row));
      entry.button.disabled = inert;
    }

    view.detail.hidden = !ready || capability().state === 'unavailable';
    view.form.inert = inert;
    for (const control of [view.mail.subject, view.mail.text, view.sms.text]) control.readOnly = readOnly;
    for (const chips of [view.mail.chips, view.sms.chips]) {
      chips.setReadOnly(readOnly);
      chips.setDisabled(inert);
    }
    view.save.disabled = !canSave();
    view.save.setAttribute('aria-busy', String(busy));
    if (!ready) return;

    view.mail.section.hidden = row === SMS_ROW;
    view.sms.section.hidden = row !== SMS_ROW;
    if (row === SMS_ROW) {
      const fit = fitNotice(stored, working);
      view.sms.fit.textContent = fit.text;
      view.sms.fit.dataset.tone = fit.tone;
      view.sms.fit.hidden = false;
      view.sms.useDefault.disabled = readOnly || inert || working.sms === stored.smsDefault;
    } else {
      view.mail.heading.textContent = `${invoiceDocumentLabel(row)} · Mailvorlage`;
    }
    renderPreview(row);
  }

  // ---- state changes ----

  function take(document) {
    stored = document;
    working = { templates: document.templates.map((entry) => ({ ...entry })), sms: document.sms };
    baseline = snapshotOf(working);
    fillFields();
  }

  // A new context or connection: answers in flight are ignored, data and fields cleared, an open
  // confirmation of this panel dismissed.
  function reset() {
    const held = loaded() || busy || confirming;
    context = { key: contextKey(), ready: api.ready };
    generation += 1;
    busy = false;
    stored = null;
    working = null;
    baseline = '';
    for (const control of [view.mail.subject, view.mail.text, view.sms.text]) control.value = '';
    view.preview.frame.srcdoc = '';
    previewOf.forget();
    if (confirming) dialogs.cancelAll();
    confirming = false;
    if (held) setStatus(TEXT.contextChanged, 'warning');
    render();
  }

  // Whether the context still is the one the panel holds; resets it otherwise.
  function checkContext() {
    if (destroyed) return false;
    if (contextCurrent()) return true;
    reset();
    return false;
  }

  async function confirmed(options) {
    confirming = true;
    try {
      return (await dialogs.confirm(options)) === true;
    } finally {
      confirming = false;
    }
  }

  // Loads for the context as it stands now; one that changed since the last check is reset first.
  async function load() {
    if (destroyed) return;
    checkContext();
    if (busy || !signedIn() || capability().state === 'unavailable') return;
    if (dirty()) {
      const discard = await confirmed({
        title: 'Entwürfe verwerfen?',
        message: smsRowShown()
          ? 'Ungespeicherte Änderungen an Mailvorlagen und SMS-Text verwerfen und den gespeicherten Stand laden?'
          : 'Ungespeicherte Änderungen aller vier Mailvorlagen verwerfen und den gespeicherten Stand laden?',
        confirmLabel: 'Neu laden',
      });
      if (!discard || !checkContext() || busy) return;
    }
    const number = ++generation;
    busy = true;
    setStatus(TEXT.loading);
    render();
    try {
      await api.ready;
      if (number !== generation) return;
      const document = checkedDocument(await api.request(PATH));
      if (number !== generation || !checkContext()) return;
      take(document);
      locked = false;
      setStatus('');
    } catch (error) {
      if (number !== generation) return;
      setStatus(invoiceTemplateError(error, api), 'error');
    } finally {
      if (number === generation) {
        busy = false;
        render();
      }
    }
  }

  async function save() {
    if (!checkContext() || !canSave()) return;
    const ok = await confirmed({
      title: 'Mailvorlagen speichern?',
      message: practiceScopeLabel(practiceContextFor(api), 'site'),
      confirmLabel: 'Vorlagen speichern',
    });
    if (!ok || !checkContext() || !canSave()) return;
    const smsChanged = stored.smsTemplateAvailable && working.sms !== stored.sms;
    const body = {
      version: stored.version,
      templates: working.templates.map((entry) => ({ ...entry })),
      ...(smsChanged ? { sms: working.sms } : {}),
    };
    const number = ++generation;
    busy = true;
    render();
    let sent = true;
    try {
      const request = api.request(PATH, body);
      const document = checkedDocument(await request);
      if (document.version <= body.version) throw new Error('invoice_template_version_unconfirmed');
      if (number !== generation) return;
      take(document);
      setStatus(smsRowShown() ? TEXT.savedWithSms : TEXT.saved, 'success');
      window.dispatchEvent(new CustomEvent('norvi-invoice-templates-changed', { detail: { version: document.version } }));
    } catch (error) {
      if (number !== generation) return;
      sent = !mentions(error, NOT_SENT);
      const open = sent && !mentions(error, REFUSED);
      setStatus(open ? TEXT.openOutcome : invoiceTemplateError(error, api), 'error');
      if (sent && !mentions(error, CHANGED_NOT_STORED)) locked = true;
    } finally {
      if (number === generation) {
        busy = false;
        render();
      }
    }
  }

  // ---- events ----

  function select(key) {
    if (busy || !signedIn() || !loaded() || !checkContext()) return;
    selected = key;
    fillFields();
    render();
  }

  // An edit goes into the working copy in wire form; where editing is not allowed, the fields
  // show the working copy again.
  function edited(apply) {
    if (!editable() || busy || !signedIn() || !loaded() || !checkContext()) {
      if (loaded()) fillFields();
      render();
      return;
    }
    apply();
    render();
  }

  for (const [key, entry] of rows) entry.button.addEventListener('click', () => select(key));
  view.mail.subject.addEventListener('input', () => edited(() => {
    working.templates.find((entry) => entry.documentType === shownRow()).subject = toWire(view.mail.subject.value, 'invoices').text;
  }));
  view.mail.text.addEventListener('input', () => edited(() => {
    working.templates.find((entry) => entry.documentType === shownRow()).text = toWire(view.mail.text.value, 'invoices').text;
  }));
  view.sms.text.addEventListener('input', () => edited(() => {
    working.sms = toWire(view.sms.text.value, 'invoiceSms').text;
  }));
  view.sms.useDefault.addEventListener('click', () => edited(() => {
    working.sms = stored.smsDefault;
    fillFields();
  }));
  view.reload.addEventListener('click', () => load());
  view.form.addEventListener('submit', (event) => {
    event.preventDefault();
    save();
  });

  const onFocus = () => {
    if (checkContext()) render();
  };
  window.addEventListener('focus', onFocus);
  const timer = setInterval(onFocus, CONTEXT_CHECK_MS);
  const unsubscribe = api.onConnection?.((connection) => {
    connectionUp = connection !== null && connection !== undefined;
    reset();
  });
  Promise.resolve(api.ready).then((connection) => {
    if (destroyed) return;
    connectionUp = connection !== null && connection !== undefined;
    render();
  }, () => {});
  pageGlobals.drafts()?.register('invoice-templates', () => !destroyed && (dirty() || busy));
  render();

  return {
    actions: view.actions,
    summary: view.summary,
    status: view.status,
    refresh: onFocus,
    get dirty() {
      return dirty();
    },
    ensureLoaded() {
      if (!loaded() && !busy) load();
    },
    destroy() {
      destroyed = true;
      clearInterval(timer);
      unsubscribe?.();
      window.removeEventListener('focus', onFocus);
      view.preview.frame.srcdoc = '';
      view.mail.chips.destroy();
      view.sms.chips.destroy();
    },
  };
}
