// The recall e-mail batch engine against a recording fake server: steps of 10 with their bodies in
// key order, the configuration guard (version and presentation) in the review and before every
// step, canonical comparison, blocked versus unclear steps, stops and context changes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { canonical, prepareRecallMailBatch, RECALL_MAIL_STEP_SIZE, sendRecallMailBatch } from '../../../web/recall-mail-batch.mjs';

const NOW = 1_800_000_000_000;
const PREPARE = '/v1/t2med/email/recall-prepare';
const SEND = '/v1/t2med/email/recall-send';
const PRESENTATION = { senderName: 'Praxis Linde', layout: 'classic', layoutValues: { accent: '#0a7', footer: { lines: ['A', 'B'] } } };
const recalls = (count) => Array.from({ length: count }, (_, index) => ({
  id: `r${index + 1}`, patientId: `p${index + 1}`, revision: index % 3, typeId: 'rt_vorsorge',
}));

// A server that prepares every recall as one mail and accepts every send. `edit` rewrites a
// prepared answer ({preview, call, batchStep}); `answer` replaces a send's answer ({step, items})
// and may throw.
function fakeServer({ edit, answer } = {}) {
  const calls = [];
  let prepares = 0;
  let sends = 0;
  let configVersion = 4;
  async function request(path, data) {
    calls.push({ path, data: structuredClone(data) });
    if (path === PREPARE) {
      prepares += 1;
      const items = data.items.map(({ id }) => ({
        recallId: id, patientId: `p${id.slice(1)}`, to: `${id}@example.test`, subject: data.subject,
        text: `${data.text} · Ihr Praxisteam`, bodyText: `Guten Tag\n${data.text}`, consentDecision: { allowed: true, source: 't2med' },
      }));
      const preview = { id: `prev-${prepares}`, sendEnabled: true, configVersion, presentation: structuredClone(PRESENTATION), items };
      return edit?.({ preview, call: prepares, batchStep: data.batchStep === true }) ?? preview;
    }
    sends += 1;
    const step = calls.filter((call) => call.path === PREPARE && call.data.batchStep).at(-1).data.items;
    const accepted = step.map(({ id }) => ({ recallId: id, state: 'accepted', recallStatus: { status: 'updated_and_verified' } }));
    return answer ? answer({ step: sends, items: accepted }) : { items: accepted, complete: true };
  }
  return { request, calls, raiseConfig: () => { configVersion += 1; } };
}

const always = () => true;
const prepare = (server, items, extra = {}) => prepareRecallMailBatch({
  request: server.request, items, subject: 'Ihr Recall', text: 'Guten Tag {{anrede}}', current: always, now: () => NOW, ...extra,
});
const send = (server, batch, extra = {}) => sendRecallMailBatch({
  request: server.request, batch, current: always, now: () => NOW + 1000, ...extra,
});
const sentSteps = (server) => server.calls.filter((call) => call.path === SEND).map((call) => call.data.id);
const states = (result) => Object.fromEntries(result.items.map((item) => [item.recallId, item.state]));
const code = (message) => ({ message });
const codeError = (value) => Object.assign(new Error(value), { code: value });

describe('canonical form', () => {
  const json = (value) => JSON.stringify(canonical(value));
  const rows = [
    ['keys reordered at the top', { a: 1, b: 2 }, { b: 2, a: 1 }, true],
    ['keys reordered two levels down', { x: { y: { a: 1, b: [1, 2] } } }, { x: { y: { b: [1, 2], a: 1 } } }, true],
    ['objects inside arrays reordered', [{ a: 1, b: { c: 2, d: 3 } }], [{ b: { d: 3, c: 2 }, a: 1 }], true],
    ['the presentation with every level reordered', PRESENTATION,
      { layoutValues: { footer: { lines: ['A', 'B'] }, accent: '#0a7' }, layout: 'classic', senderName: 'Praxis Linde' }, true],
    ['array order counts', [1, 2], [2, 1], false],
    ['a changed nested value', { a: { b: 1 } }, { a: { b: '1' } }, false],
    ['an extra key', { a: 1 }, { a: 1, b: null }, false],
  ];
  for (const [name, left, right, equal] of rows) {
    test(`${name}: ${equal ? 'equal' : 'different'}`, () => assert.equal(json(left) === json(right), equal));
  }
});

