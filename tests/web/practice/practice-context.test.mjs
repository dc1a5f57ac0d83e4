// The practice context and its capabilities, the request adapter's guard and rewriting, the
// reason texts and the scope sentences: tables of cases against the real module.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createPracticeContextAdapter,
  normalizePracticeContext,
  practiceBridgeState,
  practiceCapability,
  practiceCapabilityReason,
  practiceContextFor,
  practiceFeatureKeys,
  practiceScopeLabel,
  sidebarSiteLabel,
  walletDataPolicy,
} from '../../../web/practice-context.mjs';

const NBSP = '\u00a0';
const actor = Object.freeze({ userId: 'u_weber', groupId: 'praxis_nord', siteId: 'bs_markt', siteBsnr: '011111200', username: 'dr.weber' });
const site = Object.freeze({ id: 'bs_markt', name: 'Praxis am Markt', bsnr: '011111200', canEdit: true });
const readOnlySite = Object.freeze({ ...site, canEdit: false });
const report = (features, version = 1) => ({ version, features });
const cap = (state, reason = null) => ({ state, reason });

const signedIn = { actor, practiceName: 'Praxis Nord' };
const scoped = { ...signedIn, siteRequired: true, site };

describe('capabilities', () => {
  test('the feature keys in their order', () => {
    assert.equal(practiceFeatureKeys.length, 34);
    assert.deepEqual(practiceFeatureKeys.slice(0, 3), ['reminders', 'reminderRules', 'reminderAssignments']);
    assert.deepEqual(practiceFeatureKeys.slice(-3), ['gdtStatus', 'practiceSetup', 'smsDispatch']);
    assert.ok(Object.isFrozen(practiceFeatureKeys));
  });

  // [case, state, feature, expected]; each row is decided by the first rule that matches.
  const rows = [
    ['changing wins over everything', { ...scoped, changing: true, setupRequired: true }, 'wallet', cap('unavailable', 'practice_session_changing')],
    ['no actor', {}, 'overview', cap('unavailable', 't2med_session_required')],
    ['actor without a userId', { actor: { ...actor, userId: '' } }, 'overview', cap('unavailable', 't2med_session_required')],
    // Without a report: the fixed rules.
    ['no report, setup: a setup feature', { ...signedIn, setupRequired: true }, 'avvAccept', cap('available')],
    ['no report, setup: any other feature', { ...signedIn, setupRequired: true }, 'overview', cap('unavailable', 'practice_setup_required')],
    ['no report, not site-scoped', signedIn, 'backup', cap('available')],
    ['no report, not site-scoped walletManage', signedIn, 'walletManage', cap('available')],
    ['no report, scoped practiceSetup', scoped, 'practiceSetup', cap('unavailable', 'multi_practice_feature_unavailable')],
    ['no report, scoped backup', scoped, 'backup', cap('unavailable', 'server_admin_required')],
    ['no report, scoped gdtOpen', scoped, 'gdtOpen', cap('unavailable', 'verified_patient_context_required')],
    ['no report, scoped fhirContext', scoped, 'fhirContext', cap('unavailable', 'verified_patient_context_required')],
    ['no report, scoped practice feature', scoped, 'tour', cap('unavailable', 'multi_practice_feature_unavailable')],
    ['no report, smsDispatch with the right', { ...scoped, smsDispatchManage: true }, 'smsDispatch', cap('available')],
    ['no report, smsDispatch without the right', scoped, 'smsDispatch', cap('unavailable', 'multi_practice_feature_unavailable')],
    ['no report, smsDispatch without a site', { ...scoped, site: null, smsDispatchManage: true }, 'smsDispatch', cap('unavailable', 'multi_practice_feature_unavailable')],
    ['no report, site feature without a site', { ...scoped, site: null }, 'templates', cap('unavailable', 'practice_site_required')],
    ['no report, settings without a site', { ...scoped, site: null }, 'settings', cap('unavailable', 'practice_site_required')],
    ['no report, editable feature on a read-only site', { ...scoped, site: readOnlySite }, 'templates', cap('readonly', 'practice_site_read_only')],
    ['no report, emailTest on a read-only site', { ...scoped, site: readOnlySite }, 'emailTest', cap('unavailable', 'multi_practice_feature_unavailable')],
    ['no report, other site feature on a read-only site', { ...scoped, site: readOnlySite }, 'reminders', cap('available')],
    ['no report, site feature on an editable site', scoped, 'templates', cap('available')],
    ['no report, scoped walletManage', scoped, 'walletManage', cap('unavailable', 'feature_status_unavailable')],
    ['no report, scoped general feature', scoped, 'overview', cap('available')],
    // With a report.
    ['report, setup: invoices', { ...signedIn, setupRequired: true, report: report({ invoices: cap('available'), wallet: cap('readonly', 'wallet_locked') }) }, 'invoices', cap('unavailable', 'practice_setup_required')],
    ['report, setup: wallet from the report', { ...signedIn, setupRequired: true, report: report({ wallet: cap('readonly', 'wallet_locked') }) }, 'wallet', cap('readonly', 'wallet_locked')],
    ['report, scoped site feature without a verified site', { ...scoped, site: { ...site, bsnr: '099999900' }, report: report({ templates: cap('available') }) }, 'templates', cap('unavailable', 'practice_site_required')],
    ['report, available editable feature on a read-only site', { ...scoped, site: readOnlySite, report: report({ sender: cap('available') }) }, 'sender', cap('readonly', 'practice_site_read_only')],
    ['report, unavailable stays on a read-only site', { ...scoped, site: readOnlySite, report: report({ sender: cap('unavailable', 'sender_locked') }) }, 'sender', cap('unavailable', 'sender_locked')],
    ['report, practice feature without a site', { ...scoped, site: null, report: report({ backup: cap('available') }) }, 'backup', cap('available')],
    ['report, missing feature', { ...signedIn, report: report({}) }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['report version 2', { ...signedIn, report: report({ overview: cap('available') }, 2) }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['report features inherited, not own', { ...signedIn, report: { version: 1, features: Object.create({ overview: cap('available') }) } }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['report entry not an object', { ...signedIn, report: report({ overview: 'available' }) }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['report state unknown', { ...signedIn, report: report({ overview: cap('hidden', 'x_y_z') }) }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['available with a reason', { ...signedIn, report: report({ overview: cap('available', 'ok_now') }) }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['available without a reason member', { ...signedIn, report: report({ overview: { state: 'available' } }) }, 'overview', cap('unavailable', 'feature_status_unavailable')],
    ['readonly with a capital letter', { ...signedIn, report: report({ history: cap('readonly', 'Read_only') }) }, 'history', cap('readonly', 'feature_status_unavailable')],
    ['readonly with a hyphen', { ...signedIn, report: report({ history: cap('readonly', 'read-only') }) }, 'history', cap('readonly', 'feature_status_unavailable')],
    ['reason of 2 characters', { ...signedIn, report: report({ history: cap('unavailable', 'ab') }) }, 'history', cap('unavailable', 'feature_status_unavailable')],
    ['reason of 3 characters', { ...signedIn, report: report({ history: cap('unavailable', 'abc') }) }, 'history', cap('unavailable', 'abc')],
    ['reason of 64 characters', { ...signedIn, report: report({ history: cap('unavailable', `a${'b'.repeat(63)}`) }) }, 'history', cap('unavailable', `a${'b'.repeat(63)}`)],
    ['reason of 65 characters', { ...signedIn, report: report({ history: cap('unavailable', `a${'b'.repeat(64)}`) }) }, 'history', cap('unavailable', 'feature_status_unavailable')],
    ['reason beginning with a digit', { ...signedIn, report: report({ history: cap('unavailable', '1abc') }) }, 'history', cap('unavailable', 'feature_status_unavailable')],
  ];
  test('each feature gets the capability of the first rule that matches', () => {
    for (const [name, state, feature, expected] of rows) {
      assert.deepEqual({ ...normalizePracticeContext(state).capabilities[feature] }, expected, name);
    }
  });

  test('while changing every capability is changing; signed out every one is signed-out', () => {
    const changing = normalizePracticeContext({ ...scoped, changing: true });
    const signedOut = normalizePracticeContext();
    for (const key of practiceFeatureKeys) {
      assert.equal(changing.capabilities[key].reason, 'practice_session_changing', key);
      assert.equal(signedOut.capabilities[key].reason, 't2med_session_required', key);
    }
  });
});

describe('the practice context', () => {
  test('practice, site and flags', () => {
    const rows = [
      ['signed out', {}, { practice: null, site: null, bsnr: null, canSwitch: false, siteRequired: false, readOnly: false, changing: false }],
      ['practice name from the state\'s practice first', { ...signedIn, practice: { name: 'Praxis Süd' }, canSwitch: true },
        { practice: { id: 'praxis_nord', name: 'Praxis Süd' }, site: null, bsnr: null, canSwitch: true, siteRequired: false, readOnly: false, changing: false }],
      ['unscoped local site without checks', { ...signedIn, site: { id: 'bs_x', name: 42, bsnr: '12', canEdit: 'yes' } },
        { practice: { id: 'praxis_nord', name: 'Praxis Nord' }, site: { id: 'bs_x', name: '', bsnr: null, canEdit: false }, bsnr: null, canSwitch: false, siteRequired: false, readOnly: false, changing: false }],
      ['scoped site matching the actor', { ...scoped, site: readOnlySite },
        { practice: { id: 'praxis_nord', name: 'Praxis Nord' }, site: { ...readOnlySite }, bsnr: '011111200', canSwitch: false, siteRequired: true, readOnly: true, changing: false }],
      ['scoped site with another id than the actor\'s', { ...scoped, site: { ...site, id: 'bs_other' } },
        { practice: { id: 'praxis_nord', name: 'Praxis Nord' }, site: null, bsnr: null, canSwitch: false, siteRequired: true, readOnly: false, changing: false }],
      ['a site without a practice', { site, siteRequired: true },
        { practice: null, site: null, bsnr: null, canSwitch: false, siteRequired: true, readOnly: false, changing: false }],
    ];
    for (const [name, state, expected] of rows) {
      const normalized = normalizePracticeContext(state);
      const { capabilities, ...context } = normalized;
      assert.deepEqual(JSON.parse(JSON.stringify(context)), expected, name);
      for (const part of [normalized, capabilities, context.practice, context.site].filter(Boolean)) {
        assert.ok(Object.isFrozen(part), name);
      }
    }
  });

  test('the adapter answers the same context object while the state\'s members are the same objects', () => {
    let state = { ...signedIn, report: report({ overview: cap('available') }) };
    const adapter = createPracticeContextAdapter({ readState: () => ({ ...state }), invokeRequest: async () => null });
    const first = adapter.current();
    assert.equal(adapter.current(), first);
    // An equal report that is another object is another state.
    state = { ...state, report: report({ overview: cap('available') }) };
    const second = adapter.current();
    assert.notEqual(second, first);
    assert.deepEqual(second, first);
    state = { ...state, epoch: 1 };
    assert.notEqual(adapter.current(), second);
  });

  test('practiceBridgeState takes the bound site only in a site-scoped workspace', () => {
    const snapshot = { actor, localSite: site, epoch: 3 };
    assert.deepEqual(practiceBridgeState({ siteSettings: undefined }, snapshot), { actor, epoch: 3, siteRequired: false, site });
    assert.deepEqual(practiceBridgeState({ siteSettings: null }, snapshot), { actor, epoch: 3, siteRequired: true, site: null });
    assert.deepEqual(practiceBridgeState({ siteSettings: readOnlySite }, snapshot), { actor, epoch: 3, siteRequired: true, site: readOnlySite });
  });

  test('practiceContextFor: the hub\'s context, a context of its own for another api, and signed out for none', () => {
    const hubContext = normalizePracticeContext(signedIn);
    assert.equal(practiceContextFor({ practiceContext: hubContext }), hubContext);
    assert.equal(practiceContextFor(null).capabilities.overview.reason, 't2med_session_required');
    assert.equal(practiceContextFor('NORVI'), practiceContextFor(undefined));

    const api = { actor, practiceName: 'Praxis Nord', siteSettings: site, siteSettingsChanging: false, setupRequired: false };
    const context = practiceContextFor(api);
    assert.equal(practiceContextFor(api), context);
    assert.deepEqual(context.practice, { id: 'praxis_nord', name: 'Praxis Nord' });
    assert.equal(context.siteRequired, true);
    assert.equal(context.capabilities.backup.reason, 'server_admin_required');
    api.siteSettingsChanging = true;
    assert.equal(practiceContextFor(api).capabilities.overview.reason, 'practice_session_changing');
  });

  test('practiceCapability answers no-status for a key outside the list', () => {
    const api = { practiceContext: normalizePracticeContext(signedIn) };
    assert.deepEqual(practiceCapability(api, 'overview'), cap('available'));
    assert.deepEqual(practiceCapability(api, 'teleport'), cap('unavailable', 'feature_status_unavailable'));
    assert.deepEqual(practiceCapability(api, 'toString'), cap('unavailable', 'feature_status_unavailable'));
  });

  test('walletDataPolicy', () => {
    const rows = [
      [normalizePracticeContext(scoped), { snapshotFirst: true, confirmationCode: false }],
      [normalizePracticeContext(signedIn), { snapshotFirst: false, confirmationCode: true }],
      [normalizePracticeContext({ ...signedIn, report: report({ walletAccess: cap('unavailable', 'wallet_locked') }) }), { snapshotFirst: false, confirmationCode: false }],
      [null, { snapshotFirst: false, confirmationCode: false }],
    ];
    for (const [context, expected] of rows) {
      assert.deepEqual(walletDataPolicy(context), expected);
    }
  });
});

describe('texts', () => {
  test('practiceCapabilityReason with and without a feature label', () => {
    const rows = [
      [cap('available'), 'Vorlagen', ''],
      [undefined, undefined, ''],
      [cap('unavailable', 'practice_site_required'), undefined, 'Wählen Sie eine Betriebsstätte.'],
      [cap('unavailable', 'active_site_required'), 'Vorlagen', 'Wählen Sie eine Betriebsstätte.'],
      [cap('readonly', 'site_settings_read_only'), undefined, 'Diese Betriebsstätte ist nur lesbar.'],
      [cap('readonly', 'practice_site_read_only'), 'Vorlagen', 'Diese Betriebsstätte ist nur lesbar.'],
      [cap('unavailable', 'practice_setup_required'), undefined, 'Schließen Sie die Praxiseinrichtung ab.'],
      [cap('unavailable', 'practice_session_changing'), undefined, 'Der Praxiskontext wird gewechselt.'],
      [cap('unavailable', 't2med_session_required'), undefined, 'Melden Sie sich zuerst in Ordalo an.'],
      [cap('unavailable', 'server_admin_required'), undefined, 'Diese Funktion ist in der Ordalo Serververwaltung verfügbar.'],
      [cap('unavailable', 'backup_admin_required'), undefined, 'Diese Funktion ist in der Ordalo Serververwaltung verfügbar.'],
      [cap('unavailable', 'backup_unavailable'), undefined, 'Sicherungen sind auf diesem Server derzeit nicht verfügbar.'],
      [cap('unavailable', 'multi_practice_feature_unavailable'), undefined, 'Diese Funktion ist für die gewählte Praxis derzeit nicht verfügbar.'],
      [cap('unavailable', 'practice_site_scope_invalid'), undefined, 'Die Betriebsstätte konnte für diese Sitzung nicht bestätigt werden.'],
      [cap('unavailable', 'reminder_rules_type_not_assigned'), undefined, 'Ordnen Sie der Betriebsstätte zuerst einen Termintyp zu.'],
      [cap('unavailable', 'forecast_group_mapping_unavailable'), undefined, 'Für die Kostenprognose fehlt eine verifizierte Kalenderzuordnung.'],
      [cap('unavailable', 'role_scope_unverified'), undefined, 'Der Zugriff auf die Arztrollen ist nicht bestätigt.'],
      [cap('unavailable', 'verified_patient_context_required'), undefined, 'Für diese Funktion ist ein bestätigter Patientenkontext erforderlich.'],
      [cap('unavailable', 'feature_status_unavailable'), undefined, 'Der Server meldet für diese Funktion keinen bestätigten Status.'],
      [cap('unavailable', 'something_new'), undefined, 'Der Server meldet für diese Funktion keinen bestätigten Status.'],
      [cap('unavailable', 'multi_practice_feature_unavailable'), 'Rechnungen', 'Rechnungen ist für diese Praxis noch nicht verfügbar.'],
      [cap('unavailable', 'server_admin_required'), 'Sicherung', 'Sicherung ist in der Ordalo Serververwaltung verfügbar.'],
      [cap('unavailable', 'backup_admin_required'), 'Sicherung', 'Sicherung ist in der Ordalo Serververwaltung verfügbar.'],
      [cap('unavailable', 'something_new'), 'Rechnungen', 'Der Server meldet keinen bestätigten Status für „Rechnungen“.'],
      [cap('unavailable', 'feature_status_unavailable'), 'Rechnungen', 'Der Server meldet keinen bestätigten Status für „Rechnungen“.'],
      [cap('unavailable', 'verified_patient_context_required'), 'GDT', 'Für diese Funktion ist ein bestätigter Patientenkontext erforderlich.'],
    ];
    for (const [capability, label, text] of rows) {
      assert.equal(practiceCapabilityReason(capability, label), text, `${capability?.reason} / ${label}`);
    }
  });

  test('practiceScopeLabel', () => {
    const context = (practiceName, siteRecord, siteRequired = false) =>
      normalizePracticeContext({ actor, practiceName, site: siteRecord, siteRequired });
    const rows = [
      [context('Praxis Nord'), 'server', 'Gilt für diesen Ordalo Server.'],
      [null, 'workstation', 'Gilt für diesen Arbeitsplatz.'],
      [context('Praxis Nord', site, true), 'site', `Gilt für die Praxis am Markt · BSNR${NBSP}011111200`],
      [context('Praxis Nord', { ...site, name: 'Filiale Süd' }, true), 'site', `Gilt für die Betriebsstätte Filiale Süd · BSNR${NBSP}011111200`],
      [context('Praxis Nord', { ...site, name: 'BETRIEBSSTÄTTE-Ost', bsnr: '1' }), 'site', 'Gilt für die BETRIEBSSTÄTTE-Ost'],
      [context('Praxis Nord', { ...site, name: 'Praxisklinik', bsnr: null }), 'site', 'Gilt für die Betriebsstätte Praxisklinik'],
      [context('Praxis Nord'), 'site', 'Gilt für die Praxis Nord'],
      [context('Praxis'), 'practice', 'Gilt für die Praxis'],
      [context('Hausarztpraxis Sonnenhof'), 'practice', 'Gilt für die Praxis Hausarztpraxis Sonnenhof'],
      [context(''), 'practice', 'Gilt für die angemeldete Praxis.'],
      [normalizePracticeContext(), 'practice', 'Gilt für die angemeldete Praxis.'],
      [undefined, undefined, 'Gilt für die angemeldete Praxis.'],
    ];
    for (const [ctx, kind, text] of rows) {
      assert.equal(practiceScopeLabel(ctx, kind), text, `${kind}: ${text}`);
    }
  });
});

test('sidebarSiteLabel: the site without the practice name only after a separator', () => {
  const cases = [
    ['en dash', 'Praxis Nord', 'Praxis Nord – Filiale', 'Filiale'],
    ['em dash and spaces', 'Praxis Nord', 'Praxis Nord  —  Labor', 'Labor'],
    ['colon', 'Praxis Nord', 'Praxis Nord: Labor', 'Labor'],
    ['middle dot', 'Praxis Nord', 'Praxis Nord · Süd', 'Süd'],
    ['hyphen with a space', 'Praxis Nord', 'Praxis Nord - Süd', 'Süd'],
    ['German lower case', 'Praxis Nord', 'PRAXIS NORD – Süd', 'Süd'],
    ['same name', 'Praxis Nord', 'Praxis Nord', ''],
    ['word goes on', 'Praxis Nord', 'Praxis Nordstadt', 'Praxis Nordstadt'],
    ['hyphen without a space', 'Praxis Nord', 'Praxis Nord-Süd', 'Praxis Nord-Süd'],
    ['other name', 'Praxis Nord', 'Zweigpraxis Hafen', 'Zweigpraxis Hafen'],
  ];
  for (const [name, practice, siteName, expected] of cases) {
    assert.equal(sidebarSiteLabel(practice, siteName), expected, name);
  }
});

describe('the request adapter', () => {
  const SETUP_ROUTES = new Set(['/v1/t2med/practice', '/v1/t2med/onboarding/status']);

  // An adapter over a state the test changes, recording what it sends; `answer` decides the
  // outcome of each request and may change the state meanwhile.
  function adapterOver(initial, answer = async () => ({ ok: true })) {
    const world = { state: { epoch: 0, ...initial }, sent: [] };
    world.adapter = createPracticeContextAdapter({
      readState: () => world.state,
      invokeRequest: async (path, data) => {
        world.sent.push([path, data]);
        return answer(path, data, world);
      },
      setupRoutes: SETUP_ROUTES,
    });
    return world;
  }
  const outcome = (promise) => promise.then((value) => ({ value }), (error) => ({ error: error instanceof Error ? error.message : error }));

  test('paths and refusals by workspace, site and data', async () => {
    const editable = { ...scoped, site: { id: 'bs markt', name: 'Markt', bsnr: '011111200', canEdit: true } };
    const rows = [
      // [case, state, path, data, sent path or null, outcome]
      ['unscoped templates keep their query', signedIn, '/v1/templates?group=praxis_nord', null, '/v1/templates?group=praxis_nord', { value: { ok: true } }],
      ['scoped templates read on a bound site', editable, '/v1/templates?group=praxis_nord', undefined, '/v1/t2med/site-settings/templates?site=bs%20markt', { value: { ok: true } }],
      ['scoped sender write on an editable site', editable, '/v1/t2med/sender-settings', { version: 1 }, '/v1/t2med/site-settings/sender?site=bs%20markt', { value: { ok: true } }],
      ['scoped write on a read-only site', { ...scoped, site: readOnlySite }, '/v1/templates?group=praxis_nord', {}, null, { error: 'site_settings_read_only' }],
      ['scoped read on a read-only site', { ...scoped, site: readOnlySite }, '/v1/templates?group=praxis_nord', null, '/v1/t2med/site-settings/templates?site=bs_markt', { value: { ok: true } }],
      ['scoped setting without a bound site', { ...scoped, site: null }, '/v1/t2med/sender-settings', null, null, { error: 'site_settings_unverified' }],
      ['scoped setting on a site of another BSNR still goes to it', { ...scoped, site: { ...site, bsnr: '099999900' } }, '/v1/t2med/signature-settings', null, '/v1/t2med/site-settings/signature?site=bs_markt', { value: { ok: true } }],
      ['scoped site-settings options pass', scoped, '/v1/t2med/site-settings/options', null, '/v1/t2med/site-settings/options', { value: { ok: true } }],
      ['scoped other site-settings path', scoped, '/v1/t2med/site-settings/sender?site=bs_markt', null, null, { error: 'site_settings_unverified' }],
      ['scoped sms dispatch without the right', scoped, '/v1/t2med/sms-dispatch-settings', null, null, { error: 'multi_practice_feature_unavailable' }],
      ['scoped sms dispatch with the right', { ...scoped, smsDispatchManage: true }, '/v1/t2med/sms-dispatch-settings', null, '/v1/t2med/sms-dispatch-settings', { value: { ok: true } }],
      ['setup required: a setup route', { ...signedIn, setupRequired: true }, '/v1/t2med/practice', null, '/v1/t2med/practice', { value: { ok: true } }],
      ['setup required: a setup route with a query', { ...signedIn, setupRequired: true }, '/v1/t2med/practice?x=1', null, null, { error: 'practice_setup_required' }],
      ['setup required: another route', { ...signedIn, setupRequired: true }, '/v1/templates', null, null, { error: 'practice_setup_required' }],
      ['changing', { ...signedIn, changing: true }, '/v1/t2med/practice', null, null, { error: 'practice_session_changing' }],
    ];
    for (const [name, state, path, data, sentPath, expected] of rows) {
      const world = adapterOver(state);
      assert.deepEqual(await outcome(world.adapter.request(path, data)), expected, name);
      assert.deepEqual(world.sent.map(([sent]) => sent), sentPath === null ? [] : [sentPath], name);
    }
  });

  test('an owner that is no longer current is refused before and after the request', async () => {
    const world = adapterOver(signedIn, async (path, data, w) => {
      w.state = { ...w.state, epoch: w.state.epoch + 1 };
      return { ok: true };
    });
    const owner = world.state;
    assert.deepEqual(await outcome(world.adapter.request('/v1/templates', null, owner)), { error: 'site_settings_context_changed' });
    // The same owner is now stale before anything is sent.
    assert.deepEqual(await outcome(world.adapter.request('/v1/templates', null, owner)), { error: 'practice_session_changing' });
    assert.equal(world.sent.length, 1);

    for (const change of [{ actor: { ...actor } }, { identity: {} }, { connection: {} }, { site: { ...site } }, { siteRequired: true }, { setupRequired: true }]) {
      const moved = adapterOver(signedIn);
      const before = moved.state;
      moved.state = { ...moved.state, ...change };
      assert.deepEqual(await outcome(moved.adapter.request('/v1/t2med/practice', null, before)), { error: 'practice_session_changing' }, Object.keys(change)[0]);
    }
    // Members outside the owner may change freely.
    const renamed = adapterOver(signedIn);
    const owner2 = renamed.state;
    renamed.state = { ...owner2, practiceName: 'Neu', canSwitch: true, report: report({}) };
    assert.deepEqual(await outcome(renamed.adapter.request('/v1/t2med/practice', null, owner2)), { value: { ok: true } });
  });

  test('a failure passes unchanged unless the owner changed meanwhile', async () => {
    const failing = adapterOver(signedIn, async () => {
      throw 'Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.';
    });
    assert.deepEqual(await outcome(failing.adapter.request('/v1/t2med/practice')),
      { error: 'Gespeicherter Server nicht erreichbar. Server und Verbindung prüfen.' });
    const changing = adapterOver(signedIn, async (path, data, w) => {
      w.state = { ...w.state, changing: true };
      throw 'practice_scope_unverified';
    });
    assert.deepEqual(await outcome(changing.adapter.request('/v1/t2med/practice')), { error: 'site_settings_context_changed' });
  });

  test('readSetting and saveSetting use the kind\'s path; an unlisted kind is refused', async () => {
    const world = adapterOver(signedIn);
    const kinds = [
      ['sender', '/v1/t2med/sender-settings'],
      ['signature', '/v1/t2med/signature-settings'],
      ['templates', '/v1/templates'],
      ['recall-templates', '/v1/t2med/recall-templates'],
      ['selection-templates', '/v1/t2med/patient-selection/templates'],
      ['invoice-templates', '/v1/t2med/invoices/templates'],
    ];
    for (const [kind, path] of kinds) {
      await world.adapter.readSetting(kind);
      await world.adapter.saveSetting(kind, { version: 2 });
      assert.deepEqual(world.sent.splice(0), [[path, undefined], [path, { version: 2 }]], kind);
    }
    assert.deepEqual(await outcome(world.adapter.readSetting('toString')), { error: 'site_settings_kind_invalid' });
    assert.deepEqual(await outcome(world.adapter.saveSetting('email', {})), { error: 'site_settings_kind_invalid' });
    assert.deepEqual(world.sent, []);
  });
});
