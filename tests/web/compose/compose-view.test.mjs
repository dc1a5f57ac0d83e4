// The compose view in the signed-in compact window (browser host, real session hub, proxy and
// dispatcher) against the simulator: the chart patient of this station, the quote of exactly the
// draft on screen, the attempt stored before the send request leaves, a send whose answer is lost
// reconciled after a reload, the line that says why sending is blocked, and the layout with a
// name of 2,000 characters and at the fold above the footer.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { COMPOSE_WINDOW } from '../support/gallery.mjs';
import { emptyJournal, journalRecord, refuseJournalWrites, writeJournal } from '../support/attempt-journal.mjs';
import { invokeIn } from '../support/chromium.mjs';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';
import { until } from '../support/until.mjs';

const GROUP = 'praxis_nord';
const KEY = 'norvi.adhoc.attempt.v1';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-8][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const SIGNATURE = 'Ihr Praxisteam Nord';
// A first name of 2,000 characters without a break opportunity.
const LONG_NAME = `Erika${'Mustermannsdottir'.repeat(120)}`.slice(0, 2000);

const patient = (id, number, fields) => ({
  id, chartNumber: number, firstName: 'Erika', lastName: 'Mustermann', birthDate: '1964-08-12', mobile: '+491701234567',
  email: null, consent: 'allowed', appointments: [], ...fields,
});
const PATIENTS = [
  patient('p_1', '1001', { salutation: 'Frau', appointments: [
    { id: 't_1', startsAt: '2030-03-05T09:30:00+01:00', typeName: 'Vorsorge' },
    { id: 't_2', startsAt: '2030-04-16T14:15:00+02:00', typeName: 'Kontrolle' },
  ] }),
  patient('p_2', '1002', { firstName: 'Max', lastName: 'Beispiel', mobile: '+491609876543' }),
  patient('p_missing', '1003', { firstName: 'Jana', lastName: 'Probe', consent: 'unknown' }),
  patient('p_denied', '1004', { firstName: 'Willi', lastName: 'Brandt', consent: 'not_allowed' }),
  patient('p_deceased', '1005', { firstName: 'Anna', lastName: 'Albers', deceased: true }),
  patient('p_two', '1006', { firstName: 'Olga', lastName: 'Becker', moreMobiles: ['+491514440002'] }),
  patient('p_nomobile', '1007', { firstName: 'Tim', lastName: 'Busch', mobile: null }),
  patient('p_long', '1008', { firstName: LONG_NAME }),
];

function scenario({ open = 'p_1', dispatch = true, consent = 'strict', balanceMicroEuro = 10_000_000 } = {}) {
  return {
    practices: [{
      id: GROUP,
      name: 'Praxis Nord',
      sites: [{ id: 'bs_nord', name: 'Praxis Nord', bsnr: '011111100', shortCode: 'NO', phone: '0621 445566' }],
      roles: [
        { id: 'r_weber', name: 'Dr. med. Anna Weber', shortCode: 'AW', color: '#1F6F8B', colorName: 'Petrol', siteIds: ['bs_nord'] },
        { id: 'r_klein', name: 'Dr. med. Jonas Klein', shortCode: 'JK', color: '#F2B84B', colorName: 'Gelb', siteIds: ['bs_nord'] },
      ],
      capabilities: allAvailable(),
    }],
    users: [{ ...USER, practices: [GROUP] }],
    stations: [{ id: 'ST_EMPFANG', name: 'Empfang', server: 't2med.praxis.test' }],
    patients: PATIENTS,
    openCharts: { ST_EMPFANG: open },
    smsSettings: { [GROUP]: { signature: SIGNATURE, sender: 'PraxisNord', dispatch } },
    wallet: { [GROUP]: { balanceMicroEuro } },
    settings: { [GROUP]: { consent: { version: 1, mode: consent } } },
    templates: { sites: { bs_nord: [{ id: 'tpl_rezept', name: 'Rezept abholbereit', text: 'Guten Tag {Anrede}, Ihr Rezept liegt bereit.' }] } },
  };
}

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(),
    context: { viewport: COMPOSE_WINDOW, timezoneId: 'Europe/Berlin', locale: 'de-DE' },
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
});
afterEach(() => workspace?.tripwire.assertClean());
after(() => workspace?.close());

const reason = () => page.locator('#send-view .ad-send-reason').textContent();
const sendButton = () => page.locator('#send-view .ad-send');
const message = () => page.locator('#send-view .ad-message');
const note = () => page.locator('#send-view .ad-delivery-note').textContent();
const stored = () => page.evaluate((key) => localStorage.getItem(key), KEY);

// Where the running test's requests begin in the simulator's record.
let firstRequest = 0;

async function requestsTo(path) {
  const all = await workspace.practice.requests();
  return all.slice(firstRequest).filter((request) => request.path === path).map((request) => JSON.parse(request.body));
}

