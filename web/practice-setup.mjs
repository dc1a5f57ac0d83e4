// The practice setup page: registers the signed-in practice (contact, e-mail code), has its
// personal AVV prepared and accepted, shows the terms of use, completes the technical setup and
// opens the workspace. It talks to the practice server only through `connector_request` and checks
// the T2med session through `chart_status`. `setupErrorText` is pure; the page starts only in a
// document that has it.
import { avvSites } from './avv-core.mjs';
import { previewDocument, siteAddress } from './avv-ui.mjs';
import { renderContractDocuments } from './contract-documents.mjs';
import { markSetupCompleted } from './dispatch-readiness.mjs';
import { practiceStartStep } from './onboarding-state.mjs';
import { rememberPracticeChange } from './practice-change-note.mjs';
import * as pageGlobals from './page-globals.mjs';

const GENERAL = 'Dieser Schritt hat nicht geklappt. Bitte versuchen Sie es erneut. Bleibt der Fehler, wenden Sie sich an den Ordalo-Support.';
const ALREADY_REGISTERED = 'Diese Praxis ist bereits bei Ordalo registriert. Den Praxiszugang stellen Sie im Dashboard unter Einstellungen › Datenschutz & AVV mit einem Code an die hinterlegte Praxisadresse wieder her.';
const PROFILE_REFUSED = 'Die Praxisdaten aus T2med wurden vom Lizenzserver nicht angenommen. Bitte wenden Sie sich an den Ordalo-Support.';
const WAIT_FOR_CODE = 'Bitte warten Sie 60 Sekunden, bevor Sie einen neuen Code anfordern.';
const ERROR_TEXTS = Object.freeze({
  license_unreachable: 'Der Ordalo-Lizenzserver ist gerade nicht erreichbar. Bitte prüfen Sie die Internetverbindung des Servers und versuchen Sie es in einer Minute erneut.',
  server_unreachable: 'Der Ordalo Server antwortet nicht. Bitte prüfen Sie, ob der Server läuft, und versuchen Sie es erneut.',
  practice_session_changed: 'Ihre T2med-Anmeldung hat sich geändert. Bitte kehren Sie zu Ordalo zurück und öffnen Sie die Einrichtung erneut.',
  practice_multiple: 'Für diese Anmeldung ist keine eindeutige Praxis gewählt. Bitte wählen Sie in Ordalo zuerst die Praxis aus.',
  email_verification_not_configured: 'Die E-Mail-Bestätigung ist auf dem Lizenzserver noch nicht freigeschaltet. Bitte wenden Sie sich an den Ordalo-Support.',
  email_delivery_failed: 'Die E-Mail konnte nicht zugestellt werden. Bitte prüfen Sie die Adresse.',
  email_rate_limited: WAIT_FOR_CODE,
  email_code_invalid: 'Der Code ist falsch oder abgelaufen. Nach fünf Fehlversuchen fordern Sie bitte einen neuen Code an.',
  registration_not_authorized: 'Die Bestätigung passt nicht mehr zu Ihren Angaben. Bitte fordern Sie einen neuen Code an.',
  enrollment_busy: 'Die Einrichtung läuft bereits in einem anderen Fenster. Bitte kurz warten.',
  enrollment_requires_review: 'Der Lizenzserver hat die Anfrage nicht bestätigt. Bitte versuchen Sie es in einer Minute erneut.',
  practice_access_unavailable: 'Diese Praxis ist für Ihren T2med-Benutzer nicht zur Einrichtung freigegeben.',
  kv_scope_unverified: 'Die Praxiszuordnung konnte nicht bestätigt werden. Bitte kehren Sie zu Ordalo zurück und öffnen Sie die Einrichtung erneut.',
  registration_conflict: ALREADY_REGISTERED,
  registration_state_conflict: ALREADY_REGISTERED,
  registration_identity_conflict: ALREADY_REGISTERED,
  registration_contact_incomplete: 'Bitte prüfen Sie Ansprechpartner und E-Mail-Adresse.',
  registration_site_invalid: 'Eine Betriebsstätte dieser Praxis ist in T2med unvollständig: Die abrechnende Betriebsstätte braucht eine 9-stellige BSNR, und jede eingetragene BSNR muss 9 Ziffern haben. Bitte in T2med korrigieren und die Einrichtung neu laden.',
  registration_doctor_invalid: 'Ein Arzt dieser Praxis ist in T2med unvollständig zugeordnet (Betriebsstätte oder Arztrolle). Bitte in T2med prüfen und die Einrichtung neu laden.',
  registration_group_invalid: 'Die KV-Abrechnungsgruppe dieser Praxis ist in T2med unvollständig (z. B. ohne Betriebsstätte). Bitte in T2med prüfen und die Einrichtung neu laden.',
  registration_contact_mismatch: 'Ansprechpartner und Praxisname passen nicht zu den T2med-Daten. Bitte die Einrichtung neu laden und erneut versuchen.',
  registration_contact_invalid: 'Bitte prüfen Sie die E-Mail-Adresse.',
  registration_profile_invalid: PROFILE_REFUSED,
  registration_key_invalid: PROFILE_REFUSED,
  onboarding_scope_invalid: 'Die Angaben passen nicht zur angemeldeten Praxis. Bitte laden Sie die Einrichtung neu.',
  contracts_not_ready: 'Nutzungsbedingungen und AVV sind auf dem Lizenzserver noch nicht freigegeben. Bitte wenden Sie sich an den Ordalo-Support.',
  avv_document_expired: 'Die Vertragsfassung ist abgelaufen. Sie wurde neu erstellt; bitte bestätigen Sie erneut.',
  avv_version_changed: 'Es gibt eine neue Vertragsfassung. Sie wurde neu erstellt; bitte bestätigen Sie erneut.',
  avv_data_incomplete: 'Bitte füllen Sie alle Pflichtangaben für den AVV aus.',
  avv_email_invalid: 'Bitte geben Sie eine gültige E-Mail-Adresse ein.',
  onboarding_request_failed: 'Der Lizenzserver hat die Anfrage abgelehnt. Bitte versuchen Sie es in einer Minute erneut. Bleibt der Fehler, wenden Sie sich an den Ordalo-Support (Fehlercode: onboarding_request_failed).',
  onboarding_server_update_required: 'Der Ordalo Server oder Lizenzserver muss aktualisiert werden. Bitte wenden Sie sich an den Ordalo-Support.',
  registry_request_failed: 'Der Lizenzserver konnte die Anfrage nicht verarbeiten. Bitte versuchen Sie es in einer Minute erneut.',
  rate_limited: 'Zu viele Versuche in kurzer Zeit. Bitte warten Sie eine Minute.',
  registration_email_rate_limited: WAIT_FOR_CODE,
  multi_practice_feature_unavailable: 'Diese Praxis kann hier noch nicht registriert werden. Bitte wenden Sie sich an den Ordalo-Support.',
  registration_group_selection_required: 'Die KV-Abrechnungsgruppe ist nicht eindeutig. Bitte die Einrichtung neu laden.',
  registration_owner_selection_required: 'Bitte wählen Sie einen Ansprechpartner aus.',
});
const LICENSE_UNREACHABLE = /fetch failed|ECONN|ETIMEDOUT|ENOTFOUND|license_server_unreachable|license_server_requires_https|registration_status_unavailable|UND_ERR|certificate/i;
const SERVER_UNREACHABLE = /connector_unreachable|nicht erreichbar|error sending request|connection refused|timed out/i;
const CODE_SHAPE = /^[a-z][a-z0-9_]{2,63}$/;

