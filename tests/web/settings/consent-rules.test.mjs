// The consent rules in node: the real module, without a page. The page global NORVIConsent is
// played by a small object on `globalThis.window`; the controller talks to a fake session hub
// whose requests the tests answer.
import { afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  consentBinding, consentCheckPending, consentError, consentMode, consentModes, consentSelectable, consentState,
  createConsentController, reviewMissingConsent, validateConsentSettings,
} from '../../../web/consent-ui.mjs';

// The panel's global with a fixed snapshot; `mode` as the panel would report it.
function panelWith({ mode = 'strict', busy = false, epoch = 1 } = {}) {
  const snapshot = { mode, version: 3, group: 'praxis_nord', epoch, busy, blocked: false, readyBinding: !busy, message: '', state: null };
  globalThis.window = { NORVIConsent: { mode, snapshot: () => ({ ...snapshot }) } };
  return snapshot;
}
afterEach(() => {
  delete globalThis.window;
});

const rejectsWith = (promise, code) => assert.rejects(promise, (error) => error instanceof Error && error.message === code);

test('consent values map to their four states', () => {
  const cases = [
    [true, 'allowed'], ['allowed', 'allowed'],
    [false, 'denied'], ['not_allowed', 'denied'],
    [null, 'missing'], [undefined, 'missing'], ['unknown', 'missing'],
    ['yes', 'invalid'], ['', 'invalid'], [0, 'invalid'], [1, 'invalid'], ['Allowed', 'invalid'], [{}, 'invalid'],
  ];
  for (const [value, state] of cases) assert.equal(consentState(value), state, `value ${JSON.stringify(value)}`);
});

test('which consent values a mode lets through', () => {
  // value -> [strict, allow_missing, ask_missing]
  const cases = [
    [true, [true, true, true]],
    [null, [false, true, true]],
    ['unknown', [false, true, true]],
    [false, [false, false, false]],
    ['not_allowed', [false, false, false]],
    ['yes', [false, false, false]],
  ];
  for (const [value, expected] of cases) {
    assert.deepEqual(consentModes.map((mode) => consentSelectable(value, mode)), expected, `value ${JSON.stringify(value)}`);
  }
});

test('the mode in force is the panel\'s when valid, else strict; the default of consentSelectable follows it', () => {
  assert.equal(consentMode(), 'strict');
  assert.equal(consentSelectable(null), false);
  panelWith({ mode: 'ask_missing' });
  assert.equal(consentMode(), 'ask_missing');
  assert.equal(consentSelectable(null), true);
  globalThis.window.NORVIConsent = { mode: 'everything', snapshot: () => ({}) };
  assert.equal(consentMode(), 'strict');
});

test('settings records: only a non-negative safe integer version and a known mode, and only those members', () => {
  assert.deepEqual(validateConsentSettings({ version: 0, mode: 'strict', extra: 1 }), { version: 0, mode: 'strict' });
  assert.deepEqual(validateConsentSettings({ version: 9, mode: 'ask_missing' }), { version: 9, mode: 'ask_missing' });
  const refused = [
    null, [], 'strict', { mode: 'strict' }, { version: -1, mode: 'strict' }, { version: 1.5, mode: 'strict' },
    { version: '1', mode: 'strict' }, { version: 2 ** 53, mode: 'strict' }, { version: 1, mode: 'STRICT' },
    { version: 1 },
  ];
  for (const value of refused) {
    assert.throws(() => validateConsentSettings(value), { message: 'consent_settings_invalid' }, JSON.stringify(value));
  }
});

test('consent texts by code, from a string, an error code or an error message', () => {
  const missing = 'Die Einwilligung fehlt. Die aktuelle Einstellung verlangt eine hinterlegte Zustimmung.';
  const cases = [
    ['consent_missing', missing],
    [{ code: 'consent_denied' }, 'Kein positiver T2med-Eintrag. Dieser Empfänger bleibt gesperrt.'],
    [new Error('consent_review_required'),
      'Fehlende Einwilligung zuerst für diese Auswahl ausdrücklich bestätigen und die Vorschau erneut prüfen.'],
    [{ code: 'other', message: 'consent_missing' }, null],
    ['consent_missing ', null],
    ['toString', null],
    [null, null],
  ];
  for (const [error, text] of cases) assert.equal(consentError(error), text, JSON.stringify(error));
});

test('the binding names actor, identity and the panel\'s snapshot, and moves when any of them does', () => {
  const context = { actor: { userId: 'u1', groupId: 'praxis_nord' }, identity: { licenseId: 'L', epoch: 1 } };
  assert.equal(consentBinding(context), JSON.stringify([context.actor, context.identity, null]));
  panelWith({ epoch: 1 });
  const first = consentBinding(context);
  panelWith({ epoch: 2 });
  assert.notEqual(consentBinding(context), first);
});

