// The simulator's dispatcher status, earlier-rule import, planning check, appointment-type
// assignment and cost forecast, in process, judged by the client's own checks: the forecast of
// both comparison variants passes the page's strict comparison, the status reads as ready.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel } from '../web/support/practice-model.mjs';
import { compareForecasts, checkForecast, makeComparisonRules } from '../../web/forecast-comparison.mjs';
import { dispatchReadiness } from '../../web/dispatch-readiness.mjs';

const TOKEN = 'e'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const GROUP = 'praxis_nord';
const rule = (extra = {}) => ({ id: 'r_1', typeId: 't_kontrolle', channel: 'sms', enabled: true, trigger: 'before_start', minutes: 1440,
  bookingSource: 'all', text: 'Termin am {Datum} um {Uhrzeit}. {Signatur}', ...extra });

const scenario = (reminders = {}, extra = {}) => ({
  practices: [
    { id: GROUP, name: 'Praxis Nord', sites: [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }, { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200' }] },
    { id: 'praxis_sued', name: 'Praxis Süd', sites: [{ id: 'bs_sued', name: 'Süd', bsnr: '022222200' }] },
  ],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'Sonne-42', practices: [GROUP] }],
  patients: [
    { id: 'p_1', practiceId: GROUP, chartNumber: '1', firstName: 'A', lastName: 'B', mobile: '+491701111111', consent: 'allowed',
      appointments: [{ id: 'a_1', startsAt: '2031-05-05T09:00:00+02:00', typeId: 't_kontrolle' }] },
    { id: 'p_2', practiceId: GROUP, chartNumber: '2', firstName: 'C', lastName: 'D', mobile: null, consent: 'allowed',
      appointments: [{ id: 'a_2', startsAt: '2031-05-06T09:00:00+02:00', typeName: 'Kontrolle' }] },
  ],
  reminders: {
    [GROUP]: {
      types: [{ id: 't_kontrolle', name: 'Kontrolle' }, { id: '17', name: 'Impfung' }, { id: 't_frei', name: 'Frei' }],
      assignments: { bs_markt: ['t_kontrolle'], bs_hafen: ['17'] },
      freeTextSiteId: 'bs_markt',
      rules: [rule(), rule({ id: 'r_frei', typeId: 't_frei', enabled: false })],
      history: { monthsBack: 7, plan: [{ typeId: 't_kontrolle', siteId: 'bs_markt', perMonth: 3 }, { typeId: '17', siteId: 'bs_hafen', perMonth: 2 }] },
      earlierRules: { rules: [rule({ id: 'old_1' })] },
      ...reminders,
    },
  },
  ...extra,
});

function signedIn(seed, siteId = null) {
  const { world, call } = practiceModel(seed, { tokens: [TOKEN] });
  const session = world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: GROUP, siteId, station: STATION }).id;
  return { get: (path) => call('GET', path, undefined, { session }), post: (path, body) => call('POST', path, body, { session }) };
}

describe('forecast', () => {
  const price = { priceMilliEuro: 75, baseMilliEuro: 19900 };
  test('both comparison variants pass the strict comparison; seven months of history divide by seven', () => {
    const { post } = signedIn(scenario({}, { reportsPracticeChoices: false }));
    const [one, two] = makeComparisonRules({ typeId: '*', text: 'Termin am {Datum} um {Uhrzeit}. {Signatur}' })
      .map((rules) => post('/v1/reminders/forecast', { groupId: GROUP, rules, scenario: price }).body);
    const compared = compareForecasts(one, two, { group: GROUP, scenario: price });
    assert.equal(one.coverageMonths, 7);
    assert.equal(one.average.messages, 5);
    assert.equal(compared.delta.averageMessages, 5);
    assert.equal(one.estimatedPlaceholders, one.total.messages, 'the signature is a sample value');
  });

  test('own rules: after-creation rules count in the creation month; a foreign booking source is excluded', () => {
    const { post } = signedIn(scenario({}, { reportsPracticeChoices: false }));
    const rules = [rule({ trigger: 'after_creation', minutes: 0 }), rule({ id: 'r_2', bookingSource: 'online' })];
    const answer = post('/v1/reminders/forecast', { groupId: GROUP, rules, scenario: price }).body;
    assert.equal(answer.activeRules, 2);
    assert.equal(answer.exclusions.booking_source_excluded > 0, true);
    const kontrolle = answer.byType.find((type) => type.typeId === 't_kontrolle').total;
    assert.equal(answer.total.messages, kontrolle.createdAppointments, 'one confirmation per created appointment');
    assert.equal(answer.exclusions.booking_source_excluded, kontrolle.appointments, 'every practice booking is no online booking');
  });

  test('a site session forecasts its own site with its BSNR; a body with another group or an unknown member is refused', () => {
    const { post } = signedIn(scenario(), 'bs_hafen');
    const answer = post('/v1/reminders/forecast', { groupId: GROUP, rules: [rule({ typeId: '*' })], scenario: price }).body;
    checkForecast(answer, GROUP, price, 1);
    assert.equal(answer.bsnr, '011111200');
    assert.equal(answer.total.appointments, 14, 'two a month for seven months, of this site only');
    assert.equal(post('/v1/reminders/forecast', { groupId: 'praxis_sued', rules: [], scenario: price }).status, 403);
    assert.equal(post('/v1/reminders/forecast', { groupId: GROUP, rules: [], scenario: { ...price, extra: 1 } }).status, 400);
  });
});

