// The page side of the desktop bridge for pages served by the browser host. It behaves as the
// product's bridge does: `window.__ORDALO__` in the top frame only, defined before any page
// script and unchangeable; `invoke` resolves with the answer's value or rejects with the error
// text itself; `listen` handlers get {event, payload}. Calls go to the host as
// POST /__bridge/invoke, events come from its GET /__bridge/events stream.
//
// Playwright sends this function's source to the page (page.addInitScript), so it uses nothing
// from this module's scope.
export function installBridgeShim(options) {
  'use strict';
  const windowLabel = options.window;
  if (window !== window.top) {
    return;
  }
  // Kept from the page's globals now, so that a page script that replaces them later cannot
  // redirect the bridge.
  const post = window.fetch.bind(window);
  const EventStream = window.EventSource;
  const encode = JSON.stringify;
  const decode = JSON.parse;
  const hasOwn = Object.prototype.hasOwnProperty;
  const origin = window.location.origin;
  const listeners = new Map();
  let streamOpen = null;

  const invoke = (name, args = {}) => {
    let body;
    try {
      body = encode({ name: String(name), args, window: windowLabel });
    } catch (error) {
      return Promise.reject(String(error && error.message ? error.message : error));
    }
    const request = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body };
    return post(`${origin}/__bridge/invoke`, request)
      .then((response) => response.text())
      .then((text) => {
        const answer = decode(text);
        if (hasOwn.call(answer, 'error')) {
          throw answer.error;
        }
        return answer.value;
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

  // The stream opens with the first listener. The host subscribes a stream before its answer
  // goes out, so every event emitted after `listen` resolved reaches the page.
  const openStream = () => {
    if (!streamOpen) {
      streamOpen = new Promise((resolve, reject) => {
        const source = new EventStream(`${origin}/__bridge/events`);
        source.addEventListener('open', () => resolve(), { once: true });
        source.addEventListener('error', () => {
          if (source.readyState === EventStream.CLOSED) {
            reject('event stream closed');
          }
        });
        source.addEventListener('message', (message) => {
          const { event, payload } = decode(message.data);
          deliver(event, payload);
        });
      });
    }
    return streamOpen;
  };

  const listen = (event, handler) => {
    if (typeof handler !== 'function') {
      return Promise.reject('listen needs a handler function');
    }
    const name = String(event);
    const entry = { handler };
    if (!listeners.has(name)) {
      listeners.set(name, new Set());
    }
    listeners.get(name).add(entry);
    const unlisten = () => {
      const entries = listeners.get(name);
      if (entries) {
        entries.delete(entry);
      }
    };
    return openStream().then(() => unlisten);
  };

  Object.defineProperty(window, '__ORDALO__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen }) }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
}
