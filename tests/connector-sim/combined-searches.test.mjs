// The simulator's combined searches, run directly without a network: the options per user, the
// older server without them, the names-only list, an execution's result with its hit states and
// expiry, the refusals, and a result's id as the selection that messages to patients name.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel } from '../web/support/practice-model.mjs';

const TOKEN = 'e'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const GROUPS = [{ id: 'ag_a', name: 'Dr. A' }, { id: 'ag_b', name: 'Dr. B' }];
const patient = (number, fields = {}) => ({
  id: `p_${number}`, chartNumber: String(number), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${number}`,
  birthDate: '1970-01-01', mobile: `+4917000${number}`, email: `p${number}@example.org`, consent: 'allowed', appointments: [],
  ...fields,
});

const scenario = (combined = {}, user = {}, extraPatients = []) => ({
  practices: [{ id: 'praxis_nord', name: 'Praxis Nord', sites: [] }, { id: 'praxis_sued', name: 'Praxis Süd', sites: [] }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'] }],
  patients: [
    patient(1),
    patient(2, { deceased: true }),
    patient(3, { moreEmails: ['zweite@example.org'], moreMobiles: ['+491511111111'], consent: 'unknown' }),
    patient(4, { email: 'ohne-punkt@example', mobile: null }),
    patient(5, { practiceId: 'praxis_sued' }),
    ...extraPatients,
  ],
  combinedSearches: {
    ...combined,
    users: {
      u_weber: {
        physicianGroups: GROUPS,
        searches: [
          { id: 'cs_all', name: 'Alle' },
          { id: 'cs_two', name: 'Zwei', where: { chartNumber: ['1', '3'] } },
          { id: 'cs_odd', name: 'Nicht unterstützt', unsupported: true },
        ],
        ...user,
      },
    },
  },
});

function server(given = scenario()) {
  const model = practiceModel(given, { tokens: [TOKEN] });
  const id = model.world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: 'praxis_nord', siteId: null, station: STATION }).id;
  return { call: (method, target, body) => model.call(method, target, body, { session: id }), world: model.world };
}

const run = (call, searchId, physicianGroupIds = GROUPS.map((group) => group.id)) =>
  call('POST', '/v1/t2med/combined-searches/execute', { searchId, physicianGroupIds });

describe('options and names', () => {
  test('the options name the searches, the physician groups and the session practice as KV group', () => {
    const { call } = server();
    const { status, body } = call('GET', '/v1/t2med/combined-searches/options');
    assert.equal(status, 200);
    assert.deepEqual(body, {
      readOnly: true,
      searches: [{ id: 'cs_all', name: 'Alle' }, { id: 'cs_two', name: 'Zwei' }, { id: 'cs_odd', name: 'Nicht unterstützt' }],
      physicianGroups: GROUPS,
      kvGroup: { id: 'praxis_nord', name: 'Praxis Nord' },
    });
  });

  test('a scenario gives another KV group and practice groups; an older server answers the options with 404', () => {
    const other = server(scenario({}, { kvGroup: { id: 'praxis_sued', name: 'Praxis Süd' }, practiceGroups: [{ id: 'praxis_nord', name: 'Nord' }] }));
    const { body } = other.call('GET', '/v1/t2med/combined-searches/options');
    assert.deepEqual([body.kvGroup.id, body.practiceGroups], ['praxis_sued', [{ id: 'praxis_nord', name: 'Nord' }]]);

    const older = server(scenario({ optionsAvailable: false }));
    assert.deepEqual(older.call('GET', '/v1/t2med/combined-searches/options'), { status: 404, body: { error: 'not_found' } });
    assert.deepEqual(older.call('GET', '/v1/t2med/combined-searches').body, {
      readOnly: true, items: [{ id: 'cs_all', name: 'Alle' }, { id: 'cs_two', name: 'Zwei' }, { id: 'cs_odd', name: 'Nicht unterstützt' }], total: 3,
    });
  });
});

describe('execution', () => {
  test('the hits of the session practice with their contact states; other practices only counted', () => {
    const { call } = server();
    const before = Date.now();
    const { status, body } = run(call, 'cs_all');
    const after = Date.now();
    assert.equal(status, 200);
    assert.match(body.resultId, /^combined:/);
    assert.deepEqual([body.readOnly, body.searchName, body.total, body.excluded], [true, 'Alle', 4, 1]);
    // 900 s from the moment the server answered, which lies between `before` and `after`.
    const expiresAt = Date.parse(body.expiresAt);
    assert.ok(expiresAt >= before + 900_000 && expiresAt <= after + 900_000, `expires ${expiresAt - before} ms after the call began`);
    const hit = Object.fromEntries(body.items.map((item) => [item.id, item]));
    assert.deepEqual(hit.p_1, {
      id: 'p_1', revision: 1, salutation: 'Frau', firstName: 'Eva', lastName: 'Muster1', number: '1', consent: 'allowed',
      mobileState: 'available', mobileCount: 1, mobile: '+49170001', email: 'p1@example.org', emailState: 'available',
      emailCount: 1, dispatchEligible: true,
    });
    assert.deepEqual([hit.p_2.dispatchEligible, hit.p_2.blockReason], [false, 'deceased']);
    assert.deepEqual([hit.p_3.consent, hit.p_3.mobileState, hit.p_3.emailState, hit.p_3.emailCount], ['unknown', 'ambiguous', 'ambiguous', 2]);
    assert.deepEqual([hit.p_4.mobileState, hit.p_4.emailState], ['missing', 'invalid']);
  });

  test('refusals: wrong physician groups, unknown and unsupported searches, more hits than the limit', () => {
    const { call } = server();
    const cases = [
      [run(call, 'cs_all', ['ag_b', 'ag_a']), 400, 'combined_results_input_invalid'],
      [run(call, 'cs_none'), 400, 'combined_results_input_invalid'],
      [run(call, 'cs_odd'), 409, 'combined_results_unsupported'],
      [call('POST', '/v1/t2med/combined-searches/execute', { searchId: 'cs_all' }), 400, 'combined_results_input_invalid'],
    ];
    for (const [{ status, body }, wantedStatus, code] of cases) assert.deepEqual([status, body.error], [wantedStatus, code]);

    const many = Array.from({ length: 5000 }, (_, index) => patient(10_000 + index));
    const large = server(scenario({}, {}, many));
    assert.deepEqual(run(large.call, 'cs_all').body.error, 'combined_results_limit', '5,004 hits of the practice');
  });

  test('the result id selects its hits for messages until it expires', () => {
    const { call, world } = server(scenario({ resultLifetimeSeconds: 60 }));
    const { body } = run(call, 'cs_two');
    const prepare = () => call('POST', '/v1/t2med/patient-selection/prepare', {
      resultId: body.resultId, channel: 'sms', text: 'Hallo {{vorname}}', items: [{ id: 'p_1', revision: 1 }], quoteOnly: true,
    });
    const first = prepare();
    assert.equal(first.status, 200, JSON.stringify(first.body));
    assert.equal(first.body.items[0].to, '+49170001');
    const expiresAt = Date.parse(body.expiresAt);
    assert.ok(world.patients.selection(body.resultId, expiresAt - 1));
    assert.equal(world.patients.selection(body.resultId, expiresAt), null, 'gone at its expiry');

    const expired = server(scenario({ resultLifetimeSeconds: 0 }));
    const { resultId } = run(expired.call, 'cs_two').body;
    const late = expired.call('POST', '/v1/t2med/patient-selection/prepare', {
      resultId, channel: 'sms', text: 'Hallo', items: [{ id: 'p_1', revision: 1 }], quoteOnly: true,
    });
    assert.deepEqual([late.status, late.body.error], [409, 'combined_results_expired']);
  });
});
