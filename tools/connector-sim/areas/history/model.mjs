// The messages the practices have sent, SMS and e-mail, as the send history lists them: each entry
// as the server stores it (transport, acceptance state, patient, text, costs, documentation and,
// for an accepted SMS, the provider's delivery report), per practice. Areas that send append to
// it; a test moves an SMS's delivery report as the provider would, and switches whether the
// server's delivery check works. A seeded history that follows the clock is moved by whole days
// so that its newest entry lies within the day before the start: the demo's history never goes
// stale, and its messages keep their times of day.
import { TestInputError } from '../../fault-boundary.mjs';
import { isRealSms } from './delivery.mjs';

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

// seed: {deliverySync?, followsClock?, items?: [{practiceId, id, ...entry}]}; practices: the
// practices' model; now: the moment the world is seeded.
export function createHistory(seed = {}, practices, now = Date.now()) {
  const entries = [];
  let sync = readSync(seed.deliverySync);

  const find = (id) => entries.find((stored) => stored.entry.id === id);
  const newestFirst = (one, other) => String(other.entry.createdAt ?? '').localeCompare(String(one.entry.createdAt ?? '')) ||
    other.order - one.order;

  const history = {
    // A sent message of a practice; its id is the server's and unique.
    append(practiceId, entry) {
      if (!practices.practice(practiceId)) fault(practiceId === undefined ? 'an entry needs a practiceId' : `unknown practice ${practiceId}`);
      if (!isObject(entry) || typeof entry.id !== 'string' || entry.id === '') fault('an entry needs an id');
      if (find(entry.id)) fault(`two entries with the id ${entry.id}`);
      entries.push({ practiceId, order: entries.length, entry: structuredClone(entry) });
    },
    // The practice's latest entries, newest first.
    list: (practiceId) => entries.filter((stored) => stored.practiceId === practiceId).sort(newestFirst)
      .slice(0, LISTED).map((stored) => structuredClone(stored.entry)),
    all: () => entries.map(({ practiceId, entry }) => ({ practiceId, ...structuredClone(entry) })),
    deliverySync: () => ({ ...sync }),
    setDeliverySync(next) {
      sync = readSync(next);
      return { ...sync };
    },
    // The provider's report for an accepted SMS moves on: {id, status, pendingStage?, checkState}.
    moveDelivery({ id, status, pendingStage, checkState }, now = new Date()) {
      const stored = find(id);
      if (!stored) fault(`no entry ${id}`);
      const { entry } = stored;
      if (!isRealSms(entry) || entry.state !== 'accepted' || typeof entry.providerMessageId !== 'string') {
        fault(`entry ${id} is no accepted SMS with a provider id`);
      }
      const checkedAt = now.toISOString();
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
    history.append(practiceId, entry);
  }
  return history;
}
