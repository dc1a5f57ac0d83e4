// Site-mode reminder data: when the session works on one practice site, the type catalogue, the
// site's rule snapshot, its automation status and its calendar are checked and combined into the
// model the reminders view shows. No answer is believed unless it names the session's BSNR. Also
// the site's save and read-back, the channel chips and notices of the rule area, and the words for
// an unavailable forecast. Pure at import; the view that mounts on it follows later.
import { dispatchChannelStatus, dispatchReadiness, siteDispatchRuntime } from './dispatch-readiness.mjs';
import { applyChanges, remove, verifyChanges } from './reminder-rule-revision.mjs';
import {
  checkedPracticeRules, checkedTypes, freeTextTypeId, isFreeTextRule, reminderRulePayload,
} from './reminder-practice-editor.mjs';

const AUTOMATION_STATES = Object.freeze(['ready', 'paused', 'starting', 'blocked', 'needs_confirmation']);
const CHANNELS = Object.freeze(['sms', 'email']);
const MAX_UNCONFIRMED_TYPES = 200;
const MAX_UNASSIGNED_TYPES = 10000;

const AUTOMATION_REASONS = Object.freeze({
  server_update_required: 'Aktualisieren Sie den Ordalo Server für automatische Terminerinnerungen dieser Betriebsstätte.',
  practice_scope_unverified: 'Die Betriebsstätte konnte für den Versand nicht bestätigt werden.',
  appointment_mapping_unavailable: 'Ordnen Sie die Termintypen dieser Betriebsstätte zu.',
  dispatch_status_unavailable: 'Die Versandbereitschaft konnte nicht geprüft werden.',
  appointment_site_unverified: 'Die Termine lassen sich im T2med-Kalender keiner eindeutigen Betriebsstätte zuordnen.',
});

const TEXTS = Object.freeze({
  freeTextUnconfirmed: 'Speichern Sie die Freitextregeln für diese BSNR erneut.',
  typesUnconfirmed: 'Speichern Sie die Terminregeln für diese BSNR erneut.',
  readyFreeText: 'Automatischer Versand von Freitext-Erinnerungen ist für diese Betriebsstätte bestätigt.',
  readyTypes: 'Automatischer Versand von Terminerinnerungen ist für diese Betriebsstätte bestätigt.',
  freeTextOff: 'Für diesen Kanal ist der automatische Freitextversand aus.',
  blocked: 'Die Versandbereitschaft für diese Betriebsstätte ist blockiert. Prüfen Sie die Praxiszuordnung und die Versandfreigabe.',
  checking: 'Die Versandbereitschaft wird geprüft.',
  unconfirmed: 'Die Versandbereitschaft für diesen Kanal konnte nicht bestätigt werden.',
});

