// The settings category "Datenschutz & AVV" in Chromium through the browser host, against the
// simulator's onboarding and AVV areas: the context check, the site choice, an archived older
// version, the prepare/accept path with its lost answer, and the verified PDF download.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from '../support/workspace.mjs';

const MITTE = { id: 'bs_mitte', name: 'Praxis Mitte', bsnr: '721234500', phone: '0621 1', street: 'Hauptstraße', houseNumber: '1', postalCode: '68159', city: 'Mannheim', country: 'DE', email: 'mitte@example.de' };
const NORD = { id: 'bs_nord', name: 'Zweigpraxis Nord', bsnr: '721234600', street: 'Nordweg', houseNumber: '2', postalCode: '68169', city: 'Mannheim', email: 'nord@example.de' };
const ACCEPTED_11 = { id: '6f1c2a9e-3b7d-4e58-9a41-0c2d7e5b8f13', siteId: 'bs_mitte', version: '1.1', acceptedAt: '2026-03-02T09:14:00Z', legalName: 'Praxis Mitte GbR', representative: 'Dr. Weber' };
const UNAVAILABLE = 'AVV-Status nicht verfügbar. Bitte den Status erneut prüfen. Falls das Problem bleibt, wenden Sie sich an Ihren Administrator.';
const UNVERIFIED = 'PDF konnte nicht sicher geprüft werden. Es wurde keine Datei gespeichert. Bitte den Status prüfen und erneut bewusst herunterladen.';

// One practice with two sites; `unscoped` leaves the workspace without a site binding, so that
// the view offers both sites.
function scenario({ sites = [MITTE, NORD], acceptances = [], unscoped = true, user = {} } = {}) {
  return {
    reportsPracticeChoices: !unscoped,
    practices: [{ id: 'praxis_sonnenhof', name: 'Sonnenhof', sites, capabilities: allAvailable() }],
    users: [{ ...USER, practices: ['praxis_sonnenhof'], ...user }],
    onboarding: { demoCode: '123456' },
    avv: { acceptances: { praxis_sonnenhof: acceptances } },
  };
}

let workspace;
let page;
let tripwire;

