// The login page in Chromium through the browser host, against the practice-server simulator:
// the saved connection, the credential store and the request proxy are the real ones; the
// simulator's scripted answers give the practice profile, the users and the registration and
// practice start states each case needs. The T2med chart commands are answered by the test
// (`chart`), which records what the page sent them.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/chromium.mjs';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { startPracticeHost } from '../support/practice-host.mjs';

const THIS_PC = 'https://127.0.0.1:4004';
const GROUP = 'praxis_markt';
const memoryKey = `norvi.last-login.v1:${JSON.stringify([THIS_PC, 'LIC-7'])}`;

let practice;
let browser;
let page;

before(async () => {
  practice = await startPracticeHost({ thisPc: true });
  ({ page, browser } = await openPage(practice, 'about:blank'));
  // Saves the connection to this PC's server, as the start page does.
  await page.goto(`${practice.url}/start.html`);
  await page.evaluate(() => window.NORVIStartup);
  await page.evaluate((id) => window.__ORDALO__.core.invoke('connect_connector', { id, trustConfirmed: false }), THIS_PC);
});
after(async () => {
  await browser?.close();
  await practice?.close();
});

// A signed-in answer for `username` in `groupId`.
const signedIn = (username, groupId = GROUP, more = {}) => ({
  authenticated: true,
  actor: { userId: `u-${username}`, groupId, username },
  ...more,
});

// The chart commands' answers for the next page load, and the arguments the page sent them.
const chart = {
  calls: [],
  answers: {},
  async install() {
    this.calls = [];
    for (const name of ['chart_status', 'chart_login', 'chart_switch']) {
      await answerCommand(page, name, async (args) => {
        this.calls.push({ name, args });
        const answer = this.answers[name];
        return typeof answer === 'function' ? answer(args) : answer;
      });
    }
  },
  sent(name) {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  },
};

const noSession = { value: { authenticated: false, configured: true } };

// Opens the login page with the practice's profile and users (null: the page will not read
// them), a remembered login (or none) and no valid T2med session.
async function openLogin({ groups = [{ id: GROUP, name: 'Praxis am Markt' }], users = [{ username: 'anna.berger' }, { username: 'ben.klein' }], remembered, chartAnswers = {} } = {}) {
  // A workspace that the last case reached goes back to the login by itself once its start has
  // failed (the stand-in chart login left no session on the native side): that move is awaited,
  // so that it and the one below cannot cut each other short.
  if (new URL(page.url()).pathname === '/index.html') {
    await page.waitForURL(/\/login\.html$/);
  }
  // Any document of the origin gives the storage; a style sheet runs no start routine. Until the
  // last case's page has gone, it keeps the answers it was given.
  await page.goto(`${practice.url}/login.css`);
  resetCommands(page);
  await page.evaluate(([key, value]) => {
    if (value) {
      localStorage.setItem(key, JSON.stringify(value));
    } else {
      localStorage.removeItem(key);
    }
  }, [memoryKey, remembered]);
  await practice.script({ path: '/v1/t2med/practice', body: { groups, licenseId: 'LIC-7' } });
  if (users !== null) {
    await practice.script({ path: '/v1/t2med/login-users', body: { users } });
  }
  chart.answers = { chart_status: noSession, ...chartAnswers };
  await chart.install();
  await page.goto(`${practice.url}/login.html`);
  // A page that routes on by itself leaves before its start routine can be awaited.
  await page.evaluate(() => window.NORVILogin).catch((error) => {
    if (!/Execution context was destroyed/.test(error.message)) {
      throw error;
    }
  });
}

const form = () =>
  page.evaluate(() => ({
    options: Array.from(document.querySelectorAll('#username option'), (option) => [option.value, option.textContent]),
    selected: document.getElementById('username').value,
    manualShown: !document.getElementById('manual-user-field').hidden,
    manualRequired: document.getElementById('manual-username').required,
    manual: document.getElementById('manual-username').value,
    password: document.getElementById('password').value,
    focused: document.activeElement?.id ?? null,
    status: document.getElementById('status').textContent,
  }));

async function signIn(username, password = 'geheim') {
  await page.selectOption('#username', username);
  await page.fill('#password', password);
  await page.click('#submit');
}

