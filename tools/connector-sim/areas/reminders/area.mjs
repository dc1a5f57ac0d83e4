// Appointment reminders: the practice's type catalogue, its reminder capabilities in the summary,
// the practice-wide rule list (a plain array, or {expectedDigest, rules} refused with 409 when the
// stored list no longer has that digest), and per site the versioned rule snapshot, the automation
// status and the calendar of the site the session is bound to.
//
// Besides: the dispatcher status, the one-time import of earlier practice-wide rules, the planning
// check, the appointment-type assignment and the cost forecast from the appointment history.
//
// Control: POST /__sim/reminders/rules {practiceId, rules} another workstation stores a
// practice-wide list -> the stored list.
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { LICENSE_ID } from '../practices/area.mjs';
import { createReminders, FREE_TEXT_TYPE_ID } from './model.mjs';

const MAX_MINUTES = 525600;
const CHANNELS = ['sms', 'email'];
const TRIGGERS = ['before_start', 'after_creation', 'on_move', 'on_delete'];
const BOOKING_SOURCES = ['all', 'practice', 'online'];
const WIRE_ORDER = ['id', 'typeId', 'channel', 'enabled', 'trigger', 'minutes', 'months', 'bookingSource', 'text', 'subject',
  'notifyWithoutPriorMessage'];
const SUBJECT = /^[^\u0000-\u001F\u007F]{1,160}$/u;

const ruleMembers = {
  channel: shape.oneOf(CHANNELS),
  trigger: shape.oneOf(TRIGGERS),
  minutes: shape.either(shape.literal(null), shape.integer({ min: 0, max: MAX_MINUTES })),
  months: shape.integer({ min: 1, max: 12 }),
  bookingSource: shape.oneOf(BOOKING_SOURCES),
  subject: shape.string(),
};

// A rule of the practice-wide list: what every rule needs, and the members the server itself adds.
const practiceRule = shape.object(
  { id: shape.string({ nonEmpty: true }), typeId: shape.string({ nonEmpty: true }), enabled: shape.boolean, text: shape.string() },
  { optional: { ...ruleMembers, notifyWithoutPriorMessage: shape.literal(true), typeLabel: shape.string() } },
);
const uniqueIds = (rules) => new Set(rules.map((rule) => rule.id)).size === rules.length;
const practiceRules = shape.array(practiceRule);
const practiceBody = shape.either(
  practiceRules,
  shape.object({ expectedDigest: shape.string({ pattern: /^[0-9a-fA-F]{64}$/ }), rules: practiceRules }, { ordered: true }),
);

// A site rule in wire form: its members in wire order, a reminder (never a change rule), months
// with null minutes or minutes from 1 (before the start) or 0 (after creation), a subject exactly
// for e-mail, free-text rules for every booking source.
function siteRuleSound(rule) {
  const keys = Object.keys(rule);
  const inOrder = keys.every((key, at) => at === 0 || WIRE_ORDER.indexOf(keys[at - 1]) < WIRE_ORDER.indexOf(key));
  const email = rule.channel === 'email';
  const distance = Object.hasOwn(rule, 'months')
    ? rule.minutes === null
    : Number.isInteger(rule.minutes) && rule.minutes >= (rule.trigger === 'before_start' ? 1 : 0);
  const textLimit = email ? 10000 : 1600;
  return inOrder && distance && email === Object.hasOwn(rule, 'subject') && (!email || SUBJECT.test(rule.subject)) &&
    rule.text.trim() !== '' && rule.text.length <= textLimit &&
    (rule.typeId !== FREE_TEXT_TYPE_ID || rule.bookingSource === 'all');
}
const siteRule = shape.object({
  id: shape.string({ nonEmpty: true }),
  typeId: shape.string({ nonEmpty: true }),
  channel: ruleMembers.channel,
  enabled: shape.boolean,
  trigger: shape.oneOf(['before_start', 'after_creation']),
  minutes: ruleMembers.minutes,
  bookingSource: ruleMembers.bookingSource,
  text: shape.string(),
}, { optional: { months: ruleMembers.months, subject: ruleMembers.subject }, rule: siteRuleSound });
const siteBody = shape.object({ version: shape.version, typeId: shape.string({ nonEmpty: true }), rules: shape.array(siteRule) }, {
  ordered: true,
  rule: (body) => body.rules.every((rule) => rule.typeId === body.typeId) && uniqueIds(body.rules),
});

