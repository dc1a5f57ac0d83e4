// The practice's messaging as the overview reads it: the figures of the last 30 days, counted from
// the server's record of sent messages (the history area: every kind, test mails and invoice mails
// included) by the history's own rule of what each message's evidence says, so that the overview
// and the history never disagree; and the outlook of the automatic reminders of today and the next
// 13 days from the enabled rules and the appointments they match.
//
// scenario.cockpit: {oldServer?: true, siteOutlook?: false (a server that computes no outlook for
// one site), <practiceId>: {mode?, days?: [{sms, email, failed?, pending?,
// unknown?, notSent?, rejected?, emailUnknown?, parts?}] (oldest first, the last one today),
// upcoming?: [{typeId, perDay: [counts of today and the next days]}]}}. The seeded days become
// messages of the send history, each day's at the moment of seeding that many days earlier.
import { TestInputError } from '../../fault-boundary.mjs';
import { MAX_SMS_PARTS, smsParts } from '../../sms-parts.mjs';
import { isMail, smsDeliveryState } from '../history/delivery.mjs';
import { practiceToday } from '../patients/lists.mjs';

const DAY_MS = 86_400_000;
const PERIOD_DAYS = 30;
const OUTLOOK_DAYS = 14;
const SEED_COUNTS = ['sms', 'email', 'failed', 'pending', 'unknown', 'notSent', 'rejected', 'emailUnknown', 'parts'];
// Members of scenario.cockpit that describe the server rather than a practice.
const SERVER_FLAGS = ['oldServer', 'siteOutlook'];

