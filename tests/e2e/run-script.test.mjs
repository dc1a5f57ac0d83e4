// ./scripts/run.sh ended as a desktop session, a supervisor or a terminal ends it: a signal to
// the script alone. Started as CI runs it (no display, so under Xvfb with its own session bus and
// keyring), it must end every process it started and then remove its temporary folders.
//
// Every process of the run carries a marker in its environment, so the test finds them however
// they were started (daemons that left their parent included). The script's temporary folders
// (home, run folder, Xvfb's authority folder) go to a folder of the test through TMPDIR.
// The build is done before the tests run; the script's install and build steps are no-ops then.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const ROOT = fileURLToPath(new URL('../../', import.meta.url));
// Install and build checks, the simulator, Xvfb and the client with its first page.
const UP_LIMIT_MS = 180_000;
// The script's grace time for its processes (10 s) and some room.
const END_LIMIT_MS = 30_000;

// The live processes whose environment holds the marker, read from /proc.
function markedProcesses(marker) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(marker)) continue;
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      if (stat.slice(close + 2).startsWith('Z')) continue;
      found.push({ pid: Number(name), command: stat.slice(stat.indexOf('(') + 1, close) });
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

async function waitFor(check, limitMs, what) {
  const deadline = Date.now() + limitMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`${what} within ${limitMs} ms`);
    await sleep(100);
  }
}

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`run.sh ends its whole tree and then its folders on ${signal}`, { timeout: UP_LIMIT_MS + END_LIMIT_MS * 2 }, async () => {
    const marker = `ORDALO_RUN_SCRIPT_TEST=${randomUUID()}`;
    const folder = mkdtempSync(join(tmpdir(), 'run-script-'));
    const environment = { ...process.env, TMPDIR: folder };
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS', 'LOCALAPPDATA', 'ProgramData']) {
      delete environment[name];
    }
    const [markerName, markerValue] = marker.split('=');
    environment[markerName] = markerValue;

    // A process group of its own, so that a terminal's Ctrl-C in the test run never reaches it.
    const run = spawn(join(ROOT, 'scripts/run.sh'), [], {
      cwd: ROOT,
      env: environment,
      detached: true,
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    run.stdout.on('data', (chunk) => (output += chunk));
    run.stderr.on('data', (chunk) => (output += chunk));
    let exited = null;
    const exit = new Promise((resolve) =>
      run.once('exit', (code, ended) => {
        exited = { code, signal: ended };
        resolve();
      }),
    );

    try {
      // The client is up once its page has a web process.
      await waitFor(
        () => exited !== null || markedProcesses(marker).some((p) => p.command.startsWith('WebKitWebProces')),
        UP_LIMIT_MS,
        'the client showed its page',
      );
      assert.equal(exited, null, `run.sh ended before the client was up:\n${output}`);
      const started = markedProcesses(marker).map((p) => p.command);
      for (const expected of ['Xvfb', 'dbus-daemon', 'gnome-keyring-d', 'node', 'openbox', 'norvi-client']) {
        assert.ok(started.includes(expected), `${expected} runs before the signal: ${started.join(', ')}`);
      }

      process.kill(run.pid, signal);
      // The limit's timer ends with the script, so that it does not hold the file open.
      const limit = new AbortController();
      await Promise.race([exit, sleep(END_LIMIT_MS, undefined, { signal: limit.signal })]);
      limit.abort();
      assert.notEqual(exited, null, `run.sh still runs ${END_LIMIT_MS} ms after ${signal}`);
      assert.deepEqual(markedProcesses(marker), [], 'no process of the run outlives run.sh');
      assert.deepEqual(readdirSync(folder), [], 'the temporary folders are gone');
    } finally {
      for (const { pid } of markedProcesses(marker)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended meanwhile
        }
      }
      rmSync(folder, { recursive: true, force: true });
    }
  });
}