describe('choosing the user', () => {
  test('offers the practice\'s users without T2med\'s service users and preselects the remembered one', async () => {
    await openLogin({
      users: [
        { username: 'anna.berger' },
        { username: ' T2System ' },
        { username: 't2backup' },
        { username: '   ' },
        { username: 'x'.repeat(121) },
        { username: 42 },
        { username: 'ben.klein' },
      ],
      remembered: { groupId: GROUP, username: 'ANNA.Berger' },
    });
    assert.deepEqual(await form(), {
      options: [['', 'Benutzer auswählen'], ['anna.berger', 'anna.berger'], ['ben.klein', 'ben.klein'], [':manual:', 'Benutzername manuell eingeben']],
      selected: 'anna.berger',
      manualShown: false,
      manualRequired: false,
      manual: '',
      password: '',
      focused: 'password',
      status: '',
    });
    assert.deepEqual(chart.sent('chart_status'), [{ groupId: GROUP, logout: false }]);
    await screenshot(page, 'login-remembered-user');
  });

  test('a remembered user of another practice, or one of 121 characters, is not preselected', async () => {
    for (const remembered of [{ groupId: 'praxis_alt', username: 'anna.berger' }, { groupId: GROUP, username: 'a'.repeat(121) }]) {
      await openLogin({ remembered });
      const shown = await form();
      assert.equal(shown.selected, '', JSON.stringify(remembered).slice(0, 40));
      assert.equal(shown.focused, 'username');
    }
  });

  test('without a usable list only typing is offered, preselected and required', async () => {
    await openLogin({ users: [{ username: 't2system' }], remembered: { groupId: GROUP, username: 'carla.dorn' } });
    assert.deepEqual(await form(), {
      options: [[':manual:', 'Benutzername manuell eingeben']],
      selected: ':manual:',
      manualShown: true,
      manualRequired: true,
      manual: 'carla.dorn',
      password: '',
      focused: 'manual-username',
      status: 'Keine Benutzer gefunden; bitte geben Sie Ihren T2med-Benutzernamen manuell ein.',
    });
    await screenshot(page, 'login-manual-user');
  });

  test('an unreadable list says so and still lets the user type the name', async () => {
    await practice.script({ path: '/v1/t2med/login-users', status: 500, body: { error: 'internal' } });
    await openLogin({ users: null });
    const shown = await form();
    assert.equal(shown.status, 'Benutzerliste nicht verfügbar; bitte geben Sie Ihren T2med-Benutzernamen manuell ein.');
    assert.equal(shown.selected, ':manual:');
  });

  test('changing the user clears the password', async () => {
    await openLogin();
    await page.selectOption('#username', 'anna.berger');
    await page.fill('#password', 'geheim');
    await page.selectOption('#username', 'ben.klein');
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'password');
  });

  // The product's web view has no customisable select: there the arrow keys step through the
  // closed select and fire "change" at each step. Chromium's customisable select opens its picker
  // instead, so the select is given the classic look that steps as the product's does.
  test('arrow keys step through the closed select and keep the focus; Enter moves it on', async () => {
    await openLogin();
    await page.$eval('#username', (select) => {
      select.style.appearance = 'auto';
    });
    await page.focus('#username');
    const steps = [['ArrowDown', 'anna.berger'], ['ArrowDown', 'ben.klein'], ['ArrowDown', ':manual:'], ['ArrowUp', 'ben.klein']];
    for (const [key, selected] of steps) {
      await page.$eval('#password', (field) => {
        field.value = 'geheim';
      });
      await page.keyboard.press(key);
      const shown = await form();
      assert.deepEqual([shown.selected, shown.focused, shown.password], [selected, 'username', ''], key);
    }
    await page.keyboard.press('Enter');
    assert.equal((await form()).focused, 'password');
    await page.focus('#username');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(await form().then(({ selected, focused, manualShown }) => [selected, focused, manualShown]),
      [':manual:', 'manual-username', true]);
  });
});

