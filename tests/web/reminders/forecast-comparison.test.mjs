// The forecast comparison core: euro inputs, the two rule variants, the text check, the strict
// check of each answer and the comparison of the two.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { checkForecast, compareForecasts, comparisonTextError, makeComparisonRules, parse } from '../../../web/forecast-comparison.mjs';

const GROUP = 'praxis_nord';
const SCENARIO = { priceMilliEuro: 75, baseMilliEuro: 19900 };
const MONTHS = ['2025-03', '2025-04', '2025-05', '2025-06', '2025-07', '2025-08', '2025-09', '2025-10', '2025-11', '2025-12', '2026-01', '2026-02'];
const roundHalfUp = (value) => Math.floor(value + 0.5);

// A sound answer for `rules` reminders per appointment; months from `covered` on have history.
function forecast({ rules = 1, covered = 0, appointments = 10, segmentsPerMessage = 1, scenario = SCENARIO } = {}) {
  const monthly = MONTHS.map((month, at) => {
    const history = at >= covered;
    const messages = history ? appointments * rules : 0;
    const segments = messages * segmentsPerMessage;
    return {
      month, appointments: history ? appointments : 0, createdAppointments: 0, messages, segments,
      costMilliEuro: roundHalfUp(segments * scenario.priceMilliEuro),
      startHistoryPresent: history, creationHistoryPresent: false, forecastHistoryPresent: history,
    };
  });
  const coverageMonths = 12 - covered;
  const sum = (key) => monthly.reduce((total, entry) => total + entry[key], 0);
  const average = coverageMonths === 0 ? null
    : { appointments: sum('appointments') / coverageMonths, messages: sum('messages') / coverageMonths, segments: sum('segments') / coverageMonths };
  const averageCostMilliEuro = average === null ? null : roundHalfUp(average.segments * scenario.priceMilliEuro);
  return {
    available: true, estimationBasis: 'all_matching_appointments', kind: 'forecast_not_usage', activeRules: rules,
    group: { id: GROUP, name: 'Praxis Nord' }, scenario: { ...scenario },
    period: { timeZone: 'Europe/Berlin', months: [...MONTHS], fromDate: '2025-03-01', toDate: '2026-03-01' },
    monthly, coverageMonths,
    total: { appointments: sum('appointments'), createdAppointments: 0, messages: sum('messages'), segments: sum('segments') },
    average, averageCostMilliEuro, averageTotalMilliEuro: average === null ? null : averageCostMilliEuro + scenario.baseMilliEuro,
    estimatedPlaceholders: 2 * rules, overLimitMessages: 0, warnings: [], exclusions: {}, byType: [],
  };
}

describe('inputs and rules', () => {
  test('euro texts as milli-euro', () => {
    const cases = [['0,075', 75], ['0.075', 75], ['19,90', 19900], ['19.9', 19900], [' 1 ', 1000], ['9999,999', 9999999],
      ['10,001', 10001], ['0,0755', null], ['10000', null], ['', null], ['1,', null], ['-1', null], ['1 000', null], [0.075, null]];
    for (const [text, milli] of cases) assert.equal(parse(text), milli, String(text));
  });

  test('comparison text and type', () => {
    const text = 'Am {Datum} um {Uhrzeit}. {Signatur}';
    assert.equal(comparisonTextError(text, '*'), null);
    assert.equal(comparisonTextError(text, 't-1_a'), null);
    for (const [given, typeId] of [[' ', '*'], ['x'.repeat(1601), '*'], ['{NaechsterTermin}', '*'], ['Am {Datum', '*'],
      [text, '__free_text__'], [text, 't 1'], [text, 'x'.repeat(129)], [null, '*']]) {
      assert.equal(comparisonTextError(given, typeId), 'forecast_comparison_rules_invalid', `${given} ${typeId}`);
    }
  });

  test('the two variants, frozen, in key order', () => {
    const [one, two] = makeComparisonRules({ text: 'Am {Datum}' });
    assert.deepEqual(Object.keys(one[0]), ['id', 'typeId', 'trigger', 'minutes', 'text', 'channel', 'enabled', 'bookingSource']);
    assert.deepEqual([one.map((rule) => [rule.id, rule.minutes, rule.typeId]), two.map((rule) => [rule.id, rule.minutes])],
      [[['forecast-24h', 1440, '*']], [['forecast-48h', 2880], ['forecast-24h', 1440]]]);
    assert.ok(Object.isFrozen(one) && Object.isFrozen(two[0]));
    assert.throws(() => makeComparisonRules({ typeId: '__free_text__', text: 'Am {Datum}' }), { message: 'forecast_comparison_rules_invalid' });
  });
});

