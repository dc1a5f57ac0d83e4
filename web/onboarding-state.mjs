// The practice start state of the signed-in practice: how far its start has come (access,
// data-processing agreement, technical setup), whether SMS dispatch is usable, and the German
// texts for the server's SMS readiness reasons. Pure: it touches no page and no storage.

const STATUS_PATH = '/v1/t2med/onboarding/status';
const SMS_OPTIONS_PATH = '/v1/t2med/sms/options';

const SMS_READINESS = Object.freeze({
  production_access_unavailable: [
    'Praxiszugang nicht erreichbar',
    'Der Lizenzserver konnte den Praxiszugang nicht bestätigen. Verbindung prüfen und neu laden. Nach einem Serverwechsel den bestehenden Praxiszugang per E-Mail-Code bestätigen.',
  ],
  production_account_unavailable: [
    'SMS-Konto fehlt',
    'Für diese Praxis ist noch kein gültiges SMS-Konto bestätigt. Bitte wenden Sie sich an Ihren Administrator.',
  ],
  production_avv_required: [
    'AVV-Bestätigung fehlt',
    'Die aktuelle AVV unter Abo & Guthaben bestätigen und danach den Status neu laden.',
  ],
  onboarding_registration_required: [
    'Praxiszuordnung fehlt',
    'Die in T2med gewählte Praxis ist noch keinem registrierten Praxiszugang zugeordnet. Den bestehenden Praxiszugang oder die Zuordnung im Lizenzportal prüfen.',
  ],
  sms_sender_required: [
    'SMS-Absender fehlt',
    'Für diese Praxis ist noch kein gültiger SMS-Absender gespeichert. Unter Einstellungen → SMS den Absender festlegen und anschließend den Status neu laden.',
  ],
  sms_dispatch_status_changed: [
    'SMS-Status zwischenzeitlich geändert',
    'Die Versandvoraussetzungen haben sich während der Prüfung geändert. Status neu laden und den aktuellen Grund prüfen.',
  ],
  sms_dispatch_paused: [
    'SMS-Versand pausiert',
    'Der SMS-Versand ist für diese Praxis an allen Arbeitsplätzen pausiert. Das betrifft auch automatische SMS und Rechnungspasswörter per SMS. E-Mail bleibt unverändert.',
  ],
  production_dispatch_disabled: [
    'SMS-Versand noch nicht aktiviert',
    'Unter Einstellungen → SMS den Versand für diese Praxis bewusst einschalten. Fehlt eine Voraussetzung, zeigt die Prüfung den genauen Grund. E-Mail bleibt unverändert.',
  ],
  production_dispatch_unauthorized: [
    'SMS-Versand nicht autorisiert',
    'Die zentrale SMS-Autorisierung für diese Praxis wurde nicht bestätigt. Versandfreigabe prüfen und den Status neu laden.',
  ],
  production_source_unverified: [
    'SMS-Quelle noch nicht bestätigt',
    'Die T2med-Quellenbindung für SMS ist noch nicht verifiziert. Die Einrichtung der Praxis bleibt erhalten; die Quellenprüfung ist separat erforderlich.',
  ],
  production_credential_unavailable: [
    'SMS-Versandzugang nicht verfügbar',
    'Der gebundene produktive SMS-Versandzugang ist derzeit nicht verfügbar. Verbindung und Freigabe müssen geprüft werden.',
  ],
  production_credential_invalid: [
    'SMS-Versandzugang ungültig',
    'Der gebundene produktive SMS-Versandzugang ist ungültig. Den Zugang durch die Administration prüfen lassen und anschließend den Status neu laden.',
  ],
  production_grant_requires_review: [
    'Zentrale SMS-Freigabe muss geprüft werden',
    'Die automatische zentrale Freigabe konnte nicht abgeschlossen werden. Den angezeigten Freigabegrund durch die Administration prüfen lassen und anschließend den Status neu laden.',
  ],
  production_bootstrap_disabled: [
    'SMS-Freigabe fehlt',
    'Der SMS-Versand ist noch nicht freigegeben. Bitte wenden Sie sich an Ihren Administrator und prüfen Sie danach den Status.',
  ],
  production_bootstrap_configuration_invalid: [
    'SMS-Freigabe muss geprüft werden',
    'Die SMS-Freigabe konnte nicht eingerichtet werden. Bitte wenden Sie sich an Ihren Administrator. Bis zur Prüfung keine bestehenden Einstellungen löschen oder ersetzen.',
  ],
  production_bootstrap_registration_not_ready: [
    'Praxisregistrierung noch nicht bereit',
    'Die zentrale Praxisregistrierung ist für den SMS-Zugang noch nicht vollständig bereit. Registrierung und Praxisstatus prüfen, danach den Status neu laden.',
  ],
  production_bootstrap_avv_required: [
    'Produktive AVV-Freigabe fehlt',
    'Die produktive AVV-Freigabe für diese Praxis ist noch nicht bestätigt. Unter Abo & Guthaben prüfen und danach den Status neu laden.',
  ],
  production_bootstrap_approval_required: [
    'SMS-Freigabe fehlt',
    'Für diese Praxis ist der SMS-Versand noch nicht freigegeben. Bitte wenden Sie sich an Ihren Administrator und prüfen Sie danach den Status.',
  ],
  production_bootstrap_review_required: [
    'SMS-Freigabe wird geprüft',
    'Die SMS-Freigabe wartet auf eine Prüfung durch Ihren Administrator. Bitte prüfen Sie danach den Status.',
  ],
  production_bootstrap_expired: [
    'Zentrale SMS-Freigabe abgelaufen',
    'Die zentrale Freigabe für den SMS-Zugang ist abgelaufen. Freigabe erneuern lassen und anschließend den Status neu laden.',
  ],
  production_bootstrap_evidence_mismatch: [
    'SMS-Quellnachweis stimmt nicht überein',
    'Der zentrale Quellnachweis passt nicht zur installierten T2med-Quelle. T2med-/Quellenbindung durch die Administration prüfen lassen.',
  ],
  production_bootstrap_credential_mismatch: [
    'SMS-Zugang stimmt nicht überein',
    'Der SMS-Zugang passt nicht zur gespeicherten Freigabe. Bitte lassen Sie die Zuordnung durch Ihren Administrator prüfen.',
  ],
  production_grant_invalid: [
    'SMS-Freigabe ungültig',
    'Die SMS-Freigabe ist ungültig. Bitte lassen Sie die Zuordnung durch Ihren Administrator prüfen. Ihre lokalen Daten bleiben erhalten.',
  ],
  production_grant_not_ready: [
    'SMS-Freigabe noch nicht bereit',
    'Die SMS-Freigabe ist noch nicht bereit. Bitte wenden Sie sich an Ihren Administrator und prüfen Sie danach den Status.',
  ],
  production_delivery_unknown: [
    'SMS-Freigabe nicht eindeutig bestätigt',
    'Die SMS-Freigabe ist noch nicht eindeutig bestätigt. Bitte nicht erneut aktivieren. Lassen Sie den bestehenden Vorgang durch Ihren Administrator prüfen.',
  ],
  production_ack_unknown: [
    'SMS-Freigabe nicht bestätigt',
    'Die Bestätigung der SMS-Freigabe fehlt. Bitte lassen Sie den bestehenden Vorgang durch Ihren Administrator prüfen.',
  ],
  production_ack_invalid: [
    'SMS-Freigabe ungültig bestätigt',
    'Die Bestätigung der SMS-Freigabe ist ungültig. Bitte wenden Sie sich an Ihren Administrator.',
  ],
  production_claim_changed: [
    'SMS-Freigabe zwischenzeitlich geändert',
    'Die SMS-Freigabe wurde während der Prüfung geändert. Bitte den Status prüfen und den angezeigten Grund beachten.',
  ],
  patient_group_mapping_unavailable: [
    'Patientenzuordnung zur Praxis nicht bestätigt',
    'Die sichere Zuordnung von Patienten zu dieser Praxis ist nicht verfügbar. Das bestätigt keine globale Versandpause.',
  ],
});

