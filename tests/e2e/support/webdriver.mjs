// A small WebDriver client for the real-window walks: WebKitWebDriver drives the client's test
// variant (norvi-client-automation) in the X server of the run, plain fetch does the talking.
//
//   const walk = await startWalk({ assets: 'web-pages', page: 'status.html' });
//   after(() => walk.close());
//   const status = await walk.find('#status');
//   await walk.waitFor(async () => (await walk.text(status)) !== '');
//   await walk.saveScreenshot('status');
//
// `assets` is a front end of the test variant ("web", the product's, by default; "web-pages",
// the page-test fixtures), `page` an asset path the window opens after the session started (the
// window first shows the page it opens by itself), `environment` further variables for the driver
// and the client it starts (a session bus, ProgramData). Run inside ./scripts/run-e2e-tests: a
// network namespace and a private X server of the file's own.
//
// Every walk owns its driver, its client and a fresh home folder; `close` ends the session and
// every process of the walk, and removes the folder.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
const BUILD = resolve(ROOT, process.env.BUILD_DIR ?? 'build');
export const TEST_CLIENT = join(BUILD, 'tools/automation-client/norvi-client-automation');
export const PRODUCT_CLIENT = join(BUILD, 'src/norvi-client');
export const ARTIFACTS = join(ROOT, 'test-artifacts/e2e');
export const APP_ORIGIN = 'ordalo://localhost';
const DRIVER = 'WebKitWebDriver';
// The W3C key under which an element reference travels.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// Guards, so that a hanging driver or client fails the walk instead of stalling the run. A session
// request for a program that never hands itself over never answers, hence its own limit.
const DRIVER_READY_LIMIT_MS = 10_000;
const SESSION_LIMIT_MS = 30_000;
const COMMAND_LIMIT_MS = 15_000;
// How long finding an element waits for it to appear: a view's module may draw its controls after
// the view shows, later on a busy machine. Below the command limit, so a miss is told as one.
const FIND_LIMIT_MS = 10_000;
const STOP_LIMIT_MS = 5_000;
// A fading overlay scrollbar (shown after the page's height changes) takes about two seconds.
const STILL_LIMIT_MS = 15_000;
// The errors of an execute whose result the driver lost: while the page was busy, or because the
// page left (a reload, a navigation) before the script's answer came.
const LOST_RESULT = /Could not parse script result|Callback was not called before the unload event/;

export class WebDriverError extends Error {
  constructor(command, error, message) {
    super(`${command}: ${error}: ${message}`);
    this.error = error;
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve, reject) => server.listen(0, '127.0.0.1', resolve).once('error', reject));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The processes of a process group, read from /proc, with their parents: the driver, the client
// it started and the client's web processes.
export function processesInGroup(group) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue; // ended meanwhile
    }
    // "pid (comm) state ppid pgrp …"; comm may hold blanks and parentheses.
    const close = stat.lastIndexOf(')');
    const [state, ppid, pgrp] = stat.slice(close + 2).split(' ');
    if (Number(pgrp) === group && state !== 'Z') {
      found.push({ pid: Number(name), ppid: Number(ppid), command: stat.slice(stat.indexOf('(') + 1, close) });
    }
  }
  return found;
}

// Ends every process of the group: politely first, then for sure. Returns once none is left.
export async function endProcessGroup(group) {
  const signalGroup = (signal) => {
    try {
      process.kill(-group, signal);
    } catch {
      // the group is gone already
    }
  };
  signalGroup('SIGTERM');
  const deadline = Date.now() + STOP_LIMIT_MS;
  while (processesInGroup(group).length > 0 && Date.now() < deadline) {
    await sleep(50);
  }
  signalGroup('SIGKILL');
  while (processesInGroup(group).length > 0) {
    await sleep(50);
  }
}

