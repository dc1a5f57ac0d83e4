// Messages to a patient selection: every step of at most ten patients prepared as one personal
// message each (recipient, filled text, consent decision by the practice's policy, price ceiling
// per SMS), a step prepared for sending remembered under its id until it expires, and the send
// of such a step once: a repeat of the step id answers the first outcome. A message id stays the
// same for the same patient and content, so a message already processed comes back with its
// `previous` outcome and is never sent twice.
import { createHash, randomUUID } from 'node:crypto';

export const STEP_LIFETIME_MS = 5 * 60 * 1000;

const digest = (value) => createHash('sha256').update(JSON.stringify(value)).digest('hex');

// The faults a test asks for, each for the next time it can apply.
const NO_FAULTS = Object.freeze({ raiseCeiling: 0, incomplete: 0, reject: null });

export function createPatientSelection() {
  const steps = new Map(); // step id → {owner, channel, items, expiresAt, outcome}
  const processed = new Map(); // message id → {id, patientId, state}
  const sends = []; // every message handed on, in order
  let faults = { ...NO_FAULTS };

  return {
    // The stable id and context hash of one personal message.
    messageId: (parts) => `msg_${digest(['message', ...parts]).slice(0, 32)}`,
    contextHash: (parts) => digest(['context', ...parts]),
    previous: (id) => (processed.has(id) ? { ...processed.get(id) } : null),
    // A re-prepared step with a raised ceiling when a test asked for it.
    takeCeilingRaise() {
      if (faults.raiseCeiling === 0) return false;
      faults.raiseCeiling -= 1;
      return true;
    },
    remember({ owner, channel, items }, now) {
      const step = { id: randomUUID(), owner, channel, items: structuredClone(items), expiresAt: now + STEP_LIFETIME_MS, outcome: null };
      steps.set(step.id, step);
      return step;
    },
    // {answer} with the step's outcome, {sent} with the messages this call handed on, or
    // {refused} with a code. `deliver(item, channel)` hands one new message on; `refusal(item,
    // channel)` says why one cannot go now (or null): it is not submitted and stays unprocessed,
    // so a later step may send it.
    send({ id, owner }, now, { deliver, refusal }) {
      const step = steps.get(id);
      if (!step || step.owner !== owner) return { refused: 'selection_preview_expired' };
      if (step.outcome) return { answer: structuredClone(step.outcome) };
      if (step.expiresAt <= now) return { refused: 'selection_preview_expired' };
      const fresh = step.items.filter((item) => !processed.has(item.id));
      const incomplete = faults.incomplete > 0 && fresh.length > 0;
      if (incomplete) faults.incomplete -= 1;
      const handled = incomplete ? fresh.slice(0, -1) : fresh;
      const sent = [];
      const refused = new Map();
      for (const item of handled) {
        const reason = refusal(item, step.channel);
        if (reason) {
          refused.set(item.id, { id: item.id, patientId: item.patientId, state: 'not_submitted', reason });
          continue;
        }
        const state = faults.reject === item.patientId ? 'rejected' : 'accepted';
        if (state === 'rejected') faults.reject = null;
        const outcome = { id: item.id, patientId: item.patientId, state };
        processed.set(item.id, outcome);
        if (state === 'accepted') {
          sends.push({ stepId: step.id, ...structuredClone(item) });
          sent.push(deliver(item, step.channel));
        }
      }
      const items = step.items.filter((item) => processed.has(item.id) || refused.has(item.id))
        .map((item) => ({ ...(refused.get(item.id) ?? processed.get(item.id)) }));
      step.outcome = { items, complete: !incomplete };
      return { answer: structuredClone(step.outcome), sent };
    },

    // Test controls.
    setFaults(input = {}) {
      faults = {
        raiseCeiling: input.raiseCeiling ?? faults.raiseCeiling,
        incomplete: input.incomplete ?? faults.incomplete,
        reject: input.reject === undefined ? faults.reject : input.reject,
      };
      return { ...faults };
    },
    sent: () => structuredClone(sends),
  };
}
