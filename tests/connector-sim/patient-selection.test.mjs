// The simulator's patient-selection routes answer from its model: the composer's one-patient
// selection handed out by the patient context, steps prepared with stable message ids, consent
// decisions by the practice's policy and SMS ceilings, a re-prepared step remembered under its id,
// its send once per step id into the history, and the scripted faults. Run directly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { practiceModel } from '../web/support/practice-model.mjs';

const base = JSON.parse(readFileSync(new URL('../fixtures/gdt-hand-over/scenario.json', import.meta.url)));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const PREPARE = '/v1/t2med/patient-selection/prepare';
const SEND = '/v1/t2med/patient-selection/send';

function scenario({ consent = 'strict', replyTo = 'empfang@praxis-nord.example' } = {}) {
  const patients = base.patients.map((patient, at) => ({
    ...patient, email: at === 0 ? 'erika@example.org' : null, consent: at === 0 ? 'unknown' : patient.consent,
  }));
  return {
    ...base,
    patients,
    settings: { praxis_nord: { consent: { version: 1, mode: consent } } },
    email: { praxis_nord: { version: 1, prefix: 'praxis-nord', address: 'reserved', senderName: 'Praxis Nord', replyTo, mailLayout: { header: 'Praxis Nord\n{{ORT_NAME}}', footer: '', practiceLogo: '' } } },
    smsSettings: { praxis_nord: { dispatch: true, sender: 'PraxisNord', signature: 'Ihr Team' } },
  };
}

function signedIn(seed = scenario()) {
  const { world, call } = practiceModel(seed, { tokens: [TOKEN] });
  const { sessionId } = call('POST', '/v1/t2med/chart-login',
    { groupId: 'praxis_nord', password: 'Sonne-42', stations: [STATION], username: 'dr.weber' }).body;
  const post = (path, body) => call('POST', path, body, { session: sessionId });
  const context = (patientId) => post('/v1/t2med/patient-context',
    { groupId: 'praxis_nord', stations: [STATION], mailPatientId: patientId }).body;
  // The open chart is p_1002; a selection of another patient is made as the context would.
  const selection = (patientId) => world.patients.mailSelection('praxis_nord', world.patients.byId(patientId));
  return { world, post, context, selection };
}

const mail = (selection, extra = {}) => ({
  resultId: selection.resultId, channel: 'email', subject: 'Ihre Praxis', text: 'Guten Tag {{vorname}} {{nachname}}',
  items: selection.items, quoteOnly: true, ...extra,
});

test('the patient context hands out the one-patient selection that the prepare path accepts', () => {
  const { post, context } = signedIn(scenario({ consent: 'allow_missing' }));
  assert.equal(context('p_1001').error, 'combined_results_changed', 'only for the chart patient');
  const chosen = context('p_1002').mailSelection;
  assert.match(chosen.resultId, /^adhoc-mail:[0-9a-f-]{36}$/);
  assert.deepEqual(chosen.items, [{ id: 'p_1002', revision: 1 }]);
  const refused = [
    ['an unknown result id', mail({ ...chosen, resultId: 'adhoc-mail:other' }), 409, 'combined_results_expired'],
    ['another revision', mail({ ...chosen, items: [{ id: 'p_1002', revision: 2 }] }), 409, 'combined_results_changed'],
    ['the request nested as input', { input: { resultId: chosen.resultId }, items: chosen.items, quoteOnly: true }, 400, 'selection_input_invalid'],
    ['both quoteOnly and batchStep', mail(chosen, { batchStep: true }), 400, 'selection_input_invalid'],
    ['a template id without version', mail(chosen, { templateId: 'auto' }), 400, 'selection_input_invalid'],
    ['a patient without e-mail address', mail(chosen), 409, 'selection_recipient_not_eligible'],
  ];
  for (const [name, body, status, code] of refused) {
    const answer = post(PREPARE, body);
    assert.deepEqual([answer.status, answer.body.error], [status, code], name);
  }
});

test('consent decisions follow the practice policy', () => {
  for (const [consent, confirmed, expected] of [
    ['strict', false, 'consent_missing'], ['ask_missing', false, 'consent_review_required'],
    ['ask_missing', true, { allowed: true, basis: 'confirmed', policy: 'ask_missing' }],
    ['allow_missing', false, { allowed: true, basis: 'policy', policy: 'allow_missing' }],
  ]) {
    const { post, selection } = signedIn(scenario({ consent }));
    const answer = post(PREPARE, mail(selection('p_1001'), confirmed ? { missingConsentConfirmed: true } : {}));
    assert.deepEqual(answer.body.error ?? answer.body.items[0].consentDecision, expected, `${consent} ${confirmed}`);
  }
  const { post, selection } = signedIn(scenario({ consent: 'allow_missing', replyTo: '' }));
  assert.equal(post(PREPARE, mail(selection('p_1001'))).body.error, 'mail_reply_to_required');
});