const FORECAST_NOTICES = Object.freeze({
  noAssignments: 'Dieser Betriebsstätte sind keine Termintypen zugeordnet.',
  roleScope: 'Für dieses Konto lassen sich die Termine der Betriebsstätte anhand der T2med-Rechte nicht vollständig abgrenzen.',
  noCalendar: 'Der Kalender konnte nicht geladen werden. Prüfen Sie die Serverversion und die Praxiszuordnung.',
  verified: 'Für die Prognose werden zugeordnete Termintypen mit Patientenbezug benötigt.',
  unverified: 'Für die Prognose fehlt der Nachweis, zu welcher BSNR die einzelnen Termine gehören.',
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isNonEmptyText = (value) => typeof value === 'string' && value !== '';

// A status counts only when it is available and names the session's BSNR.
function statusForSite(status, bsnr) {
  return isObject(status) && status.available === true && typeof bsnr === 'string' && status.bsnr === bsnr;
}

export function checkedAutomation(status, bsnr, key) {
  if (!statusForSite(status, bsnr) || !isObject(status[key])) return null;
  const { state, channels, reason, coverage, unconfirmedTypeIds } = status[key];
  if (!AUTOMATION_STATES.includes(state) || !Array.isArray(channels) || channels.length > 2) return null;
  if (!channels.every((channel) => CHANNELS.includes(channel)) || new Set(channels).size !== channels.length) return null;
  if (state === 'ready' && channels.length === 0) return null;
  const unconfirmed = Array.isArray(unconfirmedTypeIds) ? unconfirmedTypeIds.filter((id) => typeof id === 'string') : [];
  return {
    state,
    channels: [...channels],
    reason: Object.hasOwn(AUTOMATION_REASONS, reason) ? reason : null,
    coverage: isObject(coverage) && typeof coverage.typed === 'boolean' && typeof coverage.untyped === 'boolean'
      ? { typed: coverage.typed, untyped: coverage.untyped } : null,
    unconfirmedTypeIds: new Set(unconfirmed.slice(0, MAX_UNCONFIRMED_TYPES)),
  };
}

export function checkedCalendar(answer, bsnr) {
  if (typeof bsnr !== 'string' || !isObject(answer) || answer.bsnr !== bsnr) return null;
  if (answer.state === 'role_scope_unverified') return { state: answer.state };
  const { state, appointmentsVerified, types } = answer;
  if (!['available', 'no_assignments'].includes(state) || typeof appointmentsVerified !== 'boolean' || !Array.isArray(types)) return null;
  const ids = new Set();
  const sound = types.every((type) => {
    const ok = isObject(type) && typeof type.id === 'string' && typeof type.name === 'string' && !ids.has(type.id);
    if (ok) ids.add(type.id);
    return ok;
  });
  if (!sound) return null;
  const forecastVerified = typeof answer.forecastVerified === 'boolean' ? answer.forecastVerified : appointmentsVerified;
  return { state, forecastVerified, types: types.map(({ id, name }) => ({ id, name })) };
}

// The site's earlier rules, shown read-only while its automatic delivery is off; free-text rules
// never. A rule without its own type takes the only catalogue type of its label's name.
export function legacyRules(status, bsnr, types = []) {
  if (typeof bsnr !== 'string' || !statusForSite(status, bsnr) || status.ruleScope !== 'site' ||
      status.automaticDelivery !== false || !Array.isArray(status.rules)) return null;
  const sound = status.rules.every((rule) => isObject(rule) && typeof rule.typeLabel === 'string' &&
    CHANNELS.includes(rule.channel) && typeof rule.enabled === 'boolean');
  if (!sound) return null;
  const typeOfLabel = (label) => {
    const named = types.filter((type) => type.name === label);
    return named.length === 1 ? named[0].id : null;
  };
  // Ids count positions in the status list, before free-text rules are dropped.
  return status.rules
    .map((rule, position) => ({
      ...rule, typeId: isNonEmptyText(rule.typeId) ? rule.typeId : typeOfLabel(rule.typeLabel), id: `legacy:${position}`,
    }))
    .filter((rule) => !isFreeTextRule(rule));
}

function unassignedTypes(status, bsnr) {
  if (!statusForSite(status, bsnr) || status.multiKv !== true || !Array.isArray(status.unassignedTypeIds)) return null;
  const ids = status.unassignedTypeIds;
  return ids.length <= MAX_UNASSIGNED_TYPES && ids.every(isNonEmptyText) ? new Set(ids) : null;
}

// The capability flags of site mode, by the names of the practice-wide ones.
export function siteCapabilities(snapshot, status, bsnr) {
  const freeText = Boolean(snapshot?.typeIds.has(freeTextTypeId));
  return {
    patientHintVerified: true,
    auditChanges: false,
    freeTextSms: freeText,
    freeTextEmail: freeText,
    calendarMonths: true,
    extendedPlaceholders: statusForSite(status, bsnr) && status.extendedPlaceholders === true,
    tenantRules: false,
    conditionalSave: false,
    changesWithoutPriorMessage: false,
  };
}

const settledValue = (result) => (result?.status === 'fulfilled' ? result.value : undefined);

// The site model from the four settled answers; only an invalid catalogue fails it.
function load({ types, rules, status, calendar }, bsnr) {
  const catalogue = settledValue(types);
  const checkedCatalogue = catalogue === undefined ? [] : checkedTypes(catalogue).map(({ id, name }) => {
    const trimmed = name.trim();
    return { id, name: trimmed === '' ? id : trimmed };
  });
  const snapshot = checkedPracticeRules(settledValue(rules), bsnr);
  const statusAnswer = settledValue(status);
  return {
    types: checkedCatalogue,
    snapshot,
    rules: snapshot ? snapshot.rules : [],
    status: statusAnswer,
    legacyRules: legacyRules(statusAnswer, bsnr, checkedCatalogue),
    unassignedTypeIds: unassignedTypes(statusAnswer, bsnr),
    calendar: checkedCalendar(settledValue(calendar), bsnr),
    capabilities: siteCapabilities(snapshot, statusAnswer, bsnr),
  };
}

// Chips for e-mail then SMS: ready only for a listed channel of a ready record.
export function channelReadiness(state, channels, rules, freeText) {
  return ['email', 'sms'].map((channel) => {
    if (state === 'ready' && channels.includes(channel)) {
      return dispatchChannelStatus(channel, 'ready', freeText ? TEXTS.readyFreeText : TEXTS.readyTypes);
    }
    const ruleOn = Array.isArray(rules) &&
      rules.some((rule) => isFreeTextRule(rule) && rule.enabled === true && (rule.channel ?? 'sms') === channel);
    if (state === 'paused' || (Array.isArray(rules) && !ruleOn)) return dispatchChannelStatus(channel, 'paused', TEXTS.freeTextOff);
    if (state === 'needs_confirmation') return dispatchChannelStatus(channel, 'blocked', TEXTS.freeTextUnconfirmed);
    if (state === 'blocked') return dispatchChannelStatus(channel, 'blocked', TEXTS.blocked);
    return dispatchChannelStatus(channel, 'unknown', state === 'loading' || state === 'starting' ? TEXTS.checking : TEXTS.unconfirmed);
  });
}

// Chips and notice of the rule area for the free-text tab or the types tab.
function status(answer, {
  bsnr, loading = false, freeTextTab = false, selectedTypeId = null, rules = null, now = Date.now(), stale = false, notBefore = null,
} = {}) {
  if (freeTextTab) {
    const record = checkedAutomation(answer, bsnr, 'freeTextAutomation');
    const state = loading ? 'loading' : record?.state ?? 'unknown';
    return {
      chips: channelReadiness(state, record?.channels ?? [], rules, true),
      notice: state === 'needs_confirmation' ? TEXTS.freeTextUnconfirmed : null,
      coverage: !loading && !stale ? record?.coverage ?? null : null,
      coverageState: state,
    };
  }
  const record = checkedAutomation(answer, bsnr, 'patientAutomation');
  const unconfirmed = record?.unconfirmedTypeIds ?? new Set();
  const selectedUnconfirmed = selectedTypeId === '*' ? unconfirmed.size > 0 : unconfirmed.has(selectedTypeId);
  let notice = null;
  if (!loading) {
    if (record?.reason) notice = AUTOMATION_REASONS[record.reason];
    else if (!record && statusForSite(answer, bsnr)) notice = AUTOMATION_REASONS.server_update_required;
    else if (selectedUnconfirmed) notice = TEXTS.typesUnconfirmed;
  }
  const runtime = siteDispatchRuntime(answer, bsnr);
  return {
    chips: loading ? channelReadiness('loading', [], null, false) : dispatchReadiness(runtime, { now, stale, notBefore }),
    notice,
    checkedAt: runtime.readiness.checkedAt,
    selectedUnconfirmed,
  };
}

function forecastNotice(calendar) {
  if (calendar?.state === 'no_assignments') return FORECAST_NOTICES.noAssignments;
  if (calendar?.state === 'role_scope_unverified') return FORECAST_NOTICES.roleScope;
  if (!calendar) return FORECAST_NOTICES.noCalendar;
  return calendar.forecastVerified ? FORECAST_NOTICES.verified : FORECAST_NOTICES.unverified;
}

// The body of a save of one type's rules at the version read. Only that type's rules are sent.
function save(snapshot, changes, typeId) {
  if (!snapshot.canEdit || !snapshot.typeIds.has(typeId)) throw new Error('reminder_rules_type_not_assigned');
  if (snapshot.version === Number.MAX_SAFE_INTEGER) throw new Error('reminder_rules_version_exhausted');
  const ofType = snapshot.rules.filter((rule) => rule.typeId === typeId);
  for (const [id, replacement] of changes) {
    const fits = replacement === null ? ofType.some((rule) => rule.id === id) : replacement.typeId === typeId;
    if (!fits) throw new Error('reminder_rules_type_not_assigned');
  }
  return { version: snapshot.version, typeId, rules: applyChanges(ofType, changes).map(reminderRulePayload) };
}

// The answer is the whole new snapshot, for this BSNR, exactly one version on.
function confirmSave(answer, changes, snapshot, bsnr) {
  const checked = checkedPracticeRules(answer, bsnr);
  if (!checked || checked.version !== snapshot.version + 1) throw new Error('reminder_rules_saved_unverified');
  verifyChanges(checked.rules, changes);
  return checked;
}

export const siteReminderData = Object.freeze({
  rulePath: '/v1/t2med/reminder-practice/rules',
  statusPath: '/v1/t2med/reminder-practice/status',
  calendarPath: '/v1/t2med/reminder-practice/calendar',
  capabilities: siteCapabilities,
  load,
  remove,
  save,
  confirmSave,
  status,
  forecastNotice,
});