describe('the practice profile decides the group', () => {
  const named = [{ id: 'praxis_a', name: 'Praxis A' }, { id: 'praxis_b', name: 'Praxis B' }];
  test('several named groups without a remembered one stop with the administrator text', async () => {
    await openLogin({ groups: named, users: null });
    assert.equal((await form()).status,
      'Dieser Ordalo Server benötigt eine gespeicherte Praxiszuordnung. Bitte wenden Sie sich an Ihren Administrator.');
    assert.deepEqual(chart.sent('chart_status').map((args) => args.groupId), ['praxis_a', 'praxis_b']);
    assert.equal(await page.isDisabled('#submit'), true);
  });

  test('several named groups send the remembered one; with an unnamed group the group stays empty', async () => {
    const rows = [[named, 'praxis_b'], [[{ id: 'praxis_a', name: 'Praxis A' }, { id: 'praxis_b', name: ' ' }], '']];
    for (const [groups, sentGroup] of rows) {
      await openLogin({ groups, remembered: { groupId: 'praxis_b', username: 'anna.berger' }, chartAnswers: { chart_login: { error: 'Anmeldung fehlgeschlagen.' } } });
      await signIn('anna.berger');
      await page.waitForFunction(() => !document.getElementById('submit').disabled);
      assert.equal(chart.sent('chart_login')[0].groupId, sentGroup);
    }
  });

  test('no groups, and a server whose login is not set up, stop with their texts', async () => {
    await openLogin({ groups: [], users: null });
    assert.equal((await form()).status, 'Keine Praxiszuordnung gefunden. Bitte wenden Sie sich an Ihren Administrator.');
    await openLogin({ users: null, chartAnswers: { chart_status: { value: { authenticated: false } } } });
    assert.equal((await form()).status, 'Die Anmeldung ist noch nicht eingerichtet. Bitte wenden Sie sich an Ihren Administrator.');
  });
});

describe('signing in', () => {
  test('a typed user signs in, and the password field is empty while chart_login runs', async () => {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    await openLogin({
      users: [],
      chartAnswers: { chart_login: async () => held.then(() => ({ value: signedIn('carla.dorn', GROUP, { setupRequired: true }) })) },
    });
    await page.fill('#manual-username', '  carla.dorn ');
    await page.fill('#password', 'geheim');
    await page.click('#submit');
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Anmeldung wird geprüft …');
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.isDisabled('#submit'), true);
    release();
    await page.waitForURL(/\/practice-setup\.html$/);
    assert.deepEqual(chart.sent('chart_login'), [{ groupId: GROUP, username: 'carla.dorn', password: 'geheim' }]);
    assert.deepEqual(JSON.parse(await page.evaluate((key) => localStorage.getItem(key), memoryKey)),
      { groupId: GROUP, username: 'carla.dorn' });
  });

  test('after a refused login the password field is empty, the text mapped and the form usable again', async () => {
    const rows = [
      ['T2med hat die Anmeldung abgelehnt. Benutzer, Passwort oder T2med-Berechtigung prüfen.',
        'T2med hat die Anmeldung abgelehnt. Bitte prüfen Sie Benutzer, Passwort oder T2med-Berechtigung.'],
      ['T2med-Station konnte nicht eindeutig zugeordnet werden. T2med auf diesem Arbeitsplatz öffnen und erneut versuchen.',
        'T2med-Station nicht erkannt. Bitte öffnen Sie T2med auf diesem Arbeitsplatz und versuchen Sie es erneut.'],
      ['Verbindung geändert. Erneut anmelden.', 'Verbindung geändert. Bitte melden Sie sich erneut an.'],
      ['etwas Unbekanntes', 'Anmeldung fehlgeschlagen. Bitte T2med-Benutzer und Passwort prüfen.'],
    ];
    for (const [native, shown] of rows) {
      await openLogin({ chartAnswers: { chart_login: { error: native } } });
      await signIn('anna.berger', 'falsch');
      await page.waitForFunction(() => !document.getElementById('submit').disabled);
      const state = await form();
      assert.equal(state.password, '', native);
      assert.equal(state.status, shown, native);
    }
    await screenshot(page, 'login-refused');
  });

  test('a refusal in the answer itself, and an answer without identity, are refused', async () => {
    const rows = [
      [{ authenticated: false, error: 'no_groups' }, 'Keine Praxiszuordnung gefunden. Bitte wenden Sie sich an Ihren Administrator.'],
      [{ authenticated: true, actor: { userId: 'u-1' } }, 'Anmeldung fehlgeschlagen. Bitte T2med-Benutzer und Passwort prüfen.'],
      [signedIn('anna.berger', GROUP, { practiceChoices: [] }),
        'Für diesen T2med-Benutzer ist keine Praxis freigeschaltet. Bitte wenden Sie sich an Ihren Administrator.'],
      [signedIn('anna.berger', GROUP, { practiceChoices: [{ id: GROUP, name: 'A' }, { id: GROUP, name: 'B' }] }),
        'Die Praxiszuordnung konnte nicht geprüft werden. Bitte wenden Sie sich an Ihren Administrator.'],
      [signedIn('anna.berger', GROUP, { practiceChoices: [{ id: 'praxis_x', name: 'X' }, { id: 'praxis_y', name: 'Y' }] }),
        'Die Praxiszuordnung konnte nicht geprüft werden. Bitte wenden Sie sich an Ihren Administrator.'],
      [signedIn('anna.berger', GROUP, { practiceChoices: [{ id: GROUP, name: ' ' }, { id: 'praxis_y', name: 'Y' }] }),
        'Die Praxiszuordnung konnte nicht geprüft werden. Bitte wenden Sie sich an Ihren Administrator.'],
    ];
    for (const [answer, shown] of rows) {
      await openLogin({ chartAnswers: { chart_login: { value: answer } } });
      await signIn('anna.berger');
      await page.waitForFunction(() => !document.getElementById('status').textContent.endsWith('…'));
      assert.equal((await form()).status, shown, JSON.stringify(answer).slice(0, 80));
      assert.equal(await page.inputValue('#password'), '');
    }
  });

  test('without a chosen user nothing is sent', async () => {
    await openLogin();
    await page.click('#submit');
    assert.equal((await form()).status, 'Bitte einen T2med-Benutzer auswählen.');
    assert.deepEqual(chart.sent('chart_login'), []);
  });
});

