// The compose view (#send-view): the patient in front of the staff member in T2med, the message
// written from a template or freely with chips, the live meter and the resolved preview, the
// server's quote, the confirmation with the masked number, the send recorded in the desktop shell's
// attempt journal and in local storage before its request leaves, its reconciliation, and the
// chart documentation choice. One line under the send button always says why sending is not
// possible right now.
import {
  ATTEMPT_KEY, attemptAnswered, attemptOutcome, formatMicroEuro, freshRecipient, hashAttemptScope, maskMobile, quoteUsable,
  readAttempt, storeAttempt,
} from './adhoc-sms.mjs';
import { mailNoteText, mailSelectionOf, mailSession } from './adhoc-mail.mjs';
import { quoteKeeper } from './adhoc-quote.mjs';
import { EMPTY_PREFERENCE, mountChartChoice } from './adhoc-chart-choice.mjs';
import {
  attemptJournal, composeAttemptOf, composeJournalRecord, composeStartRecord, JOURNAL_UNREADABLE,
} from './attempt-journal.mjs';
import { appointmentFields, appointmentLabel, templateAppointmentFields } from './appointment-context.mjs';
import {
  gdtContextError, gdtReasonCode, optionsFailure, sendBlockFacts, sendBlockReason, sendBlockTone, sendQuotable,
  unavailableContextNote,
} from './compose-rules.mjs';
import { consentBinding, consentError, consentMode, consentState, reviewMissingConsent } from './consent-ui.mjs';
import { element, option } from './dom-element.mjs';
import { composeMessage } from './message-composition.mjs';
import { placeholderDefinitions, toWire } from './message-placeholders.mjs';
import { mountMessageTemplates, templateError } from './message-templates-ui.mjs';
import { PatientContext } from './patient-context.mjs';
import { patientSelectionMessageDialog } from './patient-selection-message-ui.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { practiceCapability, practiceCapabilityReason } from './practice-context.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { analyzeSms, placeholders as CATALOGUE, validateTemplates } from './sms-core.mjs';
import { createSmsMeter } from './sms-meter.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const POLL_MS = 2_500;
const REFRESH_MS = 1_000;
const INCOMPLETE = 'Unvollständiger Platzhalter';
const CHIP_NAMES = Object.freeze(['Anrede', 'Vorname', 'Nachname', 'Signatur']);
const NO_OPTIONS = Object.freeze({ enabled: false, reason: null, roles: [], sites: [] });

const TEXT = Object.freeze({
  gdtVerified: 'GDT-Patient in T2med bestätigt.',
  checking: 'Patientenübernahme wird geprüft.',
  noHistory: 'An dieser Station wurde noch kein Patient aufgerufen.',
  ackFailed: ' Die GDT-Datei ist nicht quittiert. Bitte einen neuen GDT-Auftrag aus T2med auslösen. Versand bleibt gesperrt.',
  ackStale: 'Die GDT-Quittierung gehört zu einem inzwischen geänderten Kontext. Bitte einen neuen GDT-Auftrag aus T2med ' +
    'auslösen. Versand bleibt gesperrt.',
  pendingGdt: 'Ein neuer GDT-Patient wartet auf Übernahme. Ihr Entwurf bleibt beim bisherigen Empfänger.',
  consumed: 'Patient übernommen. GDT-Datei verarbeitet.',
  fixed: 'Entwurf beim Empfänger fixiert.',
  priceChecking: 'Preis wird geprüft …',
  priceUnavailable: 'Preis nicht verfügbar. Freigabe, Guthaben und Verbindung prüfen.',
  priceFailed: 'Preis nicht verfügbar. Verbindung und Freigabe prüfen.',
  checkRunning: 'Versandstatus wird geprüft …',
  storageUnreadable: 'Gespeicherter Versandversuch kann nicht sicher gelesen werden. Versandverlauf und Verbindung prüfen; ' +
    'Versand bleibt gesperrt.',
  completed: 'SMS angenommen und Dokumentation geklärt. Der geänderte Entwurf bleibt erhalten; eine neue Nachricht ' +
    'ausdrücklich beginnen.',
  acceptedOpen: 'SMS angenommen; Dokumentation noch nicht bestätigt. Akte prüfen und Versandstatus abgleichen oder ' +
    'ausdrücklich eine neue Nachricht beginnen.',
  outcomeOpen: 'Versandergebnis offen. Entwurf bleibt gesperrt. Nur denselben Versandstatus abgleichen.',
  accepted: 'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.',
  notSubmitted: 'SMS nicht übermittelt. Entwurf bleibt erhalten; vor erneutem Senden Preis neu prüfen.',
  abandoned: 'Entwurf, Preis oder Verbindung haben sich geändert. Bitte prüfen und erneut senden.',
  sendTitle: 'SMS nach Preisprüfung und Bestätigung senden.',
  noServer: 'Keine Serververbindung. Im Dashboard unter Einstellungen verbinden.',
  unreachable: 'Server nicht erreichbar oder Zugriff nicht freigegeben. Oben die gespeicherte Verbindung prüfen.',
  templatesInitial: 'Vorlagen sind noch nicht mit der Praxis verbunden.',
});


const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isBlank = (text) => typeof text !== 'string' || text.trim() === '';
const codeOf = (error) => (typeof error === 'string' ? error : error?.message ?? String(error));
const displayName = (name) => placeholderDefinitions[name]?.display ?? name;


// The SMS options as the composer can use them; anything else counts as a failed read.
function smsOptions(value) {
  if (!isRecord(value) || typeof value.enabled !== 'boolean' || !Array.isArray(value.roles) || !Array.isArray(value.sites)) {
    throw new Error('sms_options_invalid');
  }
  const preference = isRecord(value.preference) ? value.preference : EMPTY_PREFERENCE;
  return {
    enabled: value.enabled,
    reason: typeof value.reason === 'string' ? value.reason : null,
    roles: value.roles.filter(isRecord),
    sites: value.sites.filter(isRecord),
    defaultSiteId: typeof value.defaultSiteId === 'string' ? value.defaultSiteId : null,
    preference,
  };
}

function labelled(text, control, className = 'ui-field') {
  const label = element('label', className);
  label.append(element('span', null, text), control);
  return label;
}

function select(ariaLabel) {
  const node = element('select');
  node.setAttribute('aria-label', ariaLabel);
  return node;
}

