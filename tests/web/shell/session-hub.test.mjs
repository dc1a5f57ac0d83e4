// The session hub of the workspace in Chromium through the browser host, against a simulator of
// its own: the saved connection, the chart session and the request proxy are the real ones. The
// session start with one and with several practices, every way back to the login page, the
// watchdog on the page clock, the GDT hand-over relay and the command guard.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/chromium.mjs';
import { answerCommand, recordCommands, resetCommands, screenshot } from '../support/page-tools.mjs';
import { startPracticeHost } from '../support/practice-host.mjs';
import { until } from '../support/until.mjs';

const THIS_PC = 'https://127.0.0.1:4004';
const HUB = 'session-hub.html';
const LICENSE = 'LIC-DEMO-0001';
const WATCHDOG_MS = 30_000;

const SCENARIO = {
  practices: [
    {
      id: 'praxis_nord',
      name: 'Praxis Nord',
      sites: [{ id: 'bs_markt', name: 'Praxis Nord – Markt', bsnr: '011111200' }],
      capabilities: { gdtOpen: { state: 'available', reason: null }, overview: { state: 'available', reason: null } },
    },
    {
      id: 'praxis_sued',
      name: 'Praxis Süd',
      sites: [
        { id: 'bs_sued_a', name: 'Süd A', bsnr: '022222200' },
        { id: 'bs_sued_b', name: 'Süd B', bsnr: '022222300' },
      ],
      capabilities: { gdtOpen: { state: 'unavailable', reason: 'gdt_not_configured' }, overview: { state: 'available', reason: null } },
    },
    { id: 'praxis_neu', name: 'Praxis Neu', setupRequired: true, sites: [{ id: 'bs_neu', name: 'Neu', bsnr: '033333300' }] },
  ],
  users: [
    { userId: 'u_weber', username: 'dr.weber', password: 'demo', practices: ['praxis_nord', 'praxis_sued', 'praxis_neu'] },
  ],
};

let practice;
let browser;
let page;

before(async () => {
  practice = await startPracticeHost({ thisPc: true, t2med: true, assets: 'web+web-pages' });
  ({ page, browser } = await openPage(practice, 'start.html', {
    // Natural time until a test moves the clock on; the watchdog's 30 s then pass at once.
    prepare: (opening) => opening.clock.install(),
  }));
  await page.evaluate(() => window.NORVIStartup);
  await page.evaluate((id) => window.__ORDALO__.core.invoke('connect_connector', { id, trustConfirmed: false }), THIS_PC);
});
after(async () => {
  await browser?.close();
  await practice?.close();
});

// A document of the app's origin that runs no start routine of its own: the bridge is there.
async function blankPage() {
  await page.goto(`${practice.url}/login.css`);
  // Only now: the last test's page kept the answers it was given until it had gone.
  resetCommands(page);
}

const invoke = (name, args) =>
  page.evaluate(([name, args]) => window.__ORDALO__.core.invoke(name, args).then((value) => ({ value }), (error) => ({ error })), [name, args]);

// A fresh model, and the user signed in to T2med for `groupId` the way the login page does it.
async function signIn(groupId, scenario = SCENARIO) {
  await blankPage();
  await practice.loadScenario(scenario);
  if (groupId) {
    const login = await invoke('chart_login', { groupId, username: 'dr.weber', password: 'demo' });
    assert.equal(login.value?.authenticated, true, JSON.stringify(login));
  }
}

// Every bridge call the hub's page makes from now on, by name, with its arguments; calls of the
// page it moves on to are left out.
async function recordCalls() {
  const calls = await recordCommands(page);
  return (name) => calls(name, `/${HUB}`);
}

// Opens the hub and waits for its session start: the connection it resolved with, or null (also
// when the page moved on before the answer could be read).
async function openHub() {
  await page.goto(`${practice.url}/${HUB}`);
  return page.evaluate(() => window.NORVI.ready).catch((error) => {
    if (/Execution context was destroyed|navigat/.test(error.message)) {
      return null;
    }
    throw error;
  });
}

