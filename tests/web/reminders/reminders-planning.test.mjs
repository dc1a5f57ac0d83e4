// "Terminerinnerungen" beyond the rules, in Chromium through the browser host against the
// simulator: the dispatcher's chips and how often they are read, the planning check, the import of
// earlier rules, the appointment-type assignment in both modes and the cost forecast, whose
// answers must pass the page's strict checks before a figure shows.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { practiceModel } from '../support/practice-model.mjs';
import { allAvailable, overviewSettled, startWorkspace, USER } from '../support/workspace.mjs';
import { makeComparisonRules } from '../../../web/forecast-comparison.mjs';

const GROUP = 'praxis_sonne';
const RUNTIME = '/v1/t2med/reminder-runtime/status';
const ASSIGNMENTS = '/v1/t2med/appointment-assignments';
const FORECAST = '/v1/reminders/forecast';
const rule = (extra = {}) => ({ id: 'r_all', typeId: '*', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 1440,
  bookingSource: 'all', text: 'Termin am {Datum} um {Uhrzeit}. {Signatur}', ...extra });
const future = (days) => new Date(Date.now() + days * 86400000).toISOString();

const scenario = ({ reminders = {}, practiceChoices = false, types } = {}) => ({
  ...(practiceChoices ? {} : { reportsPracticeChoices: false }),
  practices: [{
    id: GROUP,
    name: 'Praxis Sonnenschein',
    sites: [{ id: 'bs_mitte', name: 'Praxis Mitte', bsnr: '721234500' }, { id: 'bs_nord', name: 'Zweigpraxis Nord', bsnr: '721234600' }],
    capabilities: allAvailable(),
  }],
  users: [{ ...USER, practices: [GROUP], homeSites: { [GROUP]: 'bs_mitte' } }],
  patients: [
    { id: 'p_1', chartNumber: '1', salutation: 'Frau', firstName: 'Erika', lastName: 'Muster', mobile: '+491701234567', consent: 'allowed',
      appointments: [{ id: 'a_1', startsAt: future(5), typeId: 't_kontrolle' }] },
    { id: 'p_2', chartNumber: '2', salutation: 'Herr', firstName: 'Max', lastName: 'Beispiel', mobile: null, consent: 'unknown',
      appointments: [{ id: 'a_2', startsAt: future(6), typeId: 't_vorsorge' }] },
  ],
  // A practice whose reminders could go out: SMS on with a sender and credit, a registered address.
  smsSettings: { [GROUP]: { sender: 'PraxisSonne', dispatch: true } },
  wallet: { [GROUP]: { balanceMicroEuro: 10_000_000 } },
  email: { [GROUP]: { prefix: 'praxis-sonnenschein', address: 'reserved', replyTo: 'empfang@praxis-sonnenschein.example' } },
  reminders: {
    [GROUP]: {
      types: types ?? [{ id: 't_vorsorge', name: 'Vorsorge' }, { id: 't_kontrolle', name: 'Kontrolle' }, { id: 't_offen', name: 'Offener Typ' }],
      assignments: types ? {} : { bs_mitte: ['t_vorsorge', 't_kontrolle'] },
      freeTextSiteId: 'bs_mitte',
      capabilities: { freeTextSms: true, freeTextEmail: true, calendarMonths: true, extendedPlaceholders: true, conditionalSave: true, tenantRules: true },
      rules: [rule()],
      history: { monthsBack: 7, plan: [{ typeId: 't_kontrolle', siteId: 'bs_mitte', perMonth: 4 }, { typeId: 't_vorsorge', siteId: 'bs_nord', perMonth: 2 }] },
      sites: { bs_mitte: { version: 2, rules: [rule({ id: 's_1', typeId: 't_kontrolle' })], status: { patientAutomation: { state: 'ready', channels: ['sms', 'email'] } } } },
      ...reminders,
    },
  },
});

let workspace;
let page;
let tripwire;
let firstRequest = 0;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(), context: { viewport: { width: 1280, height: 900 } }, prepare: (opening) => opening.clock.install(),
  });
  ({ page, tripwire } = workspace);
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

