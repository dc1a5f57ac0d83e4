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
  // The capability each dashboard view needs; "send" needs none.
  const pageFeatures = Object.freeze({
    overview: 'overview',
    history: 'history',
    billing: 'wallet',
    recalls: 'recalls',
    patients: 'patients',
    rules: 'reminders',
    templates: 'templates',
    settings: 'settings',
    invoices: 'invoices',
  });
  const dashboardViews = new Set([...Object.keys(pageFeatures), 'send']);
  const SITE_STORAGE_PREFIX = 'norvi.site-settings.v1:';
  const SITE_ID = /^[A-Za-z0-9_]{1,128}$/;
  const BSNR = /^[0-9]{9}$/;
  const NO_BREAK_SPACE = '\u00a0';
  const SITE_SWITCH_FAILED = 'Betriebsstätte konnte nicht gewechselt werden. Bitte erneut versuchen.';
  const PRACTICE_SWITCH_TEXTS = new Map([
    ['practice_access_unavailable', 'Diese Praxis ist für Ihren T2med-Benutzer nicht freigeschaltet.'],
    ['practice_scope_unverified', 'Die Praxiszuordnung konnte nicht geprüft werden.'],
  ]);
  const PRACTICE_SWITCH_FAILED = 'Praxiswechsel fehlgeschlagen. Bitte versuchen Sie es erneut.';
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
  let choosingContext = false;
  let setupRequired = false;
  let scopedDashboard = false;
  let siteSettings = null;
  let siteChoices = [];
  let practiceChoices = [];
  let dialogPractices = [];
  let activePractice = null;
  // The workspace kind is fixed by the first chart answer with a practice-choice list.
  let workspaceMounted = false;
  let siteListUnavailable = false;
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
    display();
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
    showPracticeChoices(answer.practiceChoices);
    showUser(answer.actor.username ?? '');

    if (scopedDashboard) {
      await loadSiteSettings();
    }
    if (!setupRequired) {
      loadGdt();
      openGdt();
      consumeFhirLink();
    }
    renderPracticeContext();
    if (setupRequired) {
      showSetupView();
    } else {
      restoreView();
    }
    document.body.classList.remove('auth-checking');
    if (siteNoticeShown()) {
      openPracticeSwitcher();
    }
    announceChange();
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
      showPracticeChoices(answer.practiceChoices);
    } catch {
      if (practiceSwitchEpoch === epoch && !loggingOut) {
        lock();
      }
    }
  }
  window.setInterval(watch, WATCHDOG_MS);

  // ---- view gate ---------------------------------------------------------------------------------

  // While the setup is required only the billing and settings views open; otherwise a dashboard
  // view opens unless its capability is unavailable.
  function pageAvailable(name) {
    if (setupRequired) {
      return name === 'billing' || name === 'settings';
    }
    if (!dashboardViews.has(name)) {
      return false;
    }
    const context = api.practiceContext;
    const feature = pageFeatures[name];
    if (!feature || !context) {
      return true;
    }
    return context.capabilities[feature]?.state !== 'unavailable';
  }

  // The workspace shell's own navigation calls the global name, so it passes the gate too.
  const ungatedShowView = window.showView;
  if (typeof ungatedShowView === 'function') {
    window.showView = (name, ...rest) => (pageAvailable(name) ? ungatedShowView(name, ...rest) : false);
  }

  function currentView() {
    const active = document.querySelector('.view.active-view');
    const name = active && active.id.endsWith('-view') ? active.id.slice(0, -'-view'.length) : '';
    return dashboardViews.has(name) ? name : null;
  }

  // The view named by the address's `view`, or the overview when that one cannot be shown; the
  // parameter is then taken out of the address.
  function restoreView() {
    if (!document.body.classList.contains('dashboard-mode')) {
      return;
    }
    const address = window.location.href;
    const name = new URL(address).searchParams.get('view');
    if (name === null) {
      return;
    }
    const restore = () => {
      if (leaving || window.location.href !== address) {
        return;
      }
      const shown = dashboardViews.has(name) && document.getElementById(`${name}-view`) && pageAvailable(name);
      window.showView?.(shown ? name : 'overview');
      const rest = new URL(address);
      rest.searchParams.delete('view');
      window.history.replaceState(window.history.state, '', rest.href);
    };
    // The billing view is built by a module that may still be loading.
    if (name === 'billing' && !document.getElementById('billing-view') && document.readyState === 'loading') {
      window.addEventListener('load', restore, { once: true });
    } else {
      restore();
    }
  }

  // The setup-only workspace has no overview or composer: it opens on a view it may show.
  function showSetupView() {
    if (!pageAvailable(currentView())) {
      window.showView?.('settings');
    }
  }

  // ---- practice block ----------------------------------------------------------------------------

  const switcherBlock = document.querySelector('.practice-switcher');
  const contextDisplay = document.querySelector('.practice-context-display');
  const switcherButton = document.querySelector('.ui-context-switcher');
  const practiceSwitchMessage = document.getElementById('practice-switch-message');
  const siteSwitchStatus = document.getElementById('site-switch-status');
  const siteSwitchRetry = document.getElementById('site-switch-retry');
  const siteNotice = document.getElementById('practice-site-notice');
  const nameLabels = switcherBlock ? Array.from(switcherBlock.querySelectorAll('.ui-context-name')) : [];
  const siteLabels = switcherBlock ? Array.from(switcherBlock.querySelectorAll('.ui-context-site')) : [];

  const setText = (element, text) => {
    if (element && element.textContent !== text) {
      element.textContent = text;
    }
  };
  const setHidden = (element, hidden) => {
    if (element && element.hidden !== hidden) {
      element.hidden = hidden;
    }
  };
  const setAttribute = (element, name, value) => {
    if (element && element.getAttribute(name) !== value) {
      element.setAttribute(name, value);
    }
  };

  function siteLineOf(site) {
    if (site) {
      return site.bsnr ? `${site.name} · BSNR${NO_BREAK_SPACE}${site.bsnr}` : site.name;
    }
    if (setupRequired) {
      return 'Einrichtung offen';
    }
    return siteChoices.length > 1 ? 'Betriebsstätte wählen' : '';
  }

  // Rebuilt only when what it shows changed, so that the page's observers see no needless change.
  function renderSiteLabel(label, line, site, shortName) {
    setHidden(label, line === '');
    if (label.title === line && label.dataset.shortName === shortName) {
      return;
    }
    label.title = line;
    label.dataset.shortName = shortName;
    if (!site) {
      label.textContent = line;
      return;
    }
    const parts = [];
    if (shortName !== '') {
      const name = document.createElement('span');
      name.className = 'ui-context-site-name';
      name.textContent = shortName;
      parts.push(name);
    }
    if (site.bsnr) {
      const bsnr = document.createElement('span');
      bsnr.className = 'ui-bsnr';
      bsnr.textContent = `BSNR${NO_BREAK_SPACE}${site.bsnr}`;
      parts.push(bsnr);
    }
    label.replaceChildren(...parts);
  }

  const siteNoticeShown = () => siteNotice !== null && !siteNotice.hidden;

  function renderPracticeContext() {
    const context = api.practiceContext;
    const name = activePracticeName() || 'Noch nicht verbunden';
    const site = context ? context.site : null;
    const line = siteLineOf(site);
    setHidden(contextDisplay, context?.canSwitch === true);
    setHidden(switcherButton, context?.canSwitch !== true);
    for (const label of nameLabels) {
      setText(label, name);
      label.title = name;
    }
    const shortName = site && contextModule ? contextModule.sidebarSiteLabel(name, site.name) : '';
    for (const label of siteLabels) {
      renderSiteLabel(label, line, site, shortName);
    }
    setAttribute(switcherButton, 'aria-label', `Praxis wechseln, aktiv: ${name}${line ? `, ${line}` : ''}`);
    setAttribute(switcherButton, 'title', line ? `${name} – ${line}` : name);
    setHidden(siteNotice, !(context?.siteRequired === true && !context.site && siteChoices.length > 1));
    renderScopeLines(context);
    renderFeatureAvailability();
  }

  function renderScopeLines(context) {
    if (!contextModule || !context) {
      return;
    }
    for (const line of document.querySelectorAll('#settings-view [data-setting-scope]')) {
      setText(line, contextModule.practiceScopeLabel(context, line.dataset.settingScope));
    }
  }

  const setupLink = () => document.querySelector('#practice-setup-link a');

  function capabilityReason(feature, label) {
    const capability = api.practiceContext?.capabilities[feature];
    return capability && contextModule ? contextModule.practiceCapabilityReason(capability, label) : '';
  }

  function renderFeatureAvailability() {
    for (const button of document.querySelectorAll('.nav-stack [data-view]')) {
      if (button.dataset.featureTitle === undefined) {
        button.dataset.featureTitle = button.getAttribute('title') || button.textContent.trim();
      }
      const title = button.dataset.featureTitle;
      const name = button.dataset.view;
      if (pageAvailable(name)) {
        if (button.hasAttribute('aria-disabled')) {
          button.removeAttribute('aria-disabled');
        }
        setAttribute(button, 'title', title);
      } else {
        setAttribute(button, 'aria-disabled', 'true');
        const reason = pageFeatures[name] ? capabilityReason(pageFeatures[name], title) : '';
        setAttribute(button, 'title', reason || 'Diese Funktion ist derzeit nicht verfügbar.');
      }
    }
    const link = setupLink();
    if (link) {
      if (api.practiceContext?.capabilities.practiceSetup?.state === 'available') {
        link.removeAttribute('aria-disabled');
        link.removeAttribute('title');
      } else {
        setAttribute(link, 'aria-disabled', 'true');
        setAttribute(link, 'title', capabilityReason('practiceSetup', 'Praxisregistrierung') || 'Praxisregistrierung derzeit nicht verfügbar.');
      }
    }
    window.dispatchEvent(new Event('norvi:practice-context'));
  }
  window.addEventListener('load', renderFeatureAvailability);
  document.getElementById('practice-setup-link')?.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest('a[aria-disabled="true"]')) {
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  }, true);

  // ---- practice choices and the workspace kind ---------------------------------------------------

  // A list counts only as a whole: every entry with an id and a name, no id twice.
  function checkedPracticeChoices(choices) {
    if (!Array.isArray(choices)) {
      return [];
    }
    const ids = new Set();
    for (const choice of choices) {
      if (!isObject(choice) || typeof choice.id !== 'string' || choice.id === '' || ids.has(choice.id) ||
          typeof choice.name !== 'string' || choice.name.trim() === '') {
        return [];
      }
      ids.add(choice.id);
    }
    return choices.map((choice) => Object.freeze({
      id: choice.id,
      name: choice.name,
      bsnr: typeof choice.bsnr === 'string' ? choice.bsnr : '',
      setupRequired: choice.setupRequired === true,
    }));
  }

  function mountWorkspace() {
    workspaceMounted = true;
    scopedDashboard = !setupRequired;
    document.body.classList.add(scopedDashboard ? 'scoped-practice-dashboard' : 'setup-practice-dashboard');
    if (scopedDashboard) {
      return;
    }
    for (const tab of document.querySelectorAll('[data-settings-tab]')) {
      if (tab.dataset.settingsTab !== 'avv') {
        tab.hidden = true;
        tab.disabled = true;
      }
    }
    setText(document.querySelector('#settings-view .intro-copy'), 'Praxiszugang und Auftragsverarbeitung bestätigen.');
    document.getElementById('settings-tab-avv')?.click();
  }

  function showPracticeChoices(choices) {
    if (!workspaceMounted && !Array.isArray(choices) && !setupRequired) {
      return;
    }
    const checked = checkedPracticeChoices(choices);
    const groupId = api.actor?.groupId;
    activePractice = checked.find((choice) => choice.id === groupId) ?? null;
    dialogPractices = activePractice ? checked : [];
    practiceChoices = activePractice ? checked.filter((choice) => choice !== activePractice) : [];
    if (!workspaceMounted) {
      mountWorkspace();
    }
    renderPracticeContext();
  }

  // ---- site list and binding ---------------------------------------------------------------------

  function siteStorageKey() {
    const actor = api.actor;
    return SITE_STORAGE_PREFIX +
      JSON.stringify([connection?.id ?? connection?.address ?? null, connection?.licenseId ?? null, actor?.userId ?? null, actor?.groupId ?? null]);
  }

  // The storage may refuse; the site is then chosen again next time.
  function storedSiteId(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  }

  function storeSiteId(key, id) {
    try {
      window.localStorage.setItem(key, id);
    } catch {
      // Nothing to keep it in.
    }
  }

  function checkedSites(options) {
    const list = isObject(options) ? options.sites : undefined;
    if (!Array.isArray(list)) {
      throw new Error('site_settings_options_invalid');
    }
    const ids = new Set();
    return list.map((site) => {
      if (!isObject(site) || typeof site.id !== 'string' || !SITE_ID.test(site.id) || ids.has(site.id) ||
          typeof site.name !== 'string' || site.name.trim() === '' || typeof site.bsnr !== 'string' ||
          !BSNR.test(site.bsnr) || typeof site.canEdit !== 'boolean') {
        throw new Error('site_settings_options_invalid');
      }
      ids.add(site.id);
      return Object.freeze({ id: site.id, name: site.name, bsnr: site.bsnr, canEdit: site.canEdit });
    });
  }

  // Binds the T2med session to the site; the answer's actor becomes the page's.
  async function bindSite(target) {
    const actor = api.actor;
    if (actor.siteId === target.id && actor.siteBsnr === target.bsnr) {
      return;
    }
    const answer = await callNative('chart_select_site', { groupId: actor.groupId, siteId: target.id });
    if (!sameSession(answer, actor.groupId) || answer.actor.siteId !== target.id || answer.actor.siteBsnr !== target.bsnr) {
      throw new Error('practice_site_scope_invalid');
    }
    const bound = frozenActor(answer.actor);
    api.actor = bound;
    const reportKnown = capabilityStatus !== null && capabilityStatus.report !== undefined && capabilityStatus.report !== null;
    if (reportKnown && (answer.capabilities === undefined || answer.capabilities === null)) {
      const status = await callNative('chart_status', { groupId: bound.groupId, logout: false });
      if (!sameSession(status, bound.groupId) || actorBinding(status.actor) !== actorBinding(bound)) {
        throw new Error('practice_site_scope_invalid');
      }
      rememberCapabilities(status);
    } else {
      rememberCapabilities(answer);
    }
    showPracticeChoices(answer.practiceChoices);
  }

  async function loadSiteSettings() {
    const key = siteStorageKey();
    try {
      const options = await api.request('/v1/t2med/site-settings/options');
      siteChoices = checkedSites(options);
      const actor = api.actor;
      const wanted = typeof actor.siteId === 'string' && actor.siteId !== '' ? actor.siteId : storedSiteId(key);
      const target = siteChoices.length === 1 ? siteChoices[0] : siteChoices.find((site) => site.id === wanted);
      if (target) {
        await bindSite(target);
        siteSettings = target;
        smsDispatchManage = options.canManageSmsDispatch === true;
        storeSiteId(key, target.id);
      }
    } catch {
      siteListUnavailable = true;
    }
    document.body.classList.toggle('site-settings-ready', siteSettings !== null);
    document.body.classList.toggle('kv-sms-dispatch-manageable', smsDispatchManage);
    const status = siteListUnavailable ? 'Betriebsstätten konnten nicht geladen werden.'
      : siteChoices.length === 0 ? 'Keine Betriebsstätte für diese Praxis verfügbar.' : '';
    setText(siteSwitchStatus, status);
    setHidden(siteSwitchRetry, !(siteListUnavailable || siteChoices.length === 0));
    renderPracticeContext();
  }
  siteSwitchRetry?.addEventListener('click', () => window.location.reload());

  // ---- switching site or practice ----------------------------------------------------------------

  const switchRunning = () => switchingPractice || switchingSite || confirmingSite || loggingOut || leaving;

  // The view to come back to, as the address's `view`.
  function addressWithView(view) {
    const address = new URL(window.location.href);
    if (view) {
      address.searchParams.set('view', view);
    } else {
      address.searchParams.delete('view');
    }
    return address.href;
  }

  // The same user still signed in to the given practice on the given site.
  const stillOn = (status, actor) => sameSession(status, actor.groupId) &&
    (status.actor.siteId ?? null) === (actor.siteId ?? null) && (status.actor.siteBsnr ?? null) === (actor.siteBsnr ?? null);

  // True when the page reloads for the new site, false when the switch failed and the user may
  // try again; nothing when the switch was not started.
  async function switchSite(targetId) {
    const target = siteChoices.find((site) => site.id === targetId);
    if (!target || target.id === siteSettings?.id || switchRunning()) {
      return undefined;
    }
    const previous = api.actor;
    const view = currentView();
    confirmingSite = true;
    switchingSite = true;
    practiceSwitchEpoch += 1;
    document.body.classList.add('auth-checking');
    try {
      await bindSite(target);
      storeSiteId(siteStorageKey(), target.id);
      await rememberChange({ kind: 'site', groupId: previous.groupId, siteId: target.id });
      window.history.replaceState(window.history.state, '', addressWithView(view));
      window.location.reload();
      return true;
    } catch {
      // Only the previous session on the previous site keeps this page.
    }
    try {
      const status = await callNative('chart_status', { groupId: previous.groupId, logout: false });
      if (!stillOn(status, previous)) {
        lock();
        return false;
      }
    } catch {
      lock();
      return false;
    }
    setText(siteSwitchStatus, SITE_SWITCH_FAILED);
    confirmingSite = false;
    switchingSite = false;
    document.body.classList.remove('auth-checking');
    renderPracticeContext();
    resumeGdtAfterSwitch();
    return false;
  }

  const failureReason = (error) => (typeof error === 'string' ? error : error?.error ?? error?.message);

  async function switchPractice(targetId) {
    const actor = api.actor;
    if (switchRunning() || !actor || targetId === actor.groupId || !practiceChoices.some((choice) => choice.id === targetId)) {
      return undefined;
    }
    const view = currentView();
    switchingPractice = true;
    practiceSwitchEpoch += 1;
    document.body.classList.add('auth-checking');
    let reason;
    try {
      const answer = await callNative('chart_switch', { groupId: targetId });
      if (isObject(answer) && answer.authenticated === true && isObject(answer.actor) &&
          answer.actor.userId === actor.userId && answer.actor.groupId === targetId) {
        if (answer.setupRequired === true) {
          window.location.replace('./practice-setup.html');
          return true;
        }
        await rememberChange({ kind: 'practice', groupId: targetId });
        window.location.replace(`./index.html?mode=dashboard${view ? `&view=${view}` : ''}`);
        return true;
      }
      reason = (isObject(answer) ? answer.error ?? answer.reason : undefined) ?? 'practice_scope_unverified';
    } catch (error) {
      reason = failureReason(error);
    }
    try {
      const status = await callNative('chart_status', { groupId: actor.groupId, logout: false });
      if (!sameSession(status, actor.groupId)) {
        lock();
        return false;
      }
      if (!setupRequired && status.setupRequired === true) {
        window.location.reload();
        return false;
      }
      showPracticeChoices(status.practiceChoices);
    } catch {
      lock();
      return false;
    }
    setText(practiceSwitchMessage, PRACTICE_SWITCH_TEXTS.get(reason) ?? PRACTICE_SWITCH_FAILED);
    switchingPractice = false;
    document.body.classList.remove('auth-checking');
    renderPracticeContext();
    resumeGdtAfterSwitch();
    return false;
  }

  function switchDialogOptions(actor, errorMessage) {
    const chooseSite = siteSettings === null && siteChoices.length > 1;
    const boundSiteId = siteSettings ? siteSettings.id : null;
    const practiceOf = (values) => values.praxis || actor.groupId;
    const groups = [];
    if (dialogPractices.length > 0) {
      groups.push({
        name: 'praxis',
        label: 'Praxis',
        value: actor.groupId,
        options: dialogPractices.map((practice) => ({
          value: practice.id,
          label: practice.name,
          bsnr: practice.bsnr,
          badge: practice.setupRequired ? { text: 'Einrichtung offen', tone: 'warning' } : undefined,
        })),
      });
    }
    if (siteChoices.length > 1) {
      groups.push({
        name: 'betriebsstaette',
        label: 'Betriebsstätte',
        value: boundSiteId,
        options: siteChoices.map((site) => ({
          value: site.id,
          label: site.name,
          bsnr: site.bsnr,
          badge: site.canEdit ? undefined : { text: 'Nur lesen', tone: 'neutral' },
        })),
        visible: (values) => practiceOf(values) === actor.groupId,
      });
    }
    return {
      title: chooseSite ? 'Betriebsstätte wählen' : 'Praxis wechseln',
      message: chooseSite ? '' : 'Ungespeicherte Änderungen und offene Entwürfe werden verworfen.',
      confirmLabel: 'Wechseln',
      errorMessage,
      groups,
      canConfirm: (values) => practiceOf(values) !== actor.groupId ||
        (Boolean(values.betriebsstaette) && values.betriebsstaette !== boundSiteId),
    };
  }

  async function openPracticeSwitcher() {
    if (choosingContext || !switcherButton || switcherButton.hidden || switcherButton.disabled || switchRunning()) {
      return;
    }
    choosingContext = true;
    switcherButton.focus({ preventScroll: true });
    switcherButton.setAttribute('aria-expanded', 'true');
    try {
      let errorMessage = '';
      for (;;) {
        const actor = api.actor;
        let choice;
        try {
          choice = await window.NORVIDialog.choose(switchDialogOptions(actor, errorMessage));
        } catch {
          return;
        }
        if (!isObject(choice) || api.actor !== actor || switchRunning()) {
          return;
        }
        setText(practiceSwitchMessage, '');
        if (siteChoices.length > 0) {
          setText(siteSwitchStatus, '');
        }
        const practice = choice.praxis || actor.groupId;
        const switched = practice !== actor.groupId ? await switchPractice(practice) : await switchSite(choice.betriebsstaette);
        if (switched !== false || leaving) {
          return;
        }
        errorMessage = practiceSwitchMessage?.textContent || siteSwitchStatus?.textContent || '';
      }
    } finally {
      choosingContext = false;
      switcherButton.setAttribute('aria-expanded', 'false');
    }
  }
  switcherButton?.addEventListener('click', () => openPracticeSwitcher());
  siteNotice?.querySelector('button')?.addEventListener('click', () => openPracticeSwitcher());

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
      await rememberChange({ kind: 'setup', groupId: actor.groupId });
      window.location.replace('./index.html?mode=dashboard');
    } finally {
      switchingPractice = false;
    }
  }

  // ---- the note of a change for the page that opens next -----------------------------------------
  // A switch or a finished setup replaces this page; the next page says what happened. The note
  // lives in the session storage (module practice-change-note.mjs), the notice is the shared one.

  function changeNote() {
    return import('./practice-change-note.mjs');
  }

  async function rememberChange(note) {
    try {
      (await changeNote()).rememberPracticeChange(window.sessionStorage, note);
    } catch {
      // Without the note the change still happens; the next page only says nothing about it.
    }
  }

  async function announceChange() {
    try {
      const { practiceChangeText, takePracticeChange } = await changeNote();
      const change = takePracticeChange(window.sessionStorage, api.actor);
      if (!change || leaving) {
        return;
      }
      const { notify } = await import('./notifications.mjs');
      const message = practiceChangeText(change.kind, { practiceName: activePracticeName(), siteName: siteSettings?.name });
      notify({ id: 'practice-change', message, type: 'success' });
    } catch {
      // The notice is a courtesy; the sidebar names the practice and site in any case.
    }
  }

  // ---- hand-overs from T2med ---------------------------------------------------------------------

  // The hand-over this window last announced, kept across its pages: an import stays active after
  // it was consumed and after the login changed, so the check at a page's start must not take
  // the user to the composer again for a hand-over an earlier page already showed.
  const GDT_OPENED_KEY = 'norvi.gdt-opened.v1';

  function gdtOpenedBefore(revision) {
    try {
      return window.sessionStorage.getItem(GDT_OPENED_KEY) === String(revision);
    } catch {
      return false;
    }
  }

  function rememberGdtOpened(revision) {
    try {
      window.sessionStorage.setItem(GDT_OPENED_KEY, String(revision));
    } catch {
      // Without the storage a later page opens the composer again, as before.
    }
  }

  // Announces a GDT hand-over that is active for this session, so the workspace shows the composer.
  // `announced` is the check of a new hand-over event; the checks at the page's start skip one
  // that this window has shown before.
  async function openGdt({ announced = false } = {}) {
    if (!api.actor || setupRequired || !capabilityAvailable('gdtOpen')) {
      return;
    }
    const gdtEpoch = gdtEventEpoch;
    const epoch = practiceSwitchEpoch;
    try {
      const status = await api.gdtStatus();
      if (capabilityAvailable('gdtOpen') && gdtEpoch === gdtEventEpoch && epoch === practiceSwitchEpoch &&
          isObject(status) && status.active === true && api.actor && !leaving &&
          (announced || !gdtOpenedBefore(status.revision))) {
        rememberGdtOpened(status.revision);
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
    openGdt({ announced: true });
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

  // ---- connection settings: the server panel and the GDT panel -----------------------------------
  // Both live in the settings category "Verbindung". The server panel finds, trusts and connects a
  // practice server or forgets the saved one; the GDT panel shows and changes T2med's GDT device
  // for this workstation's station and registers this client as the device's program call.

  const GDT_ROUTES = Object.freeze({
    status: '/v1/t2med/gdt/status',
    setup: '/v1/t2med/gdt/setup',
    remove: '/v1/t2med/gdt/remove',
  });
  // The folder T2med writes the hand-over to, as both sides name it (drive C: is mapped natively).
  const GDT_FOLDER = 'C:/GDT';
  const GDT_DIAGNOSIS = / Diagnosecode: (t2med_session_required|gdt_device_transport_failed|gdt_device_rejected|gdt_device_multiple|gdt_unavailable|gdt_device_response_unverified|gdt_launch_input_invalid|gdt_operation_busy)\./;
  const GDT_TEXTS = new Map([
    ['gdt_connector_update_required', 'Die Übernahme aus T2med ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
    ['t2med_session_required', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden und den GDT-Status prüfen. Diagnosecode: t2med_session_required.'],
    ['gdt_device_transport_failed', 'Die Verbindung zu T2med ist bei der GDT-Abfrage oder Geräteänderung fehlgeschlagen. Der Gerätestand ist nicht bestätigt. Bitte den Status erneut prüfen. Diagnosecode: gdt_device_transport_failed.'],
    ['gdt_device_rejected', 'T2med hat die GDT-Anfrage abgelehnt. Der Gerätestand ist nicht bestätigt. Bitte durch Ihre Administration prüfen lassen. Diagnosecode: gdt_device_rejected.'],
    ['gdt_device_multiple', 'Für diese Station wurden mehrere passende GDT-Geräte gefunden. Eine eindeutige Zuordnung ist nicht möglich. Bitte durch Ihre Administration prüfen lassen. Diagnosecode: gdt_device_multiple.'],
    ['gdt_unavailable', 'Die GDT-Geräteverwaltung ist derzeit nicht verfügbar. Der Gerätestand konnte nicht ermittelt werden. Bitte durch Ihre Administration prüfen lassen. Diagnosecode: gdt_unavailable.'],
    ['gdt_device_response_unverified', 'Die T2med-Gerätekonfiguration konnte nicht eindeutig geprüft werden. Keine weitere Anlage auslösen; bitte den vorhandenen Gerätestand prüfen lassen. Diagnosecode: gdt_device_response_unverified.'],
    ['gdt_legacy_mode_requires_review', 'Das vorhandene GDT-Gerät verwendet einen älteren Modus, der auch für andere Arbeitsplätze gelten kann. Bitte den Gerätemodus durch Ihre Administration prüfen lassen.'],
    ['gdt_launch_input_invalid', 'Der installierte Ordalo-Client konnte nicht als gültiger Programmaufruf bestätigt werden. Bitte die Clientinstallation durch Ihre Administration prüfen lassen. Diagnosecode: gdt_launch_input_invalid.'],
    ['gdt_operation_busy', 'Für diese Station läuft bereits eine GDT-Verwaltungsaktion. Bitte warten und danach den Status prüfen. Diagnosecode: gdt_operation_busy.'],
  ]);
  // The refusal of a path this client's connector link does not allow.
  const PATH_NOT_ALLOWED = 'Anfrage nicht freigegeben.';
  // Native sentences that are already fit to show.
  const CONNECTION_SENTENCES = new Set([
    'Zugangsberechtigung ungültig. Server erneut verbinden.',
    'Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
  ]);
  // The first row whose words the lower-case message contains gives the text.
  const CONNECTION_TEXTS = [
    [['zertifikat', 'certificate', 'tls', 'https'], (action) => `${action} aus Sicherheitsgründen abgebrochen. Das Serverzertifikat konnte nicht bestätigt werden. Bitte wenden Sie sich an Ihren Administrator.`],
    [['permission', 'zugriff', 'denied'], (action) => `${action} nicht möglich. Die erforderliche Gerätefreigabe fehlt.`],
    [['timeout', 'timed out'], (action) => `${action} nicht möglich. Der Ordalo Server hat nicht rechtzeitig geantwortet. Bitte wenden Sie sich an Ihren Administrator.`],
    [['unreachable', 'verbindung'], () => 'Ordalo Server nicht erreichbar. Bitte wenden Sie sich an Ihren Administrator.'],
  ];
  const GDT_CONFIRMS = Object.freeze({
    setup: {
      title: 'GDT einrichten?',
      message: [
        'Richtet die GDT-Anbindung für Ordalo in T2med für diese Station in einem Schritt ein:',
        '1. GDT-Gerät „Ordalo“ mit dem Verzeichnis C:/GDT anlegen.',
        '2. Diesen Ordalo-Client als Programmaufruf eintragen und das Gerät auf „Nur Programmstart mit Patienteninformationen“ stellen. Dieser Betriebsmodus gilt für das Gerät auch an anderen zugeordneten Stationen.',
        'T2med exportiert danach die Patientendaten, startet Ordalo und schließt den Vorgang ohne Rückgabedatei ab. Es wird keine Nachricht versandt.',
      ].join('\n'),
      confirmLabel: 'GDT einrichten',
    },
    remove: {
      title: 'GDT-Anbindung löschen?',
      message: 'Entfernt die GDT-Gerätezuordnung der angemeldeten T2med-Station.',
      confirmLabel: 'GDT löschen',
    },
    launch: {
      title: 'Client-Aufruf einrichten?',
      message: 'Trägt den installierten Ordalo-Client für diese Station ein und stellt das GDT-Gerät auf „Nur Programmstart mit Patienteninformationen“. Dieser Betriebsmodus gilt für das Gerät auch an anderen zugeordneten Stationen. T2med exportiert die Patientendaten, startet Ordalo und schließt den Vorgang ohne Rückgabedatei ab. Es wird keine Nachricht versandt.',
      confirmLabel: 'Client-Aufruf einrichten',
    },
  });

  const messageOf = (error) => (typeof error === 'string' ? error : String(error?.message ?? ''));

  function safeConnectionError(error, action = 'Verbindung') {
    const message = messageOf(error);
    if (CONNECTION_SENTENCES.has(message)) {
      return message;
    }
    const lower = message.toLocaleLowerCase('de-DE');
    const row = CONNECTION_TEXTS.find(([words]) => words.some((word) => lower.includes(word)));
    return row ? row[1](action) : `${action} nicht möglich. Bitte wenden Sie sich an Ihren Administrator.`;
  }

  function gdtError(error, action = 'Die GDT-Anbindung') {
    const message = messageOf(error);
    const code = message === PATH_NOT_ALLOWED ? 'gdt_connector_update_required' : message;
    return GDT_TEXTS.get(code) ??
      `${action} ist nicht möglich. Der Gerätestand ist nicht bestätigt. Bitte den Status erneut prüfen oder wenden Sie sich an Ihre Administration.`;
  }

  // The device state of an answer, only when every member is as the server must give it.
  function acceptGdt(answer) {
    if (!isObject(answer) || typeof answer.configured !== 'boolean' || answer.active !== answer.configured ||
        typeof answer.station !== 'string' || answer.station.trim() === '' || answer.path !== GDT_FOLDER) {
      throw new Error('gdt_device_response_unverified');
    }
    const { active, configured, station, path } = answer;
    return Object.freeze({ active, configured, station, path });
  }

  // A classic script cannot import the views' builder (dom-element.mjs), and the page's fixed
  // script order leaves no place for a shared classic helper before it; so it keeps its own.
  const element = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  };

  // A button whose label can change without losing its icon.
  function iconButton(className, icon, text) {
    const button = element('button', className);
    button.type = 'button';
    const label = element('span', 'button-label', text);
    button.append(window.heroicon(icon), label);
    return { button, label };
  }

  // ---- the server panel ----

  const serverPanel = element('section', 'panel server-connection');
  serverPanel.setAttribute('aria-label', 'Verbindung zum Ordalo Server');
  const serverCopy = element('div', 'server-connection-copy');
  const serverTitle = element('strong');
  const serverDetail = element('p');
  serverDetail.setAttribute('role', 'status');
  serverCopy.append(serverTitle, serverDetail);
  const serverActions = element('div', 'server-connection-actions');
  const { button: searchButton } = iconButton('primary-button', 'server-stack', 'Server suchen');
  const forgetButton = element('button', 'ghost-button', 'Verbindung vergessen');
  forgetButton.type = 'button';
  forgetButton.hidden = true;
  serverActions.append(searchButton, forgetButton);
  const serverResults = element('div', 'server-results');
  serverResults.hidden = true;
  serverPanel.append(serverCopy, serverActions, serverResults);

  function display() {
    const saved = isObject(connection);
    serverTitle.textContent = saved ? 'Serververbindung gespeichert' : 'Mit Ihrer Praxis verbinden';
    serverDetail.textContent = saved
      ? `${String(connection.address ?? '')} · Zugriff wird beim Laden geprüft.`
      : 'Server einmal auswählen. Ordalo merkt sich die Verbindung für diesen Windows-Benutzer.';
    forgetButton.hidden = !saved;
  }

  // One row per candidate: name and address, the note of a changed certificate, the connect button.
  const OFFER_LOOK = {
    rowClass: 'server-result',
    labelClass: 'server-result-label',
    buttonClass: 'ghost-button',
    changedNote: 'Zertifikat geändert – normal nach einer Neuinstallation des Ordalo Servers. Sonst bitte nicht bestätigen. Neuer Fingerabdruck (SHA-256):',
    confirmButton: 'Neues Zertifikat bestätigen',
  };

  // A found server's row (server-offer.mjs) and its click.
  function serverRow(serverOffer, candidate) {
    const offer = serverOffer(candidate, OFFER_LOOK);
    offer.button.addEventListener('click', async () => {
      const args = offer.connection();
      if (args === null) {
        return;
      }
      searchButton.disabled = true;
      offer.button.disabled = true;
      try {
        connection = await callNative('connect_connector', args);
        // The new server's session starts on the login page.
        lock();
      } catch (error) {
        serverDetail.textContent = safeConnectionError(error, 'Verbindung');
      } finally {
        searchButton.disabled = false;
        offer.settle();
      }
    });
    return offer.row;
  }

  async function searchServers() {
    searchButton.disabled = true;
    serverResults.hidden = false;
    serverResults.replaceChildren();
    serverDetail.textContent = 'Server auf diesem PC und im Praxisnetz werden gesucht …';
    try {
      const found = await callNative('discover_connectors');
      const candidates = Array.isArray(found) ? found.filter(isObject) : [];
      if (candidates.length === 0) {
        serverDetail.textContent = 'Kein Ordalo Server gefunden. Bitte wenden Sie sich an Ihren Administrator.';
        return;
      }
      serverDetail.textContent = 'Praxisserver auswählen. Neue Server werden durch Ihren Klick dauerhaft als vertrauenswürdig gespeichert.';
      const { serverOffer } = await import('./server-offer.mjs');
      serverResults.replaceChildren(...candidates.map((candidate) => serverRow(serverOffer, candidate)));
    } catch (error) {
      serverDetail.textContent = safeConnectionError(error, 'Serversuche');
    } finally {
      searchButton.disabled = false;
    }
  }

  async function forgetConnection() {
    let confirmed = false;
    try {
      confirmed = await window.NORVIDialog.confirm({
        title: 'Verbindung vergessen?',
        message: 'Die gespeicherte Serververbindung wird auf diesem Arbeitsplatz entfernt. Praxisregeln und Vorlagen bleiben erhalten.',
        confirmLabel: 'Verbindung vergessen',
      });
    } catch {
      return;
    }
    if (confirmed !== true) {
      return;
    }
    try {
      await callNative('disconnect_connector');
    } catch (error) {
      serverDetail.textContent = safeConnectionError(error, 'Trennen der Verbindung');
      return;
    }
    // Without a saved connection the start page is where a server is chosen again.
    leaving = true;
    window.location.replace('./start.html');
  }

  searchButton.addEventListener('click', searchServers);
  forgetButton.addEventListener('click', forgetConnection);

  // ---- the GDT panel ----

  let gdt = null;
  let gdtBusy = false;
  let gdtEpoch = 0;
  let gdtUnclear = false;
  let gdtFeedback = '';
  let gdtShownCode = '';

  const gdtPanel = element('section', 'panel gdt-connection');
  gdtPanel.setAttribute('aria-labelledby', 'gdt-connection-title');
  const gdtTitle = element('h3', null, 'GDT-Anbindung');
  gdtTitle.id = 'gdt-connection-title';
  const gdtIntro = element('p', 'gdt-intro', 'T2med kann den Client per GDT öffnen. Die Patientennummer aus der Datei wird gegen den Patienten der angemeldeten T2med-Station geprüft. Patientendaten werden ausschließlich aus der Datenbank übernommen.');
  const gdtBadge = element('span', 'ui-status');
  gdtBadge.setAttribute('role', 'status');
  const gdtDetails = element('dl', 'gdt-details');
  const gdtStation = element('dd');
  const gdtPath = element('dd');
  gdtDetails.append(element('dt', null, 'Station'), gdtStation, element('dt', null, 'GDT-Pfad'), gdtPath);
  const gdtActions = element('div', 'gdt-actions');
  const { button: gdtSetupButton, label: gdtSetupLabel } = iconButton('primary-button', 'server-stack', 'GDT einrichten');
  const { button: gdtRemoveButton } = iconButton('ghost-button', 'action:remove', 'GDT entfernen');
  gdtRemoveButton.disabled = true;
  const { button: gdtLaunchButton } = iconButton('ghost-button', 'shield-check', 'Client-Aufruf einrichten');
  gdtLaunchButton.hidden = true;
  gdtActions.append(gdtSetupButton, gdtRemoveButton, gdtLaunchButton);
  const gdtMessage = element('p', 'gdt-message');
  gdtMessage.setAttribute('aria-live', 'polite');
  const gdtErrorDetails = element('details', 'gdt-error-details');
  gdtErrorDetails.hidden = true;
  const gdtCode = element('code');
  gdtErrorDetails.append(element('summary', null, 'Technische Details'), gdtCode);
  gdtPanel.append(gdtTitle, gdtIntro, gdtBadge, gdtDetails, gdtActions, gdtMessage, gdtErrorDetails);

  document.getElementById('server-settings')?.append(serverPanel, gdtPanel);

  // A GDT action runs only inside a settled session that is not being replaced.
  const gdtAllowed = () => api.actor !== null && !setupRequired && !changing();
  // Whether an awaited step still belongs to the action that began it.
  const gdtCurrent = (epoch, owner) => epoch === gdtEpoch && api.actor === owner && gdtAllowed();
  const deviceConfigured = () => gdt !== null && gdt.configured === true;
  const removable = () => deviceConfigured() && capabilityAvailable('gdtRemove');

  function removeTitle() {
    const capability = api.practiceContext?.capabilities.gdtRemove;
    const reason = contextModule ? contextModule.practiceCapabilityReason(capability, 'GDT-Gerät entfernen') : '';
    if (reason) {
      return reason;
    }
    return deviceConfigured() ? '' : 'Für diese Station ist kein GDT-Gerät eingerichtet.';
  }

  function detailValue(value) {
    if (gdt !== null && gdt.configured === false) {
      return 'Noch nicht eingerichtet';
    }
    return typeof value === 'string' && value.trim() !== '' ? value : 'Nicht ermittelt';
  }

  // Shows the state; a given message becomes the panel's feedback, whose diagnostic code goes
  // under "Technische Details".
  function renderGdt(message) {
    const configured = deviceConfigured();
    gdtPanel.dataset.state = gdt === null ? 'unknown' : configured ? 'active' : 'inactive';
    gdtBadge.textContent = gdt === null ? 'Status nicht bestätigt' : configured ? 'Gerät eingerichtet' : 'Nicht eingerichtet';
    gdtBadge.dataset.tone = configured ? 'ready' : 'neutral';
    gdtStation.textContent = detailValue(gdt?.station);
    gdtPath.textContent = detailValue(gdt?.path);

    const blocked = gdtBusy || !gdtAllowed();
    gdtSetupLabel.textContent = configured || gdtUnclear || gdt === null ? 'GDT-Status prüfen' : 'GDT einrichten';
    gdtSetupButton.disabled = blocked;
    gdtRemoveButton.disabled = blocked || !removable();
    gdtRemoveButton.title = removeTitle();
    gdtLaunchButton.hidden = !configured;
    gdtLaunchButton.disabled = blocked;

    if (message !== undefined) {
      gdtFeedback = message;
    }
    const diagnosis = GDT_DIAGNOSIS.exec(gdtFeedback);
    gdtMessage.textContent = diagnosis ? gdtFeedback.replace(diagnosis[0], '') : gdtFeedback;
    if (diagnosis) {
      if (diagnosis[1] !== gdtShownCode) {
        gdtErrorDetails.open = false;
      }
      gdtShownCode = diagnosis[1];
      gdtCode.textContent = diagnosis[1];
      gdtErrorDetails.hidden = false;
    } else {
      gdtShownCode = '';
      gdtErrorDetails.hidden = true;
    }
    gdtPanel.setAttribute('aria-busy', String(gdtBusy));
  }

  // Starts an action: a newer epoch makes every answer of an earlier one harmless.
  function beginGdtAction(message) {
    gdtEpoch += 1;
    gdtBusy = true;
    renderGdt(message);
    return { epoch: gdtEpoch, owner: api.actor };
  }

  function endGdtAction(message) {
    gdtBusy = false;
    renderGdt(message);
  }

  async function loadGdt(message) {
    if (gdtBusy || !gdtAllowed()) {
      return;
    }
    const { epoch, owner } = beginGdtAction('GDT-Status wird geprüft …');
    let text;
    try {
      const answer = await api.request(GDT_ROUTES.status);
      if (!gdtCurrent(epoch, owner)) {
        return;
      }
      gdt = acceptGdt(answer);
      text = message ?? 'Gerätestand aus T2med geprüft.';
    } catch (error) {
      if (!gdtCurrent(epoch, owner)) {
        return;
      }
      gdt = null;
      text = gdtError(error, 'Der GDT-Status');
    }
    endGdtAction(text);
  }

  // The program call of this client for the station: its text, or null when the action is no
  // longer current.
  async function configureLaunch(epoch, owner, prefix = '') {
    try {
      if (typeof api.configureGdtLaunch !== 'function') {
        throw new Error('gdt_launch_unavailable');
      }
      const answer = await api.configureGdtLaunch();
      if (!gdtCurrent(epoch, owner)) {
        return null;
      }
      if (!isObject(answer) || answer.configured !== true || answer.launchConfigured !== true) {
        throw new Error('gdt_device_response_unverified');
      }
      if (prefix) {
        return 'GDT ist eingerichtet: Gerät und Client-Aufruf für diese Station.';
      }
      return answer.unchanged === true ? 'Client-Aufruf ist bereits eingerichtet.' : 'Client-Aufruf wurde eingerichtet.';
    } catch (error) {
      if (!gdtCurrent(epoch, owner)) {
        return null;
      }
      const text = `${prefix}${gdtError(error, 'Der Client-Aufruf')}`;
      return prefix ? `${text} Den Client-Aufruf danach mit „Client-Aufruf einrichten“ erneut versuchen.` : text;
    }
  }

  // Asks the user; a dialog that cannot open counts as an error of its own.
  async function confirmGdt(kind) {
    try {
      return { confirmed: (await window.NORVIDialog.confirm(GDT_CONFIRMS[kind])) === true };
    } catch (error) {
      return { confirmed: false, error };
    }
  }

  async function changeGdt(action) {
    if (gdtBusy || !gdtAllowed()) {
      return;
    }
    const setup = action === 'setup';
    if (!setup && !removable()) {
      return;
    }
    // Until the device state is confirmed, the first button only reads it again.
    if (setup && (deviceConfigured() || gdtUnclear || gdt === null)) {
      loadGdt();
      return;
    }
    const { epoch, owner } = beginGdtAction();
    const { confirmed, error: dialogError } = await confirmGdt(action);
    if (!gdtCurrent(epoch, owner)) {
      return;
    }
    if (dialogError !== undefined) {
      endGdtAction('Bestätigung konnte nicht geöffnet werden. Es wurde keine Geräteänderung angefordert.');
      return;
    }
    if (!confirmed || (!setup && !removable())) {
      endGdtAction();
      return;
    }
    renderGdt(setup ? 'GDT-Gerät wird eingerichtet …' : 'GDT-Gerät wird entfernt …');
    try {
      const answer = await api.request(GDT_ROUTES[action], {});
      if (!gdtCurrent(epoch, owner)) {
        return;
      }
      gdt = acceptGdt(answer);
      gdtUnclear = false;
      renderGdt(setup ? 'GDT-Gerät in T2med eingerichtet. Client-Aufruf wird eingerichtet …' : 'GDT-Gerätezuordnung wurde entfernt.');
    } catch (error) {
      if (!gdtCurrent(epoch, owner)) {
        return;
      }
      // The server may have made the change all the same: nothing is repeated until it is checked.
      gdtUnclear = true;
      gdt = null;
      const failed = gdtError(error, setup ? 'Die GDT-Einrichtung' : 'Die GDT-Löschung');
      endGdtAction(`${failed} Falls der Ausgang unklar ist, nicht erneut anlegen oder löschen; zuerst den Gerätestand prüfen lassen.`);
      return;
    }
    if (setup && deviceConfigured()) {
      const text = await configureLaunch(epoch, owner, 'GDT-Gerät eingerichtet. ');
      if (text === null) {
        return;
      }
      gdtFeedback = text;
    }
    endGdtAction();
  }

  async function setUpLaunch() {
    if (gdtBusy || !deviceConfigured() || !gdtAllowed()) {
      return;
    }
    const { epoch, owner } = beginGdtAction();
    const { confirmed, error: dialogError } = await confirmGdt('launch');
    if (!gdtCurrent(epoch, owner)) {
      return;
    }
    if (dialogError !== undefined) {
      endGdtAction(gdtError(dialogError, 'Der Client-Aufruf'));
      return;
    }
    if (!confirmed) {
      endGdtAction();
      return;
    }
    renderGdt('Client-Aufruf wird eingerichtet …');
    const text = await configureLaunch(epoch, owner);
    if (text !== null) {
      endGdtAction(text);
    }
  }

  // After a failed practice or site switch: the action the switch cut off is dropped and the
  // state read again.
  function resumeGdtAfterSwitch() {
    if (!gdtBusy) {
      return;
    }
    gdtEpoch += 1;
    gdtBusy = false;
    loadGdt();
  }

  api.onConnection(() => {
    gdtEpoch += 1;
    gdt = null;
    gdtBusy = false;
    renderGdt('Sitzung geändert. GDT-Status neu prüfen.');
  });

  gdtSetupButton.addEventListener('click', () => changeGdt('setup'));
  gdtRemoveButton.addEventListener('click', () => changeGdt('remove'));
  gdtLaunchButton.addEventListener('click', setUpLaunch);
  display();
  renderGdt();
})();
