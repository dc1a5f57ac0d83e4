// The simulator's recalls, run directly without a network: the list with its period, filters and
// strict body, the recall SMS prepare with its checks and repeatable items, the send that spends a
// step once and updates recall, reminder record and send history, and the two control hooks.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';

const TOKEN = 'f'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const patient = (number, fields = {}) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: `+4917000${number}`, email: `p${number}@example.org`, consent: 'allowed', appointments: [],
  ...fields,
});
const recall = (id, patientId, fields = {}) => ({
  id, patientId, typeId: 'rt_vorsorge', date: '2026-12-20', windowStart: '2026-12-01', windowEnd: '2027-01-31', status: 2,
  ...fields,
});

const scenario = (recallsOfPractice = {}, extra = {}) => ({
  practices: [{ id: 'praxis_nord', name: 'Praxis Nord', sites: [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }] }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'] }],
  patients: [patient(1), patient(2, { salutation: 'Herr', firstName: 'Max' }), patient(3, { consent: 'unknown' }),
    patient(4, { mobile: null }), patient(5, { consent: 'not_allowed' })],
  smsSettings: { praxis_nord: { signature: 'Ihr Praxisteam', sender: 'PraxisNord', dispatch: true } },
  wallet: { praxis_nord: { balanceMicroEuro: 10_000_000 } },
  recallTemplates: { praxis_nord: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }, { id: 'rt_impfung', name: 'Impfung' }] } },
  recalls: {
    praxis_nord: {
      items: [
        recall('r1', 'p_1'),
        recall('r2', 'p_2', { typeId: 'rt_impfung', date: '2027-02-10', windowStart: '2027-02-01', windowEnd: '2027-03-01', status: null }),
        recall('r3', 'p_3', { status: 1 }),
        recall('r4', 'p_4'),
        recall('r5', 'p_5'),
        recall('r6', 'p_1', { status: 3, billingGroup: 'pg_a' }),
      ],
      privateGroups: [{ id: 'pg_a', name: 'Privat A' }],
      ...recallsOfPractice,
    },
  },
  ...extra,
});

function server(given = scenario()) {
  const model = practiceModel(given, { tokens: [TOKEN] });
  const id = model.world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: 'praxis_nord', siteId: null, station: STATION }).id;
  const call = (method, target, body) => model.call(method, target, body, { session: id });
  const control = (method, path, body) => model.server.control(method, path)(body, { world: model.world });
  return { call, control, world: model.world };
}

const listBody = (changes = {}) => ({
  basis: 'window', from: '2026-12-15', to: '2026-12-31', type: '', status: 'all', search: '', all: true, page: 0, ...changes,
});
const ids = (answer) => answer.body.items.map((item) => item.id);
// The members in the client's order: the step flag comes last.
const prepareBody = (items, changes = {}) => ({
  items: items.map(([id, revision = 1]) => ({ id, revision })), text: 'Guten Tag {{anrede}}, Ihre {{recall}} am {{datum}}.',
  missingConsentConfirmed: false, ...changes, quoteOnly: true,
});
const stepBody = (items, changes = {}) => {
  const { quoteOnly, ...rest } = prepareBody(items, changes);
  return { ...rest, batchStep: true };
};
const SEND = (id) => ({ id, confirmed: true, consentConfirmed: true });

