// The compose view's fixed texts that depend only on a code or on a set of facts: why sending is
// blocked right now (the first reason that applies, in a fixed order) and in which tone, the lock
// of {Telefon} where no practice phone is known, the note for SMS options that do not allow
// sending, the code of an options read that failed, and the German text of a patient-context or
// GDT failure; and the gate itself: whether a draft may be priced (and so sent) and which facts
// block it. Nothing here touches the page, so the rules load in node.
import { MOBILE } from './adhoc-sms.mjs';
import { consentSelectable, consentState } from './consent-ui.mjs';

const SMS_NOTES = Object.freeze({
  connector_update_required: 'SMS-Versand ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  sms_dispatch_paused: 'SMS-Versand in den Einstellungen pausiert',
  production_dispatch_disabled: 'SMS-Versand noch nicht aktiviert',
  production_source_unverified: 'Datenquelle noch nicht bestätigt',
  production_credential_unavailable: 'Praxiszugang für SMS fehlt',
  production_credential_invalid: 'Praxiszugang für SMS ungültig',
  production_dispatch_unauthorized: 'Zentrale SMS-Freigabe fehlt',
  patient_group_mapping_unavailable: 'Patientenzuordnung zur gewählten Praxis nicht bestätigt',
  practice_site_read_only: 'Die gewählte Betriebsstätte hat für diesen Benutzer nur Leserechte.',
  practice_site_required: 'Für den SMS-Versand eine Betriebsstätte im Dashboard auswählen.',
});

export function disabledSmsNote(reason) {
  return Object.hasOwn(SMS_NOTES, reason) ? SMS_NOTES[reason] : 'SMS-Verfügbarkeit derzeit nicht bestätigt';
}

const errorText = (error) => {
  if (typeof error === 'string') return error;
  return [error?.code, error?.error, error?.message].filter((part) => typeof part === 'string').join(' ') || String(error);
};

const UPDATE_REQUIRED = /404|not.found|route_not_found|not_found|server_update_required|connector_update_required/i;

export function optionsFailure(error) {
  return UPDATE_REQUIRED.test(errorText(error)) ? 'connector_update_required' : 'production_dispatch_disabled';
}

// Each row: the fact that blocks, and the text (or the function of the facts that gives it).
const BLOCK_RULES = Object.freeze([
  ['storageUnreadable', 'Versand gesperrt: Bitte den offenen Versandversuch im Versandverlauf prüfen.'],
  ['statusCheck', 'Versandstatus wird geprüft; bitte warten.'],
  ['acceptedAttempt', 'Vorherige SMS angenommen; bitte Akte und Versandstatus prüfen, bevor Sie ausdrücklich eine neue ' +
    'Nachricht beginnen.'],
  ['openAttempt', 'Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.'],
  ['confirmationOpen', 'Bitte die geöffnete Bestätigung abschließen.'],
  ['bindingBusy', 'Praxiseinstellungen werden geprüft; bitte warten.'],
  ['noGroup', 'Praxis nicht verbunden; bitte unter Einstellungen die Verbindung zum Ordalo Server prüfen.'],
  ['gdtChecking', 'Patientenübernahme aus T2med wird geprüft; bitte warten.'],
  ['gdtUnconfirmed', 'Patientenübernahme aus T2med noch nicht bestätigt; bitte den Hinweis oben beachten.'],
  ['noRecipient', 'Kein Patient übernommen. Bitte in T2med einen Patienten öffnen.'],
  ['contextUnavailable', 'Empfänger nicht bestätigt. Bitte den Patienten in T2med erneut aufrufen und den Hinweis oben prüfen.'],
  ['smsDisabled', (facts) => disabledSmsNote(facts.smsReason)],
  ['deceased', 'Versand gesperrt: Der Empfänger ist in T2med als verstorben hinterlegt.'],
  ['mobileAmbiguous', 'Mehrere Mobilnummern gefunden; bitte die Nummer in T2med eindeutig zuordnen und den Patienten ' +
    'erneut aufrufen.'],
  ['mobileInvalid', 'Gültige Mobilnummer fehlt; bitte in T2med ergänzen und den Patienten erneut aufrufen.'],
  ['consentRefused', 'Für diesen Empfänger ist keine gültige SMS-Einwilligung erteilt.'],
  ['consentToReview', 'Bitte zuerst „Fehlende Einwilligung prüfen“ wählen und die Zustimmung ausdrücklich bestätigen.'],
  ['consentMissing', 'SMS-Einwilligung fehlt; bitte in T2med hinterlegen und den Patienten erneut aufrufen.'],
  ['recipientStale', 'Empfängerdaten nicht mehr aktuell. Bitte den Patienten in T2med erneut aufrufen.'],
  ['textBlank', 'Bitte eine Nachricht eingeben.'],
  ['placeholdersMissing', 'Bitte die Platzhalter im Nachrichtentext prüfen.'],
  ['tooLong', 'Nachricht zu lang; bitte auf höchstens 3 SMS-Teile kürzen.'],
  ['signatureUnconfirmed', 'Signatur noch nicht bestätigt; bitte die Praxisverbindung prüfen.'],
  ['chartChoiceMissing', 'Bitte Arztrolle und Praxis für den Akteneintrag wählen.'],
  ['quoteMissing', (facts) => facts.quoteStatus ||
    'Senden erst mit bestätigtem Preis möglich; bitte die Preisprüfung abwarten.'],
]);

