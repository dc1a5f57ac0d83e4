// The simulator as a process of the test's own, over HTTPS on free loopback ports, for tests of
// what only the real server does (held answers, dropped connections).
//
//   const sim = await startSimulator({ scenario: FILE, token: TOKEN });
//   await sim.control('POST', '/__sim/reset');
//   const { status, body } = await sim.send('POST', '/v1/...', body, session);  // rejects on a cut
//   await sim.stop();
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../../../tools/connector-sim/server.mjs', import.meta.url));

export async function startSimulator({ scenario, token }) {
  const stateDir = mkdtempSync(path.join(tmpdir(), 'connector-sim-'));
  const child = spawn(process.execPath,
    [SERVER, '--state-dir', stateDir, '--port', '0', '--control-port', '0', '--scenario', scenario], { stdio: 'ignore' });
  const ready = path.join(stateDir, 'ready.json');
  let ports;
  let ca;
  try {
    while (!existsSync(ready)) {
      if (child.exitCode !== null) throw new Error('the simulator ended before it was ready');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    ports = JSON.parse(readFileSync(ready, 'utf8'));
    ca = readFileSync(path.join(stateDir, 'ca.pem'));
  } catch (error) {
    // A simulator left running would keep the test file from ending.
    child.kill('SIGKILL');
    rmSync(stateDir, { recursive: true, force: true });
    throw error;
  }

  return {
    port: ports.port,
    controlPort: ports.controlPort,
    async control(method, route, body) {
      const response = await fetch(`http://127.0.0.1:${ports.controlPort}${route}`, {
        method, body: body === undefined ? undefined : JSON.stringify(body),
      });
      const answer = await response.json();
      if (!response.ok) throw new Error(`${route}: ${JSON.stringify(answer)}`);
      return answer;
    },
    // One HTTPS request as a client sends it, the body as JSON or, a string, as it is: {status,
    // body}, or the transport error.
    send(method, route, body, session) {
      const payload = body === undefined || typeof body === 'string' ? body : JSON.stringify(body);
      return new Promise((resolve, reject) => {
        const request = https.request({
          host: '127.0.0.1', port: ports.port, path: route, method, ca, agent: false,
          headers: {
            authorization: `Bearer ${token}`,
            ...(session ? { 'x-norvi-user-session': session } : {}),
            // A read carries its body only with its length.
            ...(payload === undefined ? {} : { 'content-length': Buffer.byteLength(payload) }),
          },
        }, (response) => {
          const chunks = [];
          response.on('data', (chunk) => chunks.push(chunk));
          response.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            resolve({ status: response.statusCode, body: text === '' ? '' : JSON.parse(text) });
          });
        });
        request.on('error', reject);
        request.end(payload);
      });
    },
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await once(child, 'exit');
      rmSync(stateDir, { recursive: true, force: true });
    },
  };
}