const pathOf = () => new URL(page.url()).pathname;
const waitForLogin = () => page.waitForURL(/\/login\.html$/);
const chartRequests = async (path) =>
  (await practice.requests()).filter((request) => request.path === path).map((request) => JSON.parse(request.body));

describe('session start', () => {
  test('one practice: the actor, identity, connection and user are set and the page shows', async () => {
    await signIn('praxis_nord');
    const calls = await recordCalls();
    const connection = await openHub();
    assert.equal(connection.licenseId, LICENSE);
    assert.equal(connection.authenticationEpoch, 1);
    assert.equal(connection.id, THIS_PC);
    const shown = await page.evaluate(() => ({
      actor: window.NORVI.actor,
      frozen: Object.isFrozen(window.NORVI.actor) && Object.isFrozen(window.NORVI.identity),
      identity: window.NORVI.identity,
      checking: document.body.classList.contains('auth-checking'),
      userName: document.querySelector('.top-actions .user-session .user-name').textContent,
      userShown: !document.querySelector('.user-session').hidden,
      signOut: document.querySelector('.user-session button').className,
      accountShown: !document.querySelector('.sidebar-account').hidden,
      accountName: [document.querySelector('.sidebar-account-name').textContent, document.querySelector('.sidebar-account-name').title],
      sidebarLabel: document.querySelector('.sidebar-signout').getAttribute('aria-label'),
      practiceName: window.NORVI.practiceName,
      setupRequired: window.NORVI.setupRequired,
      context: { practice: window.NORVI.practiceContext.practice, site: window.NORVI.practiceContext.site },
      scope: window.NORVI.settingsScopeLabel('site'),
      siteSettings: window.NORVI.siteSettings,
    }));
    assert.deepEqual(shown, {
      actor: { userId: 'u_weber', groupId: 'praxis_nord', siteId: 'bs_markt', siteBsnr: '011111200', username: 'dr.weber' },
      frozen: true,
      identity: { licenseId: LICENSE, epoch: 1 },
      checking: false,
      userName: 'dr.weber',
      userShown: true,
      signOut: 'ghost-button user-signout',
      accountShown: true,
      accountName: ['dr.weber', 'dr.weber'],
      sidebarLabel: 'dr.weber abmelden',
      practiceName: 'Praxis Nord',
      setupRequired: false,
      context: {
        practice: { id: 'praxis_nord', name: 'Praxis Nord' },
        site: { id: 'bs_markt', name: 'Praxis Nord – Markt', bsnr: '011111200', canEdit: true },
      },
      scope: 'Gilt für die Praxis Nord – Markt · BSNR\u00a0011111200',
      siteSettings: { id: 'bs_markt', name: 'Praxis Nord – Markt', bsnr: '011111200', canEdit: true },
    });
    // The practice's only site is the session's already: it is listed, not bound again; then the
    // GDT panel reads the station's device, once the page has shown.
    await until(() => calls('connector_request').some((call) => call.path === '/v1/t2med/gdt/status'), 'the GDT status read');
    assert.deepEqual(calls('connector_request'), [
      { path: '/v1/t2med/practice', data: null },
      { path: '/v1/t2med/site-settings/options', data: null },
      { path: '/v1/t2med/gdt/status', data: null },
    ]);
    assert.deepEqual(calls('chart_select_site'), []);
    assert.deepEqual(calls('chart_status'), [{ groupId: 'praxis_nord', logout: false }]);
    await screenshot(page, 'session-hub-signed-in');
  });

  test('several practices: the first practice without the user\'s session is passed over', async () => {
    await signIn('praxis_sued');
    const calls = await recordCalls();
    const connection = await openHub();
    assert.equal(connection.licenseId, LICENSE);
    assert.deepEqual(calls('chart_status').map((args) => args.groupId), ['praxis_nord', 'praxis_sued']);
    const context = await page.evaluate(() => ({
      actor: window.NORVI.actor,
      practiceName: window.NORVI.practiceName,
      site: window.NORVI.practiceContext.site,
      gdtOpen: window.NORVI.practiceContext.capabilities.gdtOpen,
    }));
    assert.deepEqual(context, {
      actor: { userId: 'u_weber', groupId: 'praxis_sued', siteId: null, siteBsnr: null, username: 'dr.weber' },
      practiceName: 'Praxis Süd',
      // Two sites: none is the practice's own.
      site: null,
      gdtOpen: { state: 'unavailable', reason: 'gdt_not_configured' },
    });
  });

  test('no practice with a session, or one whose status fails, ends on the login page', async () => {
    await signIn(null);
    assert.equal(await openHub(), null);
    await waitForLogin();

    await signIn('praxis_sued');
    const calls = await recordCalls();
    await practice.script({ path: '/v1/t2med/chart-status', status: 500, body: { error: 'internal' } });
    assert.equal(await openHub(), null);
    await waitForLogin();
    // The later practice would have answered; it was never asked.
    assert.deepEqual(calls('chart_status'), [{ groupId: 'praxis_nord', logout: false }]);
  });

  test('without a saved connection the page goes to the start page', async () => {
    await signIn(null);
    await invoke('disconnect_connector', {});
    try {
      assert.equal(await openHub(), null);
      await page.waitForURL(/\/start\.html$/);
    } finally {
      await blankPage();
      await invoke('connect_connector', { id: THIS_PC, trustConfirmed: false });
    }
  });
});

