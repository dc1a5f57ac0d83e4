// One set of books on the demo practice: every kind of message the server sends (a composer SMS,
// recall SMS and mails, patient-selection SMS and mails, an invoice mail with its password SMS, a
// test mail) is one entry of the send history with its kind, the credit falls by exactly the SMS
// costs the quotes named, and the overview's figures move by exactly what the history shows. A
// lost answer repeated, and an invoice job that settles later, are still counted and charged once.
// Run directly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { practiceModel } from '../web/support/practice-model.mjs';

const DEMO = JSON.parse(readFileSync(new URL('../../tools/connector-sim/scenarios/demo.json', import.meta.url)));
const TOKEN = 'e'.repeat(64);
const PRACTICE = 'praxis_sonnenhof';
const [STATION] = DEMO.stations;
const attempt = (n) => `5d0c2f4a-1b2c-4d3e-8f4a-${String(n).padStart(12, '0')}`;

function demoPractice(changes = {}) {
  const { server, world, call } = practiceModel({ ...DEMO, ...changes }, { tokens: [TOKEN] });
  const login = call('POST', '/v1/t2med/chart-login', { groupId: PRACTICE, username: 'dr.weber', password: 'demo', stations: [STATION] });
  assert.equal(login.status, 200, JSON.stringify(login.body));
  const { sessionId } = login.body;
  const ask = (method, path, body) => {
    const answer = call(method, path, body, { session: sessionId });
    assert.equal(answer.status, 200, `${path}: ${JSON.stringify(answer.body)}`);
    return answer.body;
  };
  const control = (method, path, input = {}) => server.control(method, path)(input);
  const raw = (path, body) => call('POST', path, body, { session: sessionId });
  // A recall as the list shows it: its id and revision.
  const recall = (id) => {
    const { revision } = world.recalls.stored().recalls[PRACTICE].find((item) => item.id === id);
    return { id, revision };
  };
  return { world, control, raw, recall, get: (path) => ask('GET', path), post: (path, body) => ask('POST', path, body) };
}

// What the three views say at one moment: the history's entries, the credit, the overview's counts.
function books({ get }) {
  const { items } = get('/v1/t2med/message-history');
  const { sms, email } = get('/v1/t2med/cockpit');
  return { items, balance: Number(get('/v1/t2med/wallet/status').balanceMicroEuro), sms, email };
}

// The kinds of message, each sent once the way its view sends it: what it answers, the ids of the
// history entries it made ([] when none), and the SMS cost its quote named.
const SENDS = {
  'composer SMS': ({ post }) => {
    const quote = post('/v1/t2med/sms/quote', {
      groupId: PRACTICE, patientId: 'p_1001', text: 'Ihr Befund liegt vor.', document: false, roleId: null, siteId: null,
    });
    const id = attempt(1);
    post('/v1/t2med/sms/send', { id, quoteId: quote.quoteId, confirmed: true });
    return { kind: undefined, label: 'Einzelnachricht', cost: Number(quote.reservationMicroEuro), sms: 1, mails: 0 };
  },
  'recall SMS': ({ post, recall }) => {
    const items = [recall('rc_2001')];
    const step = post('/v1/t2med/recall-sms/prepare', { items, text: 'Bitte vereinbaren Sie einen Termin.', missingConsentConfirmed: false, batchStep: true });
    const { items: [sent] } = post('/v1/t2med/recall-sms/send', { id: step.id, confirmed: true, consentConfirmed: true });
    assert.equal(sent.state, 'accepted');
    return { kind: 'recall', cost: Number(step.items[0].maxReservationMicroEuro), sms: 1, mails: 0 };
  },
  'recall mail': ({ post, recall }) => {
    const items = [recall('rc_2002')];
    const body = { items, subject: 'Ihre Vorsorge', text: 'Bitte vereinbaren Sie einen Termin.', missingConsentConfirmed: true };
    const step = post('/v1/t2med/email/recall-prepare', { ...body, batchStep: true });
    const { items: [sent] } = post('/v1/t2med/email/recall-send', { id: step.id, consentConfirmed: true });
    assert.equal(sent.state, 'accepted');
    return { kind: 'recall', cost: 0, sms: 0, mails: 1 };
  },
  'patient-selection SMS and mail': ({ post }) => {
    const result = post('/v1/t2med/combined-searches/execute', { searchId: 'cs_diabetes', physicianGroupIds: ['ag_weber', 'ag_klein'] });
    const patient = result.items.find((item) => item.dispatchEligible && item.mobileState === 'available' && item.emailState === 'available');
    let cost = 0;
    for (const [channel, extra] of [['sms', {}], ['email', { subject: 'Ihre Praxis' }]]) {
      const step = post('/v1/t2med/patient-selection/prepare', {
        resultId: result.resultId, channel, text: 'Guten Tag {{vorname}} {{nachname}}', items: [{ id: patient.id, revision: patient.revision }],
        ...extra, batchStep: true,
      });
      cost += Number(step.items[0].maxReservationMicroEuro ?? 0);
      post('/v1/t2med/patient-selection/send', { id: step.id, confirmed: true, consentConfirmed: true });
    }
    return { kind: 'patient_selection', cost, sms: 1, mails: 1 };
  },
  'invoice mail and password SMS': ({ post }) => {
    const quote = post('/v1/t2med/invoices/prepare', { invoiceId: 'sh_1001', revision: 1 });
    assert.equal(quote.sms.required, true, 'the demo protects its invoices with a password SMS');
    post('/v1/t2med/invoices/send', { quoteId: quote.quoteId, confirmed: true });
    // The password never enters the record.
    const text = 'Hausarztpraxis am Sonnenhof: Passwort für Rechnung PR-2026-1001: ********';
    return { kind: 'invoice', cost: quote.sms.costMicroEuro, sms: 1, mails: 1, smsText: text };
  },
  'test mail': ({ post }) => {
    // The practice address is registered first, as the settings do before a test mail.
    post('/v1/t2med/email/verify', {});
    post('/v1/t2med/email/test', { id: '7c9e6679-7425-40de-944b-e07fc1f90ae7', to: 'empfang@sonnenhof.example' });
    return { test: true, cost: 0, sms: 0, mails: 1 };
  },
};

