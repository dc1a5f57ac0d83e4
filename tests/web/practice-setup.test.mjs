// The practice setup page in Chromium through the browser host against the simulator: an
// unregistered practice registers with the mailed code, accepts its AVV and opens the workspace.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from './support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from './support/workspace.mjs';

const SITE = { id: 'bs_birke', name: 'Praxis am Birkenweg', bsnr: '741122300', street: 'Birkenweg', houseNumber: '7', postalCode: '69117', city: 'Heidelberg', country: 'DE', email: 'team@birke.de' };
const scenario = () => ({
  practices: [{
    id: 'praxis_birke', name: 'Praxis am Birkenweg', sites: [SITE], capabilities: allAvailable(),
    doctors: [{ roleId: 'r_lea', title: 'Dr.', firstName: 'Lea', lastName: 'Hoffmann', shortCode: 'LH', lanr: '123456701', siteIds: ['bs_birke'] }],
  }],
  users: [{ ...USER, practices: ['praxis_birke'] }],
  onboarding: { demoCode: '123456', practices: { praxis_birke: { registered: false } } },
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

test('an unregistered practice registers, accepts its AVV and reaches the workspace; no step is sent twice', async () => {
  await workspace.signIn();
  await page.goto(`${workspace.url}/practice-setup.html`);
  await page.locator('[data-panel="contact"]').waitFor();
  assert.equal(await page.inputValue('#representative'), 'Dr. Lea Hoffmann');
  assert.equal(await page.inputValue('#legal-address'), 'Birkenweg 7, 69117 Heidelberg');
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
  const paths = (await workspace.practice.requests()).map((request) => request.path);
  assert.equal(paths.filter((path) => path === '/v1/t2med/avv/accept').length, 1);
  assert.equal(paths.filter((path) => path.endsWith('/submit')).length, 1);
  assert.equal(paths.filter((path) => path === '/v1/t2med/onboarding/sync').length, 1);
  const state = await workspace.practice.control('GET', '/__sim/onboarding');
  assert.equal(state.praxis_birke.step, 'complete');
});