describe('the lock', () => {
  // Subscribers of the hub's page note, in session storage (it outlives the page), what they saw
  // when the session view ended: the value handed over, actor and identity, and the guard's
  // answer to a command asked right then. The first subscriber throws; the lock goes on.
  async function watchLock() {
    await page.evaluate(() => {
      sessionStorage.removeItem('lock');
      window.NORVI.onConnection(() => {
        throw new Error('a faulty subscriber');
      });
      window.NORVI.onConnection((value) => {
        const seen = { value, actor: window.NORVI.actor, identity: window.NORVI.identity };
        window.NORVI.clearGdt().catch((error) => {
          sessionStorage.setItem('lock', JSON.stringify({ ...seen, guard: error.message }));
        });
      });
    });
  }
  const lockSeen = async () => {
    await page.waitForFunction(() => sessionStorage.getItem('lock') !== null);
    return page.evaluate(() => JSON.parse(sessionStorage.getItem('lock')));
  };
  const LOCKED = { value: null, actor: null, identity: null, guard: 'practice_session_changing' };

  test('logout from the top bar: confirmed, the session ends on the server and the login page opens', async () => {
    await signIn('praxis_nord');
    const calls = await recordCalls();
    await openHub();
    await watchLock();
    await page.click('.user-signout');
    const dialog = page.locator('dialog.nv-dialog');
    assert.match(await dialog.locator('.nv-dialog-header').textContent(), /Abmelden\?/);
    assert.match(await dialog.textContent(), /Der offene Nachrichtenentwurf wird verworfen\./);
    await screenshot(page, 'session-hub-logout-confirm');
    await dialog.locator('.nv-dialog-primary').click();
    await waitForLogin();
    assert.deepEqual(await lockSeen(), LOCKED);
    assert.deepEqual(calls('chart_status').slice(-1), [{ groupId: 'praxis_nord', logout: true }]);
    assert.equal((await chartRequests('/v1/t2med/chart-logout')).length, 1);
  });

  test('logout from the sidebar, declined: nothing is sent and the page stays', async () => {
    await signIn('praxis_nord');
    const calls = await recordCalls();
    await openHub();
    // The sidebar shows in the dashboard mode.
    await page.evaluate(() => document.body.classList.replace('compose-mode', 'dashboard-mode'));
    await page.click('.sidebar-signout');
    await page.locator('dialog.nv-dialog .nv-dialog-secondary').click();
    await page.waitForFunction(() => !document.querySelector('dialog.nv-dialog'));
    assert.equal(pathOf(), `/${HUB}`);
    assert.deepEqual(calls('chart_status').filter((args) => args.logout), []);
    assert.equal(await page.evaluate(() => document.body.classList.contains('auth-checking')), false);
  });

  test('the server ends the session: the watchdog brings the user to the login page within one period', async () => {
    await signIn('praxis_nord');
    await openHub();
    await watchLock();
    await endSessionsOnServer();
    await page.clock.runFor(WATCHDOG_MS);
    await waitForLogin();
    assert.deepEqual(await lockSeen(), LOCKED);
  });

  test('a logout confirmed while the watchdog locks sends nothing more', async () => {
    await signIn('praxis_nord');
    const calls = await recordCalls();
    await openHub();
    await page.click('.user-signout');
    await page.waitForSelector('dialog.nv-dialog');
    await endSessionsOnServer();
    await page.clock.runFor(WATCHDOG_MS);
    // The lock closes the dialog: the logout is never confirmed.
    await waitForLogin();
    assert.deepEqual(calls('chart_status').filter((args) => args.logout), []);
  });
});

