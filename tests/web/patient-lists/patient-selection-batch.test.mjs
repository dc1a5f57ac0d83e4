// The patient-selection batch in node with a scripted server: the steps of ten, the checks of
// every prepared answer, the review's expiry, the re-prepared step compared with the reviewed one
// before it is sent, and the outcome per item when a send stops.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  canonicalJson, PATIENT_SELECTION_STEP_SIZE, preparePatientSelectionBatch, sendPatientSelectionBatch,
} from '../../../web/patient-selection-batch.mjs';

const HASH = 'ab'.repeat(32);
const PRESENTATION = { senderName: 'Praxis Nord', layout: { header: 'Praxis Nord', footer: '', practiceLogo: '' } };
const REORDERED = { layout: { practiceLogo: '', footer: '', header: 'Praxis Nord' }, senderName: 'Praxis Nord' };

const entries = (count) => Array.from({ length: count }, (_, at) => ({ id: `p_${at + 1}`, revision: at, consent: 'allowed' }));

function preparedItem(entry, channel) {
  return {
    id: `m_${entry.id}`,
    patientId: entry.id,
    to: channel === 'sms' ? '+491701234567' : `${entry.id}@example.org`,
    text: 'Guten Tag, bitte melden Sie sich.',
    ...(channel === 'email' ? { subject: 'Ihre Praxis', bodyText: 'Guten Tag, bitte melden Sie sich.' } : { parts: 2, maxReservationMicroEuro: '158000' }),
    contextHash: HASH,
    consentDecision: { allowed: true, basis: 'recorded' },
    sender: 'PraxisNord',
    templateId: null,
    templateVersion: null,
  };
}

// A server that answers every step from its request; `edit(answer, call)` changes an answer
// ({phase: "review" | "step" | "send", step (0-based), data}) before it leaves, `fail(call)` makes
// a request reject. Calls are recorded with their data.
function scriptedServer({ channel = 'email', edit = () => {}, fail = () => false, clock = { now: 1_000 } } = {}) {
  const calls = [];
  const steps = new Map();
  let reviewStep = 0;
  let sendStep = 0;
  const request = async (path, data) => {
    const send = path.endsWith('/send');
    const call = { path, data, phase: send ? 'send' : data.batchStep ? 'step' : 'review' };
    call.step = call.phase === 'review' ? reviewStep++ : call.phase === 'step' ? sendStep++ : steps.get(data.id);
    calls.push(call);
    if (fail(call)) throw new Error('Verbindung zum Server fehlgeschlagen');
    let answer;
    if (send) {
      answer = { items: steps.get(`${data.id}:items`).map(({ id, patientId }) => ({ id, patientId, state: 'accepted' })), complete: true };
    } else {
      answer = {
        channel,
        sendEnabled: true,
        ...(channel === 'email' ? { presentation: structuredClone(PRESENTATION) } : {}),
        items: data.items.map((entry) => preparedItem(entry, channel)),
      };
      if (data.batchStep) Object.assign(answer, { id: `step_${call.step}`, expiresAt: clock.now + 60_000 });
    }
    edit(answer, call);
    if (!send && data.batchStep) {
      steps.set(answer.id, call.step);
      steps.set(`${answer.id}:items`, answer.items);
    }
    return answer;
  };
  return { request, calls, clock };
}

const options = (server, overrides = {}) => ({
  request: server.request, resultId: 'search_1', items: entries(3), channel: 'email', subject: 'Ihre Praxis',
  text: 'Guten Tag {{vorname}}', current: () => true, now: () => server.clock.now, ...overrides,
});
const rejectsWith = (promise, code) => assert.rejects(promise, (error) => error instanceof Error && error.message === code);

async function prepared(server, overrides) {
  return preparePatientSelectionBatch(options(server, overrides));
}
const send = (server, batch, overrides = {}) =>
  sendPatientSelectionBatch({ request: server.request, batch, current: () => true, now: () => server.clock.now, ...overrides });
