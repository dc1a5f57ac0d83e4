// The page side of the command bridge: defines window.__ORDALO__ over WebKit's message channel
// "ordalo". The GTK backend runs it at document start in the top frame only, before any script
// of the page, with the token placeholder below replaced by the web view's secret; the page tests run this same
// file in Chromium over a stand-in channel (tests/web/support/bridge-shim.mjs).
//
// It keeps what it needs from the page's globals in its closure, so a page script that replaces
// them later cannot redirect the bridge. Answers come back as JSON text: {"value": …} or
// {"error": "…"}; an error rejects the promise with the text itself. The native side hands
// events over by calling window.__ORDALO__.event.__deliver(event, payload).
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
  const token = "@TOKEN@";
  const listeners = new Map();

  const invoke = (name, args = {}) => {
    let message;
    try {
      message = encode({ token, name: String(name), args });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    return send(message).then((text) => {
      const answer = decode(text);
      if (hasOwn.call(answer, "error")) {
        throw answer.error;
      }
      return answer.value;
    });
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
