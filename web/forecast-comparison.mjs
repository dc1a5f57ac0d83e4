// The direct cost comparison of one reminder 24 hours before an appointment against two reminders
// 48 and 24 hours before: the euro inputs, the two rule variants, the check of the comparison
// text, the strict check of each forecast answer and the comparison of the two. Amounts are
// integer milli-euro. Pure: no DOM.

const EURO = /^(\d{1,4})(?:[,.](\d{1,3}))?$/;
const TYPE_ID = /^[\w-]{1,128}$/;
const FREE_TEXT_TYPE_ID = '__free_text__';
const MAX_TEXT_LENGTH = 1600;
const MAX_PRICE_MILLI_EURO = 10000;
const MAX_BASE_MILLI_EURO = 1000000;
const AVERAGE_TOLERANCE = 1e-8;
const COMPARISON_PLACEHOLDERS = new Set([
  'Anrede', 'Datum', 'Uhrzeit', 'Termintyp', 'Praxis', 'Signatur', 'Telefon', 'Vorname', 'Nachname', 'Patientenhinweis', 'Terminliste',
]);
const COUNTS = Object.freeze(['appointments', 'createdAppointments', 'messages', 'segments']);
const HISTORY_FLAGS = Object.freeze(['startHistoryPresent', 'creationHistoryPresent', 'forecastHistoryPresent']);
const MONTH = /^(\d{4})-(0[1-9]|1[0-2])$/;

const RULES_INVALID = 'forecast_comparison_rules_invalid';
const INVALID = 'forecast_comparison_invalid';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
// Halves upwards.
const roundHalfUp = (value) => Math.floor(value + 0.5);

// A euro text as milli-euro, or null.
export function parse(text) {
  const match = typeof text === 'string' ? EURO.exec(text.trim()) : null;
  if (!match) return null;
  return Number(match[1]) * 1000 + Number((match[2] ?? '').padEnd(3, '0'));
}

export function comparisonTextError(text, typeId) {
  const textSound = typeof text === 'string' && text.trim() !== '' && text.length <= MAX_TEXT_LENGTH &&
    !/[{}]/.test(text.replace(/\{([^{}]+)\}/g, (token, name) => (COMPARISON_PLACEHOLDERS.has(name) ? '' : token)));
  const typeSound = typeof typeId === 'string' && (typeId === '*' || TYPE_ID.test(typeId)) && typeId !== FREE_TEXT_TYPE_ID;
  return textSound && typeSound ? null : RULES_INVALID;
}

const comparisonRule = (id, minutes, typeId, text) => Object.freeze({
  id, typeId, trigger: 'before_start', minutes, text, channel: 'sms', enabled: true, bookingSource: 'all',
});

// [variant one, variant two]: one rule 24 h before, or rules 48 h and 24 h before.
export function makeComparisonRules({ typeId = '*', text } = {}) {
  if (comparisonTextError(text, typeId)) throw new Error(RULES_INVALID);
  const day = comparisonRule('forecast-24h', 1440, typeId, text);
  const twoDays = comparisonRule('forecast-48h', 2880, typeId, text);
  return Object.freeze([Object.freeze([day]), Object.freeze([twoDays, day])]);
}

function nextMonth(month) {
  const [, year, number] = MONTH.exec(month);
  const next = Number(number) === 12 ? [Number(year) + 1, 1] : [Number(year), Number(number) + 1];
  return `${String(next[0]).padStart(4, '0')}-${String(next[1]).padStart(2, '0')}`;
}

function periodSound(period) {
  if (!isObject(period) || period.timeZone !== 'Europe/Berlin' || !Array.isArray(period.months) || period.months.length !== 12) return false;
  const { months } = period;
  if (!months.every((month) => typeof month === 'string' && MONTH.test(month))) return false;
  if (!months.every((month, at) => at === 0 || month === nextMonth(months[at - 1]))) return false;
  return period.fromDate === `${months[0]}-01` && period.toDate === `${nextMonth(months[11])}-01`;
}

function monthlySound(monthly, months, price) {
  return Array.isArray(monthly) && monthly.length === 12 && monthly.every((entry, at) => isObject(entry) &&
    entry.month === months[at] && COUNTS.every((key) => isCount(entry[key])) &&
    HISTORY_FLAGS.every((key) => typeof entry[key] === 'boolean') &&
    entry.costMilliEuro === roundHalfUp(entry.segments * price));
}

