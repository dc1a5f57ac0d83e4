// The contact list of a T2med user's own scope: the patients of the user's practice with a
// treatment case in a period of recent quarters or years whose mobile number, e-mail address or
// notification consent has a gap. The patients are the world's; this module only reads them.
import { consentOf, mobileOf, present } from './contact.mjs';

const PAGE_SIZE = 50;
// More hits than this are refused: the practice narrows the period instead.
const LIST_LIMIT = 5000;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const TIME_ZONE = 'Europe/Berlin';

const collator = new Intl.Collator('de-DE', { sensitivity: 'base' });
const germanDate = (iso) => iso.split('-').reverse().join('.');

// Today's calendar date in the practice's time zone, as YYYY-MM-DD.
export function practiceToday(now = new Date()) {
  return new Intl.DateTimeFormat('en-CA', { timeZone: TIME_ZONE }).format(now);
}

// The period of `count` quarters including the current one, or of `count` years back from today.
export function listPeriod(unit, count, today) {
  const [year, month, day] = today.split('-').map(Number);
  const pad = (value) => String(value).padStart(2, '0');
  if (unit === 'years') {
    // From the same day `count` years ago; 29 February falls back to 28 February.
    const fromYear = year - count;
    const lastDay = new Date(Date.UTC(fromYear, month, 0)).getUTCDate();
    return { fromDate: `${fromYear}-${pad(month)}-${pad(Math.min(day, lastDay))}`, toDate: today };
  }
  const quarterIndex = year * 4 + Math.floor((month - 1) / 3) - (count - 1);
  const fromYear = Math.floor(quarterIndex / 4);
  return { fromDate: `${fromYear}-${pad((quarterIndex % 4) * 3 + 1)}-01`, toDate: today };
}

// The row of one patient as the list shows it.
function rowOf(patient) {
  const emails = present([patient.email, ...(patient.moreEmails ?? [])]);
  let emailState = 'missing';
  if (emails.length > 0) emailState = EMAIL.test(emails[0]) ? 'available' : 'invalid';
  return {
    lastName: patient.lastName,
    firstName: patient.firstName,
    number: patient.chartNumber,
    ...mobileOf(patient),
    emailState,
    email: emails[0] ?? null,
    emailCount: emails.length,
    consent: consentOf(patient),
    lastCaseStart: patient.lastCaseStart ?? null,
  };
}

const gaps = {
  missing_mobile: (row) => row.mobileState === 'missing',
  missing_email: (row) => row.emailState !== 'available',
  missing_consent: (row) => row.consent !== 'allowed',
};
gaps.any_missing = (row) => gaps.missing_mobile(row) || gaps.missing_email(row) || gaps.missing_consent(row);
export const LIST_FILTERS = Object.freeze(Object.keys(gaps));

function matchesSearch(row, search) {
  if (search === '') return true;
  const needle = search.toLocaleLowerCase('de-DE');
  const names = [`${row.lastName}, ${row.firstName}`, `${row.firstName} ${row.lastName}`, row.number];
  return names.some((name) => String(name).toLocaleLowerCase('de-DE').includes(needle));
}

// The answer for one request of a user in a practice, or {refused} when the hits exceed the limit.
export function patientList(patients, { practiceId, username, filter, unit, count, search, page, today, now }) {
  const period = listPeriod(unit, count, today);
  const inScope = patients
    .filter((patient) => patient.practiceId === practiceId)
    .filter((patient) => typeof patient.lastCaseStart === 'string' &&
      patient.lastCaseStart >= period.fromDate && patient.lastCaseStart <= period.toDate)
    .map(rowOf)
    .filter((row) => matchesSearch(row, search));
  const hits = inScope.filter(gaps[filter]);
  if (hits.length > LIST_LIMIT) return { refused: 'patient_list_too_large' };
  hits.sort((a, b) => collator.compare(a.lastName, b.lastName) || collator.compare(a.firstName, b.firstName) ||
    collator.compare(a.number, b.number));
  const first = page * PAGE_SIZE;
  return {
    scope: { kind: 't2med-user', username },
    items: hits.slice(first, first + PAGE_SIZE),
    total: hits.length,
    pageSize: PAGE_SIZE,
    hasMore: first + PAGE_SIZE < hits.length,
    counts: {
      missingMobile: inScope.filter(gaps.missing_mobile).length,
      missingEmail: inScope.filter(gaps.missing_email).length,
      missingConsent: inScope.filter(gaps.missing_consent).length,
    },
    period,
    generatedAt: now.toISOString(),
    scopeNote: `Sichtbereich des T2med-Benutzers ${username}.`,
    periodNote: `Berücksichtigt sind Behandlungsfälle mit Beginn vom ${germanDate(period.fromDate)} bis ` +
      `${germanDate(period.toDate)}.`,
  };
}
