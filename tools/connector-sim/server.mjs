// Practice-server simulator for the client's tests and for trying the client by hand.
//
//   node tools/connector-sim/server.mjs --state-dir DIR [--port 4004] [--control-port 4100]
//                                       [--host 127.0.0.1] [--scenario FILE]
//
// Serves HTTPS on <host>:<port> with a test CA and server certificate made at start (the CA
// is written to DIR/ca.pem, a second, unrelated one to DIR/other-ca.pem), and a plain-HTTP
// control API on <host>:<control-port>. DIR/ready.json appears once both listen. The server
// answers from a model of one practice server made of areas (areas/index.mjs, README.md), seeded
// by the scenario file (scenarios/*.json; without one the server knows no practice).
//
// Control API (JSON bodies), for every route:
//   POST /__sim/reset                  forget scripts, holds, received requests, accepted tokens
//                                      and sessions; the start scenario is loaded again
//   POST /__sim/scenario               {practices, users, stations?, patients?, openCharts?,
//                                       t2medConfigured?, settings?, templates?, backups?,
//                                       gdtDevice?, today?}
//                                      replaces the practice data and ends every session
//   POST /__sim/script                 {path, method?, status?, code?, headers?, body?, delayMs?,
//                                       cut?: "before"|"body"|"after", times?, stringBodyBytes?}
//                                      queues the next answer(s) for that path, in place of the
//                                      model's; body: a string is sent as is, anything else as
//                                      JSON; code: the body {error: code}; stringBodyBytes: the
//                                      body is a JSON string of exactly that many bytes, quotes
//                                      included; cut "after": the model answers (its effect
//                                      stays) and the connection drops before the answer
//   POST /__sim/hold                   {path, method?, times?} holds the next request(s) to that
//                                      path when they arrive, until released
//   POST /__sim/release                {path, method?} answers the held requests of the path as
//                                      the world stands now -> {released}
//   GET  /__sim/held                   [{method, path}] of the requests held now
//   GET  /__sim/requests               [{method, path, headers, body}] in arrival order
//   GET  /__sim/<area>/requests        the same, for the requests to one area's routes
// A path in a script or hold is a request's own or its route's path with parameters. Each area
// adds its own control paths under /__sim/<area>/; they are listed in README.md.
//
// A throw while answering a request or a control path is logged with the request and answered
// 500 {"error": "simulator_fault"}; the simulator serves on (fault-boundary.mjs). A control path
// that cannot apply its input answers 400 {"error": message}. The start fails at once, with one
// line on standard error, when a file the server needs is missing (contract-descriptors.mjs).
import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { areas } from './areas/index.mjs';
import { makeCertificates } from './certificates.mjs';
import { contracts } from './contract-descriptors.mjs';
import { createControl } from './control.mjs';
import { controlAnswer, SIMULATOR_FAULT, TestInputError, withinBoundary } from './fault-boundary.mjs';
import { createPracticeServer } from './practice-server.mjs';

const { values: args } = parseArgs({
  options: {
    'state-dir': { type: 'string' },
    port: { type: 'string', default: '4004' },
    'control-port': { type: 'string', default: '4100' },
    host: { type: 'string', default: '127.0.0.1' },
    scenario: { type: 'string' },
  },
});
if (!args['state-dir']) {
  console.error('usage: server.mjs --state-dir DIR [--port 4004] [--control-port 4100] [--scenario FILE]');
  process.exit(2);
}
// What the server needs from the build is checked before anything listens, so that a missing file
// ends the start with its name instead of failing the first request that reads it.
try {
  contracts();
} catch (error) {
  console.error(`connector-sim: ${error.message}`);
  process.exit(1);
}
const stateDir = path.resolve(args['state-dir']);
mkdirSync(stateDir, { recursive: true });

const [main, other] = await Promise.all(['main', 'other'].map((name) => makeCertificates(stateDir, name, args.host)));
const certificates = { main, other };
writeFileSync(path.join(stateDir, 'ca.pem'), certificates.main.ca);
writeFileSync(path.join(stateDir, 'server.pem'), certificates.main.cert);
writeFileSync(path.join(stateDir, 'other-ca.pem'), certificates.other.ca);

// ---- sending answers ---------------------------------------------------------------------------

function answerBytes(answer) {
  if (answer.stringBodyBytes !== undefined) {
    const bytes = Buffer.alloc(answer.stringBodyBytes, 'x');
    bytes[0] = 0x22;
    bytes[bytes.length - 1] = 0x22;
    return bytes;
  }
  const body = answer.body === undefined ? ''
    : typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body);
  return Buffer.from(body, 'utf8');
}

function sendAnswer(request, response, answer) {
  // A client that gave up (its time limit, or it abandoned the request) gets nothing more.
  if (request.socket.destroyed) return;
  const bytes = answerBytes(answer);
  if (answer.cut === 'before' || answer.cut === 'after') {
    request.socket.destroy();
    return;
  }
  const headers = { 'content-length': String(bytes.length), ...(answer.headers ?? {}) };
  if (answer.stringBodyBytes !== undefined ||
      (answer.body !== undefined && typeof answer.body !== 'string')) {
    headers['content-type'] ??= 'application/json';
  }
  response.writeHead(answer.status ?? 200, headers);
  if (answer.cut === 'body') {
    response.write(bytes.subarray(0, Math.floor(bytes.length / 2)));
    setTimeout(() => request.socket.destroy(), 20);
    return;
  }
  response.end(bytes);
}

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