describe('the recall list', () => {
  test('window overlaps the period, date lies in it; the answer is the whole list with its types and groups', () => {
    const { call } = server();
    const window = call('POST', '/v1/t2med/recalls', listBody());
    assert.equal(window.status, 200);
    assert.deepEqual(ids(window), ['r1', 'r6', 'r3', 'r4', 'r5']);
    assert.deepEqual(ids(call('POST', '/v1/t2med/recalls', listBody({ basis: 'date', from: '2027-02-01', to: '2027-02-28' }))), ['r2']);
    assert.deepEqual(ids(call('POST', '/v1/t2med/recalls', listBody({ from: null, to: null }))), ['r1', 'r6', 'r3', 'r4', 'r5', 'r2']);
    const { body } = window;
    assert.deepEqual([body.all, body.page, body.hasMore, body.total, body.norviReminderStatus, body.practiceWide],
      [true, 0, false, 5, true, false]);
    assert.deepEqual(body.types, [{ id: 'rt_vorsorge', name: 'Vorsorge' }, { id: 'rt_impfung', name: 'Impfung' }]);
    assert.deepEqual(body.billingGroups, { private: [{ id: 'pg_a', name: 'Privat A' }] });
    assert.deepEqual(body.items[0], {
      id: 'r1', patientId: 'p_1', revision: 1, typeId: 'rt_vorsorge', typeName: 'Vorsorge', stepName: '', number: '1',
      firstName: 'Eva', lastName: 'Muster1', date: '2026-12-20', windowStart: '2026-12-01', windowEnd: '2027-01-31',
      timing: body.items[0].timing, createdAt: null, informationAt: null, status: 2, statusLabel: 'Fällig',
      hasAppointment: false, mobileState: 'available', emailPresent: true, consent: 'allowed', dispatchEligible: true,
      norviReminder: { status: 'not_reminded', lastSentAt: null, channels: [], issue: null },
    });
  });

  test('type, status, search, billing group and reminder filters', () => {
    const { call } = server();
    const all = { from: null, to: null };
    const cases = [
      [{ type: 'rt_impfung' }, ['r2']],
      [{ status: 'unset' }, ['r2']],
      [{ status: '3' }, ['r6']],
      [{ search: 'muster3' }, ['r3']],
      [{ search: '4' }, ['r4']],
      [{ billingGroup: 'kv' }, ['r1', 'r3', 'r4', 'r5', 'r2']],
      [{ billingGroup: 'private:pg_a' }, ['r6']],
      [{ billingGroup: 'all', norviReminder: 'reminded' }, []],
    ];
    for (const [changes, expected] of cases) {
      assert.deepEqual(ids(call('POST', '/v1/t2med/recalls', listBody({ ...all, ...changes }))), expected, JSON.stringify(changes));
    }
  });

  test('bodies the server refuses: key order, empty or reversed dates, a billing group or reminder filter not offered', () => {
    const { call } = server();
    const { basis, ...rest } = listBody();
    const cases = [
      // [body, the field at fault]
      [{ ...rest, basis }, ''],
      [listBody({ from: '', to: '' }), ''],
      [listBody({ from: '2026-12-31', to: '2026-12-01' }), ''],
      [listBody({ from: '2026-02-30', to: '2026-03-01' }), ''],
      [{ ...listBody(), norviReminder: 'reminded', billingGroup: 'all' }, ''],
      [listBody({ page: 1 }), '/page'],
      [{ ...listBody(), extra: true }, '/extra'],
    ];
    for (const [body, field] of cases) {
      assert.deepEqual(call('POST', '/v1/t2med/recalls', body), unfit('recall_input_invalid', field), JSON.stringify(body));
    }
    // Filters the practice does not offer fit the shape; the model refuses them.
    const refused = { status: 400, body: { error: 'recall_input_invalid' } };
    const plain = server(scenario({ privateGroups: undefined, reminderStatus: false }));
    assert.deepEqual(plain.call('POST', '/v1/t2med/recalls', { ...listBody(), billingGroup: 'all' }), refused);
    assert.deepEqual(plain.call('POST', '/v1/t2med/recalls', { ...listBody(), norviReminder: 'reminded' }), refused);
    const answer = plain.call('POST', '/v1/t2med/recalls', listBody()).body;
    assert.deepEqual([answer.norviReminderStatus, answer.billingGroups, 'norviReminder' in answer.items[0]], [false, {}, false]);
  });
});

