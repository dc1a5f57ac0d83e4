// Dispatch readiness: the channel rules in their order, when a check counts as current, the
// site record built from a site's status, the reason texts and the setup-completed mark.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  READINESS_MAX_AGE,
  dispatchChannelStatus,
  dispatchExpiryDelay,
  dispatchReadiness,
  dispatchReason,
  markSetupCompleted,
  setupCompletedAt,
  siteDispatchRuntime,
} from '../../../web/dispatch-readiness.mjs';

const NOW = Date.parse('2027-02-01T10:00:00.000Z');
const iso = (ms) => new Date(ms).toISOString();
const CHECKED = iso(NOW - 5000);

const READY = 'Versandfreigabe aktuell bestätigt. Empfänger und Zustimmung werden vor jeder Nachricht geprüft.';
const MISSING = 'Aktuelle Prüfung fehlt. Bitte Status prüfen.';
const STALE = 'Status veraltet oder nicht verfügbar. Bitte Status prüfen.';
const OUTDATED = 'Die letzte Serverprüfung ist veraltet. Bitte Status prüfen.';
const STARTING = 'Die Versandbereitschaft wird geprüft.';
const UNCONFIRMED = 'Voraussetzungen nicht bestätigt. Bitte Status prüfen lassen.';
const SCOPE = 'Die Betriebsstätte konnte für den Versand nicht bestätigt werden.';
const SMS_PAUSED = 'SMS-Versand ist in den SMS-Einstellungen ausgeschaltet.';

// A record from a verified site status whose two channels were checked at `at`.
const siteRecord = ({ at = CHECKED, email = {}, sms = {}, ...rest } = {}) => ({
  siteEvidence: true,
  readiness: {
    checkedAt: at,
    email: { state: 'ready', reason: null, checkedAt: at, ...email },
    sms: { state: 'ready', reason: null, checkedAt: at, ...sms },
  },
  ...rest,
});

// A record of the dispatcher itself, without site evidence, whose flags all hold.
const dispatcherRecord = (changes = {}) => ({
  ...siteRecord({ siteEvidence: undefined }),
  automaticDelivery: true,
  mode: 'enabled',
  configured: true,
  initialized: true,
  managerStopped: false,
  stopped: false,
  managerError: null,
  workerError: null,
  lastError: null,
  ...changes,
});

const sms = (record, options = {}) => dispatchReadiness(record, { now: NOW, ...options })[1];
const brief = ({ state, text, reason }) => (reason === undefined ? { state, text } : { state, text, reason });