test('one message of every kind: each once in the history, the credit down by its SMS cost, the overview up by as much', () => {
  const practice = demoPractice();
  for (const [name, send] of Object.entries(SENDS)) {
    const before = books(practice);
    const expected = send(practice);
    const after = books(practice);
    const known = new Set(before.items.map((entry) => entry.id));
    const added = after.items.filter((entry) => !known.has(entry.id));
    assert.equal(added.length, expected.sms + expected.mails, `${name}: one history entry per message`);
    for (const entry of added) {
      assert.equal(entry.kind, expected.kind, `${name}: the entry's kind`);
      assert.equal(entry.test, expected.test, `${name}: a test mail says so`);
      if (expected.label === 'Einzelnachricht') assert.ok(entry.quoteId, `${name}: a single message names its quote`);
      if (!expected.test) assert.ok(entry.patient?.name, `${name}: the entry names its patient`);
      assert.ok(entry.actor?.username, `${name}: who sent it`);
    }
    const sms = added.filter((entry) => entry.transport === 'production_sms');
    assert.equal(sms.length, expected.sms, name);
    for (const entry of sms) {
      assert.ok(entry.patient?.mobile, `${name}: the SMS names the mobile it went to`);
      assert.ok(entry.sender, `${name}: the SMS names its sender`);
      assert.match(entry.providerMessageId, /^\d+$/, `${name}: the provider took it`);
      if (expected.smsText) assert.equal(entry.text, expected.smsText, name);
    }
    assert.equal(sms.reduce((sum, entry) => sum + Number(entry.costMicroEuro), 0), expected.cost, `${name}: the history's costs are the quoted ones`);
    assert.equal(before.balance - after.balance, expected.cost, `${name}: the credit falls by the quoted cost`);
    assert.equal(after.sms.accepted - before.sms.accepted, expected.sms, `${name}: the overview counts each SMS`);
    assert.equal(after.email.accepted - before.email.accepted, expected.mails, `${name}: the overview counts each mail`);
  }
});

test('the invoice messages of earlier jobs name their patient as the new ones do', () => {
  const { items } = demoPractice().get('/v1/t2med/message-history');
  const invoices = items.filter((entry) => entry.kind === 'invoice');
  assert.ok(invoices.some((entry) => entry.id === 'job_seed_1:mail'), 'the demo has an earlier invoice job');
  assert.deepEqual(invoices.filter((entry) => !entry.patient?.name).map((entry) => entry.id), []);
});

