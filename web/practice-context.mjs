// For which practice and site the workspace works right now, and which functions the user may
// use there: one capability per feature, from the server's capability report or, without one,
// from fixed rules. Also the request adapter that guards every practice-server request of the
// workspace. Touches no window or document, so it runs in node as it runs in the page.

const capability = (state, reason) => Object.freeze({ state, reason });

const AVAILABLE = capability('available', null);
const NO_STATUS = capability('unavailable', 'feature_status_unavailable');
const SIGNED_OUT = capability('unavailable', 't2med_session_required');
const SITE_MISSING = capability('unavailable', 'practice_site_required');
const SITE_READ_ONLY = capability('readonly', 'practice_site_read_only');
const MULTI_PRACTICE = capability('unavailable', 'multi_practice_feature_unavailable');
const SETUP = capability('unavailable', 'practice_setup_required');
const CHANGING = capability('unavailable', 'practice_session_changing');
const SERVER_ADMIN = capability('unavailable', 'server_admin_required');
const PATIENT_CONTEXT = capability('unavailable', 'verified_patient_context_required');

// Every feature key in its order, with the fixed list it stands in and whether it turns
// read-only on a site that cannot be edited.
const FEATURES = [
  ['reminders', { site: true }],
  ['reminderRules', { site: true, readOnly: true }],
  ['reminderAssignments', { site: true, readOnly: true }],
  ['reminderForecast', { site: true }],
  ['templates', { site: true, readOnly: true }],
  ['invoices', { site: true, readOnly: true }],
  ['settings', { site: true, general: true }],
  ['sender', { site: true, readOnly: true }],
  ['signature', { site: true, readOnly: true }],
  ['email', { site: true, readOnly: true }],
  ['emailTest', { site: true }],
  ['avvArchive', { site: true }],
  ['reminderPlanning', { practice: true }],
  ['reminderChanges', { practice: true }],
  ['reminderTest', { practice: true }],
  ['invoiceAutomation', { practice: true }],
  ['backup', { practice: true }],
  ['avvAccept', { practice: true }],
  ['walletAccess', { practice: true }],
  ['gdtOpen', { practice: true }],
  ['gdtRemove', { practice: true }],
  ['fhirContext', { practice: true }],
  ['tour', { practice: true }],
  ['overview', { general: true }],
  ['history', { general: true }],
  ['patients', { general: true }],
  ['recalls', { general: true }],
  ['documentation', { general: true }],
  ['consent', { general: true }],
  ['wallet', { general: true }],
  ['walletManage', { general: true }],
  ['gdtStatus', { general: true }],
  ['practiceSetup', { general: true }],
  ['smsDispatch', {}],
];
const FEATURE_LISTS = new Map(FEATURES);

export const practiceFeatureKeys = Object.freeze(FEATURES.map(([key]) => key));

// Usable while the practice setup is still required.
const SETUP_FEATURES = new Set(['practiceSetup', 'settings', 'wallet', 'avvArchive', 'avvAccept']);
// Needs a patient handed over from T2med, which a workspace of one site of several never has.
const PATIENT_FEATURES = new Set(['gdtOpen', 'gdtRemove', 'fhirContext']);

const SITE_SETTING_PATHS = Object.freeze({
  sender: '/v1/t2med/sender-settings',
  signature: '/v1/t2med/signature-settings',
  templates: '/v1/templates',
  'recall-templates': '/v1/t2med/recall-templates',
  'selection-templates': '/v1/t2med/patient-selection/templates',
  'invoice-templates': '/v1/t2med/invoices/templates',
});
const SITE_SETTING_KINDS = new Map(Object.entries(SITE_SETTING_PATHS).map(([kind, path]) => [path, kind]));
const SITE_SETTINGS_BASE = '/v1/t2med/site-settings/';
const SITE_OPTIONS_PATH = '/v1/t2med/site-settings/options';
const SMS_DISPATCH_PATH = '/v1/t2med/sms-dispatch-settings';

