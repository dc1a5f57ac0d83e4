// SMS quotes and sends. A quote holds the price of one message to one patient for a while; a
// send spends exactly one quote of the same device and chart session, once.
import { randomUUID } from 'node:crypto';

export const QUOTE_LIFETIME_MS = 5 * 60 * 1000;
const PART_LENGTH = 160;
const MAX_PARTS = 3;
const PRICE_PER_PART_MICRO_EURO = 79000;

export function createMessages() {
  const quotes = new Map();
  const sent = [];
  return {
    // The parts the text needs, or null when it is too long for one message.
    partsOf(text) {
      const parts = Math.max(1, Math.ceil(text.length / PART_LENGTH));
      return parts <= MAX_PARTS ? parts : null;
    },
    quote({ token, sessionId, patientId, text, parts, gdtPatientNumber, now }) {
      const quote = Object.freeze({
        quoteId: randomUUID(), token, sessionId, patientId, text, parts,
        gdtPatientNumber: gdtPatientNumber ?? null, expiresAt: now + QUOTE_LIFETIME_MS,
      });
      quotes.set(quote.quoteId, quote);
      return quote;
    },
    // The quote for this send, or the reason why there is none.
    take({ quoteId, token, sessionId, now }) {
      const quote = quotes.get(quoteId);
      if (!quote || quote.token !== token || quote.sessionId !== sessionId) return { refused: 'sms_quote_unknown' };
      if (quote.expiresAt < now) return { refused: 'sms_quote_expired' };
      quotes.delete(quoteId);
      return { quote };
    },
    record(entry) {
      sent.push(Object.freeze(entry));
    },
    sent: () => [...sent],
    priceOf: (parts) => String(parts * PRICE_PER_PART_MICRO_EURO),
  };
}
