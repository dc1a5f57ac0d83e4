// Update-server simulator: the vendor's download server under its current (primary) and former
// (legacy) domain, for the client's update tests.
//
//   node tools/update-sim/server.mjs --state-dir DIR --secret-key FILE [--control-port 0]
//
// Serves HTTPS for two origins, https://127.0.0.1:<primary> and https://localhost:<legacy>, with
// a test CA made at start (DIR/ca.pem). Both serve the feed /updates/stable/latest.json and the
// packages under /releases/client-live/, signed with the minisign secret key FILE. DIR/ready.json
// ({primary, legacy, control}: origins and the control port) appears once all listen.
//
// Control API on http://127.0.0.1:<control> (JSON bodies):
//   POST /__update/release  {version, size?, signing?: "prehashed"|"plain", packageFile?,
//                            chunkSize?, chunkDelayMs?} publishes a release (and signs it)
//   POST /__update/feed     {url: "live"|"primary-host"|"prerelease"|"other-version"|
//                            "upper-case-host"|<a URL>} what the feed names as the package
//   POST /__update/fault    {origin: "primary"|"legacy", on?: "feed"|"package", kind, status?}
//                            kind: "refused" (the origin stops listening), "stall" (no byte is
//                            ever sent), "cut" (the connection drops after the first chunk),
//                            "status" (answer with status, 404 by default), "invalid-json",
//                            "redirect" (302 to the legacy package), "bad-signature" (one byte
//                            of the package changed)
//   POST /__update/reset    no faults, the live feed URL, the request log emptied
//   GET  /__update/requests [{origin, method, path}] in arrival order
import { mkdirSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { makeCertificates } from '../connector-sim/certificates.mjs';
import { feedOf, feedPackageUrl, makeRelease, packagePath } from './releases.mjs';

const { values: args } = parseArgs({
  options: {
    'state-dir': { type: 'string' },
    'secret-key': { type: 'string' },
    'control-port': { type: 'string', default: '0' },
  },
});
if (!args['state-dir'] || !args['secret-key']) {
  console.error('usage: server.mjs --state-dir DIR --secret-key FILE [--control-port N]');
  process.exit(2);
}
const stateDir = path.resolve(args['state-dir']);
mkdirSync(stateDir, { recursive: true });
const certificate = await makeCertificates(stateDir, 'update', '127.0.0.1');
writeFileSync(path.join(stateDir, 'ca.pem'), certificate.ca);

const state = {
  release: null,
  delivery: { chunkSize: 16384, chunkDelayMs: 0 },
  feedUrl: 'live',
  faults: [],
  requests: [],
  // Sockets of stalled answers, ended on reset so that no test leaves one behind.
  stalled: new Set(),
};
const origins = {};
const servers = {};
const ports = {};

const faultFor = (origin, on) =>
  state.faults.find((fault) => fault.origin === origin && (fault.on === undefined || fault.on === on));

function sendJson(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': body.length });
  res.end(body);
}

function stall(req) {
  state.stalled.add(req.socket);
  req.socket.on('close', () => state.stalled.delete(req.socket));
}

function servePackage(res, bytes, fault) {
  res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': bytes.length });
  const { chunkSize, chunkDelayMs } = state.delivery;
  let offset = 0;
  const next = () => {
    if (res.destroyed) return;
    if (offset >= bytes.length) return res.end();
    const chunk = bytes.subarray(offset, offset + chunkSize);
    offset += chunk.length;
    res.write(chunk, () => {
      if (fault?.kind === 'cut') return res.socket?.destroy();
      setTimeout(next, chunkDelayMs);
    });
  };
  next();
}

function handle(originName, req, res) {
  const url = new URL(req.url, origins[originName]);
  state.requests.push({ origin: originName, method: req.method, path: url.pathname });
  const release = state.release;
  const on = url.pathname === '/updates/stable/latest.json' ? 'feed' : 'package';
  const fault = faultFor(originName, on);
  if (fault?.kind === 'stall') return stall(req);
  if (fault?.kind === 'status') return sendJson(res, fault.status ?? 404, { error: 'simulated' });
  if (fault?.kind === 'redirect') {
    res.writeHead(302, { location: origins.legacy + url.pathname, 'content-length': 0 });
    return res.end();
  }
  if (req.method !== 'GET' || !release) return sendJson(res, 404, { error: 'not_found' });

  if (on === 'feed') {
    if (fault?.kind === 'invalid-json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end('{"version": "');
    }
    return sendJson(res, 200, feedOf(release, feedPackageUrl(state.feedUrl, release, origins)));
  }
  if (url.pathname !== packagePath(release.version)) return sendJson(res, 404, { error: 'not_found' });
  let bytes = release.bytes;
  if (fault?.kind === 'bad-signature') {
    bytes = Buffer.from(bytes);
    bytes[bytes.length - 1] ^= 0x01;
  }
  return servePackage(res, bytes, fault);
}

function listen(originName, port) {
  return new Promise((resolve) => {
    const server = https.createServer({ key: certificate.key, cert: certificate.cert }, (req, res) =>
      handle(originName, req, res));
    server.listen(port, originName === 'primary' ? '127.0.0.1' : '::', () => {
      servers[originName] = server;
      resolve(server.address().port);
    });
  });
}

// A refused origin stops listening; its port stays its own for the rest of the run.
async function applyRefusals() {
  for (const name of ['primary', 'legacy']) {
    const refused = state.faults.some((fault) => fault.origin === name && fault.kind === 'refused');
    if (refused && servers[name]) {
      const server = servers[name];
      servers[name] = null;
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    } else if (!refused && !servers[name]) {
      await listen(name, ports[name]);
    }
  }
}

async function readJson(req) {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? JSON.parse(text) : {};
}

const control = http.createServer(async (req, res) => {
  try {
    const route = `${req.method} ${req.url}`;
    if (route === 'GET /__update/requests') return sendJson(res, 200, state.requests);
    const body = await readJson(req);
    if (route === 'POST /__update/release') {
      state.release = makeRelease(stateDir, path.resolve(args['secret-key']), body);
      state.delivery = { chunkSize: body.chunkSize ?? 16384, chunkDelayMs: body.chunkDelayMs ?? 0 };
      return sendJson(res, 200, { version: state.release.version, size: state.release.bytes.length });
    }
    if (route === 'POST /__update/feed') {
      state.feedUrl = body.url;
      return sendJson(res, 200, {});
    }
    if (route === 'POST /__update/fault') {
      state.faults.push(body);
      await applyRefusals();
      return sendJson(res, 200, {});
    }
    if (route === 'POST /__update/reset') {
      Object.assign(state, { feedUrl: 'live', faults: [], requests: [] });
      for (const socket of state.stalled) socket.destroy();
      await applyRefusals();
      return sendJson(res, 200, {});
    }
    return sendJson(res, 404, { error: 'unknown control route' });
  } catch (error) {
    return sendJson(res, 500, { error: String(error?.message ?? error) });
  }
});

ports.primary = await listen('primary', 0);
ports.legacy = await listen('legacy', 0);
origins.primary = `https://127.0.0.1:${ports.primary}`;
origins.legacy = `https://localhost:${ports.legacy}`;
control.listen(Number(args['control-port']), '127.0.0.1', () => {
  writeFileSync(path.join(stateDir, 'ready.json'), JSON.stringify({
    primary: origins.primary, legacy: origins.legacy, control: control.address().port,
  }));
});
for (const signal of ['SIGTERM', 'SIGINT']) process.on(signal, () => process.exit(0));
