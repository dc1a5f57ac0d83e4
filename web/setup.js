// The guided registration page: registers a practice before anybody has signed in to T2med. The
// user picks the practice (its KV billing group), a contact doctor and the contact address,
// confirms the address with a mailed code, reviews the contract documents and registers; the
// practice's AVV follows after the T2med sign-in on the practice setup page.
'use strict';

(() => {
  const bridge = window.__ORDALO__;
  const native = Boolean(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  const $ = (id) => document.getElementById(id);
  const panel = (name) => document.querySelector(`[data-panel="${name}"]`);

  const PANELS = ['practice', 'verify', 'contracts', 'status'];
  const GENERAL = 'Dieser Schritt konnte nicht abgeschlossen werden. Serververbindung und Freigaben prüfen. Es wurde keine Freischaltung bestätigt.';
  const ERROR_TEXTS = Object.freeze({
    email_verification_not_configured: 'Der Mailversand ist auf dem Server noch nicht freigeschaltet.',
    registration_not_authorized: 'Die Praxisfreigabe fehlt, ist abgelaufen oder passt nicht zu Ihrer Auswahl.',
    email_rate_limited: 'Bitte mindestens 60 Sekunden warten, bevor Sie einen neuen Code anfordern.',
    email_code_invalid: 'Code ungültig oder abgelaufen. Nach fünf Fehlversuchen benötigen Sie einen neuen Code.',
    contracts_not_ready: 'Nutzungsbedingungen und AVV sind noch nicht freigegeben.',
    billing_outcome_requires_review: 'Stripe-Ergebnis unklar. Bitte nicht erneut buchen; die Einrichtung muss geprüft werden.',
    practice_session_changed: 'Die aktive Praxis konnte nicht bestätigt werden. Kehren Sie zu Ordalo zurück und öffnen Sie die Praxiseinrichtung erneut.',
    onboarding_server_update_required: 'Der Lizenzserver benötigt noch das Onboarding-Update. Die lokale Oberfläche ist bereit; die Serverfreischaltung steht noch aus.',
  });

  const query = new URLSearchParams(window.location.search);
  const practiceScoped = query.get('practice') === '1';
  if (practiceScoped && native) {
    window.location.replace('./practice-setup.html');
    return;
  }

  let profile = null;
  let options = null;
  let selection = null;
  let challenge = null;
  let proof = null;
  let busy = false;
  // Outside the app the key typed into "Server-Schlüssel", taken from the field at each load.
  let serverKey = '';

  const fail = (code) => {
    throw new Error(code);
  };

  // Inside the app through the connector; outside it from the page's own origin with the typed
  // key, which never travels over plain HTTP.
  async function request(path, data = null) {
    if (native) return bridge.core.invoke('connector_request', { path, data });
    if (window.location.protocol !== 'https:') fail('server_key_requires_https');
    const response = await fetch(path, {
      method: data === null ? 'GET' : 'POST',
      headers: { Authorization: `Bearer ${serverKey}`, 'Content-Type': 'application/json' },
      ...(data === null ? {} : { body: JSON.stringify(data) }),
    });
    const body = await response.json().catch(() => null);
    if (!response.ok) fail(typeof body?.error === 'string' ? body.error : 'request_failed');
    return body;
  }

  function errorText(error) {
    const code = typeof error === 'string' ? error : String(error?.message ?? '');
    return Object.hasOwn(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : GENERAL;
  }

  function showError(error) {
    const line = $('error');
    line.textContent = errorText(error);
    line.hidden = false;
    line.focus();
  }

  function hideError() {
    $('error').hidden = true;
    $('error').textContent = '';
  }

  function show(name) {
    for (const other of PANELS) panel(other).hidden = other !== name;
    for (const item of $('steps').children) {
      if (item.dataset.step === name) item.setAttribute('aria-current', 'step');
      else item.removeAttribute('aria-current');
    }
    $(`${name}-heading`).focus();
    hideError();
  }

  // One action at a time; a failure shows its text and leaves the panel as it was.
  async function run(action, onFailure) {
    if (busy) return;
    busy = true;
    $('setup').setAttribute('aria-busy', 'true');
    hideError();
    try {
      await action();
    } catch (error) {
      showError(error);
      onFailure?.();
    } finally {
      busy = false;
      $('setup').removeAttribute('aria-busy');
    }
  }

  // ---- load ----
  const doctorName = (doctor) => [doctor.title, doctor.first_name, doctor.last_name].filter(Boolean).join(' ');
  const chosenGroup = () => profile?.groups?.find((group) => group.id === $('group').value) ?? null;

  function chooseGroup() {
    const group = chosenGroup();
    const siteIds = Array.isArray(group?.site_ids) ? group.site_ids : [];
    const doctors = (Array.isArray(profile?.doctors) ? profile.doctors : [])
      .filter((doctor) => Array.isArray(doctor.site_ids) && doctor.site_ids.some((id) => siteIds.includes(id)));
    $('doctor').replaceChildren(...doctors.map((doctor) => new Option(
      [doctorName(doctor), doctor.short_code ? `Kürzel ${doctor.short_code}` : '', doctor.lanr ? `LANR ${doctor.lanr}` : '']
        .filter(Boolean).join(' · '),
      doctor.role_id)));
    $('doctor').disabled = false;
    const billingSite = (Array.isArray(profile?.sites) ? profile.sites : []).find((site) => site.id === group?.billing_site_id);
    const pilotEmail = options?.mode === 'sandbox' && typeof options.pilotEmail === 'string' ? options.pilotEmail : '';
    $('email').value = pilotEmail || billingSite?.email || '';
    $('request-code').disabled = !(options?.emailReady === true && doctors.length > 0);
  }

  async function load() {
    if (!native) {
      serverKey = $('server-key').value;
      $('server-key').value = '';
    }
    if (practiceScoped) {
      $('load').hidden = true;
      $('notice').hidden = false;
      $('notice').textContent = 'Die aktive Praxis wird geprüft …';
      // Outside the app there is no T2med session to scope the practice to.
      fail('practice_session_changed');
    }
    profile = await request('/v1/t2med/practice');
    options = await request('/v1/registration/options');
    const groups = Array.isArray(profile?.groups) ? profile.groups : [];
    $('group').replaceChildren(...groups.map((group) => new Option(group.name || group.id, group.id)));
    $('group').disabled = false;
    $('license').textContent = `T2med-Lizenz ${profile.licenseId} · ${groups.length} ${groups.length === 1 ? 'Praxis' : 'Praxen'}`;
    chooseGroup();
    if (native) {
      try {
        const registration = await request('/v1/registration/connector-status');
        if (registration?.registered === true && groups.length === 1) {
          window.location.replace('./login.html');
          return;
        }
      } catch {
        // Without the registration state the user registers as usual.
      }
    }
    $('notice').textContent = options?.emailReady === true ? 'Praxisberechtigung und E-Mail werden getrennt geprüft.'
      : 'Mailbestätigung noch nicht serverseitig freigeschaltet. Bitte die Einrichtung prüfen.';
    if (options?.mode === 'sandbox') {
      $('test-mode').hidden = false;
      $('authorized-text').textContent = 'Ich habe die nicht bindenden Testhinweise gelesen und bin zum betreuten Praxistest berechtigt.';
    }
  }

  function loadFailed() {
    if (!practiceScoped) return;
    $('notice').hidden = true;
    $('load').hidden = false;
  }

  // ---- e-mail ----
  function requestCode(event) {
    event.preventDefault();
    run(async () => {
      const email = $('email').value.trim();
      const chosen = { kvGroupId: $('group').value, doctorRoleId: $('doctor').value, email, proof: '' };
      const answer = await request('/v1/registration/email-challenge', chosen);
      selection = chosen;
      challenge = { challengeId: answer?.challengeId };
      $('mail-copy').textContent = `Ein Bestätigungscode wurde an ${email} angefordert. Er gilt zehn Minuten.`;
      show('verify');
      $('code').focus();
    });
  }

  function changeSelection() {
    if (busy) return;
    selection = null;
    challenge = null;
    proof = null;
    $('code').value = '';
    show('practice');
  }

  function checkCode(event) {
    event.preventDefault();
    run(async () => {
      const confirmed = await request('/v1/registration/email-confirm', { challengeId: challenge?.challengeId, code: $('code').value });
      proof = confirmed?.emailProof;
      $('code').value = '';
      $('authorized').checked = false;
      $('register').disabled = !options?.contracts;
      if (options?.contracts) {
        const keptSelection = selection;
        const keptProof = proof;
        const { renderContractDocuments } = await import('./contract-documents.mjs');
        renderContractDocuments($('documents'), options.contracts, {
          native, mode: options.mode, isCurrent: () => selection === keptSelection && proof === keptProof,
        });
      } else {
        $('documents').replaceChildren();
      }
      show('contracts');
      if (!options?.contracts) $('notice').textContent = 'Die Vertragsunterlagen müssen vor einer verbindlichen Buchung freigegeben werden.';
    });
  }

  // ---- registration ----
  function register(event) {
    event.preventDefault();
    run(async () => {
      if (!options?.contracts) fail('contracts_not_ready');
      if (!selection || !proof || !$('authorized').checked) fail('registration_not_authorized');
      const answer = await request('/v1/registration/submit', { ...selection, emailProof: proof });
      if (answer?.status !== 'registered') fail('billing_outcome_requires_review');
      $('status-copy').textContent = (answer.practiceAccessReady === true ? 'Ihre Mailbestätigung wurde für den weiteren Praxisstart übernommen. ' : '') +
        'Weiter geht es mit Ihrer T2med-Anmeldung und der persönlichen Praxis-AVV.';
      $('login-link').textContent = 'Mit T2med anmelden · weiter zur AVV';
      $('login-link').href = './login.html?onboarding=resume';
      selection = null;
      proof = null;
      show('status');
    });
  }

  // ---- start ----
  if (native) {
    $('home').href = './start.html';
  } else {
    $('server-key-field').hidden = false;
  }
  if (practiceScoped) {
    $('intro-eyebrow').textContent = 'Weitere Praxis';
    $('intro-heading').textContent = 'Praxis einrichten';
    $('intro-copy').textContent = 'Diese Praxis ist in Ordalo noch nicht registriert. Bestätigen Sie Ansprechpartner und E-Mail-Adresse.';
    $('intro-copy').hidden = false;
    $('practice-heading').textContent = 'Praxis registrieren';
    $('load').textContent = 'Erneut laden';
    window.NORVIUI.markAction($('load'), 'refresh');
    $('load').prepend(window.heroicon('action:refresh'));
  }
  $('load').addEventListener('click', () => run(load, loadFailed));
  $('group').addEventListener('change', chooseGroup);
  $('practice-form').addEventListener('submit', requestCode);
  $('change-selection').addEventListener('click', changeSelection);
  $('verify-form').addEventListener('submit', checkCode);
  $('contracts-form').addEventListener('submit', register);
  for (const item of $('steps').children) {
    if (item.dataset.step === 'practice') item.setAttribute('aria-current', 'step');
  }
  if ((query.get('guided') === '1' && native) || practiceScoped) run(load, loadFailed);
})();