function buildView(root, ui) {
  const scroll = element('div', 'ad-scroll');
  const intro = element('div', 'page-intro ad-intro');
  const introText = element('div');
  introText.append(element('p', 'eyebrow', 'Patientennachricht'), element('h1', null, 'Nachricht schreiben'),
    element('p', 'intro-copy', 'Vorlage wählen oder frei schreiben.'));
  intro.append(introText);

  const context = element('section', 'ad-context');
  context.setAttribute('aria-label', 'Empfänger');
  context.dataset.patient = 'false';
  const recipient = element('div', 'ad-recipient');
  const recipientName = element('strong', 'ad-recipient-name', 'Empfänger');
  const recipientDetail = element('span', 'ad-recipient-detail');
  const consentReview = element('button', 'ad-consent-review', 'Fehlende Einwilligung prüfen');
  consentReview.type = 'button';
  consentReview.dataset.uiVariant = 'text';
  recipient.append(element('small', 'ad-recipient-heading', 'Zuletzt in T2med geöffnet'), recipientName, recipientDetail,
    consentReview);
  const note = element('p', 'ui-notice ad-context-note');
  note.dataset.tone = 'info';
  note.setAttribute('role', 'status');
  const switchRow = element('div', 'ui-notice ad-switch');
  switchRow.dataset.tone = 'warning';
  const switchText = element('span');
  const take = element('button', 'ad-take', 'Patient übernehmen');
  take.type = 'button';
  take.dataset.uiVariant = 'secondary';
  switchRow.append(switchText, take);
  const appointments = element('details', 'ad-appointments');
  appointments.setAttribute('aria-label', 'Termine des Empfängers');
  appointments.title = 'Kalendereinträge; Absagen noch nicht geprüft. Datum-/Uhrzeit-Platzhalter beziehen sich auf den ' +
    'nächsten Termin.';
  const appointmentSummary = element('summary');
  const appointmentFirst = element('span', 'ad-appointment-first');
  const appointmentMore = element('span', 'ad-appointment-more');
  appointmentSummary.append(ui.heroicon('calendar-days'), appointmentFirst, appointmentMore, ui.heroicon('chevron-down'));
  const appointmentRows = element('ul', 'ad-appointment-items');
  appointments.append(appointmentSummary, appointmentRows);
  context.append(recipient, note, switchRow, appointments);

  const templateStatus = element('p', 'ui-supporting ad-template-status', TEXT.templatesInitial);
  templateStatus.setAttribute('role', 'status');

  const columns = element('div', 'ad-columns');
  const composer = element('section', 'panel ad-composer');
  composer.setAttribute('aria-label', 'Nachricht');
  const templateChoice = select('SMS-Vorlage');
  const message = element('textarea', 'ad-message');
  message.rows = 6;
  message.maxLength = 4000;
  message.placeholder = 'Ihre Nachricht …';
  message.setAttribute('aria-label', 'Nachrichtentext');
  const meter = createSmsMeter({ channel: 'sms', describeProvisional: false });
  const placeholderLine = element('p', 'ui-supporting ad-placeholder-line');
  const previewBox = element('div', 'ad-preview');
  const previewCaption = element('p', 'ad-preview-caption', 'SMS-Vorschau');
  const preview = element('p', 'ad-preview-bubble');
  previewBox.append(previewCaption, preview);
  const saveAsTemplate = ui.actionButton('save', { label: 'Als Vorlage speichern', variant: 'text', className: 'ad-save-template' });
  composer.append(labelled('Vorlage', templateChoice), labelled('Nachricht', message), meter.element, placeholderLine);
  const chipSlot = element('div', 'ad-chips');
  composer.append(chipSlot, previewBox, saveAsTemplate);

  const previewPanel = element('section', 'panel ad-preview-panel');
  previewPanel.setAttribute('aria-label', 'Versandvorschau');
  const cost = element('p', 'ad-cost');
  previewPanel.append(element('p', 'eyebrow', 'Versandvorschau'), cost, element('p', 'ui-supporting',
    'Pro SMS-Teil wird abgerechnet. Lange Texte werden normalerweise als eine zusammenhängende Nachricht angezeigt.'));
  columns.append(composer, previewPanel);
  scroll.append(intro, context, templateStatus, columns);

  const footer = element('footer', 'ad-footer');
  const bar = element('div', 'chart-documentation-bar');
  const documentBox = element('input');
  documentBox.type = 'checkbox';
  documentBox.className = 'ad-document';
  const documentLabel = element('label', 'ad-document-label');
  const documentStatus = element('small', 'ad-document-status');
  documentLabel.append(documentBox, element('span', null, 'In T2med speichern'), documentStatus);
  const roleChoice = select('Arztrolle für Akteneintrag');
  const siteChoice = select('Praxis für Akteneintrag');
  roleChoice.hidden = true;
  siteChoice.hidden = true;

  const popover = element('div', 'ad-chart-popover');
  popover.id = 'chart-role-selection';
  popover.setAttribute('popover', 'auto');
  popover.setAttribute('role', 'dialog');
  const popoverHeading = element('h2', null, 'Arztrolle / Praxis');
  popoverHeading.id = 'chart-role-selection-heading';
  popover.setAttribute('aria-labelledby', popoverHeading.id);
  const popoverClose = ui.actionButton('close', { label: 'Auswahl schließen', variant: 'text', ariaLabel: 'Auswahl schließen' });
  const popoverHeader = element('div', 'ad-chart-popover-header');
  popoverHeader.append(popoverHeading, popoverClose);
  const search = element('input', 'ad-chart-search');
  search.type = 'search';
  search.placeholder = 'Name oder Kürzel suchen';
  search.setAttribute('aria-label', 'Arztrolle oder Praxis suchen');
  const roleList = element('div', 'ad-chart-list');
  roleList.setAttribute('role', 'group');
  roleList.setAttribute('aria-label', 'Arztrollen');
  const siteList = element('div', 'ad-chart-list');
  siteList.setAttribute('role', 'group');
  siteList.setAttribute('aria-label', 'Praxen');
  const lists = element('div', 'ad-chart-lists');
  const roleColumn = element('div');
  roleColumn.append(element('h3', null, 'Arztrolle'), roleList);
  const siteColumn = element('div');
  siteColumn.append(element('h3', null, 'Praxis'), siteList);
  lists.append(roleColumn, siteColumn);
  const popoverStatus = element('p', 'ui-supporting ad-chart-status');
  popoverStatus.setAttribute('role', 'status');
  const remember = element('input');
  remember.type = 'checkbox';
  const rememberLabel = element('label', 'ad-chart-remember');
  rememberLabel.title = 'Diese Arztrolle und Praxis für meinen T2med-Benutzer als Standard speichern.';
  rememberLabel.append(remember, element('span', null, 'Auswahl merken'));
  const popoverDone = element('button', null, 'Fertig');
  popoverDone.type = 'button';
  popoverDone.dataset.uiVariant = 'primary';
  const popoverFooter = element('div', 'ad-chart-popover-footer');
  popoverFooter.append(rememberLabel, popoverDone);
  popover.append(popoverHeader, search, lists, popoverStatus, popoverFooter);
  bar.append(documentLabel, roleChoice, siteChoice, popover);

  const actions = element('div', 'ad-actions');
  const chip = element('button', 'ad-chart-chip');
  chip.type = 'button';
  chip.setAttribute('aria-haspopup', 'dialog');
  chip.setAttribute('aria-controls', popover.id);
  chip.setAttribute('aria-expanded', 'false');
  const send = ui.actionButton('sendSms', { label: 'SMS senden', variant: 'primary', className: 'ad-send' });
  const reason = element('p', 'ad-send-reason');
  reason.id = 'ad-send-reason';
  reason.setAttribute('role', 'status');
  reason.setAttribute('aria-live', 'polite');
  send.setAttribute('aria-describedby', reason.id);
  const reconcile = ui.actionButton('refresh', { label: 'Versandstatus abgleichen', variant: 'secondary', className: 'ad-reconcile' });
  const startNew = ui.actionButton('create', { label: 'Neue Nachricht beginnen', variant: 'secondary', className: 'ad-new-message' });
  const mail = ui.actionButton('sendEmail', { label: 'E-Mail vorbereiten', variant: 'secondary', className: 'ad-mail' });
  mail.setAttribute('aria-haspopup', 'dialog');
  const mailNote = element('p', 'ad-mail-note');
  mailNote.id = 'ad-mail-note';
  mailNote.setAttribute('role', 'status');
  mailNote.hidden = true;
  mail.setAttribute('aria-describedby', mailNote.id);
  const sendRow = element('div', 'ad-send-row');
  sendRow.append(chip, send, mail);
  actions.append(sendRow, reason, mailNote, reconcile, startNew);
  const delivery = element('div', 'ad-delivery');
  const deliveryNote = element('p', 'ad-delivery-note');
  deliveryNote.setAttribute('role', 'status');
  const discard = element('button', 'ad-discard-attempt', 'Gespeicherten Versandversuch verwerfen');
  discard.type = 'button';
  discard.dataset.uiVariant = 'secondary';
  delivery.append(deliveryNote, discard);
  footer.append(bar, actions, delivery);

  root.replaceChildren(scroll, footer);
  return {
    scroll, context, recipientName, recipientDetail, consentReview, note, switchRow, switchText, take, appointments,
    appointmentFirst, appointmentMore, appointmentRows, templateStatus, templateChoice, message, meter, placeholderLine,
    chipSlot, previewBox, previewCaption, preview, saveAsTemplate, cost, documentBox, documentStatus, roleChoice, siteChoice, popover,
    popoverClose, search, roleList, siteList, popoverStatus, remember, popoverDone, chip, send, mail, reason, mailNote, reconcile,
    startNew, deliveryNote, discard,
  };
}

// The compose view's mutable state; the chart choice and the template library share it.
function composeState(api, journal) {
  return {
    initialised: false,
    connection: null,
    epoch: 0,
    access: '',
    group: '',
    practiceValues: { Praxis: '', Telefon: '' },
    options: NO_OPTIONS,
    bindingLoading: false,
    templatesReloading: false,
    signature: null,
    pinned: false,
    pinnedText: '',
    rememberedTemplate: '',
    templates: [],
    templateVersion: null,
    templatesConnected: null,
    // The library's behaviour (message-templates-ui.mjs); null without the view.
    library: null,
    appointmentCapability: false,
    // Patient context.
    ctx: new PatientContext(),
    generation: 0,
    gdt: { active: false, revision: null, known: typeof api.gdtStatus !== 'function', inFlight: false, request: 0 },
    answer: null,
    receivedAt: 0,
    note: '',
    acks: new Map(),
    lastPresented: null,
    poll: { inFlight: false, wanted: false, promise: null },
    appointmentValues: {},
    renderedRecipient: undefined,
    renderedRows: null,
    // Send.
    attempt: null,
    statusCheck: false,
    confirmationOpen: false,
    // From the confirmation until the recipient was read again after it: that read decides, so the
    // age of the last one neither drops the quote nor ends the send meanwhile.
    rereadPending: false,
    storageUnreadable: false,
    corruptRecord: null,
    // The attempt journal of the desktop shell: read once at start (everything stays locked until
    // it answered), and what of it could not be trusted: the whole file ({kind: "file"}) or the
    // composer's record ({kind: "record", id}).
    journalPending: journal !== null,
    journalFault: null,
    senderChanges: 0,
    missingConsent: null,
    // The last settled send's text and the draft it belongs to ({text, draft}), or null.
    lastOutcome: null,
    // Chart documentation.
    chartDefault: false,
    chartAuthenticated: false,
    touched: false,
    chartRecipient: undefined,
    preference: EMPTY_PREFERENCE,
    preferenceSaving: false,
    chartStatus: '',
    chartRendered: '',
    // The personal e-mail to the patient: true while a run is under way or its dialog is open.
    mailOpen: false,
  };
}

// The line under the recipient's name: the mobile number, the consent and a recorded death.
function recipientDetail(patient) {
  const mobile = patient.mobileState === 'ambiguous' ? 'Mehrere Mobilnummern – Auswahl erforderlich'
    : (typeof patient.mobile === 'string' && patient.mobile !== '' ? patient.mobile : 'Keine gültige Mobilnummer');
  const consent = consentState(patient.consent);
  const consentText = consent === 'allowed' ? 'Einwilligung vorhanden'
    : consent === 'denied' ? 'Kein positiver T2med-Eintrag' : 'Einwilligung unbekannt';
  return `${mobile} · ${consentText}${patient.deceased === true ? ' · als verstorben hinterlegt' : ''}`;
}