describe('status, import and planning', () => {
  test('the dispatcher status reads as ready and names the type with rules but no site', () => {
    // A practice whose sends would go: SMS switched on with a sender and credit, a registered address.
    const ready = {
      smsSettings: { [GROUP]: { dispatch: true, sender: 'PraxisNord' } },
      wallet: { [GROUP]: { balanceMicroEuro: 1_000_000 } },
      email: { [GROUP]: { prefix: 'praxis-nord', address: 'reserved', replyTo: 'info@praxis-nord.example' } },
    };
    const { get } = signedIn(scenario({ runtime: { consentReviewRequired: 2 } }, { reportsPracticeChoices: false, ...ready }), 'bs_markt');
    const status = get('/v1/t2med/reminder-runtime/status').body;
    assert.deepEqual(dispatchReadiness(status).map((channel) => channel.state), ['ready', 'ready']);
    assert.deepEqual([status.bsnr, status.consentReviewRequired, status.unassignedRuleTypeIds], ['011111100', 2, ['t_frei']]);
  });

  test('earlier rules are taken over once, disabled; a second import is refused', () => {
    const { get, post } = signedIn(scenario({}, { reportsPracticeChoices: false }));
    assert.deepEqual(get('/v1/t2med/reminder-rules/status').body, { count: 1, importAllowed: true });
    assert.equal(post('/v1/t2med/reminder-rules/import', { confirmed: false }).status, 400);
    assert.equal(post('/v1/t2med/reminder-rules/import', { confirmed: true }).status, 200);
    assert.deepEqual(get('/v1/reminder-rules').body.find((entry) => entry.id === 'old_1').enabled, false);
    assert.deepEqual(get('/v1/t2med/reminder-rules/status').body, { count: 0, importAllowed: true });
    assert.equal(post('/v1/t2med/reminder-rules/import', { confirmed: true }).status, 409);
  });

  test('planning: one job per upcoming appointment of an enabled rule, blocked without a number', () => {
    const { post } = signedIn(scenario({}, { reportsPracticeChoices: false }));
    const { jobs } = post('/v1/reminders/preview', {}).body;
    assert.deepEqual(jobs.map((job) => [job.appointmentId, job.status]), [['a_1', 'planned'], ['a_2', 'blocked']]);
    assert.equal(post('/v1/reminders/preview', { all: true }).status, 400);
  });
});

describe('assignments', () => {
  const path = '/v1/t2med/appointment-assignments';
  test('practice mode: versioned saves, numeric ids sent back as numbers, foreign owners kept', () => {
    const seed = scenario({ assignmentModel: { numericTypeIds: true, foreign: [{ typeId: 't_frei', groupId: 'praxis_sued', siteId: 'bs_weg' }] } },
      { reportsPracticeChoices: false });
    const { get, post } = signedIn(seed);
    const read = get(path).body;
    assert.deepEqual(read.types.map((type) => type.id), ['t_kontrolle', 17, 't_frei']);
    assert.deepEqual(read.groups.map((group) => group.id), [GROUP, 'praxis_sued']);
    assert.deepEqual(read.assignments.find((entry) => entry.typeId === 't_frei'), { typeId: 't_frei', groupId: 'praxis_sued', siteId: 'bs_weg' });
    const body = (assignments, version = read.version) => ({ version, assignments, freeTextDefault: 'bs_markt' });
    assert.deepEqual(post(path, body([{ typeId: '17', siteId: 'bs_markt' }])).body, { error: 'appointment_assignment_input_invalid' });
    assert.deepEqual(post(path, body([{ typeId: 't_frei', siteId: 'bs_markt' }])).body, { error: 'appointment_assignment_foreign' });
    assert.deepEqual(post(path, body([{ typeId: 'gone', siteId: 'bs_markt' }])).body, { error: 'appointment_type_unknown' });
    assert.deepEqual(post(path, body([{ typeId: 17, siteId: 'bs_sued' }])).body, { error: 'appointment_site_foreign' });
    const saved = post(path, body([{ typeId: 17, siteId: 'bs_markt' }]));
    assert.equal(saved.body.version, read.version + 1);
    assert.deepEqual(saved.body.assignments.filter((entry) => entry.groupId === GROUP).map((entry) => entry.typeId), [17]);
    assert.deepEqual(post(path, body([])).body, { error: 'appointment_assignment_conflict' });
  });

  test('site mode: other owners folded into __other; a text version grows; a read-only site is refused', () => {
    const { get, post } = signedIn(scenario({ assignmentModel: { version: 'rev-7' } }), 'bs_markt');
    const read = get(path).body;
    assert.deepEqual(read.groups.map((group) => group.id), [GROUP, '__other']);
    assert.deepEqual(read.assignments.map((entry) => [entry.typeId, entry.siteId]), [['t_kontrolle', 'bs_markt'], ['17', '__other_site']]);
    const saved = post(path, { version: 'rev-7', assignments: [{ typeId: 't_kontrolle', siteId: 'bs_markt' }, { typeId: 't_frei', siteId: 'bs_markt' }], freeTextDefault: null });
    assert.equal(saved.body.version, 'rev-8');
    assert.equal(saved.body.freeTextDefault, null);
    const seed = scenario();
    seed.practices[0].sites[0].canEdit = false;
    const readOnly = signedIn(seed, 'bs_markt');
    assert.deepEqual(readOnly.post(path, { version: 0, assignments: [], freeTextDefault: null }).body, { error: 'appointment_assignment_read_only' });
  });
});
