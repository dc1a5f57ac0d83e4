// The simulator's patient-context, SMS and GDT launch routes answer from its model: the patient
// a hand-over names or the chart open on the session's station, quotes for one patient, each quote
// sent once by the session that asked for it (the SMS paths in full: sms.test.mjs),
// and the GDT device and launch program per station. Run directly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { practiceModel } from '../web/support/practice-model.mjs';

const scenario = JSON.parse(readFileSync(new URL('../fixtures/gdt-hand-over/scenario.json', import.meta.url)));
const TOKEN = 'c'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };

function signedIn(seed = scenario) {
  const { world, call } = practiceModel(seed, { tokens: [TOKEN] });
  const post = (path, body, session) => call('POST', path, body, { session });
  const { sessionId } = post('/v1/t2med/chart-login',
    { groupId: 'praxis_nord', password: 'Sonne-42', stations: [STATION], username: 'dr.weber' }).body;
  const get = (path) => call('GET', path, undefined, { session: sessionId });
  return { world, post: (path, body) => post(path, body, sessionId), get, anonymous: (path, body) => post(path, body) };
}

const context = (extra = {}) => ({ groupId: 'praxis_nord', stations: [STATION], ...extra });
const quote = (extra = {}) => ({
  groupId: 'praxis_nord', patientId: 'p_1001', text: 'Hallo', document: false, roleId: null, siteId: null, ...extra,
});
const ATTEMPT = '3f2a6c1e-8b4d-4e2f-9a1b-5c6d7e8f9a0b';

test('patient context: the handed-over patient, else the chart open on the station', () => {
  const { post, anonymous } = signedIn();
  const byNumber = post('/v1/t2med/patient-context', context({ gdtPatientNumber: '1001' })).body;
  assert.equal(byNumber.available, true);
  assert.equal(byNumber.source, 'gdt_patient_number');
  assert.deepEqual(byNumber.station, { id: 'AP_EMPFANG', name: 'Empfang' });
  assert.equal(byNumber.patient.number, '1001');

  const chart = post('/v1/t2med/patient-context', context()).body;
  assert.equal(chart.patient.id, 'p_1002');
  assert.equal(chart.source, undefined);

  assert.deepEqual(post('/v1/t2med/patient-context', context({ gdtPatientNumber: '0001001' })).body,
    { available: false, reason: 'patient_not_found', station: { id: 'AP_EMPFANG', name: 'Empfang' } });
  const mail = post('/v1/t2med/patient-context', context({ mailPatientId: 'p_1002' })).body;
  assert.match(mail.mailSelection.resultId, /^adhoc-mail:/);
  assert.deepEqual(mail.mailSelection.items, [{ id: 'p_1002', revision: 1 }]);

  assert.equal(post('/v1/t2med/patient-context', context({ gdtPatientNumber: 1001 })).status, 400);
  assert.equal(post('/v1/t2med/patient-context', context({ extra: 1 })).status, 400);
  assert.equal(anonymous('/v1/t2med/patient-context', context()).status, 401);
});

test('a quote is for one patient and is sent once by its own session', () => {
  const { world, post, anonymous } = signedIn();
  const answer = post('/v1/t2med/sms/quote', quote({ gdtPatientNumber: '1001' })).body;
  assert.equal(answer.available, true);
  assert.match(answer.quoteId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(answer.parts, 1);
  assert.equal(answer.currency, 'EUR');
  assert.match(answer.reservationMicroEuro, /^(0|[1-9]\d{0,23})$/);

  assert.deepEqual(post('/v1/t2med/sms/quote', quote({ gdtPatientNumber: '1002' })).body, { error: 'gdt_patient_mismatch' });
  assert.equal(post('/v1/t2med/sms/quote', quote({ text: '' })).status, 400);
  assert.equal(post('/v1/t2med/sms/quote', quote({ gdtPatientNumber: 'x' })).status, 400);
  assert.equal(post('/v1/t2med/sms/quote', quote({ text: 'x'.repeat(481) })).body.available, false);

  const send = { id: ATTEMPT, quoteId: answer.quoteId, confirmed: true };
  assert.equal(anonymous('/v1/t2med/sms/send', send).status, 401);
  assert.deepEqual(post('/v1/t2med/sms/send', send).body, { state: 'accepted', documentation: { status: 'skipped' } });
  assert.deepEqual(post('/v1/t2med/sms/send', { ...send, id: ATTEMPT.replace('3f', '4f') }).body,
    { error: 'sms_quote_unknown' }, 'a quote is spent once');
  assert.equal(world.messages.sent().length, 1);
  assert.equal(world.messages.sent()[0].gdtPatientNumber, '1001');
  assert.equal(post('/v1/t2med/sms/send', { ...send, confirmed: false }).status, 400);
});

test('the GDT device of the session\'s station is set up, takes the launch program, and is removed with it', () => {
  const { world, post, get, anonymous } = signedIn({ ...scenario, gdtDevice: false });
  const state = (configured) => ({ active: configured, configured, station: 'Empfang', path: 'C:/GDT' });
  const launch = { launcherVersion: 1, program: '/opt/ordalo/norvi-client' };
  assert.deepEqual(get('/v1/t2med/gdt/status').body, state(false));
  assert.deepEqual(post('/v1/t2med/gdt/launch', launch).body, { error: 'gdt_not_configured' });
  assert.deepEqual(post('/v1/t2med/gdt/remove', {}).body, { error: 'gdt_not_configured' });
  assert.equal(post('/v1/t2med/gdt/setup', { force: true }).status, 400);
  assert.equal(anonymous('/v1/t2med/gdt/setup', {}).status, 401);

  assert.deepEqual(post('/v1/t2med/gdt/setup', {}).body, state(true));
  assert.deepEqual(get('/v1/t2med/gdt/status').body, state(true));
  assert.deepEqual(post('/v1/t2med/gdt/launch', launch).body, { launchConfigured: true, configured: true, unchanged: false });
  assert.deepEqual(post('/v1/t2med/gdt/launch', launch).body, { launchConfigured: true, configured: true, unchanged: true });
  assert.deepEqual(world.gdt.list(),
    [{ station: 'AP_EMPFANG', name: 'Empfang', configured: true, path: 'C:/GDT', program: '/opt/ordalo/norvi-client' }]);
  assert.equal(post('/v1/t2med/gdt/launch', { ...launch, launcherVersion: 2 }).status, 400);
  assert.equal(post('/v1/t2med/gdt/launch', { program: launch.program }).status, 400);
  assert.equal(anonymous('/v1/t2med/gdt/launch', launch).status, 401);

  assert.deepEqual(post('/v1/t2med/gdt/remove', {}).body, state(false));
  assert.deepEqual(world.gdt.list()[0].program, null, 'the program call goes with the device');
});

test('without "gdtDevice": false every station starts with a device', () => {
  const { get } = signedIn();
  assert.equal(get('/v1/t2med/gdt/status').body.configured, true);
});