describe('routing after the login', () => {
  const REGISTRATION = '/v1/registration/connector-status';
  const ONBOARDING = '/v1/t2med/onboarding/status';
  const complete = { registered: true, avvAccepted: true, setupComplete: true };
  const rows = [
    ['setup required', { setupRequired: true }, [], /\/practice-setup\.html$/],
    ['one practice choice', { practiceChoices: [{ id: GROUP, name: 'Praxis am Markt' }] }, [], /\/index\.html\?mode=dashboard$/],
    ['registration all missing', {},
      [[REGISTRATION, { body: { registered: false, groups: [{ known: false }, { known: true, registrationState: 'missing' }] } }]],
      /\/practice-setup\.html$/],
    ['registered, start not complete', {},
      [[REGISTRATION, { body: { registered: true } }], [ONBOARDING, { body: { registered: true, avvAccepted: false } }]],
      /\/practice-setup\.html$/],
    ['start complete', {},
      [[REGISTRATION, { body: { registered: true } }], [ONBOARDING, { body: complete }], ['/v1/t2med/sms/options', { body: {} }]],
      /\/index\.html\?mode=dashboard$/],
    ['access required', {},
      [[REGISTRATION, { body: { registered: true } }], [ONBOARDING, { body: { ...complete, accessRequired: true } }]],
      /\/index\.html\?mode=dashboard&onboarding=resume$/],
    ['start unconfirmed', {},
      [[REGISTRATION, { status: 500, body: { error: 'internal' } }], [ONBOARDING, { status: 500, body: { error: 'internal' } }]],
      /\/index\.html\?mode=dashboard&onboarding=resume$/],
  ];
  // The practice start paths need the T2med session that a real chart login leaves on the
  // native side; the test answers them in the proxy's place.
  const SESSION_PATHS = [ONBOARDING, '/v1/t2med/sms/options'];
  for (const [name, answer, scripts, address] of rows) {
    test(name, async () => {
      await openLogin({ chartAnswers: { chart_login: { value: signedIn('anna.berger', GROUP, answer) } } });
      const answered = Object.fromEntries(scripts.filter(([path]) => SESSION_PATHS.includes(path)));
      await answerCommand(page, 'connector_request', ({ path }) => {
        const scripted = answered[path];
        if (!scripted) {
          return undefined;
        }
        return scripted.status ? { error: 'onboarding_status_unavailable' } : { value: scripted.body };
      });
      for (const [path, scripted] of scripts.filter(([path]) => !SESSION_PATHS.includes(path))) {
        await practice.script({ path, ...scripted });
      }
      await signIn('anna.berger');
      await page.waitForURL(address);
    });
  }

  test('a session still valid at start skips the forms', async () => {
    // The setup page may move on by itself once it runs, even before the login page's opening
    // has been awaited; the address the login chose is the one it went to.
    const toSetup = page.waitForEvent('framenavigated',
      { predicate: (frame) => frame === page.mainFrame() && /\/practice-setup\.html$/.test(frame.url()) });
    await openLogin({ users: null, chartAnswers: { chart_status: { value: signedIn('anna.berger', GROUP, { setupRequired: true }) } } });
    await toSetup;
  });

  test('without a saved connection the page goes back to the start page', async () => {
    await page.evaluate(() => window.__ORDALO__.core.invoke('disconnect_connector'));
    await page.goto(`${practice.url}/login.html`);
    await page.waitForURL(/\/start\.html$/);
    await page.evaluate(() => window.NORVIStartup);
    await page.evaluate((id) => window.__ORDALO__.core.invoke('connect_connector', { id, trustConfirmed: false }), THIS_PC);
  });
});