// The practice binding, the draft's text with its placeholders and signature, and the draft as
// the send gate reads it. Of the state it changes only the signature's pin and, on request, the
// context answer.
function composeDraft(c) {
  const { view, api, native, now, s } = c;

  // ---- binding and helpers -------------------------------------------------------------------

  const scoped = () => api.siteSettings !== undefined;
  const request = (path, data) => (native ? api.request(path, data) : Promise.reject(new Error('desktop_required')));
  const capabilityState = (key) => practiceCapability(api, key).state;
  const gdtOpenAvailable = () => capabilityState('gdtOpen') === 'available';

  function templateBinding() {
    const connection = s.connection;
    const first = native ? (connection?.id ?? connection?.address ?? 'local') : s.access;
    const parts = [first, api.actor?.userId ?? '', s.group];
    if (scoped()) parts.push(api.siteSettings?.id ?? null);
    return JSON.stringify(parts);
  }

  const draftLocked = () => s.statusCheck || s.journalPending || s.confirmationOpen || s.attempt !== null || s.storageUnreadable;
  const recipient = () => s.ctx.current?.patient ?? null;
  const messageBlank = () => isBlank(view.message.value);

  function clearContextAnswer() {
    s.answer = null;
    s.receivedAt = 0;
    s.ctx.observe(null);
  }

  // ---- message body and signature ------------------------------------------------------------

  function pinSignature(text) {
    if (!s.signature) return;
    const hasToken = text.includes('{Signatur}');
    if (hasToken && isBlank(s.signature.effective)) return;
    if (s.pinned && !(hasToken && s.pinnedText === '')) return;
    s.pinned = true;
    s.pinnedText = s.signature.effective;
  }

  function releasePin() {
    s.pinned = false;
    s.pinnedText = '';
  }

  const signatureInUse = () => (s.pinned ? s.pinnedText : s.signature?.effective ?? '');

  function placeholderValues() {
    const patient = recipient();
    const values = {
      Anrede: patient?.fullSalutation ?? '',
      Vorname: patient?.firstName ?? '',
      Nachname: patient?.lastName ?? '',
      ...s.practiceValues,
      ...s.appointmentValues,
    };
    if (s.answer?.available === true && s.answer.patient?.id !== undefined && s.answer.patient.id === patient?.id) {
      Object.assign(values, templateAppointmentFields(s.answer, { groupId: s.group, now: now() }));
    }
    return values;
  }

  function messageBody() {
    const wire = toWire(view.message.value, 'messages').text;
    if (s.ctx.locked) pinSignature(wire);
    return composeMessage(wire, placeholderValues(), signatureInUse());
  }

  // ---- snapshot, consent, freshness ----------------------------------------------------------

  function draftSnapshot(body = messageBody()) {
    return JSON.stringify([
      s.generation, s.gdt.revision, s.epoch, templateBinding(), consentBinding(api), s.group, view.message.value,
      view.templateChoice.value, body, s.signature, s.pinned, s.pinnedText, s.ctx.current, s.answer?.patient ?? null,
      s.ctx.available, view.documentBox.checked, view.roleChoice.value, view.siteChoice.value, s.senderChanges,
      s.options.enabled,
    ]);
  }

  const missingConfirmed = (snapshot = draftSnapshot()) =>
    s.missingConsent !== null && s.missingConsent.actor === api.actor && s.missingConsent.snapshot === snapshot;

  function viewFresh(confirmed) {
    const mode = consentMode();
    const patient = recipient();
    return freshRecipient(s.answer, patient?.id, s.receivedAt, now(), {
      allowMissing: mode === 'allow_missing' || (mode === 'ask_missing' && confirmed),
      ageChecked: !s.confirmationOpen && !s.rereadPending,
    });
  }

  const ackState = () => s.acks.get(gdtAckKey())?.state;

  // The composer's state as the send gate reads it (compose-rules.mjs).
  function sendMoment(body, analysis, confirmed) {
    const answerGdt = s.answer?.gdt;
    return {
      storageUnreadable: s.storageUnreadable,
      statusCheck: s.statusCheck,
      journalPending: s.journalPending,
      confirmationOpen: s.confirmationOpen,
      bindingLoading: s.bindingLoading,
      preferenceSaving: s.preferenceSaving,
      attempt: s.attempt,
      smsEnabled: s.options.enabled === true,
      smsReason: s.options.reason,
      group: s.group,
      gdt: {
        known: s.gdt.known,
        inFlight: s.gdt.inFlight,
        active: s.gdt.active,
        acknowledged: ackState() === 'consumed',
        answered: answerGdt?.active === true && answerGdt.verified === true && answerGdt.revision === s.gdt.revision,
        verified: verifiedGdt(),
      },
      contextAvailable: s.ctx.available,
      patient: recipient(),
      consentMode: consentMode(),
      missingConfirmed: confirmed,
      recipientFresh: viewFresh(confirmed),
      answeredMobile: s.answer?.patient?.mobile,
      textBlank: isBlank(body.text),
      placeholdersMissing: body.missing.length > 0,
      tooLong: analysis.exceedsLimit,
      signatureUnconfirmed: native && s.signature === null && !s.pinned,
      chartChoiceMissing: view.documentBox.checked && (view.roleChoice.value === '' || view.siteChoice.value === ''),
    };
  }

  const canQuote = (body, analysis, confirmed = missingConfirmed(draftSnapshot(body))) =>
    sendQuotable(sendMoment(body, analysis, confirmed));

  function gdtAckKey() {
    return JSON.stringify([templateBinding(), s.epoch, s.gdt.revision]);
  }

  function verifiedGdt() {
    const gdt = s.answer?.gdt;
    return gdtOpenAvailable() && s.gdt.known && !s.gdt.inFlight && s.gdt.active && Boolean(api.actor) &&
      api.actor.groupId === s.group && s.answer?.available === true && s.answer.patient?.id !== undefined &&
      gdt?.active === true && gdt.verified === true && Number.isSafeInteger(s.gdt.revision) && s.gdt.revision === gdt.revision;
  }

  return {
    scoped, request, gdtOpenAvailable, templateBinding, draftLocked, recipient, messageBlank, clearContextAnswer,
    releasePin, signatureInUse, placeholderValues, messageBody, draftSnapshot, missingConfirmed, ackState, sendMoment,
    canQuote, gdtAckKey, verifiedGdt,
  };
}

// The server's price of the draft on the screen (adhoc-quote.mjs).
function composeQuotes(c) {
  const { view, s, now, refresh, request, recipient, messageBody, draftSnapshot, missingConfirmed, canQuote } = c;

  function quoteBody(body, confirmed) {
    const patient = recipient();
    // The role and site name the chart entry; without one they are not part of the quote.
    const documented = view.documentBox.checked;
    const data = {
      groupId: s.group,
      patientId: patient.id,
      text: body.text,
      document: documented,
      roleId: documented ? view.roleChoice.value || null : null,
      siteId: documented ? view.siteChoice.value || null : null,
    };
    if (confirmed) data.missingConsentConfirmed = true;
    return data;
  }

  const quotes = quoteKeeper({
    ask: (snapshot) => request('/v1/t2med/sms/quote', quoteBody(messageBody(), missingConfirmed(snapshot))),
    stillWanted: (snapshot) => {
      const body = messageBody();
      return draftSnapshot(body) === snapshot && canQuote(body, analyzeSms(body.text));
    },
    sameDraft: (snapshot) => draftSnapshot() === snapshot,
    texts: { checking: TEXT.priceChecking, unavailable: TEXT.priceUnavailable },
    failed: (error) => consentError(error) ?? TEXT.priceFailed,
    onChange: () => refresh(),
    now,
  });
  const invalidateQuote = () => quotes.reset();

  return { quotes, invalidateQuote };
}