const sum = (entries, key) => entries.reduce((total, entry) => total + entry[key], 0);

function averagesSound(answer, price, base) {
  const { coverageMonths: coverage, average } = answer;
  if (coverage === 0) return average === null && answer.averageCostMilliEuro === null && answer.averageTotalMilliEuro === null;
  const covered = answer.monthly.filter((entry) => entry.forecastHistoryPresent);
  const averageSound = isObject(average) && ['appointments', 'messages', 'segments'].every((key) =>
    Number.isFinite(average[key]) && average[key] >= 0 && Math.abs(average[key] - sum(covered, key) / coverage) <= AVERAGE_TOLERANCE);
  if (!averageSound) return false;
  const cost = roundHalfUp(average.segments * price);
  return answer.averageCostMilliEuro === cost && answer.averageTotalMilliEuro === cost + base;
}

// Throws unless the answer is a complete forecast of `activeRules` rules for the group and prices.
export function checkForecast(answer, group, scenario, activeRules) {
  if (!isObject(answer)) throw new Error(INVALID);
  if (answer.estimationBasis !== 'all_matching_appointments') throw new Error('forecast_connector_update_required');
  const price = scenario?.priceMilliEuro;
  const base = scenario?.baseMilliEuro;
  const sound = answer.available === true && answer.kind === 'forecast_not_usage' && answer.activeRules === activeRules &&
    answer.group?.id === group && answer.scenario?.priceMilliEuro === price && answer.scenario?.baseMilliEuro === base &&
    periodSound(answer.period) && monthlySound(answer.monthly, answer.period.months, price) &&
    Number.isInteger(answer.coverageMonths) && answer.coverageMonths >= 0 && answer.coverageMonths <= 12 &&
    answer.monthly.filter((entry) => entry.forecastHistoryPresent).length === answer.coverageMonths &&
    isObject(answer.total) && COUNTS.every((key) => answer.total[key] === sum(answer.monthly, key)) &&
    averagesSound(answer, price, base) && isCount(answer.estimatedPlaceholders) && isCount(answer.overLimitMessages);
  if (!sound) throw new Error(INVALID);
  return answer;
}

const samePeriod = (one, two) => one.timeZone === two.timeZone && one.fromDate === two.fromDate && one.toDate === two.toDate &&
  one.months.every((month, at) => two.months[at] === month);

// The second variant must count exactly twice the messages of the first for the same appointments.
function variantsMatch(one, two) {
  return samePeriod(one.period, two.period) && one.coverageMonths === two.coverageMonths &&
    two.estimatedPlaceholders === 2 * one.estimatedPlaceholders && two.overLimitMessages === 2 * one.overLimitMessages &&
    one.monthly.every((entry, at) => {
      const other = two.monthly[at];
      return entry.appointments === other.appointments && entry.createdAppointments === other.createdAppointments &&
        HISTORY_FLAGS.every((key) => entry[key] === other[key]) &&
        other.messages === 2 * entry.messages && other.segments === 2 * entry.segments;
    });
}

export function compareForecasts(one, two, { group, scenario } = {}) {
  const pricesSound = typeof group === 'string' && group !== '' &&
    Number.isInteger(scenario?.priceMilliEuro) && scenario.priceMilliEuro >= 0 && scenario.priceMilliEuro <= MAX_PRICE_MILLI_EURO &&
    Number.isInteger(scenario?.baseMilliEuro) && scenario.baseMilliEuro >= 0 && scenario.baseMilliEuro <= MAX_BASE_MILLI_EURO;
  if (!pricesSound) throw new Error(INVALID);
  checkForecast(one, group, scenario, 1);
  checkForecast(two, group, scenario, 2);
  if (!variantsMatch(one, two)) throw new Error(INVALID);
  const delta = one.average === null
    ? { averageMessages: null, averageSegments: null, averageCostMilliEuro: null, averageTotalMilliEuro: null }
    : {
      averageMessages: two.average.messages - one.average.messages,
      averageSegments: two.average.segments - one.average.segments,
      averageCostMilliEuro: two.averageCostMilliEuro - one.averageCostMilliEuro,
      averageTotalMilliEuro: two.averageTotalMilliEuro - one.averageTotalMilliEuro,
    };
  return { one: structuredClone(one), two: structuredClone(two), delta };
}
