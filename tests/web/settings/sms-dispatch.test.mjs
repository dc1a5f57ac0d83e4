// The SMS dispatch switch without a page: the record check and the controller against a scripted
// practice server — confirmation, the write counted only on a confirming read-back, the texts of
// each failure, no second write, and a context change while the dialog is open.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { smsDispatchStatus } from '../../../web/onboarding-state.mjs';
import { createSmsDispatchController, validateSmsDispatch } from '../../../web/sms-dispatch-ui.mjs';

const PATH = '/v1/t2med/sms-dispatch-settings';
const record = (version, enabled, extra = {}) =>
  ({ version, enabled, effective: enabled, reason: enabled ? null : 'sms_dispatch_paused', scope: 'kv', ...extra });

test('a dispatch record: versioned, the switch, whether SMS really go out, a reason, scope "kv"', () => {
  assert.deepEqual(validateSmsDispatch({ ...record(3, true), extra: 1 }), record(3, true));
  assert.deepEqual(validateSmsDispatch(record(0, true, { effective: false, reason: 'sms_sender_required' })),
    record(0, true, { effective: false, reason: 'sms_sender_required' }));
  const refused = [
    record(1, false, { effective: true }),
    record(-1, true),
    record(1.5, true),
    record(1, 'ja'),
    record(1, true, { effective: null }),
    record(1, true, { scope: 'site' }),
    record(1, false, { reason: '' }),
    record(1, false, { reason: 42 }),
    null,
    [],
  ];
  for (const value of refused) {
    assert.throws(() => validateSmsDispatch(value), { message: 'sms_dispatch_response_invalid' }, JSON.stringify(value));
  }
});

// A practice server that answers each request with the next scripted step: a record, or a
// function of the request that returns one or throws.
function harness({ steps, confirm = async () => true, onInvalidated }) {
  const actor = Object.freeze({ userId: 'u_weber', groupId: 'praxis_nord', username: 'dr.weber' });
  const sent = [];
  const api = {
    native: true,
    actor,
    identity: Object.freeze({ licenseId: 'LIC-1', epoch: 1 }),
    async request(path, data) {
      sent.push([path, data ?? null]);
      const step = steps.shift();
      assert.ok(step !== undefined, `an answer for request ${sent.length}`);
      return typeof step === 'function' ? step(data) : structuredClone(step);
    },
  };
  const calls = { saved: [], onSaved: [], invalidated: 0, confirm: 0 };
  const controller = createSmsDispatchController({
    api,
    confirm: (options) => {
      calls.confirm += 1;
      calls.confirmOptions = options;
      return confirm(options);
    },
    saved: async (options) => {
      calls.saved.push(options);
    },
    onSaved: (detail) => calls.onSaved.push(detail),
    onInvalidated: () => {
      calls.invalidated += 1;
      onInvalidated?.();
    },
  });
  return { api, sent, calls, controller };
}

const writes = (sent) => sent.filter(([, data]) => data !== null);