export const blockFactNames = Object.freeze(BLOCK_RULES.map(([fact]) => fact));

export function sendBlockReason(facts) {
  const rule = BLOCK_RULES.find(([fact]) => facts[fact] === true);
  if (!rule) return 'Versandvoraussetzungen nicht bestätigt; bitte Patient und Praxisverbindung erneut prüfen.';
  return typeof rule[1] === 'function' ? rule[1](facts) : rule[1];
}

// The tone of the reason line. An empty message field is how every draft begins, also the one
// right after an accepted send, so asking for the text is a prompt and not a warning.
export function sendBlockTone(facts) {
  const rule = BLOCK_RULES.find(([fact]) => facts[fact] === true);
  return rule?.[0] === 'textBlank' ? 'neutral' : 'warning';
}

// The composer at one moment, as plain values the view reads off its state (`moment`):
//   storageUnreadable, statusCheck, journalPending, confirmationOpen, bindingLoading,
//   preferenceSaving: the composer's own locks; attempt: the open send attempt or null;
//   smsEnabled, smsReason: the SMS options; group: the practice group's id ('' without one);
//   gdt: {known, inFlight, active, acknowledged (its file is consumed), answered (the context
//   answer carries this hand-over's revision, verified), verified (the whole hand-over checks out)};
//   contextAvailable, patient (null without one), consentMode, missingConfirmed (the missing
//   consent was confirmed for this draft), recipientFresh, answeredMobile (the number in the
//   context answer); textBlank, placeholdersMissing, tooLong; signatureUnconfirmed;
//   chartChoiceMissing (a chart entry without its role and site).

// Whether the draft may be priced: the quote is the only way to a send, so this is the gate.
// A status check or an open confirmation does not close it: the confirmation itself asks again.
export function sendQuotable(moment) {
  const { gdt, patient, consentMode: mode } = moment;
  if (gdt.active && !gdt.acknowledged) return false;
  const consent = consentState(patient?.consent);
  return gdt.known && !gdt.inFlight && (!gdt.active || gdt.answered) &&
    moment.attempt === null && !moment.storageUnreadable && !moment.journalPending && !moment.bindingLoading &&
    !moment.preferenceSaving && moment.smsEnabled && moment.group !== '' && moment.contextAvailable && patient !== null &&
    moment.recipientFresh && patient.mobile === moment.answeredMobile && consentSelectable(patient.consent, mode) &&
    (consent === 'allowed' || mode === 'allow_missing' || moment.missingConfirmed) && patient.deceased !== true &&
    !moment.textBlank && !moment.placeholdersMissing && !moment.tooLong && !moment.signatureUnconfirmed &&
    !moment.chartChoiceMissing;
}

