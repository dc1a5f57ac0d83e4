// The practice start state decides whether login opens the practice setup or the workspace,
// and which readiness text the practice sees; every row of its tables, with exact texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  practiceOverviewStatus,
  practiceStartStep,
  readPracticeStart,
  smsDispatchStatus,
} from '../../../web/onboarding-state.mjs';

const complete = { registered: true, avvAccepted: true, setupComplete: true };

test('practiceStartStep: the first unmet step, in the order access, avv, technical', () => {
  const rows = [
    [undefined, 'access'],
    [null, 'access'],
    [{}, 'access'],
    [{ registered: 'true', avvAccepted: true, setupComplete: true }, 'access'],
    [{ ...complete, accessRequired: true }, 'access'],
    [{ registered: true, avvAccepted: false }, 'avv'],
    [{ registered: true, avvAccepted: 1, setupComplete: true }, 'avv'],
    [{ registered: true, avvAccepted: true }, 'technical'],
    [{ registered: true, avvAccepted: true, setupComplete: 'yes' }, 'technical'],
    [complete, 'complete'],
    [{ ...complete, accessRequired: false }, 'complete'],
  ];
  for (const [status, step] of rows) {
    assert.equal(practiceStartStep(status), step, JSON.stringify(status));
  }
});

// A request function that answers per path from a table and records the paths asked.
function server(answers) {
  const asked = [];
  const request = async (path) => {
    asked.push(path);
    const answer = answers[path];
    if (answer instanceof Error) {
      throw answer;
    }
    return answer;
  };
  return { request, asked };
}

const STATUS = '/v1/t2med/onboarding/status';
const SMS = '/v1/t2med/sms/options';
const noSms = { smsEnabled: null, smsReason: null, smsAvailable: null, smsEffective: null };

test('readPracticeStart asks the SMS options only for an accepted AVV without access demand', async () => {
  const rows = [
    { status: { registered: true, accessRequired: true, avvAccepted: true }, paths: [STATUS] },
    { status: { registered: true, avvAccepted: false }, paths: [STATUS] },
    { status: { registered: true }, paths: [STATUS] },
    { status: { registered: true, avvAccepted: true }, paths: [STATUS, SMS] },
  ];
  for (const { status, paths } of rows) {
    const { request, asked } = server({ [STATUS]: status, [SMS]: { enabled: true } });
    const state = await readPracticeStart({ request });
    assert.deepEqual(asked, paths, JSON.stringify(status));
    if (paths.length === 1) {
      assert.deepEqual(state, { ...status, ...noSms });
    }
  }
});

test('readPracticeStart takes the four SMS fields by their precedence and keeps every status field', async () => {
  const status = { registered: true, avvAccepted: true, setupComplete: true, licenseId: 'L-7' };
  const rows = [
    [{ smsDispatchEnabled: false, enabled: true }, { smsEnabled: false, smsEffective: true }],
    [{ smsDispatchEnabled: false, enabled: true, effective: false }, { smsEnabled: false, smsEffective: false }],
    [{ enabled: false }, { smsEnabled: false, smsEffective: false }],
    [{ smsDispatchEnabled: 'on', enabled: 'on', effective: 1 }, {}],
    [{ reason: 'sms_dispatch_paused', available: false }, { smsReason: 'sms_dispatch_paused', smsAvailable: false }],
    [{ reason: 7, available: 'yes' }, {}],
    [null, {}],
    [[true], {}],
    [new Error('connection_timeout'), {}],
  ];
  for (const [options, fields] of rows) {
    const { request } = server({ [STATUS]: status, [SMS]: options });
    assert.deepEqual(await readPracticeStart({ request }), { ...status, ...noSms, ...fields }, String(JSON.stringify(options)));
  }
});

test('readPracticeStart rejects an unconfirmed status, and a failed status request with its own error', async () => {
  for (const reply of [null, [], ['registered'], 'registered', 3]) {
    const { request } = server({ [STATUS]: reply });
    await assert.rejects(readPracticeStart({ request }), { message: 'onboarding_status_unconfirmed' }, JSON.stringify(reply));
  }
  const failure = new Error('t2med_session_required');
  const { request } = server({ [STATUS]: failure });
  await assert.rejects(readPracticeStart({ request }), (error) => error === failure);
});

const READINESS_TITLES = [
  ['production_access_unavailable', 'Praxiszugang nicht erreichbar'],
  ['production_account_unavailable', 'SMS-Konto fehlt'],
  ['production_avv_required', 'AVV-Bestätigung fehlt'],
  ['onboarding_registration_required', 'Praxiszuordnung fehlt'],
  ['sms_sender_required', 'SMS-Absender fehlt'],
  ['sms_dispatch_status_changed', 'SMS-Status zwischenzeitlich geändert'],
  ['sms_dispatch_paused', 'SMS-Versand pausiert'],
  ['production_dispatch_disabled', 'SMS-Versand noch nicht aktiviert'],
  ['production_dispatch_unauthorized', 'SMS-Versand nicht autorisiert'],
  ['production_source_unverified', 'SMS-Quelle noch nicht bestätigt'],
  ['production_credential_unavailable', 'SMS-Versandzugang nicht verfügbar'],
  ['production_credential_invalid', 'SMS-Versandzugang ungültig'],
  ['production_grant_requires_review', 'Zentrale SMS-Freigabe muss geprüft werden'],
  ['production_bootstrap_disabled', 'SMS-Freigabe fehlt'],
  ['production_bootstrap_configuration_invalid', 'SMS-Freigabe muss geprüft werden'],
  ['production_bootstrap_registration_not_ready', 'Praxisregistrierung noch nicht bereit'],
  ['production_bootstrap_avv_required', 'Produktive AVV-Freigabe fehlt'],
  ['production_bootstrap_approval_required', 'SMS-Freigabe fehlt'],
  ['production_bootstrap_review_required', 'SMS-Freigabe wird geprüft'],
  ['production_bootstrap_expired', 'Zentrale SMS-Freigabe abgelaufen'],
  ['production_bootstrap_evidence_mismatch', 'SMS-Quellnachweis stimmt nicht überein'],
  ['production_bootstrap_credential_mismatch', 'SMS-Zugang stimmt nicht überein'],
  ['production_grant_invalid', 'SMS-Freigabe ungültig'],
  ['production_grant_not_ready', 'SMS-Freigabe noch nicht bereit'],
  ['production_delivery_unknown', 'SMS-Freigabe nicht eindeutig bestätigt'],
  ['production_ack_unknown', 'SMS-Freigabe nicht bestätigt'],
  ['production_ack_invalid', 'SMS-Freigabe ungültig bestätigt'],
  ['production_claim_changed', 'SMS-Freigabe zwischenzeitlich geändert'],
  ['patient_group_mapping_unavailable', 'Patientenzuordnung zur Praxis nicht bestätigt'],
];