test('a check is pending exactly while the panel loads or saves', () => {
  assert.equal(consentCheckPending(), false);
  panelWith({ busy: true });
  assert.equal(consentCheckPending(), true);
  panelWith({ busy: false });
  assert.equal(consentCheckPending(), false);
});

describe('reviewing a selection', () => {
  const context = () => ({ actor: { userId: 'u1' }, identity: { licenseId: 'L', epoch: 1 } });
  const noDialog = () => assert.fail('no dialog expected');

  test('denied or invalid consent blocks in every mode, before any dialog', async () => {
    for (const mode of consentModes) {
      panelWith({ mode });
      for (const consent of [false, 'not_allowed', 'yes']) {
        await rejectsWith(reviewMissingConsent(context(), [{ consent: true }, { consent: null }, { consent }], { confirm: noDialog }),
          'consent_denied');
      }
    }
  });

  test('missing consent: strict refuses, allow_missing passes without asking, nothing missing needs nothing', async () => {
    panelWith({ mode: 'strict' });
    await rejectsWith(reviewMissingConsent(context(), [{ consent: true }, { consent: 'unknown' }], { confirm: noDialog }),
      'consent_missing');
    assert.equal(await reviewMissingConsent(context(), [{ consent: true }, { consent: 'allowed' }], { confirm: noDialog }), false);
    panelWith({ mode: 'allow_missing' });
    assert.equal(await reviewMissingConsent(context(), [{ consent: null }, {}], { confirm: noDialog }), false);
    panelWith({ mode: 'ask_missing' });
    assert.equal(await reviewMissingConsent(context(), [], { confirm: noDialog }), false);
  });

  test('ask_missing lists only the missing recipients, each by its first present identifier', async () => {
    panelWith({ mode: 'ask_missing' });
    let asked;
    const confirmed = await reviewMissingConsent(context(), [
      { consent: true, number: 'not listed' },
      { consent: null, number: 'P-17', id: 'p_1' },
      { consent: 'unknown', invoiceId: 'inv_9', invoiceNumber: 'R-2026-4' },
      { invoiceId: 'inv_10' },
      { consent: null, number: '', invoiceNumber: null, id: 42 },
      { consent: null },
    ], { confirm: async (options) => { asked = options; return true; } });
    assert.equal(confirmed, true);
    assert.equal(asked.title, 'Fehlende Einwilligung prüfen');
    assert.equal(asked.message, 'Bei 5 ausgewählten Empfängern ist keine Zustimmung hinterlegt. Möchten Sie die Vorschau für genau diese Auswahl trotzdem vorbereiten?');
    assert.deepEqual(asked.rows, [
      { label: 'Patient', value: 'P-17' },
      { label: 'Rechnung', value: 'R-2026-4' },
      { label: 'Rechnung', value: 'inv_10' },
      { label: 'Patient', value: '42' },
      { label: 'Patient', value: 'Ausgewählter Empfänger' },
    ]);
    assert.equal(asked.confirmLabel, 'Für diese Auswahl bestätigen');
  });

  test('a review that is declined, not exactly confirmed, or outlived by its context ends in consent_review_required', async () => {
    const cases = [
      ['declined', async () => false],
      ['a truthy answer that is not true', async () => 'true'],
      ['the dialog failing', async () => { throw new Error('dialog'); }],
    ];
    for (const [name, confirm] of cases) {
      panelWith({ mode: 'ask_missing' });
      await rejectsWith(reviewMissingConsent(context(), [{ consent: null }], { confirm }), 'consent_review_required', name);
    }
    // The session, the user or the consent setting changes while the dialog is open.
    const changes = [
      (ctx) => { ctx.actor = { userId: 'u1' }; },
      (ctx) => { ctx.identity = { licenseId: 'L', epoch: 2 }; },
      () => panelWith({ mode: 'ask_missing', epoch: 7 }),
    ];
    for (const change of changes) {
      panelWith({ mode: 'ask_missing' });
      const ctx = context();
      await rejectsWith(reviewMissingConsent(ctx, [{ consent: null }], { confirm: async () => { change(ctx); return true; } }),
        'consent_review_required');
    }
    let open = true;
    await rejectsWith(reviewMissingConsent(context(), [{ consent: null }], {
      current: () => open, confirm: async () => { open = false; return true; },
    }), 'consent_review_required');
    await rejectsWith(reviewMissingConsent(context(), [{ consent: true }], { current: () => false }), 'consent_review_required');
  });
});

// ---- the controller --------------------------------------------------------------------------