const REASON_TEXTS = new Map([
  ['practice_site_required', 'Wählen Sie eine Betriebsstätte.'],
  ['active_site_required', 'Wählen Sie eine Betriebsstätte.'],
  ['site_settings_read_only', 'Diese Betriebsstätte ist nur lesbar.'],
  ['practice_site_read_only', 'Diese Betriebsstätte ist nur lesbar.'],
  ['practice_setup_required', 'Schließen Sie die Praxiseinrichtung ab.'],
  ['practice_session_changing', 'Der Praxiskontext wird gewechselt.'],
  ['t2med_session_required', 'Melden Sie sich zuerst in Ordalo an.'],
  ['server_admin_required', 'Diese Funktion ist in der Ordalo Serververwaltung verfügbar.'],
  ['backup_admin_required', 'Diese Funktion ist in der Ordalo Serververwaltung verfügbar.'],
  ['backup_unavailable', 'Sicherungen sind auf diesem Server derzeit nicht verfügbar.'],
  ['multi_practice_feature_unavailable', 'Diese Funktion ist für die gewählte Praxis derzeit nicht verfügbar.'],
  ['practice_site_scope_invalid', 'Die Betriebsstätte konnte für diese Sitzung nicht bestätigt werden.'],
  ['reminder_rules_type_not_assigned', 'Ordnen Sie der Betriebsstätte zuerst einen Termintyp zu.'],
  ['forecast_group_mapping_unavailable', 'Für die Kostenprognose fehlt eine verifizierte Kalenderzuordnung.'],
  ['role_scope_unverified', 'Der Zugriff auf die Arztrollen ist nicht bestätigt.'],
  ['verified_patient_context_required', 'Für diese Funktion ist ein bestätigter Patientenkontext erforderlich.'],
  ['feature_status_unavailable', 'Der Server meldet für diese Funktion keinen bestätigten Status.'],
]);

const BSNR = /^[0-9]{9}$/;
const REASON_CODE = /^[a-z][a-z0-9_]{2,63}$/;
// "Praxis" or "Betriebsstätte" as the first word of a name.
const NAMED_AS_PLACE = /^(praxis|betriebsstätte)(\s|-|$)/iu;
const NO_BREAK_SPACE = '\u00a0';

// The members of an adapter state, in the order a caller reads them; two states with identical
// members give the same practice context object.
const STATE_MEMBERS = [
  'actor', 'identity', 'connection', 'practiceName', 'site', 'siteRequired', 'canSwitch',
  'changing', 'setupRequired', 'smsDispatchManage', 'epoch', 'report', 'practice',
];
// What makes a request's owner the current one.
const OWNER_MEMBERS = ['actor', 'identity', 'connection', 'site', 'siteRequired', 'setupRequired', 'epoch'];

const hasOwn = (value, key) => Object.prototype.hasOwnProperty.call(value, key);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const nonEmptyText = (value) => typeof value === 'string' && value !== '';
const refusal = (code) => new Error(code);
const pathOnly = (path) => String(path).split('?')[0];

function reportedCapability(report, key) {
  if (!isObject(report) || report.version !== 1 || !isObject(report.features) || !hasOwn(report.features, key)) {
    return NO_STATUS;
  }
  const entry = report.features[key];
  if (!isObject(entry)) {
    return NO_STATUS;
  }
  if (entry.state === 'available') {
    return entry.reason === null ? AVAILABLE : NO_STATUS;
  }
  if (entry.state !== 'readonly' && entry.state !== 'unavailable') {
    return NO_STATUS;
  }
  const reason = typeof entry.reason === 'string' && REASON_CODE.test(entry.reason) ? entry.reason : 'feature_status_unavailable';
  return capability(entry.state, reason);
}

// The rules for a server that sends no capability report.
function legacyCapability(key, lists, { setupRequired, siteScoped, site, smsDispatchManage }) {
  if (setupRequired) {
    return SETUP_FEATURES.has(key) ? AVAILABLE : SETUP;
  }
  if (!siteScoped) {
    return AVAILABLE;
  }
  if (key === 'practiceSetup') return MULTI_PRACTICE;
  if (key === 'backup') return SERVER_ADMIN;
  if (PATIENT_FEATURES.has(key)) return PATIENT_CONTEXT;
  if (lists.practice) return MULTI_PRACTICE;
  if (key === 'smsDispatch') {
    return site && smsDispatchManage ? AVAILABLE : MULTI_PRACTICE;
  }
  if (lists.site) {
    if (!site) return SITE_MISSING;
    if (site.canEdit !== true) {
      if (lists.readOnly) return SITE_READ_ONLY;
      if (key === 'emailTest') return MULTI_PRACTICE;
    }
    return AVAILABLE;
  }
  return key === 'walletManage' ? NO_STATUS : AVAILABLE;
}

function featureCapability(key, facts) {
  const lists = FEATURE_LISTS.get(key);
  if (facts.changing) return CHANGING;
  if (!facts.practice) return SIGNED_OUT;
  if (facts.report === undefined || facts.report === null) return legacyCapability(key, lists, facts);
  if (facts.setupRequired && !SETUP_FEATURES.has(key)) return SETUP;
  if (facts.siteScoped && lists.site && !facts.site) return SITE_MISSING;
  const reported = reportedCapability(facts.report, key);
  if (facts.siteScoped && lists.readOnly && facts.site.canEdit !== true && reported.state === 'available') {
    return SITE_READ_ONLY;
  }
  return reported;
}

