// The saved T2med combined searches of each user: a search is a predicate over the world's
// patients, run for the physician groups the user's options list. A run's hits become a result
// with an id and an expiry time, handed to the patients model as a selection that messages to
// patient selections can name.
//
// Scenario: "combinedSearches": {resultLifetimeSeconds? (900), optionsAvailable? (true; false
// answers the options path with 404 as an older server does), users: {userId: {physicianGroups:
// [{id, name}], kvGroup? ({id, name}; else the session's practice), practiceGroups? ([{id,
// name}]: the searches cover these practices), searches: [{id, name, where? ({patient field:
// value or [values]}; all patients when left out), unsupported?}]}}}.
import { randomUUID } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';
import { consentOf, mobileOf, present } from '../patients/contact.mjs';

// A result of more hits than this is refused; the practice narrows the search in T2med.
export const RESULT_LIMIT = 5000;
const DEFAULT_LIFETIME_SECONDS = 900;
const EMAIL = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function fault(message) {
  throw new TestInputError(`scenario: combinedSearches ${message}`);
}

function seededUser(userId, given) {
  if (!isObject(given) || !Array.isArray(given.searches)) fault(`of ${userId}: searches is a list`);
  for (const search of given.searches) {
    if (!isObject(search) || typeof search.id !== 'string' || typeof search.name !== 'string') {
      fault(`of ${userId}: a search needs an id and a name`);
    }
    if (search.where !== undefined && !isObject(search.where)) fault(`${search.id}: where is an object`);
  }
  return { physicianGroups: [], ...structuredClone(given) };
}

// Does the patient meet every condition of the search's `where`?
function matches(patient, where = {}) {
  return Object.entries(where).every(([field, wanted]) =>
    (Array.isArray(wanted) ? wanted.includes(patient[field]) : patient[field] === wanted));
}

// One hit as the result lists it: contact states and counts as T2med reports them, and whether a
// message can go to the patient from the session's practice.
export function hitOf(patient, groupId) {
  const emails = present([patient.email, ...(patient.moreEmails ?? [])]);
  let emailState = 'missing';
  if (emails.length > 1) emailState = 'ambiguous';
  else if (emails.length === 1) emailState = EMAIL.test(emails[0]) ? 'available' : 'invalid';
  const deceased = patient.deceased === true;
  const here = patient.practiceId === groupId;
  return {
    id: patient.id,
    revision: patient.revision ?? 1,
    salutation: patient.salutation ?? '',
    firstName: patient.firstName ?? '',
    lastName: patient.lastName ?? '',
    number: patient.chartNumber,
    consent: consentOf(patient),
    ...mobileOf(patient),
    email: emails[0] ?? null,
    emailState,
    emailCount: emails.length,
    dispatchEligible: !deceased && here,
    ...(deceased ? { blockReason: 'deceased' } : here ? {} : { blockReason: 'other_practice' }),
  };
}

export function createCombinedSearches(scenario, patients) {
  const given = scenario.combinedSearches ?? {};
  const users = new Map(Object.entries(given.users ?? {}).map(([userId, user]) => [userId, seededUser(userId, user)]));
  const lifetimeMs = (given.resultLifetimeSeconds ?? DEFAULT_LIFETIME_SECONDS) * 1000;
  return {
    optionsAvailable: () => given.optionsAvailable !== false,
    user: (userId) => users.get(userId) ?? { physicianGroups: [], searches: [] },
    // {result} or {refused} for the user's search, run for the session's practice.
    execute({ userId, groupId, searchId }, now = Date.now()) {
      const user = this.user(userId);
      const search = user.searches.find((entry) => entry.id === searchId);
      if (!search) return { refused: 'combined_results_input_invalid' };
      if (search.unsupported === true) return { refused: 'combined_results_unsupported' };
      const covered = Array.isArray(user.practiceGroups)
        ? new Set(user.practiceGroups.map((group) => group.id)) : new Set([groupId]);
      const found = patients.all().filter((patient) => matches(patient, search.where));
      const offered = found.filter((patient) => covered.has(patient.practiceId));
      if (offered.length > RESULT_LIMIT) return { refused: 'combined_results_limit' };
      const items = offered.map((patient) => hitOf(patient, groupId));
      const result = {
        readOnly: true,
        resultId: `combined:${randomUUID()}`,
        searchName: search.name,
        items,
        total: items.length,
        excluded: found.length - offered.length,
        expiresAt: new Date(now + lifetimeMs).toISOString(),
      };
      patients.handOut({
        resultId: result.resultId, groupId, expiresAt: now + lifetimeMs,
        items: items.map((item) => ({ id: item.id, revision: item.revision })),
      });
      return { result };
    },
  };
}