function reasonOf(error) {
  const reason = typeof error === 'string' ? error : String(error?.error ?? error?.message ?? '');
  if (LICENSE_UNREACHABLE.test(reason)) return 'license_unreachable';
  if (SERVER_UNREACHABLE.test(reason)) return 'server_unreachable';
  return reason;
}

export function setupErrorText(error) {
  const reason = reasonOf(error);
  if (Object.hasOwn(ERROR_TEXTS, reason)) return ERROR_TEXTS[reason];
  return CODE_SHAPE.test(reason) ? `${GENERAL} (Fehlercode: ${reason})` : GENERAL;
}

// ---- remembered details ---------------------------------------------------------------------------

const DETAILS_KEY = 'ordalo-practice-setup-details';
const DETAILS_MAX_AGE_MS = 720 * 3_600_000;
const DETAIL_KEYS = ['legalName', 'legalAddress', 'representative', 'email', 'phone', 'role'];
const ROLE = 'Vertretungsberechtigte Person';

export function rememberedDetails(storage, licenseId, groupId, now) {
  try {
    const entry = JSON.parse(storage.getItem(DETAILS_KEY));
    if (!entry || entry.licenseId !== licenseId || entry.groupId !== groupId || !Number.isFinite(entry.savedAt) ||
      now - entry.savedAt > DETAILS_MAX_AGE_MS || now < entry.savedAt) return null;
    const details = entry.details;
    if (!details || typeof details !== 'object' || Object.keys(details).length !== DETAIL_KEYS.length ||
      !DETAIL_KEYS.every((key) => typeof details[key] === 'string' && details[key].length <= 500)) return null;
    return details;
  } catch {
    return null;
  }
}