describe('choosing the practice', () => {
  const choices = (count) =>
    Array.from({ length: count }, (_, index) => ({ id: `praxis_${index + 1}`, name: `Praxis ${index + 1}`, bsnr: `1234567${index}` }));

  async function signInWith(practiceChoices, chartAnswers = {}) {
    await openLogin({ chartAnswers: { chart_login: { value: signedIn('anna.berger', 'praxis_1', { practiceChoices }) }, ...chartAnswers } });
    await signIn('anna.berger');
    await page.waitForSelector('#practice-login:not([hidden])');
  }

  const list = () => page.locator('#login-practice .ui-choice-list');
  const scrolls = () => list().evaluate((element) => element.classList.contains('ui-choice-list--scroll'));

  test('two choices: a plain list; opening the other practice switches to it', async () => {
    await signInWith(choices(2), { chart_switch: { value: signedIn('anna.berger', 'praxis_2') } });
    assert.equal(await page.textContent('#title'), 'Praxis auswählen');
    assert.equal(await page.textContent('#login-identity'), 'Angemeldet als anna.berger. Ihr Benutzer hat Zugriff auf mehrere Praxen.');
    assert.equal(await page.isHidden('#login'), true);
    assert.equal(await scrolls(), false);
    assert.equal(await list().locator('input[type="radio"]').count(), 2);
    assert.equal(await page.isDisabled('#practice-submit'), true);
    await screenshot(page, 'login-practice-choice-2');

    await list().locator('input[value="praxis_2"]').check();
    assert.equal(await page.isDisabled('#practice-submit'), false);
    await page.click('#practice-submit');
    await page.waitForURL(/\/index\.html\?mode=dashboard$/);
    assert.deepEqual(chart.sent('chart_switch'), [{ groupId: 'praxis_2' }]);
  });

  test('seven choices: the scrolling list', async () => {
    await signInWith(choices(7));
    assert.equal(await scrolls(), true);
    assert.equal(await list().locator('input[type="radio"]').count(), 7);
    await screenshot(page, 'login-practice-choice-7');
  });

  test('six choices do not scroll; the actor\'s own practice is confirmed by its status, another user refused', async () => {
    await signInWith(choices(6));
    assert.equal(await scrolls(), false);
    chart.answers.chart_status = { value: signedIn('ben.klein', 'praxis_1') };
    await list().locator('input[value="praxis_1"]').check();
    await page.click('#practice-submit');
    await page.waitForFunction(() => !document.getElementById('practice-submit').disabled);
    assert.equal(await page.textContent('#status'), 'Die Praxiszuordnung konnte nicht geprüft werden. Bitte wenden Sie sich an Ihren Administrator.');
    assert.deepEqual(chart.sent('chart_switch'), []);
    assert.deepEqual(chart.sent('chart_status').at(-1), { groupId: 'praxis_1', logout: false });
  });
});

