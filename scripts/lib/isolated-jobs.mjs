// Runs test jobs side by side, each in an environment of its own (scripts/with-simulator: a
// network namespace, a practice-server simulator and a Secret Service), and sums their results:
//
//   const outcome = await runJobs(jobs, { concurrency: defaultConcurrency() });
//   process.exitCode = outcome.failed > 0 ? 1 : 0;
//
// A job is {name, command, args, count(output), showOutput}: `count` reads the job's own
// output (and its exit code) into {passed, failed, skipped}; a job that ends without a result,
// or is still running after the time limit, counts as one failure. Each job's output is held and
// printed whole when it ends (never interleaved with another's): always, or only when it failed
// (`showOutput: 'failures'`). Each slot of jobs keeps to cores of its own. The closing line counts
// every test of every job.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';

// A guard, so that a job that hangs (a handle left open, a stuck browser) fails the run instead
// of stalling it. The longest page-test file takes about two minutes on a loaded machine.
const JOB_LIMIT_MS = Number(process.env.ORDALO_TEST_JOB_LIMIT_MS ?? 15 * 60_000);
const STOP_LIMIT_MS = 10_000;

// Half the cores the run may use, at least one: a page-test job keeps Chromium, the browser host
// and the simulator busy at once, and two jobs per core made each of them slower than serial.
// ORDALO_TEST_JOBS overrides it.
export function defaultConcurrency() {
  const asked = Number.parseInt(process.env.ORDALO_TEST_JOBS ?? '', 10);
  if (Number.isSafeInteger(asked) && asked > 0) {
    return asked;
  }
  return Math.max(1, Math.floor(availableParallelism() / 2));
}

// The summary node's TAP reporter closes a run with ("# pass 12" …), or null when it is missing.
export function countTap(output) {
  const count = (key) => {
    const found = new RegExp(`^# ${key} (\\d+)$`, 'm').exec(output);
    return found ? Number(found[1]) : null;
  };
  const [pass, fail, cancelled, skipped, todo] = ['pass', 'fail', 'cancelled', 'skipped', 'todo'].map(count);
  if (pass === null || fail === null) {
    return null;
  }
  return { passed: pass, failed: fail + (cancelled ?? 0), skipped: (skipped ?? 0) + (todo ?? 0) };
}

const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;

// The cores this run may use, as the kernel lists them ("0-3,6").
function allowedCores() {
  const listed = /^Cpus_allowed_list:\s*(\S+)$/m.exec(readFileSync('/proc/self/status', 'utf8'))?.[1] ?? '';
  return listed.split(',').filter(Boolean).flatMap((range) => {
    const [first, last = first] = range.split('-').map(Number);
    return Array.from({ length: last - first + 1 }, (_, offset) => first + offset);
  });
}

// The cores of each of `count` job slots: the run's cores in neighbouring groups of (nearly) equal
// size, or null for every slot when there are fewer cores than slots. A job kept on its own few
// cores took a quarter less CPU than one whose browser, host and simulator moved across all of
// them: every change of a process's memory map interrupts each core it has run on.
function coreGroups(count) {
  const cores = allowedCores();
  if (cores.length < count) {
    return Array(count).fill(null);
  }
  return Array.from({ length: count }, (_, slot) =>
    cores.slice(Math.floor((slot * cores.length) / count), Math.floor(((slot + 1) * cores.length) / count)));
}

// Signals the job's whole process group (the wrapper, the simulator, browsers and hosts).
function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {
    // The group has ended already.
  }
}

function runOne(job, running, cores) {
  const started = Date.now();
  return new Promise((resolve) => {
    const [command, args] = cores === null
      ? [job.command, job.args]
      : ['taskset', ['--cpu-list', cores.join(','), job.command, ...job.args]];
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    running.add(child);
    let output = '';
    const collect = (chunk) => {
      output += chunk;
    };
    child.stdout.setEncoding('utf8').on('data', collect);
    child.stderr.setEncoding('utf8').on('data', collect);
    let timedOut = false;
    const limit = setTimeout(() => {
      timedOut = true;
      signalGroup(child, 'SIGTERM');
      setTimeout(() => signalGroup(child, 'SIGKILL'), STOP_LIMIT_MS).unref();
    }, JOB_LIMIT_MS);
    child.once('error', (error) => {
      output += `cannot start ${job.command}: ${error.message}\n`;
    });
    child.once('close', (code, signal) => {
      clearTimeout(limit);
      running.delete(child);
      // Whatever the job left behind in its group ends with it.
      signalGroup(child, 'SIGKILL');
      const counted = timedOut ? null : job.count(output, code);
      const problem = timedOut
        ? `still running after ${seconds(JOB_LIMIT_MS)}; ended`
        : counted === null
          ? `ended (code ${code}, signal ${signal}) without a result`
          : counted.failed === 0 && code !== 0
            ? `ended with code ${code} although no test failed`
            : null;
      const result = problem === null ? counted : { passed: counted?.passed ?? 0, failed: (counted?.failed ?? 0) + 1, skipped: counted?.skipped ?? 0 };
      resolve({ name: job.name, ms: Date.now() - started, output, problem, ...result });
    });
  });
}

function report(job, result) {
  const ok = result.failed === 0;
  const counts = `${result.passed} passed, ${result.failed} failed, ${result.skipped} skipped`;
  const lines = [`${ok ? 'ok  ' : 'FAIL'} ${result.name} (${counts}; ${seconds(result.ms)})`];
  if (!ok || job.showOutput !== 'failures') {
    lines.push(result.output.trimEnd());
  }
  if (result.problem) {
    lines.push(`${result.name}: ${result.problem}`);
  }
  process.stdout.write(`${lines.join('\n')}\n`);
}

export async function runJobs(jobs, { concurrency }) {
  const started = Date.now();
  const running = new Set();
  const stopAll = (signal) => {
    for (const child of running) {
      signalGroup(child, signal);
    }
  };
  // An interrupted run starts no further job, ends the running ones and exits as interrupted.
  let interruption = null;
  const interrupted = (code) => () => {
    interruption = code;
    stopAll('SIGTERM');
    setTimeout(() => {
      stopAll('SIGKILL');
      process.exit(code);
    }, STOP_LIMIT_MS).unref();
  };
  process.once('SIGINT', interrupted(130));
  process.once('SIGTERM', interrupted(143));

  const results = [];
  const queue = [...jobs];
  const slots = coreGroups(Math.min(concurrency, jobs.length));
  const pinned = slots[0] === null ? '' : ` on the cores ${slots.map((cores) => cores.join(',')).join(' | ')}`;
  console.log(`${jobs.length} jobs, ${slots.length} at a time${pinned}`);
  const worker = async (cores) => {
    for (let job = queue.shift(); job !== undefined && interruption === null; job = queue.shift()) {
      const result = await runOne(job, running, cores);
      report(job, result);
      results.push(result);
    }
  };
  await Promise.all(slots.map(worker));
  if (interruption !== null) {
    process.exit(interruption);
  }

  const total = { passed: 0, failed: 0, skipped: 0 };
  for (const result of results) {
    for (const key of Object.keys(total)) {
      total[key] += result[key];
    }
  }
  const failedJobs = results.filter((result) => result.failed > 0).map((result) => result.name);
  if (failedJobs.length > 0) {
    console.log(`failed: ${failedJobs.join(', ')}`);
  }
  console.log(`${total.passed} passed, ${total.failed} failed, ${total.skipped} skipped (${jobs.length} jobs in ${seconds(Date.now() - started)})`);
  return total;
}
