// The messages the practices have sent, SMS and e-mail, as the send history lists them: each entry
// as the server stores it (transport, acceptance state, patient, text, costs, documentation and,
// for an accepted SMS, the provider's delivery report), per practice. Areas that send append to
// it; a test moves an SMS's delivery report as the provider would, and switches whether the
// server's delivery check works.
import { TestInputError } from '../../fault-boundary.mjs';
export const DELIVERY_STATUSES = Object.freeze(['delivered', 'failed', 'pending', 'unknown']);
export const PENDING_STAGES = Object.freeze(['awaiting_report', 'created', 'queued', 'processed', 'accepted',
  'transmitted', 'buffered']);
export const CHECK_STATES = Object.freeze(['ok', 'unavailable', 'not_found']);

// The history lists this many entries, newest first.
const LISTED = 100;
const REPORTING_TRANSPORTS = new Set(['production_sms', 'real_sms_pilot']);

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

// seed: {deliverySync?, items?: [{practiceId, id, ...entry}]}; practices: the practices' model.
export function createHistory(seed = {}, practices) {
  const entries = [];
  let sync = readSync(seed.deliverySync);

  const find = (id) => entries.find((stored) => stored.entry.id === id);
  const newestFirst = (one, other) => String(other.entry.createdAt ?? '').localeCompare(String(one.entry.createdAt ?? '')) ||
    other.order - one.order;

  const history = {
    // A sent message of a practice; its id is the server's and unique.
    append(practiceId, entry) {
      if (!practices.practice(practiceId)) fault(`unknown practice ${practiceId}`);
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
      if (!REPORTING_TRANSPORTS.has(entry.transport) || entry.state !== 'accepted' || typeof entry.providerMessageId !== 'string') {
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

  for (const item of seed.items ?? []) {
    if (!isObject(item)) fault('an item is an object');
    const { practiceId, ...entry } = item;
    history.append(practiceId, entry);
  }
  return history;
}
