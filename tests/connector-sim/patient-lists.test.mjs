// The simulator's contact list, run without a network: the period of quarters and years, the
// refusal of requests the client must not send, and the patients of the session's practice only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listPeriod } from '../../tools/connector-sim/areas/patients/lists.mjs';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';

const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };

test('periods: quarters include the current one, years count back from today', () => {
  const cases = [
    ['quarters', 1, '2026-12-14', '2026-10-01'],
    ['quarters', 4, '2026-12-14', '2026-01-01'],
    ['quarters', 5, '2026-02-14', '2025-01-01'],
    ['quarters', 40, '2026-12-14', '2017-01-01'],
    ['years', 1, '2026-12-14', '2025-12-14'],
    ['years', 1, '2028-02-29', '2027-02-28'],
  ];
  for (const [unit, count, today, fromDate] of cases) {
    assert.deepEqual(listPeriod(unit, count, today), { fromDate, toDate: today }, `${count} ${unit} on ${today}`);
  }
});

function server() {
  const patient = (number, practiceId, fields = {}) => ({
    id: `p_${number}`, chartNumber: String(number), firstName: 'Test', lastName: `Name ${number}`,
    mobile: null, email: null, consent: 'allowed', lastCaseStart: '2026-11-02', ...(practiceId ? { practiceId } : {}),
    ...fields,
  });
  const { world, call } = practiceModel({
    today: '2026-12-14',
    practices: [
      { id: 'praxis_a', name: 'Praxis A', sites: [{ id: 'bs_a', name: 'A', bsnr: '111111100' }] },
      { id: 'praxis_b', name: 'Praxis B', sites: [{ id: 'bs_b', name: 'B', bsnr: '222222200' }] },
    ],
    users: [{ userId: 'u_a', username: 'dr.a', password: 'x', practices: ['praxis_a', 'praxis_b'] }],
    // 51 in the first practice (by default), one in the second, one outside the period.
    patients: [
      ...Array.from({ length: 51 }, (_, i) => patient(1000 + i)),
      patient(2000, 'praxis_b'),
      patient(3000, null, { lastCaseStart: '2025-10-15' }),
    ],
  }, { tokens: [TOKEN] });
  const session = world.sessions.issue({ token: TOKEN, userId: 'u_a', groupId: 'praxis_a', siteId: 'bs_a', station: STATION });
  const post = (body) => call('POST', '/v1/t2med/patient-lists', body, { session: session.id });
  return { post };
}

const request = (overrides = {}) => ({ filter: 'missing_mobile', unit: 'quarters', count: 4, search: '', page: 0, ...overrides });

test('the list refuses any request but the five members within their limits', () => {
  const { post } = server();
  const refused = [
    // [what, body, the field at fault]
    ['unknown list', request({ filter: 'missing_fax' }), '/filter'],
    ['41 quarters', request({ count: 41 }), ''],
    ['11 years', request({ unit: 'years', count: 11 }), ''],
    ['no quarter', request({ count: 0 }), '/count'],
    ['count as text', request({ count: '4' }), '/count'],
    ['search of 101 characters', request({ search: 'x'.repeat(101) }), '/search'],
    ['untrimmed search', request({ search: ' Name' }), '/search'],
    ['negative page', request({ page: -1 }), '/page'],
    ['extra member', { ...request(), sort: 'name' }, '/sort'],
  ];
  for (const [what, body, field] of refused) assert.deepEqual(post(body), unfit('patient_list_input_invalid', field), what);
});

test('pages hold 50 patients of the session practice within the period', () => {
  const { post } = server();
  const first = post(request()).body;
  assert.deepEqual([first.total, first.items.length, first.hasMore, first.pageSize], [51, 50, true, 50]);
  assert.deepEqual(first.scope, { kind: 't2med-user', username: 'dr.a' });
  assert.deepEqual(first.period, { fromDate: '2026-01-01', toDate: '2026-12-14' });
  const second = post(request({ page: 1 })).body;
  assert.deepEqual([second.items.length, second.hasMore, second.items[0].number], [1, false, '1050']);
  assert.equal(post(request({ search: 'name 1007' })).body.total, 1, 'the search ignores letter case');
  assert.equal(post(request({ count: 5 })).body.total, 52, 'five quarters reach back into 2025');
});
