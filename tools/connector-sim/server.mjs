// Practice-server simulator for the client's tests.
//
//   node tools/connector-sim/server.mjs --state-dir DIR [--port 4004] [--control-port 4100]
//                                       [--host 127.0.0.1]
//
// Serves HTTPS on <host>:<port> with a test CA and server certificate made at start (the CA
// is written to DIR/ca.pem, a second, unrelated one to DIR/other-ca.pem), and a plain-HTTP
// control API on <host>:<control-port> that scripts the next answers per path and reports
// what the server received. DIR/ready.json appears once both listen.
//
// Control API (JSON bodies):
//   POST /__sim/reset                  forget scripts, received requests and configuration
//   POST /__sim/config                 {acceptedTokens?: [..], certificate?: "main"|"other"}
//   POST /__sim/script                 {path, method?, status?, headers?, body?, delayMs?,
//                                       cut?: "before"|"body", times?, stringBodyBytes?} queues
//                                      the next answer(s) for that path; body: a string is sent
//                                      as is, anything else as JSON; stringBodyBytes: the body is
//                                      a JSON string of exactly that many bytes, quotes included
//   GET  /__sim/requests               [{method, path, headers, body}] in arrival order
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values: args } = parseArgs({
  options: {
    'state-dir': { type: 'string' },
    port: { type: 'string', default: '4004' },
    'control-port': { type: 'string', default: '4100' },
    host: { type: 'string', default: '127.0.0.1' },
  },
});
if (!args['state-dir']) {
  console.error('usage: server.mjs --state-dir DIR [--port 4004] [--control-port 4100]');
  process.exit(2);
}
const stateDir = path.resolve(args['state-dir']);
mkdirSync(stateDir, { recursive: true });

// ---- certificates ----------------------------------------------------------------------------

function openssl(...argv) {
  execFileSync('openssl', argv, { cwd: stateDir, stdio: ['ignore', 'ignore', 'pipe'] });
}

const ecKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