describe('dispatchReadiness', () => {
  test('two channel statuses, email first, with every field', () => {
    assert.deepEqual(dispatchReadiness(siteRecord(), { now: NOW }), [
      { key: 'email', title: 'Automatische E-Mail', state: 'ready', label: 'Bereit', text: READY, tone: 'ready', checkedAt: CHECKED },
      { key: 'sms', title: 'Automatische SMS', state: 'ready', label: 'Bereit', text: READY, tone: 'ready', checkedAt: CHECKED },
    ]);
  });

  test('a check counts as current from 0 to 120,000 ms after it, never before it', () => {
    const rows = [
      [NOW, 'ready'],
      [NOW - 120000, 'ready'],
      [NOW - 120001, 'unknown'],
      [NOW + 1, 'unknown'],
      [NOW + 1000, 'unknown'],
    ];
    for (const [at, state] of rows) {
      assert.equal(sms(siteRecord({ at: iso(at) })).state, state, `checked at now ${at - NOW} ms`);
    }
    assert.deepEqual(brief(sms(siteRecord({ at: iso(NOW - 120001) }))), { state: 'unknown', text: OUTDATED });
  });

  test('the overall check and the channel check must both be current', () => {
    const record = siteRecord();
    record.readiness.checkedAt = iso(NOW - 120001);
    assert.deepEqual(brief(sms(record)), { state: 'unknown', text: OUTDATED });
    const channelOld = siteRecord({ sms: { checkedAt: iso(NOW - 120001) } });
    assert.deepEqual(brief(sms(channelOld)), { state: 'unknown', text: MISSING });
    assert.equal(sms(channelOld).checkedAt, iso(NOW - 120001));
  });

  test('checks made before notBefore count as superseded', () => {
    assert.deepEqual(brief(sms(siteRecord(), { notBefore: NOW - 1000 })), { state: 'unknown', text: STARTING });
    const channelBefore = siteRecord({ sms: { checkedAt: iso(NOW - 9000) } });
    assert.deepEqual(brief(sms(channelBefore, { notBefore: NOW - 6000 })), { state: 'unknown', text: STARTING });
    assert.equal(sms(siteRecord(), { notBefore: NOW - 5000 }).state, 'ready');
    // The starting code's text, attached as the reason when the site reports it.
    assert.equal(sms(siteRecord({ siteReason: 'dispatch_starting' }), { notBefore: NOW }).reason, 'dispatch_starting');
  });

  test('a stale copy shows its own text before anything else', () => {
    assert.deepEqual(brief(sms(siteRecord(), { stale: true })), { state: 'unknown', text: STALE });
    assert.deepEqual(brief(sms(siteRecord({ sms: { state: 'blocked', reason: 'wallet_payment_blocked' } }), { stale: true })),
      { state: 'unknown', text: STALE });
  });

  test('the channel rules in their order', () => {
    const rows = [
      ['status unavailable wins over paused', { state: 'paused', reason: 'dispatch_status_unavailable' },
        { state: 'unknown', text: 'Status nicht bestätigt. Bitte Verbindung und Status prüfen.', reason: 'dispatch_status_unavailable' }],
      ['status changed wins over ready', { state: 'ready', reason: 'dispatch_status_changed' },
        { state: 'unknown', text: 'Status nicht bestätigt. Bitte Status erneut prüfen.', reason: 'dispatch_status_changed' }],
      ['paused without a reason', { state: 'paused', reason: null },
        { state: 'paused', text: 'Dieser automatische Versandkanal ist ausgeschaltet.' }],
      ['paused with a reason', { state: 'paused', reason: 'production_dispatch_disabled' },
        { state: 'paused', text: 'Automatischer Versand ist ausgeschaltet.', reason: 'production_dispatch_disabled' }],
      ['sms_dispatch_paused in state unknown', { state: 'unknown', reason: 'sms_dispatch_paused' },
        { state: 'paused', text: SMS_PAUSED, reason: 'sms_dispatch_paused' }],
      ['sms_dispatch_paused in state blocked', { state: 'blocked', reason: 'sms_dispatch_paused' },
        { state: 'paused', text: SMS_PAUSED, reason: 'sms_dispatch_paused' }],
      ['blocked with a reason', { state: 'blocked', reason: 'wallet_payment_blocked' },
        { state: 'blocked', text: 'Zahlungsstatus blockiert den Versand. Bitte Abo & Guthaben prüfen.', reason: 'wallet_payment_blocked' }],
      ['blocked without a reason', { state: 'blocked', reason: null }, { state: 'blocked', text: UNCONFIRMED }],
      ['unknown with a reason', { state: 'unknown', reason: 'mail_not_enabled' },
        { state: 'unknown', text: 'E-Mail-Adresse nicht freigegeben. Bitte Registrierung in den E-Mail-Einstellungen prüfen.', reason: 'mail_not_enabled' }],
      ['unknown with an unlisted code', { state: 'unknown', reason: 'flux_capacitor_offline' }, { state: 'unknown', text: UNCONFIRMED }],
      ['unknown without a reason', { state: 'unknown', reason: null }, { state: 'unknown', text: MISSING }],
      ['ready with a reason', { state: 'ready', reason: 'mail_not_enabled' }, { state: 'unknown', text: MISSING }],
      ['ready with its reason absent rather than null', { state: 'ready', reason: undefined }, { state: 'unknown', text: MISSING }],
      ['a state outside the four', { state: 'running', reason: null }, { state: 'unknown', text: MISSING }],
    ];
    for (const [name, entry, expected] of rows) {
      const record = siteRecord({ sms: entry });
      if (entry.reason === undefined) delete record.readiness.sms.reason;
      const status = sms(record);
      assert.deepEqual(brief(status), expected, name);
      assert.equal('reason' in status, 'reason' in expected, `${name}: reason attached`);
    }
  });

  test('the site reason replaces the missing-check text and becomes the reason', () => {
    const status = sms({ siteEvidence: true, siteReason: 'appointment_mapping_unavailable' });
    assert.deepEqual(brief(status), {
      state: 'unknown',
      text: 'Ordnen Sie die Termintypen dieser Betriebsstätte zu.',
      reason: 'appointment_mapping_unavailable',
    });
    const unlisted = sms({ siteReason: 'flux_capacitor_offline' });
    assert.deepEqual(brief(unlisted), { state: 'unknown', text: UNCONFIRMED });
    // The channel's reason comes first when its text is the one shown.
    const both = sms(siteRecord({ siteReason: 'dispatch_status_unavailable', sms: { state: 'unknown', reason: 'dispatch_status_unavailable' } }));
    assert.equal(both.reason, 'dispatch_status_unavailable');
  });

  test('without site evidence, ready needs every dispatcher flag', () => {
    assert.equal(sms(dispatcherRecord()).state, 'ready');
    assert.equal(sms(dispatcherRecord({ stopped: undefined })).state, 'ready');
    const broken = [
      { automaticDelivery: undefined }, { mode: 'disabled' }, { configured: false }, { initialized: 'yes' },
      { managerStopped: undefined }, { stopped: true }, { managerError: 'crash' }, { workerError: 'crash' },
      { lastError: 'smtp' },
    ];
    for (const changes of broken) {
      assert.deepEqual(brief(sms(dispatcherRecord(changes))), { state: 'unknown', text: MISSING }, JSON.stringify(changes));
    }
    // An outdated check without site evidence keeps the missing-check text.
    assert.equal(sms(dispatcherRecord({ readiness: siteRecord({ at: iso(NOW - 200000) }).readiness })).text, MISSING);
  });

  test('no readiness and automatic delivery switched off: paused', () => {
    assert.deepEqual(brief(sms({ automaticDelivery: false })), { state: 'paused', text: 'Automatischer Versand ist ausgeschaltet.' });
    assert.deepEqual(brief(sms({ automaticDelivery: false, readiness: {} })), { state: 'unknown', text: MISSING });
  });

  test('absent and malformed records give unknown, never an error', () => {
    for (const record of [undefined, null, 42, 'ready', [], { readiness: 'x' }, { readiness: { sms: 'ready' } }]) {
      assert.deepEqual(dispatchReadiness(record, { now: NOW }).map(brief), [
        { state: 'unknown', text: MISSING },
        { state: 'unknown', text: MISSING },
      ], JSON.stringify(record));
    }
  });

  test('time stamps: date, T, time with seconds, then Z or an offset written +hh:mm or +hhmm', () => {
    const rows = [
      ['2027-02-01T09:59:55Z', true],
      ['2027-02-01T09:59:55.123Z', true],
      ['2027-02-01T09:59:55.1234567Z', true],
      ['2027-02-01T10:59:55+01:00', true],
      ['2027-02-01T10:59:55+0100', true],
      ['2027-02-01T07:29:55-02:30', true],
      ['2027-02-01T09:59:55', false],
      ['2027-02-01T09:59Z', false],
      ['2027-02-01 09:59:55Z', false],
      ['2027-02-01t09:59:55z', false],
      ['2027-02-01T10:59:55+01', false],
      ['2027-02-01T09:59:55+00:60', false],
      ['2027-02-30T09:59:55Z', false],
      ['2027-02-01T24:00:00Z', false],
      ['2027-02-01T09:59:60Z', false],
      [NOW - 5000, false],
    ];
    for (const [at, valid] of rows) {
      const status = sms(siteRecord({ at }));
      assert.equal(status.state, valid ? 'ready' : 'unknown', String(at));
      assert.equal(status.checkedAt, valid ? at : null, `${at}: checkedAt`);
    }
    // An offset counts: this check lies an hour in the future.
    const future = sms(siteRecord({ at: '2027-02-01T11:59:55+01:00' }));
    assert.deepEqual([future.state, future.checkedAt], ['unknown', '2027-02-01T11:59:55+01:00']);
  });
});

