// The practice setup page in Chromium through the browser host against the simulator: an
// unregistered practice registers with the mailed code, accepts its AVV and opens the workspace;
// the ways out at load, the enrolment route's single fallback, the remembered details and a new
// agreement version at the acceptance.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from '../support/workspace.mjs';

const SITE = { id: 'bs_birke', name: 'Praxis am Birkenweg', bsnr: '741122300', street: 'Birkenweg', houseNumber: '7', postalCode: '69117', city: 'Heidelberg', country: 'DE', email: 'team@birke.de' };
const scenario = ({ registered = false } = {}) => ({
  practices: [{
    id: 'praxis_birke', name: 'Praxis am Birkenweg', sites: [SITE], capabilities: allAvailable(),
    doctors: [{ roleId: 'r_lea', title: 'Dr.', firstName: 'Lea', lastName: 'Hoffmann', shortCode: 'LH', lanr: '123456701', siteIds: ['bs_birke'] }],
  }],
  users: [{ ...USER, practices: ['praxis_birke'] }],
  // Registered, its AVV still open; or not registered at all.
  onboarding: { demoCode: '123456', practices: { praxis_birke: registered ? { avvAccepted: false, setupComplete: false } : { registered: false } } },
});

let workspace;
let page;
let tripwire;
before(async () => {
  workspace = await startWorkspace({ scenario: scenario(), context: { viewport: { width: 1100, height: 900 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const RESUME = /\/index\.html\?mode=dashboard&onboarding=resume$/;
const DETAILS_KEY = 'ordalo-practice-setup-details';
const REMEMBERED = { legalName: 'Birkenweg Praxisgemeinschaft', legalAddress: 'Birkenweg 7, 69117 Heidelberg', representative: 'Dr. Lea Hoffmann', email: 'vertrag@birke.de', phone: '', role: 'Vertretungsberechtigte Person' };

// A fresh model with the user signed in, the remembered details of `remembered` (an entry or
// null), and the setup page opened; resolves with the request count before the page.
async function openSetup({ registered = false, remembered = null } = {}) {
  // A document of the page's origin that runs nothing: the page of the test before would leave
  // for the login once the fresh model has ended its session, and with it the sign-in below.
  await page.goto(`${workspace.url}/app-mark.svg`);
  await workspace.practice.loadScenario(scenario({ registered }));
  const mark = await requestCount();
  await workspace.signIn();
  await page.evaluate(([key, entry]) => {
    if (entry === null) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify({ ...entry, savedAt: Date.now() - entry.ageMs }));
  }, [DETAILS_KEY, remembered]);
  await page.goto(`${workspace.url}/practice-setup.html`);
  return mark;
}
const rememberedEntry = ({ ageMs = 3_600_000, groupId = 'praxis_birke' } = {}) =>
  ({ licenseId: 'LIC-DEMO-0001', groupId, ageMs, details: REMEMBERED });
// The simulator's request log runs on across tests: the requests after `mark` (a count).
const requestsSince = async (mark) => (await workspace.practice.requests()).slice(mark);
const requestCount = async () => (await workspace.practice.requests()).length;
const pathsSince = async (mark) => (await requestsSince(mark)).map((request) => request.path);
const errorOf = (name) => page.locator(`[data-panel="${name}"] .setup-error`);

// The contrast ratio of two CSS colours "rgb(r, g, b)", as WCAG computes it.
function contrast(one, two) {
  const luminance = (colour) => {
    const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((value) => {
      const channel = Number(value) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(one), luminance(two)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// What the setup page shares with the login page's card: the header's light title, navy
// links, the focused panel heading without a control's ring, the styled select.
async function setupLook() {
  return page.evaluate(() => {
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    const links = Array.from(document.querySelectorAll('[data-panel="contact"] a'), (link) => getComputedStyle(link).color);
    return {
      title: style('.setup-title').color,
      header: style('.login-brand').backgroundColor,
      links: [...new Set(links)],
      focused: document.activeElement?.id,
      headingOutline: style('#contact-heading').outlineStyle,
      selectLooksNative: ['auto', 'menulist'].includes(style('#role').appearance),
    };
  });
}

test('an unregistered practice registers, accepts its AVV and reaches the workspace; no step is sent twice', async () => {
  await workspace.signIn();
  await page.goto(`${workspace.url}/practice-setup.html`);
  await page.locator('[data-panel="contact"]').waitFor();
  assert.equal(await page.inputValue('#representative'), 'Dr. Lea Hoffmann');
  assert.equal(await page.inputValue('#legal-address'), 'Birkenweg 7, 69117 Heidelberg');
  const look = await setupLook();
  assert.ok(contrast(look.title, look.header) >= 4.5, `the header's title reads on the navy: ${look.title} on ${look.header}`);
  assert.deepEqual(look.links, ['rgb(11, 45, 91)'], 'the links are navy');
  assert.deepEqual([look.focused, look.headingOutline, look.selectLooksNative], ['contact-heading', 'none', false]);
  for (const [mode, width] of [['dashboard', 1100], ['compose', 680]]) {
    await page.setViewportSize({ width, height: 900 });
    await screenshot(page, `practice-setup-contact-${mode}`);
  }
  await page.setViewportSize({ width: 1100, height: 900 });
  await page.check('#authorized');
  await page.click('#send-code');
  await page.locator('[data-panel="verify"]').waitFor();
  // The field stops typing at six characters; a pasted longer code still reaches the check.
  await page.evaluate(() => document.getElementById('code').removeAttribute('maxlength'));
  const requestsBefore = (await workspace.practice.requests()).length;
  for (const code of ['12345', '1234567', '12a456']) {
    await page.fill('#code', code);
    await page.click('#confirm');
    assert.equal(await page.locator('[data-panel="verify"] .setup-error').textContent(),
      'Der Code ist falsch oder abgelaufen. Nach fünf Fehlversuchen fordern Sie bitte einen neuen Code an.');
  }
  assert.equal((await workspace.practice.requests()).length, requestsBefore);
  await page.fill('#code', ' 123456 ');
  await page.click('#confirm');
  await page.locator('#avv-preview').waitFor();
  assert.equal(await page.locator('#avv-preview').getAttribute('sandbox'), '');
  assert.match(await page.locator('#avv-site').textContent(), /^Betriebsstätte Praxis am Birkenweg · BSNR 741122300 · Fassung 1\.2$/);
  await screenshot(page, 'practice-setup-start');
  await page.check('#accept');
  await page.click('#finish');
  await page.waitForURL(/\/index\.html\?mode=dashboard$/);
  // The workspace says that the setup is done.
  await page.locator('.nv-notifications').getByText('Praxiseinrichtung abgeschlossen: Praxis am Birkenweg.').waitFor();
  const paths = (await workspace.practice.requests()).map((request) => request.path);
  assert.equal(paths.filter((path) => path === '/v1/t2med/avv/accept').length, 1);
  assert.equal(paths.filter((path) => path.endsWith('/submit')).length, 1);
  assert.equal(paths.filter((path) => path === '/v1/t2med/onboarding/sync').length, 1);
  const state = await workspace.practice.control('GET', '/__sim/onboarding');
  assert.equal(state.praxis_birke.step, 'complete');
});

test('a login whose profile names two practices is refused as not unique, with a reload', async () => {
  await workspace.practice.loadScenario(scenario());
  await workspace.signIn();
  const mark = await requestCount();
  const profile = { licenseId: 'LIC-DEMO-0001', groups: [{ id: 'praxis_birke', name: 'Birke', site_ids: [] }, { id: 'praxis_eiche', name: 'Eiche', site_ids: [] }], sites: [] };
  await workspace.practice.script({ path: '/v1/t2med/practice', body: profile });
  await page.goto(`${workspace.url}/practice-setup.html`);
  await errorOf('loading').waitFor();
  assert.equal(await errorOf('loading').textContent(), 'Für diese Anmeldung ist keine eindeutige Praxis gewählt. Bitte wählen Sie in Ordalo zuerst die Praxis aus.');
  assert.deepEqual([await page.isVisible('#reload'), await page.textContent('#loading-heading')], [true, 'Praxisdaten konnten nicht geladen werden']);
  assert.equal((await pathsSince(mark)).includes('/v1/t2med/onboarding/status'), false);
});

test('a registered practice whose setup is complete goes straight to the resume address', async () => {
  await workspace.practice.loadScenario(scenario({ registered: true }));
  await workspace.signIn();
  const mark = await requestCount();
  await workspace.practice.script({ path: '/v1/t2med/onboarding/status', body: { registered: true, accessRequired: false, avvAccepted: true, setupComplete: true } });
  await page.goto(`${workspace.url}/practice-setup.html`);
  await page.waitForURL(RESUME);
  // The workspace reads its AVV view; nothing was prepared for an acceptance.
  assert.equal((await pathsSince(mark)).includes('/v1/t2med/avv/prepare'), false);
});

test('a first challenge the licence server does not confirm is repeated once on the registration route, which the later steps keep', async () => {
  await openSetup();
  await page.locator('[data-panel="contact"]').waitFor();
  const mark = await requestCount();
  await workspace.practice.script({ path: '/v1/t2med/enrollment/email-challenge', status: 403, code: 'enrollment_requires_review' });
  await page.check('#authorized');
  await page.click('#send-code');
  await page.locator('[data-panel="verify"]').waitFor();
  await page.fill('#code', '123456');
  await page.click('#confirm');
  await page.locator('#avv-preview').waitFor();
  const enrolment = (await pathsSince(mark)).filter((path) => /\/(enrollment|registration)\/(email-challenge|email-confirm|submit)$/.test(path));
  assert.deepEqual(enrolment, [
    '/v1/t2med/enrollment/email-challenge', '/v1/registration/email-challenge', '/v1/registration/email-confirm', '/v1/registration/submit',
  ]);
});

test('remembered details count only within 720 hours and for the same practice', async () => {
  const rows = [
    { name: 'an hour old', entry: rememberedEntry(), legalName: REMEMBERED.legalName, email: REMEMBERED.email },
    { name: 'older than 720 hours', entry: rememberedEntry({ ageMs: 720 * 3_600_000 + 60_000 }), legalName: 'Praxis am Birkenweg', email: 'team@birke.de' },
    { name: 'of another practice', entry: rememberedEntry({ groupId: 'praxis_eiche' }), legalName: 'Praxis am Birkenweg', email: 'team@birke.de' },
  ];
  for (const { name, entry, legalName, email } of rows) {
    await openSetup({ remembered: entry });
    await page.locator('[data-panel="contact"]').waitFor();
    assert.deepEqual([await page.inputValue('#legal-name'), await page.inputValue('#email')], [legalName, email], name);
  }
});

test('a new agreement version at the acceptance prepares a new snapshot, clears the tick and asks again', async () => {
  const mark = await openSetup({ registered: true, remembered: rememberedEntry() });
  await page.locator('#avv-preview').waitFor();
  assert.match(await page.textContent('#avv-site'), / · Fassung 1\.2$/);
  await workspace.practice.control('POST', '/__sim/avv/version', { version: '1.3' });
  await page.check('#accept');
  await page.click('#finish');
  await errorOf('start').waitFor();
  assert.equal(await errorOf('start').textContent(), 'Es gibt eine neue Vertragsfassung. Sie wurde neu erstellt; bitte bestätigen Sie erneut.');
  assert.equal(await page.isChecked('#accept'), false);
  assert.match(await page.textContent('#avv-site'), / · Fassung 1\.3$/);
  const requests = await requestsSince(mark);
  const prepared = requests.filter((request) => request.path === '/v1/t2med/avv/prepare').map((request) => JSON.parse(request.body).id);
  assert.equal(prepared.length, 2);
  assert.notEqual(prepared[0], prepared[1]);
  assert.equal(requests.filter((request) => request.path === '/v1/t2med/avv/accept').length, 1);

  await page.check('#accept');
  await page.click('#finish');
  await page.waitForURL(/\/index\.html\?mode=dashboard$/);
  const accepted = (await requestsSince(mark)).filter((request) => request.path === '/v1/t2med/avv/accept').map((request) => JSON.parse(request.body).id);
  assert.deepEqual(accepted, [prepared[0], prepared[1]]);
});