// The site the session is bound to; without one the site paths have nothing to answer.
function boundSite(context) {
  context.site = context.world.practices.site(context.session.groupId, context.session.siteId);
  return context.site ? null : refuse(403, 'practice_site_required');
}

const reminders = (world) => world.reminders;

function writeSiteRules({ world, body, session: current, site }) {
  if (!site.canEdit) return refuse(403, 'practice_site_read_only');
  if (body.rules.some((rule) => reminders(world).idTakenElsewhere(current.groupId, site.id, body.typeId, rule.id))) {
    return refuse(400, 'reminder_rules_invalid');
  }
  const outcome = reminders(world).writeSiteRules(current.groupId, site, body);
  if (outcome.conflict) return refuse(409, 'reminder_rules_conflict');
  if (outcome.notAssigned) return refuse(403, 'reminder_rules_type_not_assigned');
  return answer(200, outcome.snapshot);
}

function writePracticeRules({ world, body, session: current }) {
  const [rules, expectedDigest] = Array.isArray(body) ? [body, undefined] : [body.rules, body.expectedDigest];
  if (!uniqueIds(rules)) return refuse(400, 'reminder_rules_invalid');
  const outcome = reminders(world).writeRules(current.groupId, rules, expectedDigest);
  return outcome.conflict ? refuse(409, 'reminder_rules_conflict') : answer(200, outcome.rules);
}

// The session works on one site when the server offers practice choices and T2med bound it to one;
// the assignment and the forecast then answer for that site alone.
function sessionSite({ world, session: current }) {
  return world.practices.reportsPracticeChoices && current.siteId ? world.practices.site(current.groupId, current.siteId) : null;
}

const identifier = shape.either(shape.string({ nonEmpty: true }), shape.integer());
const assignmentBody = shape.object({
  version: shape.either(shape.integer({ min: 0 }), shape.string({ nonEmpty: true })),
  assignments: shape.array(shape.object({ typeId: identifier, siteId: identifier }, { ordered: true })),
  freeTextDefault: shape.either(shape.literal(null), identifier),
}, { ordered: true });
const forecastBody = shape.object({
  groupId: shape.string({ nonEmpty: true }),
  rules: shape.array(practiceRule),
  scenario: shape.object({
    priceMilliEuro: shape.integer({ min: 0, max: 9999999 }), baseMilliEuro: shape.integer({ min: 0, max: 9999999 }),
  }, { ordered: true }),
}, { ordered: true });

function readAssignments(context) {
  const { world, session: current } = context;
  return answer(200, reminders(world).assignments(current.groupId).read(reminders(world).types(current.groupId), LICENSE_ID, sessionSite(context)));
}

function writeAssignments(context) {
  const { world, session: current, body } = context;
  const outcome = reminders(world).assignments(current.groupId).write(reminders(world).types(current.groupId), body, sessionSite(context));
  return outcome.refused ? refuse(...outcome.refused) : readAssignments(context);
}

function sessionBsnr(context) {
  const { world, session: current } = context;
  const practice = world.practices.practice(current.groupId);
  return (world.practices.site(current.groupId, current.siteId) ?? world.practices.site(current.groupId, practice.billingSiteId))?.bsnr ?? null;
}

function answerForecast(context) {
  const { world, session: current, body } = context;
  if (body.groupId !== current.groupId) return refuse(403, 'practice_scope_unverified');
  if (!uniqueIds(body.rules)) return refuse(400, 'forecast_rule_invalid');
  return answer(200, reminders(world).forecast(current.groupId, body, sessionSite(context), Date.now()));
}

// The readiness of each channel for the session's practice and site, as a send from it would find it.
const readinessOf = ({ world, session: current }) => (channel) =>
  world.readiness.channel(channel, { groupId: current.groupId, siteId: current.siteId ?? null });