// A session hub whose requests wait until the test answers them in order.
function fakeHub() {
  const actor = Object.freeze({ userId: 'u1', groupId: 'praxis_nord' });
  const identity = Object.freeze({ licenseId: 'L', epoch: 1 });
  const pending = [];
  const hub = {
    native: true,
    actor,
    identity,
    sent: [],
    request(path, data) {
      hub.sent.push(data === undefined ? [path] : [path, data]);
      return new Promise((resolve, reject) => pending.push({ resolve, reject }));
    },
    // Answers the oldest open request, then lets the controller run on.
    async answer(value) {
      const next = pending.shift();
      assert.ok(next, 'a request is open');
      next.resolve(value);
      await new Promise((resolve) => setImmediate(resolve));
    },
    async fail(error) {
      pending.shift().reject(error);
      await new Promise((resolve) => setImmediate(resolve));
    },
  };
  return hub;
}

function controllerOn(hub, { confirm = async () => true } = {}) {
  const seen = [];
  const saved = [];
  const controller = createConsentController({
    api: hub, onChange: (snapshot) => seen.push(snapshot), saved: async (options) => saved.push(options), confirm,
  });
  return { controller, seen, saved };
}

async function loaded(hub, record = { version: 4, mode: 'strict' }, options) {
  const parts = controllerOn(hub, options);
  parts.controller.setGroup('praxis_nord');
  await hub.answer(record);
  assert.equal(parts.controller.snapshot().readyBinding, true);
  return parts;
}