describe('dispatchExpiryDelay', () => {
  test('milliseconds until the earliest check stops counting as current', () => {
    const rows = [
      [[iso(NOW)], 120001],
      [[iso(NOW - 120000)], 1],
      [[iso(NOW - 120001)], null],
      [[iso(NOW - 1000), iso(NOW - 30000), 'garbage', null], 90001],
      [[iso(NOW - 200000), iso(NOW - 1000)], 119001],
      [[], null],
      [undefined, null],
    ];
    for (const [times, delay] of rows) {
      assert.equal(dispatchExpiryDelay(times, NOW), delay, JSON.stringify(times));
    }
    assert.equal(READINESS_MAX_AGE, 120000);
  });
});

describe('siteDispatchRuntime', () => {
  const BSNR = '123456789';
  const siteStatus = (automation = {}, changes = {}) => ({
    available: true,
    bsnr: BSNR,
    patientAutomation: {
      state: 'running',
      reason: null,
      checkedAt: CHECKED,
      channels: ['email', 'sms'],
      channelStatus: {
        email: { state: 'ready', reason: null, checkedAt: CHECKED },
        sms: { state: 'ready', reason: null, checkedAt: CHECKED },
      },
      ...automation,
    },
    smsDispatchEnabled: true,
    ...changes,
  });
  const readinessOf = (status, bsnr = BSNR) => dispatchReadiness(siteDispatchRuntime(status, bsnr), { now: NOW }).map(brief);

  test('a verified site: both channels taken over, the SMS switch passed on', () => {
    assert.deepEqual(siteDispatchRuntime(siteStatus(), BSNR), {
      siteEvidence: true,
      siteReason: null,
      readiness: {
        checkedAt: CHECKED,
        email: { state: 'ready', reason: null, checkedAt: CHECKED },
        sms: { state: 'ready', reason: null, checkedAt: CHECKED },
      },
      smsSwitch: true,
    });
    assert.deepEqual(readinessOf(siteStatus()), [{ state: 'ready', text: READY }, { state: 'ready', text: READY }]);
  });

  test('another site, an eight-digit BSNR or an unavailable status: practice_scope_unverified for both channels', () => {
    const unverified = { state: 'unknown', text: SCOPE, reason: 'practice_scope_unverified' };
    const rows = [
      ['the BSNR of another site', siteStatus(), '987654321'],
      ['an eight-digit BSNR', siteStatus({}, { bsnr: '12345678' }), '12345678'],
      ['a status not available', siteStatus({}, { available: false }), BSNR],
      ['a BSNR as a number', siteStatus({}, { bsnr: 123456789 }), 123456789],
    ];
    for (const [name, status, bsnr] of rows) {
      const record = siteDispatchRuntime(status, bsnr);
      assert.deepEqual(record, {
        siteEvidence: true,
        siteReason: 'practice_scope_unverified',
        readiness: { checkedAt: null, email: null, sms: null },
        smsSwitch: null,
      }, name);
      assert.deepEqual(readinessOf(status, bsnr), [unverified, unverified], name);
    }
  });

  test('the site reason of a verified site', () => {
    const rows = [
      ['no automation', siteStatus({}, { patientAutomation: undefined }), 'server_update_required'],
      ['the automation reason first', siteStatus({ reason: 'appointment_site_unverified', state: 'starting' }), 'appointment_site_unverified'],
      ['starting', siteStatus({ state: 'starting' }), 'dispatch_starting'],
      ['a valid check and no reason', siteStatus(), null],
      ['no valid check', siteStatus({ checkedAt: '2027-02-01' }), 'server_update_required'],
    ];
    for (const [name, status, reason] of rows) {
      assert.equal(siteDispatchRuntime(status, BSNR).siteReason, reason, name);
    }
  });

  test('a channel entry is taken over only when its state agrees with the ready channels', () => {
    const onlyEmail = siteStatus({ channels: ['email'] });
    assert.equal(siteDispatchRuntime(onlyEmail, BSNR).readiness.sms, null);
    assert.deepEqual(readinessOf(onlyEmail), [{ state: 'ready', text: READY }, { state: 'unknown', text: MISSING }]);
    // A listed channel that is not ready, and a channel without a valid check, give no entry.
    const pausedListed = siteStatus({ channelStatus: { email: { state: 'paused', reason: null, checkedAt: CHECKED } } });
    assert.equal(siteDispatchRuntime(pausedListed, BSNR).readiness.email, null);
    const pausedUnlisted = siteStatus({
      channels: [],
      channelStatus: { sms: { state: 'paused', reason: 'sms_dispatch_paused', checkedAt: CHECKED } },
    });
    assert.deepEqual(siteDispatchRuntime(pausedUnlisted, BSNR).readiness.sms, { state: 'paused', reason: 'sms_dispatch_paused', checkedAt: CHECKED });
    assert.deepEqual(readinessOf(pausedUnlisted)[1], { state: 'paused', text: SMS_PAUSED, reason: 'sms_dispatch_paused' });
    const noOverallCheck = siteStatus({ checkedAt: null });
    assert.deepEqual(siteDispatchRuntime(noOverallCheck, BSNR).readiness, { checkedAt: null, email: null, sms: null });
  });

  test('the SMS switch only from a verified site and only as true or false', () => {
    assert.equal(siteDispatchRuntime(siteStatus({}, { smsDispatchEnabled: false }), BSNR).smsSwitch, false);
    assert.equal(siteDispatchRuntime(siteStatus({}, { smsDispatchEnabled: 'false' }), BSNR).smsSwitch, null);
    assert.equal(siteDispatchRuntime(siteStatus({}, { smsDispatchEnabled: true }), '987654321').smsSwitch, null);
  });

  test('absent or malformed site statuses', () => {
    for (const status of [undefined, null, 'ready', { available: true, bsnr: BSNR, patientAutomation: 'x' }]) {
      assert.doesNotThrow(() => readinessOf(status));
      assert.equal(readinessOf(status)[0].state, 'unknown');
    }
  });
});

