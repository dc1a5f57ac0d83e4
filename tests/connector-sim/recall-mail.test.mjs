// The simulator's recall mails, run directly without a network: the prepare with the practice's
// mail configuration and repeatable items, the refusals a send decides before any mail goes out
// (moved configuration, changed recall, eligibility, consent), the send that spends a step once,
// and the settings hook that moves the configuration version.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel } from '../web/support/practice-model.mjs';

const TOKEN = 'f'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const PREPARE = '/v1/t2med/email/recall-prepare';
const SEND = '/v1/t2med/email/recall-send';
const patient = (number, fields = {}) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: `+4917000${number}`, email: `p${number}@example.org`, consent: 'allowed', appointments: [],
  ...fields,
});
const recall = (id, patientId, fields = {}) => ({
  id, patientId, typeId: 'rt_vorsorge', date: '2026-12-20', windowStart: '2026-12-01', windowEnd: '2027-01-31', status: 2,
  ...fields,
});

const scenario = () => ({
  practices: [{ id: 'praxis_nord', name: 'Praxis Nord', sites: [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }] }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'] }],
  patients: [patient(1), patient(2, { consent: 'unknown' }), patient(3, { email: 'p3(at)example.org' }),
    patient(4, { email: 'a@example.org', moreEmails: ['b@example.org'] })],
  smsSettings: { praxis_nord: { signature: 'Ihr Praxisteam', sender: 'PraxisNord', dispatch: true } },
  email: { praxis_nord: { version: 7, prefix: 'praxis-nord', address: 'reserved', senderName: 'Praxis Nord', replyTo: 'info@praxis-nord.example' } },
  recallTemplates: { praxis_nord: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }] } },
  recalls: {
    praxis_nord: {
      items: [recall('r1', 'p_1'), recall('r2', 'p_2'), recall('r3', 'p_3'), recall('r4', 'p_4'), recall('r5', 'p_1', { status: 3 })],
    },
  },
});

function server({ siteId = null } = {}) {
  const model = practiceModel(scenario(), { tokens: [TOKEN] });
  const id = model.world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: 'praxis_nord', siteId, station: STATION }).id;
  const call = (path, body) => model.call('POST', path, body, { session: id });
  const control = (method, path, body) => model.server.control(method, path)(body, { world: model.world });
  return { call, control, world: model.world };
}

const body = (items, phase = 'quoteOnly', extra = {}) => ({
  items: items.map(([id, revision = 1]) => ({ id, revision })), subject: 'Ihre {{recall}}', text: 'Guten Tag {{anrede}}.',
  ...extra, [phase]: true,
});
const codeOf = (answer) => answer.body?.code ?? answer.body?.error;

describe('preparing recall mails', () => {
  test('each item with its recipient, filled subject and text; the configuration of the practice; repeatable but for the id', () => {
    const { call } = server();
    const first = call(PREPARE, body([['r1']]));
    assert.equal(first.status, 200);
    const { id, ...rest } = first.body;
    assert.ok(id);
    assert.deepEqual(rest.items, [{
      recallId: 'r1', patientId: 'p_1', number: '1', to: 'p1@example.org', subject: 'Ihre Vorsorge',
      text: 'Guten Tag Frau Muster1.', bodyText: 'Guten Tag Frau Muster1.',
      consentDecision: { consent: 'allowed', mode: 'strict', confirmed: false },
    }]);
    assert.equal(rest.configVersion, 7);
    assert.equal(rest.presentation.senderName, 'Praxis Nord');
    assert.equal(rest.sendEnabled, true);
    const second = call(PREPARE, body([['r1']], 'batchStep'));
    assert.notEqual(second.body.id, id);
    assert.deepEqual({ ...second.body, id: undefined }, { ...rest, id: undefined });
  });

  test('a mail gets the signature only where {{signatur}} stands: its sign-off is the footer of the mail layout', () => {
    const { call } = server();
    const cases = [
      ['no placeholder', 'Guten Tag {{anrede}}.', 'Guten Tag Frau Muster1.'],
      ['the signature placed', 'Guten Tag {{anrede}}.\n\n{{signatur}}', 'Guten Tag Frau Muster1.\n\nIhr Praxisteam'],
    ];
    for (const [name, text, expected] of cases) {
      const [item] = call(PREPARE, body([['r1']], 'quoteOnly', { text })).body.items;
      assert.deepEqual([item.text, item.bodyText], [expected, expected], name);
    }
  });

  const refusals = [
    ['a moved revision', [['r1', 2]], {}, 'recall_mail_changed'],
    ['an address written wrongly', [['r3']], {}, 'recall_mail_not_eligible'],
    ['two addresses', [['r4']], {}, 'recall_mail_not_eligible'],
    ['a recall already reminded', [['r5']], {}, 'recall_mail_not_eligible'],
    ['missing consent under strict', [['r2']], {}, 'consent_missing'],
    ['a template list version that moved', [['r1']], { templateId: 'auto', templateVersion: 99 }, 'recall_template_changed'],
    ['eleven recalls', Array.from({ length: 11 }, (_, at) => [`r${at}`]), {}, 'recall_mail_invalid'],
  ];
  for (const [name, items, extra, expected] of refusals) {
    test(`${name} → ${expected}`, () => assert.equal(codeOf(server().call(PREPARE, body(items, 'quoteOnly', extra))), expected));
  }
});