// The simulator's server ends every chart session on its own.
async function endSessionsOnServer() {
  await practice.endSessions();
}

describe('the watchdog', () => {
  const weberAt = (actor) => ({ authenticated: true, actor: { userId: 'u_weber', username: 'dr.weber', ...actor } });
  const NORD = { groupId: 'praxis_nord', siteId: 'bs_markt', siteBsnr: '011111200' };

  test('another user, another site number, or a failing read: back to the login page', async () => {
    const answers = [
      ['another site number', { body: weberAt({ ...NORD, siteBsnr: '099999900' }) }],
      ['another user', { body: { ...weberAt(NORD), actor: { ...NORD, userId: 'u_lang', username: 'mfa.lang' } } }],
      ['another practice', { body: weberAt({ ...NORD, groupId: 'praxis_sued' }) }],
      ['signed out', { body: { authenticated: false } }],
      ['a failing read', { status: 503, body: { error: 'practice_scope_unverified' } }],
    ];
    for (const [name, answer] of answers) {
      await signIn('praxis_nord');
      await openHub();
      await practice.script({ path: '/v1/t2med/chart-status', ...answer });
      await page.clock.runFor(WATCHDOG_MS);
      await waitForLogin().catch(() => assert.fail(`${name}: still on ${pathOf()}`));
    }
  });

  test('a practice whose setup became required reloads the page', async () => {
    await signIn('praxis_nord');
    await openHub();
    await page.evaluate(() => {
      window.beforeReload = true;
    });
    await practice.script({ path: '/v1/t2med/chart-status', body: { ...weberAt(NORD), setupRequired: true } });
    const reloaded = page.waitForEvent('load');
    await page.clock.runFor(WATCHDOG_MS);
    await reloaded;
    assert.equal(pathOf(), `/${HUB}`);
    assert.equal(await page.evaluate(() => window.beforeReload), undefined);
    // The model's practice needs no setup: the page starts again as before.
    assert.equal((await page.evaluate(() => window.NORVI.ready)).authenticationEpoch, 1);
  });

  test('the same session keeps the page; an equal report keeps the practice context object', async () => {
    await signIn('praxis_sued');
    await openHub();
    await page.evaluate(() => {
      window.firstContext = window.NORVI.practiceContext;
    });
    // The page renders its practice context once it has taken a watchdog answer in; each
    // rendering notes whether the context object was still the first one.
    await page.evaluate(() => {
      window.contextKept = [];
      window.addEventListener('norvi:practice-context', () => {
        window.contextKept.push(window.NORVI.practiceContext === window.firstContext);
      });
    });
    await page.clock.runFor(WATCHDOG_MS);
    await page.waitForFunction(() => window.contextKept.length === 1);
    assert.equal(pathOf(), `/${HUB}`);
    assert.deepEqual(await page.evaluate(() => window.contextKept), [true]);

    const SUED = { groupId: 'praxis_sued', siteId: null, siteBsnr: null };
    const report = { version: 1, features: { gdtOpen: { state: 'available', reason: null } } };
    await practice.script({ path: '/v1/t2med/chart-status', body: { ...weberAt(SUED), capabilities: report } });
    await page.clock.runFor(WATCHDOG_MS);
    await page.waitForFunction(() => window.NORVI.practiceContext.capabilities.gdtOpen.state === 'available');
    assert.equal(await page.evaluate(() => window.NORVI.practiceContext === window.firstContext), false);
    assert.equal(pathOf(), `/${HUB}`);
  });
});