// The recipient block: the patient, the context note, the pending switch and the appointments;
// the consent review of a patient without a recorded consent.
function composeRecipient(c) {
  const {
    view, api, s, refresh, chart, recipient, messageBlank, draftLocked, draftSnapshot, gdtAckKey, verifiedGdt,
  } = c;

  function contextNote() {
    const entry = s.acks.get(gdtAckKey());
    if (s.gdt.active && entry?.text) return entry.text;
    if (entry?.state === 'stale') return TEXT.ackStale;
    if (verifiedGdt() && s.ctx.pending !== null) return TEXT.pendingGdt;
    if (verifiedGdt() && entry?.state === 'consumed') return TEXT.consumed;
    if (s.note) return s.note;
    if (recipient() !== null && s.ctx.locked && !messageBlank()) return TEXT.fixed;
    return '';
  }

  function renderContext() {
    const patient = recipient();
    const name = patient ? `${patient.firstName} ${patient.lastName} · #${patient.number}` : 'Empfänger';
    view.recipientName.textContent = name;
    // The line shows at most two lines of a long name; the whole line stays in the title.
    view.recipientName.title = patient ? name : '';
    view.recipientDetail.hidden = !patient;
    view.recipientDetail.textContent = patient ? recipientDetail(patient) : '';
    view.context.dataset.patient = String(Boolean(patient));
    if ((patient?.id ?? null) !== s.chartRecipient) {
      s.chartRecipient = patient?.id ?? null;
      s.touched = false;
      view.documentBox.checked = s.chartDefault;
      chart.fillRoles();
    }
    const note = contextNote();
    view.note.textContent = note;
    view.note.hidden = note === '' || (!patient && (note === TEXT.checking || note === TEXT.noHistory));
    const pending = s.ctx.pending?.patient;
    view.switchRow.hidden = !pending;
    if (pending) {
      view.switchText.textContent = `${s.gdt.active ? 'Per GDT bestätigt' : 'In T2med jetzt zuletzt geöffnet'}: ` +
        `${pending.firstName} ${pending.lastName} · #${pending.number}. Ihr Entwurf bleibt beim bisherigen Empfänger.`;
    }
    renderAppointments();
  }

  function renderAppointments() {
    const current = s.ctx.current;
    const id = current?.patient?.id ?? null;
    if (id !== s.renderedRecipient) {
      s.renderedRecipient = id;
      s.renderedRows = null;
      s.appointmentValues = {};
      view.appointments.open = false;
    }
    view.appointments.hidden = id === null;
    if (id === null) return;
    const calendar = current.appointments;
    const items = Array.isArray(calendar?.items) ? calendar.items : null;
    let first = '';
    try {
      if (!items) first = 'Termine sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';
      else if (items.length === 0) first = 'Kein zukünftiger Termin im Kalender';
      else first = appointmentLabel(items[0]);
      if (items?.length > 0 && !s.ctx.locked) s.appointmentValues = appointmentFields(items[0]);
    } catch {
      // A calendar entry the labels refuse is shown as unavailable rather than guessed.
      first = 'Termine sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';
    }
    view.appointmentFirst.textContent = first;
    const further = items ? items.length - 1 : 0;
    view.appointmentMore.textContent = items && items.length >= 2 ? ` +${further}${calendar.hasMore === true ? '+' : ''}` : '';
    view.appointments.classList.toggle('single-appointment', !items || items.length < 2);
    const rowsKey = JSON.stringify([id, items, items?.[0]?.id, s.ctx.available]);
    if (rowsKey === s.renderedRows) return;
    s.renderedRows = rowsKey;
    const rows = [];
    for (const item of (items ?? []).slice(1)) {
      try {
        rows.push(element('li', null, appointmentLabel(item)));
      } catch {
        // An unreadable entry is left out of the list.
      }
    }
    view.appointmentRows.replaceChildren(...rows);
  }

  function clearDraftText() {
    view.message.value = '';
    view.templateChoice.value = '';
    s.rememberedTemplate = '';
  }

  async function reviewConsent() {
    const patient = recipient();
    if (draftLocked() || !s.ctx.available || consentMode() !== 'ask_missing' || consentState(patient?.consent) !== 'missing') {
      return;
    }
    const snapshot = draftSnapshot();
    const actor = api.actor;
    s.confirmationOpen = true;
    refresh();
    try {
      const confirmed = await reviewMissingConsent(api, [patient], {
        current: () => api.actor === actor && draftSnapshot() === snapshot && s.ctx.available,
      });
      if (confirmed === true && draftSnapshot() === snapshot) s.missingConsent = { snapshot, actor };
    } catch (error) {
      s.note = consentError(error) ?? 'Einwilligungsprüfung nicht bestätigt.';
    } finally {
      s.confirmationOpen = false;
      renderContext();
      refresh();
    }
  }

  return { renderContext, clearDraftText, reviewConsent };
}

// The patient context of this station: its polling, the GDT hand-over with its acknowledgement,
// and taking over the patient who was opened meanwhile.
function composeHandOver(c) {
  const {
    api, native, now, ask, s, refresh, gdtOpenAvailable, gdtAckKey, verifiedGdt, recipient, messageBlank, draftLocked,
    clearContextAnswer, releasePin, invalidateQuote, renderContext, clearDraftText,
  } = c;

  function invalidateGdtContext() {
    s.generation += 1;
    clearContextAnswer();
    invalidateQuote();
    s.note = gdtContextError('gdt_import_loading');
    renderContext();
    refresh();
  }

  function resetContext() {
    s.generation += 1;
    s.answer = null;
    s.receivedAt = 0;
    s.options = NO_OPTIONS;
    invalidateQuote();
    if (s.attempt === null && !s.ctx.locked && messageBlank()) {
      s.ctx = new PatientContext();
      releasePin();
    } else {
      s.ctx.observe(null);
    }
    pageGlobals.chart()?.setGroup('');
    s.note = TEXT.checking;
    renderContext();
  }

  function presentGdt() {
    if (!verifiedGdt()) return;
    const key = gdtAckKey();
    if (key === s.lastPresented) return;
    s.lastPresented = key;
    const focusEditor = s.ctx.pending === null && !s.ctx.locked && messageBlank() && !draftLocked();
    window.dispatchEvent(new CustomEvent('norvi:gdt-open', { detail: { focusEditor } }));
  }

  async function acknowledgeGdt() {
    const answerPatient = s.answer?.patient?.id;
    if (!verifiedGdt() || s.ctx.pending !== null || recipient()?.id !== answerPatient || draftLocked()) return;
    const key = gdtAckKey();
    if (s.acks.has(key)) return;
    const actor = api.actor;
    const { generation, group } = s;
    const { revision, request: statusRequest } = s.gdt;
    const current = () => api.actor === actor && s.generation === generation && s.gdt.revision === revision &&
      s.gdt.request === statusRequest && s.group === group && verifiedGdt() && s.ctx.pending === null &&
      recipient()?.id === answerPatient;
    s.acks.set(key, { state: 'pending' });
    refresh();
    try {
      const answer = await api.consumeGdt(group, revision);
      if (!current()) {
        s.acks.set(key, { state: 'stale' });
      } else if (answer?.consumed !== true || answer.revision !== revision) {
        throw new Error('gdt_patient_unverified');
      } else {
        s.acks.set(key, { state: 'consumed' });
      }
    } catch (error) {
      if (!current()) {
        s.acks.set(key, { state: 'stale' });
      } else {
        const text = gdtContextError(error, { handOver: true }) + TEXT.ackFailed;
        s.acks.set(key, { state: 'failed', text });
        clearContextAnswer();
        invalidateQuote();
        s.note = text;
      }
    } finally {
      if (api.actor === actor && gdtAckKey() === key) {
        renderContext();
        refresh();
      }
    }
  }

  // The refusal of a context answer during a hand-over, or null when it may be used.
  function handOverRefusal(answer) {
    const gdt = answer?.gdt;
    const sameRevision = gdt?.active === true && gdt.revision === s.gdt.revision;
    const code = gdtReasonCode(answer?.reason);
    if (sameRevision && answer.available !== true && code !== null) return code;
    if (gdt?.active !== true || gdt.verified !== true || gdt.revision !== s.gdt.revision) return 'gdt_patient_unverified';
    return null;
  }

  function accept(answer) {
    if (s.gdt.active && (draftLocked() || !messageBlank())) s.ctx.edit();
    s.answer = answer;
    s.receivedAt = now();
    s.ctx.observe(answer);
    if (answer?.available === true) s.note = s.gdt.active ? TEXT.gdtVerified : '';
    else s.note = unavailableContextNote(answer?.reason);
    renderContext();
    presentGdt();
    acknowledgeGdt();
  }

  function pollContext(force = false) {
    if (!native) return Promise.resolve();
    if (s.group === '' || !s.gdt.known || s.gdt.inFlight || s.poll.inFlight || s.bindingLoading || s.statusCheck ||
        (!force && document.hidden)) {
      if (force) s.poll.wanted = true;
      return s.poll.promise ?? Promise.resolve();
    }
    if (s.gdt.active && !gdtOpenAvailable()) return Promise.resolve();
    s.poll.wanted = false;
    const generation = s.generation;
    const actor = api.actor;
    const current = () => generation === s.generation && actor === api.actor;
    s.poll.inFlight = true;
    s.poll.promise = (async () => {
      try {
        const answer = await api.patientContext(s.group);
        if (!current()) return;
        if (s.gdt.active) {
          const refusal = handOverRefusal(answer);
          if (refusal !== null) throw new Error(refusal);
        } else if (answer?.gdt?.active === true) {
          s.gdt.active = true;
          s.gdt.revision = Number.isSafeInteger(answer.gdt.revision) && answer.gdt.revision >= 0 ? answer.gdt.revision : null;
          invalidateGdtContext();
          syncGdtStatus();
          return;
        }
        accept(answer);
      } catch (error) {
        if (!current()) return;
        clearContextAnswer();
        invalidateQuote();
        s.note = gdtContextError(error, { handOver: s.gdt.active });
      } finally {
        s.poll.inFlight = false;
        s.poll.promise = null;
        if (current()) {
          renderContext();
          refresh();
        }
        if (s.poll.wanted || generation !== s.generation) queueMicrotask(() => pollContext(true));
      }
    })();
    return s.poll.promise;
  }

  async function syncGdtStatus() {
    if (!native || typeof api.gdtStatus !== 'function') return;
    s.gdt.request += 1;
    const number = s.gdt.request;
    s.gdt.inFlight = true;
    try {
      const answer = await api.gdtStatus();
      if (number !== s.gdt.request) return;
      if (typeof answer?.active !== 'boolean' || !Number.isSafeInteger(answer.revision) || answer.revision < 0) {
        throw new Error('gdt_state_unavailable');
      }
      if (answer.active !== s.gdt.active || answer.revision !== s.gdt.revision) invalidateGdtContext();
      s.gdt.active = answer.active;
      s.gdt.revision = answer.revision;
      s.gdt.known = true;
      if (answer.active) {
        s.note = gdtOpenAvailable()
          ? gdtContextError(typeof answer.reason === 'string' && answer.reason !== '' ? answer.reason : 'gdt_import_loading',
            { handOver: true })
          : practiceCapabilityReason(practiceCapability(api, 'gdtOpen'), 'GDT-Patient öffnen');
      }
    } catch (error) {
      if (number !== s.gdt.request) return;
      s.gdt.known = false;
      clearContextAnswer();
      invalidateQuote();
      s.note = gdtContextError(error, { handOver: s.gdt.active });
    } finally {
      if (number === s.gdt.request) {
        s.gdt.inFlight = false;
        renderContext();
        refresh();
        if (s.gdt.known) pollContext(true);
      }
    }
  }

  function onGdtImport(event) {
    if (!native) return;
    s.gdt.request += 1;
    s.lastPresented = null;
    s.gdt.active = true;
    s.gdt.known = false;
    const revision = event.detail?.revision;
    s.gdt.revision = Number.isSafeInteger(revision) && revision >= 0 ? revision : null;
    if (gdtOpenAvailable()) window.dispatchEvent(new CustomEvent('norvi:gdt-open', { detail: { focusEditor: false } }));
    invalidateGdtContext();
    syncGdtStatus();
  }

  async function takePatient() {
    if (s.statusCheck || s.ctx.pending === null || !s.ctx.available || draftLocked()) return;
    // Polls renew the pending answer; what must stay is its patient.
    const pendingId = s.ctx.pending.patient?.id;
    const { generation } = s;
    const revision = s.gdt.revision;
    if (s.ctx.locked) {
      const agreed = await ask({
        title: 'Patient übernehmen?',
        message: 'Den Entwurf verwerfen und eine neue Nachricht für diesen Patienten beginnen?',
        confirmLabel: 'Patient übernehmen',
      });
      if (agreed !== true) return;
    }
    if (s.ctx.pending?.patient?.id !== pendingId || s.statusCheck || s.attempt !== null || s.storageUnreadable ||
        s.generation !== generation || s.gdt.revision !== revision || !s.ctx.available) return;
    if (!s.ctx.take()) return;
    clearDraftText();
    renderContext();
    refresh();
    presentGdt();
    acknowledgeGdt();
  }

  return { resetContext, pollContext, syncGdtStatus, onGdtImport, takePatient };
}