describe('preparing the review', () => {
  test('23 recalls: bodies of 10, 10 and 3 in key order, progress per step, the batch', async () => {
    const server = fakeServer();
    const progress = [];
    const batch = await prepare(server, recalls(23), {
      templateId: 'auto', templateVersion: 3, onProgress: (report) => progress.push(report.completed),
    });
    assert.equal(RECALL_MAIL_STEP_SIZE, 10);
    assert.deepEqual(server.calls.map((call) => call.data.items.length), [10, 10, 3]);
    assert.deepEqual(Object.keys(server.calls[0].data), ['items', 'subject', 'text', 'templateId', 'templateVersion', 'quoteOnly']);
    assert.deepEqual(server.calls[2].data.items[0], { id: 'r21', revision: 2 });
    assert.deepEqual(progress, [0, 10, 20, 23]);
    assert.equal(batch.id, 'prev-1');
    assert.deepEqual(batch.presentation, PRESENTATION);
    assert.equal(batch.items.length, 23);
    assert.equal(batch.expiresAt, NOW + 300_000);
    assert.equal(batch.sendEnabled, true);
    assert.equal(batch.sendDisabledReason, null);
  });

  test('missingConsentConfirmed is sent only when true, template keys only when given', async () => {
    const server = fakeServer();
    await prepare(server, recalls(1), { missingConsentConfirmed: true });
    await prepare(server, recalls(1));
    assert.deepEqual(Object.keys(server.calls[0].data), ['items', 'subject', 'text', 'missingConsentConfirmed', 'quoteOnly']);
    assert.deepEqual(Object.keys(server.calls[1].data), ['items', 'subject', 'text', 'quoteOnly']);
  });

  const steps = [
    ['a presentation with keys reordered', ({ preview, call }) => (call === 2
      ? { ...preview, presentation: { layoutValues: { footer: { lines: ['A', 'B'] }, accent: '#0a7' }, layout: 'classic', senderName: 'Praxis Linde' } }
      : preview), null],
    ['a different sender name', ({ preview, call }) => (call === 2 ? { ...preview, presentation: { ...PRESENTATION, senderName: 'Praxis Eiche' } } : preview),
      'recall_mail_batch_changed'],
    ['a different layout value', ({ preview, call }) => (call === 2
      ? { ...preview, presentation: { ...PRESENTATION, layoutValues: { ...PRESENTATION.layoutValues, accent: '#000' } } } : preview),
      'recall_mail_batch_changed'],
    ['a new configVersion', ({ preview, call }) => (call === 2 ? { ...preview, configVersion: 5 } : preview), 'recall_mail_batch_changed'],
  ];
  for (const [name, edit, failureCode] of steps) {
    test(`review step 2 with ${name}: ${failureCode ?? 'prepared'}`, async () => {
      const run = prepare(fakeServer({ edit }), recalls(15));
      if (failureCode) await assert.rejects(run, code(failureCode));
      else assert.equal((await run).items.length, 15);
    });
  }

  const shapes = [
    ['a configVersion that is not an integer', ({ preview }) => ({ ...preview, configVersion: '4' })],
    ['an item without subject', ({ preview }) => ({ ...preview, items: preview.items.map((item) => ({ ...item, subject: '' })) })],
    ['a recall of another step', ({ preview }) => ({ ...preview, items: [{ ...preview.items[0], recallId: 'r99' }, ...preview.items.slice(1)] })],
    ['one recall twice', ({ preview }) => ({ ...preview, items: [preview.items[0], preview.items[0], ...preview.items.slice(2)] })],
  ];
  for (const [name, edit] of shapes) {
    test(`a preview with ${name} → recall_mail_batch_changed`, async () => {
      await assert.rejects(prepare(fakeServer({ edit }), recalls(3)), code('recall_mail_batch_changed'));
    });
  }

  const inputs = [
    ['no recalls', []],
    ['a recall without revision', [{ id: 'r1', patientId: 'p1' }]],
    ['a recall twice', [...recalls(2), { id: 'r1', patientId: 'p7', revision: 0 }]],
  ];
  for (const [name, items] of inputs) {
    test(`input fault: ${name} → recall_mail_invalid before any request`, async () => {
      const server = fakeServer();
      await assert.rejects(prepare(server, items), code('recall_mail_invalid'));
      assert.equal(server.calls.length, 0);
    });
  }
});