describe('GDT hand-over relay', () => {
  // The import state is the native side's; the page asks gdt_status, answered here. With `held`,
  // each answer after the page opened waits in `gdt.waiting` until the test calls it.
  async function gdtHub(groupId, { active = true, held = false } = {}) {
    await signIn(groupId);
    const gdt = { active: false, held: false, waiting: [], answered: 0 };
    await answerCommand(page, 'gdt_status', async () => {
      gdt.answered += 1;
      if (gdt.held) {
        await new Promise((resolve) => gdt.waiting.push(resolve));
      }
      return { value: { active: gdt.active } };
    });
    // Recorded before the answer above is given.
    const calls = await recordCalls();
    await openHub();
    await page.evaluate(() => {
      window.gdtEvents = [];
      window.addEventListener('norvi:gdt-import', (event) => window.gdtEvents.push({ import: event.detail }));
      window.addEventListener('norvi:gdt-open', (event) => window.gdtEvents.push({ open: event.detail ?? null }));
    });
    // With the capability the session start reads the state once; that read is answered
    // inactive and unheld before the case sets its own state.
    const practiceEntry = SCENARIO.practices.find((entry) => entry.id === groupId);
    if (practiceEntry.capabilities?.gdtOpen?.state === 'available') {
      await until(() => gdt.answered === 1, 'the session start\'s state read');
    }
    Object.assign(gdt, { active, held });
    return { calls, gdt };
  }
  // Hands the payloads to the page the way the native side emits `norvi-gdt`.
  const emit = (payloads) => page.evaluate((list) => {
    for (const payload of list) {
      window.__ORDALO__.event.__deliver('norvi-gdt', payload);
    }
  }, payloads);
  const events = () => page.evaluate(() => window.gdtEvents);
  // A bridge call the page makes now, answered: every call that an earlier event of the page
  // made was sent before it, so the recorded calls are complete.
  const callsSettled = () => page.evaluate(() => window.__ORDALO__.core.invoke('desktop_status'));

  test('the revision of each payload form; an active hand-over opens the composer', async () => {
    const { calls } = await gdtHub('praxis_nord', { active: false });
    // The events' reads count from the session start's own read.
    const asked = calls('gdt_status').length;
    await emit([7, { revision: -1 }, '7', { revision: 7 }, 0, 2 ** 53, null, 1.5]);
    const revisions = (await events()).map((event) => event.import.revision);
    assert.deepEqual(revisions, [7, null, null, 7, 0, null, null, null]);
    // Every event asks for the hand-over's state; none is active.
    await until(() => calls('gdt_status').length === asked + 8, 'eight state reads');
    assert.deepEqual(await events(), revisions.map((revision) => ({ import: { revision } })));

    await page.evaluate(() => {
      window.gdtEvents = [];
    });
    await answerCommand(page, 'gdt_status', { value: { active: true } });
    await emit([8]);
    await page.waitForFunction(() => window.gdtEvents.length === 2);
    assert.deepEqual(await events(), [{ import: { revision: 8 } }, { open: null }]);
  });

  test('of two quick events only the second one\'s check opens the composer', async () => {
    const { gdt } = await gdtHub('praxis_nord', { held: true });
    const opened = () => page.waitForFunction(() => window.gdtEvents.at(-1)?.open !== undefined);
    await emit([3, 4]);
    await until(() => gdt.waiting.length === 2, 'both checks');
    const [firstCheck, secondCheck] = gdt.waiting.splice(0);
    secondCheck();
    await opened();
    // The first check's answer comes last; a later hand-over, answered once the page asked,
    // closes the sequence, so an open that answer caused would stand before its import.
    firstCheck();
    await emit([5]);
    await until(() => gdt.waiting.length === 1, 'the later check');
    gdt.waiting.shift()();
    await opened();
    assert.deepEqual(await events(), [
      { import: { revision: 3 } }, { import: { revision: 4 } }, { open: null },
      { import: { revision: 5 } }, { open: null },
    ]);
  });

  test('without the capability gdtOpen the import is announced but nothing is opened', async () => {
    const { calls } = await gdtHub('praxis_sued');
    await emit([5]);
    await callsSettled();
    assert.deepEqual(await events(), [{ import: { revision: 5 } }]);
    assert.deepEqual(calls('gdt_status'), []);
  });

  test('while the setup is required nothing is announced', async () => {
    const { calls } = await gdtHub('praxis_neu');
    await emit([6]);
    await callsSettled();
    assert.deepEqual(await events(), []);
    assert.deepEqual(calls('gdt_status'), []);
  });
});

