// The simulator takes bad input as a real server would: every body is checked against the shape
// its route or control path declares, a body that does not fit is refused with a code and the
// field at fault and changes nothing, a body past the size limit is refused with 413 without
// being kept, and the simulator serves on.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { fileURLToPath } from 'node:url';
import { areas } from '../../tools/connector-sim/areas/index.mjs';
import { createRequestLog } from '../../tools/connector-sim/request-log.mjs';
import { compile, shape } from '../../tools/connector-sim/validate.mjs';
import { startSimulator } from '../web/support/simulator-process.mjs';

const SCENARIO = fileURLToPath(new URL('../fixtures/chart-session/two-practices/scenario.json', import.meta.url));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const BODY_INVALID = 'control_body_invalid';
const INPUT_REFUSED = 'control_input_refused';
const MiB = 1024 * 1024;

let sim;
before(async () => {
  sim = await startSimulator({ scenario: SCENARIO, token: TOKEN });
});
after(() => sim.stop());

// A control request of its own connection (a kept one may be closed by the server as it is used).
const controlRequest = (options, answered) => http.request({ host: '127.0.0.1', port: sim.controlPort, agent: false, ...options }, answered);

// One control request with the body as given (any method may carry one): {status, body}.
function control(method, path, text) {
  return new Promise((resolve, reject) => {
    const request = controlRequest({ method, path, headers: { 'content-length': Buffer.byteLength(text) } }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, body: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
    });
    request.on('error', reject);
    request.end(text);
  });
}

const GENERIC_CONTROLS = [['POST', '/__sim/reset'], ['POST', '/__sim/scenario'], ['POST', '/__sim/script'], ['POST', '/__sim/hold'],
  ['POST', '/__sim/release'], ['GET', '/__sim/held'], ['GET', '/__sim/requests']];
const EVERY_CONTROL = [
  ...GENERIC_CONTROLS,
  ...areas.flatMap((area) => [['GET', `/__sim/${area.name}/requests`], ...(area.control ?? []).map(({ method, path }) => [method, path])]),
];

// What the simulator holds, as its control paths and a signed-in user read it.
async function state(session) {
  const reads = ['/__sim/held', '/__sim/sessions', '/__sim/avv', '/__sim/onboarding', '/__sim/wallet', '/__sim/history',
    '/__sim/recalls', '/__sim/invoice-templates', '/__sim/recall-templates', '/__sim/invoices/jobs', '/__sim/messages/sent', '/__sim/gdt'];
  const read = Object.fromEntries(await Promise.all(reads.map(async (path) => [path, await sim.control('GET', path)])));
  for (const path of ['/v1/t2med/email-settings', '/v1/t2med/avv/context', '/v1/t2med/message-history']) {
    read[path] = await sim.send('GET', path, undefined, session);
  }
  // The figures are of this moment; whether the server still answers them is what a control changes.
  read['/v1/t2med/cockpit'] = (await sim.send('GET', '/v1/t2med/cockpit', undefined, session)).status;
  return read;
}

async function signedIn() {
  await sim.control('POST', '/__sim/reset');
  await sim.control('POST', '/__sim/devices/config', { acceptedTokens: [TOKEN] });
  const login = await sim.send('POST', '/v1/t2med/chart-login',
    { groupId: 'praxis_nord', username: 'dr.weber', password: 'Sonne-42', stations: [STATION] });
  assert.equal(login.status, 200);
  return login.body.sessionId;
}