describe('the consent setting', () => {
  test('loads for the actor\'s practice; while loading the mode is strict and the load pending', async () => {
    const hub = fakeHub();
    const { controller } = controllerOn(hub);
    controller.setGroup('praxis_nord');
    assert.deepEqual(hub.sent, [['/v1/t2med/consent-settings']]);
    const during = controller.snapshot();
    assert.equal(during.busy, true);
    assert.equal(during.mode, 'strict');
    assert.equal(during.message, 'Einwilligungseinstellung wird geladen …');
    await hub.answer({ version: 4, mode: 'allow_missing', extra: true });
    assert.deepEqual(controller.snapshot(), {
      mode: 'allow_missing', version: 4, group: 'praxis_nord', epoch: controller.snapshot().epoch, busy: false,
      blocked: false, readyBinding: true, message: 'Gespeicherter Stand geladen.', state: { version: 4, mode: 'allow_missing' },
    });
  });

  test('a load for another practice than the actor\'s, or without the desktop, sends nothing', async () => {
    for (const [group, native] of [['praxis_sued', true], ['praxis_nord', false], ['', true]]) {
      const hub = fakeHub();
      hub.native = native;
      const { controller } = controllerOn(hub);
      controller.setGroup(group);
      assert.deepEqual(hub.sent, []);
      assert.equal(controller.snapshot().message, 'Zuerst für die gewählte Praxis anmelden.');
      assert.equal(controller.snapshot().mode, 'strict');
    }
  });

  test('a failed or invalid load keeps strict in force with the text for its cause', async () => {
    const cases = [
      ['connector_update_required', 'Diese Einstellung ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
      [new Error('route NOT_FOUND'), 'Diese Einstellung ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'],
      ['consent_settings_unavailable', 'Einstellung nicht bestätigt. Verbindung prüfen und neu laden.'],
    ];
    for (const [error, text] of cases) {
      const hub = fakeHub();
      const { controller } = controllerOn(hub);
      controller.setGroup('praxis_nord');
      await hub.fail(error);
      assert.equal(controller.snapshot().message, text);
      assert.equal(controller.snapshot().blocked, true);
    }
    const hub = fakeHub();
    const { controller } = controllerOn(hub);
    controller.setGroup('praxis_nord');
    await hub.answer({ version: -1, mode: 'allow_missing' });
    assert.equal(controller.snapshot().mode, 'strict');
    assert.equal(controller.snapshot().message, 'Einstellung nicht bestätigt. Verbindung prüfen und neu laden.');
  });

  test('a practice change during a load drops its answer and loads once more', async () => {
    const hub = fakeHub();
    const { controller } = controllerOn(hub);
    controller.setGroup('praxis_nord');
    controller.setGroup('praxis_sued');
    hub.actor = Object.freeze({ userId: 'u1', groupId: 'praxis_sued' });
    await hub.answer({ version: 4, mode: 'allow_missing' });
    assert.equal(controller.snapshot().mode, 'strict');
    assert.equal(hub.sent.length, 2);
    await hub.answer({ version: 1, mode: 'ask_missing' });
    assert.equal(controller.snapshot().mode, 'ask_missing');
    assert.equal(controller.snapshot().group, 'praxis_sued');
  });

  test('a save writes the version it read, reads back, and takes the read-back', async () => {
    const hub = fakeHub();
    const { controller, saved } = await loaded(hub);
    const saving = controller.change('ask_missing');
    assert.equal(controller.snapshot().message, 'Wird gespeichert …');
    await hub.answer({ version: 5, mode: 'ask_missing' });
    await hub.answer({ version: 5, mode: 'ask_missing' });
    assert.equal(await saving, true);
    assert.deepEqual(hub.sent.slice(1), [
      ['/v1/t2med/consent-settings', { version: 4, mode: 'ask_missing' }],
      ['/v1/t2med/consent-settings'],
    ]);
    assert.equal(controller.snapshot().mode, 'ask_missing');
    assert.equal(controller.snapshot().message, 'Einwilligungseinstellung gespeichert.');
    assert.equal(saved.length, 1);
    assert.equal(saved[0].title, 'Einwilligungseinstellung gespeichert');
  });

  test('a write that keeps the version, or a read-back that differs, blocks as changed in between', async () => {
    const cases = [
      ['old version kept', { version: 4, mode: 'ask_missing' }, { version: 4, mode: 'ask_missing' }],
      ['written mode differs', { version: 5, mode: 'strict' }, { version: 5, mode: 'strict' }],
      ['read-back shows another mode', { version: 5, mode: 'ask_missing' }, { version: 6, mode: 'allow_missing' }],
      ['read-back shows a later version', { version: 5, mode: 'ask_missing' }, { version: 6, mode: 'ask_missing' }],
    ];
    for (const [name, written, readBack] of cases) {
      const hub = fakeHub();
      const { controller, saved } = await loaded(hub);
      const saving = controller.change('ask_missing');
      await hub.answer(written);
      await hub.answer(readBack);
      assert.equal(await saving, false, name);
      const after = controller.snapshot();
      assert.equal(after.message, 'Zwischenzeitlich geändert. Neu laden und gespeicherten Stand prüfen.', name);
      assert.equal(after.blocked, true, name);
      assert.equal(after.mode, 'strict', name);
      assert.equal(saved.length, 0, name);
    }
  });

  test('a failed write is never repeated and tells the user how it ended', async () => {
    const cases = [
      ['consent_settings_conflict', 'Zwischenzeitlich geändert. Neu laden und gespeicherten Stand prüfen.'],
      ['HTTP 409', 'Zwischenzeitlich geändert. Neu laden und gespeicherten Stand prüfen.'],
      ['consent_settings_unavailable', 'Speicherergebnis unklar. Neu laden; nicht automatisch erneut speichern.'],
    ];
    for (const [error, text] of cases) {
      const hub = fakeHub();
      const { controller } = await loaded(hub);
      const saving = controller.change('ask_missing');
      await hub.fail(error);
      assert.equal(await saving, false);
      assert.equal(controller.snapshot().message, text);
      assert.equal(hub.sent.length, 2, 'one load and one write, no retry');
    }
  });

  test('allowing missing consent asks first; declining keeps the saved mode usable', async () => {
    const asked = [];
    const hub = fakeHub();
    const { controller } = await loaded(hub, undefined, { confirm: async (options) => { asked.push(options); return false; } });
    assert.equal(await controller.change('allow_missing'), false);
    assert.equal(asked[0].title, 'Fehlende Zustimmung zulassen?');
    assert.equal(asked[0].confirmLabel, 'Fehlende zulassen');
    assert.deepEqual(hub.sent, [['/v1/t2med/consent-settings']]);
    const after = controller.snapshot();
    assert.equal(after.message, 'Änderung abgebrochen.');
    assert.equal(after.readyBinding, true);
    assert.equal(after.mode, 'strict');
  });

  test('no save for an unknown mode, the saved mode, or a setting that is not usable', async () => {
    const hub = fakeHub();
    const { controller } = await loaded(hub);
    assert.equal(await controller.change('strict'), false);
    assert.equal(await controller.change('everything'), false);
    controller.invalidate();
    assert.equal(controller.snapshot().message, 'Praxis, Anmeldung oder Server geändert. Einstellung neu laden.');
    assert.equal(await controller.change('ask_missing'), false);
    assert.equal(hub.sent.length, 1);
  });

  test('a session change during a save drops its answers', async () => {
    const hub = fakeHub();
    const { controller, saved } = await loaded(hub);
    const saving = controller.change('ask_missing');
    hub.actor = Object.freeze({ userId: 'u2', groupId: 'praxis_nord' });
    await hub.answer({ version: 5, mode: 'ask_missing' });
    assert.equal(await saving, false);
    assert.equal(hub.sent.length, 2, 'no read-back for a stale save');
    assert.equal(controller.snapshot().mode, 'strict');
    assert.equal(saved.length, 0);
  });
});