// ---- the practice server -----------------------------------------------------------------------

const control = createControl();
let practiceServer;
// Every connection from its first byte: closeAllConnections knows only those whose handshake has
// ended, and one still in its handshake would go on with the certificate it began with.
const sockets = new Set();
const useCertificate = (name) => {
  const chosen = certificates[name];
  if (!chosen) throw new TestInputError(`unknown certificate ${name}`);
  practiceServer.setSecureContext({ key: chosen.key, cert: chosen.cert });
  // A server that presents another certificate was set up anew: its connections are gone.
  for (const socket of sockets) socket.destroy();
};
const practice = createPracticeServer({
  areas,
  scenario: args.scenario ? JSON.parse(readFileSync(args.scenario, 'utf8')) : {},
  host: { useCertificate },
});

// The answer to a request that met a throw: the fault answer, or, once its head went out, the cut.
const answerFault = (request, response) => (response.headersSent ? request.socket.destroy()
  : sendAnswer(request, response, SIMULATOR_FAULT));

// Sends an answer inside the boundary: sending can throw too (a scripted header the HTTP stack
// refuses, for one).
function sendWithinBoundary(received, request, response, answer) {
  withinBoundary(received, () => sendAnswer(request, response, answer), { fault: () => answerFault(request, response) });
}

// A scripted answer wins; otherwise the model answers, as the world stands at this moment. A
// script that cuts after the answer still lets the model answer, so its effect stays.
function answerRequest(received, request, response, arrival) {
  const scripted = control.scriptedAnswer(request.method, arrival.paths);
  const answer = scripted === null ? arrival.answer()
    : scripted.cut === 'after' ? { ...arrival.answer(), cut: 'after', delayMs: scripted.delayMs } : scripted;
  const delay = answer.delayMs ?? 0;
  if (delay > 0) setTimeout(() => sendWithinBoundary(received, request, response, answer), delay);
  else sendWithinBoundary(received, request, response, answer);
}

practiceServer = https.createServer(
  { key: certificates.main.key, cert: certificates.main.cert },
  async (request, response) => {
    const body = await readBody(request);
    const received = { method: request.method, path: request.url, headers: request.headers, body };
    const fault = () => answerFault(request, response);
    withinBoundary(received, () => {
      control.record(received);
      const arrival = practice.receive({ ...received, url: request.url });
      // Answered now or, when held, on its release: inside the boundary either way.
      const answerIt = () => withinBoundary(received, () => answerRequest(received, request, response, arrival), { fault });
      const held = control.holdIfAsked(request.method, arrival.paths, answerIt, () => request.socket.destroy());
      if (!held) answerIt();
    }, { fault });
  });
// A client that gives up on a bad certificate is expected here; it must not end the simulator.
practiceServer.on('tlsClientError', () => {});
practiceServer.on('connection', (socket) => {
  sockets.add(socket);
  socket.once('close', () => sockets.delete(socket));
});

// ---- control API -------------------------------------------------------------------------------

// The generic controls; each area adds its own (practice.control).
const controlRoutes = {
  'POST /__sim/reset': () => {
    control.reset();
    practice.reset();
    useCertificate('main');
    return null;
  },
  'POST /__sim/scenario': (input) => {
    practice.load(input);
    return null;
  },
  'POST /__sim/script': (input) => {
    control.script(input);
    return null;
  },
  'POST /__sim/hold': (input) => {
    control.hold(input);
    return null;
  },
  'POST /__sim/release': (input) => control.release(input),
  'GET /__sim/held': () => control.heldRequests(),
  'GET /__sim/requests': () => control.received(),
};
for (const key of Object.keys(controlRoutes)) {
  const [method, route] = key.split(' ');
  if (practice.control(method, route)) throw new Error(`connector-sim: an area claims the control path ${key}`);
}

const controlServer = http.createServer(async (request, response) => {
  const handler = controlRoutes[`${request.method} ${request.url}`] ?? practice.control(request.method, request.url);
  const text = await readBody(request);
  const { status, text: answer } = handler ? controlAnswer({ method: request.method, path: request.url, body: text }, handler)
    : { status: 404, text: JSON.stringify({ error: 'unknown control path' }) };
  response.writeHead(status, { 'content-type': 'application/json' });
  response.end(answer);
});

// ---- start -------------------------------------------------------------------------------------

const listen = (server, port) => new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(Number(port), args.host, resolve);
});
await listen(practiceServer, args.port);
await listen(controlServer, args['control-port']);
// Written whole under another name and then renamed: whoever waits for ready.json reads all of it.
writeFileSync(path.join(stateDir, 'ready.json.part'), JSON.stringify({
  port: practiceServer.address().port,
  controlPort: controlServer.address().port,
  ca: path.join(stateDir, 'ca.pem'),
}));
renameSync(path.join(stateDir, 'ready.json.part'), path.join(stateDir, 'ready.json'));
console.log(`connector-sim: https://${args.host}:${practiceServer.address().port}, control ` +
  `http://${args.host}:${controlServer.address().port}`);

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    practiceServer.close();
    controlServer.close();
    process.exit(0);
  });
}