describe('dispatchReason and dispatchChannelStatus', () => {
  test('codes give their texts, any other code or none the fallback', () => {
    const rows = [
      ['production_source_mismatch', 'Freigabe der Termindaten fehlt. Bitte Status prüfen.'],
      ['dispatch_not_authorized', 'Versandfreigabe nicht bestätigt. Bitte Status prüfen lassen.'],
      ['insufficient_balance', 'SMS-Guthaben reicht nicht aus. Bitte Abo & Guthaben prüfen.'],
      ['production_outcome_unknown', 'Versandfreigabe unklar. Bitte bestehenden Vorgang prüfen lassen; keine neue Freigabe anfordern.'],
      ['mail_prefix_required', 'Die E-Mail-Adresse fehlt. Bitte E-Mail-Einstellungen prüfen.'],
      ['flux_capacitor_offline', UNCONFIRMED],
      ['toString', UNCONFIRMED],
      [null, UNCONFIRMED],
      [undefined, UNCONFIRMED],
    ];
    for (const [code, text] of rows) {
      assert.equal(dispatchReason(code), text, String(code));
    }
  });

  test('a channel status carries title, label and tone of its state', () => {
    assert.deepEqual(dispatchChannelStatus('email', 'paused', 'Aus.'), {
      key: 'email', title: 'Automatische E-Mail', state: 'paused', label: 'Ausgeschaltet', text: 'Aus.', tone: 'neutral', checkedAt: null,
    });
    const tones = [['ready', 'Bereit', 'ready'], ['blocked', 'Blockiert', 'warning'], ['unknown', 'Status prüfen', 'neutral']];
    for (const [state, label, tone] of tones) {
      assert.deepEqual(dispatchChannelStatus('sms', state, 'x', CHECKED), {
        key: 'sms', title: 'Automatische SMS', state, label, text: 'x', tone, checkedAt: CHECKED,
      });
    }
  });
});

