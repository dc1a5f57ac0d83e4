// The view "Terminerinnerungen" in Chromium through the browser host against the simulator's
// reminders model: a site-bound session (site mode) that edits, checks and saves one rule of its
// site and opens its mail preview, and a practice-wide session (practice mode) whose saves are
// merged into the server's latest list and guarded by its digest.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';

const GROUP = 'praxis_sonne';
const SITE_RULES = '/v1/t2med/reminder-practice/rules';
const PRACTICE_RULES = '/v1/reminder-rules';
const CONFLICT = 'Die Erinnerungsregeln wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Verwerfen lädt den aktuellen Stand.';
const UNCONFIRMED = 'Der aktuelle Regelstand konnte nicht bestätigt werden. Ihr Entwurf bleibt erhalten. Verwerfen lädt den aktuellen Stand.';
const smsRule = { id: 'r_sms', typeId: 't_vorsorge', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 1440,
  bookingSource: 'all', text: 'Termin am {Datum} um {Uhrzeit}. {Signatur}' };
const mailRule = { id: 'r_mail', typeId: 't_kontrolle', channel: 'email', enabled: true, trigger: 'before_start', minutes: 2880,
  bookingSource: 'all', text: 'Ihr Termin am {Datum} um {Uhrzeit-15}.', subject: 'Terminerinnerung · {Praxis}' };

const scenario = (extra = {}) => ({
  practices: [{
    id: GROUP,
    name: 'Praxis Sonnenschein',
    sites: [
      { id: 'bs_mitte', name: 'Praxis Mitte', bsnr: '721234500', phone: '0621 123' },
      { id: 'bs_nord', name: 'Zweigpraxis Nord', bsnr: '721234600' },
    ],
    capabilities: allAvailable(),
  }],
  users: [{ ...USER, practices: [GROUP], homeSites: { [GROUP]: 'bs_mitte' } }],
  reminders: {
    [GROUP]: {
      types: [
        { id: 't_vorsorge', name: 'Vorsorge' }, { id: 't_kontrolle', name: 'Kontrolle' },
        { id: 't_lang', name: `Ausführliche Beratung ${'mit sehr langem Namen '.repeat(4)}` }, { id: 't_nord', name: 'Nordtermin' },
      ],
      assignments: { bs_mitte: ['t_vorsorge', 't_kontrolle', 't_lang'], bs_nord: ['t_nord'] },
      freeTextSiteId: 'bs_mitte',
      capabilities: { freeTextSms: true, freeTextEmail: true, calendarMonths: true, extendedPlaceholders: true, conditionalSave: true },
      rules: [smsRule, mailRule],
      sites: {
        bs_mitte: { version: 4, rules: [smsRule, mailRule], status: { extendedPlaceholders: true } },
      },
    },
  },
  email: {
    [GROUP]: { version: 3, senderName: 'Praxis Sonnenschein', layout: { siteId: 'bs_mitte', header: '{{ORT_NAME}}', footer: 'Gruß' } },
  },
  ...extra,
});

let workspace;
let page;
let tripwire;
let firstRequest = 0;

