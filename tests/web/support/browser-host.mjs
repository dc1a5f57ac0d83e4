// Starts the browser host — the real application on the browser-host backend — for page tests:
//
//   const host = await startBrowserHost({ assets: 'web-pages' });
//   ... host.url, await host.windows(), await host.scriptDialogs([...]) ...
//   after(() => host.close());
//
// `assets` is "web-pages" (the page-test fixtures in tests/web-pages) or "web" (the product's
// front end). The program is build/tools/browser-host/browser-host, or $ORDALO_BROWSER_HOST.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const BUILT_PROGRAM = fileURLToPath(
  new URL('../../../build/tools/browser-host/browser-host', import.meta.url),
);
const READY_LINE = /^browser-host ready (http:\/\/127\.0\.0\.1:\d+)$/;
// Guards only, so that a host that hangs fails the run instead of stalling it.
const START_LIMIT_MS = 30_000;
const STOP_LIMIT_MS = 10_000;

// Starts a program that runs the browser host and waits for its ready line: `command` with its
// arguments, in the environment `env`. `close` ends it the ordinary way, by closing its standard
// input.
export async function runHost(command, args, { env = process.env, startLimitMs = START_LIMIT_MS } = {}) {
  const child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  let errorText = '';
  child.stderr.setEncoding('utf8').on('data', (text) => {
    errorText += text;
  });
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }));
  });

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the browser host gave no ready line within ${startLimitMs} ms: ${errorText}`));
    }, startLimitMs);
    const settle = (outcome) => {
      clearTimeout(timer);
      outcome();
    };
    createInterface({ input: child.stdout }).on('line', (line) => {
      const ready = READY_LINE.exec(line);
      if (ready) {
        settle(() => resolve(ready[1]));
      }
    });
    child.once('error', (error) => {
      settle(() => reject(new Error(`cannot start ${command} (build target ordalo_browser_host_app): ${error.message}`)));
    });
    exited.then(({ code, signal }) => {
      settle(() => reject(new Error(`the browser host ended before it was ready (code ${code}, signal ${signal}): ${errorText}`)));
    });
  });

  return {
    url,
    pid: child.pid,
    // What the host wrote to standard error so far.
    errorText: () => errorText,
    // The host's windows as recorded: label, url, title, size, minSize, visible, minimized,
    // focused, and every window request in order.
    async windows() {
      const response = await fetch(`${url}/__host/windows`);
      return response.json();
    },
    // Queues the answers of the next file dialogs, in order: {dialog: 'open' | 'save', file}
    // with a path, or file null for a cancelled dialog.
    async scriptDialogs(answers) {
      const response = await fetch(`${url}/__host/dialogs`, {
        method: 'POST',
        body: JSON.stringify({ answers }),
      });
      if (!response.ok) {
        throw new Error(`the browser host refused the dialog answers: ${await response.text()}`);
      }
    },
    // The file dialogs shown so far: dialog, window, filter and the file it gave (or error).
    async dialogs() {
      const response = await fetch(`${url}/__host/dialogs`);
      return response.json();
    },
    // Closing standard input ends the application the ordinary way.
    async close() {
      if (child.exitCode !== null || child.signalCode !== null) {
        return;
      }
      const timer = setTimeout(() => child.kill('SIGKILL'), STOP_LIMIT_MS);
      child.stdin.end();
      await exited;
      clearTimeout(timer);
    },
  };
}

// `env` replaces the host's environment; `wrapper` is a command the host runs under, its last
// arguments being the host program and its own arguments (for example a private session bus).
export async function startBrowserHost({ assets = 'web-pages', env = process.env, wrapper = [] } = {}) {
  const program = process.env.ORDALO_BROWSER_HOST ?? BUILT_PROGRAM;
  const [command, ...args] = [...wrapper, program, '--assets', assets];
  return runHost(command, args, { env });
}