const requestsTo = async (path, method) => (await workspace.practice.requests()).slice(firstRequest)
  .filter((request) => request.path.split('?')[0] === path && (!method || request.method === method));

async function openView(given = scenario()) {
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  await workspace.practice.loadScenario(given);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('?mode=dashboard');
  await overviewSettled(page);
  await page.evaluate(() => window.showView('rules'));
  await page.waitForFunction(() => document.getElementById('rules-view').dataset.ready === 'true');
  await page.waitForFunction(() => /Termintypen ·/.test(document.querySelector('.reminder-page-status').textContent));
}
const textOf = (selector) => page.locator(selector).first().textContent();
const chips = () => page.$$eval('.reminder-runtime .dispatch-chip', (nodes) => nodes.map((node) => node.textContent));
const waitText = (selector, text) => page.waitForFunction(([where, wanted]) =>
  [...document.querySelectorAll(where)].some((node) => node.textContent === wanted), [selector, text]);
const openTab = (name) => page.getByRole('tab', { name }).click();

describe('dispatcher status', () => {
  test('a type with only a rule for all types shows the SMS chip as reported; an on_move rule without change rules is no candidate', async () => {
    const rules = [rule(), rule({ id: 'r_move', typeId: 't_kontrolle', channel: 'email', trigger: 'on_move', minutes: 0, subject: 'S' })];
    await openView(scenario({ reminders: { rules, runtime: { consentReviewRequired: 2 } } }));
    await page.waitForFunction(() => document.querySelector('.reminder-runtime .dispatch-chip')?.textContent === 'E-Mail · Bereit');
    assert.equal(await textOf('.reminder-consent-review'), '2 Erinnerungen benötigen eine Prüfung der Zustimmung.');
    await page.locator('.reminder-type-entry', { hasText: 'Kontrolle' }).click();
    assert.deepEqual(await chips(), ['E-Mail · Keine aktive Regel', 'SMS · Bereit']);
    await screenshot(page, 'reminders-runtime-chips');
  });

  test('one consent review reads in the singular; a status answer after the sign-in changed is dropped', async () => {
    await openView(scenario({ reminders: { runtime: { consentReviewRequired: 1 } } }));
    await waitText('.reminder-consent-review', '1 Erinnerung benötigt eine Prüfung der Zustimmung.');
    await workspace.practice.hold(RUNTIME);
    await page.clock.fastForward(31_000);
    await page.waitForFunction(() => document.querySelector('.reminder-runtime .dispatch-chip')?.textContent === 'E-Mail · Status prüfen');
    await page.evaluate(() => document.body.classList.add('auth-checking'));
    await workspace.practice.release(RUNTIME);
    // A later request through the same proxy is the barrier: the held answer reached the page first.
    await page.evaluate(() => window.NORVI.request('/v1/t2med/summary'));
    assert.deepEqual(await chips(), ['E-Mail · Status prüfen', 'SMS · Status prüfen']);
    assert.equal(await page.locator('.reminder-consent-review').isHidden(), true);
    await page.evaluate(() => document.body.classList.remove('auth-checking'));
  });

  test('checks made before a practice setup finished in this window count as not yet made', async () => {
    await openView();
    await page.waitForFunction(() => document.querySelector('.reminder-runtime .dispatch-chip')?.textContent === 'E-Mail · Bereit');
    const now = await page.evaluate(() => Date.now());
    const checkedAt = new Date(now - 10_000).toISOString();
    const channel = { state: 'ready', reason: null, checkedAt };
    await workspace.practice.script({
      path: RUNTIME,
      body: {
        automaticDelivery: true, mode: 'enabled', configured: true, initialized: true, managerStopped: false,
        readiness: { checkedAt, email: channel, sms: channel }, consentReviewRequired: 0, jobs: { pending: 0 },
      },
    });
    await page.evaluate(([groupId, at]) => sessionStorage.setItem('ordalo-setup-completed', JSON.stringify({ groupId, at })),
      [GROUP, now - 5_000]);
    try {
      await page.clock.fastForward(31_000);
      await page.waitForFunction(() => document.querySelector('.reminder-runtime .dispatch-chip')?.textContent === 'E-Mail · Status prüfen');
      assert.deepEqual(await chips(), ['E-Mail · Status prüfen', 'SMS · Status prüfen']);
      assert.equal(await textOf('.reminder-runtime .dispatch-chip-tooltip'), 'Automatische E-Mail: Status prüfen. Die Versandbereitschaft wird geprüft.');
    } finally {
      await page.evaluate(() => sessionStorage.removeItem('ordalo-setup-completed'));
    }
  });

  test('no read while the view or the window is hidden; one at once on showing; at most one per 30 s', async () => {
    await openView();
    await page.waitForFunction(() => document.querySelector('.reminder-runtime .dispatch-chip')?.textContent === 'E-Mail · Bereit');
    // The overview and the practice start read the dispatcher status too, at the opening and
    // in no fixed order with this view; the view's own reads are counted from here on.
    const opening = (await requestsTo(RUNTIME)).length;
    assert.ok(opening >= 1);
    const reads = async () => (await requestsTo(RUNTIME)).length - opening + 1;
    const waitReads = (count) => waitRequests(RUNTIME, opening - 1 + count);
    await page.evaluate(() => window.showView('send'));
    await page.clock.fastForward(300_000);
    assert.equal(await reads(), 1);
    await page.evaluate(() => window.showView('rules'));
    await waitReads(2);
    await page.clock.fastForward(20_000);
    assert.equal(await reads(), 2);
    await page.clock.fastForward(11_000);
    await waitReads(3);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await page.clock.fastForward(300_000);
    assert.equal(await reads(), 3);
    await page.evaluate(() => {
      delete document.visibilityState;
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await waitReads(4);
  });
});

// Waits (5 s at most) until `path` was read `count` times, then checks it was not read more often.
async function waitRequests(path, count) {
  for (let round = 0; round < 50; round += 1) {
    if ((await requestsTo(path)).length >= count) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal((await requestsTo(path)).length, count);
}

describe('earlier rules and planning', () => {
  test('no earlier rules: no panel; not importable: the panel without its button', async () => {
    await openView();
    // The earlier rules' status is read beside the dispatcher status, in no fixed order.
    await waitRequests('/v1/t2med/reminder-rules/status', 1);
    assert.equal(await page.locator('#reminder-earlier-panel').isHidden(), true);
    await openView(scenario({ reminders: { earlierRules: { rules: [rule({ id: 'old' })], importAllowed: false } } }));
    await page.waitForSelector('#reminder-earlier-panel:not([hidden])');
    assert.match(await textOf('#reminder-earlier-panel'), /bei mehreren Praxen nicht eindeutig zuordnen/);
    assert.equal(await page.locator('.reminder-earlier-import').isHidden(), true);
  });

  test('earlier rules taken over once, disabled, after the confirmation; the view loads again', async () => {
    await openView(scenario({ reminders: { earlierRules: { rules: [rule({ id: 'old', typeId: 't_offen', text: 'Früher {Datum}' })] } } }));
    await page.getByRole('button', { name: 'Regeln deaktiviert übernehmen' }).click();
    await page.getByRole('button', { name: 'Deaktiviert übernehmen', exact: true }).click();
    await page.waitForSelector('#reminder-earlier-panel[hidden]', { state: 'attached' });
    const posts = await requestsTo('/v1/t2med/reminder-rules/import', 'POST');
    assert.deepEqual(posts.map((post) => JSON.parse(post.body)), [{ confirmed: true }]);
    await page.locator('.reminder-type-entry', { hasText: 'Offener Typ' }).click();
    await page.waitForFunction(() => document.querySelector('.reminder-card .reminder-state')?.textContent === 'Pausiert');
  });

  test('the planning check counts jobs and blocked ones; an answer that arrives after a rule edit is dropped', async () => {
    await openView();
    await page.getByRole('button', { name: 'Planung prüfen' }).click();
    await waitText('.reminder-page-message', 'Planung: 2 Regelzuordnungen, 1 gesperrt. Grundlage sind die gespeicherten zeitgesteuerten Erinnerungen. Änderungen und Absagen werden separat berücksichtigt.');
    await workspace.practice.hold('/v1/reminders/preview', 'POST');
    await page.getByRole('button', { name: 'Planung prüfen' }).click();
    await page.locator('.reminder-card summary').first().click();
    await page.locator('.reminder-edit').first().click();
    await page.getByLabel('Aktiviert').uncheck();
    assert.equal(await page.locator('#reminder-planning').getAttribute('aria-disabled'), 'true');
    assert.equal(await textOf('#reminder-planning-hint'), 'Zuerst Änderungen speichern oder verwerfen.');
    await workspace.practice.release('/v1/reminders/preview');
    await page.evaluate(() => window.NORVI.request('/v1/t2med/summary'));
    assert.equal(await textOf('.reminder-page-message'), '');
    await page.getByRole('button', { name: 'Verwerfen' }).click();
  });
});

describe('assignment, practice mode', () => {
  const manyTypes = [
    ...Array.from({ length: 50 }, (_, at) => ({ id: String(at + 1), name: `Alpha ${String(at + 1).padStart(2, '0')}` })),
    ...Array.from({ length: 70 }, (_, at) => ({ id: String(at + 51), name: `Beta ${String(at + 1).padStart(2, '0')}` })),
  ];

  test('120 types in pages of 50; a search resets to page 1; 50 hits show no paging; numeric ids go back as numbers', async () => {
    await openView(scenario({ types: manyTypes, reminders: { assignmentModel: { numericTypeIds: true, version: 3 }, rules: [] } }));
    await openTab('Praxiszuordnung');
    await waitText('.assignment-count', '1–50 von 120 Treffern · 120 Termintypen insgesamt');
    await page.getByRole('button', { name: 'Weiter' }).click();
    assert.equal(await textOf('.assignment-count'), '51–100 von 120 Treffern · 120 Termintypen insgesamt');
    await page.getByRole('button', { name: 'Weiter' }).click();
    assert.equal(await textOf('.assignment-count'), '101–120 von 120 Treffern · 120 Termintypen insgesamt');
    assert.equal(await textOf('.assignment-page'), 'Seite 3 von 3');
    await page.getByLabel('Termintyp suchen').last().fill('Beta');
    assert.equal(await textOf('.assignment-count'), '1–50 von 70 Treffern · 120 Termintypen insgesamt');
    await page.getByLabel('Termintyp suchen').last().fill('Alpha');
    assert.equal(await page.locator('.assignment-paging').isHidden(), true);
    await page.getByLabel('Alpha 07', { exact: true }).selectOption({ label: 'Praxis Mitte · BSNR\u00a0721234500' });
    await screenshot(page, 'reminders-assignment-practice');
    await page.getByRole('button', { name: 'Zuordnung speichern' }).click();
    await page.getByRole('button', { name: 'Fertig' }).click();
    const body = JSON.parse((await requestsTo(ASSIGNMENTS, 'POST'))[0].body);
    assert.deepEqual(body, { version: 3, assignments: [{ typeId: 7, siteId: 'bs_mitte' }], freeTextDefault: 'bs_mitte' });
    assert.equal(await textOf('.assignment-status'), 'Praxiszuordnung gespeichert. Kein Versand freigeschaltet.');
  });

  test('a stale version is refused with the conflict text; the draft stays', async () => {
    await openView();
    await openTab('Praxiszuordnung');
    await page.getByLabel('Offener Typ', { exact: true }).selectOption({ label: 'Zweigpraxis Nord · BSNR\u00a0721234600' });
    await workspace.practice.script({ path: ASSIGNMENTS, method: 'POST', status: 409, body: { error: 'appointment_assignment_conflict' } });
    await page.getByRole('button', { name: 'Zuordnung speichern' }).click();
    await waitText('.assignment-status', 'Die Praxiszuordnung wurde zwischenzeitlich geändert. Änderungen prüfen und bewusst neu laden, bevor Sie erneut speichern. Der vorhandene Entwurf bleibt erhalten. Kein Versand wurde freigeschaltet.');
    assert.equal(await textOf('.assignment-page-status'), 'Ungespeicherte Änderungen');
  });

  test('a deleted type blocks saving until removed; a stale foreign owner shows its hint', async () => {
    await openView(scenario({ reminders: { assignmentModel: { deleted: [{ typeId: 't_gone', siteId: 'bs_mitte' }] } } }));
    await openTab('Praxiszuordnung');
    await waitText('.assignment-name', 'Gelöschter Termintyp (t_gone)');
    await page.getByLabel('Offener Typ', { exact: true }).selectOption({ label: 'Praxis Mitte · BSNR\u00a0721234500' });
    assert.equal(await page.getByRole('button', { name: 'Zuordnung speichern' }).isDisabled(), true);
    assert.match(await textOf('.assignment-hint'), /^Veraltete Zuordnungen reparieren/);
    await page.getByRole('button', { name: 'Zuordnung entfernen' }).click();
    assert.equal(await page.getByRole('button', { name: 'Zuordnung speichern' }).isDisabled(), false);

    await openView(scenario({ reminders: { assignmentModel: { foreign: [{ typeId: 't_offen', groupId: 'praxis_weg', siteId: 'bs_weg' }] } } }));
    await openTab('Praxiszuordnung');
    await waitText('.assignment-owner', 'Gelöschte Praxis (praxis_weg) · Ungültiger Behandlungsort (bs_weg) (nur lesbar)');
    assert.match(await textOf('.assignment-hint'), /^Eine andere Praxis hat eine veraltete Zuordnung/);
  });

  test('an answer without freeTextDefault fails the load', async () => {
    await openView();
    const { freeTextDefault, ...answer } = practiceModel(scenario(), {}).world.reminders.assignments(GROUP)
      .read(scenario().reminders[GROUP].types, 'LIC-DEMO-0001', null);
    assert.equal(freeTextDefault.siteId, 'bs_mitte');
    await workspace.practice.script({ path: ASSIGNMENTS, method: 'GET', status: 200, body: answer });
    await page.evaluate(() => window.showView('send'));
    await openViewAgainWithTab();
    await waitText('.assignment-status', 'Praxiszuordnung konnte nicht geladen werden. Verbindung prüfen und erneut laden. Der vorhandene Entwurf bleibt erhalten.');
  });
});

async function openViewAgainWithTab() {
  await page.evaluate(() => window.showView('rules'));
  await openTab('Praxiszuordnung');
  await page.getByRole('button', { name: 'Praxiszuordnung neu laden' }).click();
}

describe('assignment, site mode', () => {
  test('a third group fails with the scope text', async () => {
    await openView(scenario({ practiceChoices: true, reminders: { assignmentModel: { siteExtraGroups: [{ id: 'praxis_x', name: 'X', sites: [] }] } } }));
    await openTab('Praxiszuordnung');
    await waitText('.assignment-status', 'Die Praxiszuordnung konnte der aktiven Betriebsstätte nicht zugeordnet werden. Bitte Betriebsstätte und Serverversion prüfen. Der vorhandene Entwurf bleibt erhalten.');
  });

  test('a save reloads the rules and says that no sending was enabled', async () => {
    const types = [{ id: 't_vorsorge', name: 'Vorsorge' }, { id: 't_nord', name: 'Nordtermin' }, { id: 't_offen', name: 'Offener Typ' }];
    await openView(scenario({ practiceChoices: true, reminders: { types, assignments: { bs_mitte: ['t_vorsorge'], bs_nord: ['t_nord'] } } }));
    await openTab('Praxiszuordnung');
    await waitText('.assignment-context', 'Betriebsstätte · Praxis Mitte · BSNR\u00a0721234500');
    assert.equal(await textOf('.assignment-owner'), 'Andere Praxis oder Betriebsstätte (nur lesbar)');
    const rulesBefore = (await requestsTo('/v1/t2med/reminder-practice/rules')).length;
    await page.getByLabel('Offener Typ', { exact: true }).selectOption({ label: 'Praxis Mitte · BSNR\u00a0721234500' });
    await page.getByRole('button', { name: 'Zuordnung speichern' }).click();
    await page.waitForSelector('dialog.nv-dialog[open]');
    assert.match(await textOf('dialog.nv-dialog[open]'), /Praxiszuordnung gespeichert.*Dadurch wird kein Versand freigeschaltet\./s);
    await screenshot(page, 'reminders-assignment-saved');
    await page.getByRole('button', { name: 'Fertig' }).click();
    assert.equal((await requestsTo('/v1/t2med/reminder-practice/rules')).length, rulesBefore + 1);
  });
});

describe('forecast', () => {
  test('the first comparison runs on connect before the tab is opened; seven months of history divide by seven', async () => {
    await openView();
    await page.waitForFunction(() => /^Berechnet am /.test(document.querySelector('.forecast-page-status').textContent));
    assert.equal((await requestsTo(FORECAST, 'POST')).length, 2);
    await openTab('Kostenprognose');
    assert.match(await textOf('.forecast-status'), / · 7 von 12 Monaten mit erkennbarer Kalenderhistorie\.$/);
    // Six appointments a month at both sites: six messages a month with one reminder, twelve with two.
    assert.deepEqual(await page.$$eval('.forecast-card dd:first-of-type', (nodes) => nodes.map((node) => node.textContent)), ['6', '12']);
    await page.locator('.forecast-result .forecast-basis > summary').click();
    await screenshot(page, 'reminders-forecast-compare');
    await page.getByLabel('Berechnungsmodus').selectOption('rules');
    await page.getByRole('button', { name: 'Prognose berechnen' }).click();
    await page.waitForFunction(() => /eingeschaltete SMS-Regel im Entwurf\.$/.test(document.querySelector('.forecast-status').textContent));
    assert.equal(await page.getByRole('region', { name: 'Letzte zwölf abgeschlossenen Kalendermonate · bei Bedarf seitlich scrollen' }).count(), 1);
    await screenshot(page, 'reminders-forecast-rules');
  });

  test('bad prices send nothing; a price above 10 € and a second answer with three times the messages give the generic text', async () => {
    await openView();
    await page.waitForFunction(() => /^Berechnet am /.test(document.querySelector('.forecast-page-status').textContent));
    await openTab('Kostenprognose');
    const price = page.getByLabel('Rechenpreis je SMS-Teil in Euro netto');
    for (const value of ['0,0755', '10000', '']) {
      await price.fill(value);
      await page.getByRole('button', { name: 'Prognose berechnen' }).click();
      await waitText('.forecast-status', 'Rechenpreise als Euro-Beträge mit höchstens drei Nachkommastellen eingeben.');
    }
    assert.equal((await requestsTo(FORECAST, 'POST')).length, 2);
    const generic = 'Prognose nicht verfügbar. Verbindung, Regeln und Rechenpreise prüfen. Kein vollständiger Vergleich berechnet.';
    await price.fill('10,001');
    await page.getByRole('button', { name: 'Prognose berechnen' }).click();
    await waitText('.forecast-status', generic);

    await price.fill('0,075');
    const { world } = practiceModel(scenario(), {});
    const [, two] = makeComparisonRules({ text: 'Wir erinnern Sie an Ihren Termin am {Datum} um {Uhrzeit}. {Signatur}' });
    const answer = world.reminders.forecast(GROUP, { rules: two, scenario: { priceMilliEuro: 75, baseMilliEuro: 19900 } }, null, Date.now());
    const month = answer.monthly.findIndex((entry) => entry.messages > 0);
    answer.monthly[month].messages = answer.monthly[month].messages / 2 * 3;
    await workspace.practice.script({ path: FORECAST, method: 'POST', status: 200, body: answer });
    await page.getByRole('button', { name: 'Prognose berechnen' }).click();
    await waitText('.forecast-status', generic);
    assert.equal(await page.locator('.forecast-card').count(), 0);
  });

  test('site mode: an answer for another BSNR is dropped as a context change', async () => {
    await openView(scenario({ practiceChoices: true }));
    await workspace.practice.script({ path: FORECAST, method: 'POST', status: 200, body: { bsnr: '999999999' } });
    await openTab('Kostenprognose');
    await waitText('.forecast-status', 'Prognose nicht verfügbar. Verbindung, Regeln und Rechenpreise prüfen. Kein vollständiger Vergleich berechnet.');
    await page.getByRole('button', { name: 'Prognose berechnen' }).click();
    await page.waitForFunction(() => /^Berechnet am /.test(document.querySelector('.forecast-page-status').textContent));
  });
});
