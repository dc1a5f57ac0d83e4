// The simulator outlives its own faults: a route or control path that throws answers 500
// {"error": "simulator_fault"} and logs the request, and the next request is answered as before.
// A start-up file that is missing or broken is named at the start instead of failing a request
// later. Its control paths live under their area's name, the earlier ones as aliases.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { areas } from '../../tools/connector-sim/areas/index.mjs';
import { descriptorsFile } from '../../tools/connector-sim/contract-descriptors.mjs';
import { controlAnswer, TestInputError } from '../../tools/connector-sim/fault-boundary.mjs';
import { createPracticeServer } from '../../tools/connector-sim/practice-server.mjs';
import { answer, shape } from '../../tools/connector-sim/validate.mjs';
import { startSimulator } from '../web/support/simulator-process.mjs';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const SERVER = path.join(ROOT, 'tools/connector-sim/server.mjs');
const SCENARIO = path.join(ROOT, 'tests/fixtures/chart-session/two-practices/scenario.json');

// An area whose one route fails on a body that asks for it, as a fault in a model would.
const counter = {
  name: 'counter',
  seed: () => ({ count: 0 }),
  routes: [{
    method: 'POST',
    path: '/v1/counter',
    body: shape.object({ fail: shape.boolean }),
    invalid: 'counter_input_invalid',
    answer: ({ world, body }) => {
      if (body.fail) throw new TypeError('the model met a value it cannot read');
      world.counter.count += 1;
      return answer(200, { count: world.counter.count });
    },
  }],
};

test('a route that throws answers 500 simulator_fault, logs the request and leaves the server serving', () => {
  const logged = [];
  const server = createPracticeServer({ areas: [counter], log: (line) => logged.push(line) });
  const post = (body) => server.answer({ method: 'POST', url: '/v1/counter', body: JSON.stringify(body) });

  assert.deepEqual(post({ fail: false }), { status: 200, body: { count: 1 } });
  assert.deepEqual(post({ fail: true }), { status: 500, body: { error: 'simulator_fault' } });
  assert.equal(logged.length, 1);
  assert.match(logged[0], /simulator_fault on POST \/v1\/counter with body \{"fail":true\}/);
  assert.match(logged[0], /TypeError: the model met a value it cannot read/);
  assert.deepEqual(post({ fail: false }), { status: 200, body: { count: 2 } }, 'the next request is answered from the same world');
});

test('a control path answers 200, 400 for input it cannot apply or no JSON, and 500 for its own fault', () => {
  const logged = [];
  const log = (line) => logged.push(line);
  const request = (body) => ({ method: 'POST', path: '/__sim/counter', body });
  const cases = [
    ['a result', () => ({ done: true }), '{}', 200, { done: true }],
    ['no result', () => undefined, '', 200, null],
    ['input it cannot apply', () => { throw new TestInputError('no such counter'); }, '{}', 400,
      { error: 'control_input_refused', message: 'no such counter' }],
    ['input it cannot apply, in one member', () => { throw new TestInputError('unknown counter c9', { field: '/id' }); }, '{}', 400,
      { error: 'control_input_refused', field: '/id', message: 'unknown counter c9' }],
    ['a body that is no JSON', () => ({}), '{', 400, { error: 'control_body_invalid', field: '', message: 'the body is not JSON' }],
    ['its own fault', (input) => input.missing.value, '{}', 500, { error: 'simulator_fault' }],
    ['a result JSON cannot carry', () => ({ big: 1n }), '{}', 500, { error: 'simulator_fault' }],
  ];
  for (const [name, handler, body, status, expected] of cases) {
    const result = controlAnswer(request(body), handler, { log });
    assert.deepEqual([result.status, JSON.parse(result.text)], [status, expected], name);
  }
  assert.equal(logged.length, 2, 'only the faults are logged');
  assert.match(logged[0], /simulator_fault on POST \/__sim\/counter with body \{\}/);
});

test('every moved control path still answers under its earlier path', () => {
  const server = createPracticeServer({ areas });
  const moved = [
    ['POST', '/__sim/config', '/__sim/devices/config'],
    ['POST', '/__sim/site', '/__sim/practices/site'],
    ['POST', '/__sim/delivery', '/__sim/history/delivery'],
    ['POST', '/__sim/email-settings', '/__sim/email/settings'],
    ['GET', '/__sim/sms', '/__sim/messages/sent'],
    ['POST', '/__sim/sms/expire-quotes', '/__sim/messages/expire-quotes'],
    ['POST', '/__sim/sms/documentation', '/__sim/messages/documentation'],
    ['POST', '/__sim/reminder-rules', '/__sim/reminders/rules'],
    ['POST', '/__sim/tariff', '/__sim/recalls/tariff'],
    ['POST', '/__sim/stripe', '/__sim/wallet/stripe'],
    ['GET', '/__sim/mail-codes', '/__sim/wallet/mail-codes'],
    ['POST', '/__sim/invoice-job', '/__sim/invoices/job'],
  ];
  for (const [method, earlier, now] of moved) {
    assert.equal(typeof server.control(method, now), 'function', `${method} ${now}`);
    assert.equal(server.control(method, earlier), server.control(method, now), `${method} ${earlier}`);
  }
});