describe('sending a step', () => {
  test('sent once: accepted, the recall reminded by e-mail, the mail in the history; a repeat is refused', () => {
    const { call, control, world } = server();
    const step = call(PREPARE, body([['r1']], 'batchStep')).body;
    const sent = call(SEND, { id: step.id, consentConfirmed: true });
    assert.deepEqual(sent.body, { items: [{ recallId: 'r1', state: 'accepted', recallStatus: { status: 'updated_and_verified' } }], complete: true });
    const stored = control('GET', '/__sim/recalls');
    assert.equal(stored.mails.length, 1);
    const r1 = stored.recalls.praxis_nord.find((item) => item.id === 'r1');
    assert.deepEqual([r1.status, r1.revision, r1.reminder.channels], [3, 2, ['email']]);
    assert.equal(world.email.history('praxis_nord').items[0].to, 'p1@example.org');
    assert.equal(codeOf(call(SEND, { id: step.id, consentConfirmed: true })), 'recall_mail_expired');
  });

  test('a review step cannot be sent', () => {
    const { call } = server();
    const review = call(PREPARE, body([['r1']])).body;
    assert.equal(codeOf(call(SEND, { id: review.id, consentConfirmed: true })), 'recall_mail_expired');
  });

  const changes = [
    ['the mail settings changed', ({ control }) => control('POST', '/__sim/email/settings', { changes: { senderName: 'Praxis Süd' } }),
      'recall_mail_changed'],
    ['the recall changed in T2med', ({ control }) => control('POST', '/__sim/recalls/update', { id: 'r1', hasAppointment: true }),
      'recall_mail_changed'],
    ['the consent was withdrawn', ({ world }) => {
      world.patients.byId('p_1').consent = 'not_allowed';
    }, 'consent_denied'],
    ['the address was removed', ({ world }) => {
      world.patients.byId('p_1').email = '';
    }, 'recall_mail_not_eligible'],
  ];
  for (const [name, change, expected] of changes) {
    test(`${name} between prepare and send → ${expected}, and no mail of the step goes out`, () => {
      const sim = server();
      const step = sim.call(PREPARE, body([['r1']], 'batchStep')).body;
      change(sim);
      assert.equal(codeOf(sim.call(SEND, { id: step.id, consentConfirmed: true })), expected);
      assert.equal(sim.control('GET', '/__sim/recalls').mails.length, 0);
    });
  }

  test('a session on one site: the hook without a site moves that site\'s configuration too', () => {
    const { call, control } = server({ siteId: 'bs_markt' });
    const step = call(PREPARE, body([['r1']], 'batchStep')).body;
    control('POST', '/__sim/email/settings', { changes: { replyTo: 'neu@praxis-nord.example' } });
    assert.equal(codeOf(call(SEND, { id: step.id, consentConfirmed: true })), 'recall_mail_changed');
  });

  test('the settings hook moves the version that the next prepare reports, with the new presentation', () => {
    const { call, control } = server();
    control('POST', '/__sim/email/settings', { changes: { senderName: 'Praxis Süd' } });
    const step = call(PREPARE, body([['r1']])).body;
    assert.deepEqual([step.configVersion, step.presentation.senderName], [8, 'Praxis Süd']);
  });
});
