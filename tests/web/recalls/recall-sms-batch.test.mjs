// The recall SMS batch engine against a recording fake server: prepare steps of 50 with their
// bodies in key order, the input checks, and the send protocol (re-prepare, field comparison,
// cost caps as big integers, stops, unclear outcomes and context changes).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { prepareRecallSmsBatch, RECALL_SMS_STEP_SIZE, sendRecallSmsBatch } from '../../../web/recall-sms-batch.mjs';

const NOW = 1_800_000_000_000;
const PREPARE = '/v1/t2med/recall-sms/prepare';
const SEND = '/v1/t2med/recall-sms/send';
const recalls = (count) => Array.from({ length: count }, (_, index) => ({
  id: `r${index + 1}`, patientId: `p${index + 1}`, revision: index % 3, typeId: 'rt_vorsorge',
}));

// A server that prepares every recall as one accepted-to-be SMS and accepts every send. `edit`
// rewrites a prepared item ({item, call, batchStep}); `answer` replaces a send's answer
// ({step, items}) and may throw; `previous` marks recalls processed before.
function fakeServer({ edit, answer, previous = {} } = {}) {
  const calls = [];
  let prepares = 0;
  let sends = 0;
  async function request(path, data) {
    calls.push({ path, data: structuredClone(data) });
    if (path === PREPARE) {
      prepares += 1;
      const items = data.items.map(({ id }) => {
        const item = {
          id, patientId: `p${id.slice(1)}`, to: '+49 170 ••• 67', text: `${data.text} · Ihr Praxisteam`, parts: 1,
          contextHash: 'ab'.repeat(32), sender: 'PraxisLinde', maxReservationMicroEuro: '79000',
          consentDecision: { allowed: true, source: 't2med' },
          ...(previous[id] ? { previous: { state: previous[id] } } : {}),
        };
        return edit?.({ item, call: prepares, batchStep: data.batchStep === true }) ?? item;
      });
      return { id: `prev-${prepares}`, expiresAt: NOW + 300_000, sendEnabled: true, items };
    }
    sends += 1;
    const step = calls.filter((call) => call.path === PREPARE && call.data.batchStep).at(-1).data.items;
    const accepted = step.map(({ id }) => ({ id, patientId: `p${id.slice(1)}`, state: 'accepted' }));
    return answer ? answer({ step: sends, items: accepted }) : { items: accepted, complete: true };
  }
  return { request, calls };
}

const always = () => true;
const prepare = (server, items, extra = {}) => prepareRecallSmsBatch({
  request: server.request, items, text: 'Guten Tag {{anrede}}', current: always, now: () => NOW, ...extra,
});
const send = (server, batch, extra = {}) => sendRecallSmsBatch({
  request: server.request, batch, current: always, now: () => NOW + 1000, ...extra,
});
const sentSteps = (server) => server.calls.filter((call) => call.path === SEND).map((call) => call.data.id);
const states = (result) => Object.fromEntries(result.items.map((item) => [item.id, item.state]));
const code = (message) => ({ message });

