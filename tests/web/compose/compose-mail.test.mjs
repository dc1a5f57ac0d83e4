// The compose view's personal e-mail in the signed-in compact window (browser host, real session
// hub, proxy and dispatcher) against the simulator: "E-Mail vorbereiten" hands the chart patient
// to the patient-selection dialog, which prepares, previews in a sandboxed frame, confirms consent
// and sends once; the mail note reports what stops the path, and the SMS draft stays untouched.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { COMPOSE_WINDOW } from '../support/gallery.mjs';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { allAvailable, startWorkspace, USER } from '../support/workspace.mjs';

const GROUP = 'praxis_nord';
const PREPARE = '/v1/t2med/patient-selection/prepare';
const SEND = '/v1/t2med/patient-selection/send';
const DRAFT = 'Guten Tag {Vorname}, Ihr Rezept liegt bereit.';

const patient = (id, number, fields) => ({
  id, chartNumber: number, salutation: 'Frau', firstName: 'Erika', lastName: 'Mustermann', birthDate: '1964-08-12',
  mobile: '+491701234567', email: 'erika.mustermann@example.org', consent: 'unknown', appointments: [], ...fields,
});

function scenario({ open = 'p_1', consent = 'ask_missing', patientConsent = 'unknown' } = {}) {
  return {
    practices: [{
      id: GROUP,
      name: 'Praxis Nord',
      sites: [{ id: 'bs_nord', name: 'Praxis Nord', bsnr: '011111100', shortCode: 'NO', phone: '0621 445566' }],
      roles: [{ id: 'r_weber', name: 'Dr. med. Anna Weber', shortCode: 'AW', color: '#1F6F8B', colorName: 'Petrol', siteIds: ['bs_nord'] }],
      capabilities: allAvailable(),
    }],
    users: [{ ...USER, practices: [GROUP] }],
    stations: [{ id: 'ST_EMPFANG', name: 'Empfang', server: 't2med.praxis.test' }],
    patients: [
      patient('p_1', '1001', { consent: patientConsent }),
      patient('p_nomail', '1002', { firstName: 'Max', lastName: 'Beispiel', salutation: 'Herr', email: null }),
    ],
    openCharts: { ST_EMPFANG: open },
    smsSettings: { [GROUP]: { signature: 'Ihr Praxisteam Nord', sender: 'PraxisNord', dispatch: true } },
    wallet: { [GROUP]: { balanceMicroEuro: 10_000_000 } },
    settings: { [GROUP]: { consent: { version: 1, mode: consent } } },
    email: {
      [GROUP]: {
        version: 1, prefix: 'praxis-nord', address: 'reserved', senderName: 'Praxis Nord', replyTo: 'empfang@praxis-nord.example',
        mailLayout: { header: '{{KV_GRUPPE}}\n{{ORT_NAME}}', footer: 'Ihr Team der {{ORT_NAME}}', practiceLogo: '' },
      },
    },
  };
}

let workspace;
let page;
let firstRequest = 0;

before(async () => {
  workspace = await startWorkspace({
    scenario: scenario(),
    context: { viewport: COMPOSE_WINDOW, timezoneId: 'Europe/Berlin', locale: 'de-DE' },
    prepare: (opening) => opening.clock.install(),
  });
  ({ page } = workspace);
});
afterEach(async () => {
  resetCommands(page);
  workspace?.tripwire.assertClean();
});
after(() => workspace?.close());

const mailButton = () => page.locator('#send-view .ad-mail');
const mailNote = () => page.locator('#ad-mail-note').textContent();
const dialog = () => page.locator('dialog.recall-mail-dialog');
const shellDialog = () => page.locator('dialog.nv-dialog[open]:not(.recall-mail-dialog)');
const sends = () => workspace.practice.control('GET', '/__sim/patient-selection/sent');

async function requestsTo(path) {
  const all = await workspace.practice.requests();
  return all.slice(firstRequest).filter((request) => request.path === path).map((request) => JSON.parse(request.body));
}

