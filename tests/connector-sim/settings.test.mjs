// The simulator's practice settings and backups, run directly without a network: versioned
// writes conflict, the chart paths serve only the session's practice, and a restore needs an
// inspection's fingerprint and the confirmation word, puts the saved settings back and signs
// everyone out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';
import { createBackups } from '../../tools/connector-sim/areas/backups/model.mjs';

const TOKEN = 'd'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const scenario = {
  practices: [
    { id: 'praxis_nord', name: 'Praxis Nord', sites: [{ id: 'bs_nord', name: 'Nord', bsnr: '011111100' }] },
    { id: 'praxis_sued', name: 'Praxis Süd', sites: [{ id: 'bs_sued', name: 'Süd', bsnr: '022222200' }] },
  ],
  users: [
    { userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord', 'praxis_sued'] },
    { userId: 'u_lang', username: 'mfa.lang', password: 'x', practices: ['praxis_nord'] },
  ],
  settings: { praxis_sued: { consent: { version: 3, mode: 'ask_missing' } } },
  backups: {
    managers: ['u_weber'],
    files: [{ id: 'b_alt', name: 'ordalo-alt.sqlite', createdAt: '2026-01-02T03:04:05Z', sizeBytes: 1025, records: 3, legacyPassword: 'Alt-1' }],
  },
};

function server() {
  const model = practiceModel(scenario, { tokens: [TOKEN] });
  const { world } = model;
  const session = (userId, groupId) => world.sessions.issue({ token: TOKEN, userId, groupId, siteId: null, station: STATION }).id;
  const call = (method, target, body, sessionId) => model.call(method, target, body, { session: sessionId });
  return { world, session, call };
}

test('consent settings: per practice, versioned, strictly read', () => {
  const { session, call } = server();
  const nord = session('u_weber', 'praxis_nord');
  const sued = session('u_weber', 'praxis_sued');
  assert.deepEqual(call('GET', '/v1/t2med/consent-settings', undefined, nord), { status: 200, body: { version: 0, mode: 'strict' } });
  assert.deepEqual(call('GET', '/v1/t2med/consent-settings', undefined, sued).body, { version: 3, mode: 'ask_missing' });
  assert.deepEqual(call('POST', '/v1/t2med/consent-settings', { version: 0, mode: 'allow_missing' }, nord),
    { status: 200, body: { version: 1, mode: 'allow_missing' } });
  // A second workstation that read version 0 meets the conflict.
  assert.deepEqual(call('POST', '/v1/t2med/consent-settings', { version: 0, mode: 'ask_missing' }, nord),
    { status: 409, body: { error: 'consent_settings_conflict' } });
  const refused = [
    [{ version: 1, mode: 'always' }, '/mode'],
    [{ version: -1, mode: 'strict' }, '/version'],
    [{ version: 1, mode: 'strict', groupId: 'praxis_sued' }, '/groupId'],
  ];
  for (const [body, field] of refused) {
    assert.deepEqual(call('POST', '/v1/t2med/consent-settings', body, nord), unfit('consent_settings_invalid', field), JSON.stringify(body));
  }
  assert.deepEqual(call('GET', '/v1/t2med/consent-settings', undefined, undefined).body, { error: 't2med_session_required' });
  assert.deepEqual(call('GET', '/v1/t2med/consent-settings', undefined, sued).body, { version: 3, mode: 'ask_missing' });
});

test('chart settings: only the session\'s practice, named in the query', () => {
  const { session, call } = server();
  const nord = session('u_weber', 'praxis_nord');
  assert.deepEqual(call('GET', '/v1/t2med/chart-settings?group=praxis_nord', undefined, nord).body, { version: 0, enabled: false });
  assert.deepEqual(call('POST', '/v1/t2med/chart-settings?group=praxis_nord', { version: 0, enabled: true }, nord).body,
    { version: 1, enabled: true });
  assert.equal(call('POST', '/v1/t2med/chart-settings?group=praxis_nord', { version: 0, enabled: false }, nord).status, 409);
  assert.equal(call('POST', '/v1/t2med/chart-settings?group=praxis_nord', { version: 1, enabled: 'ja' }, nord).status, 400);
  for (const target of ['/v1/t2med/chart-settings?group=praxis_sued', '/v1/t2med/chart-settings']) {
    assert.deepEqual(call('GET', target, undefined, nord), { status: 403, body: { error: 'practice_access_unavailable' } });
  }
});

test('backups: status for everyone, management only for managers', () => {
  const { session, call } = server();
  const lang = session('u_lang', 'praxis_nord');
  const status = call('GET', '/v1/t2med/backups/status', undefined, lang).body;
  assert.equal(status.canManage, false);
  assert.equal(status.storage, 'sqlite');
  assert.deepEqual(status.backups, [{ id: 'b_alt', name: 'ordalo-alt.sqlite', createdAt: '2026-01-02T03:04:05Z', sizeBytes: 1025 }]);
  assert.deepEqual(call('POST', '/v1/t2med/backups/create', {}, lang), { status: 403, body: { error: 'backup_admin_required' } });
});

test('backups: create, inspect and restore put the saved settings back and sign everyone out', () => {
  const { world, session, call } = server();
  const weber = session('u_weber', 'praxis_nord');
  session('u_lang', 'praxis_nord');
  call('POST', '/v1/t2med/consent-settings', { version: 0, mode: 'ask_missing' }, weber);
  const created = call('POST', '/v1/t2med/backups/create', {}, weber).body;
  assert.match(created.name, /^ordalo-\d{8}-\d{6}\.sqlite$/);
  call('POST', '/v1/t2med/consent-settings', { version: 1, mode: 'allow_missing' }, weber);

  const status = call('GET', '/v1/t2med/backups/status', undefined, weber).body;
  assert.equal(status.backups[0].name, created.name);
  assert.equal(status.lastSuccess.kind, 'manual');
  const { id } = status.backups[0];
  const inspection = call('POST', '/v1/t2med/backups/inspect', { id }, weber).body;
  assert.equal(inspection.id, id);
  assert.match(inspection.fingerprint, /^[0-9a-f]{64}$/);

  const restore = { id, fingerprint: inspection.fingerprint, confirmation: 'WIEDERHERSTELLEN' };
  const refused = [
    [{ ...restore, confirmation: 'wiederherstellen' }, unfit('backup_confirmation_required', '/confirmation')],
    [{ ...restore, confirmation: ' WIEDERHERSTELLEN' }, unfit('backup_confirmation_required', '/confirmation')],
    [{ ...restore, fingerprint: '0'.repeat(64) }, { status: 409, body: { error: 'backup_file_changed' } }],
    [{ id: 'b_none', fingerprint: inspection.fingerprint, confirmation: 'WIEDERHERSTELLEN' }, { status: 404, body: { error: 'backup_file_invalid' } }],
    [{ id, confirmation: 'WIEDERHERSTELLEN' }, unfit('backup_input_invalid', '/fingerprint')],
  ];
  for (const [body, expected] of refused) {
    assert.deepEqual(call('POST', '/v1/t2med/backups/restore', body, weber), expected, JSON.stringify(body));
  }
  assert.equal(world.sessions.list().length, 2, 'a refused restore signs nobody out');

  const restored = call('POST', '/v1/t2med/backups/restore', restore, weber).body;
  assert.equal(restored.restored, true);
  assert.match(restored.safetyBackup, /^ordalo-safety-/);
  assert.equal(world.sessions.list().length, 0);
  const again = session('u_weber', 'praxis_nord');
  // The saved mode is back, under a version no earlier draft holds.
  assert.deepEqual(call('GET', '/v1/t2med/consent-settings', undefined, again).body, { version: 3, mode: 'ask_missing' });
  assert.equal(call('GET', '/v1/t2med/backups/status', undefined, again).body.lastSuccess.kind, 'safety');
});

test('backups: an older encrypted backup needs its password to be inspected and restored', () => {
  const { session, call } = server();
  const weber = session('u_weber', 'praxis_nord');
  const cases = [
    [{ id: 'b_alt' }, { status: 409, body: { error: 'backup_legacy_password_required' } }],
    [{ id: 'b_alt', password: 'falsch' }, { status: 403, body: { error: 'backup_password_invalid' } }],
    [{ id: 'b_alt', password: 'x'.repeat(257) }, unfit('backup_input_invalid', '/password')],
    [{ id: 'b-alt' }, unfit('backup_input_invalid', '/id')],
  ];
  for (const [body, expected] of cases) {
    assert.deepEqual(call('POST', '/v1/t2med/backups/inspect', body, weber), expected, JSON.stringify(body));
  }
  const inspection = call('POST', '/v1/t2med/backups/inspect', { id: 'b_alt', password: 'Alt-1' }, weber).body;
  assert.equal(inspection.records, 3);
  assert.deepEqual(call('POST', '/v1/t2med/backups/restore',
    { id: 'b_alt', fingerprint: inspection.fingerprint, confirmation: 'WIEDERHERSTELLEN' }, weber).body,
  { error: 'backup_legacy_password_required' });
  assert.equal(call('POST', '/v1/t2med/backups/restore',
    { id: 'b_alt', password: 'Alt-1', fingerprint: inspection.fingerprint, confirmation: 'WIEDERHERSTELLEN' }, weber).body.restored, true);
});

// The demo's backups on a clock the test moves, with the server in Berlin whatever the machine's zone.
function nightlyBackups(at) {
  let clock = Date.parse(at);
  const backups = createBackups({
    followsClock: true,
    automatic: { enabled: true, time: '02:30', timeZone: 'Europe/Berlin' },
    files: [{ id: 'b_newest', sizeBytes: 48211, records: 6 }, { sizeBytes: 47990, records: 6 }],
  }, { settings: { snapshot: () => ({}) }, records: () => 2, now: () => new Date(clock) });
  return { backups, status: () => backups.status('u_weber'), moveTo: (next) => { clock = Date.parse(next); } };
}

test('backups that follow the clock: last night\'s and the night before, the next one tonight, named in Berlin time', () => {
  // [now, the last night's run, the next run, the file names]
  const cases = [
    ['2026-12-17T22:14:00Z', '2026-12-17T01:30:00Z', '2026-12-18T01:30:00Z', ['ordalo-20261217-023000.sqlite', 'ordalo-20261216-023000.sqlite']],
    ['2026-12-17T01:00:00Z', '2026-12-16T01:30:00Z', '2026-12-17T01:30:00Z', ['ordalo-20261216-023000.sqlite', 'ordalo-20261215-023000.sqlite']],
    ['2026-07-01T10:00:00Z', '2026-07-01T00:30:00Z', '2026-07-02T00:30:00Z', ['ordalo-20260701-023000.sqlite', 'ordalo-20260630-023000.sqlite']],
  ];
  for (const [now, last, next, names] of cases) {
    const status = nightlyBackups(now).status();
    assert.deepEqual(status.backups.map((backup) => backup.name), names, now);
    assert.deepEqual([status.backups[0].id, status.backups[0].createdAt, status.backups[0].sizeBytes], ['b_newest', new Date(last).toISOString(), 48211], now);
    assert.deepEqual(status.lastSuccess, { finishedAt: new Date(last).toISOString(), available: true, kind: 'automatic' }, now);
    assert.equal(status.lastAttempt.status, 'succeeded', now);
    assert.deepEqual(status.automatic, { enabled: true, time: '02:30', timeZone: 'Europe/Berlin', nextAt: new Date(next).toISOString() }, now);
  }
});

test('backups that follow the clock: each night that passes makes its backup; new files are named in Berlin time too', () => {
  const { backups, status, moveTo } = nightlyBackups('2026-12-17T22:14:00Z');
  moveTo('2026-12-19T08:00:00Z');
  const after = status();
  assert.deepEqual(after.backups.slice(0, 3).map((backup) => backup.name),
    ['ordalo-20261219-023000.sqlite', 'ordalo-20261218-023000.sqlite', 'ordalo-20261217-023000.sqlite']);
  assert.equal(after.lastSuccess.finishedAt, '2026-12-19T01:30:00.000Z');
  assert.equal(after.automatic.nextAt, '2026-12-20T01:30:00.000Z');
  assert.equal(status().backups.length, 4, 'a night makes one backup, however often the status is read');
  moveTo('2026-12-19T11:05:09Z');
  assert.equal(backups.create().name, 'ordalo-20261219-120509.sqlite');
});