test('an e-mail step: the presentation, stable ids, the remembered step sent once, then previous', () => {
  const { world, post, selection } = signedIn(scenario({ consent: 'allow_missing' }));
  const chosen = selection('p_1001');
  const review = post(PREPARE, mail(chosen)).body;
  assert.equal(review.id, undefined);
  assert.deepEqual(review.presentation, {
    senderName: 'Praxis Nord',
    layout: { header: 'Praxis Nord\n{{ORT_NAME}}', footer: '', practiceLogo: '' },
    layoutValues: review.presentation.layoutValues,
  });
  assert.equal(review.presentation.layoutValues.KV_GRUPPE, 'Praxis Nord');
  const [item] = review.items;
  assert.equal(item.to, 'erika@example.org');
  assert.equal(item.text, 'Guten Tag Erika Mustermann');
  assert.equal(item.bodyText, item.text);
  assert.match(item.contextHash, /^[0-9a-f]{64}$/);
  assert.deepEqual([item.templateId, item.templateVersion, item.sender], [null, null, 'Praxis Nord']);

  const step = post(PREPARE, mail(chosen, { quoteOnly: undefined, batchStep: true })).body;
  assert.equal(step.items[0].id, item.id, 'the same message keeps its id');
  assert.ok(step.expiresAt > Date.now());
  const first = post(SEND, { id: step.id, confirmed: true, consentConfirmed: true });
  assert.deepEqual(first.body, { items: [{ id: item.id, patientId: 'p_1001', state: 'accepted' }], complete: true });
  assert.deepEqual(post(SEND, { id: step.id, confirmed: true, consentConfirmed: true }).body, first.body, 'a repeat answers the first outcome');
  assert.equal(world['patient-selection'].sent().length, 1);
  assert.equal(world.history.list('praxis_nord').filter((entry) => entry.id === item.id).length, 1);

  const again = post(PREPARE, mail(chosen)).body.items[0];
  assert.deepEqual(again.previous, { id: item.id, patientId: 'p_1001', state: 'accepted' });
  assert.equal(post(SEND, { id: '00000000-0000-4000-8000-000000000000', confirmed: true, consentConfirmed: true }).body.error,
    'selection_preview_expired');
});

test('SMS steps price each new message; the scripted faults apply once', () => {
  const { world, post, selection } = signedIn(scenario({ consent: 'allow_missing' }));
  const one = selection('p_1001');
  const two = selection('p_1002');
  const sms = (chosen, extra) => ({ resultId: chosen.resultId, channel: 'sms', text: 'Hallo {{anrede}}', items: chosen.items, ...extra });
  const review = post(PREPARE, sms(one, { quoteOnly: true })).body;
  assert.deepEqual([review.items[0].parts, review.items[0].maxReservationMicroEuro, review.items[0].sender], [1, '79000', 'PraxisNord']);

  world['patient-selection'].setFaults({ raiseCeiling: 1 });
  assert.equal(post(PREPARE, sms(one, { quoteOnly: true })).body.items[0].maxReservationMicroEuro, '79000', 'not while reviewing');
  assert.equal(post(PREPARE, sms(one, { batchStep: true })).body.items[0].maxReservationMicroEuro, '79001');
  assert.equal(post(PREPARE, sms(one, { batchStep: true })).body.items[0].maxReservationMicroEuro, '79000');

  world['patient-selection'].setFaults({ reject: 'p_1002' });
  const step = post(PREPARE, sms(two, { batchStep: true })).body;
  assert.deepEqual(post(SEND, { id: step.id, confirmed: true, consentConfirmed: true }).body.items[0].state, 'rejected');
  assert.equal(world['patient-selection'].sent().length, 0, 'a rejected message is not handed on');

  world['patient-selection'].setFaults({ incomplete: 1 });
  const cut = post(PREPARE, sms(one, { batchStep: true })).body;
  assert.deepEqual(post(SEND, { id: cut.id, confirmed: true, consentConfirmed: true }).body, { items: [], complete: false });
  assert.equal(world['patient-selection'].sent().length, 0);
});