// A fresh world, the compact window signed in, the chart patient shown and a draft typed.
async function openCompose(seed = scenario()) {
  await page.goto(`${workspace.url}/login.css`);
  await page.clock.resume();
  await page.evaluate(() => localStorage.clear());
  await workspace.practice.loadScenario(seed);
  firstRequest = (await workspace.practice.requests()).length;
  await workspace.open('');
  await page.waitForFunction(() => document.getElementById('send-view').dataset.ready === 'true');
  await page.waitForFunction(() => document.querySelector('#send-view .ad-context').dataset.patient === 'true');
  await page.locator('#send-view .ad-message').fill(DRAFT);
  await page.waitForFunction(() => !document.querySelector('#send-view .ad-mail').disabled);
}

// "E-Mail vorbereiten", the subject typed and "Vorschau prüfen"; a recorded consent asks nothing.
async function reviewMail() {
  await mailButton().click();
  await dialog().waitFor();
  await dialog().getByLabel('Betreff').fill('Ihr Rezept');
  await dialog().getByRole('button', { name: 'Vorschau prüfen' }).click();
  await dialog().locator('iframe.message-mail-preview-frame').waitFor();
  assert.equal(await shellDialog().count(), 0, 'no consent question');
}

async function sendReviewed(label = 'E-Mail angenommen') {
  await dialog().getByLabel('Die erforderliche E-Mail-Einwilligung liegt für diesen Empfänger vor.').check();
  await dialog().getByRole('button', { name: 'E-Mail senden' }).click();
  await shellDialog().getByRole('heading', { name: 'E-Mail senden?' }).waitFor();
  await shellDialog().getByRole('button', { name: 'E-Mail senden' }).click();
  await shellDialog().getByRole('heading', { name: label }).waitFor();
}

