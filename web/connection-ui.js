// The session hub of the workspace: the page global NORVI, the only road by which the views reach
// the desktop commands and, through connector_request, the practice server. It guards every
// command while the session changes or the practice setup is still required, sends requests
// through the practice-context adapter, remembers the server's capability report, and keeps the
// life of the T2med session as this page sees it: the session start, the lock back to the login
// page, the logout, the 30-second watchdog and the relays of hand-overs from T2med.
(() => {
  'use strict';

  const bridge = window.__ORDALO__;
  const native = Boolean(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  // Without the bridge a call fails with the page's own error, as a promise like every other.
  const callNative = async (command, args) => bridge.core.invoke(command, args);

  const WATCHDOG_MS = 30_000;
  const FHIR_POLL_MS = 1_500;
  // Paths the workspace may ask while the practice setup is still required; compared whole.
  const setupRoutes = new Set([
    '/v1/t2med/practice',
    '/v1/t2med/onboarding/status',
    '/v1/t2med/onboarding/sync',
    '/v1/t2med/avv/context',
    '/v1/t2med/avv/access-challenge',
    '/v1/t2med/avv/access-confirm',
    '/v1/t2med/avv/prepare',
    '/v1/t2med/avv/accept',
    '/v1/t2med/avv/download',
  ]);
  // Commands that stay open while the setup is required.
  const SETUP_COMMANDS = new Set(['connector_request', 'chart_status', 'save_avv_pdf']);
  const SITE_SETTINGS_TEXTS = [
    ['site_settings_conflict', 'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.'],
    ['site_settings_forbidden', 'Der Zugriff auf diese Einstellung wurde verweigert. Betriebsstätte und Berechtigung prüfen.'],
    ['site_settings_read_only', 'Betriebsstätte nur lesbar.'],
  ];

  // ---- hub state: one set per page load ----------------------------------------------------------

  const subscribers = new Set();
  let connection = null;
  let authenticationEpoch = 0;
  let practiceSwitchEpoch = 0;
  let switchingPractice = false;
  let switchingSite = false;
  let leaving = false;
  let confirmingSite = false;
  let loggingOut = false;
  let setupRequired = false;
  let scopedDashboard = false;
  let siteSettings = null;
  let siteChoices = [];
  let practiceChoices = [];
  let activePractice = null;
  let smsDispatchManage = false;
  let profilePracticeName = '';
  let profileSite = null;
  let capabilityStatus = null;
  let gdtEventEpoch = 0;
  let fhirReadBusy = false;

  // Filled once the practice-context module has loaded.
  let contextModule = null;
  let adapter = null;

  const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
  const changing = () => switchingPractice || switchingSite || leaving;
  const activePracticeName = () => (activePractice ? activePractice.name : profilePracticeName);

  // The JSON text of [userId, groupId, siteId, siteBsnr]; null for no actor.
  function actorBinding(actor) {
    if (!isObject(actor)) {
      return null;
    }
    return JSON.stringify([actor.userId, actor.groupId, actor.siteId, actor.siteBsnr].map((member) => member ?? null));
  }

  // A fresh snapshot of the session; the adapter compares its objects by identity, so the hub
  // keeps each object for as long as it is unchanged.
  function readContext() {
    const snapshot = {
      actor: api.actor,
      identity: api.identity,
      connection,
      localSite: profileSite,
      practiceName: activePracticeName(),
      canSwitch: practiceChoices.length > 0 || siteChoices.length > 1,
      changing: changing(),
      setupRequired,
      smsDispatchManage,
      epoch: practiceSwitchEpoch,
    };
    if (capabilityStatus && capabilityStatus.binding === actorBinding(api.actor)) {
      snapshot.report = capabilityStatus.report;
    }
    return snapshot;
  }

  const bridgeState = () => contextModule.practiceBridgeState(api, readContext());

  // Every desktop command of a view passes here first.
  function invokeSession(command, args) {
    if (changing()) {
      return Promise.reject(new Error('practice_session_changing'));
    }
    if (setupRequired && !SETUP_COMMANDS.has(command)) {
      return Promise.reject(new Error('practice_setup_required'));
    }
    return callNative(command, args);
  }

  const contextReady = import('./practice-context.mjs').then((module) => {
    contextModule = module;
    adapter = module.createPracticeContextAdapter({
      readState: bridgeState,
      invokeRequest: (path, data) => invokeSession('connector_request', { path, data: data === undefined ? null : data }),
      setupRoutes,
    });
  });
  // A module that fails to load rejects each request that waits for it, and nothing else.
  contextReady.catch(() => {});

  // The owner of a request is the session as it stands when the request is made.
  function withOwner(send) {
    const snapshot = readContext();
    return contextReady.then(() => send(contextModule.practiceBridgeState(api, snapshot)));
  }

  function siteSettingsError(error) {
    const given = isObject(error) ? [error.code, error.error, error.message].find((member) => member !== undefined && member !== null) : undefined;
    const text = String(given ?? error);
    return SITE_SETTINGS_TEXTS.find(([code]) => text.includes(code))?.[1];
  }

  const api = {
    native,
    ready: null,
    onConnection(callback) {
      subscribers.add(callback);
      return () => subscribers.delete(callback);
    },
    chartLogin: (groupId, username, password) => invokeSession('chart_login', { groupId, username, password }),
    chartStatus: (groupId, logout = false) => invokeSession('chart_status', { groupId, logout }),
    patientContext: (groupId, mailPatientId) =>
      invokeSession('patient_context', mailPatientId === undefined ? { groupId } : { groupId, mailPatientId }),
    gdtStatus: () => invokeSession('gdt_status'),
    clearGdt: () => invokeSession('gdt_clear'),
    consumeGdt: (groupId, revision) => invokeSession('consume_gdt_import', { groupId, revision }),
    configureGdtLaunch: () => invokeSession('configure_gdt_launch'),
    fhirReadContext: () => invokeSession('fhir_read_context'),
    saveAvvPdf: (data) => invokeSession('save_avv_pdf', data),
    request: (path, data) => withOwner((owner) => adapter.request(path, data, owner)),
    siteSettingsError,
    get siteSettings() {
      return scopedDashboard ? siteSettings : undefined;
    },
    get siteSettingsChanging() {
      return scopedDashboard && changing();
    },
  };
  api.readSetting = (kind) => withOwner((owner) => adapter.readSetting(kind, owner));
  api.saveSetting = (kind, data) => withOwner((owner) => adapter.saveSetting(kind, data, owner));
  Object.defineProperty(api, 'practiceContext', {
    get: () => (adapter ? adapter.current() : null),
    enumerable: true,
  });
  window.NORVI = api;

  if (!native) {
    // A browser preview: the page shows at once and nothing of the session runs.
    document.body.classList.remove('auth-checking');
    api.ready = Promise.resolve(null);
    return;
  }

  document.body.classList.add('auth-checking');
  api.actor = null;
  Object.defineProperties(api, {
    setupRequired: { get: () => setupRequired, enumerable: true },
    practiceName: { get: activePracticeName, enumerable: true },
  });
  api.settingsScopeLabel = (kind) => (contextModule && api.practiceContext ? contextModule.practiceScopeLabel(api.practiceContext, kind) : '');
  api.upgradePractice = upgradePractice;

  // ---- capabilities and sessions -----------------------------------------------------------------

  // Keeps the report of an accepted chart answer; an equal report for the same actor keeps the
  // stored record, so the practice context is not built again.
  function rememberCapabilities(status) {
    if (!isObject(status) || status.authenticated !== true || !isObject(status.actor)) {
      return;
    }
    const binding = actorBinding(status.actor);
    const report = status.capabilities;
    if (capabilityStatus && capabilityStatus.binding === binding &&
        JSON.stringify(capabilityStatus.report) === JSON.stringify(report)) {
      return;
    }
    capabilityStatus = { binding, report };
  }

  // The answer is the session of the current user in the given practice.
  function sameSession(answer, groupId) {
    return isObject(answer) && answer.authenticated === true && isObject(answer.actor) &&
      api.actor !== null && answer.actor.userId === api.actor.userId && answer.actor.groupId === groupId;
  }

  const frozenActor = ({ userId, groupId, siteId, siteBsnr, username }) =>
    Object.freeze({ userId, groupId, siteId, siteBsnr, username });

  function capabilityAvailable(feature) {
    return api.practiceContext?.capabilities[feature]?.state === 'available';
  }

  // ---- the user block and the lock ---------------------------------------------------------------

  const userBlock = document.createElement('div');
  userBlock.className = 'user-session';
  userBlock.hidden = true;
  const userName = document.createElement('span');
  userName.className = 'user-name';
  userName.title = 'Angemeldeter T2med-Benutzer';
  const signOut = window.NORVIUI.actionButton('logout', { label: 'Abmelden', variant: 'secondary', className: 'user-signout' });
  userBlock.append(userName, signOut);
  document.querySelector('.top-actions')?.prepend(userBlock);

  const sidebarSignOut = document.createElement('button');
  sidebarSignOut.type = 'button';
  sidebarSignOut.className = 'sidebar-signout';
  sidebarSignOut.title = 'Abmelden';
  sidebarSignOut.setAttribute('aria-label', 'Abmelden');
  sidebarSignOut.append(window.heroicon('action:logout'));
  document.querySelector('.sidebar-account')?.append(sidebarSignOut);

  function showUser(username) {
    userName.textContent = username;
    const accountName = document.querySelector('.sidebar-account-name');
    if (accountName) {
      accountName.textContent = username;
      accountName.title = username;
    }
    userBlock.hidden = false;
    const account = document.querySelector('.sidebar-account');
    if (account) {
      account.hidden = false;
    }
    sidebarSignOut.setAttribute('aria-label', `${username} abmelden`);
  }

  // Ends the session view: the login page starts the session again.
  function lock() {
    if (leaving) {
      return;
    }
    leaving = true;
    api.identity = null;
    api.actor = null;
    for (const subscriber of Array.from(subscribers)) {
      try {
        subscriber(null);
      } catch {
        // A subscriber's fault must not keep the page from leaving.
      }
    }
    window.NORVIDialog?.cancelAll();
    document.body.classList.add('auth-checking');
    window.location.replace('./login.html');
  }

  async function logout() {
    const actor = api.actor;
    const busy = () => loggingOut || switchingPractice || switchingSite || confirmingSite || leaving;
    if (busy() || !actor) {
      return;
    }
    let confirmed = false;
    try {
      confirmed = await window.NORVIDialog.confirm({
        title: 'Abmelden?',
        message: 'Der offene Nachrichtenentwurf wird verworfen.',
        confirmLabel: 'Abmelden',
      });
    } catch {
      return;
    }
    if (confirmed !== true || busy() || api.actor !== actor) {
      return;
    }
    loggingOut = true;
    signOut.disabled = true;
    sidebarSignOut.disabled = true;
    document.body.classList.add('auth-checking');
    try {
      await callNative('chart_status', { groupId: actor.groupId, logout: true });
    } catch {
      // The session slot is emptied before the request leaves; the page leaves either way.
    }
    lock();
  }
  signOut.addEventListener('click', logout);
  sidebarSignOut.addEventListener('click', logout);

  // ---- session start -----------------------------------------------------------------------------

  // The profile's site of the actor's practice, when the practice has exactly one.
  function soleProfileSite(profile, group) {
    const ids = new Set([group.billing_site_id, ...(Array.isArray(group.site_ids) ? group.site_ids : [])]
      .filter((id) => typeof id === 'string' && id !== ''));
    if (ids.size !== 1 || !Array.isArray(profile.sites)) {
      return null;
    }
    const [id] = ids;
    const site = profile.sites.find((entry) => isObject(entry) && entry.id === id);
    return site ? Object.freeze({ id: site.id, name: site.name, bsnr: site.bsnr, canEdit: true }) : null;
  }

  async function signedInGroup(groups) {
    for (const group of groups) {
      const answer = await callNative('chart_status', { groupId: group.id, logout: false });
      if (isObject(answer) && answer.authenticated === true && isObject(answer.actor) &&
          typeof answer.actor.userId === 'string' && answer.actor.userId !== '' && answer.actor.groupId === group.id) {
        return answer;
      }
    }
    return null;
  }

  async function startSession() {
    const saved = await callNative('connector_status');
    if (saved === null || saved === undefined) {
      leaving = true;
      window.location.replace('./start.html');
      return null;
    }
    connection = saved;
    const profile = await api.request('/v1/t2med/practice');
    if (!isObject(profile) || !Array.isArray(profile.groups) || !profile.groups.every((group) => isObject(group) && typeof group.id === 'string')) {
      throw new Error('practice_profile_invalid');
    }
    const answer = await signedInGroup(profile.groups);
    if (!answer || leaving) {
      lock();
      return null;
    }

    authenticationEpoch += 1;
    connection = { ...saved, licenseId: profile.licenseId, authenticationEpoch };
    api.identity = Object.freeze({ licenseId: profile.licenseId, epoch: authenticationEpoch });

    const group = profile.groups.find((entry) => entry.id === answer.actor.groupId);
    profilePracticeName = typeof group?.name === 'string' ? group.name : '';
    profileSite = group ? soleProfileSite(profile, group) : null;

    setupRequired = answer.setupRequired === true;
    rememberCapabilities(answer);
    api.actor = frozenActor(answer.actor);
    showUser(answer.actor.username ?? '');

    if (!setupRequired) {
      openGdt();
      consumeFhirLink();
    }
    document.body.classList.remove('auth-checking');
    return connection;
  }

  api.ready = startSession().catch(() => {
    lock();
    return null;
  });

  // ---- watchdog ----------------------------------------------------------------------------------

  async function watch() {
    const actor = api.actor;
    if (!actor || leaving || loggingOut || switchingPractice || switchingSite) {
      return;
    }
    const epoch = practiceSwitchEpoch;
    // A switch, a logout or a new actor makes the answer belong to a session that is gone.
    const stale = () => practiceSwitchEpoch !== epoch || loggingOut || leaving || api.actor !== actor;
    try {
      const answer = await callNative('chart_status', { groupId: actor.groupId, logout: false });
      if (stale()) {
        return;
      }
      if (!sameSession(answer, actor.groupId) ||
          (answer.actor.siteId ?? null) !== (actor.siteId ?? null) ||
          (answer.actor.siteBsnr ?? null) !== (actor.siteBsnr ?? null)) {
        lock();
        return;
      }
      if (!setupRequired && answer.setupRequired === true) {
        document.body.classList.add('auth-checking');
        window.location.reload();
        return;
      }
      const bound = scopedDashboard ? siteSettings : null;
      if (bound && 'activeSite' in answer) {
        const active = answer.activeSite;
        if (!isObject(active) || active.id !== bound.id || active.canEdit !== bound.canEdit || active.name !== bound.name) {
          switchingSite = true;
          document.body.classList.add('auth-checking');
          window.location.reload();
          return;
        }
      }
      rememberCapabilities(answer);
    } catch {
      if (practiceSwitchEpoch === epoch && !loggingOut) {
        lock();
      }
    }
  }
  window.setInterval(watch, WATCHDOG_MS);

  // ---- leaving the setup-only workspace ----------------------------------------------------------

  async function upgradePractice() {
    const actor = api.actor;
    if (!setupRequired || !actor || leaving || loggingOut || switchingPractice) {
      throw new Error('practice_session_changing');
    }
    switchingPractice = true;
    practiceSwitchEpoch += 1;
    try {
      try {
        const answer = await callNative('chart_switch', { groupId: actor.groupId });
        if (!sameSession(answer, actor.groupId)) {
          throw new Error('practice_scope_unverified');
        }
        if (answer.setupRequired === true) {
          throw new Error('practice_setup_required');
        }
      } catch (failure) {
        try {
          const status = await callNative('chart_status', { groupId: actor.groupId, logout: false });
          if (!sameSession(status, actor.groupId)) {
            lock();
          }
        } catch {
          lock();
        }
        throw failure;
      }
      leaving = true;
      document.body.classList.add('auth-checking');
      window.location.replace('./index.html?mode=dashboard');
    } finally {
      switchingPractice = false;
    }
  }

  // ---- hand-overs from T2med ---------------------------------------------------------------------

  // Announces a GDT hand-over that is active for this session, so the workspace shows the composer.
  async function openGdt() {
    if (!api.actor || setupRequired || !capabilityAvailable('gdtOpen')) {
      return;
    }
    const gdtEpoch = gdtEventEpoch;
    const epoch = practiceSwitchEpoch;
    try {
      const status = await api.gdtStatus();
      if (capabilityAvailable('gdtOpen') && gdtEpoch === gdtEventEpoch && epoch === practiceSwitchEpoch &&
          isObject(status) && status.active === true && api.actor && !leaving) {
        window.dispatchEvent(new Event('norvi:gdt-open'));
      }
    } catch {
      // The composer asks the hand-over's state itself; a failed check announces nothing.
    }
  }

  function onGdtEvent(message) {
    gdtEventEpoch += 1;
    if (setupRequired) {
      return;
    }
    const payload = message?.payload;
    const revision = typeof payload === 'number' ? payload : payload?.revision;
    const detail = { revision: Number.isSafeInteger(revision) && revision >= 0 ? revision : null };
    window.dispatchEvent(new CustomEvent('norvi:gdt-import', { detail }));
    openGdt();
  }

  if (typeof bridge.event?.listen === 'function') {
    // A hand-over that arrived before the page was ready is found by the first open check.
    Promise.resolve()
      .then(() => bridge.event.listen('norvi-gdt', onGdtEvent))
      .then(() => openGdt(), () => {});
  }

  // Reads a FHIR launch context once the desktop reports one.
  async function consumeFhirLink() {
    if (!api.actor || !capabilityAvailable('fhirContext') || setupRequired || fhirReadBusy || changing()) {
      return;
    }
    const epoch = practiceSwitchEpoch;
    const gone = () => epoch !== practiceSwitchEpoch || leaving;
    // Busy for the whole attempt, so a slow answer never overlaps the next tick's.
    fhirReadBusy = true;
    try {
      const status = await callNative('fhir_deep_link_status');
      if (!isObject(status) || status.available !== true || gone()) {
        return;
      }
      const context = await api.fhirReadContext();
      if (gone() || !capabilityAvailable('fhirContext')) {
        return;
      }
      api.fhirContext = Object.freeze(context);
      window.dispatchEvent(new CustomEvent('norvi:fhir-context', { detail: api.fhirContext }));
    } catch {
      // The deep link is optional; a failed attempt leaves nothing behind.
    } finally {
      fhirReadBusy = false;
    }
  }
  window.setInterval(consumeFhirLink, FHIR_POLL_MS);
})();
