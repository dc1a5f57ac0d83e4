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
//   GET  /__sim/requests               [{method, path, headers, body}] in arrival order, the
//                                      latest 10,000 within 64 Mi characters of bodies
//   GET  /__sim/<area>/requests        the same, for the requests to one area's routes
// A path in a script or hold is a request's own or its route's path with parameters. Each area
// adds its own control paths under /__sim/<area>/; they are listed in README.md.
//
// Every body is checked against the shape its route or control path declares (validate.mjs): a
// /v1 body that does not fit answers 400 {"error": the route's code, "field": JSON pointer}; a
// control body that does not fit, or names what the world lacks, answers 400 {"error":
// "control_body_invalid" | "control_input_refused", "field"?, "message"}. A body past 1 MiB (/v1)
// or 64 MiB (control API) answers 413 {"error": "body_too_large"} and is neither kept nor logged.
// A throw while answering a request or a control path is logged with the request and answered
// 500 {"error": "simulator_fault"}; the simulator serves on (fault-boundary.mjs). The start fails
// at once, with one line on standard error that names the file, when a file the server needs is
// missing or broken: the contract descriptors (contract-descriptors.mjs) or the scenario.
import { mkdirSync, renameSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { areas } from './areas/index.mjs';
import { makeCertificates } from './certificates.mjs';
import { contracts } from './contract-descriptors.mjs';
import { createControl, CUTS } from './control.mjs';
import { controlAnswer, SIMULATOR_FAULT, TestInputError, withinBoundary } from './fault-boundary.mjs';
import { createPracticeServer } from './practice-server.mjs';
import { readScenarioFile, SCENARIO } from './scenario.mjs';
import { controlHandler, shape } from './validate.mjs';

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

// The largest request bodies the servers read, in bytes. The client's request proxy sends at most
// 256,000 bytes to a /v1 path (the page tests' largest is under 2 kB); 1 MiB also takes mail
// settings with a logo at the server's own limit (256 KiB, about 350 kB as a data URL).
const MiB = 1024 * 1024;
const PRACTICE_BODY_LIMIT = 1 * MiB;
// The control API takes whole scenarios and scripted answers: the largest are a scripted AVV
// download of 32 MiB of base64, one byte past the client's limit (about 33.6 MB), and the recall
// list benchmark's scenario of 50,000 recalls (about 7 MB).
const CONTROL_BODY_LIMIT = 64 * MiB;

// The files the server needs are checked before anything listens, so that a missing or broken
// file ends the start with its name instead of failing the first request that reads it.
function startFails(message) {
  console.error(`connector-sim: ${message}`);
  process.exit(1);
}
let scenario = {};
try {
  contracts();
  if (args.scenario) scenario = readScenarioFile(args.scenario);
} catch (error) {
  startFails(error.message);
}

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

// The request's body as text, or null when it passes `limit` bytes. Past the limit nothing more is
// kept, but the rest is still read (and dropped) before the answer: a connection closed on data
// not yet read is reset, and the client loses the answer with it.
function readBody(request, limit) {
  return new Promise((resolve) => {
    let chunks = [];
    let size = 0;
    const tooLarge = () => Number(request.headers['content-length']) > limit || size > limit;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (tooLarge()) chunks = [];
      else chunks.push(chunk);
    });
    const read = () => resolve(tooLarge() ? null : Buffer.concat(chunks).toString('utf8'));
    request.on('end', read);
    request.on('error', read);
  });
}

function answerTooLarge(response, body) {
  response.writeHead(413, { 'content-type': 'application/json' });
  response.end(JSON.stringify(body));
}

// ---- the practice server -----------------------------------------------------------------------

const control = createControl();
let certificates;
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
let practice;
try {
  practice = createPracticeServer({ areas, scenario, host: { useCertificate } });
} catch (error) {
  if (!(error instanceof TestInputError)) throw error;
  startFails(`the scenario ${args.scenario} cannot be seeded: ${error.message}`);
}

const stateDir = path.resolve(args['state-dir']);
mkdirSync(stateDir, { recursive: true });
const [main, other] = await Promise.all(['main', 'other'].map((name) => makeCertificates(stateDir, name, args.host)));
certificates = { main, other };
writeFileSync(path.join(stateDir, 'ca.pem'), certificates.main.ca);
writeFileSync(path.join(stateDir, 'server.pem'), certificates.main.cert);
writeFileSync(path.join(stateDir, 'other-ca.pem'), certificates.other.ca);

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
    const body = await readBody(request, PRACTICE_BODY_LIMIT);
    if (body === null) {
      answerTooLarge(response, { error: 'body_too_large' });
      return;
    }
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

// What a script, hold or release names: a request's path and, when given, its method.
const requestPath = shape.string({ pattern: /^\// });
const requestMethod = shape.string({ pattern: /^[A-Z]+$/ });
const count = shape.integer({ min: 1 });

// The generic controls, each with the shape of its body; each area adds its own (practice.control).
const genericControls = [
  {
    method: 'POST',
    path: '/__sim/reset',
    answer: () => {
      control.reset();
      practice.reset();
      useCertificate('main');
      return null;
    },
  },
  {
    method: 'POST',
    path: '/__sim/scenario',
    body: SCENARIO,
    answer: (input) => {
      practice.load(input);
      return null;
    },
  },
  {
    method: 'POST',
    path: '/__sim/script',
    body: shape.object({ path: requestPath }, {
      optional: {
        method: requestMethod,
        status: shape.integer({ min: 100, max: 599 }),
        code: shape.string({ nonEmpty: true }),
        headers: shape.map(shape.string()),
        body: shape.any,
        delayMs: shape.integer({ min: 0 }),
        cut: shape.oneOf(CUTS),
        times: count,
        // The body's quotes included.
        stringBodyBytes: shape.integer({ min: 2 }),
      },
      rule: (script) => script.code === undefined || script.body === undefined,
    }),
    answer: (input) => {
      control.script(input);
      return null;
    },
  },
  {
    method: 'POST',
    path: '/__sim/hold',
    body: shape.object({ path: requestPath }, { optional: { method: requestMethod, times: count } }),
    answer: (input) => {
      control.hold(input);
      return null;
    },
  },
  {
    method: 'POST',
    path: '/__sim/release',
    body: shape.object({ path: requestPath }, { optional: { method: requestMethod } }),
    answer: (input) => control.release(input),
  },
  { method: 'GET', path: '/__sim/held', answer: () => control.heldRequests() },
  { method: 'GET', path: '/__sim/requests', answer: () => control.received() },
];
const genericHandlers = new Map(genericControls.map((entry) => [`${entry.method} ${entry.path}`, controlHandler(entry)]));
for (const { method, path: route } of genericControls) {
  if (practice.control(method, route)) throw new Error(`connector-sim: an area claims the control path ${method} ${route}`);
}

const controlServer = http.createServer(async (request, response) => {
  const handler = genericHandlers.get(`${request.method} ${request.url}`) ?? practice.control(request.method, request.url);
  const text = await readBody(request, CONTROL_BODY_LIMIT);
  if (text === null) {
    answerTooLarge(response, { error: 'body_too_large', message: `the body is larger than ${CONTROL_BODY_LIMIT / MiB} MiB` });
    return;
  }
  const { status, text: answer } = handler ? controlAnswer({ method: request.method, path: request.url, body: text }, handler)
    : { status: 404, text: JSON.stringify({ error: 'control_path_unknown', message: `no control path ${request.method} ${request.url}` }) };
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