// Every fact of the moment that blocks a send, for the reason line (sendBlockReason): `quotable`
// is the gate's answer and `usable` whether a quote for this very draft is at hand.
export function sendBlockFacts(moment, { quotable, usable, quoteStatus }) {
  const { gdt, patient, consentMode: mode, missingConfirmed: confirmed } = moment;
  const consent = consentState(patient?.consent);
  return {
    storageUnreadable: moment.storageUnreadable,
    statusCheck: moment.statusCheck || moment.journalPending,
    acceptedAttempt: moment.attempt?.state === 'accepted',
    openAttempt: moment.attempt !== null,
    confirmationOpen: moment.confirmationOpen,
    bindingBusy: moment.bindingLoading || moment.preferenceSaving,
    noGroup: moment.group === '',
    gdtChecking: !gdt.known || gdt.inFlight,
    gdtUnconfirmed: gdt.active && (!gdt.acknowledged || !gdt.verified),
    noRecipient: patient === null,
    contextUnavailable: !moment.contextAvailable,
    smsDisabled: !moment.smsEnabled,
    smsReason: moment.smsReason,
    deceased: patient?.deceased === true,
    mobileAmbiguous: patient?.mobileState === 'ambiguous',
    mobileInvalid: typeof patient?.mobile !== 'string' || !MOBILE.test(patient.mobile),
    consentRefused: consent === 'denied' || consent === 'invalid',
    consentToReview: consent === 'missing' && mode === 'ask_missing' && !confirmed,
    consentMissing: consent === 'missing' && mode !== 'allow_missing' && !confirmed,
    recipientStale: !moment.recipientFresh || patient?.mobile !== moment.answeredMobile,
    textBlank: moment.textBlank,
    placeholdersMissing: moment.placeholdersMissing,
    tooLong: moment.tooLong,
    signatureUnconfirmed: moment.signatureUnconfirmed,
    chartChoiceMissing: moment.chartChoiceMissing,
    quoteMissing: quotable && !usable,
    quoteStatus,
  };
}

// {Telefon} takes the practice's phone. Where the workspace knows none (the session's site record
// carries no phone), a template holding it would save fine and then block every send, so the
// template editor offers it only while a phone is known.
export const PHONE_LOCK = 'Für diese Praxis ist hier keine Telefonnummer verfügbar; eine Nachricht mit {Telefon} könnte ' +
  'nicht gesendet werden. Bitte die Nummer als Text schreiben.';

export function practicePhoneLock(practiceValues) {
  const phone = practiceValues?.Telefon;
  return typeof phone === 'string' && phone.trim() !== '' ? '' : PHONE_LOCK;
}