describe('preparing the review', () => {
  test('120 recalls: bodies of 50, 50 and 20 in key order, progress per step, the batch', async () => {
    const server = fakeServer();
    const progress = [];
    const batch = await prepare(server, recalls(120), {
      templateId: 'auto', templateVersion: 3, onProgress: (report) => progress.push(report.completed),
    });
    assert.equal(RECALL_SMS_STEP_SIZE, 50);
    assert.deepEqual(server.calls.map((call) => call.data.items.length), [50, 50, 20]);
    for (const { path, data } of server.calls) {
      assert.equal(path, PREPARE);
      assert.deepEqual(Object.keys(data), ['items', 'text', 'missingConsentConfirmed', 'templateId', 'templateVersion', 'quoteOnly']);
    }
    assert.deepEqual(server.calls[2].data.items[0], { id: 'r101', revision: 1 });
    assert.deepEqual(progress, [0, 50, 100, 120]);
    assert.equal(batch.id, 'prev-1');
    assert.equal(batch.items.length, 120);
    assert.equal(batch.expiresAt, NOW + 60_000);
    assert.deepEqual(batch.input, { text: 'Guten Tag {{anrede}}', missingConsentConfirmed: false, templateId: 'auto', templateVersion: 3 });
    assert.equal(batch.sendEnabled, true);
    assert.equal(batch.disabledReason, null);
  });

  test('an own text sends neither template key', async () => {
    const server = fakeServer();
    await prepare(server, recalls(1), { missingConsentConfirmed: true });
    assert.deepEqual(server.calls[0].data, { items: [{ id: 'r1', revision: 0 }], text: 'Guten Tag {{anrede}}', missingConsentConfirmed: true, quoteOnly: true });
  });

  const faults = [
    ['templateVersion without templateId', recalls(2), { templateVersion: 1 }],
    ['templateId without a version', recalls(2), { templateId: 'auto' }],
    ['a negative version', recalls(2), { templateId: 'auto', templateVersion: -1 }],
    ['two recalls of one patient', [...recalls(2), { id: 'r9', patientId: 'p1', revision: 0 }], {}],
    ['a recall twice', [...recalls(2), { id: 'r1', patientId: 'p7', revision: 0 }], {}],
    ['a recall without revision', [{ id: 'r1', patientId: 'p1' }], {}],
    ['no recalls', [], {}],
    ['50,001 recalls', recalls(50_001), {}],
  ];
  for (const [name, items, extra] of faults) {
    test(`input fault: ${name} → recall_sms_input_invalid before any request`, async () => {
      const server = fakeServer();
      await assert.rejects(prepare(server, items, extra), code('recall_sms_input_invalid'));
      assert.equal(server.calls.length, 0);
    });
  }

  const shapes = [
    ['a missing contextHash', ({ item }) => ({ ...item, contextHash: undefined })],
    ['a cap that is not a decimal string', ({ item }) => ({ ...item, maxReservationMicroEuro: 79000 })],
    ['a second item for one patient', ({ item }) => ({ ...item, patientId: 'p1' })],
    ['an unknown earlier state', ({ item }) => ({ ...item, previous: { state: 'delivered' } })],
  ];
  for (const [name, edit] of shapes) {
    test(`a preview with ${name} → recall_sms_batch_changed`, async () => {
      await assert.rejects(prepare(fakeServer({ edit }), recalls(3)), code('recall_sms_batch_changed'));
    });
  }

  test('a preparation that is no longer current after its request stops with no further request', async () => {
    const server = fakeServer();
    let current = true;
    const request = async (...args) => {
      const result = await server.request(...args);
      current = false;
      return result;
    };
    await assert.rejects(prepare(server, recalls(60), { request, current: () => current }), code('recall_sms_context_changed'));
    assert.equal(server.calls.length, 1);
  });
});