describe('recall SMS prepare', () => {
  test('items carry the filled text with the signature, parts, cap, hash and consent decision; a repeat is identical', () => {
    const { call } = server();
    const first = call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r1'], ['r2']]));
    assert.equal(first.status, 200);
    const [one, two] = first.body.items;
    assert.deepEqual(one, {
      id: 'r1', patientId: 'p_1', number: '1', to: '+49170001', text: 'Guten Tag Frau Muster1, Ihre Vorsorge am 20.12.2026.\nIhr Praxisteam',
      parts: 1, contextHash: one.contextHash, sender: 'PraxisNord', maxReservationMicroEuro: '79000',
      consentDecision: { consent: 'allowed', mode: 'strict', confirmed: false },
    });
    assert.match(one.contextHash, /^[0-9a-f]{64}$/);
    assert.equal(two.text, 'Guten Tag Herr Muster2, Ihre Impfung am 10.02.2027.\nIhr Praxisteam');
    assert.equal(first.body.sendEnabled, true);
    assert.ok(first.body.expiresAt > Date.now());
    const again = call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r1'], ['r2']]));
    assert.notEqual(again.body.id, first.body.id, 'each answer is a fresh step');
    assert.deepEqual(again.body.items, first.body.items);
  });

  test('refusals: changed revision, duplicate patient, not eligible, consent per mode, template version', () => {
    const { call } = server();
    const cases = [
      [[['r1', 2]], 409, 'recall_sms_changed'],
      [[['nope']], 409, 'recall_sms_changed'],
      [[['r1'], ['r6']], 409, 'recall_sms_duplicate_patient'],
      [[['r4']], 409, 'recall_sms_not_eligible'],
      [[['r6']], 409, 'recall_sms_not_eligible'],
      [[['r5']], 409, 'consent_denied'],
      [[['r3']], 409, 'consent_missing'],
    ];
    for (const [items, status, error] of cases) {
      assert.deepEqual(call('POST', '/v1/t2med/recall-sms/prepare', prepareBody(items)), { status, body: { error } }, error);
    }
    assert.deepEqual(call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r1']], { templateId: 'auto', templateVersion: 3 })),
      { status: 409, body: { error: 'recall_template_changed' } });
    const shapes = [
      prepareBody([['r1']], { templateVersion: 0 }),
      { ...prepareBody([['r1']]), batchStep: true },
      prepareBody([]),
      prepareBody([['r1']], { text: '   ' }),
    ];
    for (const body of shapes) {
      assert.deepEqual(call('POST', '/v1/t2med/recall-sms/prepare', body), unfit('recall_sms_input_invalid', ''), JSON.stringify(body));
    }
  });

  test('a missing consent passes under allow_missing, and under ask_missing only when confirmed', () => {
    const modes = [['allow_missing', false, 200], ['ask_missing', false, 409], ['ask_missing', true, 200]];
    for (const [mode, confirmed, status] of modes) {
      const { call } = server(scenario({}, { settings: { praxis_nord: { consent: { mode } } } }));
      const answer = call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r3']], { missingConsentConfirmed: confirmed }));
      assert.equal(answer.status, status, `${mode} ${confirmed}`);
      if (status === 200) assert.deepEqual(answer.body.items[0].consentDecision, { consent: 'unknown', mode, confirmed });
      else assert.equal(answer.body.error, 'consent_review_required');
    }
  });

  test('the auto template fills the type\'s text; the tariff hook sets the cap per part', () => {
    const given = scenario();
    given.recallTemplates.praxis_nord.recall = [{ id: 'impf', name: 'Impfung auffrischen', channel: 'sms', recallTypeId: 'rt_impfung',
      isDefault: false, subject: '', text: 'Impfung fällig, {{vorname}}. {{signatur}}' }];
    const { call, control } = server(given);
    assert.deepEqual(control('POST', '/__sim/recalls/tariff', { priceMicroEuroPerPart: 80001 }), { priceMicroEuroPerPart: 80001 });
    const answer = call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r2']], { templateId: 'auto', templateVersion: 0 }));
    assert.deepEqual([answer.body.items[0].text, answer.body.items[0].templateName, answer.body.items[0].maxReservationMicroEuro],
      ['Impfung fällig, Max. Ihr Praxisteam', 'Impfung auffrischen', '80001']);
  });
});