describe('the command guard and the request road', () => {
  // What each wrapper answers now, as its outcome: {value}, or {error} with the message of a
  // page refusal or the native side's string.
  const outcomes = () => page.evaluate(async () => {
    const outcome = (promise) => promise.then(
      (value) => ({ value: value === undefined ? null : 'answered' }),
      (error) => ({ error: error instanceof Error ? error.message : String(error) }),
    );
    const api = window.NORVI;
    const group = api.actor?.groupId ?? 'praxis_neu';
    return {
      chartLogin: await outcome(api.chartLogin(group, 'dr.weber', 'demo')),
      chartStatus: await outcome(api.chartStatus(group)),
      patientContext: await outcome(api.patientContext(group)),
      gdtStatus: await outcome(api.gdtStatus()),
      clearGdt: await outcome(api.clearGdt()),
      consumeGdt: await outcome(api.consumeGdt(group, 1)),
      configureGdtLaunch: await outcome(api.configureGdtLaunch()),
      fhirReadContext: await outcome(api.fhirReadContext()),
      saveAvvPdf: await outcome(api.saveAvvPdf({ base64: '', sha256: '' })),
      practiceProfile: await outcome(api.request('/v1/t2med/practice')),
      templates: await outcome(api.request('/v1/templates')),
      readSetting: await outcome(api.readSetting('templates')),
    };
  });

  test('while the setup is required only requests of the setup, chart status and the AVV save pass', async () => {
    await signIn('praxis_neu');
    const calls = await recordCalls();
    await openHub();
    assert.equal(await page.evaluate(() => window.NORVI.setupRequired), true);
    const setup = 'practice_setup_required';
    const seen = await outcomes();
    assert.deepEqual(
      Object.fromEntries(Object.entries(seen).filter(([, outcome]) => outcome.error === setup).map(([name]) => [name, true])),
      { chartLogin: true, patientContext: true, gdtStatus: true, clearGdt: true, consumeGdt: true, configureGdtLaunch: true, fhirReadContext: true, templates: true, readSetting: true },
    );
    assert.deepEqual(seen.chartStatus, { value: 'answered' });
    assert.deepEqual(seen.practiceProfile, { value: 'answered' });
    // The AVV save passes the guard; the native side answers for itself.
    assert.notEqual(seen.saveAvvPdf.error, setup);
    assert.deepEqual(calls('save_avv_pdf'), [{ base64: '', sha256: '' }]);
    assert.deepEqual(calls('chart_login'), []);
  });

  test('while the practice changes every wrapper and request is refused before the native side', async () => {
    await signIn('praxis_neu');
    const calls = await recordCalls();
    await openHub();
    await practice.hold('/v1/t2med/chart-switch');
    await page.evaluate(() => {
      window.upgrade = window.NORVI.upgradePractice().then(() => 'done', (error) => error.message);
    });
    await until(async () => (await chartRequests('/v1/t2med/chart-switch')).length === 1, 'the switch reaching the server');
    const before = calls('connector_request').length;
    const seen = await outcomes();
    for (const [name, outcome] of Object.entries(seen)) {
      assert.deepEqual(outcome, { error: 'practice_session_changing' }, name);
    }
    assert.equal(calls('connector_request').length, before);
    assert.deepEqual(await page.evaluate(() => window.NORVI.upgradePractice().catch((error) => error.message)), 'practice_session_changing');

    // The practice still needs its setup: the switch fails, the session is the same, the page stays.
    await practice.release('/v1/t2med/chart-switch');
    assert.equal(await page.evaluate(() => window.upgrade), 'practice_setup_required');
    assert.equal(pathOf(), `/${HUB}`);
    assert.deepEqual((await outcomes()).gdtStatus, { error: 'practice_setup_required' });
    assert.deepEqual(calls('chart_switch'), [{ groupId: 'praxis_neu' }]);
  });

  test('upgradePractice without a setup to leave is refused and sends nothing', async () => {
    await signIn('praxis_nord');
    const calls = await recordCalls();
    await openHub();
    assert.equal(await page.evaluate(() => window.NORVI.upgradePractice().catch((error) => error.message)), 'practice_session_changing');
    assert.deepEqual(calls('chart_switch'), []);
  });

  test('data undefined is a read, any object a write; the patient context sends only what it is given', async () => {
    await signIn('praxis_nord');
    const calls = await recordCalls();
    await openHub();
    await page.evaluate(async () => {
      const settle = (promise) => promise.catch(() => null);
      await settle(window.NORVI.request('/v1/t2med/practice'));
      await settle(window.NORVI.request('/v1/t2med/practice', {}));
      await settle(window.NORVI.readSetting('sender'));
      await settle(window.NORVI.saveSetting('sender', { version: 3 }));
      await settle(window.NORVI.patientContext('praxis_nord'));
      await settle(window.NORVI.patientContext('praxis_nord', undefined));
      await settle(window.NORVI.patientContext('praxis_nord', 'p_1'));
    });
    // After the profile, the site list and the GDT state; the settings go to the bound site.
    assert.deepEqual(calls('connector_request').slice(3), [
      { path: '/v1/t2med/practice', data: null },
      { path: '/v1/t2med/practice', data: {} },
      { path: '/v1/t2med/site-settings/sender?site=bs_markt', data: null },
      { path: '/v1/t2med/site-settings/sender?site=bs_markt', data: { version: 3 } },
    ]);
    assert.deepEqual(calls('patient_context'), [
      { groupId: 'praxis_nord' },
      { groupId: 'praxis_nord' },
      { groupId: 'praxis_nord', mailPatientId: 'p_1' },
    ]);
  });

  test('site-settings texts', async () => {
    const rows = await page.evaluate(() => [
      { code: 'site_settings_conflict' },
      { error: 'x site_settings_forbidden y' },
      new Error('refused: site_settings_read_only'),
      'site_settings_read_only',
      { code: null, error: 'site_settings_conflict' },
      'practice_scope_unverified',
      {},
    ].map((error) => window.NORVI.siteSettingsError(error) ?? null));
    assert.deepEqual(rows, [
      'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.',
      'Der Zugriff auf diese Einstellung wurde verweigert. Betriebsstätte und Berechtigung prüfen.',
      'Betriebsstätte nur lesbar.',
      'Betriebsstätte nur lesbar.',
      'Die Einstellung wurde inzwischen geändert. Neu laden und erneut prüfen.',
      null,
      null,
    ]);
  });
});

test('without the desktop bridge the page shows at once and no session starts', async () => {
  const preview = await openPage(practice, HUB, { bridge: false });
  try {
    const seen = await preview.page.evaluate(async () => ({
      ready: await window.NORVI.ready,
      checking: document.body.classList.contains('auth-checking'),
      native: window.NORVI.native,
      desktopMembers: ['actor', 'identity', 'setupRequired', 'practiceName', 'settingsScopeLabel', 'upgradePractice']
        .filter((member) => member in window.NORVI),
      userBlock: document.querySelector('.user-session'),
      request: await window.NORVI.request('/v1/t2med/practice').then(() => 'answered', () => 'failed'),
    }));
    assert.deepEqual(seen, { ready: null, checking: false, native: false, desktopMembers: [], userBlock: null, request: 'failed' });
  } finally {
    await preview.browser.close();
  }
});
