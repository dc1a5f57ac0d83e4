// The practice and site switcher of the signed-in workspace in Chromium through the browser host,
// against the simulator's model: the site bound at the start or chosen in the dialog, the stored
// site, a binding the server answers for another BSNR, the switch to another practice and its
// refusal, the practice-choice list as a whole, and the view gate with its navigation titles.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { USER, allAvailable, startWorkspace } from '../support/workspace.mjs';

const INDEX = new URL('../../../web/index.html', import.meta.url);
const NORD = { id: 'praxis_nord', name: 'Praxis Nord' };
const SUED = { id: 'praxis_sued', name: 'Praxis Süd' };
const MARKT = { id: 'bs_markt', name: 'Praxis Nord – Markt', bsnr: '011111200' };
const HAFEN = { id: 'bs_hafen', name: 'Praxis Nord Hafen', bsnr: '011111300' };
const DORF = { id: 'bs_dorf', name: 'Nebenstelle Dorf', bsnr: '011111400', canEdit: false };
const SUED_SITE = { id: 'bs_sued', name: 'Praxis Süd', bsnr: '022222200' };
const SWITCH_FAILED = 'Betriebsstätte konnte nicht gewechselt werden. Bitte erneut versuchen.';

// The user of the workspace tests in the practices given, each with a full capability report
// unless it brings its own; `user` adds to the user (home sites, practice list).
function scenario(practices, user = {}) {
  return {
    practices: practices.map((practice) => ({ capabilities: allAvailable(), ...practice })),
    users: [{ ...USER, practices: practices.map((practice) => practice.id), ...user }],
  };
}

let workspace;
let page;
let tripwire;

