// The price of the draft on the screen. It is asked of the practice server once the draft has
// held still for a moment, kept for that very draft until it expires, and dropped with any change.
// An answer for a draft that has changed since, or that arrives after the keeper was reset, is
// ignored. No DOM: the compose view and node's tests use it alike.
import { validateQuote } from './adhoc-sms.mjs';

export const QUOTE_DEBOUNCE_MS = 300;

// `ask(snapshot)` resolves to the server's quote answer for the draft `snapshot`;
// `stillWanted(snapshot)` says whether that draft is still shown and may be priced, `sameDraft`
// whether it is still shown at all; `texts` hold the status lines `checking` and `unavailable`,
// and `failed(error)` gives the line for a failed or unreadable answer. `onChange` follows every
// change the keeper makes on its own (an answer, an expiry).
export function quoteKeeper({ ask, stillWanted, sameDraft, texts, failed, onChange, now = Date.now, timers = globalThis }) {
  let generation = 0;
  let quote = null;
  let quoted = '';
  let status = '';
  let debounce = null;
  let expiry = null;

  function reset() {
    generation += 1;
    timers.clearTimeout(debounce);
    timers.clearTimeout(expiry);
    quote = null;
    quoted = '';
    status = '';
  }

  async function askFor(asked, snapshot) {
    const stillAsked = () => asked === generation && stillWanted(snapshot);
    if (!stillAsked()) return;
    try {
      const answer = await ask(snapshot);
      if (!stillAsked()) return;
      if (answer?.available !== true) {
        status = texts.unavailable;
      } else {
        quote = { snapshot, value: validateQuote(answer, now()) };
        status = '';
        expiry = timers.setTimeout(() => {
          if (asked !== generation) return;
          reset();
          onChange();
        }, Math.max(0, quote.value.expiresAt - now()));
      }
    } catch (error) {
      if (asked !== generation || !sameDraft(snapshot)) return;
      status = failed(error);
    }
    onChange();
  }

  return {
    get quote() {
      return quote;
    },
    get status() {
      return status;
    },
    reset,
    // The draft `snapshot` is shown; `allowed`: it may be priced. A new draft drops the price of
    // the old one and is asked for after the pause; one that may not be priced drops it only.
    want(snapshot, allowed) {
      if (!allowed) {
        if (quote !== null || quoted !== '') reset();
        return;
      }
      if (snapshot === quoted) return;
      reset();
      quoted = snapshot;
      status = texts.checking;
      const asked = generation;
      debounce = timers.setTimeout(() => askFor(asked, snapshot), QUOTE_DEBOUNCE_MS);
    },
  };
}