// A fresh world, the compact window signed in, and the chart patient shown.
async function openCompose(seed = scenario(), { keepStorage = false } = {}) {
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  if (!keepStorage) {
    await page.evaluate(() => localStorage.clear());
    emptyJournal(workspace.practice);
  }
  await workspace.practice.loadScenario(seed);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('');
  await page.waitForFunction(() => document.getElementById('send-view').dataset.ready === 'true');
  await page.waitForFunction(() => document.querySelector('#send-view .ad-context').dataset.patient === 'true');
}

async function reopen() {
  await workspace.open('');
  await page.waitForFunction(() => document.getElementById('send-view').dataset.ready === 'true');
}

const waitSendable = () => page.waitForFunction(() => !document.querySelector('#send-view .ad-send').disabled);
const waitReason = (text) => page.waitForFunction((expected) =>
  document.querySelector('#send-view .ad-send-reason').textContent === expected, text);

async function confirmSend() {
  await sendButton().click();
  const dialog = page.locator('dialog.nv-dialog[open]');
  await dialog.getByRole('button', { name: 'SMS senden' }).click();
  return dialog;
}

describe('quote, send and reconcile', () => {
  test('happy path: the quote of exactly the draft, the confirmation, one send, the draft cleared', async () => {
    await openCompose();
    assert.equal(await page.locator('#send-view .ad-recipient-name').textContent(), 'Erika Mustermann · #1001');
    assert.equal(await page.locator('#send-view .ad-recipient-detail').textContent(), '+491701234567 · Einwilligung vorhanden');
    assert.equal(await reason(), 'Bitte eine Nachricht eingeben.');
    let historyEvents = 0;
    await page.exposeFunction('historyChanged', () => { historyEvents += 1; }).catch(() => {});
    await page.evaluate(() => window.addEventListener('norvi-history-changed', () => window.historyChanged()));

    await message().fill('Guten Tag {Anrede}, Ihr Befund liegt vor.');
    await waitSendable();
    assert.equal(await page.locator('#send-view .ad-preview-caption').textContent(), 'SMS-Vorschau · einschließlich Signatur');
    assert.match(await page.locator('#send-view .ad-cost').textContent(), /^Maximal .* € netto$/);
    const quotes = await requestsTo('/v1/t2med/sms/quote');
    assert.deepEqual(quotes.at(-1), {
      groupId: GROUP, patientId: 'p_1', text: `Guten Tag Frau Mustermann, Ihr Befund liegt vor.\n\n${SIGNATURE}`,
      document: false, roleId: null, siteId: null,
    });

    await sendButton().click();
    const dialog = page.locator('dialog.nv-dialog[open]');
    assert.match(await dialog.textContent(), /Für Erika Mustermann \(#1001\) · \+49 •••• 567/);
    assert.match(await dialog.textContent(), /1 SMS-Teil · maximal .* € netto\./);
    assert.match(await dialog.textContent(), /Ohne Akteneintrag senden\./);
    await screenshot(page, 'compose-confirmation');
    await dialog.getByRole('button', { name: 'SMS senden' }).click();
    await dialog.getByText('SMS gesendet', { exact: true }).waitFor();
    const [sent] = await requestsTo('/v1/t2med/sms/send');
    assert.deepEqual(Object.keys(sent), ['id', 'quoteId', 'confirmed']);
    assert.match(sent.id, UUID);
    assert.match(sent.quoteId, UUID);
    assert.equal(sent.confirmed, true);
    assert.equal(await stored(), null, 'the settled attempt is removed');
    assert.equal(await message().inputValue(), '');
    assert.equal(await note(), 'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.');
    const sends = await workspace.practice.control('GET', '/__sim/messages/sent');
    assert.equal(sends[sent.id].length, 1);
    assert.equal(historyEvents, 1);
    await dialog.getByRole('button', { name: 'Fertig' }).click();

    // The empty field of the next draft is asked for in the muted tone, not as a warning, and the
    // outcome note of the last send goes once that draft begins.
    const reasonLine = page.locator('#send-view .ad-send-reason');
    assert.equal(await reason(), 'Bitte eine Nachricht eingeben.');
    assert.equal(await reasonLine.getAttribute('data-tone'), 'neutral');
    assert.equal(await reasonLine.evaluate((node) => getComputedStyle(node).color), 'rgb(82, 100, 119)');
    await message().fill('Bitte rufen Sie uns zurück.');
    await page.waitForFunction(() => document.querySelector('#send-view .ad-delivery-note').hidden);
    assert.equal(await note(), '');
    await message().fill('');
    await waitReason('Bitte eine Nachricht eingeben.');
    assert.equal(await note(), '', 'an emptied field is no way back to the last outcome');
  });

  test('the send held at the server: the attempt is stored before the request; released, it is settled and removed', async () => {
    await openCompose();
    await message().fill('Ihr Rezept liegt bereit.');
    await waitSendable();
    await workspace.practice.hold('/v1/t2med/sms/send', 'POST');
    const dialog = await confirmSend();
    await workspace.practice.untilHeld('/v1/t2med/sms/send');
    const record = JSON.parse(await stored());
    assert.deepEqual(Object.keys(record), ['id', 'quoteId', 'scopeHash']);
    assert.match(record.id, UUID);
    assert.match(record.scopeHash, /^[0-9a-f]{64}$/);
    assert.equal(await message().isDisabled(), true, 'the draft is locked while the send is open');
    await workspace.practice.release('/v1/t2med/sms/send');
    await dialog.getByText('SMS gesendet', { exact: true }).waitFor();
    assert.equal(await stored(), null);
    assert.equal(await message().inputValue(), '');
    await dialog.getByRole('button', { name: 'Fertig' }).click();
  });

  test('an answer lost after the send: after a reload the composer is locked until the status is reconciled', async () => {
    await openCompose();
    await message().fill('Bitte rufen Sie uns an.');
    await waitSendable();
    await workspace.practice.script({ path: '/v1/t2med/sms/send', cut: 'after' });
    const dialog = await confirmSend();
    await dialog.getByText('Versandergebnis offen', { exact: true }).waitFor();
    const record = JSON.parse(await stored());
    await dialog.getByRole('button', { name: 'Fertig' }).click();

    await reopen();
    await waitReason('Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.');
    assert.equal(await message().isDisabled(), true);
    assert.equal(await note(), 'Versandergebnis offen. Entwurf bleibt gesperrt. Nur denselben Versandstatus abgleichen.');
    await screenshot(page, 'compose-locked-after-restart');
    await page.getByRole('button', { name: 'Versandstatus abgleichen' }).click();
    await page.waitForFunction(() => document.querySelector('#send-view .ad-delivery-note').textContent ===
      'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.');
    assert.equal(await stored(), null);
    assert.deepEqual(await requestsTo('/v1/t2med/sms/status'), [{ id: record.id, quoteId: record.quoteId }]);
    const sends = await workspace.practice.control('GET', '/__sim/messages/sent');
    assert.equal(sends[record.id].length, 1, 'exactly one send for the attempt');
    assert.equal(await message().isDisabled(), false);
  });

  test('an attempt of another scope gives "outcome_unknown" without any request', async () => {
    await openCompose();
    const foreign = { id: '3f2a6c1e-8b4d-4e2f-9a1b-5c6d7e8f9a0b', quoteId: '4f2a6c1e-8b4d-4e2f-9a1b-5c6d7e8f9a0b', scopeHash: '0'.repeat(64) };
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [KEY, JSON.stringify(foreign)]);
    await reopen();
    await waitReason('Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.');
    await page.getByRole('button', { name: 'Versandstatus abgleichen' }).click();
    await page.waitForFunction(() => !document.querySelector('#send-view .ad-reconcile').disabled);
    assert.deepEqual(await requestsTo('/v1/t2med/sms/status'), []);
    assert.equal(await stored(), JSON.stringify(foreign));
    assert.equal(await reason(), 'Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.');
  });

  test('"not_submitted" keeps the text; the next send has a new quote and a new attempt id', async () => {
    await openCompose();
    await message().fill('Termin bitte bestätigen.');
    await waitSendable();
    await workspace.practice.script({ path: '/v1/t2med/sms/send', body: { state: 'not_submitted', documentation: { status: 'skipped' } } });
    let dialog = await confirmSend();
    await dialog.getByText('SMS nicht gesendet', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    assert.equal(await message().inputValue(), 'Termin bitte bestätigen.');
    assert.equal(await stored(), null);
    await waitSendable();
    dialog = await confirmSend();
    await dialog.getByText('SMS gesendet', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    const sends = await requestsTo('/v1/t2med/sms/send');
    assert.equal(sends.length, 2);
    assert.notEqual(sends[0].id, sends[1].id);
    assert.notEqual(sends[0].quoteId, sends[1].quoteId);
  });

  test('documentation chosen and answered "skipped" is not settled; "Neue Nachricht beginnen" ends it', async () => {
    await openCompose();
    await workspace.practice.control('POST', '/__sim/messages/documentation', { status: 'skipped' });
    await page.locator('#send-view .ad-document').check();
    await message().fill('Befund liegt vor.');
    await waitReason('Bitte Arztrolle und Praxis für den Akteneintrag wählen.');
    await page.locator('#send-view .ad-chart-chip').click();
    const popover = page.locator('#chart-role-selection');
    await popover.getByRole('button', { name: /Dr\. med\. Anna Weber/ }).click();
    await popover.getByRole('button', { name: 'Fertig' }).click();
    assert.equal(await page.locator('#send-view .ad-chart-chip').textContent(), 'AW/NO');
    await waitSendable();
    assert.deepEqual((await requestsTo('/v1/t2med/sms/quote')).at(-1),
      { groupId: GROUP, patientId: 'p_1', text: `Befund liegt vor.\n\n${SIGNATURE}`, document: true, roleId: 'r_weber', siteId: 'bs_nord' });
    const dialog = await confirmSend();
    await dialog.getByText('SMS gesendet, Akte offen', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    assert.notEqual(await stored(), null, 'the attempt stays stored');
    assert.equal(await reason(), 'Vorherige SMS angenommen; bitte Akte und Versandstatus prüfen, bevor Sie ausdrücklich eine ' +
      'neue Nachricht beginnen.');
    await page.getByRole('button', { name: 'Neue Nachricht beginnen' }).click();
    await page.locator('dialog.nv-dialog[open]').getByRole('button', { name: 'Neue Nachricht beginnen' }).click();
    await waitReason('Bitte eine Nachricht eingeben.');
    assert.equal(await stored(), null);
  });

  test('two rapid clicks and Enter on "SMS senden" give one dialog and one send', async () => {
    await openCompose();
    await message().fill('Nur einmal senden.');
    await waitSendable();
    // Enter on the focused button, then two clicks that land while its dialog opens.
    await sendButton().focus();
    await page.keyboard.press('Enter');
    await page.evaluate(() => {
      const button = document.querySelector('#send-view .ad-send');
      button.click();
      button.click();
    });
    const dialog = page.locator('dialog.nv-dialog[open]');
    await dialog.waitFor();
    assert.equal(await dialog.count(), 1);
    await dialog.getByRole('button', { name: 'SMS senden' }).click();
    await dialog.getByText('SMS gesendet', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    assert.equal((await requestsTo('/v1/t2med/sms/send')).length, 1);
  });
});

describe('why sending is blocked', () => {
  test('a corrupt stored record blocks sending until its confirmed removal', async () => {
    await openCompose();
    await page.evaluate((key) => localStorage.setItem(key, '{"id":'), KEY);
    await reopen();
    await waitReason('Versand gesperrt: Bitte den offenen Versandversuch im Versandverlauf prüfen.');
    assert.equal(await note(), 'Gespeicherter Versandversuch kann nicht sicher gelesen werden. Versandverlauf und Verbindung ' +
      'prüfen; Versand bleibt gesperrt.');
    await page.getByRole('button', { name: 'Gespeicherten Versandversuch verwerfen' }).click();
    const dialog = page.locator('dialog.nv-dialog[open]');
    assert.match(await dialog.textContent(), /Versandverlauf/);
    await dialog.getByRole('button', { name: 'Versandversuch verwerfen' }).click();
    await waitReason('Bitte eine Nachricht eingeben.');
    assert.equal(await stored(), null);
  });

  test('a recipient context older than 7,500 ms blocks with reason 19', async () => {
    await openCompose();
    await message().fill('Hallo.');
    await waitSendable();
    await workspace.practice.hold('/v1/t2med/patient-context', 'POST');
    await page.clock.fastForward(8_000);
    await waitReason('Empfängerdaten nicht mehr aktuell. Bitte den Patienten in T2med erneut aufrufen.');
    await workspace.practice.release('/v1/t2med/patient-context');
  });

  // The last read of the recipient may age past 7,500 ms while the confirmation is open (a slow
  // practice server): the read after the confirmation decides. [case, refusal of the reads, outcome, SMS sent]
  const rereads = [
    ['it answers: the confirmed quote is sent once', null, 'SMS gesendet', 1],
    ['it is refused: nothing is sent', { status: 503, code: 'chart_unavailable', times: 2 }, 'Nicht gesendet', 0],
  ];
  for (const [name, refusal, outcome, sent] of rereads) {
    test(`a recipient read that outlasts the confirmation is awaited and read again; ${name}`, async () => {
      await openCompose();
      await message().fill('Hallo.');
      await waitSendable();
      const quoted = (await requestsTo('/v1/t2med/sms/quote')).length;
      await workspace.practice.hold('/v1/t2med/patient-context', 'POST');
      await sendButton().click();
      const dialog = page.locator('dialog.nv-dialog[open]');
      await workspace.practice.untilHeld('/v1/t2med/patient-context');
      await page.clock.fastForward(8_000);
      if (refusal) await workspace.practice.script({ path: '/v1/t2med/patient-context', ...refusal });
      await dialog.getByRole('button', { name: 'SMS senden' }).click();
      await workspace.practice.release('/v1/t2med/patient-context');
      await dialog.getByText(outcome, { exact: true }).waitFor();
      assert.equal((await requestsTo('/v1/t2med/sms/send')).length, sent);
      assert.equal((await requestsTo('/v1/t2med/sms/quote')).length, quoted, 'no other quote was asked for');
      await dialog.getByRole('button', { name: 'Fertig' }).click();
    });
  }

  test('"ask_missing": the confirmation holds for one draft only', async () => {
    await openCompose(scenario({ open: 'p_missing', consent: 'ask_missing' }));
    await message().fill('Hallo.');
    await waitReason('Bitte zuerst „Fehlende Einwilligung prüfen“ wählen und die Zustimmung ausdrücklich bestätigen.');
    await page.getByRole('button', { name: 'Fehlende Einwilligung prüfen' }).click();
    await page.locator('dialog.nv-dialog[open]').getByRole('button', { name: 'Für diese Auswahl bestätigen' }).click();
    await waitSendable();
    assert.equal((await requestsTo('/v1/t2med/sms/quote')).at(-1).missingConsentConfirmed, true);
    await message().fill('Hallo!');
    await waitReason('Bitte zuerst „Fehlende Einwilligung prüfen“ wählen und die Zustimmung ausdrücklich bestätigen.');
  });

  // One row per reason the simulator's practice can show: the chart patient, the practice's
  // settings and the text typed.
  const ROWS = [
    ['SMS switched off', { dispatch: false }, 'Hallo.', 'SMS-Versand in den Einstellungen pausiert'],
    ['deceased', { open: 'p_deceased' }, 'Hallo.', 'Versand gesperrt: Der Empfänger ist in T2med als verstorben hinterlegt.'],
    ['two mobiles', { open: 'p_two' }, 'Hallo.', 'Mehrere Mobilnummern gefunden; bitte die Nummer in T2med eindeutig zuordnen und den ' +
      'Patienten erneut aufrufen.'],
    ['no mobile', { open: 'p_nomobile' }, 'Hallo.', 'Gültige Mobilnummer fehlt; bitte in T2med ergänzen und den Patienten erneut aufrufen.'],
    ['consent denied', { open: 'p_denied' }, 'Hallo.', 'Für diesen Empfänger ist keine gültige SMS-Einwilligung erteilt.'],
    ['consent missing, strict', { open: 'p_missing' }, 'Hallo.', 'SMS-Einwilligung fehlt; bitte in T2med hinterlegen und den ' +
      'Patienten erneut aufrufen.'],
    ['blank text', {}, '   ', 'Bitte eine Nachricht eingeben.'],
    ['unknown placeholder', {}, 'Hallo {Unbekannt}', 'Bitte die Platzhalter im Nachrichtentext prüfen.'],
    ['too long', {}, 'x'.repeat(470), 'Nachricht zu lang; bitte auf höchstens 3 SMS-Teile kürzen.'],
  ];
  for (const [name, seed, text, expected] of ROWS) {
    test(`blocked: ${name}`, async () => {
      await openCompose(scenario(seed));
      await message().fill(text);
      await waitReason(expected);
      assert.equal(await sendButton().isDisabled(), true);
    });
  }

  test('options that refused sending are asked again when the composer is shown again: credit topped up meanwhile counts', async () => {
    await openCompose(scenario({ balanceMicroEuro: 0 }));
    await message().fill('Hallo.');
    await waitReason('SMS-Verfügbarkeit derzeit nicht bestätigt');
    const optionReads = async () => (await workspace.practice.requests()).slice(firstRequest)
      .filter((request) => request.path === '/v1/t2med/sms/options').length;
    const readsBefore = await optionReads();
    // Another view tops up the credit; the provider pays and the server books it.
    const attemptId = '3c6a1f2e-5b7d-4e8f-9a0b-1c2d3e4f5a6b';
    await page.evaluate((id) => window.NORVI.request('/v1/t2med/wallet/checkout', { attemptId: id, amountCents: 2500, saveMethod: false }), attemptId);
    await workspace.practice.control('POST', '/__sim/wallet/stripe', { attemptId, outcome: 'paid' });
    for (let poll = 0; poll < 2; poll += 1) await page.evaluate(() => window.NORVI.request('/v1/t2med/wallet/poll', {}));
    assert.equal(await optionReads(), readsBefore, 'nothing asked while the composer stays');

    await page.evaluate(() => {
      window.showView('overview');
      window.showView('send');
    });
    await waitSendable();
    assert.equal(await optionReads(), readsBefore + 1, 'asked once on coming back');
  });
});

describe('GDT hand-over', () => {
  // The commands answered by a test stay with it.
  afterEach(() => resetCommands(page));

  test('a hand-over during a draft waits as pending; taken over, it is consumed once', async () => {
    await openCompose();
    await message().fill('Entwurf für Erika.');
    const gdt = { active: false, consumed: [], polls: 0 };
    await answerCommand(page, 'gdt_status', () => ({ value: { active: gdt.active, reason: null, revision: gdt.active ? 3 : 0 } }));
    await answerCommand(page, 'patient_context', () => (gdt.active && ++gdt.polls ? {
      value: {
        available: true, reason: null, gdt: { active: true, revision: 3, verified: true },
        patient: { id: 'p_2', number: '1002', firstName: 'Max', lastName: 'Beispiel', mobile: '+491609876543', consent: true,
          deceased: false, fullSalutation: 'Max Beispiel' },
        appointments: { items: [], hasMore: false },
      },
    } : undefined));
    await answerCommand(page, 'consume_gdt_import', (args) => {
      gdt.consumed.push(args);
      return { value: { consumed: true, revision: 3 } };
    });
    gdt.active = true;
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi:gdt-import', { detail: { revision: 3 } })));
    await page.locator('#send-view .ad-switch').getByText(/Per GDT bestätigt: Max Beispiel · #1002/).waitFor();
    assert.equal(await page.locator('#send-view .ad-recipient-name').textContent(), 'Erika Mustermann · #1001');
    assert.deepEqual(gdt.consumed, [], 'nothing is consumed while the draft holds another recipient');
    assert.equal(await reason(), 'Patientenübernahme aus T2med noch nicht bestätigt; bitte den Hinweis oben beachten.');

    await page.getByRole('button', { name: 'Patient übernehmen' }).click();
    // A poll while the question is open renews the pending answer; the same patient is taken.
    const polls = gdt.polls;
    await page.clock.fastForward(2_600);
    await until(() => gdt.polls > polls, 'a poll during the question');
    await page.locator('dialog.nv-dialog[open]').getByRole('button', { name: 'Patient übernehmen' }).click();
    await page.locator('#send-view .ad-context-note').getByText('Patient übernommen. GDT-Datei verarbeitet.').waitFor();
    assert.equal(await page.locator('#send-view .ad-recipient-name').textContent(), 'Max Beispiel · #1002');
    assert.equal(await message().inputValue(), '');
    await page.clock.fastForward(6_000);
    assert.deepEqual(gdt.consumed, [{ groupId: GROUP, revision: 3 }], 'consumed once, however many polls');
  });

  test('a failed acknowledgement blocks with its text and is not tried again', async () => {
    await openCompose();
    const consumed = [];
    await answerCommand(page, 'gdt_status', () => ({ value: { active: true, reason: null, revision: 4 } }));
    await answerCommand(page, 'patient_context', () => ({
      value: {
        available: true, reason: null, gdt: { active: true, revision: 4, verified: true },
        patient: { id: 'p_2', number: '1002', firstName: 'Max', lastName: 'Beispiel', mobile: '+491609876543', consent: true,
          deceased: false, fullSalutation: 'Max Beispiel' },
        appointments: { items: [], hasMore: false },
      },
    }));
    await answerCommand(page, 'consume_gdt_import', (args) => {
      consumed.push(args);
      return { error: 'gdt_file_changed' };
    });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi:gdt-import', { detail: { revision: 4 } })));
    const text = 'Die GDT-Datei wurde inzwischen geändert. Bitte den Patienten erneut per GDT aufrufen. Versand bleibt gesperrt. ' +
      'Die GDT-Datei ist nicht quittiert. Bitte einen neuen GDT-Auftrag aus T2med auslösen. Versand bleibt gesperrt.';
    await page.locator('#send-view .ad-context-note').getByText(text).waitFor();
    await message().fill('Hallo.');
    await waitReason('Patientenübernahme aus T2med noch nicht bestätigt; bitte den Hinweis oben beachten.');
    await page.clock.fastForward(6_000);
    assert.equal(consumed.length, 1, 'a failed key is never tried again');
  });
});

describe('template choice, chart preference and sender', () => {
  test('a template replaces the text; "Freitext" over a typed text asks first and then empties it', async () => {
    await openCompose();
    await page.locator('#send-view select[aria-label="SMS-Vorlage"]').selectOption('tpl_rezept');
    assert.equal(await message().inputValue(), 'Guten Tag {Anrede}, Ihr Rezept liegt bereit.');
    await page.waitForFunction(() => document.querySelector('#send-view .ad-preview-bubble').textContent
      .startsWith('Guten Tag Frau Mustermann, Ihr Rezept liegt bereit.'));
    await message().fill('Eigener Text');
    await page.locator('#send-view select[aria-label="SMS-Vorlage"]').selectOption('');
    const dialog = page.locator('dialog.nv-dialog[open]');
    assert.match(await dialog.textContent(), /Vorlage übernehmen\?/);
    await dialog.getByRole('button', { name: 'Text ersetzen' }).click();
    await waitReason('Bitte eine Nachricht eingeben.');
    assert.equal(await message().inputValue(), '');
  });

  test('"Auswahl merken" stores the role and site, unticked it removes them', async () => {
    await openCompose();
    await page.locator('#send-view .ad-document').check();
    await page.locator('#send-view .ad-chart-chip').click();
    const popover = page.locator('#chart-role-selection');
    await popover.getByRole('button', { name: /Dr\. med\. Jonas Klein/ }).click();
    await popover.getByText('Auswahl merken').click();
    await popover.locator('.ad-chart-status').getByText('Auswahl gemerkt').waitFor();
    await popover.getByText('Auswahl merken').click();
    await popover.locator('.ad-chart-status').getByText('Standard entfernt').waitFor();
    assert.deepEqual(await requestsTo('/v1/t2med/chart-preferences'), [
      { version: 0, roleId: 'r_klein', siteId: 'bs_nord' },
      { version: 1, roleId: null, siteId: null },
    ]);
    await popover.getByRole('button', { name: 'Fertig' }).click();
  });

  test('a saved sender name drops the quote, and a new one is asked for the same draft', async () => {
    await openCompose();
    await message().fill('Hallo.');
    await waitSendable();
    const before = (await requestsTo('/v1/t2med/sms/quote')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('norvi-sender-changed')));
    await page.waitForFunction(() => document.querySelector('#send-view .ad-send').disabled);
    await waitSendable();
    assert.equal((await requestsTo('/v1/t2med/sms/quote')).length, before + 1);
  });
});

describe('layout', () => {
  test('a name of 2,000 characters: two lines of it in the recipient card, the whole line in its title; nothing covers the composer', async () => {
    await openCompose(scenario({ open: 'p_long' }));
    await message().fill('Guten Tag {Vorname} {Nachname}, Ihr Befund liegt vor.');
    await page.waitForFunction(() => !document.querySelector('#send-view .ad-preview').hidden);
    const name = page.locator('#send-view .ad-recipient-name');
    assert.equal(await name.getAttribute('title'), `${LONG_NAME} Mustermann · #1008`);
    const shown = await name.evaluate((node) => ({
      height: node.getBoundingClientRect().height, line: parseFloat(getComputedStyle(node).lineHeight),
    }));
    assert.ok(shown.height <= 2 * shown.line + 1, `the name takes ${shown.height} px`);
    const layout = await page.evaluate(() => {
      const column = document.querySelector('#send-view .ad-composer').getBoundingClientRect();
      // The template choice and the message field are in view; the meter and the bubble may be below the fold.
      const parts = ['select[aria-label="SMS-Vorlage"]', '.ad-message', '.ui-sms-meter-part:last-child', '.ad-preview-bubble']
        .map((selector, index) => {
          const node = document.querySelector(`#send-view ${selector}`);
          const box = node.getBoundingClientRect();
          const top = document.elementFromPoint(box.left + Math.min(box.width / 2, 40), box.top + Math.min(box.height / 2, 10));
          return [selector, box.right <= column.right + 0.5, index > 1 || node.contains(top)];
        });
      return { width: [document.documentElement.scrollWidth, window.innerWidth], parts };
    });
    assert.equal(layout.width[0], layout.width[1], 'the page as wide as the window');
    for (const [selector, inside, uncovered] of layout.parts) {
      assert.deepEqual([inside, uncovered], [true, true], `${selector}: inside its column and not covered`);
    }
    await screenshot(page, 'compose-long-name');
  });

  test('the fold: with more below, the scrolling area fades its lower edge; scrolled to the end it does not', async () => {
    await openCompose();
    await message().fill(['Guten Tag {Anrede},', 'Ihr Befund liegt vor.', 'Bitte vereinbaren Sie einen Termin.', 'Zeile vier',
      'Zeile fünf', 'Zeile sechs'].join('\n'));
    const area = page.locator('#send-view .ad-scroll');
    await page.waitForFunction(() => document.querySelector('#send-view .ad-scroll').dataset.more === 'true');
    const mask = () => area.evaluate((node) => getComputedStyle(node).maskImage || getComputedStyle(node).webkitMaskImage);
    assert.match(await mask(), /linear-gradient/);
    await screenshot(page, 'compose-fold');
    await area.evaluate((node) => { node.scrollTop = node.scrollHeight; });
    await page.waitForFunction(() => document.querySelector('#send-view .ad-scroll').dataset.more === 'false');
    assert.equal(await mask(), 'none');
  });
});

describe('the attempt journal', () => {
  const LOCKED = 'Versandergebnis offen; bitte nur den Versandstatus abgleichen und nicht erneut senden.';
  const STORAGE_LOCK = 'Versand gesperrt: Bitte den offenen Versandversuch im Versandverlauf prüfen.';
  const STORAGE_NOTE = 'Gespeicherter Versandversuch kann nicht sicher gelesen werden. Versandverlauf und Verbindung prüfen; ' +
    'Versand bleibt gesperrt.';
  afterEach(() => emptyJournal(workspace.practice));

  test('the attempt is in the journal, as in local storage, before the send request leaves, and leaves it once settled', async () => {
    await openCompose();
    await message().fill('Ihr Befund liegt vor.');
    await waitSendable();
    await workspace.practice.hold('/v1/t2med/sms/send', 'POST');
    const dialog = await confirmSend();
    await workspace.practice.untilHeld('/v1/t2med/sms/send');
    assert.deepEqual(await journalRecord(page, 'compose'), JSON.parse(await stored()));
    await workspace.practice.release('/v1/t2med/sms/send');
    await dialog.getByText('SMS gesendet', { exact: true }).waitFor();
    assert.equal(await journalRecord(page, 'compose'), null);
    await dialog.getByRole('button', { name: 'Fertig' }).click();
  });

  test('a record the local storage lost in a crash: the journal locks the composer after a restart until reconciled', async () => {
    await openCompose();
    await message().fill('Bitte rufen Sie uns an.');
    await waitSendable();
    await workspace.practice.script({ path: '/v1/t2med/sms/send', cut: 'after' });
    const dialog = await confirmSend();
    await dialog.getByText('Versandergebnis offen', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    const record = await journalRecord(page, 'compose');
    // Web storage had not reached the disk: only the journal's record is left.
    await page.evaluate((key) => localStorage.removeItem(key), KEY);

    await reopen();
    await waitReason(LOCKED);
    assert.equal(await message().isDisabled(), true);
    assert.deepEqual(JSON.parse(await stored()), record, 'the local-storage copy is written anew from the journal');
    await page.getByRole('button', { name: 'Versandstatus abgleichen' }).click();
    await page.waitForFunction(() => document.querySelector('#send-view .ad-delivery-note').textContent ===
      'SMS vom Anbieter angenommen. Das ist noch keine Zustellbestätigung.');
    assert.equal(await journalRecord(page, 'compose'), null);
    assert.equal(await stored(), null);
    const sends = await workspace.practice.control('GET', '/__sim/messages/sent');
    assert.equal(sends[record.id].length, 1, 'exactly one send for the attempt');
  });

  test('where journal and local storage differ the journal wins; a copy only in local storage is taken into the journal', async () => {
    await openCompose();
    const attempt = (digit) => ({ id: `${digit}f2a6c1e-8b4d-4e2f-9a1b-5c6d7e8f9a0b`, quoteId: '4f2a6c1e-8b4d-4e2f-9a1b-5c6d7e8f9a0b',
      scopeHash: '0'.repeat(64) });
    await invokeIn(page, 'attempt_journal', { action: 'store', area: 'compose', record: attempt(1) });
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [KEY, JSON.stringify(attempt(2))]);
    await reopen();
    await waitReason(LOCKED);
    assert.deepEqual(JSON.parse(await stored()), attempt(1));

    emptyJournal(workspace.practice);
    await reopen();
    await waitReason(LOCKED);
    assert.deepEqual(await journalRecord(page, 'compose'), attempt(1));
  });

  test('a journal that cannot be written refuses the send before anything leaves', async () => {
    await openCompose();
    await message().fill('Ihr Rezept liegt bereit.');
    await waitSendable();
    refuseJournalWrites(workspace.practice);
    const dialog = await confirmSend();
    await dialog.getByText('Nicht gesendet', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Fertig' }).click();
    await waitReason(STORAGE_LOCK);
    assert.equal(await note(), STORAGE_NOTE);
    assert.equal(await stored(), null);
    assert.deepEqual(await requestsTo('/v1/t2med/sms/send'), []);
  });

  test('a corrupt journal locks sending with the storage text until it is discarded on purpose', async () => {
    await openCompose();
    writeJournal(workspace.practice, '{"version":1,"records":{"compose":{"id":"a"');
    await reopen();
    await waitReason(STORAGE_LOCK);
    assert.equal(await note(), STORAGE_NOTE);
    assert.equal(await message().isDisabled(), true);
    await page.getByRole('button', { name: 'Gespeicherten Versandversuch verwerfen' }).click();
    await page.locator('dialog.nv-dialog[open]').getByRole('button', { name: 'Versandversuch verwerfen' }).click();
    await waitReason('Bitte eine Nachricht eingeben.');
    assert.equal(await journalRecord(page, 'compose'), null);
  });

  test('the command checks what the page sends: action, area, record and id', async () => {
    await openCompose();
    const invalid = (key, fault) => `invalid args \`${key}\` for command \`attempt_journal\`: invalid type: ${fault}`;
    const rows = [
      [{}, 'command attempt_journal missing required key action'],
      [{ action: 'read' }, 'command attempt_journal missing required key area'],
      [{ action: 'read', area: 5 }, invalid('area', 'integer `5`, expected a string')],
      [{ action: 'read', area: 'recall' }, 'attempt_journal_invalid'],
      [{ action: 'erase', area: 'compose' }, 'attempt_journal_invalid'],
      [{ action: 'store', area: 'compose' }, 'command attempt_journal missing required key record'],
      [{ action: 'store', area: 'compose', record: '{"id":"a"}' }, invalid('record', 'string "{\\"id\\":\\"a\\"}", expected a map')],
      [{ action: 'store', area: 'compose', record: { id: 'a', text: 'Guten Tag Frau Mustermann' } }, 'attempt_journal_invalid'],
      [{ action: 'store', area: 'test-mail', record: { id: 'a', to: 'praxis@example.org' } }, 'attempt_journal_invalid'],
      [{ action: 'clear', area: 'compose' }, 'command attempt_journal missing required key id'],
    ];
    for (const [args, error] of rows) {
      assert.deepEqual(await invokeIn(page, 'attempt_journal', args), { error, type: 'string' }, JSON.stringify(args));
    }
    assert.equal(await journalRecord(page, 'compose'), null, 'nothing refused was kept');
  });
});