before(async () => {
  workspace = await startWorkspace({ scenario: scenario(), context: { viewport: { width: 1280, height: 900 } } });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const requestsTo = async (path, method) => (await workspace.practice.requests()).slice(firstRequest)
  .filter((request) => request.path.split('?')[0] === path && (!method || request.method === method));

async function openView(given = scenario()) {
  await page.goto(`${workspace.url}/login.css`);
  await workspace.practice.loadScenario(given);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('?mode=dashboard');
  await page.evaluate(() => window.showView('rules'));
  await page.waitForFunction(() => document.getElementById('rules-view').dataset.ready === 'true');
}
const loaded = () => page.waitForFunction(() => /Termintypen ·/.test(document.querySelector('.reminder-page-status').textContent));
const message = () => page.locator('.reminder-page-message').textContent();

async function editCard(typeName, editLabel) {
  await page.locator('.reminder-type-entry', { hasText: typeName }).first().click();
  const card = page.locator('.reminder-card').first();
  if (!(await card.evaluate((node) => node.open))) await card.locator('summary').click();
  await page.getByRole('button', { name: editLabel }).click();
}

describe('site mode', () => {
  test('types with counts, a rule edited with a live sample and saved with the version read', async () => {
    await openView();
    await loaded();
    assert.equal(await page.locator('.reminder-page-status').textContent(), '4 Termintypen · 2 mit Erinnerung');
    const entries = await page.$$eval('.reminder-type-entry', (nodes) => nodes.map((node) => node.getAttribute('aria-label')));
    assert.deepEqual(entries.slice(0, 3), ['Alle Termintypen, 2 Erinnerungen', 'Kontrolle, 1 Erinnerung', 'Vorsorge, 1 Erinnerung']);
    await screenshot(page, 'reminders-site-list');

    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    const text = page.locator('#rules-view').getByLabel('Nachrichtentext', { exact: true });
    // The text field has the room of every field of the design system.
    assert.deepEqual(await text.evaluate((node) => [getComputedStyle(node).paddingTop, getComputedStyle(node).paddingLeft]),
      ['6px', '12px']);
    await text.fill('Ihr Termin am {Datum} um {Uhrzeit-15} {Foo}');
    assert.match(await page.locator('.reminder-sample').textContent(), /um 09:15 \[Foo unbekannt\]/);
    assert.equal(await page.locator('.reminder-change').textContent(), 'Geändert · Prüfen');
    await text.fill('Ihr Termin am {Datum} um {Uhrzeit-15}. {Signatur}');
    assert.equal(await page.locator('.reminder-change').textContent(), 'Geändert');
    assert.match(await page.locator('.reminder-page-status').textContent(), /^Ungespeicherte Änderungen · Vorsorge/);
    await screenshot(page, 'reminders-site-editor');
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.reminder-rule-feedback').textContent === 'Erinnerung gespeichert.');
    const posts = await requestsTo(SITE_RULES, 'POST');
    assert.equal(posts.length, 1);
    const body = JSON.parse(posts[0].body);
    assert.deepEqual([body.version, body.typeId, body.rules.map((rule) => rule.id)], [4, 't_vorsorge', ['r_sms']]);
    assert.equal(body.rules[0].text, 'Ihr Termin am {Datum} um {Uhrzeit-15}. {Signatur}');
    // Read back: the next save goes out with version 5.
    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Aktiviert').uncheck();
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.reminder-rule-feedback').textContent === 'Erinnerung gespeichert.');
    assert.equal(JSON.parse((await requestsTo(SITE_RULES, 'POST'))[1].body).version, 5);
  });

  test('the e-mail rule shows the full mail in a sandboxed frame under its own policy', async () => {
    await openView();
    await loaded();
    await editCard('Kontrolle', 'Bearbeiten: E-Mail · 2 Tage vor Terminbeginn');
    await page.locator('.reminder-mail-preview > summary').click();
    await page.waitForFunction(() => !document.querySelector('.reminder-mail-frame').hidden);
    const frame = await page.$eval('.reminder-mail-frame', (node) => ({ sandbox: node.getAttribute('sandbox'), html: node.srcdoc }));
    assert.equal(frame.sandbox, '');
    assert.match(frame.html, /^<!DOCTYPE html>\n<html lang="de">\n<head>\n<meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src &#39;none&#39;;/);
    assert.ok(!frame.html.includes('cid:'));
    assert.match(frame.html, /Ihr Termin am 12\.10\.2026 um 09:15\./);
    assert.equal(await page.locator('.reminder-mail-status').textContent(), 'Gespeichertes Praxislayout · Praxis Mitte · Version 3');
    await screenshot(page, 'reminders-site-mail-preview');
    // Lead 15 → 30 rewrites the token and keeps the caret behind it.
    const text = page.locator('#rules-view').getByLabel('Nachrichtentext', { exact: true });
    await text.evaluate((node) => node.setSelectionRange(node.value.length, node.value.length));
    await page.locator('#rules-view').getByLabel('Vorlauf in Minuten').fill('30');
    assert.equal(await text.inputValue(), 'Ihr Termin am {Datum} um {Uhrzeit-30}.');
    await page.locator('#rules-view').getByLabel('Vorlauf in Minuten').fill('');
    assert.equal(await page.locator('.reminder-lead-insert').first().isDisabled(), true);
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    assert.equal(await page.locator('.reminder-lead').evaluate((node) => node.open), true);
    assert.equal(await page.locator('#rules-view').getByLabel('Vorlauf in Minuten').evaluate((node) => node.validationMessage),
      'Bitte einen Vorlauf von 0 bis 1440 ganzen Minuten eingeben.');
    assert.equal(await page.locator('.reminder-change').textContent(), 'Geändert · Prüfen');
    assert.equal((await requestsTo(SITE_RULES, 'POST')).length, 0);
    // E-mail → SMS drops the subject; the frame goes.
    await page.locator('#rules-view').getByLabel('Versandweg').selectOption('sms');
    assert.equal(await page.locator('.reminder-mail-preview').isHidden(), true);
  });

  test('a card opened just before its editor is drawn stays open: the toggle of the card it replaced changes nothing', async () => {
    await openView();
    await loaded();
    await page.locator('.reminder-type-entry', { hasText: 'Kontrolle' }).first().click();
    // The editor redraws the card at once; the toggle of the card it replaced arrives afterwards.
    await page.evaluate(() => new Promise((resolve) => {
      const card = document.querySelector('.reminder-card');
      card.addEventListener('toggle', resolve, { once: true });
      card.open = true;
      card.querySelector('.reminder-edit').click();
    }));
    assert.equal(await page.locator('.reminder-rule-editor').evaluate((editor) => editor.closest('.reminder-card').open), true);
    await page.locator('.reminder-mail-preview > summary').click();
    await page.waitForFunction(() => !document.querySelector('.reminder-mail-frame').hidden);
    assert.equal(await page.locator('.reminder-mail-status').textContent(), 'Gespeichertes Praxislayout · Praxis Mitte · Version 3');
  });

  test('"Neu laden" with a draft asks first; declining keeps the draft, consenting reloads', async () => {
    await openView();
    await loaded();
    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Aktiviert').uncheck();
    assert.equal(await page.evaluate(() => window.NORVIDrafts.blocked()), true);
    const rulesRead = (await requestsTo(SITE_RULES, 'GET')).length;
    await page.locator('#reminder-reload').click();
    assert.equal(await page.locator('dialog[open] h2').textContent(), 'Änderungen verwerfen?');
    await page.locator('dialog[open]').getByRole('button', { name: 'Abbrechen' }).click();
    assert.equal(await page.locator('#rules-view').getByLabel('Aktiviert').isChecked(), false);
    await page.locator('#reminder-reload').click();
    await page.locator('dialog[open]').getByRole('button', { name: 'Verwerfen und neu laden' }).click();
    await page.waitForFunction(() => document.querySelector('.reminder-page-message').textContent === 'Terminerinnerungen aktualisiert.');
    assert.equal((await requestsTo(SITE_RULES, 'GET')).length, rulesRead + 1);
    assert.equal(await page.evaluate(() => window.NORVIDrafts.blocked()), false);
    assert.equal(await page.locator('.reminder-rule-editor').count(), 0);
  });

  test('a site at the largest safe version stops before sending', async () => {
    const given = scenario();
    given.reminders[GROUP].sites.bs_mitte.version = Number.MAX_SAFE_INTEGER;
    await openView(given);
    await loaded();
    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Aktiviert').uncheck();
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.reminder-page-message').textContent.startsWith('Die Regelversion'));
    assert.equal((await requestsTo(SITE_RULES, 'POST')).length, 0);
  });

  test('a failed status request does not fail the load; a cut type name alone gets the tooltip', async () => {
    await page.goto(`${workspace.url}/login.css`);
    await workspace.practice.loadScenario(scenario());
    await workspace.practice.script({ path: '/v1/t2med/reminder-practice/status', status: 500, body: { error: 'internal' } });
    tripwire.take();
    await openView(scenario());
    await loaded();
    tripwire.take();
    assert.equal(await page.locator('.reminder-page-status').textContent(), '4 Termintypen · 2 mit Erinnerung');
    await page.locator('.reminder-type-entry', { hasText: 'Ausführliche' }).hover();
    await page.waitForFunction(() => !document.getElementById('reminder-type-tooltip').hidden);
    assert.match(await page.locator('#reminder-type-tooltip').textContent(), /^Ausführliche Beratung mit sehr langem Namen/);
    await page.locator('.reminder-type-entry', { hasText: 'Nordtermin' }).hover();
    await page.waitForFunction(() => document.getElementById('reminder-type-tooltip').hidden);
    await page.locator('.reminder-type-entry', { hasText: 'Nordtermin' }).focus();
    assert.equal(await page.locator('#reminder-type-tooltip').isHidden(), true);
  });

  test('the tooltip of a type name of 2,000 characters stays beside its entry and scrolls inside; the entry stays clickable', async () => {
    const given = scenario();
    const name = `Beratung ${'mit einem sehr langen Namen aus T2med '.repeat(60)}`.slice(0, 1999) + '.';
    given.reminders[GROUP].types.push({ id: 't_riesig', name });
    given.reminders[GROUP].assignments.bs_mitte.push('t_riesig');
    await page.setViewportSize({ width: 1280, height: 600 });
    try {
      await openView(given);
      await loaded();
      const entry = page.locator('.reminder-type-entry[data-type-id="t_riesig"]');
      await entry.hover();
      await page.waitForFunction(() => !document.getElementById('reminder-type-tooltip').hidden);
      const shown = await page.evaluate(() => {
        const tip = document.getElementById('reminder-type-tooltip');
        const owner = document.querySelector('.reminder-type-entry[data-type-id="t_riesig"]');
        const [box, under] = [tip.getBoundingClientRect(), owner.getBoundingClientRect()];
        const middle = document.elementFromPoint(under.left + under.width / 2, under.top + under.height / 2);
        return {
          text: tip.textContent.length,
          overEntry: box.top < under.bottom && box.bottom > under.top,
          inWindow: box.top >= 8 && box.bottom <= window.innerHeight - 8,
          scrollsInside: tip.scrollHeight > tip.clientHeight,
          entryOnTop: owner.contains(middle),
        };
      });
      assert.deepEqual(shown, { text: 2000, overEntry: false, inWindow: true, scrollsInside: true, entryOnTop: true });
      await entry.click();
      assert.equal(await entry.getAttribute('aria-pressed'), 'true');
    } finally {
      await page.setViewportSize({ width: 1280, height: 900 });
    }
  });

  test('a new rule with the default text on a site without extended placeholders needs checking at once', async () => {
    const given = scenario();
    given.reminders[GROUP].sites.bs_mitte.status = {};
    await openView(given);
    await loaded();
    await page.locator('.reminder-type-entry', { hasText: 'Vorsorge' }).first().click();
    await page.getByRole('button', { name: 'Benachrichtigung hinzufügen' }).click();
    await page.getByRole('button', { name: 'Erinnerung vor oder nach dem Termin' }).click();
    assert.equal(await page.locator('.reminder-card[open] .reminder-change').textContent(), 'Neu · Prüfen');
    assert.equal(await page.locator('.reminder-card[open] .reminder-validation').textContent(),
      'Bitte nur die angebotenen, vollständig geklammerten Platzhalter verwenden.');
    await page.getByRole('button', { name: 'Verwerfen' }).click();
    assert.equal(await page.locator('.reminder-card').count(), 1);
  });

  test('without a chosen site the view asks for one and sends nothing', async () => {
    const given = scenario();
    delete given.users[0].homeSites;
    // The workspace would take the site chosen in an earlier test from the page storage.
    await page.goto(`${workspace.url}/login.css`);
    await page.evaluate(() => localStorage.clear());
    await workspace.practice.loadScenario(given);
    firstRequest = (await workspace.practice.requests()).length;
    await workspace.open('?mode=dashboard');
    await page.waitForFunction(() => document.getElementById('rules-view').dataset.ready === 'true');
    // The shell offers no view that needs a site; shown anyway, the view names what is missing.
    assert.equal(await page.evaluate(() => window.showView('rules')), false);
    await page.evaluate(() => document.getElementById('rules-view').classList.add('active-view'));
    await page.waitForFunction(() => document.querySelector('.reminder-page-message').textContent !== '');
    assert.match(await message(), /^Wählen Sie eine Betriebsstätte/);
    assert.equal(await page.locator('.reminder-page-status').textContent(), 'Nicht geladen');
    for (const path of ['/v1/t2med/types', SITE_RULES, '/v1/t2med/reminder-practice/status']) {
      assert.equal((await requestsTo(path)).length, 0, path);
    }
  });

  test('1,000 px wide gets the contained layout, 999 px does not', async () => {
    await openView();
    await loaded();
    await page.setViewportSize({ width: 1000, height: 900 });
    await page.waitForFunction(() => document.getElementById('rules-view').classList.contains('rules-contained'));
    await page.setViewportSize({ width: 999, height: 900 });
    await page.waitForFunction(() => !document.getElementById('rules-view').classList.contains('rules-contained'));
    await page.setViewportSize({ width: 1280, height: 900 });
  });
});

describe('practice mode', () => {
  const practiceScenario = () => scenario({ reportsPracticeChoices: false });

  test('a save sends the digest of the latest list; another workstation changing the rule first is a conflict', async () => {
    await openView(practiceScenario());
    await loaded();
    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Abstand').fill('2');
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction(() => document.querySelector('.reminder-rule-feedback').textContent === 'Erinnerung gespeichert.');
    const body = JSON.parse((await requestsTo(PRACTICE_RULES, 'POST'))[0].body);
    assert.deepEqual(Object.keys(body), ['expectedDigest', 'rules']);
    assert.equal(body.rules.find((rule) => rule.id === 'r_sms').minutes, 2880);

    await editCard('Vorsorge', 'Bearbeiten: SMS · 2 Tage vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Aktiviert').uncheck();
    await workspace.practice.control('POST', '/__sim/reminders/rules', { practiceId: GROUP, rules: [{ ...smsRule, text: 'Anders' }, mailRule] });
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction((text) => document.querySelector('.reminder-page-message').textContent === text, CONFLICT);
    assert.equal(await page.getByRole('button', { name: 'Erinnerung speichern' }).isDisabled(), true);
    assert.equal(await page.locator('#rules-view').getByLabel('Aktiviert').isChecked(), false, 'the draft stays');
    await page.getByRole('button', { name: 'Verwerfen' }).click();
    await loaded();
    await page.locator('.reminder-type-entry', { hasText: 'Vorsorge' }).first().click();
    assert.match(await page.locator('.reminder-card-body').first().textContent(), /Anders/);
  });

  test('an answer with one rule fewer is not shown as saved', async () => {
    await openView(practiceScenario());
    await loaded();
    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Aktiviert').uncheck();
    await workspace.practice.script({ path: PRACTICE_RULES, method: 'POST', status: 200, body: [smsRule] });
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction((text) => document.querySelector('.reminder-page-message').textContent === text, UNCONFIRMED);
    assert.equal(await message(), UNCONFIRMED);
  });

  test("the server's 409 reaches the page as the proxy's sentence: the conflict text, the draft kept", async () => {
    await openView(practiceScenario());
    await loaded();
    await editCard('Vorsorge', 'Bearbeiten: SMS · 1 Tag vor Terminbeginn');
    await page.locator('#rules-view').getByLabel('Aktiviert').uncheck();
    await workspace.practice.script({ path: PRACTICE_RULES, method: 'POST', status: 409, body: { error: 'conflict' } });
    await page.getByRole('button', { name: 'Erinnerung speichern' }).click();
    await page.waitForFunction((text) => document.querySelector('.reminder-page-message').textContent === text, CONFLICT);
    assert.equal(await page.locator('#rules-view').getByLabel('Aktiviert').isChecked(), false);
    assert.match(await page.locator('.reminder-page-status').textContent(), /^Ungespeicherte Änderungen/);
  });

  test('a summary of schema 1 fails the load at its first stage without the assignment probe', async () => {
    const given = practiceScenario();
    given.reminders[GROUP].capabilities.schemaVersion = 1;
    await openView(given);
    await page.waitForFunction(() => document.querySelector('.reminder-page-message').textContent.includes('nicht verfügbar'));
    assert.equal(await message(), 'Terminerinnerungen sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.');
    // Only the assignment tab's own read on connecting; the failed load probes nothing.
    assert.equal((await requestsTo('/v1/t2med/appointment-assignments')).length, 1);
    assert.equal((await requestsTo('/v1/t2med/summary')).length, 1, 'loaded once');
  });
});
