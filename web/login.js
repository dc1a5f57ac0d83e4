// The login page: signs the user in to T2med through the practice's Ordalo server, lets a user
// of several practices choose one, remembers the last user per server and practice profile,
// and routes on to the practice setup or the workspace.
'use strict';

(() => {
  const bridge = window.__ORDALO__;
  const native = Boolean(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  const invoke = (name, args = {}) => bridge.core.invoke(name, args);
  const request = (path) => invoke('connector_request', { path, data: null });

  const MANUAL = ':manual:';
  const MEMORY_PREFIX = 'norvi.last-login.v1:';
  const USERNAME_LIMIT = 120;
  const SERVICE_USERS = ['t2system', 't2backup'];
  // More choices than this get the scrolling list.
  const CHOICES_WITHOUT_SCROLL = 6;

  const ADMINISTRATOR_UNREACHABLE = 'Ordalo Server nicht erreichbar. Bitte wenden Sie sich an Ihren Administrator.';
  const LOGIN_FAILED = 'Anmeldung fehlgeschlagen. Bitte T2med-Benutzer und Passwort prüfen.';
  const LOGIN_ERRORS = new Map([
    ['T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut versuchen.',
      'T2med-Station nicht erkannt. Bitte öffnen Sie T2med auf diesem Arbeitsplatz und versuchen Sie es erneut.'],
    ['T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen.',
      'T2med hat die Anmeldung abgelehnt. Bitte prüfen Sie Benutzer, Passwort oder T2med-Berechtigung.'],
    ['T2med-Anmeldung wurde nicht eindeutig bestätigt. T2med-Version und Benutzerberechtigung prüfen.',
      'T2med-Anmeldung nicht bestätigt. Bitte wenden Sie sich an Ihren Administrator.'],
    ['T2med hat keine gültige Sitzung zurückgegeben. T2med neu starten und erneut versuchen.',
      'T2med hat keine gültige Sitzung zurückgegeben. Bitte starten Sie T2med neu und versuchen Sie es erneut.'],
    ['T2med-REST-Anbindung nicht erreichbar oder Antwort ungültig. Serverkonfiguration prüfen.',
      'Die Verbindung zu T2med konnte nicht bestätigt werden. Bitte wenden Sie sich an Ihren Administrator.'],
    ['T2med-Anmeldung fehlgeschlagen. Benutzer, Passwort und Serverkonfiguration prüfen.', LOGIN_FAILED],
    ['Anmeldung fehlgeschlagen.', LOGIN_FAILED],
    ['Verbindung geändert. Erneut anmelden.', 'Verbindung geändert. Bitte melden Sie sich erneut an.'],
    ['Anmeldung wurde abgebrochen. Erneut anmelden.', 'Anmeldung abgebrochen. Bitte melden Sie sich erneut an.'],
    ['Zuerst den Server verbinden.', 'Bitte verbinden Sie diesen Arbeitsplatz mit dem Ordalo Server.'],
    ['Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.', ADMINISTRATOR_UNREACHABLE],
    ['Zugangsberechtigung ungültig. Server erneut verbinden.', 'Zugangsberechtigung ungültig. Server erneut verbinden.'],
    ['Bitte erneut mit Ihrem T2med-Benutzer anmelden.', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
    ['no_groups', 'Keine Praxiszuordnung gefunden. Bitte wenden Sie sich an Ihren Administrator.'],
    ['practice_access_unavailable', 'Für diesen T2med-Benutzer ist keine Praxis freigeschaltet. Bitte wenden Sie sich an Ihren Administrator.'],
    ['practice_scope_unverified', 'Die Praxiszuordnung konnte nicht geprüft werden. Bitte wenden Sie sich an Ihren Administrator.'],
  ]);

  const $ = (id) => document.getElementById(id);
  const loginForm = $('login');
  const practiceForm = $('practice-login');
  const select = $('username');
  const manualInput = $('manual-username');
  const password = $('password');

  let busy = true;
  let memoryKey = '';
  let remembered = null;
  let users = [];
  let manualOnly = false;
  let groupId = '';
  let practiceSession = null;
  let practiceChoice = null;

  // ---- small helpers ---------------------------------------------------------------------------

  const message = (text) => {
    $('status').textContent = text;
  };
  const leave = (address) => window.location.replace(address);

  function controls(disabled) {
    for (const field of [select, manualInput, password, $('submit')]) {
      field.disabled = disabled;
    }
    loginForm.setAttribute('aria-busy', String(disabled));
  }

  const practiceRadios = () => (practiceChoice ? Array.from(practiceChoice.element.querySelectorAll('input[type="radio"]')) : []);

  function practiceControls(disabled) {
    for (const radio of practiceRadios()) {
      radio.disabled = disabled;
    }
    $('practice-signout').disabled = disabled;
    $('practice-submit').disabled = disabled || !practiceChoice || practiceChoice.value === '';
    practiceForm.setAttribute('aria-busy', String(disabled));
  }

  function focusPractice() {
    const radios = practiceRadios();
    (radios.find((radio) => radio.checked) || radios[0])?.focus();
  }

  function manualField() {
    const manual = select.value === MANUAL;
    $('manual-user-field').hidden = !manual;
    manualInput.required = manual;
  }

  function loginError(error, fallback) {
    let code = error;
    if (typeof error !== 'string') {
      code = error && (error.error || error.message);
    }
    return LOGIN_ERRORS.get(code) ?? fallback;
  }

  const germanLower = (text) => text.toLocaleLowerCase('de-DE');

  // ---- the remembered login --------------------------------------------------------------------

  function readMemory() {
    try {
      const stored = JSON.parse(window.localStorage.getItem(memoryKey));
      if (stored && typeof stored.groupId === 'string' && typeof stored.username === 'string' &&
          stored.username.length <= USERNAME_LIMIT) {
        return { groupId: stored.groupId, username: stored.username };
      }
    } catch {
      // Unreadable storage remembers nobody.
    }
    return null;
  }

  function remember(actor, username) {
    const name = actor.username || username;
    if (!name || !memoryKey) {
      return;
    }
    try {
      window.localStorage.setItem(memoryKey, JSON.stringify({ groupId: actor.groupId, username: name }));
    } catch {
      // Nothing is remembered then.
    }
  }

  // ---- the user list ---------------------------------------------------------------------------

  const offeredUser = (entry) => {
    const name = entry && entry.username;
    return typeof name === 'string' && name.trim() !== '' && name.length <= USERNAME_LIMIT &&
      !SERVICE_USERS.includes(name.trim().toLowerCase());
  };

  function option(value, text) {
    const node = document.createElement('option');
    node.value = value;
    node.textContent = text;
    return node;
  }

  function fillUsers() {
    const options = manualOnly ? [] : [option('', 'Benutzer auswählen')];
    for (const name of users) {
      options.push(option(name, name));
    }
    options.push(option(MANUAL, 'Benutzername manuell eingeben'));
    select.replaceChildren(...options);
  }

  function restoreSelection(login) {
    password.value = '';
    select.value = manualOnly ? MANUAL : '';
    manualInput.value = '';
    if (login) {
      const wanted = germanLower(login.username);
      const match = users.find((name) => germanLower(name) === wanted);
      if (match !== undefined) {
        select.value = match;
      } else if (manualOnly) {
        manualInput.value = login.username;
      }
    }
    manualField();
  }

  // ---- start routine ---------------------------------------------------------------------------

  async function readUsers() {
    try {
      const answer = await request('/v1/t2med/login-users');
      return Array.isArray(answer && answer.users) ? answer.users : null;
    } catch {
      return null;
    }
  }

  async function boot() {
    if (!native) {
      message('Bitte die installierte Ordalo-App öffnen. Im Browser werden keine T2med-Zugangsdaten abgefragt.');
      return;
    }
    try {
      const saved = await invoke('connector_status');
      if (!saved) {
        leave('./start.html');
        return;
      }
      const profile = await request('/v1/t2med/practice');
      const groups = profile && Array.isArray(profile.groups) ? profile.groups : [];
      if (groups.length === 0) {
        throw 'no_groups';
      }
      const named = (group) => group && typeof group.name === 'string' && group.name.trim() !== '';
      const legacyMulti = groups.length > 1 && groups.every(named);
      memoryKey = MEMORY_PREFIX + JSON.stringify([saved.id ?? saved.address, profile.licenseId ?? null]);
      remembered = readMemory();
      const hasRememberedGroup = remembered !== null && groups.some((group) => group.id === remembered.groupId);
      if (groups.length === 1) {
        groupId = groups[0].id;
      } else if (legacyMulti && hasRememberedGroup) {
        groupId = remembered.groupId;
      }

      let last = null;
      for (const group of groups) {
        last = await invoke('chart_status', { groupId: group.id, logout: false });
        if (last && last.authenticated === true && last.actor && last.actor.userId) {
          await acceptLogin(last, '');
          return;
        }
      }
      if (!last || last.configured !== true) {
        message('Die Anmeldung ist noch nicht eingerichtet. Bitte wenden Sie sich an Ihren Administrator.');
        return;
      }
      if (legacyMulti && groupId === '') {
        message('Dieser Ordalo Server benötigt eine gespeicherte Praxiszuordnung. Bitte wenden Sie sich an Ihren Administrator.');
        return;
      }

      const listed = await readUsers();
      users = (listed ?? []).filter(offeredUser).map((entry) => entry.username);
      manualOnly = users.length === 0;
      fillUsers();
      const sameGroup = hasRememberedGroup && (groupId === '' || groupId === remembered.groupId);
      restoreSelection(sameGroup ? remembered : null);

      busy = false;
      controls(false);
      if (listed === null) {
        message('Benutzerliste nicht verfügbar; bitte geben Sie Ihren T2med-Benutzernamen manuell ein.');
      } else if (manualOnly) {
        message('Keine Benutzer gefunden; bitte geben Sie Ihren T2med-Benutzernamen manuell ein.');
      } else {
        message('');
      }
      if (select.value === MANUAL) {
        manualInput.focus();
      } else if (select.value !== '') {
        password.focus();
      } else {
        select.focus();
      }
    } catch (error) {
      message(loginError(error, ADMINISTRATOR_UNREACHABLE));
    }
  }

  // ---- signing in ------------------------------------------------------------------------------

  function checkedChoices(choices, actor) {
    if (!Array.isArray(choices)) {
      throw 'practice_scope_unverified';
    }
    if (choices.length === 0) {
      throw 'practice_access_unavailable';
    }
    const ids = new Set();
    for (const choice of choices) {
      const valid = choice && typeof choice.id === 'string' && choice.id !== '' &&
        typeof choice.name === 'string' && choice.name.trim() !== '';
      if (!valid || ids.has(choice.id)) {
        throw 'practice_scope_unverified';
      }
      ids.add(choice.id);
    }
    if (!ids.has(actor.groupId)) {
      throw 'practice_scope_unverified';
    }
    return choices;
  }

  async function acceptLogin(answer, typedName) {
    const actor = answer && answer.actor;
    if (!answer || answer.authenticated !== true || !actor || !actor.userId || !actor.groupId) {
      throw (answer && (answer.error || answer.reason)) || 'identity_missing';
    }
    const hasChoices = answer.practiceChoices !== undefined && answer.practiceChoices !== null;
    const choices = hasChoices ? checkedChoices(answer.practiceChoices, actor) : undefined;

    loginForm.hidden = true;
    select.value = '';
    manualInput.value = '';
    const session = {
      actor,
      username: answer.username || typedName,
      practiceChoices: choices,
      setupRequired: answer.setupRequired === true,
    };
    if (choices && choices.length > 1) {
      showPracticeChoice(session);
      return;
    }
    await finishLogin(session, false);
  }

  function showPracticeChoice(session) {
    practiceSession = session;
    const rememberedId = remembered && session.practiceChoices.some((choice) => choice.id === remembered.groupId)
      ? remembered.groupId
      : '';
    practiceChoice = window.NORVIDialog.choiceList({
      name: 'login-practice',
      label: 'Praxis',
      value: rememberedId,
      options: session.practiceChoices.map((choice) => ({
        value: choice.id,
        label: choice.name,
        bsnr: choice.bsnr,
        ...(choice.setupRequired === true ? { badge: { text: 'Einrichtung offen', tone: 'warning' } } : {}),
      })),
      onChange: () => practiceControls(busy),
    });
    practiceChoice.element.classList.toggle('ui-choice-list--scroll', session.practiceChoices.length > CHOICES_WITHOUT_SCROLL);
    const firstRadio = practiceRadios()[0];
    if (firstRadio) {
      firstRadio.required = true;
    }
    $('login-practice').replaceChildren(practiceChoice.element);
    const actorName = session.actor.username ? `Angemeldet als ${session.actor.username}. ` : '';
    $('login-identity').textContent = `${actorName}Ihr Benutzer hat Zugriff auf mehrere Praxen.`;
    $('title').textContent = 'Praxis auswählen';
    practiceForm.hidden = false;
    busy = false;
    practiceControls(false);
    message('');
    focusPractice();
  }

  async function signIn(event) {
    event.preventDefault();
    if (busy || loginForm.hidden) {
      return;
    }
    const manual = select.value === MANUAL;
    const username = (manual ? manualInput.value : select.value).trim();
    if (username === '') {
      message('Bitte einen T2med-Benutzer auswählen.');
      return;
    }
    busy = true;
    controls(true);
    message('Anmeldung wird geprüft …');
    try {
      const answer = invoke('chart_login', { groupId, username, password: password.value });
      // The password leaves the field with this one call.
      password.value = '';
      await acceptLogin(await answer, username);
    } catch (error) {
      message(loginError(error, LOGIN_FAILED));
    } finally {
      password.value = '';
      if (!loginForm.hidden) {
        busy = false;
        controls(false);
      }
    }
  }

  // ---- the practice choice ---------------------------------------------------------------------

  async function openPractice(event) {
    event.preventDefault();
    const chosen = practiceChoice ? practiceChoice.value : '';
    if (busy || !practiceSession || !practiceSession.practiceChoices.some((choice) => choice.id === chosen)) {
      return;
    }
    busy = true;
    practiceControls(true);
    message('Praxis wird geöffnet …');
    try {
      const { actor } = practiceSession;
      const answer = chosen === actor.groupId
        ? await invoke('chart_status', { groupId: chosen, logout: false })
        : await invoke('chart_switch', { groupId: chosen });
      const next = answer && answer.actor;
      if (!answer || answer.authenticated !== true || !next || next.groupId !== chosen || next.userId !== actor.userId) {
        throw (answer && (answer.error || answer.reason)) || 'practice_scope_unverified';
      }
      practiceSession.actor = next;
      await finishLogin({ ...answer, actor: next, username: practiceSession.username }, true);
    } catch (error) {
      message(loginError(error, 'Die Praxis konnte nicht geöffnet werden. Bitte versuchen Sie es erneut.'));
      busy = false;
      practiceControls(false);
      focusPractice();
    }
  }

  async function signOut() {
    if (busy || !practiceSession) {
      return;
    }
    busy = true;
    practiceControls(true);
    try {
      await invoke('chart_status', { groupId: practiceSession.actor.groupId, logout: true });
      window.location.reload();
    } catch (error) {
      message(loginError(error, 'Abmelden fehlgeschlagen. Bitte versuchen Sie es erneut.'));
      busy = false;
      practiceControls(false);
    }
  }

  // ---- routing ---------------------------------------------------------------------------------

  async function finishLogin(login, fromChoice) {
    remember(login.actor, login.username);
    if (login.setupRequired === true) {
      leave('./practice-setup.html');
      return;
    }
    if (fromChoice || Array.isArray(login.practiceChoices)) {
      leave('./index.html?mode=dashboard');
      return;
    }
    await enter();
  }

  function registrationAllMissing(registration) {
    const groups = registration && registration.groups;
    return registration.registered === false && Array.isArray(groups) && groups.length > 0 &&
      groups.every((group) => !group || group.known !== true || group.registrationState === 'missing');
  }

  async function enter() {
    message('Anmeldung erfolgreich. Praxisstart wird geprüft …');
    try {
      const { readPracticeStart, practiceStartStep } = await import('./onboarding-state.mjs');
      const registration = await request('/v1/registration/connector-status').catch(() => null);
      if (registration && registrationAllMissing(registration)) {
        leave('./practice-setup.html');
        return;
      }
      const start = await readPracticeStart({ request });
      const step = practiceStartStep(start);
      if (start.registered === true && start.accessRequired !== true && step !== 'complete') {
        leave('./practice-setup.html');
        return;
      }
      leave(step === 'complete' ? './index.html?mode=dashboard' : './index.html?mode=dashboard&onboarding=resume');
    } catch {
      leave('./index.html?mode=dashboard&onboarding=resume');
    }
  }

  // ---- wiring ----------------------------------------------------------------------------------

  // On a closed select the arrow keys, Home, End, the page keys and typed letters step from user to
  // user and fire "change" at each step; the focus moves on only when the choice is committed: by
  // the pointer, by Enter, or by the list closing. Space and Alt+arrow open the list.
  const STEP_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);
  let stepping = false;
  const focusAfterChoice = () => (select.value === MANUAL ? manualInput : password).focus();

  select.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      focusAfterChoice();
      return;
    }
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey;
    stepping = plain && (STEP_KEYS.has(event.key) || (event.key.length === 1 && event.key !== ' '));
  });
  select.addEventListener('keyup', () => {
    stepping = false;
  });
  select.addEventListener('change', () => {
    password.value = '';
    manualField();
    if (!stepping) focusAfterChoice();
    stepping = false;
  });
  loginForm.addEventListener('submit', signIn);
  practiceForm.addEventListener('submit', openPractice);
  $('practice-signout').addEventListener('click', signOut);

  window.NORVILogin = boot();
})();