test('the overview\'s counts are the history\'s: every message of the last 30 days, none twice', () => {
  const practice = demoPractice();
  for (const send of Object.values(SENDS)) send(practice);
  const { items, sms, email } = books(practice);
  const { period } = practice.get('/v1/t2med/cockpit');
  const recent = items.filter((entry) => Date.parse(entry.createdAt) > Date.parse(period.from));
  assert.ok(recent.length < 100, 'the history lists the whole period');
  const accepted = (transport) => recent.filter((entry) => entry.transport === transport && entry.state === 'accepted').length;
  assert.equal(sms.accepted, accepted('production_sms'));
  assert.equal(email.accepted, accepted('production_email'));
  // The mail history of the settings lists the same mails.
  const mails = practice.get('/v1/t2med/email/history').items;
  assert.deepEqual(mails.map((mail) => mail.id), items.filter((entry) => entry.transport === 'production_email').map((entry) => entry.id));
  assert.deepEqual(mails.filter((mail) => mail.test).map((mail) => mail.to), ['empfang@sonnenhof.example']);
});

test('repeats and later states: an SMS whose answer was lost and sent again, a batch step asked again, an invoice SMS that settles later', () => {
  const practice = demoPractice();
  const { post, raw, recall } = practice;
  const start = books(practice);

  // The composer's repeat of an attempt whose answer was lost answers the first outcome.
  const quote = post('/v1/t2med/sms/quote', {
    groupId: PRACTICE, patientId: 'p_1001', text: 'Ihr Befund liegt vor.', document: false, roleId: null, siteId: null,
  });
  for (let time = 0; time < 2; time += 1) post('/v1/t2med/sms/send', { id: attempt(7), quoteId: quote.quoteId, confirmed: true });
  // A recall step sent twice is spent once.
  const step = post('/v1/t2med/recall-sms/prepare', {
    items: [recall('rc_2001')], text: 'Bitte vereinbaren Sie einen Termin.', missingConsentConfirmed: false, batchStep: true,
  });
  post('/v1/t2med/recall-sms/send', { id: step.id, confirmed: true, consentConfirmed: true });
  const repeated = raw('/v1/t2med/recall-sms/send', { id: step.id, confirmed: true, consentConfirmed: true });
  assert.deepEqual([repeated.status, repeated.body.error], [409, 'selection_preview_expired'], 'a spent step sends nothing');
  // An invoice whose password SMS the provider takes only later is charged then, once.
  const document = DEMO.invoices[PRACTICE].documents[1];
  const changed = { ...DEMO.invoices[PRACTICE], documents: DEMO.invoices[PRACTICE].documents.map((entry) => (entry === document
    ? { ...entry, outcome: { mailState: 'accepted', smsState: 'submitting', complete: false } } : entry)) };
  const later = demoPractice({ invoices: { [PRACTICE]: changed } });
  const laterStart = books(later);
  const invoiceQuote = later.post('/v1/t2med/invoices/prepare', { invoiceId: document.invoiceId, revision: 1 });
  const { jobId } = later.post('/v1/t2med/invoices/send', { quoteId: invoiceQuote.quoteId, confirmed: true });
  const open = books(later);
  assert.equal(open.balance, laterStart.balance, 'an SMS not yet accepted costs nothing yet');
  assert.equal(open.items.find((entry) => entry.id === `${jobId}:sms`).state, 'submitting');
  later.control('POST', '/__sim/invoices/job', { jobId, smsState: 'accepted' });
  later.control('POST', '/__sim/invoices/job', { jobId, smsState: 'accepted' });
  const settled = books(later);
  assert.equal(laterStart.balance - settled.balance, invoiceQuote.sms.costMicroEuro);
  assert.equal(settled.sms.accepted - laterStart.sms.accepted, 1);
  assert.match(settled.items.find((entry) => entry.id === `${jobId}:sms`).providerMessageId, /^\d+$/);

  const end = books(practice);
  assert.equal(end.sms.accepted - start.sms.accepted, 2, 'one composer SMS and one recall SMS');
  assert.equal(end.items.length - start.items.length, 2);
  assert.equal(start.balance - end.balance, Number(quote.reservationMicroEuro) + Number(step.items[0].maxReservationMicroEuro));
});
