// The update check of the real client against the update-server simulator: a newer signed
// release is downloaded with visible progress, verified, put in place of the client's package
// and started; after a failed attempt, the next start waits 24 hours.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startWalk } from './support/webdriver.mjs';
import { startUpdateServer } from './support/update-server.mjs';

let server;
let folder;
before(async () => {
  server = await startUpdateServer();
  folder = mkdtempSync(join(tmpdir(), 'ordalo-update-walk-'));
});
after(async () => {
  await server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const readStatus = (walk) => walk.execute("return window.__ORDALO__.core.invoke('desktop_status', {})");

// The update status once it has reached the phase.
const phaseReached = (walk, phase) => walk.waitFor(async () => {
  const status = await readStatus(walk);
  return status.phase === phase ? status : null;
}, { what: `the update phase ${phase}` });

// Client arguments that point the update check of the test variant at the simulator.
function updateArguments(name) {
  const installed = join(folder, `${name}.AppImage`);
  writeFileSync(installed, 'the running package\n', { mode: 0o755 });
  const settings = join(folder, `${name}.json`);
  writeFileSync(settings, JSON.stringify({
    primary: server.primary,
    legacy: server.legacy,
    ca: server.caFile,
    pubkey: server.pubkey,
    dataFolder: join(folder, name, 'de.norvi.client'),
    package: installed,
  }));
  return { installed, clientArgs: ['--update-settings', settings] };
}

// A release whose package is a small program that notes its start next to itself, padded so
// that its download takes several seconds.
function releaseProgram() {
  const program = join(folder, 'release-program');
  const padding = `${'#'.repeat(79)}\n`.repeat(6000);
  writeFileSync(program, `#!/bin/sh\necho started > "$0.started"\n${padding}`);
  return program;
}

async function closeQuietly(walk) {
  try {
    await walk.close();
  } catch {
    // The client has been replaced by its new package: there is no session left to end.
  }
}

test('a newer release is downloaded with growing progress, installed over the package and started', async () => {
  const program = releaseProgram();
  await server.reset();
  await server.publish({ version: '26.12.4', packageFile: program, chunkSize: 16384, chunkDelayMs: 250 });
  const { installed, clientArgs } = updateArguments('install');
  // The client opens start.html itself; the download has begun by the time the session stands.
  const walk = await startWalk({ clientArgs });
  const progress = [];
  const started = `${installed}.started`;
  try {
    // Until the new package has started: a reading the driver loses on a busy machine, or one
    // after the client was replaced, is no reading.
    for (let i = 0; i < 400 && !existsSync(started); i += 1) {
      const status = await readStatus(walk).catch(() => null);
      if (status?.phase === 'downloading') {
        progress.push(status.downloaded);
        // The overlay changes with every chunk, so a still screenshot may not come before the
        // download ends; it is kept when it does.
        if (progress.length === 5) await walk.saveScreenshot('update-overlay-downloading').catch(() => {});
      }
      if (status && status.phase !== 'checking' && status.phase !== 'downloading' && status.phase !== 'installing') {
        assert.fail(`the update ended in ${status.phase}: ${status.message}`);
      }
      await sleep(50);
    }
  } finally {
    // Closing the walk ends its whole process group, the started package included.
    await closeQuietly(walk);
  }
  assert.ok(new Set(progress).size >= 3, `progress in steps: ${progress}`);
  assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'progress never goes back');
  assert.ok(existsSync(started), 'the new package was started');
  assert.deepEqual(readFileSync(installed), readFileSync(program));
});

test('a release whose signature does not verify is not installed, and the next start waits', async () => {
  await server.reset();
  await server.publish({ version: '26.12.5', size: 100000 });
  await server.fault({ origin: 'primary', on: 'package', kind: 'bad-signature' });
  const { installed, clientArgs } = updateArguments('refused');

  const first = await startWalk({ page: 'start.html', clientArgs });
  try {
    const failed = await phaseReached(first, 'failed');
    assert.equal(failed.message,
      'Update nicht installiert. Die bisherige Version bleibt verfügbar; automatischer Versuch nach 24 Stunden.');
    await first.saveScreenshot('update-failed');
  } finally {
    await first.close();
  }
  assert.equal(readFileSync(installed, 'utf8'), 'the running package\n');

  await server.reset();
  const second = await startWalk({ page: 'start.html', clientArgs });
  try {
    const deferred = await phaseReached(second, 'deferred');
    assert.equal(deferred.message, 'Fehlgeschlagenes Update: erneuter automatischer Versuch frühestens nach 24 Stunden.');
    assert.deepEqual((await server.requests()).map((request) => request.path), ['/updates/stable/latest.json']);
  } finally {
    await second.close();
  }
});
