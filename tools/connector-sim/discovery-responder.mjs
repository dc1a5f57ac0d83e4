#!/usr/bin/env node
// A practice server's side of LAN discovery, for tests that run between two network namespaces:
// listens for probes on UDP port 4005 and answers each probe with the replies its configuration
// lists. Only Node's own modules.
//
//   node tools/connector-sim/discovery-responder.mjs --config FILE
//
// FILE holds {"readyFile": PATH, "replies": [REPLY, ...]}, each REPLY
//   {"caPem": PEM, "from": "ADDRESS:PORT" (optional), "times": N (optional, default 1)}.
// A reply carries the certificate, the server identifier derived from it (the first 16 bytes of
// the SHA-256 of its DER, in hexadecimal) and the probe's nonce and mode. Without "from" it is
// sent from the listening socket; with it, from a socket bound to that address and port (port 0:
// one the system picks), so that tests can send replies from addresses and ports a client must
// ignore. Replies go out in the listed order, each N times. The ready file is written once every
// socket is bound.

import dgram from 'node:dgram';
import { createHash, X509Certificate } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';

const DISCOVERY_PORT = 4005;
const CONNECTOR_PORT = 4004;
const PROTOCOL = 'norvi-discovery-v2';

function serverId(pem) {
  const der = new X509Certificate(pem).raw;
  return createHash('sha256').update(der).digest('hex').slice(0, 32);
}

// Every socket allows address reuse, so a reply socket on ADDRESS:4005 can stand beside the
// listener on 0.0.0.0:4005.
function bindSocket(address, port) {
  const socket = dgram.createSocket({ type: 'udp4', reuseAddr: true });
  return new Promise((resolve, reject) => {
    socket.once('error', reject);
    socket.bind({ address, port }, () => {
      socket.off('error', reject);
      resolve(socket);
    });
  });
}

function parseEndpoint(text) {
  const colon = text.lastIndexOf(':');
  return { address: text.slice(0, colon), port: Number(text.slice(colon + 1)) };
}

function send(socket, packet, port, address) {
  return new Promise((resolve, reject) => {
    socket.send(packet, port, address, (error) => (error ? reject(error) : resolve()));
  });
}

const { values } = parseArgs({ options: { config: { type: 'string' } } });
if (!values.config) {
  console.error('usage: discovery-responder.mjs --config FILE');
  process.exit(2);
}
const config = JSON.parse(readFileSync(values.config, 'utf8'));

const listener = await bindSocket('0.0.0.0', DISCOVERY_PORT);
const replies = [];
for (const reply of config.replies) {
  let socket = listener;
  if (reply.from) {
    const { address, port } = parseEndpoint(reply.from);
    socket = await bindSocket(address, port);
  }
  replies.push({ socket, caPem: reply.caPem, serverId: serverId(reply.caPem), times: reply.times ?? 1 });
}

listener.on('message', async (message, remote) => {
  let probe;
  try {
    probe = JSON.parse(message.toString('utf8'));
  } catch {
    return;
  }
  if (probe?.protocol !== PROTOCOL || probe.kind !== 'probe') return;
  try {
    for (const reply of replies) {
      const packet = JSON.stringify({
        protocol: PROTOCOL,
        kind: 'candidate',
        nonce: probe.nonce,
        mode: probe.mode,
        serverId: reply.serverId,
        port: CONNECTOR_PORT,
        caPem: reply.caPem,
      });
      for (let i = 0; i < reply.times; i += 1) {
        await send(reply.socket, packet, remote.port, remote.address);
      }
    }
  } catch (error) {
    console.error(`discovery-responder: reply failed: ${error.message}`);
  }
});

writeFileSync(config.readyFile, 'ready\n');