before(async () => {
  workspace = await startWorkspace({ scenario: scenario([{ ...NORD, sites: [MARKT] }]), context: { viewport: { width: 1200, height: 820 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

// A fresh model and storage, then the workspace signed in on it.
async function openWith(model, query = '?mode=dashboard', { markup } = {}) {
  // Until the last test's page has gone, it keeps the answers it was given.
  await page.goto(`${workspace.url}/login.css`);
  resetCommands(page);
  await page.unrouteAll();
  await markup?.();
  await page.evaluate(() => localStorage.clear());
  await workspace.practice.loadScenario(model);
  // The guided tour's offer stays away, so that it covers no dialog here.
  await workspace.finishTour();
  await workspace.open(query);
}

const storedSites = () => page.evaluate(() => Object.entries(localStorage).filter(([key]) => key.startsWith('norvi.site-settings.v1:')));
const chartRequests = async (path) => (await workspace.practice.requests()).filter((request) => request.path === path);
const dialogTitle = () => page.locator('dialog[open] h2').textContent();
const sidebar = () => page.evaluate(() => {
  const button = document.querySelector('.ui-context-switcher');
  const display = document.querySelector('.practice-context-display');
  const site = button.hidden ? display.querySelector('.ui-context-site') : button.querySelector('.ui-context-site');
  return {
    switcher: !button.hidden,
    display: !display.hidden,
    name: (button.hidden ? display : button).querySelector('.ui-context-name').textContent,
    // A site line of a bound site holds its short name and BSNR; any other is plain text.
    siteName: site.hidden ? null : site.querySelector('.ui-context-site-name')?.textContent ?? (site.querySelector('.ui-bsnr') ? '' : site.textContent),
    bsnr: site.querySelector('.ui-bsnr')?.textContent ?? null,
    label: button.getAttribute('aria-label'),
    notice: !document.getElementById('practice-site-notice').hidden,
  };
});

// Chooses in the open switch dialog and confirms; the page then reloads or moves on.
async function choose(group, value) {
  await page.locator(`dialog[open] input[name="${group}"][value="${value}"]`).check();
  await page.locator('dialog[open] .nv-dialog-primary').click();
}

// Waits for the workspace that a switch loaded.
async function settled() {
  await page.waitForFunction(() => window.NORVI && !document.body.classList.contains('auth-checking'));
  await page.evaluate(() => window.NORVI.ready);
}

describe('site list and binding', () => {
  test('one site: bound at the start without a dialog or a selection request; its id is stored', async () => {
    const selections = (await chartRequests('/v1/t2med/chart-select-site')).length;
    await openWith(scenario([{ ...NORD, sites: [MARKT] }]));
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.equal(await page.evaluate(() => document.body.classList.contains('site-settings-ready')), true);
    assert.deepEqual(await page.evaluate(() => window.NORVI.siteSettings), { id: 'bs_markt', name: MARKT.name, bsnr: MARKT.bsnr, canEdit: true });
    assert.deepEqual((await storedSites()).map(([, id]) => id), ['bs_markt']);
    assert.equal((await chartRequests('/v1/t2med/chart-select-site')).length, selections);
    assert.deepEqual(await sidebar(), {
      switcher: false, display: true, name: 'Praxis Nord', siteName: 'Markt', bsnr: 'BSNR\u00a0011111200',
      label: 'Praxis wechseln, aktiv: Praxis Nord, Praxis Nord – Markt · BSNR\u00a0011111200', notice: false,
    });
  });

  test('two sites, nothing stored: "Betriebsstätte wählen" opens by itself; the chosen site is bound and kept', async () => {
    const asked = [];
    const recordRequests = () => page.route('**/__bridge/invoke', (route) => {
      const call = route.request().postDataJSON();
      if (call.name === 'connector_request') asked.push(call.args.path);
      return route.fallback();
    });
    await openWith(scenario([{ ...NORD, sites: [MARKT, HAFEN, DORF] }]), undefined, { markup: recordRequests });
    assert.equal(await dialogTitle(), 'Betriebsstätte wählen');
    // The views that wait for the session start have sent their first requests once their
    // promise jobs ran; every call sent before this one has passed the route when it answers.
    await page.evaluate(async () => {
      await window.NORVI.ready;
      await new Promise((resolve) => setTimeout(resolve, 0));
      await window.__ORDALO__.core.invoke('desktop_status');
    });
    assert.equal(asked.includes('/v1/t2med/email-settings'), false, 'no e-mail settings for no site, so no red notice');
    assert.equal(await page.locator('#email-settings .email-readonly').textContent(), 'Wählen Sie eine Betriebsstätte.');
    assert.equal(await page.evaluate(() => document.body.classList.contains('site-settings-ready')), false);
    assert.equal((await sidebar()).notice, true);
    assert.equal((await sidebar()).siteName, 'Betriebsstätte wählen');
    assert.deepEqual(await page.locator('dialog[open] .ui-status').allTextContents(), ['Nur lesen']);
    assert.equal(await page.locator('dialog[open] .nv-dialog-primary').isDisabled(), true, 'nothing chosen yet');
    await screenshot(page, 'practice-switcher-choose-site');

    await choose('betriebsstaette', 'bs_hafen');
    await page.waitForURL(/index\.html\?mode=dashboard&view=overview$/).catch(() => {});
    await settled();
    assert.equal(await page.evaluate(() => window.NORVI.actor.siteId), 'bs_hafen');
    assert.equal((await sidebar()).siteName, 'Hafen');
    // The reloaded page says what changed.
    await page.locator('.nv-notifications').getByText('Betriebsstätte gewählt: Praxis Nord Hafen.').waitFor();
    assert.equal((await sidebar()).notice, false);
    assert.equal(await page.locator('dialog[open]').count(), 0);
    assert.deepEqual((await storedSites()).map(([, id]) => id), ['bs_hafen']);
    assert.equal(new URL(page.url()).searchParams.has('view'), false, 'the view parameter is taken out again');
    await screenshot(page, 'practice-switcher-site-bound');
  });

  test('a stored site no longer listed: nothing is bound and the choice is offered', async () => {
    await openWith(scenario([{ ...NORD, sites: [MARKT, HAFEN] }]));
    await page.locator('dialog[open] .nv-dialog-close').click();
    const connection = await page.evaluate(() => window.NORVI.ready);
    const key = `norvi.site-settings.v1:${JSON.stringify([connection.id ?? connection.address, connection.licenseId, USER.userId, NORD.id])}`;
    await page.evaluate((stored) => localStorage.setItem(stored, 'bs_gone'), key);
    const selections = (await chartRequests('/v1/t2med/chart-select-site')).length;
    await page.reload();
    await settled();
    assert.equal(await dialogTitle(), 'Betriebsstätte wählen');
    assert.equal(await page.evaluate(() => window.NORVI.siteSettings), null);
    assert.equal((await chartRequests('/v1/t2med/chart-select-site')).length, selections);
    await page.locator('dialog[open] .nv-dialog-close').click();
  });

  test('a binding answered for another BSNR: the message shows and the dialog opens again with it', async () => {
    await openWith(scenario([{ ...NORD, sites: [MARKT, HAFEN] }], { homeSites: { praxis_nord: 'bs_markt' } }));
    assert.equal(await page.locator('dialog[open]').count(), 0, 'the home site is bound at sign-in');
    await answerCommand(page, 'chart_select_site', ({ siteId }) => ({
      value: { authenticated: true, actor: { userId: USER.userId, groupId: NORD.id, siteId, siteBsnr: '099999900', username: USER.username } },
    }));
    await page.locator('.ui-context-switcher').click();
    assert.equal(await dialogTitle(), 'Praxis wechseln');
    await choose('betriebsstaette', 'bs_hafen');
    await page.locator('dialog[open] .nv-dialog-error, dialog[open] .ui-notice[data-tone="error"]').waitFor();
    assert.equal(await page.locator('dialog[open] .ui-notice[data-tone="error"]').textContent(), SWITCH_FAILED);
    assert.equal(await page.locator('#site-switch-status').textContent(), SWITCH_FAILED);
    assert.equal(await page.evaluate(() => window.NORVI.actor.siteId), 'bs_markt');
    assert.equal(await page.evaluate(() => document.body.classList.contains('auth-checking')), false);
    await screenshot(page, 'practice-switcher-bsnr-refused');
    await page.locator('dialog[open] .nv-dialog-close').click();
  });

  test('a site whose BSNR changed in T2med meanwhile: the session moved, so the page locks', async () => {
    await openWith(scenario([{ ...NORD, sites: [MARKT, HAFEN] }], { homeSites: { praxis_nord: 'bs_markt' } }));
    await workspace.practice.editSite({ practiceId: NORD.id, siteId: 'bs_hafen', bsnr: '011119900' });
    await page.locator('.ui-context-switcher').click();
    await choose('betriebsstaette', 'bs_hafen');
    await page.waitForURL(/\/login\.html$/);
  });
});

describe('practice switch', () => {
  const twoPractices = () => scenario([
    { ...NORD, sites: [MARKT] },
    { ...SUED, sites: [SUED_SITE] },
  ]);

  test('another practice: the page opens again for it on the view it showed', async () => {
    await openWith(twoPractices());
    const before = await sidebar();
    assert.equal(before.switcher, true);
    assert.equal(before.siteName, 'Markt');
    await page.evaluate(() => window.showView('settings'));
    await page.locator('.ui-context-switcher').click();
    assert.equal(await dialogTitle(), 'Praxis wechseln');
    assert.equal(await page.locator('dialog[open] .nv-dialog-message').textContent(), 'Ungespeicherte Änderungen und offene Entwürfe werden verworfen.');
    await screenshot(page, 'practice-switcher-switch-dialog');
    await choose('praxis', 'praxis_sued');
    await page.waitForURL(/index\.html\?mode=dashboard&view=settings$/).catch(() => {});
    await settled();
    assert.equal(await page.evaluate(() => window.NORVI.actor.groupId), 'praxis_sued');
    assert.equal(await page.evaluate(() => document.querySelector('.view.active-view').id), 'settings-view');
    await page.locator('.nv-notifications').getByText('Praxis gewechselt: Praxis Süd.').waitFor();
    const after = await sidebar();
    assert.equal(after.name, 'Praxis Süd');
    assert.equal(after.siteName, '', 'a site named as the practice shows its BSNR only');
    assert.equal(after.bsnr, 'BSNR\u00a0022222200');
  });

  test('a refused switch: its message shows, the dialog opens again, and the page stays', async () => {
    await openWith(twoPractices());
    await workspace.practice.script({ path: '/v1/t2med/chart-switch', status: 403, body: { error: 'practice_access_unavailable' } });
    await page.locator('.ui-context-switcher').click();
    await choose('praxis', 'praxis_sued');
    await page.locator('dialog[open] .ui-notice[data-tone="error"]').waitFor();
    assert.equal(await page.locator('#practice-switch-message').textContent(), 'Diese Praxis ist für Ihren T2med-Benutzer nicht freigeschaltet.');
    assert.equal(await page.locator('dialog[open] .ui-notice[data-tone="error"]').textContent(), 'Diese Praxis ist für Ihren T2med-Benutzer nicht freigeschaltet.');
    assert.equal(await page.evaluate(() => window.NORVI.actor.groupId), 'praxis_nord');
    await page.locator('dialog[open] .nv-dialog-close').click();
    assert.equal(await page.evaluate(() => document.body.classList.contains('auth-checking')), false);
    // A narrow window keeps the switcher as its icon and hides the rest of the block.
    await page.setViewportSize({ width: 560, height: 820 });
    assert.deepEqual(await page.evaluate(() => ['.practice-context-display', '.ui-context-switcher', '#practice-switch-message']
      .map((selector) => getComputedStyle(document.querySelector(selector)).display)), ['none', 'flex', 'none']);
    await screenshot(page, 'practice-switcher-narrow');
    await page.setViewportSize({ width: 1200, height: 820 });
  });

  test('the switch dialog breaks a practice name only between its words, beside its chip and BSNR, in both window modes', async () => {
    const birkenweg = { id: 'praxis_birkenweg', name: 'Praxis am Birkenweg', setupRequired: true, sites: [{ id: 'bs_birke', name: 'Praxis am Birkenweg', bsnr: '741122300' }] };
    await openWith(scenario([{ ...NORD, sites: [MARKT] }, { ...SUED, sites: [SUED_SITE] }, birkenweg]));
    for (const [mode, width] of [['dashboard', 1200], ['compose', 680]]) {
      await page.setViewportSize({ width, height: 820 });
      await page.locator('.ui-context-switcher').click();
      assert.equal(await dialogTitle(), 'Praxis wechseln', mode);
      // Every word of every name lies on one line: a word cut in two has two boxes.
      const cutWords = await page.evaluate(() => Array.from(document.querySelectorAll('dialog[open] .ui-choice-label > span:first-child'))
        .flatMap((name) => Array.from(name.firstChild.textContent.matchAll(/\S+/g), (word) => {
          const range = document.createRange();
          range.setStart(name.firstChild, word.index);
          range.setEnd(name.firstChild, word.index + word[0].length);
          return { word: word[0], lines: new Set(Array.from(range.getClientRects(), (box) => Math.round(box.top))).size };
        }))
        .filter(({ lines }) => lines > 1).map(({ word }) => word));
      assert.deepEqual(cutWords, [], mode);
      assert.deepEqual(await page.locator('dialog[open] .ui-status').allTextContents(), ['Einrichtung offen'], mode);
      await screenshot(page, `practice-switcher-names-${mode}`);
      await page.locator('dialog[open] .nv-dialog-close').click();
    }
    await page.setViewportSize({ width: 1200, height: 820 });
  });

  test('a practice-choice list with an id twice counts as empty: no other practice, no switcher', async () => {
    await openWith(scenario([{ ...NORD, sites: [MARKT] }, { ...SUED, sites: [SUED_SITE] }], { practices: [NORD.id, SUED.id, SUED.id] }));
    const shown = await sidebar();
    assert.equal(shown.switcher, false);
    assert.equal(shown.display, true);
    assert.equal(shown.name, 'Praxis Nord');
  });
});

describe('view gate', () => {
  // An invoices view in the page's markup, as its part will add it, so that the gate has a view to
  // refuse. The host lives in another network namespace, so the test reads the file.
  const withInvoicesView = () => page.route('**/index.html*', (route) => route.fulfill({
    contentType: 'text/html; charset=utf-8',
    body: readFileSync(INDEX, 'utf8').replace('<section id="settings-view"', '<section id="invoices-view" class="view" aria-label="Rechnungen"></section>\n$&'),
  }));

  test('?view=invoices opens the invoices when available and falls back to the overview when not', async () => {
    for (const [state, shown] of [['available', 'invoices-view'], ['unavailable', 'overview-view']]) {
      const capabilities = allAvailable({ invoices: { state, reason: state === 'available' ? null : 'practice_setup_required' } });
      await openWith(scenario([{ ...NORD, sites: [MARKT], capabilities }]), '?mode=dashboard&view=invoices', { markup: withInvoicesView });
      assert.equal(await page.evaluate(() => document.querySelector('.view.active-view').id), shown, state);
      assert.equal(new URL(page.url()).search, '?mode=dashboard', state);
      assert.equal(await page.evaluate(() => window.showView('invoices')), state === 'available', state);
    }
  });

  test('an unavailable capability disables its navigation entry with the reason; readonly keeps it', async () => {
    const capabilities = allAvailable({
      settings: { state: 'unavailable', reason: 'server_admin_required' },
      overview: { state: 'readonly', reason: 'practice_site_read_only' },
      practiceSetup: { state: 'unavailable', reason: 'multi_practice_feature_unavailable' },
    });
    await openWith(scenario([{ ...NORD, sites: [MARKT], capabilities }]));
    const entries = await page.evaluate(() => Array.from(document.querySelectorAll('.nav-stack [data-view]'),
      (button) => [button.dataset.view, button.getAttribute('aria-disabled'), button.title]));
    assert.deepEqual(entries, [
      ['overview', null, 'Übersicht'],
      ['rules', null, 'Terminerinnerungen'],
      ['templates', null, 'Vorlagen'],
      ['history', null, 'Versandverlauf'],
      ['patients', null, 'Patientenlisten'],
      ['recalls', null, 'Recalls'],
      ['invoices', null, 'Rechnungen'],
      ['settings', 'true', 'Einstellungen ist in der Ordalo Serververwaltung verfügbar.'],
      ['billing', null, 'Abo & Guthaben'],
    ]);
    assert.equal(await page.evaluate(() => window.showView('settings')), false);
    assert.equal(await page.evaluate(() => document.querySelector('.view.active-view').id), 'overview-view');
    const link = page.locator('#practice-setup-link a');
    assert.deepEqual([await link.getAttribute('aria-disabled'), await link.getAttribute('title')],
      ['true', 'Praxisregistrierung ist für diese Praxis noch nicht verfügbar.']);
    await link.dispatchEvent('click');
    assert.equal(new URL(page.url()).pathname, '/index.html', 'a disabled link leads nowhere');
    await screenshot(page, 'practice-switcher-gated-navigation');
  });

  test('while the setup is required only billing and settings open; the settings show the AVV only', async () => {
    await openWith(scenario([{ ...NORD, setupRequired: true, sites: [MARKT] }]));
    assert.equal(await page.evaluate(() => document.body.classList.contains('setup-practice-dashboard')), true);
    assert.equal(await page.evaluate(() => window.showView('overview')), false);
    // The practice start panel of the credit view leads the setup.
    await page.waitForFunction(() => document.querySelector('.view.active-view')?.id === 'billing-view');
    assert.equal(await page.evaluate(() => window.showView('settings')), true);
    assert.equal(await page.locator('#settings-view .intro-copy').textContent(), 'Praxiszugang und Auftragsverarbeitung bestätigen.');
    assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll('[data-settings-tab]'), (tab) => tab.hidden && tab.disabled)), [true, true, true, true, true, true, true, false]);
    assert.equal((await sidebar()).siteName, 'Markt');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('[data-view="overview"]')).display), 'none');
    await screenshot(page, 'practice-switcher-setup-only');
  });
});