describe('loading', () => {
  test('a valid record makes the switch ready; an invalid one or a refusal blocks it with its text', async () => {
    const ready = harness({ steps: [record(4, false)] });
    assert.equal(await ready.controller.setGroup('praxis_nord'), true);
    assert.deepEqual(ready.controller.snapshot(), {
      state: record(4, false), busy: false, blocked: false, message: '', readyBinding: true,
    });
    const cases = [
      [record(4, false, { effective: true }), 'SMS-Einstellung nicht bestätigt. Verbindung prüfen und neu laden.'],
      [() => { throw new Error('connector_update_required'); }, 'Diese Einstellung ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
      [() => { throw new Error('sms_dispatch_unavailable'); }, 'SMS-Einstellung nicht bestätigt. Verbindung prüfen und neu laden.'],
    ];
    for (const [step, message] of cases) {
      const { controller } = harness({ steps: [step] });
      assert.equal(await controller.setGroup('praxis_nord'), false);
      const snapshot = controller.snapshot();
      assert.deepEqual([snapshot.blocked, snapshot.readyBinding, snapshot.message], [true, false, message]);
    }
  });

  test('another practice than the actor\'s is not loaded', async () => {
    const { controller, sent } = harness({ steps: [] });
    assert.equal(await controller.setGroup('praxis_sued'), false);
    assert.equal(controller.snapshot().message, 'Zuerst für die gewählte Praxis anmelden.');
    assert.equal(sent.length, 0);
  });
});

describe('changing the switch', () => {
  test('switching on asks first; cancelled, nothing is written and the switch stays off', async () => {
    const { controller, sent, calls } = harness({ steps: [record(4, false)], confirm: async () => false });
    await controller.setGroup('praxis_nord');
    assert.equal(await controller.change(true), false);
    assert.equal(calls.confirmOptions.title, 'SMS-Versand einschalten?');
    assert.equal(calls.confirmOptions.confirmLabel, 'SMS-Versand einschalten');
    const snapshot = controller.snapshot();
    assert.deepEqual([snapshot.message, snapshot.state.enabled, snapshot.readyBinding], ['Einschalten abgebrochen.', false, true]);
    assert.equal(writes(sent).length, 0);
  });

  test('switching on, confirmed: written with the version read, read back, saved and announced', async () => {
    const { controller, sent, calls } = harness({ steps: [record(4, false), record(5, true), record(5, true)] });
    await controller.setGroup('praxis_nord');
    assert.equal(await controller.change(true), true);
    assert.deepEqual(sent, [[PATH, null], [PATH, { version: 4, enabled: true }], [PATH, null]]);
    assert.deepEqual(controller.snapshot(), {
      state: record(5, true), busy: false, blocked: false, message: 'SMS-Einstellung gespeichert.', readyBinding: true,
    });
    assert.deepEqual(calls.onSaved, [{ groupId: 'praxis_nord' }]);
    assert.equal(calls.saved[0].title, 'SMS-Versand eingeschaltet');
    assert.equal(calls.saved[0].message, 'SMS-Versand aktiv.');
  });

  test('pausing asks nothing and tells why SMS no longer go out', async () => {
    const { controller, calls } = harness({ steps: [record(4, true), record(5, false), record(5, false)] });
    await controller.setGroup('praxis_nord');
    assert.equal(await controller.change(false), true);
    assert.equal(calls.confirm, 0);
    assert.equal(controller.snapshot().message, 'SMS-Pause gespeichert.');
    assert.deepEqual([calls.saved[0].title, calls.saved[0].message],
      ['SMS-Versand pausiert', smsDispatchStatus('sms_dispatch_paused').text]);
  });

  const CONFLICT = 'Zwischenzeitlich geändert. Neu laden und den gespeicherten Stand prüfen; nicht erneut speichern.';
  const UNCLEAR = 'Speicherergebnis unklar. Neu laden und den gespeicherten Stand prüfen. Es wird nicht automatisch erneut gespeichert.';
  const failures = [
    ['the answer keeps the version', [record(4, true), record(4, true)], CONFLICT],
    ['the answer has another value', [record(5, false), record(5, false)], CONFLICT],
    ['the read-back has another version', [record(5, true), record(6, true)], CONFLICT],
    ['the read-back has another value', [record(5, true), record(5, false)], CONFLICT],
    ['the server refuses the stale version', [() => { throw new Error('sms_dispatch_settings_conflict'); }], CONFLICT],
    ['the connection fails after the write left', [() => { throw new Error('Verbindung zum Server fehlgeschlagen.'); }], UNCLEAR],
    ['the answer cannot be read', [{ saved: true }], UNCLEAR],
    ['the server names a reason', [() => { throw new Error('sms_sender_required'); }],
      `Nicht gespeichert. ${smsDispatchStatus('sms_sender_required').text} Einstellung neu laden.`],
  ];
  for (const [name, steps, message] of failures) {
    test(`no save counted when ${name}; nothing is sent again`, async () => {
      const { controller, sent, calls } = harness({ steps: [record(4, false), ...steps] });
      await controller.setGroup('praxis_nord');
      assert.equal(await controller.change(true), false);
      const snapshot = controller.snapshot();
      assert.deepEqual([snapshot.message, snapshot.blocked, snapshot.readyBinding, snapshot.state],
        [message, true, false, record(4, false)]);
      assert.equal(writes(sent).length, 1);
      assert.deepEqual([calls.onSaved, calls.saved], [[], []]);
      assert.equal(await controller.change(true), false, 'blocked until reloaded');
      assert.equal(writes(sent).length, 1);
    });
  }

  test('a failure before anything was written asks for a fresh decision', async () => {
    const { controller, sent } = harness({ steps: [record(4, false)], confirm: async () => { throw new Error('dialog gone'); } });
    await controller.setGroup('praxis_nord');
    assert.equal(await controller.change(true), false);
    assert.equal(controller.snapshot().message, 'Einschalten abgebrochen.');
    assert.equal(writes(sent).length, 0);
  });

  test('a new sign-in while the dialog is open invalidates the switch and closes the dialog', async () => {
    // As the panel does: an invalidation closes the open dialog, which answers as dismissed.
    let closeDialog = null;
    const { api, controller, sent, calls } = harness({
      steps: [record(4, false)],
      confirm: () => new Promise((resolve) => {
        closeDialog = () => resolve(false);
      }),
      onInvalidated: () => closeDialog?.(),
    });
    await controller.setGroup('praxis_nord');
    const changing = controller.change(true);
    assert.equal(controller.snapshot().message, 'Einschalten bestätigen …');
    api.actor = Object.freeze({ ...api.actor });
    controller.invalidate();
    assert.equal(await changing, false);
    const snapshot = controller.snapshot();
    assert.deepEqual([snapshot.blocked, snapshot.state, snapshot.readyBinding, snapshot.busy], [true, null, false, false]);
    assert.equal(snapshot.message, 'Praxis, Anmeldung oder Server geändert. Einstellungen neu laden.');
    assert.ok(calls.invalidated >= 1);
    assert.equal(writes(sent).length, 0);
  });

  test('a state loaded for an earlier actor is not changed', async () => {
    const { api, controller, sent, calls } = harness({ steps: [record(4, false)] });
    await controller.setGroup('praxis_nord');
    api.actor = Object.freeze({ ...api.actor });
    assert.equal(await controller.change(true), false);
    assert.equal(calls.confirm, 0);
    assert.equal(controller.snapshot().blocked, true);
    assert.equal(writes(sent).length, 0);
  });
});
