// The desktop around a walk that saves files and opens links: a private session bus with a
// stand-in file-chooser portal (file-chooser-portal.py) that answers GTK's native save dialogs
// as the test says, and a URL handler that records what xdg-open was asked to open.
//
//   const desktop = await startDesktopServices();       // or ({ bus }): the portal on that bus
//   const walk = await startWalk({ ..., environment: desktop.environment });
//   desktop.answerDialogs(['/tmp/x.pdf']);  ... desktop.dialogs(), desktop.openedUrls() ...
//   after(() => desktop.close());   (resolves once the bus and the portal have ended)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const PORTAL = fileURLToPath(new URL('./file-chooser-portal.py', import.meta.url));
const START_LIMIT_MS = 10_000;

// The first line of the child's standard output that matches, within the start limit.
function firstLine(child, pattern, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), START_LIMIT_MS);
    createInterface({ input: child.stdout }).on('line', (line) => {
      const match = pattern.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${what} ended with code ${code}`));
    });
  });
}

export async function startDesktopServices({ bus: givenBus } = {}) {
  const folder = mkdtempSync(join(tmpdir(), 'ordalo-desktop-'));
  const answers = join(folder, 'answers.json');
  const record = join(folder, 'dialogs.jsonl');
  const opened = join(folder, 'opened.txt');
  writeFileSync(answers, '[]');

  // xdg-open finds no desktop environment in the walk and asks the MIME defaults for the
  // https handler: this folder's one, which appends the URL to `opened`.
  const config = join(folder, 'config');
  const applications = join(folder, 'data', 'applications');
  mkdirSync(config, { recursive: true });
  mkdirSync(applications, { recursive: true });
  const recorder = join(folder, 'record-url');
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  writeFileSync(join(applications, 'ordalo-test-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n');
  writeFileSync(join(config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/https=ordalo-test-browser.desktop\n' +
    'x-scheme-handler/http=ordalo-test-browser.desktop\n');

  const children = [];
  // Ends the bus and the portal and waits until both are gone.
  const stop = () => Promise.all(children.map((child) => {
    if (child.exitCode !== null || child.signalCode !== null) return undefined;
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), START_LIMIT_MS);
    return ended.finally(() => clearTimeout(timer));
  }));
  try {
    let address = givenBus;
    if (address === undefined) {
      const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
      children.push(bus);
      [address] = await firstLine(bus, /^unix:.+$/, 'the session bus');
    }
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
    const portal = spawn('/usr/bin/python3', [PORTAL, answers, record], { stdio: ['ignore', 'pipe', 'inherit'], env });
    children.push(portal);
    await firstLine(portal, /^portal ready$/, 'the file-chooser portal');

    return {
      environment: {
        DBUS_SESSION_BUS_ADDRESS: address,
        GTK_USE_PORTAL: '1',
        // GTK_USE_PORTAL makes GIO ask portals for proxies too, which this stand-in does not offer.
        GIO_USE_PROXY_RESOLVER: 'dummy',
        XDG_CONFIG_HOME: config,
        XDG_DATA_HOME: join(folder, 'data'),
        XDG_CURRENT_DESKTOP: '',
      },
      // The answers of the next dialogs, in order: a path, or null for a cancelled dialog.
      answerDialogs(paths) {
        writeFileSync(answers, JSON.stringify([...JSON.parse(readFileSync(answers, 'utf8')), ...paths]));
      },
      // Every dialog the portal was asked for so far.
      dialogs() {
        if (!existsSync(record)) return [];
        return readFileSync(record, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
      },
      openedUrls() {
        return existsSync(opened) ? readFileSync(opened, 'utf8').trim().split('\n').filter(Boolean) : [];
      },
      async close() {
        await stop();
        rmSync(folder, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await stop();
    rmSync(folder, { recursive: true, force: true });
    throw error;
  }
}