const SMS_READINESS_UNCONFIRMED = Object.freeze([
  'SMS-Bereitschaft nicht bestätigt',
  'Die SMS-Bereitschaft ist derzeit nicht bestätigt. Bitte den Status prüfen. Falls der Grund weiter unklar bleibt, wenden Sie sich an Ihren Administrator. Das bestätigt keine globale Versandpause.',
]);

const isJsonObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const booleanOrNull = (value) => (typeof value === 'boolean' ? value : null);

export function practiceStartStep(status) {
  if (!status || status.accessRequired === true || status.registered !== true) {
    return 'access';
  }
  if (status.avvAccepted !== true) {
    return 'avv';
  }
  return status.setupComplete === true ? 'complete' : 'technical';
}

// The four SMS fields of the practice start state; all null when the options are unknown.
function smsFields(options) {
  const fields = { smsEnabled: null, smsReason: null, smsAvailable: null, smsEffective: null };
  if (!isJsonObject(options)) {
    return fields;
  }
  const dispatchEnabled = booleanOrNull(options.smsDispatchEnabled);
  const enabled = booleanOrNull(options.enabled);
  fields.smsEnabled = dispatchEnabled ?? enabled;
  fields.smsReason = typeof options.reason === 'string' ? options.reason : null;
  fields.smsAvailable = booleanOrNull(options.available);
  fields.smsEffective = booleanOrNull(options.effective) ?? enabled;
  return fields;
}