// The send: the confirmation, the attempt on the disk and in local storage before its request
// leaves, its status request, and the line that says how the last send stands.
function composeSend(c) {
  const {
    view, dialogs, storage, journal, now, s, refresh, chart, request, templateBinding, draftSnapshot, messageBody,
    canQuote, recipient, draftLocked, quotes, invalidateQuote, pollContext, clearDraftText, renderContext,
  } = c;

  // The local-storage copy goes first: a crash in between leaves the journal's record, which
  // locks the composer until the same status is reconciled once more.
  async function removeStoredAttempt(attempt) {
    try {
      storage.removeItem(ATTEMPT_KEY);
      if (journal !== null) await journal.clear('compose', attempt.id);
      return true;
    } catch {
      s.storageUnreadable = true;
      return false;
    }
  }

  async function sendAttempt(kind = 'status') {
    const attempt = s.attempt;
    if (s.statusCheck || s.journalPending || attempt === null ||
        (!attempt.recovered && attempt.binding !== templateBinding())) return;
    const epoch = s.epoch;
    s.statusCheck = true;
    refresh();
    try {
      const hash = await hashAttemptScope(templateBinding());
      if (s.epoch !== epoch || hash !== attempt.scopeHash) {
        attempt.state = 'outcome_unknown';
        return;
      }
      const body = kind === 'send' ? { id: attempt.id, quoteId: attempt.quoteId, confirmed: true }
        : { id: attempt.id, quoteId: attempt.quoteId };
      const answer = await request(`/v1/t2med/sms/${kind}`, body);
      if (s.attempt !== attempt) return;
      if (s.epoch !== epoch) {
        attempt.state = 'outcome_unknown';
        return;
      }
      const unchanged = !attempt.recovered && attempt.binding === templateBinding() && attempt.snapshot === draftSnapshot();
      const { state, settled, complete, clearDraft } = attemptAnswered(attempt, answer, { unchanged });
      attempt.state = state;
      if (settled) {
        if (complete) {
          attempt.completed = true;
        } else if (await removeStoredAttempt(attempt)) {
          s.attempt = null;
        }
        if (clearDraft) {
          clearDraftText();
          s.ctx.locked = false;
        }
        s.lastOutcome = { text: state === 'accepted' ? TEXT.accepted : TEXT.notSubmitted, draft: outcomeDraft() };
      }
      window.dispatchEvent(new Event('norvi-history-changed'));
    } catch {
      if (s.attempt === attempt) attempt.state = 'outcome_unknown';
    } finally {
      s.statusCheck = false;
      chart.updateChartChoice();
      renderContext();
      refresh();
    }
  }

  async function submitSms() {
    if (view.send.disabled || draftLocked()) return;
    const body = messageBody();
    const snapshot = draftSnapshot(body);
    const quote = quotes.quote;
    const patient = recipient();
    if (!canQuote(body, analyzeSms(body.text)) || !quoteUsable(quote, snapshot, now()) || patient === null) return;
    s.confirmationOpen = true;
    refresh();
    let handle;
    try {
      handle = await dialogs.confirm({
        title: 'SMS senden?',
        message: `Für ${patient.firstName} ${patient.lastName} (#${patient.number}) · ${maskMobile(patient.mobile)}\n` +
          `${quantityLabel(quote.value.parts, 'SMS-Teil', 'SMS-Teile')} · maximal ` +
          `${formatMicroEuro(quote.value.reservationMicroEuro)} netto.`,
        note: view.documentBox.checked ? 'Nach Annahme als SMS in T2med dokumentieren.' : 'Ohne Akteneintrag senden.',
        confirmLabel: 'SMS senden',
        progress: true,
        progressTitle: 'SMS wird gesendet',
        progressLabel: 'SMS wird an den Anbieter übermittelt …',
      });
    } catch {
      handle = null;
    }
    s.rereadPending = isRecord(handle);
    s.confirmationOpen = false;
    refresh();
    if (!isRecord(handle)) return;
    const abandon = () => handle.done({ tone: 'warning', title: 'Nicht gesendet', message: TEXT.abandoned });
    const stillSendable = () => {
      const nowBody = messageBody();
      return draftSnapshot(nowBody) === snapshot && canQuote(nowBody, analyzeSms(nowBody.text)) &&
        quotes.quote === quote && quoteUsable(quote, snapshot, now());
    };
    try {
      if (s.statusCheck || s.attempt !== null || !stillSendable()) return abandon();
      // A context poll in flight is waited for, then the recipient is read once more.
      while (s.poll.inFlight) await s.poll.promise;
      await pollContext(true);
    } finally {
      s.rereadPending = false;
    }
    if (!stillSendable()) return abandon();
    const binding = templateBinding();
    let scopeHash;
    try {
      scopeHash = await hashAttemptScope(binding);
    } catch {
      s.storageUnreadable = true;
      refresh();
      return abandon();
    }
    if (s.attempt !== null || !stillSendable()) return abandon();
    const attempt = {
      id: globalThis.crypto.randomUUID(), quoteId: quote.value.quoteId, scopeHash, document: view.documentBox.checked,
      snapshot, binding, previewText: body.text, state: 'sending', completed: false, recovered: false,
    };
    // On the disk before the request leaves, where a crash right after the send cannot lose it.
    if (!await journalAttempt(attempt)) return abandon();
    if (s.attempt !== null || !stillSendable()) {
      await forgetJournalAttempt(attempt);
      return abandon();
    }
    try {
      storeAttempt(storage, attempt);
    } catch {
      s.storageUnreadable = true;
      await forgetJournalAttempt(attempt);
      refresh();
      return abandon();
    }
    s.attempt = attempt;
    s.ctx.edit();
    invalidateQuote();
    refresh();
    await sendAttempt('send');
    handle.done(attemptOutcome(attempt, { current: s.attempt === attempt, note: deliveryText() }));
    return undefined;
  }

  async function journalAttempt(attempt) {
    if (journal === null) return true;
    try {
      await journal.store('compose', composeJournalRecord(attempt));
      return true;
    } catch {
      s.storageUnreadable = true;
      refresh();
      return false;
    }
  }

  // The record of an attempt that was never sent; one that stays would only lock the composer.
  async function forgetJournalAttempt(attempt) {
    try {
      await journal?.clear('compose', attempt.id);
    } catch {
      s.storageUnreadable = true;
    }
  }

  // The message text and recipient a settled send leaves behind. Its outcome text belongs to that
  // draft: once the user begins another one, the note of the previous send would mislead, also
  // after that draft was emptied again.
  const outcomeDraft = () => JSON.stringify([view.message.value, recipient()?.id ?? null]);

  function dropStaleOutcome() {
    if (s.lastOutcome !== null && s.lastOutcome.draft !== outcomeDraft()) s.lastOutcome = null;
  }

  function deliveryText() {
    if (s.storageUnreadable) return TEXT.storageUnreadable;
    if (s.statusCheck) return TEXT.checkRunning;
    if (s.attempt !== null) {
      if (s.attempt.completed) return TEXT.completed;
      return s.attempt.state === 'accepted' ? TEXT.acceptedOpen : TEXT.outcomeOpen;
    }
    return s.lastOutcome?.text ?? '';
  }

  return { removeStoredAttempt, sendAttempt, submitSms, dropStaleOutcome, deliveryText };
}

