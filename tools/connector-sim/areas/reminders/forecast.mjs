// The reminder cost forecast, computed read-only from a practice's appointment history: the last
// twelve completed calendar months in Europe/Berlin, per month the appointments that start and
// that were created in it, and per enabled SMS rule one message for each matching appointment —
// in the start month for rules before the start, in the creation month for booking
// confirmations. Segments come from the rule's text filled with the appointment's values, and
// with sample values where the server has none (those messages count as estimated).
import { MAX_SMS_PARTS, smsParts } from '../../sms-parts.mjs';

const MONTH_COUNT = 12;
const TIME_ZONE = 'Europe/Berlin';
const FREE_TEXT_TYPE_ID = '__free_text__';
// What the server knows of an appointment, and the samples it uses for the rest.
const SAMPLES = Object.freeze({
  Anrede: 'Frau', Vorname: 'Erika', Nachname: 'Mustermann', Signatur: 'Ihre Praxis', Telefon: '0621 000000',
  Patientenhinweis: 'Bitte beachten Sie die Hinweise Ihrer Praxis.', Terminliste: '01.01.2026 · 10:00 Uhr · Termin',
});

const berlinMonth = new Intl.DateTimeFormat('en-CA', { timeZone: TIME_ZONE, year: 'numeric', month: '2-digit' });
const berlinDate = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, day: '2-digit', month: '2-digit', year: 'numeric' });
const berlinTime = new Intl.DateTimeFormat('de-DE', { timeZone: TIME_ZONE, hour: '2-digit', minute: '2-digit' });

export const monthOf = (time) => berlinMonth.format(new Date(time)).slice(0, 7);

function shiftMonth(month, by) {
  const [year, number] = month.split('-').map(Number);
  const index = year * 12 + (number - 1) + by;
  return `${String(Math.floor(index / 12)).padStart(4, '0')}-${String((index % 12) + 1).padStart(2, '0')}`;
}

// The twelve months before the current one.
export function lastCompletedMonths(now) {
  const current = monthOf(now);
  return Array.from({ length: MONTH_COUNT }, (_, at) => shiftMonth(current, at - MONTH_COUNT));
}

const roundHalfUp = (value) => Math.floor(value + 0.5);

// The history of a scenario: either explicit appointments, or a plan of so many appointments per
// type, site and month for the months before now (the demo's history never goes stale).
export function readHistory(given, now) {
  if (Array.isArray(given)) return structuredClone(given);
  if (!given || !Array.isArray(given.plan)) return [];
  const months = given.monthsBack ?? 14;
  const current = monthOf(now);
  const history = [];
  for (let back = months; back >= 1; back -= 1) {
    const month = shiftMonth(current, -back);
    for (const [row, entry] of given.plan.entries()) {
      const count = Array.isArray(entry.perMonth) ? entry.perMonth[(months - back) % entry.perMonth.length] : entry.perMonth;
      for (let at = 0; at < count; at += 1) {
        const day = String(1 + ((at * 3 + row) % 27)).padStart(2, '0');
        const hour = String(8 + ((at + row) % 9)).padStart(2, '0');
        const start = `${month}-${day}T${hour}:00:00+01:00`;
        history.push({
          typeId: entry.typeId,
          siteId: entry.siteId,
          start,
          createdAt: new Date(Date.parse(start) - (7 + (at % 20)) * 86400000).toISOString(),
          bookingSource: entry.bookingSource === undefined ? (at % 4 === 3 ? 'online' : 'practice') : entry.bookingSource,
        });
      }
    }
  }
  return history;
}

function fillText(text, appointment, typeName, practiceName) {
  let estimated = false;
  const start = new Date(appointment.start);
  const known = { Datum: berlinDate.format(start), Uhrzeit: berlinTime.format(start), Termintyp: typeName, Praxis: practiceName };
  const filled = text.replace(/\{([^{}]+)\}/g, (token, name) => {
    const base = name.replace(/[+-]\d+$/, '');
    if (Object.hasOwn(known, base)) return known[base];
    estimated = true;
    return SAMPLES[base] ?? '';
  });
  return { filled, estimated };
}

const ruleActive = (rule) => rule.enabled === true && (rule.channel ?? 'sms') === 'sms' && rule.typeId !== FREE_TEXT_TYPE_ID &&
  (rule.trigger === 'before_start' || rule.trigger === 'after_creation');