// The environment of a client (or of the driver that starts it) with its own home, data,
// cache and runtime folders under `home`: its single-instance socket and web-view data meet no
// other client's. Without a session bus of the walk's own (`environment` of startWalk), the
// client gets an address where none listens: with a display and no address, GLib would start
// `dbus-launch` to make a bus, and that child of the client, named as the client until it runs
// the program (or fails to, where dbus-x11 is not installed), looks like a second client.
export function privateEnvironment(home) {
  const environment = { ...process.env };
  // Screenshots hang with either of these; the walks need the engine's usual drawing.
  delete environment.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete environment.WEBKIT_DISABLE_DMABUF_RENDERER;
  const runtime = join(home, 'run');
  mkdirSync(runtime, { mode: 0o700, recursive: true });
  // Screenshots are taken until two in a row agree: a blinking caret would keep a slow machine
  // from ever seeing two alike.
  const gtkConfig = join(home, 'config', 'gtk-3.0');
  mkdirSync(gtkConfig, { recursive: true });
  writeFileSync(join(gtkConfig, 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  return {
    ...environment,
    HOME: home,
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}`,
    // No accessibility bus in the walks: GTK would wait for one.
    NO_AT_BRIDGE: '1',
  };
}

class Driver {
  static async start(home, environment = {}) {
    const port = await freePort();
    // A group of its own, so that the client it starts and the client's web processes can be
    // ended together whatever state the session is in.
    const child = spawn(DRIVER, [`--port=${port}`], {
      env: { ...privateEnvironment(home), ...environment },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    child.stderr.setEncoding('utf8').on('data', (text) => {
      driver.log += text;
    });
    await driver.#waitUntilReady();
    return driver;
  }

  constructor(child, url) {
    this.child = child;
    this.url = url;
    this.log = '';
    this.exited = new Promise((resolve) => {
      child.once('exit', resolve);
      // A program that cannot be started ends without an exit event.
      child.once('error', (error) => {
        this.spawnError = error;
        resolve();
      });
    });
  }

  async #waitUntilReady() {
    const deadline = Date.now() + DRIVER_READY_LIMIT_MS;
    let lastError;
    while (Date.now() < deadline) {
      if (this.spawnError) {
        throw new Error(`cannot start ${DRIVER} (Debian's webkit2gtk-driver, scripts/install-deps): ${this.spawnError.message}`);
      }
      if (this.child.exitCode !== null) {
        throw new Error(`${DRIVER} ended at start (code ${this.child.exitCode}): ${this.log}`);
      }
      try {
        const status = await this.request('GET', '/status', undefined, 1_000);
        if (status.ready) return;
      } catch (error) {
        lastError = error;
      }
      await sleep(50);
    }
    throw new Error(`${DRIVER} was not ready within ${DRIVER_READY_LIMIT_MS} ms: ${lastError?.message}`);
  }

  async request(method, path, body, limit = COMMAND_LIMIT_MS) {
    const command = `${method} ${path}`;
    let response;
    try {
      response = await fetch(`${this.url}${path}`, {
        method,
        headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: AbortSignal.timeout(limit),
      });
    } catch (error) {
      const reason = error.name === 'TimeoutError' ? `no answer within ${limit} ms` : error.message;
      throw new WebDriverError(command, 'no answer', reason);
    }
    const answer = await response.json().catch(() => ({}));
    if (!response.ok || answer.value?.error) {
      throw new WebDriverError(command, answer.value?.error ?? `HTTP ${response.status}`, answer.value?.message ?? '');
    }
    return answer.value;
  }

  // Ends the driver and everything it started; waits until the whole group is gone.
  async stop() {
    if (this.child.pid !== undefined) await endProcessGroup(this.child.pid);
    await this.exited;
  }
}

class Walk {
  constructor(driver, session, home, ownsHome) {
    this.driver = driver;
    this.session = session;
    this.home = home;
    this.ownsHome = ownsHome;
  }

  get group() {
    return this.driver.child.pid;
  }