// The stored attempt at start and after a decision of the user: read from local storage and the
// attempt journal, discarded when unreadable, ended by beginning a new message.
function composeRecovery(c) {
  const { storage, journal, ask, s, refresh, removeStoredAttempt, clearDraftText, releasePin, renderContext } = c;

  async function startNewMessage() {
    const attempt = s.attempt;
    if (!attempt || attempt.state !== 'accepted' || s.statusCheck) return;
    const { generation } = s;
    const agreed = await ask({
      title: 'Neue Nachricht beginnen?',
      confirmLabel: 'Neue Nachricht beginnen',
      message: attempt.completed
        ? 'Die vorherige SMS wurde angenommen und ihre Dokumentation ist geklärt. Den erhaltenen Entwurf jetzt verwerfen?'
        : 'Die vorherige SMS wurde vom Anbieter angenommen. Ihre Aktendokumentation ist noch nicht bestätigt: Akte und ' +
          'Versandverlauf gesondert prüfen. Diese SMS keinesfalls erneut versenden. Den erhaltenen Entwurf verwerfen und ' +
          'bewusst eine neue Nachricht beginnen?',
    });
    if (agreed !== true || s.generation !== generation || s.attempt !== attempt || s.statusCheck ||
        attempt.state !== 'accepted') return;
    if (!await removeStoredAttempt(attempt)) {
      refresh();
      return;
    }
    s.attempt = null;
    clearDraftText();
    s.ctx.locked = false;
    releasePin();
    renderContext();
    refresh();
  }

  // An unreadable record is removed only on the user's explicit decision, and only while it is
  // still the very record that was found at start.
  async function discardCorruptRecord() {
    if (s.corruptRecord === null && s.journalFault === null) return;
    const found = s.corruptRecord;
    const fault = s.journalFault;
    const agreed = await ask({
      title: 'Gespeicherten Versandversuch verwerfen?',
      message: 'Der gespeicherte Versandversuch kann nicht gelesen werden. Ob diese SMS gesendet wurde, zeigt nur der ' +
        'Versandverlauf. Bitte dort zuerst prüfen und eine bereits gesendete SMS nicht erneut senden.',
      note: 'Entfernt nur den unlesbaren Eintrag auf diesem Arbeitsplatz.',
      confirmLabel: 'Versandversuch verwerfen',
    });
    if (agreed !== true || s.corruptRecord !== found || s.journalFault !== fault) return;
    try {
      if (fault?.kind === 'file') await journal.discard();
      if (fault?.kind === 'record') await journal.clear('compose', fault.id);
      if (found !== null && storage.getItem(ATTEMPT_KEY) === found) storage.removeItem(ATTEMPT_KEY);
    } catch {
      // The storage or the journal refuses: the lock stays.
      refresh();
      return;
    }
    // Both are read again as at start, so that whatever else they hold still locks.
    s.journalFault = null;
    readStoredAttempt();
    if (journal !== null) {
      s.journalPending = true;
      refresh();
      await adoptJournal();
    }
    refresh();
  }

  function readStoredAttempt() {
    s.storageUnreadable = false;
    s.corruptRecord = null;
    try {
      s.attempt = readAttempt(storage);
    } catch (error) {
      s.storageUnreadable = true;
      if (codeOf(error) === 'invalid_attempt') {
        try {
          s.corruptRecord = storage.getItem(ATTEMPT_KEY);
        } catch {
          s.corruptRecord = null;
        }
      }
    }
  }

  // The journal's record wins over the local-storage copy, which web storage may not have written
  // before a crash; the copy that differs is written anew. A journal that cannot be read locks
  // sending as an unreadable storage does.
  async function adoptJournal() {
    try {
      const found = await journal.read('compose');
      let held = null;
      try {
        held = found === null ? null : composeAttemptOf(found);
      } catch {
        s.storageUnreadable = true;
        s.journalFault = { kind: 'record', id: found.id };
        return;
      }
      const stored = s.attempt === null ? null : composeJournalRecord(s.attempt);
      const { rewrite } = composeStartRecord(found, stored);
      if (rewrite === 'storage') {
        s.attempt = held;
        storeAttempt(storage, held);
        s.storageUnreadable = false;
        s.corruptRecord = null;
      } else if (rewrite === 'journal') {
        await journal.store('compose', stored);
      }
    } catch (error) {
      s.storageUnreadable = true;
      if (codeOf(error) === JOURNAL_UNREADABLE) s.journalFault = { kind: 'file' };
    } finally {
      s.journalPending = false;
      renderContext();
      refresh();
    }
  }

  return { startNewMessage, discardCorruptRecord, readStoredAttempt, adoptJournal };
}

// The practice binding with its templates and SMS options, the template choice, and what the
// template library shares with the composer.
function composeTemplates(c) {
  const {
    view, api, native, ask, s, refresh, chart, scoped, request, templateBinding, draftLocked, renderContext,
    resetContext, pollContext, syncGdtStatus,
  } = c;

  function fillOptions() {
    const chosen = view.templateChoice.value;
    view.templateChoice.replaceChildren(option('', 'Freitext · keine Vorlage'),
      ...s.templates.map((template) => option(template.id, template.name)));
    view.templateChoice.value = s.templates.some((template) => template.id === chosen) ? chosen : '';
  }

  async function loadTemplates(force = false) {
    const { epoch } = s;
    const binding = templateBinding();
    const answer = await request(`/v1/templates?group=${encodeURIComponent(s.group)}`);
    if (s.epoch !== epoch || templateBinding() !== binding) return false;
    s.templates = validateTemplates(answer?.templates);
    s.templateVersion = answer.version;
    s.appointmentCapability = answer?.capabilities?.appointmentPlaceholders === true;
    s.templatesConnected = binding;
    fillOptions();
    s.library?.afterLoad(force);
    return true;
  }

  async function chooseTemplate() {
    if (draftLocked()) {
      view.templateChoice.value = s.rememberedTemplate;
      return;
    }
    const choice = view.templateChoice.value;
    const template = s.templates.find((entry) => entry.id === choice);
    const replacement = template?.text ?? '';
    const before = view.message.value;
    const { generation } = s;
    if (before !== '' && before !== replacement) {
      const agreed = await ask({
        title: 'Vorlage übernehmen?',
        message: 'Der aktuelle Nachrichtentext wird durch die Vorlagenauswahl ersetzt.',
        confirmLabel: 'Text ersetzen',
      });
      if (agreed !== true) {
        view.templateChoice.value = s.rememberedTemplate;
        return;
      }
    }
    if (draftLocked() || s.generation !== generation || view.message.value !== before) return;
    s.ctx.edit();
    view.message.value = replacement;
    view.templateChoice.value = choice;
    s.rememberedTemplate = choice;
    renderContext();
    refresh();
  }

  // What the library shares with the composer: the practice binding and the template list.
  const templateLink = {
    state: s, scoped, templateBinding, draftLocked, request, ask, refresh, fillOptions, loadTemplates, loadConnection,
    messageText: () => view.message.value,
    takeTemplate(template) {
      s.ctx.edit();
      view.message.value = template.text;
      view.templateChoice.value = template.id;
      s.rememberedTemplate = template.id;
      renderContext();
      refresh();
    },
    templatesSaved() {
      if (!scoped()) view.templateStatus.textContent = 'Vorlagen gespeichert.';
    },
  };

  async function readOptions() {
    try {
      return smsOptions(await request('/v1/t2med/sms/options'));
    } catch (error) {
      return { ...NO_OPTIONS, reason: optionsFailure(error) };
    }
  }

  async function loadScopedTemplates() {
    const site = api.siteSettings;
    s.access = site ? 'native' : '';
    s.group = api.actor?.groupId ?? '';
    if (!site) {
      s.practiceValues = { Praxis: '', Telefon: '' };
      s.templates = [];
      s.templateVersion = null;
      s.options = { ...NO_OPTIONS, reason: 'practice_site_required' };
      chart.configureChartContext();
      fillOptions();
      renderContext();
      refresh();
      pollContext(true);
      return;
    }
    // The session's site record carries no phone, so {Telefon} stays open here.
    s.practiceValues = { Praxis: site.name, Telefon: '' };
    const { epoch } = s;
    const binding = templateBinding();
    const current = () => s.epoch === epoch && templateBinding() === binding;
    s.templatesReloading = true;
    refresh();
    try {
      try {
        if (await loadTemplates()) view.templateStatus.textContent = `Vorlagen geladen · ${site.name}`;
      } catch (error) {
        if (current()) {
          view.templateStatus.textContent = templateError(api, error);
          s.library?.failed(templateError(api, error));
        }
      }
      const options = await readOptions();
      if (!current()) return;
      s.options = options;
      chart.configureChartContext();
      // The chart default, sender, consent and dispatch switch bind themselves to the session's
      // practice, which is this workspace's group; binding them again would read them twice.
    } finally {
      if (current()) {
        s.templatesReloading = false;
        refresh();
        // A transient failure of the hand-over state must not block sending for the page's lifetime.
        syncGdtStatus();
      }
    }
  }

  async function loadConnection() {
    if (s.bindingLoading) return;
    const { epoch } = s;
    s.bindingLoading = true;
    s.access = native ? 'native' : '';
    refresh();
    try {
      const practice = await request('/v1/t2med/practice');
      if (s.epoch !== epoch) return;
      const groups = (Array.isArray(practice?.groups) ? practice.groups : [])
        .filter((group) => !native || group?.id === api.actor?.groupId);
      if (groups.length === 0) throw new Error('Keine Praxis gefunden.');
      const group = groups[0];
      s.group = group.id;
      const billing = (Array.isArray(practice.sites) ? practice.sites : []).find((site) => site?.id === group.billing_site_id);
      s.practiceValues = { Praxis: billing?.name || group.name || '', Telefon: billing?.phone ?? '' };
      if (await loadTemplates()) view.templateStatus.textContent = `Vorlagen geladen · ${s.practiceValues.Praxis}`;
      const options = await readOptions();
      if (s.epoch !== epoch) return;
      s.options = options;
      chart.configureChartContext();
      pageGlobals.chart()?.setGroup(s.group);
    } catch {
      if (s.epoch !== epoch) return;
      s.access = '';
      s.group = '';
      s.templates = [];
      s.templateVersion = null;
      fillOptions();
      view.templateStatus.textContent = TEXT.unreachable;
    } finally {
      if (s.epoch === epoch) {
        for (const target of [pageGlobals.sender(), pageGlobals.consent(), pageGlobals.smsDispatch()]) target?.setGroup?.(s.group);
        s.bindingLoading = false;
        refresh();
        pollContext(true);
        syncGdtStatus();
      } else if (s.connection) {
        s.bindingLoading = false;
        queueMicrotask(loadConnection);
      }
    }
  }

  function change(connection) {
    s.connection = connection;
    s.epoch += 1;
    s.templatesConnected = null;
    s.appointmentCapability = false;
    if (connection && scoped()) {
      loadScopedTemplates();
      return;
    }
    resetContext();
    if (connection) {
      loadConnection();
      return;
    }
    s.access = '';
    s.group = '';
    s.templates = [];
    s.templateVersion = null;
    fillOptions();
    view.templateStatus.textContent = TEXT.noServer;
    refresh();
  }

  return { fillOptions, chooseTemplate, templateLink, change };
}