// ---- the page ---------------------------------------------------------------------------------------

const RESUME = './index.html?mode=dashboard&onboarding=resume';
const WORKSPACE = './index.html?mode=dashboard';
const PANELS = ['loading', 'contact', 'verify', 'start'];

const $ = (id) => document.getElementById(id);
const panel = (name) => document.querySelector(`[data-panel="${name}"]`);
const errorLine = (name) => panel(name).querySelector('.setup-error');
const leave = (address) => window.location.replace(address);
const fail = (reason) => {
  throw new Error(reason);
};
const setProgress = (text) => {
  $('progress').textContent = text;
};

// A request to the practice server; a refusal fails with its reason code.
async function connectorRequest(bridge, path, data) {
  try {
    return await bridge.invoke('connector_request', { path, data });
  } catch (error) {
    throw new Error(reasonOf(error) || 'request_failed');
  }
}

// The chart session must still be the practice's and, once known, the same user's; while enrolling,
// a session that offers a choice of practices has left the setup.
async function checkChartSession(bridge, { group, actor, enrolling }) {
  const answer = await bridge.invoke('chart_status', { groupId: group.id, logout: false });
  if (answer?.authenticated !== true || !answer.actor?.userId || answer.actor.groupId !== group.id ||
    (actor && answer.actor.userId !== actor.userId)) fail('practice_session_changed');
  if (enrolling && answer.setupRequired !== true && Array.isArray(answer.practiceChoices)) fail('practice_session_changed');
  return answer;
}

// Shows one panel, marks its step as the current one and moves the focus to its heading.
function show(name, step = name) {
  for (const other of PANELS) panel(other).hidden = other !== name;
  $('steps').hidden = name === 'loading';
  for (const item of $('steps').children) {
    if (item.dataset.step === step) item.setAttribute('aria-current', 'step');
    else item.removeAttribute('aria-current');
  }
  panel(name).querySelector('h2').focus();
}

function showError(name, error) {
  const line = errorLine(name);
  line.textContent = setupErrorText(error);
  line.hidden = false;
  line.tabIndex = -1;
  line.focus();
}

function clearErrors() {
  for (const name of PANELS) {
    errorLine(name).hidden = true;
    errorLine(name).textContent = '';
  }
}

function showLoadingAgain() {
  $('loading-heading').textContent = 'Praxisdaten werden geladen …';
  $('loading-copy').hidden = false;
  $('reload').hidden = true;
  $('back').hidden = true;
}

function loadFailed() {
  $('reload').hidden = false;
  $('back').hidden = false;
  $('loading-heading').textContent = 'Praxisdaten konnten nicht geladen werden';
  $('loading-copy').hidden = true;
}

// The contact details as entered.
const enteredDetails = () => ({
  legalName: $('legal-name').value.trim(),
  legalAddress: $('legal-address').value.trim(),
  representative: $('representative').value.trim(),
  email: $('email').value.trim(),
  phone: $('phone').value.trim(),
  role: ROLE,
});

function rememberEnteredDetails(profile, group) {
  try {
    localStorage.setItem(DETAILS_KEY, JSON.stringify({ licenseId: profile.licenseId, groupId: group.id, savedAt: Date.now(), details: enteredDetails() }));
  } catch {
    // The details are only a convenience for a later start.
  }
}

function forgetDetails() {
  for (const storage of [localStorage, sessionStorage]) {
    try {
      storage.removeItem(DETAILS_KEY);
    } catch {
      // Nothing to forget in a refused storage.
    }
  }
}

const doctorName = (doctor) => [doctor.title, doctor.first_name, doctor.last_name].filter(Boolean).join(' ');