function contextSite(state, practice, siteScoped) {
  const site = state.site;
  if (!practice || !isObject(site) || !nonEmptyText(site.id)) {
    return null;
  }
  if (siteScoped) {
    const actor = state.actor;
    if (!BSNR.test(site.bsnr ?? '') || site.bsnr !== actor.siteBsnr || site.id !== actor.siteId) {
      return null;
    }
  }
  return Object.freeze({
    id: site.id,
    name: typeof site.name === 'string' ? site.name : '',
    bsnr: BSNR.test(site.bsnr ?? '') ? site.bsnr : null,
    canEdit: site.canEdit === true,
  });
}

export function normalizePracticeContext(state = {}) {
  const actor = state.actor;
  const signedIn = isObject(actor) && nonEmptyText(actor.groupId) && nonEmptyText(actor.userId);
  const practice = signedIn
    ? Object.freeze({
      id: actor.groupId,
      name: [state.practice?.name, state.practiceName].find(nonEmptyText) ?? '',
    })
    : null;
  const siteScoped = state.siteRequired === true;
  const site = contextSite(state, practice, siteScoped);
  const facts = {
    changing: state.changing === true,
    practice,
    report: state.report,
    setupRequired: state.setupRequired === true,
    siteScoped,
    site,
    smsDispatchManage: state.smsDispatchManage === true,
  };
  const capabilities = Object.freeze(Object.fromEntries(practiceFeatureKeys.map((key) => [key, featureCapability(key, facts)])));
  return Object.freeze({
    practice,
    site,
    bsnr: site ? site.bsnr : null,
    canSwitch: state.canSwitch === true,
    siteRequired: siteScoped,
    capabilities,
    readOnly: siteScoped && site !== null && site.canEdit !== true,
    changing: facts.changing,
  });
}

const sameMembers = (one, other, members) => members.every((member) => one[member] === other[member]);

export function createPracticeContextAdapter({ readState, invokeRequest, setupRoutes = new Set() }) {
  let lastState = null;
  let lastContext = null;

  function current() {
    const state = readState();
    if (lastState === null || !sameMembers(state, lastState, STATE_MEMBERS)) {
      lastState = { ...state };
      lastContext = normalizePracticeContext(state);
    }
    return lastContext;
  }

  const ownerIsCurrent = (owner) => {
    const now = readState();
    return sameMembers(owner, now, OWNER_MEMBERS) && owner.changing !== true && now.changing !== true;
  };

  // The path the request goes to, or a refusal code.
  function route(path, data, owner) {
    const bare = pathOnly(path);
    const kind = SITE_SETTING_KINDS.get(bare);
    if (owner.siteRequired !== true) {
      return { path };
    }
    if (kind !== undefined) {
      const site = owner.site;
      if (!isObject(site) || !nonEmptyText(site.id)) return { refused: 'site_settings_unverified' };
      const writes = data !== null && data !== undefined;
      if (writes && site.canEdit !== true) return { refused: 'site_settings_read_only' };
      return { path: `${SITE_SETTINGS_BASE}${kind}?site=${encodeURIComponent(site.id)}` };
    }
    if (bare.startsWith(SITE_SETTINGS_BASE) && bare !== SITE_OPTIONS_PATH) return { refused: 'site_settings_unverified' };
    if (bare === SMS_DISPATCH_PATH && owner.smsDispatchManage !== true) return { refused: 'multi_practice_feature_unavailable' };
    return { path };
  }

  async function request(path, data, owner = readState()) {
    if (!ownerIsCurrent(owner)) {
      throw refusal('practice_session_changing');
    }
    if (owner.setupRequired === true && !setupRoutes.has(path)) {
      throw refusal('practice_setup_required');
    }
    const target = route(path, data, owner);
    if (target.refused) {
      throw refusal(target.refused);
    }
    let outcome;
    try {
      outcome = { answer: await invokeRequest(target.path, data) };
    } catch (error) {
      outcome = { error };
    }
    // An answer that belongs to another practice, site, user or epoch is never handed on.
    if (!ownerIsCurrent(owner)) {
      throw refusal('site_settings_context_changed');
    }
    if ('error' in outcome) {
      throw outcome.error;
    }
    return outcome.answer;
  }

  const settingPath = (kind) => {
    if (!hasOwn(SITE_SETTING_PATHS, kind)) {
      throw refusal('site_settings_kind_invalid');
    }
    return SITE_SETTING_PATHS[kind];
  };

  return Object.freeze({
    current,
    request,
    readSetting: async (kind, state) => request(settingPath(kind), undefined, state),
    saveSetting: async (kind, data, state) => request(settingPath(kind), data, state),
  });
}

