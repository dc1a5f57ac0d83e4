// `save_avv_pdf` with a 32 MiB PDF, the largest a page may pass, from a page in the real window
// through the product's bridge: the time from the call to its answer (the save dialog answered
// at once by the stand-in portal), and the peak memory growth of the native process beside the
// length of the base64 text. Target: growth at most 3 × the text. Run by bench/run-pdf-saving.sh.
//
//   node bench/pdf-saving.mjs [--runs N]
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startDesktopServices } from '../tests/e2e/support/desktop-services.mjs';
import { processesInGroup, startWalk } from '../tests/e2e/support/webdriver.mjs';

const PDF_BYTES = 32 * 1024 * 1024;
const { values: options } = parseArgs({ options: { runs: { type: 'string', default: '5' } } });
const runs = Number(options.runs);

// kB figures of /proc/<pid>/status.
const memory = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status)[1]) * 1024;
  return { rss: field('VmRSS'), peak: field('VmHWM') };
};

const folder = mkdtempSync(join(tmpdir(), 'ordalo-bench-pdf-'));
const desktop = await startDesktopServices();
const walk = await startWalk({ assets: 'web-pages', page: 'status.html', environment: desktop.environment });
try {
  const client = processesInGroup(walk.group).find(({ command }) => command.startsWith('norvi-client'));
  if (!client) throw new Error('the client process was not found');

  // The document is made in the page, as the page would have it from the server: base64 text and
  // its digest, kept on window so that only the call is timed.
  const textLength = await walk.execute(`
    const bytes = new Uint8Array(arguments[0]);
    bytes.set(new TextEncoder().encode('%PDF-1.7\\n'));
    for (let i = 10; i < bytes.length; i += 1) bytes[i] = (i * 31) & 0xff;
    let text = '';
    for (let i = 0; i < bytes.length; i += 3 * 8192) {
      text += btoa(String.fromCharCode.apply(null, bytes.subarray(i, i + 3 * 8192)));
    }
    window.__pdf = text;
    window.__digest = null;
    crypto.subtle.digest('SHA-256', bytes).then((digest) => {
      window.__digest = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
    });
    return text.length;`, [PDF_BYTES]);
  await walk.waitFor(() => walk.execute('return window.__digest'), { what: 'the digest' });

  const results = [];
  for (let run = 0; run < runs; run += 1) {
    const file = join(folder, `run-${run}.pdf`);
    desktop.answerDialogs([file]);
    // Peak resident size counts from here: writing 5 to clear_refs resets VmHWM.
    writeFileSync(`/proc/${client.pid}/clear_refs`, '5');
    const before = memory(client.pid);
    await walk.execute(`
      window.__outcome = undefined;
      const started = performance.now();
      window.__ORDALO__.core.invoke('save_avv_pdf', { base64: window.__pdf, sha256: window.__digest }).then(
        (value) => { window.__outcome = { value, ms: performance.now() - started }; },
        (rejected) => { window.__outcome = { rejected, ms: performance.now() - started }; });`);
    const outcome = await walk.waitFor(() => walk.execute('return window.__outcome ?? null'),
      { limit: 120_000, what: 'the answer' });
    const after = memory(client.pid);
    if (!outcome.value?.saved || statSync(file).size !== PDF_BYTES) {
      throw new Error(`the save failed: ${JSON.stringify(outcome)}`);
    }
    rmSync(file);
    results.push({ ms: outcome.ms, growth: after.peak - before.rss });
  }

  const mib = (bytes) => (bytes / 1024 / 1024).toFixed(1);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  console.log(`save_avv_pdf, ${mib(PDF_BYTES)} MiB PDF as ${textLength} characters of base64 (${mib(textLength)} MiB), ${runs} runs`);
  console.log('run  call→answer ms  peak growth MiB  growth / text');
  results.forEach(({ ms, growth }, run) => {
    console.log(`${String(run + 1).padStart(3)}  ${ms.toFixed(0).padStart(14)}  ${mib(growth).padStart(15)}  ${(growth / textLength).toFixed(2).padStart(13)}`);
  });
  const worst = Math.max(...results.map(({ growth }) => growth / textLength));
  console.log(`median ${median(results.map(({ ms }) => ms)).toFixed(0)} ms; worst growth ${worst.toFixed(2)} × the text (target ≤ 3)`);
  process.exitCode = worst <= 3 ? 0 : 1;
} finally {
  await walk.close();
  desktop.close();
  rmSync(folder, { recursive: true, force: true });
}