describe('a control body that does not fit', () => {
  test('null, a list or an unknown member on every control path answers 400 naming the field, and changes nothing', async () => {
    const session = await signedIn();
    const before = await state(session);
    for (const [method, path] of EVERY_CONTROL) {
      for (const text of ['null', '[]']) {
        assert.deepEqual(await control(method, path, text),
          { status: 400, body: { error: BODY_INVALID, field: '', message: 'the body must be object' } }, `${method} ${path} ${text}`);
      }
      const unknown = await control(method, path, '{"unbekannt":1}');
      assert.deepEqual([unknown.status, unknown.body.error], [400, BODY_INVALID], `${method} ${path}`);
      assert.match(unknown.body.field, /^\/\w+$/, `${method} ${path}`);
    }
    assert.deepEqual(await state(session), before);
  });

  test('is refused with the field at fault and a plain message; the world stays as it was', async () => {
    const cases = [
      // [method, path, body, code, field]
      ['POST', '/__sim/invoice-templates/change', '{}', BODY_INVALID, '/groupId'],
      ['POST', '/__sim/invoice-templates/change', '{"groupId":"praxis_nord","subject":5}', BODY_INVALID, '/subject'],
      ['POST', '/__sim/invoice-templates/change', '{"groupId":"nirgends","subject":"Anders"}', INPUT_REFUSED, '/groupId'],
      ['POST', '/__sim/invoice-templates/change', '{"groupId":"praxis_nord","siteId":"bs_sued","subject":"Anders"}', INPUT_REFUSED, '/siteId'],
      ['POST', '/__sim/email/settings', '{"changes":null}', BODY_INVALID, '/changes'],
      ['POST', '/__sim/email/settings', '{"changes":{"senderName":123,"mailLayout":"x"}}', BODY_INVALID, '/changes/senderName'],
      ['POST', '/__sim/email/settings', '{"changes":{"mailLayout":"x"}}', BODY_INVALID, '/changes/mailLayout'],
      ['POST', '/__sim/email/settings', '{"changes":{"replyTo":"kein"}}', BODY_INVALID, '/changes/replyTo'],
      ['POST', '/__sim/email/settings', '{"changes":{}}', BODY_INVALID, '/changes'],
      ['POST', '/__sim/email/settings', '[]', BODY_INVALID, ''],
      ['POST', '/__sim/email/settings', '{"groupId":"nirgends","changes":{"senderName":"Praxis"}}', INPUT_REFUSED, '/groupId'],
      ['POST', '/__sim/avv/version', '{}', BODY_INVALID, '/version'],
      ['POST', '/__sim/avv/access', '{"groupId":"praxis_nord"}', BODY_INVALID, '/userId'],
      ['POST', '/__sim/cockpit/old-server', '{"old":true,"extra":1}', BODY_INVALID, '/extra'],
      ['POST', '/__sim/history/sync', '{"available":"ja","failed":false}', BODY_INVALID, '/available'],
      ['POST', '/__sim/history/delivery', '{"id":"h1","status":"sent","checkState":"ok"}', BODY_INVALID, '/status'],
      ['POST', '/__sim/recalls/tariff', '{"priceMicroEuroPerPart":"90000"}', BODY_INVALID, '/priceMicroEuroPerPart'],
      ['POST', '/__sim/recalls/update', '{"id":"r1","revision":-1}', BODY_INVALID, '/revision'],
      ['POST', '/__sim/devices/config', '{"acceptedTokens":"x"}', BODY_INVALID, '/acceptedTokens'],
      ['POST', '/__sim/devices/config', '{"certificate":"third"}', BODY_INVALID, '/certificate'],
      ['POST', '/__sim/invoices/options', '{"groupId":"praxis_nord","options":{"sendEnabled":"nein"}}', BODY_INVALID, '/options/sendEnabled'],
      ['POST', '/__sim/invoices/documents', '{"groupId":"praxis_nord","count":0}', BODY_INVALID, '/count'],
      ['POST', '/__sim/onboarding', '{"groupId":"praxis_nord","registered":"ja"}', BODY_INVALID, '/registered'],
      ['POST', '/__sim/wallet/stripe', '{"outcome":"paid"}', BODY_INVALID, ''],
      ['POST', '/__sim/reminders/rules', '{"practiceId":"praxis_nord","rules":[{"id":"r1"}]}', BODY_INVALID, '/rules/0/typeId'],
      ['POST', '/__sim/practices/site', '{"practiceId":"praxis_nord","siteId":"bs_hafen","bsnr":"12"}', BODY_INVALID, '/bsnr'],
      ['POST', '/__sim/practices/site', '{"practiceId":"praxis_nord","siteId":"nirgends","name":"Neu"}', INPUT_REFUSED, '/siteId'],
      ['POST', '/__sim/sessions/end', '{"userId":7}', BODY_INVALID, '/userId'],
      ['POST', '/__sim/script', '{"path":"/health","code":"x","body":{}}', BODY_INVALID, ''],
      ['POST', '/__sim/script', '{"path":"/health","cut":"middle"}', BODY_INVALID, '/cut'],
      ['POST', '/__sim/hold', '{"path":"health"}', BODY_INVALID, '/path'],
      ['POST', '/__sim/scenario', '{"practices":{}}', BODY_INVALID, '/practices'],
      ['POST', '/__sim/scenario', '{"practises":[]}', BODY_INVALID, '/practises'],
      ['GET', '/__sim/held', '{"all":true}', BODY_INVALID, '/all'],
      ['POST', '/__sim/reset', '{', BODY_INVALID, ''],
    ];
    const session = await signedIn();
    const before = await state(session);
    for (const [method, path, text, code, field] of cases) {
      const { status, body } = await control(method, path, text);
      const what = `${method} ${path} ${text}`;
      assert.deepEqual([status, body.error, body.field], [400, code, field], what);
      assert.match(body.message, /\S/, what);
      assert.doesNotMatch(body.message, /undefined|^scenario:/, what);
    }
    assert.deepEqual(await state(session), before);

    // The same paths still take what fits.
    const changed = await sim.control('POST', '/__sim/email/settings', { changes: { senderName: 'Praxis Neu' } });
    assert.deepEqual([changed.senderName, changed.version], ['Praxis Neu', before['/v1/t2med/email-settings'].body.version + 1]);
    assert.deepEqual(await sim.control('POST', '/__sim/invoice-templates/change', { groupId: 'praxis_nord', subject: 'Anders' }), { version: 1 });
  });

  test('a scenario the seeds refuse is named as a scenario fault, and the world stays', async () => {
    const session = await signedIn();
    const before = await state(session);
    const { status, body } = await control('POST', '/__sim/scenario', '{"practices":[{"name":"ohne Kennung"}]}');
    assert.deepEqual([status, body.error], [400, INPUT_REFUSED]);
    assert.match(body.message, /^scenario: a practice needs an identifier id$/);
    assert.deepEqual(await state(session), before);
  });
});