const states = (result) => result.items.map((item) => (item.reason ? `${item.state}:${item.reason}` : item.state));

describe('preparing', () => {
  test('25 entries are prepared in steps of 10, 10 and 5, each flat beside its items and marked quoteOnly', async () => {
    const server = scriptedServer();
    const progress = [];
    const batch = await prepared(server, { items: entries(25), onProgress: (step) => progress.push(step) });
    assert.equal(PATIENT_SELECTION_STEP_SIZE, 10);
    assert.deepEqual(server.calls.map((call) => call.data.items.length), [10, 10, 5]);
    assert.deepEqual(progress, [0, 10, 20, 25].map((completed) => ({ phase: 'prepare', completed, total: 25 })));
    assert.deepEqual(server.calls[0].data, {
      resultId: 'search_1', channel: 'email', text: 'Guten Tag {{vorname}}', subject: 'Ihre Praxis', quoteOnly: true,
      items: entries(10).map(({ id, revision }) => ({ id, revision })),
    });
    assert.equal(batch.items.length, 25);
    assert.equal(batch.batches.length, 3);
    assert.equal(batch.expiresAt, 1_000 + 300_000);
    assert.deepEqual(batch.presentation, PRESENTATION);
    assert.equal(batch.maxReservationMicroEuro, null);
  });

  const FAULTS = [
    ['a patient listed twice', 'selection_batch_changed', (answer) => { answer.items[1].patientId = answer.items[0].patientId; }],
    ['a message id repeated in the step', 'selection_batch_changed', (answer) => { answer.items[1].id = answer.items[0].id; }],
    ['an item without contextHash', 'selection_batch_changed', (answer) => { delete answer.items[0].contextHash; }],
    ['an upper-case contextHash', 'selection_batch_changed', (answer) => { answer.items[0].contextHash = HASH.toUpperCase(); }],
    ['a consent decision without allowed true', 'selection_batch_changed', (answer) => { answer.items[0].consentDecision = { allowed: 'true' }; }],
    ['one item too few', 'selection_batch_changed', (answer) => { answer.items.pop(); }],
    ['another channel', 'selection_batch_changed', (answer) => { answer.channel = 'sms'; }],
    ['a presentation without sender name', 'selection_batch_changed', (answer) => { answer.presentation.senderName = ''; }],
    ['an e-mail without body text', 'selection_batch_changed', (answer) => { delete answer.items[2].bodyText; }],
    ['a previous of another message', 'selection_batch_changed', (answer) => {
      answer.items[0].previous = { id: 'm_other', patientId: answer.items[0].patientId, state: 'accepted' };
    }],
    ['a second step with another sender name', 'selection_batch_changed', (answer, call) => {
      if (call.step === 1) answer.presentation.senderName = 'Praxis Süd';
    }],
    ['a message id of an earlier step', 'selection_batch_changed', (answer, call) => {
      if (call.step === 1) answer.items[0].id = 'm_p_1';
    }],
  ];
  for (const [name, code, edit] of FAULTS) {
    test(`refused: ${name}`, async () => {
      await rejectsWith(prepared(scriptedServer({ edit }), { items: entries(12) }), code);
    });
  }

  test('two steps whose presentations differ only in key order are one presentation', async () => {
    const server = scriptedServer({ edit: (answer, call) => { if (call.step === 1) answer.presentation = structuredClone(REORDERED); } });
    const batch = await prepared(server, { items: entries(12) });
    assert.equal(batch.batches.length, 2);
    assert.equal(canonicalJson(PRESENTATION), canonicalJson(REORDERED));
  });

  const TEMPLATES = [
    ['a saved template in another version', { templateId: 'tpl_1', templateVersion: 4 }, { templateId: 'tpl_1', templateVersion: 3 }, 'selection_template_changed'],
    ['another template than the chosen one', { templateId: 'tpl_1', templateVersion: 4 }, { templateId: 'tpl_2', templateVersion: 4 }, 'selection_template_changed'],
    ['"auto" answered with any id of its version', { templateId: 'auto', templateVersion: 4 }, { templateId: 'tpl_2', templateVersion: 4 }, null],
  ];
  for (const [name, choice, used, code] of TEMPLATES) {
    test(`template: ${name}`, async () => {
      const server = scriptedServer({ edit: (answer) => answer.items.forEach((item) => Object.assign(item, used)) });
      const preparing = prepared(server, choice);
      if (code) await rejectsWith(preparing, code);
      else assert.deepEqual((await preparing).input, { resultId: 'search_1', channel: 'email', text: 'Guten Tag {{vorname}}', subject: 'Ihre Praxis', ...choice });
      assert.deepEqual(server.calls[0].data.templateId, choice.templateId, 'the choice travels beside the items');
    });
  }

  const INPUTS = [
    ['an empty result id', { resultId: '' }],
    ['another channel', { channel: 'fax' }],
    ['a blank text', { text: '  ' }],
    ['an e-mail without subject', { subject: ' ' }],
    ['a consent flag that is no boolean', { missingConsentConfirmed: 'yes' }],
    ['the choice "custom"', { templateId: 'custom', templateVersion: 1 }],
    ['a negative template version', { templateId: 'tpl_1', templateVersion: -1 }],
    ['no entries', { items: [] }],
    ['an entry without revision', { items: [{ id: 'p_1' }] }],
    ['an entry twice', { items: [{ id: 'p_1', revision: 1 }, { id: 'p_1', revision: 2 }] }],
  ];
  for (const [name, input] of INPUTS) {
    test(`input refused before any request: ${name}`, async () => {
      const server = scriptedServer();
      await rejectsWith(prepared(server, input), 'selection_input_invalid');
      assert.equal(server.calls.length, 0);
    });
  }

  test('a stop wish or a changed context ends the preparation', async () => {
    const stopped = scriptedServer();
    await rejectsWith(prepared(stopped, { items: entries(25), shouldStop: () => stopped.calls.length === 1 }), 'selection_batch_stopped');
    assert.equal(stopped.calls.length, 1);
    let holds = true;
    const moved = scriptedServer({ edit: () => { holds = false; } });
    await rejectsWith(prepared(moved, { current: () => holds }), 'selection_context_changed');
  });
});