describe('setup-completed mark', () => {
  class MemoryStorage {
    #items = new Map();
    getItem(key) { return this.#items.has(key) ? this.#items.get(key) : null; }
    setItem(key, value) { this.#items.set(key, String(value)); }
  }
  const AT = NOW - 60000;

  test('read back for its own group while at most 15 minutes old and not in the future', () => {
    const storage = new MemoryStorage();
    markSetupCompleted(storage, 'group-1', AT);
    assert.equal(storage.getItem('ordalo-setup-completed'), JSON.stringify({ groupId: 'group-1', at: AT }));
    const rows = [
      ['group-1', AT, AT],
      ['group-1', AT + 900000, AT],
      ['group-1', AT + 900001, null],
      ['group-1', AT - 1, null],
      ['group-2', AT, null],
      [undefined, AT, null],
    ];
    for (const [group, now, expected] of rows) {
      assert.equal(setupCompletedAt(storage, group, now), expected, `${group} at ${now - AT}`);
    }
  });

  test('storage errors and malformed marks: nothing thrown, null read', () => {
    const failing = { getItem() { throw new Error('SecurityError'); }, setItem() { throw new Error('QuotaExceededError'); } };
    assert.doesNotThrow(() => markSetupCompleted(failing, 'group-1', AT));
    assert.equal(setupCompletedAt(failing, 'group-1', AT), null);
    const marks = ['{', 'null', '[]', '{"groupId":"group-1","at":"1"}', '{"groupId":"group-1"}', '{"groupId":"group-1","at":1e400}'];
    for (const mark of marks) {
      const storage = new MemoryStorage();
      storage.setItem('ordalo-setup-completed', mark);
      assert.equal(setupCompletedAt(storage, 'group-1', AT), null, mark);
    }
    assert.equal(setupCompletedAt(new MemoryStorage(), 'group-1', AT), null);
  });
});