// The same page with the real T2med chart commands, answered by the simulator's model of the
// practice server: its users, their practices and the chart sessions.
describe('with the real chart commands', () => {
  let real;
  let realBrowser;
  let realPage;
  const practices = (count) =>
    Array.from({ length: count }, (_, index) => ({
      id: `praxis_${index + 1}`,
      name: `Praxis ${index + 1}`,
      sites: [{ id: `bs_${index + 1}`, name: `Standort ${index + 1}`, bsnr: `72123450${index}` }],
    }));
  const scenario = (count) => ({
    practices: practices(count),
    users: [
      { userId: 'u_weber', username: 'dr.weber', password: 'demo', practices: practices(count).map(({ id }) => id) },
      { userId: 'u_schulz', username: 'mfa.schulz', password: 'demo', practices: ['praxis_1'] },
    ],
  });

  before(async () => {
    real = await startPracticeHost({ thisPc: true, t2med: true });
    ({ page: realPage, browser: realBrowser } = await openPage(real, 'start.html'));
    await realPage.evaluate(() => window.NORVIStartup);
    await realPage.evaluate((id) => window.__ORDALO__.core.invoke('connect_connector', { id, trustConfirmed: false }), THIS_PC);
  });
  after(async () => {
    await realBrowser?.close();
    await real?.close();
  });

  // With several practices on the server the page needs the practice remembered from the last
  // login on this workstation.
  async function openRealLogin(count) {
    await real.loadScenario(scenario(count));
    await realPage.goto(`${real.url}/login.css`);
    await realPage.evaluate(([key, value]) => localStorage.setItem(key, JSON.stringify(value)),
      [`norvi.last-login.v1:${JSON.stringify([THIS_PC, 'LIC-DEMO-0001'])}`, { groupId: 'praxis_1', username: 'dr.weber' }]);
    await realPage.goto(`${real.url}/login.html`);
    await realPage.evaluate(() => window.NORVILogin);
  }

  async function signInAs(username, password) {
    await realPage.selectOption('#username', username);
    await realPage.fill('#password', password);
    await realPage.click('#submit');
  }

  test('the password field is empty while chart_login runs and after a refusal', async () => {
    await openRealLogin(1);
    await real.hold('/v1/t2med/chart-login');
    await signInAs('mfa.schulz', 'falsch');
    await realPage.waitForFunction(() => document.getElementById('status').textContent === 'Anmeldung wird geprüft …');
    assert.equal(await realPage.inputValue('#password'), '');
    await real.release('/v1/t2med/chart-login');
    await realPage.waitForFunction(() => !document.getElementById('submit').disabled);
    assert.equal(await realPage.inputValue('#password'), '');
    assert.notEqual(await realPage.textContent('#status'), 'Anmeldung wird geprüft …');
    await screenshot(realPage, 'login-real-refused');
  });

  test('two practices: the choice, and the switch to the other one reaches the workspace', async () => {
    await openRealLogin(2);
    await signInAs('dr.weber', 'demo');
    await realPage.waitForSelector('#practice-login:not([hidden])');
    const list = realPage.locator('#login-practice .ui-choice-list');
    assert.equal(await list.locator('input[type="radio"]').count(), 2);
    assert.equal(await list.evaluate((element) => element.classList.contains('ui-choice-list--scroll')), false);
    assert.equal(await realPage.textContent('#login-identity'), 'Angemeldet als dr.weber. Ihr Benutzer hat Zugriff auf mehrere Praxen.');
    await screenshot(realPage, 'login-real-practice-choice-2');
    await list.locator('input[value="praxis_2"]').check();
    await realPage.click('#practice-submit');
    await realPage.waitForURL(/\/index\.html\?mode=dashboard$/);
  });

  test('seven practices: the scrolling list', async () => {
    await openRealLogin(7);
    await signInAs('dr.weber', 'demo');
    await realPage.waitForSelector('#practice-login:not([hidden])');
    const list = realPage.locator('#login-practice .ui-choice-list');
    assert.equal(await list.locator('input[type="radio"]').count(), 7);
    assert.equal(await list.evaluate((element) => element.classList.contains('ui-choice-list--scroll')), true);
    await screenshot(realPage, 'login-real-practice-choice-7');
  });

  test('one practice: the login reaches the workspace, and a session still valid skips the forms next time', async () => {
    await openRealLogin(1);
    await signInAs('mfa.schulz', 'demo');
    await realPage.waitForURL(/\/index\.html\?mode=dashboard$/);
    // The next visit finds the session still valid and skips the forms.
    await realPage.goto(`${real.url}/login.html`);
    await realPage.waitForURL(/\/index\.html\?mode=dashboard$/);
  });
});
