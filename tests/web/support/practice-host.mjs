// Starts the browser host with the product's front end against a practice-server simulator of
// its own, in a network namespace of its own (see practice-env), for page tests that walk
// through the real connector link:
//
//   const practice = await startPracticeHost({ thisPc: true });
//   const { page, browser } = await openPage(practice, 'start.html');
//   await practice.script({ path: '/v1/registration/connector-status', body: {...} });
//   after(() => practice.close());
//
// Options: `lan` (a private interface, so that the LAN search runs), `simHost` (the simulator's
// address), `thisPc` (the simulator is this PC's server), `keyring` false (no Secret Service:
// the credential store is unavailable), `t2med` (T2med's workstation files name this
// workstation's station, so that chart logins can be made), `assets` (the front end by name:
// "web", or "web+web-pages" for a fixture page on the product's scripts).
// Chromium must run in the same namespace; openPage does that with `host.chromium`.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runHost } from './browser-host.mjs';
import { until } from './until.mjs';

const ENVIRONMENT = fileURLToPath(new URL('./practice-env', import.meta.url));
const CHROMIUM_IN_NETNS = fileURLToPath(new URL('./chromium-in-netns', import.meta.url));
// Guards only, so that a host that hangs fails the run instead of stalling it.
const START_LIMIT_MS = 60_000;
const RESPONDER = fileURLToPath(new URL('../../../tools/connector-sim/discovery-responder.mjs', import.meta.url));


export async function startPracticeHost({
  lan = false,
  simHost = '127.0.0.1',
  thisPc = false,
  keyring = true,
  t2med = false,
  assets = 'web',
} = {}) {
  const work = mkdtempSync(path.join(tmpdir(), 'ordalo-practice-'));
  const options = [
    ...(lan ? ['--lan'] : []),
    '--sim-host', simHost,
    ...(thisPc ? ['--this-pc'] : []),
    ...(keyring ? [] : ['--no-keyring']),
    ...(t2med ? ['--t2med'] : []),
  ];
  // The environment's own start (keyring, simulator) comes before the host's ready line.
  const host = await runHost(ENVIRONMENT, [work, ...options, '--', '--assets', assets], { startLimitMs: START_LIMIT_MS })
    .catch((error) => {
      rmSync(work, { recursive: true, force: true });
      throw error;
    });
  const url = host.url;

  // One call of the simulator's control API, through the socket that leaves the namespace.
  const control = (method, route, body) => new Promise((resolve, reject) => {
    const request = http.request({ socketPath: path.join(work, 'control.sock'), method, path: route }, (response) => {
      let text = '';
      response.setEncoding('utf8').on('data', (chunk) => {
        text += chunk;
      });
      response.on('end', () => {
        if (response.statusCode !== 200) {
          reject(new Error(`${method} ${route}: ${response.statusCode} ${text}`));
          return;
        }
        resolve(JSON.parse(text));
      });
    });
    request.on('error', reject);
    request.end(body === undefined ? undefined : JSON.stringify(body));
  });

  // Resolves once `count` requests (to `path`, when given) are held.
  const untilHeld = (heldPath, count = 1) => until(async () => (await control('GET', '/__sim/held'))
    .filter((request) => heldPath === undefined || request.path === heldPath).length >= count,
  `${count} held request(s) ${heldPath ?? ''}`, { limitMs: START_LIMIT_MS });

  const netns = `/proc/${host.pid}/ns/net`;
  let responder = null;
  const stopDiscovery = async () => {
    if (responder && responder.exitCode === null && responder.signalCode === null) {
      const ended = new Promise((resolve) => responder.once('exit', resolve));
      responder.kill();
      await ended;
    }
    responder = null;
  };

  return {
    url,
    chromium: {
      executablePath: CHROMIUM_IN_NETNS,
      env: { ...process.env, ORDALO_PRACTICE_NETNS: netns },
    },
    // Answers discovery probes on UDP 4005 in the namespace with the simulator's certificate of
    // that name ("ca.pem", or "other-ca.pem" for a reinstalled server), replacing an earlier
    // responder.
    async answerDiscovery(certificateName) {
      await stopDiscovery();
      const config = path.join(work, 'discovery.json');
      const readyFile = path.join(work, `discovery-${Date.now()}.ready`);
      const caPem = readFileSync(path.join(work, 'sim', certificateName), 'utf8');
      writeFileSync(config, JSON.stringify({ readyFile, replies: [{ caPem, times: 1 }] }));
      responder = spawn('nsenter', [`--net=${netns}`, process.execPath, RESPONDER, '--config', config], { stdio: 'ignore' });
      await until(() => existsSync(readyFile), 'the discovery responder ready', { limitMs: START_LIMIT_MS });
    },
    // The next answer(s) of the simulator for one path (see tools/connector-sim/server.mjs).
    script: (answer) => control('POST', '/__sim/script', answer),
    configure: (settings) => control('POST', '/__sim/devices/config', settings),
    // Replaces the practices, users and stations of the simulator's model.
    loadScenario: (scenario) => control('POST', '/__sim/scenario', scenario),
    // Holds the next request to a path (of one method, when given) until `release` answers it as
    // the model stands then.
    hold: (path, method) => control('POST', '/__sim/hold', { path, method }),
    held: () => control('GET', '/__sim/held'),
    untilHeld,
    // Answers the held requests of a path as the model stands now. It waits for the request
    // first: a release before it arrived would leave the hold armed, and the request held for good.
    release: async (heldPath) => {
      await untilHeld(heldPath);
      return control('POST', '/__sim/release', { path: heldPath });
    },
    requests: () => control('GET', '/__sim/requests'),
    // Any other control path of an area, as control(method, path, body).
    control,
    // The server ends the chart sessions on its own: every one, or those of one user.
    endSessions: (userId) => control('POST', '/__sim/sessions/end', userId === undefined ? {} : { userId }),
    // The GDT device of each station the simulator met, with the program registered for it.
    gdtDevices: () => control('GET', '/__sim/gdt'),
    // Edits a site's master data in T2med: {practiceId, siteId, name?, bsnr?, canEdit?}.
    editSite: (change) => control('POST', '/__sim/practices/site', change),
    certificate: (name) => readFileSync(path.join(work, 'sim', name), 'utf8'),
    // The browser host's per-user data folder, where the attempt journal lives.
    dataFolder: path.join(work, 'home', '.config', 'de.norvi.client'),
    // Closing standard input ends the browser host; the environment then ends the simulator.
    async close() {
      await stopDiscovery();
      await host.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}