const GDT_TEXTS = Object.freeze({
  gdt_import_loading: 'GDT-Übernahme wird geprüft. Ihr Entwurf bleibt unverändert.',
  gdt_file_invalid: 'Die GDT-Datei ist ungültig. Bitte den Patienten in T2med erneut per GDT aufrufen.',
  gdt_file_unavailable: 'Die GDT-Datei ist nicht verfügbar. Bitte den Patienten in T2med erneut per GDT aufrufen.',
  gdt_file_expired: 'Die GDT-Übernahme ist abgelaufen. Bitte den Patienten in T2med erneut per GDT aufrufen.',
  gdt_file_changed: 'Die GDT-Datei wurde inzwischen geändert. Bitte den Patienten erneut per GDT aufrufen. Versand bleibt ' +
    'gesperrt.',
  gdt_cleanup_failed: 'Die GDT-Datei konnte nicht quittiert werden. Bitte die GDT-Anbindung prüfen lassen. Versand bleibt ' +
    'gesperrt.',
  gdt_patient_number_invalid: 'Die GDT-Patientennummer ist ungültig. Bitte die GDT-Anbindung prüfen lassen.',
  gdt_sender_invalid: 'Der GDT-Absender ist nicht bestätigt. Bitte die GDT-Anbindung prüfen lassen.',
  gdt_receiver_invalid: 'Der GDT-Empfänger ist nicht bestätigt. Bitte die GDT-Anbindung prüfen lassen.',
  gdt_version_unsupported: 'Diese GDT-Version wird nicht unterstützt. Bitte die GDT-Anbindung prüfen lassen.',
  gdt_binding_changed: 'Die Anmeldung oder Stationsbindung hat sich geändert. Bitte erneut anmelden und den Patienten per ' +
    'GDT aufrufen.',
  gdt_event_changed: 'Ein neuer GDT-Aufruf liegt vor. Der Patient wird erneut geprüft.',
  gdt_patient_mismatch: 'Der per GDT ausgewählte Patient konnte nicht eindeutig bestätigt werden. Bitte erneut aus T2med ' +
    'aufrufen.',
  gdt_patient_unverified: 'Der GDT-Patient ist noch nicht bestätigt. Versand bleibt gesperrt.',
  gdt_patient_not_found: 'T2med bestätigt den GDT-Patienten für Ihre Anmeldung an dieser Station nicht. Die Akte in T2med ' +
    'mit demselben Benutzer öffnen und erneut per GDT aufrufen. Versand bleibt gesperrt.',
  gdt_station_unverified: 'Die T2med-Station dieses Arbeitsplatzes passt nicht zur Anmeldung. Einmal ab- und anmelden und ' +
    'erneut per GDT aufrufen. Versand bleibt gesperrt.',
  gdt_scope_unverified: 'Die Praxiszuordnung für die GDT-Übernahme ist nicht bestätigt. Bitte die GDT-Anbindung prüfen ' +
    'lassen. Versand bleibt gesperrt.',
  gdt_connector_update_required: 'Die direkte GDT-Patientenübernahme ist gerade nicht verfügbar. Bitte wenden Sie sich an ' +
    'Ihren Administrator.',
  gdt_state_unavailable: 'Der GDT-Status ist nicht verfügbar. Bitte erneut prüfen. Ihr Entwurf bleibt unverändert.',
  gdt_live_client_required: 'Die GDT-Patientenübernahme ist in diesem Client nicht verfügbar. Bitte Ihre Administration ' +
    'kontaktieren.',
  station_session_changed: 'Aktive T2med-Verbindung geändert. Einmal ab- und anmelden.',
});

export function gdtContextError(error, { handOver = false } = {}) {
  const code = typeof error === 'string' ? error : error?.message;
  if (Object.hasOwn(GDT_TEXTS, code)) return GDT_TEXTS[code];
  return handOver
    ? 'GDT-Patient konnte nicht bestätigt werden. Bitte erneut per GDT aufrufen. Ihr Entwurf bleibt unverändert.'
    : 'Patientenabgleich nicht verfügbar. T2med-Stationsdatei und Serververbindung prüfen. Ein vorhandener Entwurf bleibt ' +
      'unverändert.';
}

// The context answer's reason when the practice server confirmed no patient.
const UNAVAILABLE_NOTES = Object.freeze({
  station_session_changed: 'Aktive T2med-Verbindung geändert. Einmal ab- und anmelden.',
  station_ambiguous: 'Mehrere passende Stationen gefunden. Keine automatische Patientenübernahme.',
  station_not_found: 'Stationszuordnung passt nicht zur verbundenen T2med-Datenbank.',
  patient_group_mapping_unavailable: 'Patientenübernahme bei mehreren Praxen noch nicht freigegeben.',
  station_history_empty: 'An dieser Station wurde noch kein Patient aufgerufen.',
});

export function unavailableContextNote(reason) {
  return Object.hasOwn(UNAVAILABLE_NOTES, reason) ? UNAVAILABLE_NOTES[reason] : 'Patient kann nicht eindeutig übernommen werden.';
}

// The reasons of a context answer during a hand-over that name what went wrong with it.
const GDT_REASONS = Object.freeze({
  patient_not_found: 'gdt_patient_not_found',
  patient_context_ambiguous: 'gdt_patient_mismatch',
  station_not_found: 'gdt_station_unverified',
  station_ambiguous: 'gdt_station_unverified',
  station_session_changed: 'station_session_changed',
  patient_group_mapping_unavailable: 'gdt_scope_unverified',
});

export const gdtReasonCode = (reason) => (Object.hasOwn(GDT_REASONS, reason) ? GDT_REASONS[reason] : null);