const UNCONFIRMED = {
  title: 'SMS-Bereitschaft nicht bestätigt',
  text: 'Die SMS-Bereitschaft ist derzeit nicht bestätigt. Bitte den Status prüfen. Falls der Grund weiter unklar bleibt, wenden Sie sich an Ihren Administrator. Das bestätigt keine globale Versandpause.',
};

test('smsDispatchStatus: each listed reason has its own title, and its text is never the fallback', () => {
  for (const [reason, title] of READINESS_TITLES) {
    const { title: shown, text } = smsDispatchStatus(reason);
    assert.equal(shown, title, reason);
    assert.ok(text.length > 0 && text !== UNCONFIRMED.text, reason);
  }
  assert.deepEqual(smsDispatchStatus('sms_sender_required'), {
    title: 'SMS-Absender fehlt',
    text: 'Für diese Praxis ist noch kein gültiger SMS-Absender gespeichert. Unter Einstellungen → SMS den Absender festlegen und anschließend den Status neu laden.',
  });
});

test('smsDispatchStatus: inherited names, unlisted codes and non-strings fall back', () => {
  for (const reason of ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'unlisted_reason', '', null, undefined, 42, {}]) {
    assert.deepEqual(smsDispatchStatus(reason), UNCONFIRMED, String(reason));
  }
});

test('practiceOverviewStatus: the first matching rule gives state, title and text', () => {
  const paused = smsDispatchStatus('sms_dispatch_paused');
  const disabled = smsDispatchStatus('production_dispatch_disabled');
  const rows = [
    [null, 'unknown', 'Praxisstatus noch nicht bestätigt',
      'Praxisstart und SMS-Verfügbarkeit konnten noch nicht bestätigt werden. Melden Sie sich an oder aktualisieren Sie den Status unter Abo & Guthaben. Es wurde keine Versandfreigabe geändert.'],
    [[complete], 'unknown', 'Praxisstatus noch nicht bestätigt',
      'Praxisstart und SMS-Verfügbarkeit konnten noch nicht bestätigt werden. Melden Sie sich an oder aktualisieren Sie den Status unter Abo & Guthaben. Es wurde keine Versandfreigabe geändert.'],
    [{ registered: true, avvAccepted: true, smsEnabled: true }, 'incomplete', 'Praxisstart noch offen',
      'Setzen Sie den Praxisstart unter Abo & Guthaben fort. Die SMS-Verfügbarkeit wird getrennt bestätigt.'],
    [{ ...complete, smsEnabled: true, smsEffective: false, smsAvailable: false, smsReason: 'sms_dispatch_paused' },
      'pending', 'Einrichtung abgeschlossen · SMS-Schalter eingeschaltet', paused.text],
    [{ ...complete, smsEnabled: false, smsReason: 'sms_dispatch_paused' },
      'disabled', 'Einrichtung abgeschlossen · SMS-Versand pausiert', paused.text],
    [{ ...complete, smsEnabled: null, smsAvailable: false, smsEffective: true, smsReason: 'production_dispatch_disabled' },
      'disabled', 'Einrichtung abgeschlossen · SMS-Versand noch nicht aktiviert', disabled.text],
    [{ ...complete, smsEnabled: false, smsReason: null },
      'disabled', 'Einrichtung abgeschlossen · SMS-Bereitschaft nicht bestätigt', UNCONFIRMED.text],
    ...['smsEnabled', 'smsEffective', 'smsAvailable'].map((field) => [
      { ...complete, smsEnabled: null, smsEffective: null, smsAvailable: null, [field]: true },
      'enabled', 'Einrichtung abgeschlossen · SMS-Versand aktiv',
      'Der einzelne SMS-Versand prüft weiterhin Empfänger, Einwilligung und verfügbares Guthaben. Dies ist keine Freigabe für E-Mail oder automatische Erinnerungen und kein Zustellnachweis.',
    ]),
    [{ ...complete, ...noSms }, 'unknown', 'Einrichtung abgeschlossen · SMS-Status nicht bestätigt',
      'Der SMS-Status konnte noch nicht bestätigt werden. Aktualisieren Sie den Status unter Abo & Guthaben. Ihre Einrichtung bleibt erhalten; dieser Hinweis bestätigt keine Versandfreigabe.'],
  ];
  for (const [state, expected, title, text] of rows) {
    assert.deepEqual(practiceOverviewStatus(state), { state: expected, title, text }, JSON.stringify(state));
  }
});