  #call(method, path, body) {
    return this.driver.request(method, `/session/${this.session}${path}`, body);
  }

  // Opens an asset page of the window's front end ("status.html") or any URL; returns when the
  // page has loaded.
  async open(page) {
    const url = /^[a-z]+:/.test(page) ? page : `${APP_ORIGIN}/${page}`;
    await this.#call('POST', '/url', { url });
  }

  url() {
    return this.#call('GET', '/url');
  }

  title() {
    return this.#call('GET', '/title');
  }

  // The window's outer rectangle: x, y, width, height.
  windowRect() {
    return this.#call('GET', '/window/rect');
  }

  async find(selector) {
    const found = await this.#call('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT];
  }

  async click(element) {
    await this.#call('POST', `/element/${element}/click`, {});
  }

  // Types the text into the element as key strokes.
  async type(element, text) {
    await this.#call('POST', `/element/${element}/value`, { text });
  }

  text(element) {
    return this.#call('GET', `/element/${element}/text`);
  }

  property(element, name) {
    return this.#call('GET', `/element/${element}/property/${name}`);
  }

  // Runs a function body in the page; `args` become its arguments.
  execute(script, args = []) {
    return this.#call('POST', '/execute/sync', { script, args });
  }

  // The text of the first element that matches, or null.
  textOf(selector) {
    return this.execute('return document.querySelector(arguments[0])?.textContent ?? null;', [selector]);
  }

  // Asks until `check` answers truthy, then returns that answer. WebKit's driver loses a script's
  // result now and then while the page is busy or leaves (LOST_RESULT); such an answer counts as
  // not yet, and a wait that runs out names it.
  async waitFor(check, { limit = COMMAND_LIMIT_MS, what = 'the condition' } = {}) {
    const deadline = Date.now() + limit;
    let lost = null;
    for (;;) {
      let answer;
      try {
        answer = await check();
      } catch (error) {
        if (!LOST_RESULT.test(error.message)) throw error;
        lost = error;
      }
      if (answer) return answer;
      if (Date.now() > deadline) {
        throw new Error(`${what} did not hold within ${limit} ms${lost ? ` (last lost answer: ${lost.message})` : ''}`);
      }
      await sleep(50);
    }
  }

  // The viewport as PNG bytes, taken until two in a row are the same: the first can be a frame
  // behind the page, and a scrollbar may still be fading.
  async screenshot() {
    const deadline = Date.now() + STILL_LIMIT_MS;
    let previous = Buffer.from(await this.#call('GET', '/screenshot'), 'base64');
    for (;;) {
      const current = Buffer.from(await this.#call('GET', '/screenshot'), 'base64');
      if (current.equals(previous)) return current;
      if (Date.now() > deadline) {
        mkdirSync(ARTIFACTS, { recursive: true });
        writeFileSync(join(ARTIFACTS, `unsteady-${process.pid}-a.png`), previous);
        writeFileSync(join(ARTIFACTS, `unsteady-${process.pid}-b.png`), current);
        throw new Error(`the window did not hold still within ${STILL_LIMIT_MS} ms`);
      }
      previous = current;
    }
  }

  // Keeps a screenshot as a test artefact, test-artifacts/e2e/<name>.png; returns its path.
  async saveScreenshot(name) {
    const png = await this.screenshot();
    mkdirSync(ARTIFACTS, { recursive: true });
    const path = join(ARTIFACTS, `${name}.png`);
    writeFileSync(path, png);
    return path;
  }

  // Ends the session (which closes the window and so the client), then every process of the
  // walk. Safe to call twice.
  async close() {
    if (this.closed) return;
    this.closed = true;
    try {
      await this.endSession();
    } finally {
      await this.driver.stop();
      if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
    }
  }

  // Ends every process of the walk at once without ending the session, which a client killed by
  // the walk itself can no longer end. A home of the walk's own goes, as with close.
  async abandon() {
    if (this.closed) return;
    this.closed = true;
    this.session = null;
    await this.driver.stop();
    if (this.ownsHome) rmSync(this.home, { recursive: true, force: true });
  }

  async endSession() {
    if (this.session === null) return;
    const session = this.session;
    this.session = null;
    await this.driver.request('DELETE', `/session/${session}`);
  }
}

// `clientArgs` go to the test variant before the client's own arguments. A `home` of the
// caller's (a client started again on the data of an earlier one) stays when the walk closes.
export async function startWalk({ assets = 'web', page, environment, clientArgs = [], home: given } = {}) {
  const home = given ?? mkdtempSync(join(tmpdir(), 'ordalo-walk-'));
  let driver;
  try {
    driver = await Driver.start(home, environment);
    const args = ['--assets', assets, ...clientArgs, '--automation'];
    const capabilities = {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: TEST_CLIENT, args } } },
    };
    const session = await driver.request('POST', '/session', capabilities, SESSION_LIMIT_MS);
    const walk = new Walk(driver, session.sessionId, home, given === undefined);
    await driver.request('POST', `/session/${session.sessionId}/timeouts`, { implicit: FIND_LIMIT_MS });
    if (page) await walk.open(page);
    return walk;
  } catch (error) {
    await driver?.stop();
    if (given === undefined) rmSync(home, { recursive: true, force: true });
    if (driver?.log) error.message += `\n${DRIVER} said: ${driver.log}`;
    throw error;
  }
}
