// The reminder data a practice keeps on the server: its T2med appointment types, which site each
// type belongs to and which site owns the free-text default, the reminder capabilities it reports,
// the practice-wide rule list (stored exactly as received, member order kept), and per site a
// versioned rule snapshot, the site's calendar from the scenario and its automation status (the
// scenario's, else computed from the practice's dispatcher; either way no channel ready that a send
// would refuse).
import { createHash } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';
import { createAssignments } from './assignments.mjs';
import { forecast, readHistory } from './forecast.mjs';

export const FREE_TEXT_TYPE_ID = '__free_text__';
const CHANNELS = ['email', 'sms'];

function fault(message) {
  throw new TestInputError(`scenario: ${message}`);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The revision digest of a list: SHA-256 over the JSON text of, per rule, its [key, value] pairs
// in code-unit order of the keys.
export function revisionDigest(rules) {
  const pairs = rules.map((rule) => Object.entries(rule).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  return createHash('sha256').update(JSON.stringify(pairs), 'utf8').digest('hex');
}

function readTypes(types, practiceId) {
  if (!Array.isArray(types)) fault(`reminders.${practiceId}.types is a list of {id, name}`);
  const ids = new Set();
  for (const type of types) {
    if (!isObject(type) || typeof type.id !== 'string' || !type.id || typeof type.name !== 'string' || ids.has(type.id)) {
      fault(`reminders.${practiceId}: a type needs a unique id and a name`);
    }
    ids.add(type.id);
  }
  return structuredClone(types);
}

// scenario.reminders: {practiceId: {types, assignments: {siteId: [typeId]}, freeTextSiteId,
// assignmentModel: {version?, numericTypeIds?, foreign?: [{typeId, groupId, siteId}], deleted?:
// [{typeId, siteId}], singleGroupFallback?, mappingValid?, canEdit?, siteExtraGroups?},
// capabilities: {schemaVersion?, <flag>: true}, rules, earlierRules: {rules, importAllowed?},
// runtime: {automaticDelivery?, email?, sms?: {state, reason} (a fault of the dispatcher on top of
// the practice's readiness), consentReviewRequired?, pendingJobs?}, history: [{typeId, siteId,
// start, createdAt, bookingSource}] or {monthsBack, plan: [{typeId, siteId, perMonth}]},
// sites: {siteId: {version?, rules?, status?, calendar?}}, oldServer?: true (an older server,
// whose site status carries no automation of its own)}}.
function readPractice(given, practice, practices) {
  const types = readTypes(given.types ?? [], practice.id);
  const siteIds = new Set(practice.sites.map((site) => site.id));
  const assignments = new Map();
  for (const [siteId, typeIds] of Object.entries(given.assignments ?? {})) {
    if (!siteIds.has(siteId) || !Array.isArray(typeIds) || !typeIds.every((id) => types.some((type) => type.id === id))) {
      fault(`reminders.${practice.id}.assignments.${siteId} names an unknown site or type`);
    }
    assignments.set(siteId, [...typeIds]);
  }
  const freeTextSiteId = given.freeTextSiteId ?? null;
  if (freeTextSiteId !== null && !siteIds.has(freeTextSiteId)) fault(`reminders.${practice.id}.freeTextSiteId is no site`);
  const sites = new Map();
  for (const [siteId, site] of Object.entries(given.sites ?? {})) {
    if (!siteIds.has(siteId)) fault(`reminders.${practice.id}.sites names unknown site ${siteId}`);
    sites.set(siteId, {
      version: site.version ?? 0,
      rules: structuredClone(site.rules ?? []),
      status: site.status === undefined ? null : structuredClone(site.status),
      calendar: site.calendar === undefined ? null : structuredClone(site.calendar),
    });
  }
  const data = {
    types,
    assignments,
    freeTextSiteId,
    capabilities: { schemaVersion: 2, ...structuredClone(given.capabilities ?? {}) },
    rules: structuredClone(given.rules ?? []),
    earlier: { rules: structuredClone(given.earlierRules?.rules ?? []), importAllowed: given.earlierRules?.importAllowed !== false, imported: false },
    runtime: structuredClone(given.runtime ?? {}),
    oldServer: given.oldServer === true,
    history: readHistory(given.history, Date.now()),
    assignmentModel: structuredClone(given.assignmentModel ?? {}),
    sites,
  };
  data.assignmentTable = createAssignments(data, practice, practices);
  return data;
}

// A channel as the practice's dispatcher reports it: not ready for the reason a send on it would
// be refused (`readiness`, the readiness area's record), else as the scenario forces the
// dispatcher (a fault on top; both channels paused while automatic delivery is off), else ready.
function dispatcherChannel(runtime, channel, readiness, checkedAt) {
  if (!readiness.ready) return { state: readiness.state, reason: readiness.reason, checkedAt };
  if (runtime.automaticDelivery === false) return { state: 'paused', reason: 'production_dispatch_disabled', checkedAt };
  return { state: runtime[channel]?.state ?? 'ready', reason: runtime[channel]?.reason ?? null, checkedAt };
}

// The automation as its channels stand: ready with the channels that are, else paused when both
// are, else blocked.
function automationOf(channelStatus, checkedAt, given = {}) {
  const channels = CHANNELS.filter((channel) => channelStatus[channel].state === 'ready'
    && (given.channels === undefined || given.channels.includes(channel)));
  const allPaused = CHANNELS.every((channel) => channelStatus[channel].state === 'paused');
  const state = channels.length > 0 ? 'ready' : allPaused ? 'paused' : 'blocked';
  return { reason: null, ...given, state: given.state === undefined || given.state === 'ready' ? state : given.state, checkedAt, channels,
    channelStatus };
}

// A site automation the scenario gives: its channels as given (a channel without a status of its
// own is ready when listed, else paused), except that a channel a send would refuse is not ready
// for that reason.
function givenAutomation(automation, readinessOf, now) {
  // Checked without any channel's report: no channel reads ready.
  if (automation.checkedAt !== undefined && automation.channelStatus === undefined) return automation;
  const checkedAt = automation.checkedAt ?? now;
  const channelStatus = Object.fromEntries(CHANNELS.map((channel) => {
    const given = automation.channelStatus?.[channel] ?? {
      state: automation.channels?.includes(channel) ? 'ready' : 'paused', reason: null, checkedAt,
    };
    const readiness = readinessOf(channel);
    return [channel, readiness.ready ? given : { ...given, state: readiness.state, reason: readiness.reason }];
  }));
  return automationOf(channelStatus, checkedAt, automation);
}

export function createReminders(scenario, practices) {
  const held = new Map();
  for (const [practiceId, given] of Object.entries(scenario.reminders ?? {})) {
    const practice = practices.practice(practiceId);
    if (!practice) fault(`reminders names unknown practice ${practiceId}`);
    held.set(practiceId, readPractice(given, practice, practices));
  }
  const of = (practiceId) => {
    if (!held.has(practiceId)) held.set(practiceId, readPractice({}, practices.practice(practiceId), practices));
    return held.get(practiceId);
  };
  const siteOf = (practiceId, siteId) => {
    const data = of(practiceId);
    if (!data.sites.has(siteId)) data.sites.set(siteId, { version: 0, rules: [], status: null, calendar: null });
    return data.sites.get(siteId);
  };
  // The types the site may edit: those assigned to it, and the free-text default when it owns it.
  const editableTypeIds = (practiceId, siteId) => {
    const data = of(practiceId);
    return [...(data.assignments.get(siteId) ?? []), ...(data.freeTextSiteId === siteId ? [FREE_TEXT_TYPE_ID] : [])];
  };
  const snapshot = (practiceId, site) => ({
    bsnr: site.bsnr,
    version: siteOf(practiceId, site.id).version,
    canEdit: site.canEdit,
    editableTypeIds: editableTypeIds(practiceId, site.id),
    rules: structuredClone(siteOf(practiceId, site.id).rules),
  });

  // Types with a rule (practice-wide or of a site) that no site owns.
  const unassignedRuleTypeIds = (practiceId) => {
    const data = of(practiceId);
    const withRules = new Set([...data.rules, ...[...data.sites.values()].flatMap((site) => site.rules)].map((rule) => rule.typeId));
    return data.types.filter((type) => withRules.has(type.id) && !data.assignmentTable.assigned(type.id)).map((type) => type.id);
  };

  return {
    types: (practiceId) => structuredClone(of(practiceId).types),
    capabilities: (practiceId) => structuredClone(of(practiceId).capabilities),
    rules: (practiceId) => structuredClone(of(practiceId).rules),
    // {rules} when stored; {conflict} when a digest was given and the list moved from it.
    writeRules(practiceId, rules, expectedDigest) {
      const data = of(practiceId);
      if (expectedDigest !== undefined && expectedDigest.toLowerCase() !== revisionDigest(data.rules)) return { conflict: true };
      data.rules = structuredClone(rules);
      return { rules: structuredClone(data.rules) };
    },
    snapshot,
    editableTypeIds,
    // The rules of one type replaced at the version read: {snapshot}, {conflict} or {notAssigned}.
    writeSiteRules(practiceId, site, { version, typeId, rules }) {
      const held = siteOf(practiceId, site.id);
      if (held.version !== version) return { conflict: true };
      if (!editableTypeIds(practiceId, site.id).includes(typeId)) return { notAssigned: true };
      held.rules = [...held.rules.filter((rule) => rule.typeId !== typeId), ...structuredClone(rules)];
      held.version += 1;
      return { snapshot: snapshot(practiceId, site) };
    },
    // Whether any rule of the site outside this type already holds the id.
    idTakenElsewhere: (practiceId, siteId, typeId, id) =>
      siteOf(practiceId, siteId).rules.some((rule) => rule.typeId !== typeId && rule.id === id),
    // The site's automation status with the dispatcher's checks made now: the scenario's record
    // when it gives one, else the dispatcher's, unless the scenario plays an older server; either
    // way a channel is ready only when a send on it would go. readinessOf(channel): the readiness
    // area's record of the channel at this site.
    status(practiceId, site, now, readinessOf) {
      const data = of(practiceId);
      const given = structuredClone(siteOf(practiceId, site.id).status ?? {});
      const checkedAt = new Date(now).toISOString();
      if (given.patientAutomation) {
        given.patientAutomation = givenAutomation(given.patientAutomation, readinessOf, checkedAt);
      } else if (!data.oldServer) {
        const channelStatus = Object.fromEntries(CHANNELS.map((channel) => [channel,
          dispatcherChannel(data.runtime, channel, readinessOf(channel), checkedAt)]));
        given.patientAutomation = automationOf(channelStatus, checkedAt);
      }
      return {
        available: true, bsnr: site.bsnr, consentReviewRequired: data.runtime.consentReviewRequired ?? 0,
        unassignedRuleTypeIds: unassignedRuleTypeIds(practiceId), ...given,
      };
    },
    // The practice-wide dispatcher status, checked now; readinessOf(channel) as for a site.
    runtime(practiceId, bsnr, now, readinessOf) {
      const { runtime } = of(practiceId);
      const checkedAt = new Date(now).toISOString();
      const channel = (name) => dispatcherChannel(runtime, name, readinessOf(name), checkedAt);
      return {
        automaticDelivery: runtime.automaticDelivery !== false, mode: 'enabled', configured: true, initialized: true,
        managerStopped: false, stopped: false,
        readiness: { checkedAt, email: channel('email'), sms: channel('sms') },
        bsnr,
        consentReviewRequired: runtime.consentReviewRequired ?? 0,
        unassignedRuleTypeIds: unassignedRuleTypeIds(practiceId),
        jobs: { pending: runtime.pendingJobs ?? 0 },
      };
    },
    // Earlier practice-wide rules not yet taken over.
    earlierStatus(practiceId) {
      const { earlier } = of(practiceId);
      return { count: earlier.imported ? 0 : earlier.rules.length, importAllowed: earlier.importAllowed };
    },
    // Copies the earlier rules once, disabled, beside the rules the practice has: {rules} or {refused}.
    importEarlier(practiceId) {
      const data = of(practiceId);
      const { earlier } = data;
      if (earlier.imported || earlier.rules.length === 0 || !earlier.importAllowed) return { refused: true };
      const taken = new Set(data.rules.map((rule) => rule.id));
      data.rules.push(...earlier.rules.filter((rule) => !taken.has(rule.id)).map((rule) => ({ ...structuredClone(rule), enabled: false })));
      earlier.imported = true;
      return { rules: structuredClone(data.rules) };
    },
    // One job per enabled timed rule and upcoming appointment it matches; blocked where the
    // patient gave no consent or cannot be reached on the rule's channel.
    preview(practiceId, patients, now) {
      const data = of(practiceId);
      const typeIdOf = (appointment) => appointment.typeId ?? data.types.find((type) => type.name === appointment.typeName)?.id ?? null;
      const jobs = [];
      for (const rule of data.rules.filter((candidate) => candidate.enabled === true && candidate.trigger === 'before_start')) {
        for (const patient of patients) {
          for (const appointment of patient.appointments ?? []) {
            const typeId = typeIdOf(appointment);
            const sendAt = Date.parse(appointment.startsAt) - rule.minutes * 60000;
            if ((appointment.status ?? 'active') !== 'active' || sendAt <= now || typeId === null) continue;
            if (rule.typeId !== '*' && rule.typeId !== typeId) continue;
            const reachable = (rule.channel ?? 'sms') === 'email' ? Boolean(patient.email) : Boolean(patient.mobile);
            jobs.push({
              ruleId: rule.id, appointmentId: appointment.id, channel: rule.channel ?? 'sms', sendAt: new Date(sendAt).toISOString(),
              status: patient.consent === 'allowed' && reachable ? 'planned' : 'blocked',
            });
          }
        }
      }
      return { jobs };
    },
    assignments: (practiceId) => of(practiceId).assignmentTable,
    forecast(practiceId, request, site, now) {
      const data = of(practiceId);
      return forecast({ history: data.history, types: data.types, practice: practices.practice(practiceId), ...request, site, now });
    },
    // Without scenario data the calendar holds the site's assigned types, verified.
    calendar(practiceId, site) {
      const given = siteOf(practiceId, site.id).calendar;
      if (given) return { bsnr: site.bsnr, ...structuredClone(given) };
      const assigned = of(practiceId).assignments.get(site.id) ?? [];
      const types = of(practiceId).types.filter((type) => assigned.includes(type.id));
      return { bsnr: site.bsnr, state: types.length ? 'available' : 'no_assignments', appointmentsVerified: true, types };
    },
  };
}