// The forecast answer for {rules, scenario} over the given history; `site` narrows it to one site.
export function forecast({ history, types, practice, rules, scenario, site, now }) {
  const months = lastCompletedMonths(now);
  const scoped = history.filter((entry) => !site || entry.siteId === site.id);
  const active = rules.filter(ruleActive);
  const typeName = (id) => types.find((type) => type.id === id)?.name ?? id;
  const firstOf = (key) => scoped.reduce((first, entry) => {
    const month = entry[key] ? monthOf(entry[key]) : null;
    return month && (first === null || month < first) ? month : first;
  }, null);
  const firstStart = firstOf('start');
  const firstCreation = firstOf('createdAt');
  const needsStart = active.length === 0 || active.some((rule) => rule.trigger === 'before_start');
  const needsCreation = active.some((rule) => rule.trigger === 'after_creation');
  const monthly = months.map((month) => {
    const startHistoryPresent = firstStart !== null && month >= firstStart;
    const creationHistoryPresent = firstCreation !== null && month >= firstCreation;
    return {
      month, appointments: 0, createdAppointments: 0, messages: 0, segments: 0, costMilliEuro: 0,
      startHistoryPresent, creationHistoryPresent,
      forecastHistoryPresent: (!needsStart || startHistoryPresent) && (!needsCreation || creationHistoryPresent),
    };
  });
  const at = (month) => monthly.find((entry) => entry.month === month) ?? null;
  const byType = new Map();
  const typeTotal = (id) => {
    if (!byType.has(id)) byType.set(id, { typeId: id, name: typeName(id), total: { appointments: 0, createdAppointments: 0, messages: 0, segments: 0 } });
    return byType.get(id).total;
  };
  const exclusions = { booking_source_excluded: 0, booking_source_unknown: 0 };
  let estimatedPlaceholders = 0;
  let overLimitMessages = 0;
  for (const entry of scoped) {
    const started = at(monthOf(entry.start));
    const created = entry.createdAt ? at(monthOf(entry.createdAt)) : null;
    if (started) {
      started.appointments += 1;
      typeTotal(entry.typeId).appointments += 1;
    }
    if (created) {
      created.createdAppointments += 1;
      typeTotal(entry.typeId).createdAppointments += 1;
    }
    for (const rule of active) {
      if (rule.typeId !== '*' && rule.typeId !== entry.typeId) continue;
      const target = rule.trigger === 'before_start' ? started : created;
      if (!target) continue;
      const source = rule.bookingSource ?? 'all';
      if (source !== 'all' && entry.bookingSource !== source) {
        exclusions[entry.bookingSource ? 'booking_source_excluded' : 'booking_source_unknown'] += 1;
        continue;
      }
      const { filled, estimated } = fillText(rule.text, entry, typeName(entry.typeId), practice.name);
      const { parts } = smsParts(filled);
      target.messages += 1;
      target.segments += parts;
      typeTotal(entry.typeId).messages += 1;
      typeTotal(entry.typeId).segments += parts;
      if (estimated) estimatedPlaceholders += 1;
      if (parts > MAX_SMS_PARTS) overLimitMessages += 1;
    }
  }
  const price = scenario.priceMilliEuro;
  for (const entry of monthly) entry.costMilliEuro = roundHalfUp(entry.segments * price);
  const sum = (list, key) => list.reduce((total, entry) => total + entry[key], 0);
  const covered = monthly.filter((entry) => entry.forecastHistoryPresent);
  const coverageMonths = covered.length;
  const average = coverageMonths === 0 ? null : {
    appointments: sum(covered, 'appointments') / coverageMonths,
    messages: sum(covered, 'messages') / coverageMonths,
    segments: sum(covered, 'segments') / coverageMonths,
  };
  const averageCostMilliEuro = average === null ? null : roundHalfUp(average.segments * price);
  return {
    available: true,
    estimationBasis: 'all_matching_appointments',
    kind: 'forecast_not_usage',
    activeRules: active.length,
    group: { id: practice.id, name: practice.name },
    scenario: { priceMilliEuro: scenario.priceMilliEuro, baseMilliEuro: scenario.baseMilliEuro },
    ...(site ? { bsnr: site.bsnr } : {}),
    period: { timeZone: TIME_ZONE, months, fromDate: `${months[0]}-01`, toDate: `${shiftMonth(months[11], 1)}-01` },
    monthly,
    coverageMonths,
    total: { appointments: sum(monthly, 'appointments'), createdAppointments: sum(monthly, 'createdAppointments'),
      messages: sum(monthly, 'messages'), segments: sum(monthly, 'segments') },
    average,
    averageCostMilliEuro,
    averageTotalMilliEuro: average === null ? null : averageCostMilliEuro + scenario.baseMilliEuro,
    estimatedPlaceholders,
    overLimitMessages,
    warnings: coverageMonths > 0 && coverageMonths < MONTH_COUNT
      ? [`Kalenderhistorie erst ab ${covered[0].month}; frühere Monate sind nicht enthalten.`] : [],
    exclusions,
    byType: [...byType.values()],
  };
}