describe('answer check', () => {
  test('a sound answer passes; 13 segments × 75 = 975; coverage 7 divides by 7', () => {
    assert.ok(checkForecast(forecast({ covered: 5 }), GROUP, SCENARIO, 1));
    const answer = forecast({ covered: 5, appointments: 13 });
    assert.equal(answer.monthly[11].costMilliEuro, 975, '13 × 75');
    assert.equal(answer.average.segments, 13, 'divided by the 7 covered months');
  });

  test('average segments 12.5 at 75 gives 938', () => {
    const answer = forecast({ covered: 10, appointments: 25, segmentsPerMessage: 1 });
    // Two covered months, 25 and 0 segments: 12.5 on average.
    Object.assign(answer.monthly[11], { appointments: 0, messages: 0, segments: 0, costMilliEuro: 0 });
    answer.total = { appointments: 25, createdAppointments: 0, messages: 25, segments: 25 };
    answer.average = { appointments: 12.5, messages: 12.5, segments: 12.5 };
    answer.averageCostMilliEuro = 938;
    answer.averageTotalMilliEuro = 938 + 19900;
    assert.ok(checkForecast(answer, GROUP, SCENARIO, 1));
    answer.averageCostMilliEuro = 937;
    answer.averageTotalMilliEuro = 937 + 19900;
    assert.throws(() => checkForecast(answer, GROUP, SCENARIO, 1), { message: 'forecast_comparison_invalid' });
  });

  test('faults', () => {
    const faults = [
      ['not available', (answer) => { answer.available = false; }],
      ['kind', (answer) => { answer.kind = 'usage'; }],
      ['rule count', (answer) => { answer.activeRules = 2; }],
      ['group', (answer) => { answer.group.id = 'other'; }],
      ['price echo', (answer) => { answer.scenario.priceMilliEuro = 76; }],
      ['time zone', (answer) => { answer.period.timeZone = 'UTC'; }],
      ['a month skipped', (answer) => { answer.period.months[5] = '2025-09'; answer.monthly[5].month = '2025-09'; }],
      ['toDate', (answer) => { answer.period.toDate = '2026-02-01'; }],
      ['monthly cost', (answer) => { answer.monthly[3].costMilliEuro += 1; }],
      ['negative count', (answer) => { answer.monthly[3].createdAppointments = -1; }],
      ['flag as text', (answer) => { answer.monthly[3].startHistoryPresent = 'true'; }],
      ['coverage', (answer) => { answer.coverageMonths = 11; }],
      ['total', (answer) => { answer.total.appointments += 1; }],
      ['average total', (answer) => { answer.averageTotalMilliEuro += 1; }],
      ['average off by 1e-7', (answer) => { answer.average.messages += 1e-7; }],
      ['estimated placeholders', (answer) => { answer.estimatedPlaceholders = 1.5; }],
    ];
    for (const [name, spoil] of faults) {
      const answer = forecast();
      spoil(answer);
      assert.throws(() => checkForecast(answer, GROUP, SCENARIO, 1), { message: 'forecast_comparison_invalid' }, name);
    }
    const withinTolerance = forecast();
    withinTolerance.average.messages += 1e-9;
    assert.ok(checkForecast(withinTolerance, GROUP, SCENARIO, 1));
    const noHistory = forecast({ covered: 12 });
    assert.ok(checkForecast(noHistory, GROUP, SCENARIO, 1));
    noHistory.averageCostMilliEuro = 0;
    assert.throws(() => checkForecast(noHistory, GROUP, SCENARIO, 1), { message: 'forecast_comparison_invalid' }, 'missing history is no 0 €');
    const otherBasis = { ...forecast(), estimationBasis: 'sampled' };
    assert.throws(() => checkForecast(otherBasis, GROUP, SCENARIO, 1), { message: 'forecast_connector_update_required' });
  });
});

describe('comparison', () => {
  test('delta of the averages', () => {
    const { delta, one } = compareForecasts(forecast({ covered: 5 }), forecast({ rules: 2, covered: 5 }), { group: GROUP, scenario: SCENARIO });
    assert.deepEqual(delta, { averageMessages: 10, averageSegments: 10, averageCostMilliEuro: 750, averageTotalMilliEuro: 750 });
    assert.equal(one.activeRules, 1);
    const none = compareForecasts(forecast({ covered: 12 }), forecast({ rules: 2, covered: 12 }), { group: GROUP, scenario: SCENARIO });
    assert.deepEqual(none.delta, { averageMessages: null, averageSegments: null, averageCostMilliEuro: null, averageTotalMilliEuro: null });
  });

  test('refused: a month counted three times, other coverage, prices out of range', () => {
    const one = forecast({ covered: 5 });
    const tripled = forecast({ rules: 2, covered: 5 });
    Object.assign(tripled.monthly[8], { messages: 30, segments: 30, costMilliEuro: 2250 });
    tripled.total.messages += 10;
    tripled.total.segments += 10;
    tripled.average = { ...tripled.average, messages: tripled.total.messages / 7, segments: tripled.total.segments / 7 };
    tripled.averageCostMilliEuro = roundHalfUp(tripled.average.segments * 75);
    tripled.averageTotalMilliEuro = tripled.averageCostMilliEuro + 19900;
    assert.ok(checkForecast(tripled, GROUP, SCENARIO, 2), 'sound on its own');
    const refused = [
      [one, tripled, SCENARIO],
      [one, forecast({ rules: 2, covered: 4 }), SCENARIO],
      [forecast({ scenario: { priceMilliEuro: 10001, baseMilliEuro: 0 } }), forecast({ rules: 2, scenario: { priceMilliEuro: 10001, baseMilliEuro: 0 } }),
        { priceMilliEuro: 10001, baseMilliEuro: 0 }],
      [forecast({ scenario: { priceMilliEuro: 75, baseMilliEuro: 1000001 } }), forecast({ rules: 2, scenario: { priceMilliEuro: 75, baseMilliEuro: 1000001 } }),
        { priceMilliEuro: 75, baseMilliEuro: 1000001 }],
      [one, one, SCENARIO],
    ];
    for (const [first, second, scenario] of refused) {
      assert.throws(() => compareForecasts(first, second, { group: GROUP, scenario }), { message: 'forecast_comparison_invalid' });
    }
    assert.throws(() => compareForecasts(one, forecast({ rules: 2, covered: 5 }), { group: '', scenario: SCENARIO }), { message: 'forecast_comparison_invalid' });
    const ok = forecast({ scenario: { priceMilliEuro: 10000, baseMilliEuro: 0 } });
    assert.ok(compareForecasts(ok, forecast({ rules: 2, scenario: { priceMilliEuro: 10000, baseMilliEuro: 0 } }),
      { group: GROUP, scenario: { priceMilliEuro: 10000, baseMilliEuro: 0 } }));
  });
});
