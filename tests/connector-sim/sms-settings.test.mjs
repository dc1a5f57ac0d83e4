// The simulator's SMS settings, run directly without a network: signatures and sender name per
// practice and per bound site, the dispatch switch only for users with the right to manage it,
// every write versioned and strictly read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';

const TOKEN = 'e'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const scenario = {
  practices: [{
    id: 'praxis_nord',
    name: 'Praxis Nord',
    sites: [
      { id: 'bs_markt', name: 'Markt', bsnr: '011111100' },
      { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200', canEdit: false },
    ],
  }],
  users: [
    { userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'], managesSmsDispatch: true },
    { userId: 'u_lang', username: 'mfa.lang', password: 'x', practices: ['praxis_nord'] },
  ],
  smsSettings: { praxis_nord: { signature: 'Ihr Praxisteam', sender: 'PraxisNord', dispatch: true } },
  wallet: { praxis_nord: { balanceMicroEuro: 1_000_000 } },
};

function server() {
  const model = practiceModel(scenario, { tokens: [TOKEN] });
  const session = (userId, siteId = null) =>
    model.world.sessions.issue({ token: TOKEN, userId, groupId: 'praxis_nord', siteId, station: STATION }).id;
  const call = (method, target, body, sessionId) => model.call(method, target, body, { session: sessionId });
  return { session, call };
}

test('signatures: the practice text for everyone, a personal one per user, each scope versioned', () => {
  const { session, call } = server();
  const weber = session('u_weber');
  const lang = session('u_lang');
  const PATH = '/v1/t2med/signature-settings';
  assert.deepEqual(call('GET', PATH, undefined, weber), { status: 200, body: {
    practice: { text: 'Ihr Praxisteam', version: 0 },
    personal: { text: '', version: 0, override: false },
    effective: 'Ihr Praxisteam',
  } });
  const mine = call('POST', PATH, { scope: 'user', version: 0, text: 'Dr. Weber', override: true }, weber).body;
  assert.deepEqual(mine.personal, { text: 'Dr. Weber', version: 1, override: true });
  assert.equal(mine.effective, 'Dr. Weber');
  assert.equal(call('GET', PATH, undefined, lang).body.effective, 'Ihr Praxisteam', 'personal is per user');
  // The personal write did not move the practice's version.
  assert.equal(call('POST', PATH, { scope: 'practice', version: 0, text: 'Praxis Nord', override: false }, lang).body.practice.version, 1);
  assert.deepEqual(call('POST', PATH, { scope: 'practice', version: 0, text: 'Alt', override: false }, weber),
    { status: 409, body: { error: 'signature_settings_conflict' } });
  const refused = [
    [{ scope: 'practice', version: 1, text: 'x', override: true }, ''],
    [{ scope: 'user', version: 1, text: 'x'.repeat(501), override: true }, '/text'],
    [{ scope: 'user', version: 1, text: 'Tab\there', override: true }, '/text'],
    [{ scope: 'site', version: 1, text: 'x', override: false }, '/scope'],
    [{ scope: 'user', version: 1, text: 'x', override: true, groupId: 'praxis_nord' }, '/groupId'],
    [{ scope: 'user', version: 1, text: 'x' }, '/override'],
  ];
  for (const [body, field] of refused) {
    assert.deepEqual(call('POST', PATH, body, weber), unfit('signature_settings_invalid', field), JSON.stringify(body));
  }
  assert.equal(call('POST', PATH, { scope: 'user', version: 1, text: 'Zeile 1\nZeile 2', override: false }, weber).status, 200);
});

test('site forms: only the bound site, its own records, no writes to a read-only site', () => {
  const { session, call } = server();
  const markt = session('u_weber', 'bs_markt');
  const hafen = session('u_lang', 'bs_hafen');
  const SENDER = '/v1/t2med/site-settings/sender?site=bs_markt';
  assert.deepEqual(call('GET', SENDER, undefined, markt).body, { version: 0, name: 'PraxisNord' });
  assert.deepEqual(call('POST', SENDER, { version: 0, name: 'Markt1' }, markt).body, { version: 1, name: 'Markt1' });
  assert.deepEqual(call('GET', '/v1/t2med/sender-settings', undefined, markt).body, { version: 0, name: 'PraxisNord' },
    'the practice keeps its own record');
  assert.deepEqual(call('POST', SENDER, { version: 0, name: 'Markt2' }, markt), { status: 409, body: { error: 'site_settings_conflict' } });
  for (const name of ['12345', 'Praxis Nord', 'Müller', 'A'.repeat(12)]) {
    assert.deepEqual(call('POST', SENDER, { version: 1, name }, markt), unfit('site_settings_invalid', '/name'), name);
  }
  assert.equal(call('POST', SENDER, { version: 1, name: '' }, markt).body.name, '', 'an empty name removes the sender');
  const forbidden = { status: 403, body: { error: 'site_settings_forbidden' } };
  assert.deepEqual(call('GET', '/v1/t2med/site-settings/sender?site=bs_hafen', undefined, markt), forbidden, 'not the bound site');
  assert.deepEqual(call('GET', '/v1/t2med/site-settings/signature?site=bs_gone', undefined, markt), forbidden);
  assert.equal(call('GET', '/v1/t2med/site-settings/signature?site=bs_hafen', undefined, hafen).status, 200);
  assert.deepEqual(call('POST', '/v1/t2med/site-settings/signature?site=bs_hafen',
    { scope: 'user', version: 0, text: 'x', override: true }, hafen), forbidden, 'a read-only site');
  assert.deepEqual(call('GET', '/v1/t2med/sender-settings?site=bs_markt', undefined, markt), unfit('sender_settings_invalid', '?site'));
});

test('dispatch switch: versioned, refused without the right to manage it', () => {
  const { session, call } = server();
  const weber = session('u_weber');
  const PATH = '/v1/t2med/sms-dispatch-settings';
  assert.deepEqual(call('GET', PATH, undefined, weber).body, { version: 0, enabled: true, effective: true, reason: null, scope: 'kv' });
  assert.deepEqual(call('POST', PATH, { version: 0, enabled: false }, weber).body,
    { version: 1, enabled: false, effective: false, reason: 'sms_dispatch_paused', scope: 'kv' });
  assert.deepEqual(call('POST', PATH, { version: 0, enabled: true }, weber), { status: 409, body: { error: 'sms_dispatch_settings_conflict' } });
  assert.deepEqual(call('POST', PATH, { version: 1, enabled: 'ja' }, weber), unfit('sms_dispatch_input_invalid', '/enabled'));
  assert.deepEqual(call('GET', PATH, undefined, session('u_lang')), { status: 403, body: { error: 'sms_dispatch_scope_forbidden' } });
  assert.deepEqual(call('GET', PATH, undefined, undefined), { status: 401, body: { error: 't2med_session_required' } });
});
