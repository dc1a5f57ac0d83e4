// Saving practice-wide reminder rules: the revision text and digest of a rule list, the merge of
// one change into the server's latest list, the request body, the proof that the server stored
// what was sent, the capability flags, and the error classes of a failed save.
//
// The merge takes every rule another workstation changed from the server as it now stands and
// refuses when the edited rule itself moved. With the server's `conditionalSave`, the body carries
// the digest of the list the change was merged into and the server refuses a list that moved
// since. Without it there is an unguarded window between the GET of the latest list and the POST:
// a change another workstation stores in that window is overwritten by the merged list. Only the
// server can close it; the client keeps the window as short as one GET and one POST.
import { checkedRules, checkedTypes, equalRule } from './reminder-practice-editor.mjs';

const CAPABILITY_FLAGS = Object.freeze([
  'patientHintVerified', 'auditChanges', 'freeTextSms', 'freeTextEmail', 'calendarMonths', 'extendedPlaceholders',
  'tenantRules', 'conditionalSave', 'changesWithoutPriorMessage',
]);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const unverified = () => new Error('reminder_rules_saved_unverified');

// The list as one JSON text: per rule the [key, value] pairs of its own keys, sorted by code unit;
// nested values as JSON writes them.
export function serializeReminderRules(rules) {
  return JSON.stringify(rules.map((rule) => Object.keys(rule).sort().map((key) => [key, rule[key]])));
}

export async function reminderRulesDigest(rules) {
  const bytes = new TextEncoder().encode(serializeReminderRules(rules));
  const digest = new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The list in its order with each changed rule replaced or dropped, then the replacements of
// rules it does not hold, in the change set's order.
export function applyChanges(list, changes) {
  const applied = list.flatMap((rule) => {
    if (!changes.has(rule.id)) return [rule];
    const replacement = changes.get(rule.id);
    return replacement === null ? [] : [replacement];
  });
  const held = new Set(list.map((rule) => rule.id));
  for (const [id, replacement] of changes) {
    if (replacement !== null && !held.has(id)) applied.push(replacement);
  }
  return applied;
}

export function verifyChanges(list, changes) {
  for (const [id, replacement] of changes) {
    const stored = list.find((rule) => rule.id === id);
    const sound = replacement === null ? stored === undefined : stored !== undefined && equalRule(stored, replacement);
    if (!sound) throw unverified();
  }
}

// A copy of the change set with the rule removed.
export function remove(changes, id) {
  return new Map(changes).set(id, null);
}

// Each flag counts only when it is exactly true; a summary without schema 2 is an old server.
export function practiceCapabilities(summary) {
  const given = isObject(summary) ? summary.reminderCapabilities : undefined;
  if (!isObject(given) || given.schemaVersion !== 2) throw new Error('reminder_connector_update_required');
  return Object.fromEntries(CAPABILITY_FLAGS.map((flag) => [flag, given[flag] === true]));
}

// The one change merged into the latest list: {rules, alreadyApplied}. An entry whose effect the
// server already shows is skipped; one whose rule moved since the baseline is a conflict.
function save(baseline, changes, latest) {
  checkedRules(latest);
  const kept = new Map();
  for (const [id, value] of changes) {
    const before = baseline.rules.find((rule) => rule.id === id);
    const now = latest.find((rule) => rule.id === id);
    const applied = value === null ? now === undefined : now !== undefined && equalRule(now, value);
    if (applied) continue;
    const moved = before !== undefined ? now === undefined || !equalRule(now, before) : now !== undefined;
    if (moved) throw new Error('reminder_rules_conflict');
    kept.set(id, value);
  }
  return { rules: applyChanges(latest, kept), alreadyApplied: kept.size === 0 };
}

// The digest covers the latest list exactly as the server answered it: its order, all its keys.
async function postBody(latest, rules, conditional) {
  return conditional ? { expectedDigest: await reminderRulesDigest(latest), rules } : rules;
}

// The server's answer must hold exactly the sent rules, each equal to what was sent.
function confirmSave(answer, changes, sent) {
  checkedRules(answer);
  verifyChanges(answer, changes);
  const exact = answer.length === sent.length &&
    sent.every((rule) => answer.some((stored) => stored.id === rule.id && equalRule(stored, rule)));
  if (!exact) throw unverified();
  return answer;
}

export const practiceReminderData = Object.freeze({
  summaryPath: '/v1/t2med/summary',
  rulesPath: '/v1/reminder-rules',
  catalogPath: '/v1/t2med/types',
  load: ({ types, rules, summary }) => ({
    types: checkedTypes(types), rules: checkedRules(rules), capabilities: practiceCapabilities(summary),
  }),
  save,
  postBody,
  confirmSave,
  verifyChanges,
  applyChanges,
  practiceCapabilities,
  remove,
});

// The proxy's sentence for a refused practice-wide save: this path passes no code, so a 409 of the
// server reaches the page only as this text.
const GENERAL_CONFLICT_SENTENCE = 'Daten wurden zwischenzeitlich geändert. Bitte neu laden.';
const UNCONFIRMED_CODES = /reminder_rules_saved_unverified|reminder_rules_type_not_assigned|reminder_rules_scope_unavailable|reminder_rules_server_update_required|practice_site_[a-z_]*|practice_scope_unverified|practice_access_unavailable|t2med_session_required/;

const SAVE_MESSAGES = Object.freeze({
  exhausted: 'Die Regelversion kann nicht weiter erhöht werden. Wenden Sie sich an Ihren Administrator.',
  conflict: 'Die Erinnerungsregeln wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Verwerfen lädt den aktuellen Stand.',
  unconfirmed: 'Der aktuelle Regelstand konnte nicht bestätigt werden. Ihr Entwurf bleibt erhalten. Verwerfen lädt den aktuellen Stand.',
  other: 'Nicht gespeichert. Verbindung, Zeitabstand und Platzhalter prüfen. Ihre Änderungen bleiben erhalten.',
});

function errorText(error) {
  if (typeof error?.code === 'string' && error.code !== '') return error.code;
  if (typeof error?.message === 'string' && error.message !== '') return error.message;
  return String(error);
}

// {reloadNeeded, message} of a failed save, in the order of the checks.
export function classifySaveError(error, { siteMode = false } = {}) {
  const text = errorText(error);
  if (text.includes('reminder_rules_version_exhausted')) return { reloadNeeded: true, message: SAVE_MESSAGES.exhausted };
  const practiceConflict = !siteMode && (error?.status === 409 || /(?<![0-9])409(?![0-9])/.test(text) ||
    text.includes(GENERAL_CONFLICT_SENTENCE));
  if (text.includes('reminder_rules_conflict') || practiceConflict) return { reloadNeeded: true, message: SAVE_MESSAGES.conflict };
  if (UNCONFIRMED_CODES.test(text)) return { reloadNeeded: true, message: SAVE_MESSAGES.unconfirmed };
  return { reloadNeeded: false, message: SAVE_MESSAGES.other };
}
