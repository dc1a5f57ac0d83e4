// ./scripts/run.sh ended as a desktop session, a supervisor or a terminal ends it: a signal to
// the script alone. Started as CI runs it (no display, so under Xvfb with its own session bus and
// keyring), it must end every process it started and then remove its temporary folders.
//
// Every process of the run carries a marker in its environment, so the test finds them however
// they were started (daemons that left their parent included). The script's temporary folders
// (home, run folder, Xvfb's authority folder) go to a folder of the test through TMPDIR.
// The build is done before the tests run; the script's install and build steps are no-ops then.
//
// `run.sh hand-over` plays T2med against a demo of its own with a fake client (see handOverDemo),
// and says only what it knows: taken over, handed over but not taken over, or why it failed.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import {
  existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, unlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { gdtRecord } from './support/gdt.mjs';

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

// A demo as `run.sh hand-over` finds it, in a folder of its own: the repository's run.sh and its
// record module linked into it, and the demo state naming drive C: and a fake client. The fake
// keeps its arguments and the file it was handed, then runs `client` (shell lines). The test
// plays the running client: it deletes the hand-over file when the composer takes the patient.
function handOverDemo(t, { client = 'exit 0', state = 'running' } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'hand-over-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  mkdirSync(join(root, 'scripts'));
  symlinkSync(join(ROOT, 'scripts/run.sh'), join(root, 'scripts/run.sh'));
  symlinkSync(join(ROOT, 'scripts/lib'), join(root, 'scripts/lib'));
  const runFolder = join(root, 'run');
  const driveC = join(runFolder, 'drive_c');
  mkdirSync(join(driveC, 'GDT'), { recursive: true });
  const fakeClient = join(root, 'norvi-client');
  writeFileSync(fakeClient, `#!/bin/sh
cp "$ORDALO_DRIVE_C/GDT/norvi.gdt" '${root}/handed.gdt'
printf '%s\\n' "$@" >'${root}/arguments'
${client}
`, { mode: 0o755 });
  const demo = {
    root,
    record: join(driveC, 'GDT/norvi.gdt'),
    handed: join(root, 'handed.gdt'),
    arguments: join(root, 'arguments'),
  };
  if (state === 'none') return demo;
  mkdirSync(join(root, '.cache/demo'), { recursive: true });
  writeFileSync(join(root, '.cache/demo/run.env'), [
    `demo_run='${runFolder}'`,
    `demo_client='${state === 'client missing' ? join(root, 'build/src/norvi-client') : fakeClient}'`,
    `export ORDALO_DRIVE_C='${driveC}'`,
  ].join('\n') + '\n');
  if (state === 'killed outright') rmSync(runFolder, { recursive: true });
  if (state === 'record unwritable') mkdirSync(demo.record);
  return demo;
}

// `run.sh hand-over 1002` of that demo; its output grows as it comes, `code` is set at its end.
function handOver(demo) {
  const environment = { ...process.env };
  delete environment.ORDALO_DRIVE_C;
  const run = spawn(join(demo.root, 'scripts/run.sh'), ['hand-over', '1002'], {
    env: environment,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const result = { stdout: '', stderr: '', code: undefined };
  run.stdout.on('data', (chunk) => (result.stdout += chunk));
  run.stderr.on('data', (chunk) => (result.stderr += chunk));
  result.ended = new Promise((resolve) => run.once('close', (code) => resolve((result.code = code))));
  return result;
}

describe('run.sh hand-over', { concurrency: true }, () => {
  test('reports the patient as taken over once the running client deletes the file', async (t) => {
    const demo = handOverDemo(t);
    const run = handOver(demo);
    // The launch has ended once run.sh says so; the test then plays the running client.
    await waitFor(() => run.stdout.includes('handed to the running client') || run.code !== undefined, 10_000,
      'the launch ended');
    assert.equal(run.code, undefined, `run.sh waits for the composer:\n${run.stdout}${run.stderr}`);
    assert.deepEqual(readFileSync(demo.arguments, 'utf8').split('\n'), ['--gdt-launch', 'C:\\GDT\\norvi.gdt', '']);
    assert.equal(readFileSync(demo.handed, 'latin1'), gdtRecord('1002'), 'the record is in drive C: before the launch');
    unlinkSync(demo.record);
    assert.equal(await run.ended, 0, run.stderr);
    assert.equal(run.stdout, 'Patient 1002 handed to the running client.\nThe composer took patient 1002 over.\n');
  });

  test('says what holds a patient the composer does not take over', async (t) => {
    const demo = handOverDemo(t);
    const run = handOver(demo);
    assert.equal(await run.ended, 3, run.stderr);
    assert.equal(run.stdout, 'Patient 1002 handed to the running client.\n');
    const message = run.stderr.replace(/\s+/g, ' ');
    assert.match(message, /patient 1002 was handed over, but the composer has not taken it over within 15 s/);
    assert.match(message, /no one is signed in, GDT is not set up \(Einstellungen → Verbindung → "GDT einrichten"\),/);
    assert.match(message, /or the composer holds a draft for another patient/);
    assert.ok(existsSync(demo.record), 'the file stays for the running client');
  });

  const failingClients = [
    {
      client: 'echo gdt_launch_failed >&2; exit 1',
      // The client's own line first, then what its exit code means.
      reason: /^gdt_launch_failed\nrun\.sh hand-over: .* exit code 1 \(failure: .*\); patient 1002 was not handed over\n$/,
    },
    { client: 'exit 101', reason: /exit code 101 \(the application could not be built or started\)/ },
    { client: 'kill -TERM $$', reason: /exit code 143 \(ended by SIGTERM\)/ },
  ];
  for (const { client, reason } of failingClients) {
    test(`fails with the reason when the client's launch does (${client})`, async (t) => {
      const run = handOver(handOverDemo(t, { client }));
      assert.equal(await run.ended, 1);
      assert.match(run.stderr, reason);
      assert.equal(run.stdout, '', 'nothing claims a hand-over');
    });
  }

  const brokenDemos = [
    { state: 'none', reason: /no demo is running; start it with \.\/scripts\/run\.sh/ },
    { state: 'killed outright', reason: /no demo is running \(the last one ended without clearing up\)/ },
    { state: 'client missing', reason: /the client .*build\/src\/norvi-client is missing; build it/ },
    { state: 'record unwritable', reason: /the GDT record could not be written to .*GDT\/norvi\.gdt/ },
  ];
  for (const { state, reason } of brokenDemos) {
    test(`fails with the reason before any launch when the demo's state is: ${state}`, async (t) => {
      const demo = handOverDemo(t, { state });
      const run = handOver(demo);
      assert.equal(await run.ended, 1);
      assert.match(run.stderr, reason);
      assert.equal(run.stdout, '');
      assert.equal(existsSync(demo.arguments), false, 'the client was not started');
    });
  }
});
