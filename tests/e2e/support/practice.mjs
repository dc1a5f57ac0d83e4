// A practice for the real-window walks: the practice-server simulator with the demo practice
// (scenarios/demo.json) as this PC's server (ProgramData holds its access token and trust
// certificate), a session bus with an unlocked Secret Service for the saved connection, a
// private interface so that the LAN search runs, the demo T2med workstation folder, and drive C:
// with the folder of the GDT hand-over (`handOverFile`). Runs in
// the network namespace of ./scripts/run-e2e-tests.
//
//   const practice = await startPractice();    // or startPractice({ scenario }): another world
//                                               // for the demo practice's users and workstation
//   const walk = await startWalk({ environment: practice.environment });
//   after(() => practice.close());
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { until } from '../../web/support/until.mjs';

const SIMULATOR = fileURLToPath(new URL('../../../tools/connector-sim/server.mjs', import.meta.url));
const SCENARIOS = fileURLToPath(new URL('../../../tools/connector-sim/scenarios/', import.meta.url));
const CONTROL = 'http://127.0.0.1:4100/__sim';
const INTERFACE = 'nvwalk0';
const START_LIMIT_MS = 30_000;


const ended = (child) => new Promise((resolve) => {
  if (child.exitCode !== null || child.signalCode !== null) resolve();
  else child.once('exit', resolve);
});

export async function startPractice({ scenario } = {}) {
  const work = mkdtempSync(join(tmpdir(), 'ordalo-practice-'));
  const children = [];
  const close = async () => {
    for (const child of children.reverse()) {
      child.kill();
      await ended(child);
    }
    execFileSync('ip', ['link', 'del', INTERFACE], { stdio: 'ignore' });
    rmSync(work, { recursive: true, force: true });
  };
  try {
    execFileSync('ip', ['link', 'add', INTERFACE, 'type', 'veth', 'peer', 'name', `${INTERFACE}p`]);
    execFileSync('ip', ['addr', 'add', '10.99.9.1/24', 'dev', INTERFACE]);
    execFileSync('ip', ['link', 'set', INTERFACE, 'up']);
    execFileSync('ip', ['link', 'set', `${INTERFACE}p`, 'up']);

    const home = join(work, 'home');
    mkdirSync(home, { mode: 0o700 });
    const bus = spawn('dbus-daemon', ['--session', '--nofork', `--address=unix:path=${join(work, 'bus')}`, '--print-address=1'],
      { stdio: ['ignore', 'pipe', 'ignore'] });
    children.push(bus);
    const address = await new Promise((resolve, reject) => {
      createInterface({ input: bus.stdout }).once('line', resolve);
      bus.once('exit', () => reject(new Error('dbus-daemon ended')));
    });
    // A newline unlocks a new login keyring with an empty password.
    const keyring = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: address },
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    children.push(keyring);
    keyring.stdin.end('\n');

    const simDir = join(work, 'sim');
    const scenarioFile = scenario === undefined ? join(SCENARIOS, 'demo.json') : join(work, 'scenario.json');
    if (scenario !== undefined) writeFileSync(scenarioFile, JSON.stringify(scenario));
    const simulator = spawn(process.execPath, [SIMULATOR, '--state-dir', simDir, '--scenario', scenarioFile],
      { stdio: 'ignore' });
    children.push(simulator);
    await until(() => existsSync(join(simDir, 'ready.json')), 'the simulator ready', { limitMs: START_LIMIT_MS });

    const token = execFileSync('openssl', ['rand', '-hex', '32'], { encoding: 'utf8' }).trim();
    const configured = await fetch(`${CONTROL}/devices/config`, { method: 'POST', body: JSON.stringify({ acceptedTokens: [token] }) });
    if (!configured.ok) throw new Error(`the simulator refused its configuration: ${configured.status}`);
    const config = join(work, 'ProgramData', 'NORVI', 'config');
    mkdirSync(config, { recursive: true });
    writeFileSync(join(config, 'service.json'), `${JSON.stringify({ NORVI_CONNECTOR_TOKEN: token })}\n`);
    copyFileSync(join(simDir, 'ca.pem'), join(config, 'connector-ca.pem'));

    // Drive C: of the Windows paths, with the folder T2med writes its GDT hand-over into.
    mkdirSync(join(work, 'drive_c', 'GDT'), { recursive: true });

    mkdirSync(join(work, 'LocalAppData'));
    cpSync(join(SCENARIOS, 'demo-t2med'), join(work, 'LocalAppData', 'T2med'), { recursive: true });

    return {
      environment: {
        DBUS_SESSION_BUS_ADDRESS: address,
        ProgramData: join(work, 'ProgramData'),
        LOCALAPPDATA: join(work, 'LocalAppData'),
        ORDALO_DRIVE_C: join(work, 'drive_c'),
      },
      handOverFile: join(work, 'drive_c', 'GDT', 'norvi.gdt'),
      close,
    };
  } catch (error) {
    await close();
    throw error;
  }
}

// One call of the simulator's control API (on 127.0.0.1:4100 in the walk's namespace): its JSON
// answer, or null for an empty one; any status but 200 fails the walk with the answer's text.
export async function simulatorControl(method, path, body) {
  const response = await fetch(`http://127.0.0.1:4100/__sim${path}`,
    { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text === '' ? null : JSON.parse(text);
}