describe('a /v1 body that does not fit', () => {
  test('answers 400 with the route\'s code and the field at fault, and changes nothing', async () => {
    const session = await signedIn();
    const cases = [
      // [method, path, body, code, field]
      ['POST', '/v1/t2med/tutorial', 'null', 'tutorial_input_invalid', ''],
      ['POST', '/v1/t2med/tutorial', '[]', 'tutorial_input_invalid', ''],
      ['POST', '/v1/t2med/tutorial', '{', 'tutorial_input_invalid', ''],
      ['POST', '/v1/t2med/tutorial', '{"action":"defer"}', 'tutorial_input_invalid', '/version'],
      ['POST', '/v1/t2med/tutorial', '{"version":"0","action":"defer"}', 'tutorial_input_invalid', '/version'],
      ['POST', '/v1/t2med/tutorial', '{"version":0,"action":"later"}', 'tutorial_input_invalid', '/action'],
      ['POST', '/v1/t2med/tutorial', '{"version":0,"action":"defer","extra":1}', 'tutorial_input_invalid', '/extra'],
      ['GET', '/v1/t2med/tutorial', '{}', 'unexpected_body', ''],
      ['GET', '/v1/t2med/sms/options?site=bs_hafen', '', 'sms_input_invalid', '?site'],
      // Stations are sent with their members in T2med's order.
      ['POST', '/v1/t2med/chart-switch', '{"groupId":"praxis sued"}', 'practice_access_unavailable', '/groupId'],
      ['POST', '/v1/t2med/wallet/checkout', JSON.stringify({ attemptId: 'a', amountCents: 5000, saveMethod: false }),
        'wallet_request_invalid', '/attemptId'],
      // A member with its own code is refused with it once the rest fits.
      ['POST', '/v1/t2med/wallet/checkout', JSON.stringify({ attemptId: '8f14e45f-ceea-467a-9a4e-1f0b5c9e3a70', amountCents: 10, saveMethod: false }),
        'wallet_topup_invalid', '/amountCents'],
      // Lengths count UTF-16 code units, as the client counts them: four emoji are eight.
      ['POST', '/v1/t2med/wallet/confirm', JSON.stringify({ challengeId: '8f14e45f-ceea-467a-9a4e-1f0b5c9e3a70', code: '😀😀😀😀' }),
        'wallet_request_invalid', '/code'],
    ];
    const tour = await sim.send('GET', '/v1/t2med/tutorial', undefined, session);
    for (const [method, path, text, code, field] of cases) {
      assert.deepEqual(await sim.send(method, path, text, session), { status: 400, body: { error: code, field } }, `${method} ${path} ${text}`);
    }
    assert.deepEqual(await sim.send('GET', '/v1/t2med/tutorial', undefined, session), tour);
    assert.equal((await sim.send('POST', '/v1/t2med/tutorial', { version: tour.body.version, action: 'defer' }, session)).status, 200);
  });
});