test('the contract descriptors are found in the build folder the run names', () => {
  const inRepository = (...parts) => path.join(ROOT, ...parts, 'contracts', 'descriptors.json');
  assert.equal(descriptorsFile({}), inRepository('build'));
  assert.equal(descriptorsFile({ BUILD_DIR: 'build-ci' }), inRepository('build-ci'));
  assert.equal(descriptorsFile({ BUILD_DIR: '/tmp/elsewhere' }), '/tmp/elsewhere/contracts/descriptors.json');
  assert.equal(descriptorsFile({ BUILD_DIR: 'build-ci', ORDALO_CONTRACT_DESCRIPTORS: '/tmp/d.json' }), '/tmp/d.json');
});

// The start in a folder of its own with the given environment and arguments: its exit code and
// what it wrote to standard error, and whether anything listened.
async function failedStart(work, environment, extraArgs) {
  const env = { ...process.env, ...environment };
  if (environment.ORDALO_CONTRACT_DESCRIPTORS === undefined) delete env.ORDALO_CONTRACT_DESCRIPTORS;
  const stateDir = mkdtempSync(path.join(work, 'state-'));
  const child = spawn(process.execPath, [SERVER, '--state-dir', stateDir, '--port', '0', '--control-port', '0', ...extraArgs],
    { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const [code] = await once(child, 'exit');
  return { code, lines: stderr.trim().split('\n'), listened: existsSync(path.join(stateDir, 'ready.json')) };
}

const DESCRIPTOR = { version: '1.2', url: 'https://vertrag.example/1.2', sha256: 'a'.repeat(64) };
const DESCRIPTORS = { origin: 'https://vertrag.example', sandbox: { terms: 'https://vertrag.example/t', avv: 'https://vertrag.example/a' },
  terms: { '1.2': DESCRIPTOR }, avv: { '1.2': DESCRIPTOR } };

test('a start-up file that is missing or broken ends the start at once with one line naming the file and its fault', async () => {
  const work = mkdtempSync(path.join(tmpdir(), 'connector-sim-start-'));
  try {
    const file = (name, text) => {
      writeFileSync(path.join(work, name), text);
      return path.join(work, name);
    };
    const descriptors = file('descriptors.json', JSON.stringify(DESCRIPTORS));
    const { sandbox, ...withoutSandbox } = DESCRIPTORS;
    const broken = (name, text) => ({ ORDALO_CONTRACT_DESCRIPTORS: file(name, text) });
    const withScenario = (name, text) => [{ ORDALO_CONTRACT_DESCRIPTORS: descriptors }, ['--scenario', file(name, text)]];
    const cases = [
      // [what, environment, arguments, the file named, what the line says of it]
      ['no descriptors', { BUILD_DIR: path.join(work, 'no-build') }, [], path.join(work, 'no-build', 'contracts', 'descriptors.json'),
        /are missing: .*BUILD_DIR.*ORDALO_CONTRACT_DESCRIPTORS/],
      ['descriptors {}', broken('empty.json', '{}'), [], path.join(work, 'empty.json'), /do not fit: \/origin is missing/],
      ['descriptors null', broken('null.json', 'null'), [], path.join(work, 'null.json'), /do not fit: the file must be object/],
      ['descriptors without the sandbox', broken('partial.json', JSON.stringify(withoutSandbox)), [], path.join(work, 'partial.json'),
        /do not fit: \/sandbox is missing/],
      ['descriptors that are no JSON', broken('cut.json', '{"origin":'), [], path.join(work, 'cut.json'), /are unreadable \(/],
      ['no scenario file', { ORDALO_CONTRACT_DESCRIPTORS: descriptors }, ['--scenario', path.join(work, 'nowhere.json')],
        path.join(work, 'nowhere.json'), /is unreadable \(ENOENT/],
      ['a scenario that is no JSON', ...withScenario('cut-scenario.json', '{"practices":'), path.join(work, 'cut-scenario.json'), /is not JSON \(/],
      ['a scenario that is no object', ...withScenario('list.json', '[]'), path.join(work, 'list.json'), /does not fit: the scenario must be object/],
      ['a scenario member of the wrong kind', ...withScenario('kind.json', '{"practices":{}}'), path.join(work, 'kind.json'),
        /does not fit: \/practices must be array/],
      ['a scenario the seeds refuse', ...withScenario('seed.json', '{"practices":[{"name":"ohne Kennung"}]}'), path.join(work, 'seed.json'),
        /cannot be seeded: scenario: a practice needs an identifier id/],
    ];
    const starts = await Promise.all(cases.map(([, environment, args]) => failedStart(work, environment, args)));
    for (const [at, [what, , , named, says]] of cases.entries()) {
      const { code, lines, listened } = starts[at];
      assert.deepEqual([code, lines.length, listened], [1, 1, false], `${what}: ${lines.join('\n')}`);
      assert.ok(lines[0].startsWith(`connector-sim: the `) && lines[0].includes(named), `${what}: ${lines[0]}`);
      assert.match(lines[0], says, what);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});

test.describe('the simulator process', () => {
  let sim;
  before(async () => {
    sim = await startSimulator({ scenario: SCENARIO, token: 'c'.repeat(64) });
  });
  after(() => sim.stop());

  test('an answer that throws while it is sent is a 500, and the simulator answers the next request', async () => {
    // A header value with a line break is refused by the HTTP stack as the answer is written.
    await sim.control('POST', '/__sim/script', { path: '/health', headers: { 'x-broken': 'a\nb' } });
    assert.deepEqual(await sim.send('GET', '/health'), { status: 500, body: { error: 'simulator_fault' } });
    assert.equal((await sim.send('GET', '/health')).status, 200);
    assert.deepEqual(await sim.control('GET', '/__sim/held'), [], 'the control API answers too');
  });
});