export async function readPracticeStart({ request }) {
  const status = await request(STATUS_PATH);
  if (!isJsonObject(status)) {
    throw new Error('onboarding_status_unconfirmed');
  }
  let options = null;
  if (status.accessRequired !== true && status.avvAccepted === true) {
    // The SMS options only add detail; the practice start stands without them.
    options = await Promise.resolve()
      .then(() => request(SMS_OPTIONS_PATH))
      .catch(() => null);
  }
  return { ...status, ...smsFields(options) };
}

export function smsDispatchStatus(reason) {
  const listed = typeof reason === 'string' && Object.hasOwn(SMS_READINESS, reason);
  const [title, text] = listed ? SMS_READINESS[reason] : SMS_READINESS_UNCONFIRMED;
  return { title, text };
}

export function practiceOverviewStatus(state) {
  if (!isJsonObject(state)) {
    return {
      state: 'unknown',
      title: 'Praxisstatus noch nicht bestätigt',
      text: 'Praxisstart und SMS-Verfügbarkeit konnten noch nicht bestätigt werden. Melden Sie sich an oder aktualisieren Sie den Status unter Abo & Guthaben. Es wurde keine Versandfreigabe geändert.',
    };
  }
  if (practiceStartStep(state) !== 'complete') {
    return {
      state: 'incomplete',
      title: 'Praxisstart noch offen',
      text: 'Setzen Sie den Praxisstart unter Abo & Guthaben fort. Die SMS-Verfügbarkeit wird getrennt bestätigt.',
    };
  }
  const { smsEnabled, smsEffective, smsAvailable, smsReason } = state;
  if (smsEnabled === true && smsEffective === false) {
    return {
      state: 'pending',
      title: 'Einrichtung abgeschlossen · SMS-Schalter eingeschaltet',
      text: smsDispatchStatus(smsReason).text,
    };
  }
  if (smsEnabled === false || smsAvailable === false) {
    const reason = smsDispatchStatus(smsReason);
    return { state: 'disabled', title: `Einrichtung abgeschlossen · ${reason.title}`, text: reason.text };
  }
  if (smsEnabled === true || smsEffective === true || smsAvailable === true) {
    return {
      state: 'enabled',
      title: 'Einrichtung abgeschlossen · SMS-Versand aktiv',
      text: 'Der einzelne SMS-Versand prüft weiterhin Empfänger, Einwilligung und verfügbares Guthaben. Dies ist keine Freigabe für E-Mail oder automatische Erinnerungen und kein Zustellnachweis.',
    };
  }
  return {
    state: 'unknown',
    title: 'Einrichtung abgeschlossen · SMS-Status nicht bestätigt',
    text: 'Der SMS-Status konnte noch nicht bestätigt werden. Aktualisieren Sie den Status unter Abo & Guthaben. Ihre Einrichtung bleibt erhalten; dieser Hinweis bestätigt keine Versandfreigabe.',
  };
}