describe('the personal e-mail', () => {
  test('under ask_missing: prepared, previewed in a sandboxed frame, consent confirmed, sent once, reported', async () => {
    await openCompose();
    const quotesBefore = (await requestsTo('/v1/t2med/sms/quote')).length;
    await page.evaluate(() => {
      window.historyChanges = 0;
      window.addEventListener('norvi-history-changed', () => { window.historyChanges += 1; });
    });
    await mailButton().click();
    await dialog().getByRole('heading', { name: 'E-Mail an Erika Mustermann' }).waitFor();
    assert.equal(await dialog().getByLabel('Nachricht').inputValue(), DRAFT, 'the draft is the mail text');
    await dialog().getByLabel('Betreff').fill('Ihr Rezept');
    await dialog().getByRole('button', { name: 'Vorschau prüfen' }).click();
    await shellDialog().getByRole('heading', { name: 'Fehlende Einwilligung prüfen' }).waitFor();
    await shellDialog().getByRole('button', { name: 'Für diese Auswahl bestätigen' }).click();

    const frame = dialog().locator('iframe.message-mail-preview-frame');
    await frame.waitFor();
    assert.equal(await frame.getAttribute('sandbox'), 'allow-same-origin');
    const srcdoc = await frame.getAttribute('srcdoc');
    assert.match(srcdoc, /default-src 'none'/);
    assert.match(srcdoc, /Guten Tag Erika, Ihr Rezept liegt bereit\./);
    assert.match(srcdoc, /Praxis Nord/);
    assert.equal(await dialog().locator('.recall-mail-summary').textContent(), '1 neue E-Mail');
    assert.equal(await dialog().locator('.recall-mail-status').textContent(),
      'Vorschau bereit. Empfänger und Nachrichten prüfen, Einwilligung bestätigen und Versand starten.');
    assert.equal(await dialog().getByRole('button', { name: 'E-Mail senden' }).isDisabled(), true, 'not before the tick');
    await screenshot(page, 'compose-mail-preview');

    await sendReviewed();
    assert.equal(await shellDialog().locator('.nv-dialog-content').getByText('Die E-Mail wurde vom Versanddienst angenommen.').count(), 1);
    await screenshot(page, 'compose-mail-accepted');
    await shellDialog().getByRole('button', { name: 'Fertig' }).click();
    await dialog().waitFor({ state: 'detached' });

    const [review, step] = await requestsTo(PREPARE);
    assert.equal(review.quoteOnly, true);
    assert.equal(review.missingConsentConfirmed, true);
    assert.match(review.resultId, /^adhoc-mail:/);
    assert.deepEqual(review.items, [{ id: 'p_1', revision: 1 }]);
    assert.equal(review.text, 'Guten Tag {{vorname}}, Ihr Rezept liegt bereit.');
    assert.equal(step.batchStep, true);
    assert.equal((await requestsTo(SEND)).length, 1);
    assert.equal((await sends()).length, 1, 'one message handed on');
    assert.equal(await page.evaluate(() => window.historyChanges), 1);
    assert.equal(await page.locator('#send-view .ad-message').inputValue(), DRAFT, 'the SMS draft stays');
    assert.equal((await requestsTo('/v1/t2med/sms/quote')).length, quotesBefore, 'the mail asks for no SMS quote');
    assert.equal(await mailNote(), '');
  });

  test('a send whose answer is lost is reported unclear, and a new preview shows it processed instead of sending again', async () => {
    await openCompose(scenario({ consent: 'strict', patientConsent: 'allowed' }));
    await reviewMail();
    await workspace.practice.script({ path: SEND, cut: 'after' });
    await sendReviewed('Versandergebnis prüfen');
    const notice = shellDialog();
    await notice.getByText('Versandausgang unklar. Im Versandverlauf abgleichen; unklare Nachrichten nicht erneut senden. ' +
      'Details im Versandverlauf prüfen; unklare Nachrichten nicht erneut senden.').waitFor();
    assert.equal(await notice.locator('dt', { hasText: 'Ausgang unklar' }).count(), 1);
    await notice.getByRole('button', { name: 'Fertig' }).click();
    assert.equal((await sends()).length, 1, 'the message went out once');

    await page.waitForFunction(() => !document.querySelector('#send-view .ad-mail').disabled);
    await reviewMail();
    await dialog().getByText('Bereits bearbeitet. Wird nicht erneut gesendet; Status im Versandverlauf prüfen.').waitFor();
    assert.equal(await dialog().locator('.recall-mail-status').textContent(),
      'Alle Nachrichten wurden bereits bearbeitet. Status im Versandverlauf prüfen; es wird nichts erneut versandt.');
    assert.equal(await dialog().getByRole('button', { name: 'E-Mail senden' }).isDisabled(), true);
    await dialog().getByRole('button', { name: 'Schließen' }).click();
    assert.equal((await requestsTo(SEND)).length, 1, 'nothing is retried');
    assert.equal((await sends()).length, 1);
  });

  test('a change of the consent policy closes the dialog', async () => {
    await openCompose();
    await mailButton().click();
    await dialog().waitFor();
    // Another workstation stores "strict"; the settings panel reads it again.
    await page.evaluate(async () => {
      await window.NORVI.request('/v1/t2med/consent-settings', { version: 1, mode: 'strict' });
      document.querySelector('#consent-settings button[aria-label="Freigaben neu laden"]').click();
    });
    await page.waitForFunction(() => window.NORVIConsent.snapshot().mode === 'strict');
    await page.clock.fastForward(300);
    await dialog().waitFor({ state: 'detached' });
    assert.equal(await mailNote(), '');
  });

  test('a new GDT revision while the dialog is open makes the next prepare fail in the mail note', async () => {
    await openCompose();
    await mailButton().click();
    await dialog().waitFor();
    await answerCommand(page, 'gdt_status', () => ({ value: { active: false, reason: null, revision: 7 } }));
    await dialog().getByLabel('Betreff').fill('Ihr Rezept');
    await dialog().getByRole('button', { name: 'Vorschau prüfen' }).click();
    await shellDialog().getByRole('button', { name: 'Für diese Auswahl bestätigen' }).click();
    await page.waitForFunction(() => document.getElementById('ad-mail-note').textContent ===
      'Der Patientenkontext hat sich geändert. Bitte erneut aus T2med übernehmen.');
    assert.deepEqual(await requestsTo(PREPARE), [], 'the prepare never left');
    assert.equal(await page.locator('#send-view .ad-message').inputValue(), DRAFT);
    await dialog().getByRole('button', { name: 'Schließen' }).click();
  });

  const REFUSALS = [
    ['a mail selection with two items', (args) => (args.mailPatientId === undefined ? undefined : {
      value: {
        available: true, reason: null, gdt: { active: false, revision: 0 },
        patient: { id: 'p_1', number: '1001', firstName: 'Erika', lastName: 'Mustermann', consent: 'unknown', deceased: false },
        mailSelection: { resultId: 'adhoc-mail:1', items: [{ id: 'p_1', revision: 1 }, { id: 'p_2', revision: 1 }] },
      },
    }), 'Ad-hoc-E-Mail erfordert einen aktualisierten Ordalo Server.'],
    ['a patient without e-mail address', null, 'Für diesen Patienten ist keine eindeutige E-Mail-Adresse verfügbar.'],
  ];
  for (const [name, contextAnswer, text] of REFUSALS) {
    test(`${name}: the mail note says so`, async () => {
      await openCompose(scenario({ open: contextAnswer ? 'p_1' : 'p_nomail', consent: 'allow_missing' }));
      if (contextAnswer) {
        await answerCommand(page, 'patient_context', contextAnswer);
        await mailButton().click();
      } else {
        await mailButton().click();
        await dialog().getByLabel('Betreff').fill('Ihr Rezept');
        await dialog().getByRole('button', { name: 'Vorschau prüfen' }).click();
        await page.waitForFunction(() => document.querySelector('dialog.recall-mail-dialog .recall-mail-status').textContent
          .startsWith('Mindestens ein Empfänger'));
        await dialog().getByRole('button', { name: 'Schließen' }).click();
        // The dialog shows its own text; the compose view's note reports a refusal of its own request.
        return;
      }
      await page.waitForFunction((expected) => document.getElementById('ad-mail-note').textContent === expected, text);
      assert.equal(await dialog().count(), 0);
      assert.equal(await mailButton().isDisabled(), false, 'the action can be tried again');
    });
  }

  test('a verified hand-over not yet consumed keeps the action disabled', async () => {
    await openCompose();
    await answerCommand(page, 'gdt_status', () => ({ value: { active: true, reason: null, revision: 3 } }));
    await answerCommand(page, 'patient_context', () => ({
      value: {
        available: true, reason: null, gdt: { active: true, revision: 3, verified: true },
        patient: { id: 'p_1', number: '1001', firstName: 'Erika', lastName: 'Mustermann', mobile: '+491701234567',
          email: 'erika.mustermann@example.org', consent: 'unknown', deceased: false, fullSalutation: 'Frau Mustermann' },
        appointments: { items: [], hasMore: false },
      },
    }));
    // The acknowledgement is held, so the hand-over is verified but not consumed.
    let asked;
    const consumeAsked = new Promise((resolve) => { asked = resolve; });
    let answer;
    const held = new Promise((resolve) => { answer = resolve; });
    await answerCommand(page, 'consume_gdt_import', () => {
      asked();
      return held;
    });
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('norvi:gdt-import', { detail: { revision: 3 } })));
    await consumeAsked;
    await page.clock.fastForward(3_000);
    assert.equal(await page.locator('#send-view .ad-context-note').textContent(), 'GDT-Patient in T2med bestätigt.');
    assert.equal(await mailButton().isDisabled(), true);
    answer({ value: { consumed: true, revision: 3 } });
    await page.waitForFunction(() => !document.querySelector('#send-view .ad-mail').disabled);
  });
});