// The doctors of the practice's own sites.
const practiceDoctors = (profile, group) => (Array.isArray(profile?.doctors) ? profile.doctors : [])
  .filter((doctor) => (doctor.site_ids ?? []).some((id) => (group.site_ids ?? []).includes(id)));

// The name of the doctor chosen in the role list, or ''.
function chosenName(doctors) {
  const doctor = doctors.find((entry) => entry.role_id === $('role').value);
  return doctor ? doctorName(doctor) : '';
}

// Fills the contact form from T2med's practice data, then with what this PC remembers of an
// earlier start; answers the representative's name as it was filled in automatically.
function fillContactForm({ profile, group, site, doctors }) {
  $('practice-name').textContent = (site?.name || group.name || '') + (site?.bsnr ? ` · BSNR ${site.bsnr}` : '');
  $('practice-license').textContent = `T2med-Lizenz ${profile.licenseId}`;
  $('role').replaceChildren(...doctors.map((doctor) => new Option(
    [doctorName(doctor), doctor.short_code ? `Kürzel ${doctor.short_code}` : '', doctor.lanr ? `LANR ${doctor.lanr}` : ''].filter(Boolean).join(' · '),
    doctor.role_id)));
  const address = siteAddress(site);
  const country = site?.country && !['D', 'DE'].includes(site.country) ? site.country : '';
  $('email').value = site?.email ?? '';
  $('legal-name').value = site?.name || group.name || '';
  $('legal-address').value = address && country ? `${address}, ${country}` : address;
  $('phone').value = site?.phone ?? '';
  const automaticName = chosenName(doctors);
  $('representative').value = automaticName;
  const remembered = rememberedDetails(localStorage, profile.licenseId, group.id, Date.now());
  if (remembered) {
    for (const [id, key] of [['legal-name', 'legalName'], ['legal-address', 'legalAddress'], ['representative', 'representative'], ['email', 'email'], ['phone', 'phone']]) {
      if (remembered[key]) $(id).value = remembered[key];
    }
  }
  return automaticName;
}

