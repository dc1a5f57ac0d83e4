// The page side of the desktop bridge for pages served by the browser host: the product's own
// bridge script (src/framework/gtk/bridge.js), run unchanged over a stand-in for WebKit's message
// channel. The stand-in carries each message the bridge sends to the host as
// POST /__bridge/invoke (the window the page plays in the X-Ordalo-Window header) and hands the
// events of the host's GET /__bridge/events stream to the bridge as the native side does.
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';

const BRIDGE_SCRIPT = readFileSync(new URL('../../../src/framework/gtk/bridge.js', import.meta.url), 'utf8');
const TOKEN_PLACEHOLDER = '@TOKEN@';

// Runs in the page before the bridge script; Playwright sends it as source text, so it uses
// nothing from this module's scope.
function installChannel(windowLabel) {
  'use strict';
  // The product runs the bridge in the top frame of its own pages only; elsewhere (a frame, a
  // blank document without an origin) it finds no channel.
  if (window !== window.top || window.location.origin === 'null') {
    return;
  }
  const post = window.fetch.bind(window);
  const EventStream = window.EventSource;
  const decode = JSON.parse;
  const origin = window.location.origin;

  // Messages wait for the event stream, so that every event a command causes reaches the page.
  const streamOpen = new Promise((resolve) => {
    const source = new EventStream(`${origin}/__bridge/events`);
    // A stream that cannot open leaves each call to fail on its own.
    source.addEventListener('open', () => resolve(), { once: true });
    source.addEventListener('error', () => resolve(), { once: true });
    source.addEventListener('message', (message) => {
      const { event, payload } = decode(message.data);
      window.__ORDALO__.event.__deliver(event, payload);
    });
  });

  // A test may answer a command itself (answerCommand in page-tools.mjs, through a binding of
  // that name); a call it does not answer goes on to the host.
  const answerOf = (text) =>
    typeof window.__ordaloTestAnswer === 'function' ? window.__ordaloTestAnswer(text) : null;
  const invoke = (text) =>
    streamOpen
      .then(() => answerOf(text))
      .then((answered) => answered ?? post(`${origin}/__bridge/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Ordalo-Window': windowLabel },
        body: text,
      }).then((response) => response.text()));

  // Long string arguments come ahead of their call in pieces [token, first, piece]; the stand-in
  // puts them back into the call, as the native side does, and posts the whole call.
  let attached = [];
  const postMessage = (message) => {
    if (Array.isArray(message)) {
      const [, first, piece] = message;
      if (first) attached.push('');
      attached[attached.length - 1] += piece;
      return Promise.resolve('{"value":null}');
    }
    const call = decode(message);
    if (!Array.isArray(call.attached) || call.attached.length === 0) return invoke(message);
    call.attached.forEach((key, index) => {
      call.args[key] = attached[index];
    });
    attached = [];
    return invoke(JSON.stringify(call));
  };

  Object.defineProperty(window, 'webkit', {
    value: Object.freeze({ messageHandlers: Object.freeze({ ordalo: Object.freeze({ postMessage }) }) }),
  });
}

// The init script for one page: the stand-in channel, then the bridge script with a token of
// its own (the host, like a web view, serves one page per window).
export function bridgeInitScript({ window }) {
  const bridge = BRIDGE_SCRIPT.replace(TOKEN_PLACEHOLDER, randomBytes(16).toString('hex'));
  return `(${installChannel})(${JSON.stringify(window)});\n${bridge}`;
}
