// WEBKIT_INSPECTOR_SERVER and WEBKIT_INSPECTOR_HTTP_SERVER make any WebKitGTK program listen on
// a TCP port. The client drops both at start; only its test variant, started for a WebDriver
// with --automation, keeps them — which also shows that the probe would see a listener.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { endProcessGroup, PRODUCT_CLIENT, privateEnvironment, TEST_CLIENT } from './support/webdriver.mjs';

const PORT = 4321;
const LIMIT_MS = 15_000;

const CASES = [
  { client: PRODUCT_CLIENT, args: [], variable: 'WEBKIT_INSPECTOR_SERVER', listens: false },
  { client: PRODUCT_CLIENT, args: [], variable: 'WEBKIT_INSPECTOR_HTTP_SERVER', listens: false },
  { client: PRODUCT_CLIENT, args: ['--automation'], variable: 'WEBKIT_INSPECTOR_SERVER', listens: false },
  { client: TEST_CLIENT, args: [], variable: 'WEBKIT_INSPECTOR_SERVER', listens: false },
  { client: TEST_CLIENT, args: [], variable: 'WEBKIT_INSPECTOR_HTTP_SERVER', listens: false },
  { client: TEST_CLIENT, args: ['--automation'], variable: 'WEBKIT_INSPECTOR_SERVER', listens: true },
  { client: TEST_CLIENT, args: ['--automation'], variable: 'WEBKIT_INSPECTOR_HTTP_SERVER', listens: true },
];

// Whether something accepts a connection on the port now.
const accepts = (port) =>
  new Promise((resolve) => {
    const socket = connect(port, '127.0.0.1');
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });

// Whether the process has started a web process: by then its web context exists, and with it
// any inspector server it would run.
const hasWebProcess = (pid) =>
  readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .some((name) => {
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        const [, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        return Number(ppid) === pid && stat.includes('(WebKitWebProces');
      } catch {
        return false;
      }
    });

async function waitFor(check, what) {
  const deadline = Date.now() + LIMIT_MS;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what} within ${LIMIT_MS} ms`);
    await sleep(50);
  }
}

for (const { client, args, variable, listens } of CASES) {
  const name = `${client.split('/').pop()} ${args.join(' ')}`.trim();
  test(`${name} with ${variable} ${listens ? 'listens' : 'does not listen'}`, async () => {
    const home = mkdtempSync(join(tmpdir(), 'ordalo-inspector-'));
    const child = spawn(client, args, {
      env: { ...privateEnvironment(home), [variable]: `127.0.0.1:${PORT}` },
      stdio: 'ignore',
      detached: true,
    });
    try {
      if (listens) {
        await waitFor(() => accepts(PORT), 'nothing listened');
      } else {
        await waitFor(() => hasWebProcess(child.pid), 'the client started no web process');
        assert.equal(await accepts(PORT), false, `something listens on ${PORT}`);
      }
    } finally {
      await endProcessGroup(child.pid);
      rmSync(home, { recursive: true, force: true });
    }
  });
}