function startPage() {
  const bridge = pageGlobals.bridge()?.core;

  let profile = null;
  let group = null;
  let site = null;
  let actor = null;
  let status = null;
  let enrolment = null;
  let challenge = null;
  let snapshot = null;
  let busy = false;
  let contractDetails = false;
  let route = null;
  let automaticName = '';

  const request = (path, data = null) => connectorRequest(bridge, path, data);

  // Runs one action at a time, with every button disabled; a failure shows in the panel's line.
  async function run(name, progress, action) {
    if (busy) return;
    busy = true;
    clearErrors();
    $('setup').setAttribute('aria-busy', 'true');
    for (const button of document.querySelectorAll('button')) button.disabled = true;
    $('progress').textContent = progress ?? '';
    try {
      await action();
    } catch (error) {
      showError(panel(name).hidden ? PANELS.find((other) => !panel(other).hidden) : name, error);
      if (name === 'loading') loadFailed();
    } finally {
      busy = false;
      $('setup').removeAttribute('aria-busy');
      for (const button of document.querySelectorAll('button')) button.disabled = false;
      $('progress').textContent = '';
    }
  }

  const checkSession = ({ enrolling = false } = {}) => checkChartSession(bridge, { group, actor, enrolling });

  // ---- load ----
  async function load() {
    show('loading');
    if (!bridge?.invoke) {
      const line = errorLine('loading');
      line.textContent = 'Die Praxiseinrichtung ist nur in der Ordalo-App verfügbar.';
      line.hidden = false;
      return;
    }
    await run('loading', null, async () => {
      profile = await request('/v1/t2med/practice');
      if (!Array.isArray(profile?.groups) || profile.groups.length !== 1) fail('practice_multiple');
      group = profile.groups[0];
      const sites = Array.isArray(profile.sites) ? profile.sites : [];
      site = sites.find((entry) => entry.id === group.billing_site_id) ??
        sites.find((entry) => (group.site_ids ?? []).includes(entry.id)) ?? null;
      const session = await checkSession();
      actor = session.actor;
      if (session.setupRequired !== true && Array.isArray(session.practiceChoices)) {
        leave(WORKSPACE);
        return;
      }
      status = await request('/v1/t2med/onboarding/status');
      if (status?.registered === true) {
        if (status.accessRequired === true || practiceStartStep(status) === 'complete') leave(RESUME);
        else await openStart();
        return;
      }
      if (status?.registered !== false) {
        const registration = await request('/v1/registration/connector-status');
        const listed = Array.isArray(registration?.groups) ? registration.groups.find((entry) => entry?.id === group.id) : undefined;
        if (registration?.registered === true && (!Array.isArray(registration.groups) || listed?.registered === true)) {
          leave(RESUME);
          return;
        }
      }
      const options = await request('/v1/registration/options');
      if (options?.emailReady !== true) fail('email_verification_not_configured');
      fillContact();
      show('contact');
    });
  }

  // ---- contact ----
  const doctors = () => practiceDoctors(profile, group);
  const chosenDoctorName = () => chosenName(doctors());
  const fillContact = () => {
    automaticName = fillContactForm({ profile, group, site, doctors: doctors() });
  };

  const rememberDetails = () => rememberEnteredDetails(profile, group);

  // One step of the registration, on the route fixed by the first success.
  async function enrol(step, body) {
    await checkSession({ enrolling: true });
    if (route === 'registration') return request(`/v1/registration/${step}`, body);
    try {
      const answer = await request(`/v1/t2med/enrollment/${step}`, body);
      route = 'enrollment';
      return answer;
    } catch (first) {
      if (route !== null || step !== 'email-challenge' ||
        !['practice_access_unavailable', 'enrollment_requires_review'].includes(first.message)) throw first;
      try {
        const answer = await request(`/v1/registration/${step}`, body);
        route = 'registration';
        return answer;
      } catch (fallback) {
        throw fallback.message === 'multi_practice_feature_unavailable' ? first : fallback;
      }
    }
  }

  function sendCode(event) {
    event.preventDefault();
    const form = $('contact-form');
    if (!form.checkValidity()) {
      form.reportValidity();
      return;
    }
    rememberDetails();
    if (contractDetails) {
      contractDetails = false;
      run('contact', null, openStart);
      return;
    }
    run('contact', null, async () => {
      enrolment = { kvGroupId: group.id, doctorRoleId: $('role').value, email: $('email').value.trim(), proof: '' };
      const answer = await enrol('email-challenge', enrolment);
      challenge = { challengeId: answer?.challengeId };
      $('verify-copy').textContent = `Wir haben einen Code an ${enrolment.email} gesendet. Er gilt zehn Minuten. Bitte prüfen Sie auch den Spam-Ordner.`;
      $('code').value = '';
      show('verify');
      $('code').focus();
    });
  }

  function resend() {
    run('verify', null, async () => {
      const answer = await enrol('email-challenge', enrolment);
      challenge = { challengeId: answer?.challengeId };
      $('code').value = '';
      $('verify-copy').textContent = `Neuer Code an ${enrolment.email} gesendet. Er gilt zehn Minuten.`;
    });
  }

  function confirm(event) {
    event.preventDefault();
    const code = $('code').value.trim();
    if (!/^\d{6}$/.test(code)) {
      clearErrors();
      showError('verify', 'email_code_invalid');
      return;
    }
    run('verify', null, async () => {
      const confirmed = await enrol('email-confirm', { challengeId: challenge.challengeId, code });
      const submitted = await enrol('submit', { ...enrolment, emailProof: confirmed?.emailProof });
      if (submitted?.status !== 'registered') fail('registration_not_confirmed');
      enrolment = null;
      challenge = null;
      status = await request('/v1/t2med/onboarding/status');
      if (status?.accessRequired === true) {
        leave(RESUME);
        return;
      }
      await openStart();
    });
  }

  // ---- start ----
  async function openStart() {
    show('start');
    $('accept').checked = false;
    setProgress('Vertrag wird vorbereitet …');
    if (status?.avvAccepted !== true) {
      if (!(await prepareAvv())) return;
    } else {
      $('avv-preview')?.remove();
      $('avv-site').textContent = 'Der AVV ist bereits angenommen.';
    }
    renderContractDocuments($('documents'), status?.contracts, { native: true, mode: status?.mode, kinds: ['terms'] });
  }

  async function prepareAvv() {
    const context = await request('/v1/t2med/avv/context');
    if (context?.ready !== true || context.loginRequired === true) {
      leave(RESUME);
      return null;
    }
    const sites = avvSites(context.profile, actor);
    const chosen = sites.find((entry) => entry.id === site?.id) ?? (sites.length === 1 ? sites[0] : null);
    if (!chosen) {
      leave(RESUME);
      return null;
    }
    $('avv-site').textContent = [`Betriebsstätte ${chosen.name ?? ''}`.trim(), chosen.bsnr ? `BSNR ${chosen.bsnr}` : '']
      .filter(Boolean).join(' · ') + ` · Fassung ${context.version}` + (context.mode === 'sandbox' ? ' · Sandbox, nicht bindend' : '');
    const remembered = rememberedDetails(localStorage, profile.licenseId, group.id, Date.now());
    if (!remembered) {
      contractDetails = true;
      fillContact();
      $('contact-heading').textContent = 'Angaben für den Vertrag';
      $('send-code').textContent = 'Weiter zum Vertrag';
      $('email-hint').textContent = 'Die Praxis ist bereits registriert. Diese Adresse gilt für Vertrag und Rechnungen.';
      $('authorized-text').textContent = 'Ich bin berechtigt, den Vertrag für diese Praxis abzuschließen.';
      show('contact', 'start');
      $('legal-name').focus();
      return null;
    }
    const id = crypto.randomUUID();
    const answer = await request('/v1/t2med/avv/prepare', { id, siteId: chosen.id, details: remembered });
    if (answer?.id !== id || answer.accepted !== false || typeof answer.sha256 !== 'string' || !/^[0-9a-f]{64}$/i.test(answer.sha256) ||
      typeof answer.html !== 'string') fail('avv_snapshot_invalid');
    snapshot = answer;
    const frame = document.createElement('iframe');
    Object.assign(frame, { id: 'avv-preview', className: 'setup-avv-preview', title: 'Auftragsverarbeitungsvertrag zur Annahme', referrerPolicy: 'no-referrer' });
    frame.setAttribute('sandbox', '');
    frame.srcdoc = previewDocument(answer.html);
    $('avv-preview')?.remove();
    $('avv-site').after(frame);
    return snapshot;
  }

  function finish(event) {
    event.preventDefault();
    const form = $('start-form');
    if (!$('accept').checked) {
      form.reportValidity();
      return;
    }
    run('start', null, async () => {
      if (status?.avvAccepted !== true) {
        setProgress('AVV wird angenommen …');
        let answer;
        try {
          answer = await request('/v1/t2med/avv/accept', { id: snapshot.id, sha256: snapshot.sha256, accepted: true, authorityConfirmed: true });
        } catch (error) {
          if (/avv_document_expired|avv_version_changed/.test(error.message)) {
            status = await request('/v1/t2med/onboarding/status');
            await openStart();
          }
          throw error;
        }
        if (answer?.loginRequired === true) {
          leave(RESUME);
          return;
        }
        if (answer?.id !== snapshot.id) fail('avv_accept_unconfirmed');
      }
      status = await request('/v1/t2med/onboarding/status');
      if (practiceStartStep(status) === 'technical') {
        setProgress('Einrichtung wird abgeschlossen …');
        await request('/v1/t2med/onboarding/sync', {});
        status = await request('/v1/t2med/onboarding/status');
      }
      if (practiceStartStep(status) !== 'complete') {
        leave(RESUME);
        return;
      }
      forgetDetails();
      markSetupCompleted(sessionStorage, group.id, Date.now());
      setProgress('Ordalo wird geöffnet …');
      let switched = null;
      try {
        switched = await bridge.invoke('chart_switch', { groupId: group.id });
      } catch {
        switched = null;
      }
      const complete = switched && switched.setupRequired !== true;
      if (complete) rememberPracticeChange(sessionStorage, { kind: 'setup', groupId: group.id });
      leave(complete ? WORKSPACE : RESUME);
    });
  }

  $('reload').addEventListener('click', () => {
    showLoadingAgain();
    load();
  });
  $('role').addEventListener('change', () => {
    const field = $('representative');
    if (field.value.trim() === '' || field.value === automaticName) field.value = chosenDoctorName();
    automaticName = chosenDoctorName();
  });
  $('contact-form').addEventListener('submit', sendCode);
  $('verify-form').addEventListener('submit', confirm);
  $('resend').addEventListener('click', resend);
  $('change-email').addEventListener('click', () => {
    if (busy) return;
    challenge = null;
    show('contact');
    $('email').focus();
  });
  $('start-form').addEventListener('submit', finish);
  load();
}

if (globalThis.document?.getElementById('setup')) startPage();
