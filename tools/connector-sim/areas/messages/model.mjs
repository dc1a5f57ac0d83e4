// SMS quotes and sends. A quote holds the price of one message to one patient for a while and
// remembers exactly what it priced; a send spends one quote of the same device and chart session,
// once, under the attempt id the client chose. The attempt id makes the send idempotent: a repeat
// answers the first outcome, and the id can never carry another quote. A status for an id the
// server never sent stays open while the quote it names could still be spent, and is closed as
// not submitted once it cannot, after which that id is refused.
import { randomUUID } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';
import { MAX_SMS_PARTS, smsParts } from '../../sms-parts.mjs';

export const QUOTE_LIFETIME_MS = 5 * 60 * 1000;
const PRICE_PER_PART_MICRO_EURO = 79000;
export const DOCUMENTATION_STATES = Object.freeze(['documented', 'skipped', 'pending', 'blocked', 'unknown']);
// The provider's message ids are decimal numbers; the model counts up from here.
const FIRST_PROVIDER_MESSAGE_ID = 4711000001n;

export function createMessages() {
  const quotes = new Map(); // quote id -> quote still to be spent
  const accepted = new Map(); // attempt id -> the send made for it
  const notSubmitted = new Map(); // attempt id -> quote id, closed by a status without a send
  const sends = []; // every message handed to the provider, in order
  let documentationOfNextSends = 'documented';
  let lastProviderMessageId = FIRST_PROVIDER_MESSAGE_ID - 1n;
  // The provider's id of the next SMS it takes, for every SMS the practice sends.
  const nextProviderMessageId = () => {
    lastProviderMessageId += 1n;
    return String(lastProviderMessageId);
  };

  const spendable = (quote, now) => quote !== undefined && quote.expiresAt > now;
  const outcomeOf = (send) => ({ state: 'accepted', documentation: { status: send.documentation } });
  // A known attempt id answers its own outcome, and only for its own quote.
  function knownOutcome(id, quoteId) {
    const send = accepted.get(id);
    if (send) return send.quoteId === quoteId ? { answer: outcomeOf(send) } : { refused: 'sms_id_conflict' };
    if (!notSubmitted.has(id)) return null;
    return notSubmitted.get(id) === quoteId
      ? { answer: { state: 'not_submitted', documentation: { status: 'skipped' } } } : { refused: 'sms_id_conflict' };
  }

  return {
    // The parts the text needs, or null when it is too long for one message.
    partsOf(text) {
      const { parts } = smsParts(text);
      return parts > MAX_SMS_PARTS ? null : parts;
    },
    priceOf: (parts) => String(parts * PRICE_PER_PART_MICRO_EURO),
    nextProviderMessageId,
    // priced: what the quote is for ({token, sessionId, patientId, mobile, text, parts, document,
    // roleId, siteId, …}); it is sent exactly as priced.
    quote(priced, now) {
      const quote = Object.freeze({ ...priced, quoteId: randomUUID(), expiresAt: now + QUOTE_LIFETIME_MS });
      quotes.set(quote.quoteId, quote);
      return quote;
    },
    // {answer} with the attempt's outcome, {refused} with a code, and {sent} when this call handed
    // a message to the provider. refusal(quote): why the practice cannot send this SMS now, or
    // null; such an attempt is closed as not submitted, and its quote is spent.
    send({ id, quoteId, token, sessionId }, now, refusal = () => null) {
      // An attempt closed as not submitted stays so: nothing is ever sent under its id.
      if (notSubmitted.has(id)) return { refused: 'sms_id_conflict' };
      const known = knownOutcome(id, quoteId);
      if (known) return known;
      const quote = quotes.get(quoteId);
      if (!quote || quote.token !== token || quote.sessionId !== sessionId) return { refused: 'sms_quote_unknown' };
      if (!spendable(quote, now)) return { refused: 'sms_quote_expired' };
      quotes.delete(quoteId);
      const reason = refusal(quote);
      if (reason) {
        notSubmitted.set(id, quoteId);
        return { answer: { ...knownOutcome(id, quoteId).answer, reason } };
      }
      const sent = Object.freeze({
        ...quote,
        id,
        providerMessageId: nextProviderMessageId(),
        acceptedAt: new Date(now).toISOString(),
        documentation: quote.document ? documentationOfNextSends : 'skipped',
      });
      sends.push(sent);
      accepted.set(id, sent);
      return { answer: outcomeOf(sent), sent };
    },
    status({ id, quoteId }, now) {
      const known = knownOutcome(id, quoteId);
      if (known) return known;
      if (spendable(quotes.get(quoteId), now)) return { answer: { state: 'outcome_unknown', documentation: { status: 'unknown' } } };
      // From here the quote can never be spent, so nothing can be sent for this attempt.
      quotes.delete(quoteId);
      notSubmitted.set(id, quoteId);
      return knownOutcome(id, quoteId);
    },

    // Test controls: every open quote expires now; the chart entry of later sends that ask for
    // one, or of one accepted send, ends in this state.
    expireQuotes(now) {
      for (const quote of quotes.values()) quotes.set(quote.quoteId, Object.freeze({ ...quote, expiresAt: now }));
      return quotes.size;
    },
    documentation({ id, status }) {
      if (!DOCUMENTATION_STATES.includes(status)) throw new TestInputError(`documentation is one of ${DOCUMENTATION_STATES.join(', ')}`);
      if (id === undefined) {
        documentationOfNextSends = status;
        return null;
      }
      const send = accepted.get(id);
      if (!send) throw new TestInputError(`no send for attempt ${id}`);
      const changed = Object.freeze({ ...send, documentation: status });
      accepted.set(id, changed);
      sends[sends.indexOf(send)] = changed;
      return changed;
    },
    sent: () => [...sends],
  };
}