function fault(message) {
  throw new TestInputError(`scenario: cockpit ${message}`);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const count = (value) => Number.isSafeInteger(value) && value >= 0;

function readPractice(practiceId, given) {
  if (!isObject(given)) fault(`.${practiceId} is an object`);
  const days = given.days ?? [];
  if (!Array.isArray(days) || days.length > PERIOD_DAYS) fault(`.${practiceId}.days is a list of at most ${PERIOD_DAYS} days`);
  for (const day of days) {
    if (!isObject(day) || !SEED_COUNTS.every((key) => day[key] === undefined || count(day[key]))) {
      fault(`.${practiceId}.days holds counts ${SEED_COUNTS.join(', ')}`);
    }
    if ((day.failed ?? 0) + (day.pending ?? 0) + (day.unknown ?? 0) > (day.sms ?? 0)) fault(`.${practiceId}: more SMS outcomes than SMS`);
    if ((day.parts ?? day.sms ?? 0) < (day.sms ?? 0)) fault(`.${practiceId}: fewer parts than SMS`);
  }
  const upcoming = given.upcoming ?? [];
  if (!Array.isArray(upcoming) || !upcoming.every((entry) => isObject(entry) && typeof entry.typeId === 'string'
    && Array.isArray(entry.perDay) && entry.perDay.length <= OUTLOOK_DAYS && entry.perDay.every(count))) {
    fault(`.${practiceId}.upcoming is a list of {typeId, perDay}`);
  }
  if (given.mode !== undefined && given.mode !== 'production' && given.mode !== 'sandbox') fault(`.${practiceId}.mode`);
  return { mode: given.mode ?? 'production', days: structuredClone(days), upcoming: structuredClone(upcoming) };
}

// One counted message of the send history: its time, channel and outcome.
function counted(entry) {
  if (isMail(entry)) return mail(entry.createdAt, entry.state);
  const at = Date.parse(entry.createdAt);
  const state = smsDeliveryState(entry);
  if (state === null) return null;
  if (state === 'not_sent') return { at, channel: 'sms', outcome: 'notSent' };
  if (entry.state !== 'accepted') return { at, channel: 'sms', outcome: 'unsure' };
  return {
    at, channel: 'sms', outcome: state, parts: count(entry.segments) ? entry.segments : 1, checkedAt: entry.delivery?.checkedAt ?? null,
  };
}

const MAIL_OUTCOMES = { accepted: 'accepted', rejected: 'rejected', failed: 'rejected', outcome_unknown: 'unknown', unknown: 'unknown' };

function mail(at, state) {
  const outcome = MAIL_OUTCOMES[state];
  return outcome ? { at: Date.parse(at), channel: 'email', outcome } : null;
}

const repeat = (times, make) => Array.from({ length: times }, (_, index) => make(index));

// The seeded days as entries of the send history, the last day at `now`: each SMS with its cost,
// the provider's message id and, unless still open, its delivery report; a day's extra parts go
// with its first SMS.
function seededEntries(practiceId, days, now, messages) {
  return days.flatMap((day, index) => {
    const createdAt = new Date(now - (days.length - 1 - index) * DAY_MS).toISOString();
    const id = (kind, n) => `${practiceId}:day-${index}:${kind}-${n}`;
    const sms = day.sms ?? 0;
    const outcomes = [...repeat(day.failed ?? 0, () => 'failed'), ...repeat(day.pending ?? 0, () => 'pending'),
      ...repeat(day.unknown ?? 0, () => 'unknown')];
    const extraParts = (day.parts ?? sms) - sms;
    const accepted = (n) => {
      const status = outcomes[n] ?? 'delivered';
      const messageId = messages.nextProviderMessageId();
      const segments = n === 0 ? 1 + extraParts : 1;
      return {
        id: id('sms', n), transport: 'production_sms', state: 'accepted', createdAt, segments,
        costMicroEuro: messages.priceOf(segments), providerMessageId: messageId,
        ...(status === 'pending' ? {} : {
          delivery: { providerMessageId: messageId, status, checkState: 'ok', checkedAt: createdAt, providerStatusAt: createdAt },
        }),
      };
    };
    const mails = (count, state, kind) => repeat(count, (n) => ({ id: id(kind, n), transport: 'production_email', state, createdAt }));
    return [
      ...repeat(sms, accepted),
      ...repeat(day.notSent ?? 0, (n) => ({ id: id('not-sent', n), transport: 'production_sms', state: 'not_submitted', createdAt })),
      ...mails(day.email ?? 0, 'accepted', 'mail'),
      ...mails(day.rejected ?? 0, 'rejected', 'rejected-mail'),
      ...mails(day.emailUnknown ?? 0, 'outcome_unknown', 'unclear-mail'),
    ];
  });
}

// The calendar date of an instant in Europe/Berlin, YYYY-MM-DD.
const berlinDay = (instant) => practiceToday(new Date(instant));

// `count` Berlin dates from `first` days after the instant's own: stepped from noon UTC of its
// date by whole days, so no clock change moves a step into another date.
function berlinDates(instant, first, count) {
  const [year, month, day] = berlinDay(instant).split('-').map(Number);
  const noon = Date.UTC(year, month - 1, day, 12);
  return Array.from({ length: count }, (_, index) => new Date(noon + (first + index) * DAY_MS).toISOString().slice(0, 10));
}

// The seven Berlin dates of the figures' daily counts: the week ending with the instant's date,
// oldest first.
export const lastSevenDays = (instant) => berlinDates(instant, -6, 7);

function statistics(messages, mode, now) {
  const from = now - PERIOD_DAYS * DAY_MS;
  const inPeriod = messages.filter((message) => message && message.at > from && message.at <= now);
  const sms = { accepted: 0, delivered: 0, failed: 0, pending: 0, unknown: 0, notSent: 0 };
  const email = { accepted: 0, rejected: 0, unknown: 0 };
  let segments = 0;
  let reportCheckedAt = null;
  const dates = lastSevenDays(now);
  const daily = dates.map((date) => ({ date, sms: 0, email: 0 }));
  for (const message of inPeriod) {
    const day = daily[dates.indexOf(berlinDay(message.at))];
    if (message.channel === 'email') {
      email[message.outcome] += 1;
      if (message.outcome === 'accepted' && day) day.email += 1;
    } else if (message.outcome === 'notSent') {
      sms.notSent += 1;
    } else if (message.outcome === 'unsure') {
      sms.unknown += 1;
    } else {
      sms.accepted += 1;
      sms[message.outcome] += 1;
      segments += message.parts;
      if (day) day.sms += 1;
      if (message.checkedAt && message.outcome !== 'pending' && (!reportCheckedAt || message.checkedAt > reportCheckedAt)) {
        reportCheckedAt = message.checkedAt;
      }
    }
  }
  const final = sms.delivered + sms.failed;
  return {
    schemaVersion: 1,
    complete: true,
    generatedAt: new Date(now).toISOString(),
    mode,
    period: { from: new Date(from).toISOString(), to: new Date(now).toISOString(), timeZone: 'Europe/Berlin', days: PERIOD_DAYS },
    sms: { ...sms, final, rate: final === 0 ? null : sms.delivered / final, segments, reportCheckedAt },
    email,
    daily,
  };
}

// Today and the next 13 Berlin dates.
const outlookDates = (now) => berlinDates(now, 0, OUTLOOK_DAYS);

const partsOf = (text) => {
  const { parts } = smsParts(text ?? '');
  return Math.min(Math.max(parts, 1), MAX_SMS_PARTS);
};

// Every enabled reminder rule before the start, for each appointment of the period it matches;
// `counts(appointment)` keeps the appointments ({typeId, siteId}) the outlook is for.
function outlook({ rules, types, patients, upcoming, counts = () => true }, now) {
  const dates = outlookDates(now);
  const days = dates.map((date) => ({ date, sms: 0, smsParts: 0, email: 0 }));
  const undeliverable = { recipient: 0, consent: 0, other: 0 };
  const typeIdOf = (appointment) => appointment.typeId ?? types.find((type) => type.name === appointment.typeName)?.id ?? null;
  const appointments = [
    ...patients.flatMap((patient) => (patient.appointments ?? [])
      .filter((appointment) => (appointment.status ?? 'active') === 'active')
      .map((appointment) => ({
        typeId: typeIdOf(appointment), siteId: appointment.siteId ?? null, date: berlinDay(Date.parse(appointment.startsAt)), patient,
      }))),
    ...upcoming.flatMap((entry) => entry.perDay.flatMap((many, index) => Array(many)
      .fill({ typeId: entry.typeId, siteId: null, date: dates[index], patient: null }))),
  ].filter(counts);
  const active = rules.filter((rule) => rule.enabled === true && (rule.trigger ?? 'before_start') === 'before_start');
  for (const appointment of appointments) {
    const day = days[dates.indexOf(appointment.date)];
    if (!day || appointment.typeId === null) continue;
    for (const rule of active.filter((candidate) => candidate.typeId === '*' || candidate.typeId === appointment.typeId)) {
      const channel = rule.channel ?? 'sms';
      const { patient } = appointment;
      if (patient && !(channel === 'email' ? patient.email : patient.mobile)) undeliverable.recipient += 1;
      else if (patient && patient.consent !== 'allowed') undeliverable.consent += 1;
      else if (channel === 'email') day.email += 1;
      else {
        day.sms += 1;
        day.smsParts += partsOf(rule.text);
      }
    }
  }
  return { available: true, schemaVersion: 1, days, undeliverable };
}

export function createCockpit(scenario, world, now = Date.now()) {
  const given = isObject(scenario.cockpit) ? scenario.cockpit : {};
  const held = new Map();
  for (const [practiceId, entry] of Object.entries(given)) {
    if (SERVER_FLAGS.includes(practiceId)) continue;
    if (!world.practices.practice(practiceId)) fault(`names unknown practice ${practiceId}`);
    held.set(practiceId, readPractice(practiceId, entry));
  }
  for (const [practiceId, seeded] of held) {
    for (const entry of seededEntries(practiceId, seeded.days, now, world.messages)) {
      world.history.record(practiceId, entry, { seeded: true });
    }
  }
  let oldServer = given.oldServer === true;
  // A server that computes the outlook only practice-wide.
  const siteOutlook = given.siteOutlook !== false;
  const of = (practiceId) => held.get(practiceId) ?? readPractice(practiceId, {});

  return {
    get oldServer() {
      return oldServer;
    },
    setOldServer(value) {
      oldServer = value === true;
      return { oldServer };
    },
    statistics(practiceId, at) {
      return statistics(world.history.entries(practiceId).map(counted), of(practiceId).mode, at);
    },
    outlook(practiceId, at) {
      return outlook({
        rules: world.reminders.rules(practiceId),
        types: world.reminders.types(practiceId),
        patients: world.patients.all().filter((patient) => patient.practiceId === practiceId),
        upcoming: of(practiceId).upcoming,
      }, at);
    },
    // The outlook of one site: the site's own rules, for the appointments at the site, where an
    // appointment that names no site counts at the site its type is assigned to.
    siteOutlook(practiceId, site, at) {
      if (!siteOutlook) return { available: false, reason: 'outlook_site_unsupported' };
      const assigned = new Set(world.reminders.editableTypeIds(practiceId, site.id));
      return outlook({
        rules: world.reminders.snapshot(practiceId, site).rules,
        types: world.reminders.types(practiceId),
        patients: world.patients.all().filter((patient) => patient.practiceId === practiceId),
        upcoming: of(practiceId).upcoming,
        counts: ({ typeId, siteId }) => (siteId === null ? assigned.has(typeId) : siteId === site.id),
      }, at);
    },
  };
}
