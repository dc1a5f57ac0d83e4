// Starts the practice-server simulator (tools/connector-sim) for a page test, on 127.0.0.1:4004
// with its control API on 4100; run the test inside ./scripts/in-netns, where these ports are
// the test's own.
//
//   const sim = await startSimulator({ stateDir, scenario: 'path/to/scenario.json' });
//   await sim.control('POST', '/__sim/config', { acceptedTokens: [token] });
//   after(() => sim.close());
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const SERVER = fileURLToPath(new URL('../../../tools/connector-sim/server.mjs', import.meta.url));
const CONTROL = 'http://127.0.0.1:4100';
// A guard only: the simulator is ready within a few seconds.
const START_LIMIT_MS = 30_000;

export async function startSimulator({ stateDir, scenario }) {
  const args = [SERVER, '--state-dir', stateDir, ...(scenario ? ['--scenario', scenario] : [])];
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.setEncoding('utf8').on('data', (text) => { log += text; });
  child.stderr.setEncoding('utf8').on('data', (text) => { log += text; });
  const exited = new Promise((resolve) => child.once('exit', resolve));

  const giveUp = Date.now() + START_LIMIT_MS;
  while (!existsSync(`${stateDir}/ready.json`)) {
    if (child.exitCode !== null || Date.now() > giveUp) {
      child.kill('SIGKILL');
      throw new Error(`the simulator did not start: ${log}`);
    }
    await sleep(50);
  }

  return {
    caFile: `${stateDir}/ca.pem`,
    // Everything the simulator wrote to its console.
    log: () => log,
    async control(method, path, body) {
      const response = await fetch(`${CONTROL}${path}`, {
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const answer = await response.json();
      if (!response.ok) throw new Error(`simulator control ${path}: ${JSON.stringify(answer)}`);
      return answer;
    },
    async close() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}