export function practiceBridgeState(api, snapshot) {
  const { localSite, ...state } = snapshot;
  const siteRequired = api.siteSettings !== undefined;
  return { ...state, siteRequired, site: siteRequired ? api.siteSettings : localSite };
}

const SIGNED_OUT_CONTEXT = normalizePracticeContext({});
// One adapter per page object that has none of its own; only its practice context is asked.
const fallbackAdapters = new WeakMap();

export function practiceContextFor(api) {
  if (api === null || typeof api !== 'object') {
    return SIGNED_OUT_CONTEXT;
  }
  if (api.practiceContext) {
    return api.practiceContext;
  }
  let adapter = fallbackAdapters.get(api);
  if (!adapter) {
    adapter = createPracticeContextAdapter({
      readState: () => practiceBridgeState(api, {
        actor: api.actor,
        identity: api.identity,
        practiceName: api.practiceName,
        changing: api.siteSettingsChanging === true,
        setupRequired: api.setupRequired === true,
        smsDispatchManage: false,
      }),
      invokeRequest: () => Promise.reject(refusal('practice_session_changing')),
    });
    fallbackAdapters.set(api, adapter);
  }
  return adapter.current();
}

export function practiceCapability(api, feature) {
  const capabilities = practiceContextFor(api).capabilities;
  return hasOwn(capabilities, feature) ? capabilities[feature] : NO_STATUS;
}

export function practiceCapabilityReason(capability, featureLabel) {
  const reason = capability?.reason;
  if (!reason) {
    return '';
  }
  const known = REASON_TEXTS.has(reason);
  if (nonEmptyText(featureLabel)) {
    if (reason === 'multi_practice_feature_unavailable') {
      return `${featureLabel} ist für diese Praxis noch nicht verfügbar.`;
    }
    if (reason === 'server_admin_required' || reason === 'backup_admin_required') {
      return `${featureLabel} ist in der Ordalo Serververwaltung verfügbar.`;
    }
    if (!known || reason === 'feature_status_unavailable') {
      return `Der Server meldet keinen bestätigten Status für „${featureLabel}“.`;
    }
  }
  return REASON_TEXTS.get(reason) ?? REASON_TEXTS.get('feature_status_unavailable');
}

const placeName = (name, noun) => (NAMED_AS_PLACE.test(name) ? `Gilt für die ${name}` : `Gilt für die ${noun} ${name}`);

export function practiceScopeLabel(context, kind) {
  if (kind === 'server') {
    return 'Gilt für diesen Ordalo Server.';
  }
  if (kind === 'workstation') {
    return 'Gilt für diesen Arbeitsplatz.';
  }
  const site = context?.site;
  if (kind === 'site' && site) {
    const bsnr = site.bsnr ? ` · BSNR${NO_BREAK_SPACE}${site.bsnr}` : '';
    return `${placeName(site.name, 'Betriebsstätte')}${bsnr}`;
  }
  const name = context?.practice?.name;
  return nonEmptyText(name) ? placeName(name, 'Praxis') : 'Gilt für die angemeldete Praxis.';
}

// The site's name as the sidebar shows it under the practice's name: without the practice's name
// when the site is named after the practice ("Praxis Nord – Filiale" of Praxis Nord: "Filiale").
const SITE_NAME_REST = /^(?:$|\s|[–—:·]|-\s)/u;
const SITE_NAME_SEPARATORS = /^[\s–—:·-]+/u;

export function sidebarSiteLabel(practiceName, siteName) {
  const practice = String(practiceName ?? '');
  const site = String(siteName ?? '');
  if (!site.toLocaleLowerCase('de-DE').startsWith(practice.toLocaleLowerCase('de-DE'))) {
    return site;
  }
  const rest = site.slice(practice.length);
  return SITE_NAME_REST.test(rest) ? rest.replace(SITE_NAME_SEPARATORS, '') : site;
}

export function walletDataPolicy(context) {
  const siteScoped = context?.siteRequired === true;
  return {
    snapshotFirst: siteScoped,
    confirmationCode: !siteScoped && context?.capabilities?.walletAccess?.state === 'available',
  };
}
