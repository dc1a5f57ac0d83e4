// The update-server simulator (tools/update-sim) for the walks: started with a minisign key pair
// made here, in the walk's network namespace, and driven through its control API.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));

export async function startUpdateServer() {
  const folder = mkdtempSync(join(tmpdir(), 'ordalo-update-sim-'));
  const publicKey = join(folder, 'update.pub');
  const secretKey = join(folder, 'update.key');
  execFileSync('minisign', ['-G', '-W', '-p', publicKey, '-s', secretKey], { stdio: 'ignore' });
  const state = join(folder, 'state');
  const child = spawn('node', [join(ROOT, 'tools/update-sim/server.mjs'), '--state-dir', state, '--secret-key', secretKey],
    { stdio: ['ignore', 'ignore', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = join(state, 'ready.json');
  for (let i = 0; i < 300 && !(existsSync(ready) && readFileSync(ready, 'utf8')); i += 1) await sleep(50);
  const { primary, legacy, control } = JSON.parse(readFileSync(ready, 'utf8'));

  const call = async (method, path, body) => {
    const response = await fetch(`http://127.0.0.1:${control}${path}`, {
      method, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`update simulator ${path}: ${JSON.stringify(answer)}`);
    return answer;
  };
  return {
    primary,
    legacy,
    caFile: join(state, 'ca.pem'),
    // The public key as the configuration carries it: base64 of the key file.
    pubkey: readFileSync(publicKey).toString('base64'),
    publish: (release) => call('POST', '/__update/release', release),
    fault: (fault) => call('POST', '/__update/fault', fault),
    reset: () => call('POST', '/__update/reset', {}),
    requests: () => call('GET', '/__update/requests'),
    async close() {
      child.kill();
      await exited;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}