describe('sending', () => {
  test('every step re-prepared with batchStep, then sent with the new preview id', async () => {
    const server = fakeServer();
    const batch = await prepare(server, recalls(15));
    const progress = [];
    const result = await send(server, batch, { onProgress: (report) => progress.push(report.completed) });
    const steps = server.calls.slice(2);
    assert.deepEqual(steps.map((call) => call.path), [PREPARE, SEND, PREPARE, SEND]);
    assert.deepEqual(Object.keys(steps[0].data), ['items', 'subject', 'text', 'batchStep']);
    assert.deepEqual(steps[1].data, { id: 'prev-3', consentConfirmed: true });
    assert.deepEqual(progress, [0, 10, 15, 15]);
    assert.deepEqual([result.complete, result.reason, result.items.length], [true, null, 15]);
  });

  test('a mail configuration saved after the review stops before the next step with recall_mail_batch_changed', async () => {
    const server = fakeServer({ answer: ({ items }) => ({ items, complete: true }) });
    const batch = await prepare(server, recalls(25));
    const request = async (path, data) => {
      const answer = await server.request(path, data);
      if (path === SEND) server.raiseConfig();
      return answer;
    };
    const result = await send(server, batch, { request });
    assert.equal(result.reason, 'recall_mail_batch_changed');
    assert.equal(sentSteps(server).length, 1);
    assert.equal(states(result).r10, 'accepted');
    assert.deepEqual(result.items.find((item) => item.recallId === 'r11'),
      { recallId: 'r11', state: 'not_processed', reason: 'recall_mail_batch_changed' });
  });

  const repreparations = [
    ['an item with its keys reordered', ({ preview, batchStep }) => (batchStep
      ? { ...preview, items: preview.items.map((item) => Object.fromEntries(Object.entries(item).reverse())) } : preview), null],
    ['a changed consent decision', ({ preview, batchStep }) => (batchStep
      ? { ...preview, items: preview.items.map((item) => ({ ...item, consentDecision: { allowed: true, source: 'policy' } })) } : preview),
      'recall_mail_batch_changed'],
    ['a new body text', ({ preview, batchStep }) => (batchStep
      ? { ...preview, items: preview.items.map((item) => ({ ...item, bodyText: 'anders' })) } : preview), 'recall_mail_batch_changed'],
    ['sending no longer enabled', ({ preview, batchStep }) => (batchStep ? { ...preview, sendEnabled: false } : preview),
      'production_dispatch_unauthorized'],
  ];
  for (const [name, edit, reason] of repreparations) {
    test(`a re-prepared step with ${name}: ${reason ?? 'sent'}`, async () => {
      const server = fakeServer({ edit });
      const result = await send(server, await prepare(server, recalls(3)));
      assert.equal(result.reason, reason);
      assert.equal(sentSteps(server).length, reason ? 0 : 1);
    });
  }

  const refusals = [
    ['recall_mail_not_eligible', 'blocked', 'recall_mail_batch_blocked'],
    ['consent_denied', 'blocked', 'recall_mail_batch_blocked'],
    ['Mailvorgang nicht abgeschlossen. Verlauf prüfen; bei unklarem Ergebnis nicht erneut senden.', 'unknown', 'recall_mail_batch_unknown'],
  ];
  for (const [thrown, state, reason] of refusals) {
    test(`a send failing with "${thrown.slice(0, 30)}": the step ${state}, later steps not processed`, async () => {
      const server = fakeServer({
        answer: () => {
          throw codeError(thrown);
        },
      });
      const result = await send(server, await prepare(server, recalls(12)));
      assert.equal(result.reason, reason);
      assert.equal(sentSteps(server).length, 1);
      assert.equal(result.items.filter((item) => item.state === state).length, 10);
      assert.deepEqual(result.items.at(-1), { recallId: 'r12', state: 'not_processed', reason });
    });
  }

  test('an answer naming a recall of another step counts as unclear', async () => {
    const server = fakeServer({ answer: ({ items }) => ({ items: [...items.slice(1), { recallId: 'r99', state: 'accepted' }], complete: false }) });
    const result = await send(server, await prepare(server, recalls(3)));
    assert.equal(result.reason, 'recall_mail_batch_unknown');
    assert.deepEqual(Object.values(states(result)), ['unknown', 'unknown', 'unknown']);
  });

  test('a rejected mail stops after recording the step with recall_mail_batch_partial', async () => {
    const server = fakeServer({ answer: ({ items }) => ({ items: items.map((item, index) => (index === 2 ? { ...item, state: 'rejected' } : item)), complete: true }) });
    const result = await send(server, await prepare(server, recalls(20)));
    assert.equal(result.reason, 'recall_mail_batch_partial');
    assert.deepEqual([states(result).r3, states(result).r4, states(result).r11], ['rejected', 'accepted', 'not_processed']);
  });

  test('a stop asked for during step 2 of 4 lets step 2 finish; steps 3 and 4 are not processed', async () => {
    let stop = false;
    const server = fakeServer({
      answer: ({ step, items }) => {
        if (step === 2) stop = true;
        return { items, complete: true };
      },
    });
    const result = await send(server, await prepare(server, recalls(40)), { shouldStop: () => stop });
    assert.equal(sentSteps(server).length, 2);
    assert.equal(result.reason, 'recall_mail_batch_stopped');
    const unsent = result.items.filter((item) => item.state === 'not_processed');
    assert.deepEqual([unsent.length, unsent[0].recallId, unsent[0].reason], [20, 'r21', 'recall_mail_batch_stopped']);
  });

  test('a context change during a send: no further request, recall_mail_context_changed', async () => {
    let current = true;
    const server = fakeServer({
      answer: ({ items }) => {
        current = false;
        return { items, complete: true };
      },
    });
    const batch = await prepare(server, recalls(25));
    const before = server.calls.length;
    await assert.rejects(send(server, batch, { current: () => current }), code('recall_mail_context_changed'));
    assert.deepEqual(server.calls.slice(before).map((call) => call.path), [PREPARE, SEND]);
  });

  const unusable = [
    ['expired at the start', (batch) => batch, NOW + 300_000],
    ['not send-enabled', (batch) => ({ ...batch, sendEnabled: false }), NOW],
  ];
  for (const [name, change, at] of unusable) {
    test(`a batch ${name} → recall_mail_expired before any request`, async () => {
      const server = fakeServer();
      const batch = change(await prepare(server, recalls(2)));
      const before = server.calls.length;
      await assert.rejects(send(server, batch, { now: () => at }), code('recall_mail_expired'));
      assert.equal(server.calls.length, before);
    });
  }

  test('a re-preparation refused by the server: recall_mail_prepare_failed, a template change keeps its code', async () => {
    for (const [thrown, reason] of [['recall_mail_unavailable', 'recall_mail_prepare_failed'], ['recall_template_changed', 'recall_template_changed']]) {
      const server = fakeServer();
      const batch = await prepare(server, recalls(2));
      const request = async (path, data) => {
        if (data.batchStep) throw codeError(thrown);
        return server.request(path, data);
      };
      const result = await send(server, batch, { request });
      assert.equal(result.reason, reason);
      assert.deepEqual(sentSteps(server), []);
    }
  });
});
