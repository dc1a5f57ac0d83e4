// The server's one record of every message the practices have sent, SMS and e-mail, of every kind
// (single messages, recalls, patient selections, invoices and their password SMS, test mails,
// reminders). Everything that counts or lists sent messages reads it: the send history (its
// latest 100 entries), the practice's mail history, the overview's figures and the SMS credit (the
// cost of every SMS the provider accepted). So none of them can disagree with another.
//
// Each entry is kept as the server stores it (transport, acceptance state, patient, text, costs,
// documentation and, for an accepted SMS, the provider's delivery report), per practice. Areas
// that send record into it; a state the server learns later (an invoice job settled) moves the
// entry; a test moves an SMS's delivery report as the provider would, and switches whether the
// server's delivery check works. Entries of the scenario are history before the start: the credit
// the scenario gives is what is left after them, so they cost nothing more. A seeded history that
// follows the clock is moved by whole days so that its newest entry lies within the day before
// the start: the demo's history never goes stale, and its messages keep their times of day.
import { TestInputError } from '../../fault-boundary.mjs';
import { isMail, isRealSms } from './delivery.mjs';

// The history lists this many entries, newest first.
const LISTED = 100;
const DAY_MS = 86_400_000;

function fault(message) {
  throw new TestInputError(`history: ${message}`);
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function readSync(sync = { available: true, failed: false }) {
  if (!isObject(sync) || typeof sync.available !== 'boolean' || typeof sync.failed !== 'boolean') {
    fault('deliverySync is {available, failed} of booleans');
  }
  return { available: sync.available, failed: sync.failed };
}

// The seeded entries moved by whole days, so that the newest is at most a day before `now`: its
// time, and the times of its delivery report.
function followingClock(items, now) {
  const times = items.map((item) => Date.parse(item?.createdAt)).filter(Number.isFinite);
  if (times.length === 0) return items;
  const shift = Math.floor((now - Math.max(...times)) / DAY_MS) * DAY_MS;
  // Every time member the record has, moved; the others as they are.
  const moved = (record, names) => {
    const copy = { ...record };
    for (const name of names) {
      const time = Date.parse(record[name]);
      if (typeof record[name] === 'string' && Number.isFinite(time)) copy[name] = new Date(time + shift).toISOString();
    }
    return copy;
  };
  return items.map((item) => {
    const entry = moved(item, ['createdAt']);
    if (isObject(item.delivery)) entry.delivery = moved(item.delivery, ['checkedAt', 'providerStatusAt']);
    return entry;
  });
}

// SMS states whose outcome the server has yet to learn: the SMS may still be accepted and cost.
const OPEN_SMS_STATES = new Set(['sending', 'submitting', 'outcome_unknown']);

const recordedCost = (entry) => {
  const cost = Number(entry.costMicroEuro ?? 0);
  if (!Number.isSafeInteger(cost) || cost < 0) throw new Error(`history: the cost of ${entry.id} is not micro-euro`);
  return cost;
};
// What an SMS costs the practice's credit: its recorded cost once the provider accepted it.
const costOf = ({ entry }) => (isRealSms(entry) && entry.state === 'accepted' ? recordedCost(entry) : 0);
// What an SMS whose outcome is open holds of the credit until it settles.
const heldOf = ({ entry }) => (isRealSms(entry) && OPEN_SMS_STATES.has(entry.state) ? recordedCost(entry) : 0);

// The state of a mail as the practice's mail history gives it: a failed test mail keeps the code
// the mail server answered.
const mailItem = ({ entry, errorCode }) => ({
  id: entry.id, test: entry.test === true, state: entry.state, errorCode: errorCode ?? null, createdAt: entry.createdAt, to: entry.recipient,
});

// seed: {deliverySync?, followsClock?, items?: [{practiceId, id, ...entry}]}; practices: the
// practices' model; providerMessageId(): the provider's id of the next SMS it takes; now: the
// moment the world is seeded.
export function createHistory(seed = {}, { practices, providerMessageId }, now = Date.now()) {
  const entries = [];
  let sync = readSync(seed.deliverySync);

  const find = (id) => entries.find((stored) => stored.entry.id === id);
  const newestFirst = (one, other) => String(other.entry.createdAt ?? '').localeCompare(String(one.entry.createdAt ?? '')) ||
    other.order - one.order;
  const sinceStart = (practiceId) => entries.filter((stored) => stored.practiceId === practiceId && !stored.seeded);
  const ofPractice = (practiceId) => entries.filter((stored) => stored.practiceId === practiceId).sort(newestFirst);
  // An SMS the provider took carries the id the provider gave it.
  const withProviderId = (entry) => (isRealSms(entry) && entry.state === 'accepted' && entry.providerMessageId === undefined
    ? { ...entry, providerMessageId: providerMessageId() } : entry);

  const history = {
    // A sent message of a practice; its id is the server's and unique. `errorCode`: the code a
    // mail server answered a failed mail with; `seeded`: history from before the start.
    record(practiceId, entry, { errorCode = null, seeded = false } = {}) {
      if (!practices.practice(practiceId)) fault(practiceId === undefined ? 'an entry needs a practiceId' : `unknown practice ${practiceId}`);
      if (!isObject(entry) || typeof entry.id !== 'string' || entry.id === '') fault('an entry needs an id');
      if (find(entry.id)) fault(`two entries with the id ${entry.id}`);
      const stored = { practiceId, order: entries.length, seeded, errorCode, entry: structuredClone(seeded ? entry : withProviderId(entry)) };
      entries.push(stored);
      return structuredClone(stored.entry);
    },
    // What the server learned of a message later: its new acceptance state (and what goes with it).
    update(id, changes) {
      const stored = find(id);
      if (!stored) fault(`no entry ${id}`);
      stored.entry = withProviderId({ ...stored.entry, ...structuredClone(changes) });
      return structuredClone(stored.entry);
    },
    // The practice's latest entries, newest first.
    list: (practiceId) => ofPractice(practiceId).slice(0, LISTED).map((stored) => structuredClone(stored.entry)),
    // Every entry of the practice, newest first (the overview counts its period from them).
    entries: (practiceId) => ofPractice(practiceId).map((stored) => structuredClone(stored.entry)),
    // The practice's mails as its mail history lists them, newest first.
    mails: (practiceId) => ofPractice(practiceId).filter((stored) => isMail(stored.entry)).map(mailItem),
    // What the SMS sent since the start cost the practice's credit, in micro-euro.
    chargedMicroEuro: (practiceId) => sinceStart(practiceId).reduce((sum, stored) => sum + costOf(stored), 0),
    // What the SMS sent since the start whose outcome is still open may yet cost, in micro-euro.
    reservedMicroEuro: (practiceId) => sinceStart(practiceId).reduce((sum, stored) => sum + heldOf(stored), 0),
    all: () => entries.map(({ practiceId, entry }) => ({ practiceId, ...structuredClone(entry) })),
    deliverySync: () => ({ ...sync }),
    setDeliverySync(next) {
      sync = readSync(next);
      return { ...sync };
    },
    // The provider's report for an accepted SMS moves on: {id, status, pendingStage?, checkState}.
    moveDelivery({ id, status, pendingStage, checkState }, at = new Date()) {
      const stored = find(id);
      if (!stored) fault(`no entry ${id}`);
      const { entry } = stored;
      if (!isRealSms(entry) || entry.state !== 'accepted' || typeof entry.providerMessageId !== 'string') {
        fault(`entry ${id} is no accepted SMS with a provider id`);
      }
      const checkedAt = at.toISOString();
      entry.delivery = {
        providerMessageId: entry.providerMessageId,
        status,
        ...(pendingStage === undefined ? {} : { pendingStage }),
        checkState,
        checkedAt,
        // The provider's own time of the status, known only when the check reached it.
        providerStatusAt: checkState === 'ok' ? checkedAt : null,
      };
      return structuredClone(entry);
    },
  };

  const items = seed.items ?? [];
  if (!Array.isArray(items) || !items.every(isObject)) fault('items is a list of objects');
  for (const item of seed.followsClock === true ? followingClock(items, now) : items) {
    const { practiceId, ...entry } = item;
    history.record(practiceId, entry, { seeded: true });
  }
  return history;
}