before(async () => {
  workspace = await startWorkspace({ scenario: scenario(), context: { viewport: { width: 1200, height: 900 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const status = () => page.locator('#avv-status').textContent();
async function openAvv(model, { clock = false } = {}) {
  resetCommands(page);
  await workspace.practice.loadScenario(model);
  if (clock) await page.clock.install();
  await workspace.finishTour();
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('settings'));
  await page.click('#settings-tab-avv');
  await page.waitForFunction(() => !['Zentralen AVV-Status laden …', 'Praxisdaten noch nicht geladen.', 'Praxis-/Anmeldekontext geändert. Zentralen Status neu laden.']
    .includes(document.getElementById('avv-status').textContent));
}

test('two sites start unchosen; one site is filled in with the representative empty', async () => {
  await openAvv(scenario());
  assert.equal(await page.locator('#avv-site option').first().textContent(), 'Betriebsstätte auswählen …');
  assert.equal(await page.locator('#avv-site').inputValue(), '');
  assert.equal(await page.locator('#avv-legalName').inputValue(), '');
  assert.equal(await page.locator('#avv-site-details').textContent(), 'Bitte die Betriebsstätte ausdrücklich auswählen.');

  await openAvv(scenario({ sites: [MITTE] }));
  assert.deepEqual(await page.evaluate(() => ['site', 'legalName', 'legalAddress', 'representative', 'email', 'phone']
    .map((key) => document.getElementById(`avv-${key}`).value)),
  ['bs_mitte', 'Praxis Mitte', 'Hauptstraße 1, 68159 Mannheim, DE', '', 'mitte@example.de', '0621 1']);
});

test('an archived acceptance of 1.1 counts as current under 1.2', async () => {
  await openAvv(scenario({ sites: [MITTE], acceptances: [ACCEPTED_11] }));
  assert.equal(await status(), 'Aktuelle Fassung zentral bestätigt.');
  assert.equal(await page.locator('.avv-details').isHidden(), true);
  assert.equal(await page.locator('.avv-result').isHidden(), true);
  assert.match(await page.locator('.avv-archive-row').textContent(), /Annahme bestätigt · .* · Fassung 1\.1/);
  await screenshot(page, 'avv-archive');
});

async function prepareFor(site = 'bs_mitte') {
  await page.selectOption('#avv-site', site);
  await page.fill('#avv-representative', 'Dr. Anna Weber');
  await page.click('.avv-show');
  await page.waitForFunction(() => document.getElementById('avv-status').textContent.startsWith('Vertragsfassung zentral gespeichert.'));
}

test('an edit after "AVV anzeigen" clears the tick and drops a late prepare answer', async () => {
  await openAvv(scenario());
  await prepareFor();
  assert.equal(await page.locator('iframe.avv-preview').getAttribute('sandbox'), '');
  assert.match(await page.locator('iframe.avv-preview').getAttribute('srcdoc'), /<head><meta http-equiv="Content-Security-Policy" content="default-src 'none';/);
  await page.check('#avv-verified');
  await page.fill('#avv-representative', 'Dr. Jonas Klein');
  assert.equal(await page.locator('#avv-verified').isChecked(), false);
  assert.equal(await page.locator('.avv-accept').isDisabled(), true);
  assert.equal(await status(), 'Angaben geändert. Für diese Angaben bitte eine neue AVV-Fassung anzeigen.');

  await workspace.practice.hold('/v1/t2med/avv/prepare');
  await page.click('.avv-show');
  await page.waitForFunction(() => document.getElementById('avv-status').textContent === 'Vertragsfassung zentral vorbereiten …');
  await page.evaluate(() => {
    const field = document.getElementById('avv-legalName');
    field.value = 'Später geändert';
    field.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await workspace.practice.release('/v1/t2med/avv/prepare');
  await page.waitForFunction(() => document.querySelector('.avv-settings').getAttribute('aria-busy') === 'false');
  assert.equal(await status(), 'Angaben geändert. Für diese Angaben bitte eine neue AVV-Fassung anzeigen.');
  assert.match(await page.locator('#avv-result-title').textContent(), /Vertragsfassung zur Annahme/);
  assert.match(await page.locator('.avv-result p').first().textContent(), /Die Angaben wurden geändert/);
});

test('an accept whose answer is lost stays unknown, is not repeated, and a later load confirms it once', async () => {
  await openAvv(scenario());
  await prepareFor();
  await workspace.practice.script({ path: '/v1/t2med/avv/accept', cut: 'after' });
  await page.check('#avv-verified');
  await page.click('.avv-accept');
  await page.waitForFunction(() => document.getElementById('avv-status').textContent.startsWith('Annahme nicht bestätigt.'));
  assert.match(await page.locator('.avv-result p').first().textContent(), /Die Annahme wurde nicht bestätigt/);
  assert.equal(await page.locator('.avv-show').isDisabled(), true);

  await page.click('.avv-check');
  await page.locator('dialog[open]').waitFor();
  assert.equal(await page.locator('dialog[open] h2').textContent(), 'AVV erfolgreich gespeichert');
  await page.locator('dialog[open] .nv-dialog-primary').click();
  await page.click('.avv-check');
  await page.waitForFunction(() => document.getElementById('avv-status').textContent === 'Aktuelle Fassung zentral bestätigt.');
  assert.equal(await page.locator('dialog[open]').count(), 0);
  const accepts = (await workspace.practice.requests()).filter((request) => request.path === '/v1/t2med/avv/accept');
  assert.equal(accepts.length, 1);
});

test('an accept held past 30 seconds is unknown; the next load shows the saved notice once', async () => {
  await openAvv(scenario(), { clock: true });
  await prepareFor();
  await workspace.practice.hold('/v1/t2med/avv/accept');
  await page.check('#avv-verified');
  await page.click('.avv-accept');
  await page.waitForFunction(() => document.getElementById('avv-status').textContent === 'Annahme zentral speichern …');
  await page.clock.runFor(30_001);
  await page.waitForFunction(() => document.getElementById('avv-status').textContent.startsWith('Annahme nicht bestätigt.'));
  await workspace.practice.release('/v1/t2med/avv/accept');
  await page.click('.avv-check');
  await page.locator('dialog[open]').waitFor();
  assert.equal(await page.locator('dialog[open] .nv-dialog-primary').textContent(), 'Verstanden');
  await page.locator('dialog[open] .nv-dialog-primary').click();
  assert.equal(await page.locator('.avv-archive-row').count(), 1);
});

test('the download is checked in the page before the native save', async () => {
  await openAvv(scenario({ sites: [MITTE], acceptances: [ACCEPTED_11] }));
  const saves = [];
  let outcome = { value: { saved: true, fileName: 'AVV.PDF' } };
  await answerCommand(page, 'save_avv_pdf', (args) => {
    saves.push(args);
    return outcome;
  });
  const original = await page.evaluate(() => window.NORVI.request('/v1/t2med/avv/download', { id: '6f1c2a9e-3b7d-4e58-9a41-0c2d7e5b8f13' }));
  const download = async (body) => {
    if (body) await workspace.practice.script({ path: '/v1/t2med/avv/download', body });
    await page.click('.avv-download');
    // A guard, not a measure: the largest answer (32 MiB of base64) crosses the bridge twice,
    // which takes tens of seconds on a busy machine.
    await page.waitForFunction(() => !['PDF laden und Integrität prüfen …', 'Speicherort für die PDF auswählen …'].includes(document.getElementById('avv-status').textContent), null, { timeout: 120_000 });
    return status();
  };
  assert.equal(await download({ ...original, sha256: original.sha256.toUpperCase() }), 'PDF erfolgreich gespeichert.');
  assert.deepEqual(saves, [{ base64: original.base64, sha256: original.sha256.toUpperCase() }]);
  assert.equal(original.fileName, 'Ordalo-AVV.pdf');

  const forged = Buffer.from(`%PDF${Buffer.from(original.base64, 'base64').toString('latin1').slice(5)}`, 'latin1');
  const { createHash } = await import('node:crypto');
  assert.equal(await download({ ...original, base64: forged.toString('base64'), sha256: createHash('sha256').update(forged).digest('hex') }), UNVERIFIED);
  assert.equal(await download({ ...original, base64: 'A'.repeat(33_554_433) }), UNVERIFIED);
  assert.equal(saves.length, 1);

  outcome = { value: { saved: false, fileName: null } };
  assert.equal(await download(), 'Speichern abgebrochen. Die PDF bleibt im Lizenzserver verfügbar.');
  outcome = { error: 'avv_destination_exists' };
  assert.equal(await download(), 'Die Datei existiert bereits und wurde nicht verändert. Bitte erneut herunterladen und einen anderen Dateinamen wählen.');
});

// Last: the scripted context outlives the test.
test('a context of another licence is unavailable and lists no archive', async () => {
  await workspace.practice.script({ path: '/v1/t2med/avv/context', times: 5, body: {
    ready: true, mode: 'production', version: '1.2', loginRequired: false, hasMore: false, items: [],
    profile: { licenseId: 'LIC-OTHER', groups: [{ id: 'praxis_sonnenhof', site_ids: ['bs_mitte'] }], sites: [{ id: 'bs_mitte', name: 'Praxis Mitte' }] },
  } });
  await openAvv(scenario());
  assert.equal(await status(), UNAVAILABLE);
  assert.equal(await page.locator('.avv-archive-row').count(), 0);
  assert.equal(await page.locator('.avv-metadata').textContent(), 'Aktuelle Vertragsfassung nicht verfügbar.');
});