describe('sending', () => {
  // A reviewed batch of `count` recalls on `server`.
  const reviewed = async (server, count) => prepare(server, recalls(count));

  test('every step re-prepared with batchStep, then sent with the new preview id', async () => {
    const server = fakeServer();
    const batch = await reviewed(server, 70);
    const progress = [];
    const result = await send(server, batch, { onProgress: (report) => progress.push(report.completed) });
    const steps = server.calls.slice(2);
    assert.deepEqual(steps.map((call) => call.path), [PREPARE, SEND, PREPARE, SEND]);
    assert.deepEqual(Object.keys(steps[0].data), ['items', 'text', 'missingConsentConfirmed', 'batchStep']);
    assert.deepEqual(steps[1].data, { id: 'prev-3', confirmed: true, consentConfirmed: true });
    assert.deepEqual(progress, [0, 50, 70, 70]);
    assert.equal(result.complete, true);
    assert.equal(result.reason, null);
    assert.equal(result.items.length, 70);
  });

  const caps = [
    ['a cap raised by one micro-euro', '79001', 'recall_sms_price_changed', 0],
    ['a lower cap', '78999', null, 2],
  ];
  for (const [name, cap, reason, sends] of caps) {
    test(`${name} in the second step: ${reason ?? 'sent'}`, async () => {
      const server = fakeServer({
        edit: ({ item, batchStep }) => (batchStep && item.id === 'r60' ? { ...item, maxReservationMicroEuro: cap } : item),
      });
      const batch = await reviewed(server, 70);
      const result = await send(server, batch);
      assert.equal(result.reason, reason);
      assert.equal(sentSteps(server).length, 1 + sends / 2);
      if (reason) {
        assert.equal(states(result).r60, 'not_processed');
        assert.equal(result.items.find((item) => item.id === 'r60').reason, reason);
      }
    });
  }

  test('a consent decision with its keys reordered counts as changed', async () => {
    const server = fakeServer({
      edit: ({ item, batchStep }) => (batchStep ? { ...item, consentDecision: { source: 't2med', allowed: true } } : item),
    });
    const result = await send(server, await reviewed(server, 3));
    assert.equal(result.reason, 'recall_sms_batch_changed');
    assert.deepEqual(sentSteps(server), []);
  });

  const partials = [
    ['complete false', ({ items }) => ({ items: items.slice(0, 10), complete: false })],
    ['one rejected item', ({ items }) => ({ items: items.map((item, index) => (index === 4 ? { ...item, state: 'rejected' } : item)), complete: true })],
  ];
  for (const [name, answer] of partials) {
    test(`a step answer with ${name} stops after recording it; later steps are not processed`, async () => {
      const server = fakeServer({ answer });
      const result = await send(server, await reviewed(server, 120));
      assert.equal(result.reason, 'recall_sms_batch_partial');
      assert.equal(result.complete, false);
      assert.equal(sentSteps(server).length, 1);
      const later = result.items.filter((item) => Number(item.id.slice(1)) > 50);
      assert.equal(later.length, 70);
      assert.ok(later.every((item) => item.state === 'not_processed' && item.reason === 'recall_sms_batch_partial'));
    });
  }

  test('a send lost in transport: outcome unknown or the earlier record, never resent', async () => {
    const server = fakeServer({
      previous: { r2: 'accepted' },
      answer: () => {
        throw new Error('recall_sms_unavailable');
      },
    });
    const result = await send(server, await reviewed(server, 60));
    assert.equal(result.reason, 'recall_sms_batch_unknown');
    assert.equal(sentSteps(server).length, 1);
    const byId = Object.fromEntries(result.items.map((item) => [item.id, item]));
    assert.deepEqual(byId.r1, { id: 'r1', patientId: 'p1', state: 'outcome_unknown' });
    assert.deepEqual(byId.r2, { state: 'accepted', id: 'r2', patientId: 'p2' });
    assert.deepEqual(byId.r51, { id: 'r51', patientId: 'p51', state: 'not_processed', reason: 'recall_sms_batch_unknown' });
  });

  test('an answer naming a recall of another step counts as unclear', async () => {
    const server = fakeServer({ answer: ({ items }) => ({ items: [...items.slice(1), { id: 'r99', patientId: 'p99', state: 'accepted' }], complete: false }) });
    const result = await send(server, await reviewed(server, 3));
    assert.equal(result.reason, 'recall_sms_batch_unknown');
    assert.deepEqual(Object.values(states(result)), ['outcome_unknown', 'outcome_unknown', 'outcome_unknown']);
  });

  test('a stop asked for during step 3 of 5 lets step 3 finish; steps 4 and 5 are not processed', async () => {
    let stop = false;
    const server = fakeServer({
      answer: ({ step, items }) => {
        if (step === 3) stop = true;
        return { items, complete: true };
      },
    });
    const result = await send(server, await reviewed(server, 250), { shouldStop: () => stop });
    assert.equal(sentSteps(server).length, 3);
    assert.equal(result.reason, 'recall_sms_batch_stopped');
    const unsent = result.items.filter((item) => item.state === 'not_processed');
    assert.deepEqual([unsent.length, unsent[0].id, unsent[0].reason], [100, 'r151', 'recall_sms_batch_stopped']);
  });

  test('a context change during a send: no further request, recall_sms_context_changed', async () => {
    let current = true;
    const server = fakeServer({
      answer: ({ items }) => {
        current = false;
        return { items, complete: true };
      },
    });
    const batch = await reviewed(server, 120);
    const before = server.calls.length;
    await assert.rejects(send(server, batch, { current: () => current }), code('recall_sms_context_changed'));
    assert.deepEqual(server.calls.slice(before).map((call) => call.path), [PREPARE, SEND]);
  });

  const unusable = [
    ['expired at the start', (batch) => batch, NOW + 60_000],
    ['not send-enabled', (batch) => ({ ...batch, sendEnabled: false }), NOW],
  ];
  for (const [name, change, at] of unusable) {
    test(`a batch ${name} → selection_preview_expired before any request`, async () => {
      const server = fakeServer();
      const batch = change(await reviewed(server, 2));
      const before = server.calls.length;
      await assert.rejects(send(server, batch, { now: () => at }), code('selection_preview_expired'));
      assert.equal(server.calls.length, before);
    });
  }

  test('a re-prepared step refused by the server stops with recall_sms_prepare_failed, a template change keeps its code', async () => {
    for (const [thrown, reason] of [['recall_sms_unavailable', 'recall_sms_prepare_failed'], ['recall_template_changed', 'recall_template_changed']]) {
      const server = fakeServer();
      const batch = await reviewed(server, 2);
      const request = async (path, data) => {
        if (data.batchStep) throw new Error(thrown);
        return server.request(path, data);
      };
      const result = await send(server, batch, { request });
      assert.equal(result.reason, reason);
      assert.deepEqual(sentSteps(server), []);
    }
  });
});
