// The page side of the command bridge: defines window.__ORDALO__ over WebKit's message channel
// "ordalo". The GTK backend runs it at document start in the top frame only, before any script
// of the page, with the token placeholder below replaced by the web view's secret; the page tests run this same
// file in Chromium over a stand-in channel (tests/web/support/bridge-shim.mjs).
//
// It keeps what it needs from the page's globals in its closure, so a page script that replaces
// them later cannot redirect the bridge. Answers come back as JSON text: {"value": …} or
// {"error": "…"}; an error rejects the promise with the text itself. The native side hands
// events over by calling window.__ORDALO__.event.__deliver(event, payload).
//
// A call is one JSON text {token, name, args, attached}. A string argument longer than PIECE
// (a PDF of tens of megabytes) travels beside it instead, as messages [token, first, piece] sent
// just before the call: WebKit holds several copies of every message while it delivers it, and
// the JSON reader several more of every string it reads, so one text of 40 MB would cost the
// native side hundreds of megabytes at once. In the call, such an argument stands as null and
// `attached` names it; the native side puts the pieces back in their place.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ordalo;
  if (!channel) {
    return;
  }
  const send = channel.postMessage.bind(channel);
  const encode = JSON.stringify;
  const decode = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const isWellFormed = String.prototype.isWellFormed;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const token = "@TOKEN@";
  const listeners = new Map();
  const PIECE = 1 << 20; // UTF-16 units
  // Calls with attached strings go one after the other, so that their pieces never interleave.
  let uploads = Promise.resolve();

  const answerOf = (text) => {
    const answer = decode(text);
    if (hasOwn.call(answer, "error")) {
      throw answer.error;
    }
    return answer.value;
  };

  // Sends the string in pieces, each ending on a whole character; a piece is acknowledged before
  // the next one goes, so that WebKit never holds more than one.
  const sendPieces = async (text) => {
    for (let start = 0; start < text.length; ) {
      let end = Math.min(start + PIECE, text.length);
      const unit = text.charCodeAt(end);
      if (end < text.length && unit >= 0xdc00 && unit <= 0xdfff) {
        end -= 1; // keeps a surrogate pair together
      }
      answerOf(await send([token, start === 0, text.slice(start, end)]));
      start = end;
    }
  };

  const invoke = (name, args = {}) => {
    let message;
    const attached = [];
    const pieces = [];
    // Only strings that convert to UTF-8 unchanged travel as pieces; JSON writes the others as
    // escapes, and the native reader judges them as before.
    const attach = function (key, value) {
      const long = this === args && typeof value === "string" && value.length > PIECE;
      if (long && isWellFormed !== undefined && call(isWellFormed, value)) {
        attached.push(key);
        pieces.push(value);
        return null;
      }
      return value;
    };
    try {
      // JSON.stringify writes `args`, filling `attached`, before it reaches `attached`.
      message = encode({ token, name: String(name), args, attached }, attach);
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    if (pieces.length === 0) {
      return send(message).then(answerOf);
    }
    const sent = uploads.then(async () => {
      for (const text of pieces) {
        await sendPieces(text);
      }
      return send(message);
    });
    uploads = sent.catch(() => undefined);
    return sent.then(answerOf);
  };

  const listen = (event, handler) => {
    if (typeof handler !== "function") {
      return Promise.reject("listen needs a handler function");
    }
    const name = String(event);
    const entry = { handler };
    if (!listeners.has(name)) {
      listeners.set(name, new Set());
    }
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const entries = listeners.get(name);
      if (entries) {
        entries.delete(entry);
      }
    });
  };

  const deliver = (event, payload) => {
    const entries = listeners.get(event);
    if (!entries) {
      return;
    }
    for (const entry of Array.from(entries)) {
      try {
        entry.handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  const eventApi = { listen };
  Object.defineProperty(eventApi, "__deliver", { value: deliver });
  Object.defineProperty(window, "__ORDALO__", {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze(eventApi) }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