// The personal e-mail to the patient, prepared in the patient selection's message dialog.
function composeMail(c) {
  const { view, api, native, s, refresh, scoped, recipient, draftLocked, verifiedGdt, ackState } = c;

  function siteMatchesActor(actor) {
    if (!scoped()) return (actor.siteId ?? null) === null && (actor.siteBsnr ?? null) === null;
    const site = api.siteSettings;
    return site?.canEdit === true && site.id === actor.siteId && site.bsnr === actor.siteBsnr;
  }

  function canOpenMail() {
    const actor = api.actor;
    const patient = recipient();
    return native && Boolean(actor) && actor.groupId === s.group && s.group !== '' && api.siteSettingsChanging !== true &&
      siteMatchesActor(actor) && !s.bindingLoading && !draftLocked() && s.gdt.known && !s.gdt.inFlight &&
      (!s.gdt.active || (verifiedGdt() && ackState() === 'consumed')) && s.ctx.available && s.ctx.pending === null &&
      s.answer?.available === true && patient !== null && s.answer.patient?.id === patient.id &&
      s.answer.patient.deceased === false;
  }

  function showMailNote(text) {
    view.mailNote.textContent = text;
    view.mailNote.hidden = text === '';
  }

  async function openMail() {
    if (s.mailOpen || !canOpenMail()) return;
    const run = {
      api, actor: api.actor, site: api.siteSettings, generation: s.generation, epoch: s.epoch, group: s.group,
      patientId: recipient().id, revision: s.gdt.revision, active: s.gdt.active,
    };
    const current = () => api === run.api && api.actor === run.actor && api.siteSettings === run.site &&
      s.generation === run.generation && s.epoch === run.epoch && s.group === run.group && recipient()?.id === run.patientId &&
      s.gdt.revision === run.revision && s.gdt.active === run.active && canOpenMail();
    s.mailOpen = true;
    showMailNote('Patient und E-Mail-Adresse werden geprüft …');
    refresh();
    try {
      const answer = await api.patientContext(run.group, run.patientId);
      if (!current()) return;
      const gdt = answer?.gdt;
      if (answer?.available !== true || answer.patient?.id !== run.patientId || (typeof api.gdtStatus === 'function' &&
          (gdt?.active !== run.active || gdt?.revision !== run.revision || (run.active && gdt?.verified !== true)))) {
        throw new Error('combined_results_changed');
      }
      const selection = mailSelectionOf(answer, run.patientId);
      const session = mailSession(api, {
        gdt: { active: run.active, revision: run.revision },
        current,
        refused: (error) => {
          if (current()) showMailNote(mailNoteText(error));
        },
      });
      showMailNote('');
      // The entries carry what the consent review reads: the patient's consent and number.
      const items = selection.items.map((item) => ({ ...item, consent: answer.patient.consent, number: answer.patient.number }));
      await patientSelectionMessageDialog(session, {
        resultId: selection.resultId, items, channel: 'email', single: true, isCurrent: current,
        patientName: [answer.patient.firstName, answer.patient.lastName].filter(Boolean).join(' '),
        initialText: view.message.value,
      });
    } catch (error) {
      if (current()) showMailNote(mailNoteText(error));
    } finally {
      if (!current()) showMailNote('');
      s.mailOpen = false;
      refresh();
    }
  }

  return { canOpenMail, openMail };
}

// The placeholder chips, the meter, the preview, the price, the line under the send button and
// every control's state, drawn again from the state as a whole.
function composeStatus(c) {
  const {
    view, native, now, s, quotes, releasePin, messageBody, messageBlank, signatureInUse, placeholderValues,
    draftSnapshot, missingConfirmed, recipient, draftLocked, sendMoment, canQuote, canOpenMail, dropStaleOutcome,
    deliveryText,
  } = c;

  const chips = mountPlaceholderChips({
    area: 'messages',
    fields: [view.message],
    names: [...CHIP_NAMES],
    insertValue: (name) => {
      if (name === 'Signatur') return '{Signatur}';
      const value = placeholderValues()[name];
      return isBlank(value) ? `{${name}}` : value;
    },
  });
  view.chipSlot.append(chips.element);

  function updateChips() {
    const locked = draftLocked();
    chips.setDisabled(locked);
    const patient = recipient();
    const values = placeholderValues();
    for (const button of chips.element.querySelectorAll('[data-placeholder]')) {
      const name = button.dataset.placeholder;
      if (name === 'Signatur') {
        button.disabled = s.statusCheck || locked;
        button.title = '{Signatur} · SMS-Signatur an dieser Stelle einsetzen';
        continue;
      }
      const value = values[name];
      button.disabled = s.statusCheck || locked || !s.ctx.available || isBlank(value);
      let title = isBlank(value) ? `{${name}} · noch nicht verfügbar` : `{${name}} · für diesen Patienten: ${value}`;
      if (name === 'Anrede' && !isBlank(value) && patient && value === `${patient.firstName} ${patient.lastName}`) {
        title += ' (in T2med keine Anrede hinterlegt, daher voller Name)';
      }
      button.title = title;
    }
  }

  function placeholderLineText(body) {
    const unknown = body.missing.filter((name) => !CATALOGUE.includes(name) && name !== INCOMPLETE);
    const known = body.missing.filter((name) => !unknown.includes(name));
    const parts = [];
    if (unknown.length > 0) parts.push(`Unbekannte Platzhalter: ${unknown.join(', ')}.`);
    if (known.length > 0) parts.push(`Fehlende Werte: ${known.map(displayName).join(', ')}.`);
    if (known.includes('Signatur') && s.signature?.personal?.override === true && isBlank(s.signature.effective)) {
      parts.push('Die persönliche Signatur ist leer. Unter Einstellungen → Signaturen prüfen.');
    }
    return parts.join(' ');
  }

  function refresh() {
    if (!s.initialised) return;
    if (!s.ctx.locked) releasePin();
    const body = messageBody();
    updateChips();
    const analysis = analyzeSms(body.text, { maxParts: 3 });
    const held = s.attempt?.previewText;
    const shown = !messageBlank() || held ? (held ?? body.text) : '';
    view.meter.update({ text: shown, provisional: shown !== '' && (!s.ctx.available || body.missing.length > 0) });
    view.preview.textContent = shown;
    view.previewBox.hidden = shown === '';
    view.previewCaption.textContent = shown !== '' && !isBlank(signatureInUse()) ? 'SMS-Vorschau · einschließlich Signatur' : 'SMS-Vorschau';
    const line = shown === '' ? '' : placeholderLineText(body);
    view.placeholderLine.textContent = line;
    view.placeholderLine.hidden = line === '';

    const snapshot = draftSnapshot(body);
    if (s.missingConsent !== null && !missingConfirmed(snapshot)) s.missingConsent = null;
    const confirmed = missingConfirmed(snapshot);
    const patient = recipient();
    view.consentReview.hidden = !(consentMode() === 'ask_missing' && consentState(patient?.consent) === 'missing' &&
      s.ctx.available && !confirmed);
    view.consentReview.disabled = draftLocked() || s.bindingLoading;

    const quotable = canQuote(body, analysis, confirmed);
    quotes.want(snapshot, quotable);
    const usable = quoteUsable(quotes.quote, snapshot, now());
    if (shown !== '' && usable) view.cost.textContent = `Maximal ${formatMicroEuro(quotes.quote.value.reservationMicroEuro)} netto`;
    else if (shown !== '' && body.missing.length === 0) view.cost.textContent = quotes.status || 'Preis nicht verfügbar.';
    else view.cost.textContent = '';

    const locked = draftLocked();
    view.send.disabled = locked || s.preferenceSaving || !quotable || !usable;
    const facts = view.send.disabled
      ? sendBlockFacts(sendMoment(body, analysis, confirmed), { quotable, usable, quoteStatus: quotes.status }) : null;
    const reason = facts ? sendBlockReason(facts) : '';
    if (view.reason.textContent !== reason) view.reason.textContent = reason;
    view.reason.hidden = reason === '';
    view.reason.dataset.tone = facts ? sendBlockTone(facts) : 'neutral';
    view.send.title = reason || TEXT.sendTitle;

    view.message.disabled = locked;
    view.templateChoice.disabled = locked;
    view.saveAsTemplate.disabled = locked || s.library === null;
    s.library?.updateTemplateControls();
    view.documentBox.disabled = locked;
    view.roleChoice.disabled = locked || s.preferenceSaving;
    view.siteChoice.disabled = locked || s.preferenceSaving;
    view.take.disabled = locked;
    view.chip.disabled = locked || s.preferenceSaving;
    view.documentStatus.textContent = s.chartStatus ||
      (s.chartDefault && !s.chartAuthenticated ? 'T2med-Anmeldung erforderlich' : '');

    view.mail.hidden = !native;
    view.mail.disabled = s.mailOpen || !canOpenMail();

    view.reconcile.hidden = s.attempt === null || s.attempt.completed === true;
    view.reconcile.disabled = s.statusCheck || s.journalPending;
    view.startNew.hidden = s.attempt?.state !== 'accepted';
    view.startNew.disabled = s.statusCheck;
    dropStaleOutcome();
    const note = deliveryText();
    if (view.deliveryNote.textContent !== note) view.deliveryNote.textContent = note;
    view.deliveryNote.hidden = note === '';
    view.discard.hidden = !(s.storageUnreadable && (s.corruptRecord !== null || s.journalFault !== null));
    markFold();
  }

  // Whether the scrolling area holds more below the footer. The sheet then fades the area's lower
  // edge, so that a line the fold cuts reads as continuing instead of as cut in half.
  function markFold() {
    const area = view.scroll;
    const more = String(area.scrollTop + area.clientHeight < area.scrollHeight - 1);
    if (area.dataset.more !== more) area.dataset.more = more;
  }

  return { refresh, markFold };
}