describe('a body past the size limit', () => {
  const logged = async () => (await sim.control('GET', '/__sim/requests')).map(({ method, path }) => `${method} ${path}`);

  test('answers 413 and is not kept: a /v1 body past 1 MiB, a control body past 64 MiB, announced or streamed', async () => {
    const session = await signedIn();
    const tooLarge = { status: 413, body: { error: 'body_too_large' } };
    assert.deepEqual(await sim.send('POST', '/v1/t2med/tutorial', `"${'x'.repeat(MiB)}"`, session), tooLarge);

    const scenario = await control('POST', '/__sim/scenario', JSON.stringify({ patients: [{ note: 'x'.repeat(64 * MiB) }] }));
    assert.deepEqual([scenario.status, scenario.body.error], [413, 'body_too_large']);
    // Without a length the body is read until it passes the limit.
    const streamed = await new Promise((resolve, reject) => {
      const request = controlRequest({ method: 'POST', path: '/__sim/scenario' }, resolve);
      request.on('error', reject);
      const chunk = Buffer.alloc(MiB, 'x');
      for (let written = 0; written <= 64; written += 1) request.write(chunk);
      request.end();
    });
    assert.equal(streamed.statusCode, 413);
    streamed.resume();

    assert.deepEqual(await logged(), ['POST /v1/t2med/chart-login'], 'only the sign-in is logged');
    assert.equal((await sim.send('GET', '/v1/t2med/tutorial', undefined, session)).status, 200, 'the simulator serves on');
    assert.equal((await sim.control('GET', '/__sim/sessions')).length, 1, 'the world was not replaced');
  });
});

test('the shapes\' own keywords: lengths in UTF-16 code units, patterns in any letter case, trimmed texts, ordered members, rules', () => {
  const cases = [
    // [shape, value, fits]
    [shape.string({ maxLength: 4 }), '😀😀', true],
    [shape.string({ maxLength: 4 }), '😀😀a', false],
    [shape.string({ pattern: /^[a-f]+$/i }), 'ABC', true],
    [shape.string({ pattern: /^[a-f]+$/ }), 'ABC', false],
    [shape.string({ trimmed: true }), 'a b', true],
    [shape.string({ trimmed: true }), 'a ', false],
    [shape.string({ nonEmpty: true }), '', false],
    [shape.integer(), 2 ** 53, false],
    [shape.integer({ min: 1 }), 0, false],
    [shape.object({ a: shape.any, b: shape.any }, { ordered: true }), { a: 1, b: 2 }, true],
    [shape.object({ a: shape.any, b: shape.any }, { ordered: true }), { b: 2, a: 1 }, false],
    [shape.object({ a: shape.integer() }, { rule: ({ a }) => a > 1 }), { a: 2 }, true],
    [shape.object({ a: shape.integer() }, { rule: ({ a }) => a > 1 }), { a: 1 }, false],
    [shape.object({}, { optional: { a: shape.boolean } }), { b: true }, false],
  ];
  for (const [declared, value, fits] of cases) {
    assert.equal(compile(declared)(value), fits, `${JSON.stringify(declared)} ${JSON.stringify(value)}`);
  }
});

test('a request log keeps the latest requests within its count and its body characters', () => {
  const request = (body) => ({ method: 'POST', path: '/v1/x', headers: {}, body });
  const cases = [
    // [bodies pushed, bodies kept]
    [['a', 'b', 'c'], ['a', 'b', 'c']],
    [['a', 'b', 'c', 'd'], ['b', 'c', 'd']],
    [['aaaa', 'bbbb', 'cc'], ['aaaa', 'bbbb', 'cc']],
    [['aaaa', 'bbbb', 'ccc'], ['bbbb', 'ccc']],
    [['aaaa', 'bbbbbbbb'], ['bbbbbbbb']],
  ];
  for (const [pushed, kept] of cases) {
    const log = createRequestLog({ requests: 3, bodyCharacters: 10 });
    for (const body of pushed) log.push(request(body));
    assert.deepEqual(log.entries().map(({ body }) => body), kept, pushed.join());
  }
});

// Shapes are compiled when first used; this compiles every declared one at once.
test('every route and control path of every area declares a shape Ajv compiles', () => {
  const declared = areas.flatMap((area) => [
    ...area.routes.flatMap((route) => [route.body, route.query && shape.object(route.query)]),
    ...(area.control ?? []).map((entry) => entry.body),
  ]).filter(Boolean);
  assert.ok(declared.length > 100, `${declared.length} shapes`);
  for (const schema of declared) assert.doesNotThrow(() => compile(schema));
});
