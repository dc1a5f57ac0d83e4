// The end-to-end figure of `connector_request` as a page makes the call: the product's bridge
// script in a page (Chromium, over the browser host's channel in place of WebKit's), the real
// dispatcher and proxy, the saved connection read from the Secret Service on every request, and
// the simulator; beside the plain libcurl floors (a fresh and a kept-alive connection) that
// bench_connector_request measured just before in the same session. Run by bench/run-connector-request.sh under scripts/with-simulator.
//
//   node bench/connector-e2e.mjs --floor FILE [--count N]
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startBrowserHost } from '../tests/web/support/browser-host.mjs';
import { invokeIn, openPage } from '../tests/web/support/chromium.mjs';
import { simulator } from '../tests/web/support/simulator.mjs';

const WARM_UP = 50;
const TOKEN = '5'.repeat(64);
const PROBES = [
  { name: 'GET', path: '/v1/registration/options', data: undefined },
  { name: 'POST', path: '/v1/registration/email-challenge', data: { email: 'praxis@example.de' } },
];

const { values: options } = parseArgs({
  options: { floor: { type: 'string' }, count: { type: 'string', default: '1000' } },
});
const count = Number(options.count);
const floor = JSON.parse(readFileSync(options.floor, 'utf8'));
const sim = simulator();
if (!sim || !(count > 0)) {
  console.error('usage (under scripts/with-simulator): node bench/connector-e2e.mjs --floor FILE [--count N]');
  process.exit(2);
}

// Median and 99th percentile in µs, ranked as bench_connector_request ranks them.
function figures(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const n = sorted.length;
  const median = n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return { median, p99: sorted[Math.max(Math.ceil(0.99 * n), 1) - 1] };
}

// Median and 99th percentile of `count` calls after the warm-up, timed in the page around the
// promise the page itself awaits.
async function timeInPage(page, name, args) {
  const samples = await page.evaluate(async ({ name, args, calls }) => {
    const invoke = window.__ORDALO__.core.invoke;
    const times = [];
    for (let i = 0; i < calls; i += 1) {
      const started = performance.now();
      await invoke(name, args);
      times.push((performance.now() - started) * 1000);
    }
    return times;
  }, { name, args, calls: WARM_UP + count });
  return figures(samples.slice(WARM_UP));
}

const folder = mkdtempSync(path.join(tmpdir(), 'ordalo-bench-'));
const host = await startBrowserHost({ assets: 'web-pages' });
const { page, browser } = await openPage(host, 'status.html');
try {
  // The connection is saved as a user saves it: imported from a file, into the Secret Service.
  await sim.acceptTokens([TOKEN]);
  const file = path.join(folder, 'praxis.norvi');
  writeFileSync(file, JSON.stringify({ endpoint: sim.endpoint, token: TOKEN, ca_pem: sim.caPem }));
  await host.scriptDialogs([{ dialog: 'open', file }]);
  const imported = await invokeIn(page, 'import_connector');
  if (!imported.value) {
    throw new Error(`the import failed: ${imported.error}`);
  }

  console.log(`\nconnector_request end to end (page → bridge → dispatcher → proxy with the Secret ` +
    `Service → simulator), ${count} of each\n`);
  console.log(`${''.padEnd(11)} ${'floor med'.padStart(12)} ${'e2e med'.padStart(12)} ` +
    `${'floor p99'.padStart(12)} ${'e2e p99'.padStart(12)} ${'med ×'.padStart(9)} ${'p99 ×'.padStart(9)}`);
  for (const probe of PROBES) {
    await sim.script({ path: probe.path, method: probe.name, status: 200, body: { ok: true }, times: 1e6 });
    const args = probe.data === undefined ? { path: probe.path } : { path: probe.path, data: probe.data };
    const e2e = await timeInPage(page, 'connector_request', args);
    const us = (value) => `${value.toFixed(0).padStart(9)} µs`;
    for (const reuse of ['fresh', 'kept']) {
      const base = floor[probe.name][reuse];
      console.log(`${probe.name.padEnd(4)} ${reuse.padEnd(6)} ${us(base.median)} ${us(e2e.median)} ${us(base.p99)} ${us(e2e.p99)} ` +
        `${(e2e.median / base.median).toFixed(2).padStart(8)}× ${(e2e.p99 / base.p99).toFixed(2).padStart(8)}×`);
    }
  }
  // What the bridge and the dispatcher cost without the proxy, for telling the parts apart.
  const bridge = await timeInPage(page, 'desktop_status', {});
  console.log(`\nbridge and dispatcher alone (desktop_status): median ${bridge.median.toFixed(0)} µs, ` +
    `p99 ${bridge.p99.toFixed(0)} µs`);
  console.log('no target: the page\'s clock counts in steps of 0.1 ms, and the browser host\'s ' +
    'channel is HTTP on loopback where the product has WebKit\'s message channel');
} finally {
  await browser.close();
  await host.close();
  rmSync(folder, { recursive: true, force: true });
}