const extraRoutes = [
  { method: 'GET', path: '/v1/t2med/reminder-runtime/status', before: [session],
    answer: (context) => answer(200, reminders(context.world).runtime(context.session.groupId, sessionBsnr(context), Date.now(),
      readinessOf(context))) },
  { method: 'GET', path: '/v1/t2med/reminder-rules/status', before: [session],
    answer: ({ world, session: current }) => answer(200, reminders(world).earlierStatus(current.groupId)) },
  { method: 'POST', path: '/v1/t2med/reminder-rules/import', before: [session], invalid: 'reminder_rules_import_invalid',
    body: shape.object({ confirmed: shape.literal(true) }),
    answer: ({ world, session: current }) => {
      const outcome = reminders(world).importEarlier(current.groupId);
      return outcome.refused ? refuse(409, 'reminder_rules_import_refused') : answer(200, { imported: true, rules: outcome.rules });
    } },
  { method: 'POST', path: '/v1/reminders/preview', before: [session], invalid: 'reminder_preview_invalid', body: shape.object({}),
    answer: ({ world, session: current }) => answer(200, reminders(world).preview(current.groupId,
      world.patients.all().filter((patient) => patient.practiceId === current.groupId), Date.now())) },
  { method: 'GET', path: '/v1/t2med/appointment-assignments', before: [session], answer: readAssignments },
  { method: 'POST', path: '/v1/t2med/appointment-assignments', before: [session], body: assignmentBody,
    invalid: 'appointment_assignment_input_invalid', answer: writeAssignments },
  { method: 'POST', path: '/v1/reminders/forecast', before: [session], body: forecastBody, invalid: 'forecast_rule_invalid',
    answer: answerForecast },
];

export default {
  name: 'reminders',
  seed: (scenario, world) => createReminders(scenario, world.practices),
  routes: [
    { method: 'GET', path: '/v1/t2med/types', before: [session],
      answer: ({ world, session: current }) => answer(200, reminders(world).types(current.groupId)) },
    { method: 'GET', path: '/v1/t2med/summary', before: [session],
      answer: ({ world, session: current }) => answer(200, { reminderCapabilities: reminders(world).capabilities(current.groupId) }) },
    { method: 'GET', path: '/v1/reminder-rules', before: [session],
      answer: ({ world, session: current }) => answer(200, reminders(world).rules(current.groupId)) },
    { method: 'POST', path: '/v1/reminder-rules', before: [session], body: practiceBody, invalid: 'reminder_rules_invalid',
      answer: writePracticeRules },
    { method: 'GET', path: '/v1/t2med/reminder-practice/rules', before: [session, boundSite],
      answer: ({ world, session: current, site }) => answer(200, reminders(world).snapshot(current.groupId, site)) },
    { method: 'POST', path: '/v1/t2med/reminder-practice/rules', before: [session, boundSite], body: siteBody,
      invalid: 'reminder_rules_invalid', answer: writeSiteRules },
    { method: 'GET', path: '/v1/t2med/reminder-practice/status', before: [session, boundSite],
      answer: ({ world, session: current, site }) => answer(200, {
        // The site's SMS switch: the practice's, as the simulator keeps one per practice.
        smsDispatchEnabled: world['sms-settings'].dispatch(current.groupId).enabled,
        ...reminders(world).status(current.groupId, site, Date.now(),
          (channel) => world.readiness.channel(channel, { groupId: current.groupId, siteId: site.id })),
      }) },
    ...extraRoutes,
    { method: 'GET', path: '/v1/t2med/reminder-practice/calendar', before: [session, boundSite],
      answer: ({ world, session: current, site }) => answer(200, reminders(world).calendar(current.groupId, site)) },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/reminders/rules', alias: '/__sim/reminder-rules',
      body: shape.object({ practiceId: shape.identifier, rules: practiceRules }),
      answer: ({ practiceId, rules }, { world }) => reminders(world).writeRules(knownPractice(world, practiceId, '/practiceId'), rules).rules,
    },
  ],
};