export function mountCompose({ root, templatesRoot, api, dialogs, storage, journal = null, ui }) {
  const view = buildView(root, ui);
  const native = api.native === true;
  const now = () => Date.now();
  // A dialog that fails to open counts as declined.
  const ask = (options) => Promise.resolve(dialogs.confirm(options)).then((answer) => answer === true, () => false);
  const s = composeState(api, journal);

  // What the groups share; each adds the functions the later ones call. They all redraw through the
  // status group's refresh, made last from what every other group holds.
  const c = { view, api, dialogs, storage, journal, native, now, ask, s, refresh: () => status.refresh() };
  Object.assign(c, composeDraft(c));
  Object.assign(c, composeQuotes(c));
  // The chart choice's behaviour (adhoc-chart-choice.mjs).
  c.chart = mountChartChoice(view, {
    state: s, api, request: c.request, draftLocked: c.draftLocked, refresh: c.refresh,
  });
  Object.assign(c, composeRecipient(c));
  Object.assign(c, composeHandOver(c));
  Object.assign(c, composeSend(c));
  Object.assign(c, composeRecovery(c));
  Object.assign(c, composeTemplates(c));
  Object.assign(c, composeMail(c));
  const status = composeStatus(c);
  const { refresh, markFold } = status;
  const {
    scoped, request, draftLocked, messageBlank, invalidateQuote, chart, renderContext, reviewConsent, pollContext,
    syncGdtStatus, onGdtImport, takePatient, sendAttempt, submitSms, startNewMessage, discardCorruptRecord,
    readStoredAttempt, adoptJournal, fillOptions, chooseTemplate, templateLink, change, openMail,
  } = c;

  readStoredAttempt();

  // Buttons other than the reconciliation ignore clicks while an attempt is open.
  const guarded = (action) => () => {
    if (s.attempt !== null || s.statusCheck || s.journalPending || s.storageUnreadable) return;
    action();
  };
  view.message.addEventListener('input', () => {
    if (draftLocked()) return;
    s.ctx.edit();
    renderContext();
    refresh();
  });
  view.templateChoice.addEventListener('change', chooseTemplate);
  view.send.addEventListener('click', guarded(submitSms));
  view.mail.addEventListener('click', openMail);
  view.reconcile.addEventListener('click', () => sendAttempt('status'));
  view.startNew.addEventListener('click', startNewMessage);
  view.discard.addEventListener('click', discardCorruptRecord);
  view.take.addEventListener('click', guarded(takePatient));
  view.consentReview.addEventListener('click', guarded(reviewConsent));
  view.documentBox.addEventListener('change', () => {
    if (draftLocked()) {
      view.documentBox.checked = !view.documentBox.checked;
      return;
    }
    s.touched = true;
    s.ctx.edit();
    chart.fillRoles();
    renderContext();
    refresh();
  });
  view.chip.addEventListener('click', guarded(chart.open));
  window.addEventListener('resize', markFold);
  view.scroll.addEventListener('scroll', markFold, { passive: true });

  window.addEventListener('norvi:gdt-import', onGdtImport);
  window.addEventListener('norvi:consent-settings-changed', () => {
    s.missingConsent = null;
    invalidateQuote();
    refresh();
  });
  const senderChanged = () => {
    s.senderChanges += 1;
    invalidateQuote();
    refresh();
  };
  window.addEventListener('norvi-sender-changed', senderChanged);
  const senderSettings = document.getElementById('sender-settings');
  senderSettings?.addEventListener('input', senderChanged);
  senderSettings?.addEventListener('click', senderChanged);
  // The SMS options read again for the same binding; an answer of another group, epoch or actor
  // is dropped.
  async function rereadOptions() {
    const { group, epoch } = s;
    const actor = api.actor;
    invalidateQuote();
    let options;
    try {
      options = smsOptions(await request('/v1/t2med/sms/options'));
    } catch {
      options = { ...NO_OPTIONS, reason: 'sms_dispatch_unavailable' };
    }
    if (s.group !== group || s.epoch !== epoch || api.actor !== actor) return;
    s.options = options;
    chart.configureChartContext(true);
    refresh();
  }
  window.addEventListener('norvi:sms-dispatch-changed', () => {
    // The site's workspace binds its options with the site; the event serves the practice-wide one.
    if (scoped() || s.group === '') return;
    rereadOptions();
  });
  // Options that did not allow sending are asked again when the user comes back to the composer
  // (the view shown, the window brought back): the switch turned on or the credit topped up
  // meanwhile then counts without a new binding. Options that allow sending are left alone.
  let optionsRecheck = null;
  function recheckRefusedOptions() {
    const shown = !document.hidden && root.classList.contains('active-view');
    if (!shown || !native || s.group === '' || s.bindingLoading || s.options.enabled || optionsRecheck !== null) return;
    if (s.options.reason === 'practice_site_required') return;
    optionsRecheck = rereadOptions().finally(() => {
      optionsRecheck = null;
    });
  }
  new MutationObserver(recheckRefusedOptions).observe(root, { attributes: true, attributeFilter: ['class'] });
  pageGlobals.signature()?.subscribe((record) => {
    s.signature = record ?? null;
    refresh();
  });
  pageGlobals.chart()?.subscribe(chart.chartReport);
  // An unsaved or saving template edit keeps the page, and so does an open send in the
  // practice-wide workspace, unless the session switches its site.
  window.addEventListener('beforeunload', (event) => {
    if (api.siteSettingsChanging === true) return;
    if (s.library?.unsaved() === true || (!scoped() && (s.attempt !== null || s.statusCheck))) event.preventDefault();
  });
  pageGlobals.drafts()?.register('message-and-templates', () =>
    s.bindingLoading || s.templatesReloading || draftLocked() || !messageBlank() || s.library?.busy() === true);
  view.saveAsTemplate.addEventListener('click', () => s.library?.openEditor(null, view.message.value));
  if (templatesRoot) s.library = mountMessageTemplates(templatesRoot, { api, dialogs, ui, composer: templateLink });

  fillOptions();
  syncGdtStatus();
  s.initialised = true;
  chart.updateChartChoice();
  renderContext();
  refresh();
  setInterval(refresh, REFRESH_MS);
  setInterval(() => pollContext(), POLL_MS);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) return;
    pollContext();
    recheckRefusedOptions();
  });
  window.addEventListener('focus', () => pollContext());

  if (journal !== null) adoptJournal();
  if (native) {
    api.onConnection?.(change);
    Promise.resolve(api.ready).then((connection) => change(connection ?? null), () => change(null));
  }
}

mountView(['send-view'], (root, api) => {
  let storage = null;
  try {
    storage = window.localStorage;
  } catch {
    // A storage the page may not use counts as unreadable: sending stays locked.
  }
  return mountCompose({
    root, templatesRoot: document.getElementById('templates-view'), api, dialogs: pageGlobals.dialogs(), storage,
    journal: api.native === true ? attemptJournal(pageGlobals.bridge().core.invoke) : null,
    ui: { actionButton: pageGlobals.actionButtons().actionButton, heroicon: pageGlobals.heroicon() },
  });
});