// A CA and a server certificate for 127.0.0.1 and localhost signed by it; returns the PEM texts.
function makeCertificates(name) {
  openssl('req', '-x509', ...ecKey, '-keyout', `${name}-ca.key`, '-out', `${name}-ca.pem`,
    '-days', '7', '-subj', `/CN=Ordalo Test CA ${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-new', ...ecKey, '-keyout', `${name}-server.key`, '-out', `${name}-server.csr`,
    '-subj', '/CN=localhost');
  writeFileSync(path.join(stateDir, `${name}-server.ext`), [
    'basicConstraints=critical,CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    // A simulator on another address (a second host in a network namespace) is named by it too.
    `subjectAltName=IP:127.0.0.1,DNS:localhost${args.host === '127.0.0.1' ? '' : `,IP:${args.host}`}`,
  ].join('\n'));
  openssl('x509', '-req', '-in', `${name}-server.csr`, '-CA', `${name}-ca.pem`,
    '-CAkey', `${name}-ca.key`, '-set_serial', `0x${randomBytes(8).toString('hex')}`,
    '-days', '7', '-extfile', `${name}-server.ext`, '-out', `${name}-server.pem`);
  const read = (file) => readFileSync(path.join(stateDir, file), 'utf8');
  return { ca: read(`${name}-ca.pem`), key: read(`${name}-server.key`), cert: read(`${name}-server.pem`) };
}

const certificates = { main: makeCertificates('main'), other: makeCertificates('other') };
writeFileSync(path.join(stateDir, 'ca.pem'), certificates.main.ca);
writeFileSync(path.join(stateDir, 'server.pem'), certificates.main.cert);
writeFileSync(path.join(stateDir, 'other-ca.pem'), certificates.other.ca);

// ---- state -------------------------------------------------------------------------------------

let scripts = new Map(); // "METHOD path" or "* path" -> queued answers
let received = [];
let acceptedTokens = new Set();

function reset() {
  scripts = new Map();
  received = [];
  acceptedTokens = new Set();
}

// ---- the practice server's own answers ---------------------------------------------------------

function bearerToken(request) {
  const match = /^Bearer (.+)$/.exec(request.headers.authorization ?? '');
  return match ? match[1] : null;
}

const routes = {
  'GET /health': () => ({ status: 200, body: { service: 'norvi-connector', ok: true } }),
  // The access probe: a known access token gives 2xx.
  'POST /v1/t2med/chart-status': (request) => acceptedTokens.has(bearerToken(request))
    ? { status: 200, body: { ok: true } }
    : { status: 401, body: { error: 'unauthorized' } },
  // Device enrolment: the id must be the first half of the token's SHA-256; the device's token
  // is then accepted as an access token.
  'POST /v1/devices/enroll': (request, body) => {
    let device;
    try {
      device = JSON.parse(body);
    } catch {
      return { status: 400, body: { error: 'invalid_json' } };
    }
    const { deviceId, token } = device ?? {};
    if (typeof token !== 'string' || !/^[0-9a-f]{64}$/.test(token) ||
        deviceId !== createHash('sha256').update(token).digest('hex').slice(0, 32)) {
      return { status: 400, body: { error: 'invalid_device' } };
    }
    acceptedTokens.add(token);
    return { status: 200, body: { accepted: true, deviceId } };
  },
};

function nextAnswer(request, pathname, body) {
  for (const key of [`${request.method} ${pathname}`, `* ${pathname}`]) {
    const queue = scripts.get(key);
    if (queue?.length) {
      const answer = queue[0];
      answer.times -= 1;
      if (answer.times <= 0) queue.shift();
      return answer;
    }
  }
  const route = routes[`${request.method} ${pathname}`];
  return route ? route(request, body) : { status: 404, body: { error: 'not_found' } };
}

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
  if (answer.cut === 'before') {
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

const practiceServer = https.createServer(
  { key: certificates.main.key, cert: certificates.main.cert },
  async (request, response) => {
    const pathname = new URL(request.url, 'https://simulator').pathname;
    const body = await readBody(request);
    received.push({ method: request.method, path: request.url, headers: request.headers, body });
    const answer = nextAnswer(request, pathname, body);
    const delay = answer.delayMs ?? 0;
    if (delay > 0) setTimeout(() => sendAnswer(request, response, answer), delay);
    else sendAnswer(request, response, answer);
  });
// A client that gives up on a bad certificate is expected here; it must not end the simulator.
practiceServer.on('tlsClientError', () => {});

// ---- control API -------------------------------------------------------------------------------

function reply(response, status, value) {
  const text = JSON.stringify(value ?? null);
  response.writeHead(status, { 'content-type': 'application/json' });
  response.end(text);
}

const control = {
  'POST /__sim/reset': () => {
    reset();
    practiceServer.setSecureContext({ key: certificates.main.key, cert: certificates.main.cert });
    return null;
  },
  'POST /__sim/config': (input) => {
    if (Array.isArray(input.acceptedTokens)) acceptedTokens = new Set(input.acceptedTokens);
    if (input.certificate) {
      const chosen = certificates[input.certificate];
      if (!chosen) throw new Error(`unknown certificate ${input.certificate}`);
      practiceServer.setSecureContext({ key: chosen.key, cert: chosen.cert });
    }
    return null;
  },
  'POST /__sim/script': (input) => {
    if (typeof input.path !== 'string' || !input.path.startsWith('/')) {
      throw new Error('script needs a path beginning with /');
    }
    const key = `${input.method ?? '*'} ${input.path}`;
    if (!scripts.has(key)) scripts.set(key, []);
    scripts.get(key).push({ ...input, times: input.times ?? 1 });
    return null;
  },
  'GET /__sim/requests': () => received,
};

const controlServer = http.createServer(async (request, response) => {
  const handler = control[`${request.method} ${request.url}`];
  if (!handler) return reply(response, 404, { error: 'unknown control path' });
  try {
    const text = await readBody(request);
    reply(response, 200, handler(text ? JSON.parse(text) : {}));
  } catch (error) {
    reply(response, 400, { error: String(error.message ?? error) });
  }
});

// ---- start -------------------------------------------------------------------------------------

const listen = (server, port) => new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(Number(port), args.host, resolve);
});
await listen(practiceServer, args.port);
await listen(controlServer, args['control-port']);
writeFileSync(path.join(stateDir, 'ready.json'), JSON.stringify({
  port: practiceServer.address().port,
  controlPort: controlServer.address().port,
  ca: path.join(stateDir, 'ca.pem'),
}));
console.log(`connector-sim: https://${args.host}:${practiceServer.address().port}, control ` +
  `http://${args.host}:${controlServer.address().port}`);

for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    practiceServer.close();
    controlServer.close();
    process.exit(0);
  });
}
