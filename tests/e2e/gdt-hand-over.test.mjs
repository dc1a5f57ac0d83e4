// A GDT hand-over with the real binaries: T2med's way of starting the client (`--gdt-launch`)
// while a client runs and a T2med user is signed in. The hand-over file reaches the running
// client (registered with the server as T2med's launch program), is read, bound to the login and
// verified against the simulator's chart, gates the SMS quote and send through the request proxy,
// and is consumed once, which deletes the file.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP_ORIGIN, PRODUCT_CLIENT, startWalk } from './support/webdriver.mjs';
import { endHandOverStarts as endHandOver, gdtRecord, invokeInWalk } from './support/gdt.mjs';
import { startPractice } from './support/practice.mjs';

const CONTROL = 'http://127.0.0.1:4100/__sim';
const GROUP = 'praxis_sonnenhof';

let practice;
let walk;
before(async () => {
  practice = await startPractice();
});
after(async () => {
  endHandOverStarts();
  await walk?.close();
  await practice?.close();
});

// The environment of the walk's client: a later start must meet it at the same socket.
function clientEnvironment() {
  const environment = { ...process.env };
  delete environment.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete environment.WEBKIT_DISABLE_DMABUF_RENDERER;
  return {
    ...environment,
    HOME: walk.home,
    XDG_RUNTIME_DIR: join(walk.home, 'run'),
    XDG_DATA_HOME: join(walk.home, 'data'),
    XDG_CACHE_HOME: join(walk.home, 'cache'),
    XDG_CONFIG_HOME: join(walk.home, 'config'),
    NO_AT_BRIDGE: '1',
    ...practice.environment,
  };
}

function endHandOverStarts() {
  if (walk) endHandOver(walk.home);
}

const invoke = (name, args) => invokeInWalk(walk, name, args);

async function quotesReceived() {
  const requests = await (await fetch(`${CONTROL}/requests`)).json();
  return requests.filter((request) => request.path === '/v1/t2med/sms/quote').map((request) => JSON.parse(request.body));
}

test('--gdt-launch hands the patient to the running client, which verifies, gates and consumes it', async () => {
  walk = await startWalk({ environment: practice.environment });
  await walk.waitFor(() => walk.execute('return document.querySelector("#servers .server button") !== null;'),
    { limit: 20_000, what: 'a server offered' });
  await walk.click(await walk.find('#servers .server button'));
  await walk.waitFor(async () => (await walk.url()) === `${APP_ORIGIN}/login.html`, { what: 'the login page' });
  // The page's start asks for an existing sign-in and would follow the one made below to the
  // workspace, losing the recorder; once it offers the users, it asks no more.
  await walk.waitFor(() => walk.execute('return document.querySelector(\'#username option[value="dr.weber"]\') !== null;'), { what: 'the users' });
  await walk.execute(`window.__walkGdt = [];
    window.__ORDALO__.event.listen('norvi-gdt', ({ payload }) => window.__walkGdt.push(payload));`);
  // The command the login page calls; the page itself would move on to the workspace.
  const login = await invoke('chart_login', { groupId: GROUP, username: 'dr.weber', password: 'demo' });
  assert.equal(login.authenticated, true, JSON.stringify(login));
  assert.deepEqual(await invoke('gdt_status'), { active: false, reason: null, revision: 0 });
  // The station's GDT device is set up, and this workstation registers the client as its program.
  assert.equal((await invoke('connector_request', { path: '/v1/t2med/gdt/setup', data: {} })).configured, true);
  assert.deepEqual(await invoke('configure_gdt_launch'), { launchConfigured: true, configured: true, unchanged: false });

  writeFileSync(practice.handOverFile, gdtRecord('1001'));
  const launch = spawn(PRODUCT_CLIENT, ['--gdt-launch', 'C:\\GDT\\norvi.gdt'], { env: clientEnvironment(), stdio: 'ignore' });
  const [code] = await new Promise((resolve) => launch.once('exit', (...result) => resolve(result)));
  assert.equal(code, 0, 'the launch starts the relaunch and ends');

  // One event when the request opens generation 1, one when the file was read.
  await walk.waitFor(() => walk.execute('return window.__walkGdt.length >= 2;'), { limit: 20_000, what: 'norvi-gdt twice' });
  assert.deepEqual(await walk.execute('return window.__walkGdt;'), [1, 1]);
  assert.deepEqual(await invoke('gdt_status'), { active: true, reason: null, revision: 1 });

  const context = await invoke('patient_context', { groupId: GROUP });
  assert.equal(context.patient?.number, '1001', JSON.stringify(context));
  assert.deepEqual(context.gdt, { active: true, revision: 1, verified: true });

  const quote = await invoke('connector_request', {
    path: '/v1/t2med/sms/quote',
    data: {
      groupId: GROUP, patientId: 'p_1001', text: 'Ihr Termin ist bestätigt.', document: false, roleId: null, siteId: null,
      gdtPatientNumber: '999',
    },
  });
  assert.equal(quote.available, true, JSON.stringify(quote));
  assert.equal((await quotesReceived()).at(-1).gdtPatientNumber, '1001', 'the imported patient, not the page\'s');
  const sent = await invoke('connector_request', {
    path: '/v1/t2med/sms/send', data: { id: randomUUID(), quoteId: quote.quoteId, confirmed: true },
  });
  assert.equal(sent.state, 'accepted', JSON.stringify(sent));

  assert.deepEqual(await invoke('consume_gdt_import', { groupId: GROUP, revision: 1 }), { consumed: true, revision: 1 });
  assert.equal(existsSync(practice.handOverFile), false, 'the hand-over file is deleted');
  assert.deepEqual(await invoke('consume_gdt_import', { groupId: GROUP, revision: 1 }), { consumed: true, revision: 1 });
  assert.deepEqual(await invoke('gdt_status'), { active: true, reason: null, revision: 1 });
});