describe('sending', () => {
  async function smsBatch(server, count = 25) {
    return prepared(server, { items: entries(count), channel: 'sms', subject: undefined });
  }

  test('every step is prepared again with batchStep and sent by its id; all accepted is complete', async () => {
    const server = scriptedServer({ channel: 'sms' });
    const batch = await smsBatch(server);
    assert.equal(batch.maxReservationMicroEuro, String(25 * 158000));
    const progress = [];
    const result = await send(server, batch, { onProgress: (step) => progress.push(step.completed) });
    assert.deepEqual(server.calls.slice(3).map((call) => `${call.phase}:${call.step}`),
      ['step:0', 'send:0', 'step:1', 'send:1', 'step:2', 'send:2']);
    assert.equal(server.calls[3].data.batchStep, true);
    assert.equal(server.calls[3].data.quoteOnly, undefined);
    assert.deepEqual(server.calls[4].data, { id: 'step_0', confirmed: true, consentConfirmed: true });
    assert.deepEqual(progress, [0, 10, 20, 25, 25]);
    assert.equal(result.complete, true);
    assert.equal(result.reason, null);
    assert.equal(states(result).every((state) => state === 'accepted'), true);
  });

  test('the review expires 300 s after preparing ended: sending at that instant is too late', async () => {
    const server = scriptedServer();
    const batch = await prepared(server);
    server.clock.now = batch.expiresAt;
    await rejectsWith(send(server, batch), 'selection_preview_expired');
    server.clock.now = batch.expiresAt - 1;
    assert.equal((await send(server, batch)).complete, true);
  });

  const CEILINGS = [
    ['a ceiling that dropped from 158000 to 79000 passes', '79000', null, 'accepted'],
    ['a ceiling that rose by 1 stops before the step', '158001', 'selection_price_changed', 'not_processed:selection_price_changed'],
    ['a ceiling of eleven digits is a malformed step', '15800000000', 'selection_batch_changed', 'not_processed:selection_batch_changed'],
  ];
  for (const [name, ceiling, reason, later] of CEILINGS) {
    test(name, async () => {
      const server = scriptedServer({
        channel: 'sms',
        edit: (answer, call) => { if (call.phase === 'step' && call.step === 1) answer.items[4].maxReservationMicroEuro = ceiling; },
      });
      const result = await send(server, await smsBatch(server));
      assert.equal(result.reason, reason);
      assert.deepEqual(states(result).slice(0, 10), Array(10).fill('accepted'));
      assert.deepEqual(states(result).slice(10), Array(15).fill(later), 'the step and every later step');
      assert.equal(result.complete, reason === null);
    });
  }

  const STOPS = [
    ['a send answer with complete false stops after its step', { edit: (answer, call) => {
      if (call.phase === 'send' && call.step === 0) Object.assign(answer, { items: answer.items.slice(0, 4), complete: false });
    } }, 'selection_batch_partial', ['accepted', 4], ['not_processed:selection_batch_partial', 21]],
    ['a rejected item stops after its step', { edit: (answer, call) => {
      if (call.phase === 'send' && call.step === 0) answer.items[2].state = 'rejected';
    } }, 'selection_batch_partial', ['accepted', 2, 'rejected', 1, 'accepted', 7], ['not_processed:selection_batch_partial', 15]],
    ['a failed send leaves its step unknown and sends nothing more', { fail: (call) => call.phase === 'send' && call.step === 0 },
      'selection_batch_unknown', ['outcome_unknown', 10], ['not_processed:selection_batch_unknown', 15]],
    ['a malformed send answer counts as a failed send', { edit: (answer, call) => {
      if (call.phase === 'send' && call.step === 0) answer.items[0].state = 'delivered';
    } }, 'selection_batch_unknown', ['outcome_unknown', 10], ['not_processed:selection_batch_unknown', 15]],
    ['a failed re-prepare stops before its step', { fail: (call) => call.phase === 'step' && call.step === 0 },
      'selection_prepare_failed', [], ['not_processed:selection_prepare_failed', 25]],
    ['a step no longer enabled stops before it', { edit: (answer, call) => {
      if (call.phase === 'step' && call.step === 0) answer.sendEnabled = false;
    } }, 'selection_dispatch_disabled', [], ['not_processed:selection_dispatch_disabled', 25]],
    ['a re-prepared step with another text stops before it', { edit: (answer, call) => {
      if (call.phase === 'step' && call.step === 0) answer.items[0].text = 'Anderer Text';
    } }, 'selection_batch_changed', [], ['not_processed:selection_batch_changed', 25]],
    ['a re-prepared step that expired stops before it', { edit: (answer, call) => {
      if (call.phase === 'step' && call.step === 0) answer.expiresAt = 1_000;
    } }, 'selection_preview_expired', [], ['not_processed:selection_preview_expired', 25]],
  ];
  const expand = (runs) => {
    const list = [];
    for (let at = 0; at < runs.length; at += 2) list.push(...Array(runs[at + 1]).fill(runs[at]));
    return list;
  };
  for (const [name, script, reason, first, rest] of STOPS) {
    test(name, async () => {
      const server = scriptedServer({ channel: 'sms', ...script });
      const result = await send(server, await smsBatch(server));
      assert.equal(result.reason, reason);
      assert.equal(result.complete, false);
      assert.deepEqual(states(result), [...expand(first), ...expand(rest)]);
      assert.equal(server.calls.filter((call) => call.phase === 'send').length, first.length > 0 ? 1 : 0, 'nothing is retried');
    });
  }

  test('"Anhalten" during the send of step 2 of 3 lets step 2 finish', async () => {
    let stop = false;
    const server = scriptedServer({ channel: 'sms', edit: (answer, call) => { if (call.phase === 'send' && call.step === 1) stop = true; } });
    const result = await send(server, await smsBatch(server), { shouldStop: () => stop });
    assert.equal(result.reason, 'selection_batch_stopped');
    assert.deepEqual(states(result), [...Array(20).fill('accepted'), ...Array(5).fill('not_processed:selection_batch_stopped')]);
  });

  test('an item accepted before is shown as processed, not counted in the ceiling and not sent again', async () => {
    const previous = (answer, state) => {
      const item = answer.items.find((candidate) => candidate.patientId === 'p_2');
      if (!item) return;
      delete item.maxReservationMicroEuro;
      item.previous = { id: item.id, patientId: item.patientId, state };
    };
    const server = scriptedServer({ channel: 'sms', edit: (answer, call) => {
      if (call.phase !== 'send') previous(answer, 'accepted');
      else answer.items = answer.items.filter((item) => item.patientId !== 'p_2').concat({ id: 'm_p_2', patientId: 'p_2', state: 'accepted' });
    } });
    const batch = await smsBatch(server, 3);
    assert.equal(batch.maxReservationMicroEuro, String(2 * 158000));
    const result = await send(server, batch);
    assert.equal(result.complete, true);
    assert.deepEqual(states(result), ['accepted', 'accepted', 'accepted']);

    const rejected = scriptedServer({ channel: 'sms', edit: (answer, call) => { if (call.phase !== 'send') previous(answer, 'rejected'); } });
    const stopped = await send(rejected, await smsBatch(rejected, 3));
    assert.equal(stopped.reason, 'selection_batch_partial');
    assert.deepEqual(states(stopped), ['not_processed:selection_batch_partial', 'rejected', 'not_processed:selection_batch_partial']);
    assert.equal(rejected.calls.filter((call) => call.phase === 'send').length, 0, 'the step is not sent');
  });

  // An item accepted before keeps that outcome where its step ends unclear or is never reached.
  const SETTLED_BEFORE = [
    ['its step\'s send fails', 'p_2', 3, (call) => call.phase === 'send', 'selection_batch_unknown',
      ['outcome_unknown', 'accepted', 'outcome_unknown']],
    ['an earlier step stops the send', 'p_12', 12, (call) => call.phase === 'step' && call.step === 0, 'selection_prepare_failed',
      [...Array(11).fill('not_processed:selection_prepare_failed'), 'accepted']],
  ];
  for (const [name, patientId, count, fail, reason, expected] of SETTLED_BEFORE) {
    test(`an item accepted before stays accepted when ${name}`, async () => {
      const server = scriptedServer({ channel: 'sms', fail, edit: (answer, call) => {
        const item = call.phase === 'send' ? undefined : answer.items.find((candidate) => candidate.patientId === patientId);
        if (!item) return;
        delete item.maxReservationMicroEuro;
        item.previous = { id: item.id, patientId, state: 'accepted' };
      } });
      const result = await send(server, await smsBatch(server, count));
      assert.equal(result.reason, reason);
      assert.deepEqual(states(result), expected);
    });
  }

  test('a context change after a request, answered or failed, rejects; an answer never counts for another context', async () => {
    let holds = true;
    const server = scriptedServer({ edit: (answer, call) => { if (call.phase === 'send') holds = false; } });
    const batch = await prepared(server);
    await rejectsWith(send(server, batch, { current: () => holds }), 'selection_context_changed');
    await rejectsWith(send(server, { ...batch, sendEnabled: false }), 'selection_preview_expired');

    holds = true;
    const lost = scriptedServer({ fail: (call) => {
      if (call.phase === 'send') holds = false;
      return call.phase === 'send';
    } });
    await rejectsWith(send(lost, await prepared(lost), { current: () => holds }), 'selection_context_changed');
  });
});