describe('recall SMS send', () => {
  test('a batch step is sent once: recall status 3, reminder record, history entry, and then `previous`', () => {
    const { call, world } = server();
    const quote = call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r1']]));
    assert.deepEqual(call('POST', '/v1/t2med/recall-sms/send', SEND(quote.body.id)),
      { status: 409, body: { error: 'selection_preview_expired' } }, 'a review preview is not sendable');
    const step = call('POST', '/v1/t2med/recall-sms/prepare', stepBody([['r1']]));
    const sent = call('POST', '/v1/t2med/recall-sms/send', SEND(step.body.id));
    assert.deepEqual(sent, { status: 200, body: { items: [{ id: 'r1', patientId: 'p_1', state: 'accepted',
      recallStatus: { status: 'updated_and_verified' } }], complete: true } });
    assert.deepEqual(call('POST', '/v1/t2med/recall-sms/send', SEND(step.body.id)),
      { status: 409, body: { error: 'selection_preview_expired' } }, 'never a second send');

    const listed = call('POST', '/v1/t2med/recalls', listBody()).body.items.find((item) => item.id === 'r1');
    assert.deepEqual([listed.status, listed.revision, listed.norviReminder.status, listed.norviReminder.channels],
      [3, 2, 'reminded', ['sms']]);
    const [entry] = world.history.list('praxis_nord');
    assert.deepEqual([entry.state, entry.kind, entry.text, entry.costMicroEuro],
      ['accepted', 'recall', 'Guten Tag Frau Muster1, Ihre Vorsorge am 20.12.2026.\nIhr Praxisteam', '79000']);
    const again = call('POST', '/v1/t2med/recall-sms/prepare', prepareBody([['r1', 2]]));
    assert.deepEqual(again.body.items[0].previous, { state: 'accepted' });
  });

  test('flagged patients: rejected with an openable issue, T2med status not confirmed', () => {
    const { call } = server(scenario({ sendStates: { p_2: 'rejected' }, unverifiedStatus: ['p_1'] }));
    const step = call('POST', '/v1/t2med/recall-sms/prepare', stepBody([['r1'], ['r2']]));
    const { items } = call('POST', '/v1/t2med/recall-sms/send', SEND(step.body.id)).body;
    assert.deepEqual(items.map((item) => [item.id, item.state, item.recallStatus?.status]),
      [['r1', 'accepted', 'not_verified'], ['r2', 'rejected', undefined]]);
    const listed = call('POST', '/v1/t2med/recalls', listBody({ from: null, to: null })).body.items;
    const r2 = listed.find((item) => item.id === 'r2');
    assert.equal(r2.norviReminder.issue.reason, 'sms_rejected');
    assert.match(r2.norviReminder.issue.historyId, /^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$/);
    assert.equal(listed.find((item) => item.id === 'r1').status, 2, 'an unconfirmed status stays');
  });

  test('a change in T2med between step and send refuses the send; the update hook moves the revision', () => {
    const { call, control } = server();
    const step = call('POST', '/v1/t2med/recall-sms/prepare', stepBody([['r1']]));
    assert.equal(control('POST', '/__sim/recalls/update', { id: 'r1', hasAppointment: true }).revision, 2);
    assert.deepEqual(call('POST', '/v1/t2med/recall-sms/send', SEND(step.body.id)),
      { status: 409, body: { error: 'recall_sms_changed' } });
    control('POST', '/__sim/recalls/update', { id: 'r3', consent: 'allowed', revision: 7 });
    const listed = call('POST', '/v1/t2med/recalls', listBody()).body.items.find((item) => item.id === 'r3');
    assert.deepEqual([listed.consent, listed.revision], ['allowed', 7]);
  });
});
