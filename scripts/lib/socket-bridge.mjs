#!/usr/bin/env node
// Carries every connection made to one socket over to another:
//
//   node scripts/lib/socket-bridge.mjs LISTEN CONNECT     (each "tcp:HOST:PORT" or "unix:PATH")
//
// run.sh runs its demo without a display in a network namespace of its own; two bridges, one on
// each side, make the simulator's control API reachable on this PC's loopback all the same: the
// connections cross over a Unix socket in the run's home folder, which both sides see.
import { connect, createServer } from 'node:net';

function endpoint(text) {
  const tcp = /^tcp:(.+):(\d{1,5})$/.exec(text ?? '');
  if (tcp) return { host: tcp[1], port: Number(tcp[2]) };
  const unix = /^unix:(.+)$/.exec(text ?? '');
  if (unix) return { path: unix[1] };
  console.error('usage: socket-bridge.mjs LISTEN CONNECT (each tcp:HOST:PORT or unix:PATH)');
  process.exit(2);
}

const listenAt = endpoint(process.argv[2]);
const connectTo = endpoint(process.argv[3]);

const server = createServer((incoming) => {
  const outgoing = connect(connectTo);
  // Either side's end or failure ends both, so that no half-open pair is left behind.
  const end = () => {
    incoming.destroy();
    outgoing.destroy();
  };
  for (const socket of [incoming, outgoing]) {
    socket.once('error', end);
    socket.once('close', end);
  }
  incoming.pipe(outgoing).pipe(incoming);
});
server.once('error', (error) => {
  console.error(`socket-bridge: ${process.argv[2]}: ${error.message}`);
  process.exit(1);
});
server.listen(listenAt);
// A signal ends the bridge at once; the socket file goes with the run's folder.
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.once(signal, () => process.exit(0));
