// One readiness per practice: what the server reports about a channel (the overview's dispatcher
// status, the site's automation, the composer's options, a batch's send check) is what its sends
// then do. For each reason a channel can be closed for, the reports name it and every send on that
// channel is refused for that same reason, with nothing recorded and nothing charged; a practice
// that is ready sends on every path. And the credit: an SMS it does not cover is refused alone,
// and goes once a top-up has settled. Run in process.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel } from '../web/support/practice-model.mjs';

const TOKEN = 'a'.repeat(64);
const GROUP = 'praxis_nord';
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const PART = 79_000;
const attempt = (n) => `6e1d2c3b-4a59-4d68-8f7e-${String(n).padStart(12, '0')}`;

const patient = (n) => ({
  id: `p_${n}`, chartNumber: String(n), salutation: 'Frau', firstName: 'Eva', lastName: `Muster${n}`, birthDate: '1970-01-01',
  mobile: `+4917000000${n}`, email: `p${n}@example.org`, consent: 'allowed', appointments: [],
});
const recall = (n) => ({
  id: `r${n}`, patientId: `p_${n}`, typeId: 'rt_vorsorge', date: '2026-12-20', windowStart: '2026-12-01', windowEnd: '2027-01-31', status: 2,
});
const document = (n) => ({ invoiceId: `inv_${n}`, recipientName: `Eva Muster${n}`, recipientEmail: `p${n}@example.org`,
  recipientMobile: `+4917000000${n}` });

// A practice that can send on every channel: SMS switched on with a sender and credit for a few
// SMS, a registered address with a reply address, invoices protected by a password SMS.
const READY = {
  practices: [{ id: GROUP, name: 'Praxis Nord', sites: [{ id: 'bs_markt', name: 'Markt', bsnr: '011111100' }] }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: [GROUP] }],
  reportsPracticeChoices: true,
  patients: [patient(1), patient(2)],
  smsSettings: { [GROUP]: { dispatch: true, sender: 'PraxisNord' } },
  wallet: { [GROUP]: { balanceMicroEuro: 1_000_000 } },
  email: { [GROUP]: { prefix: 'praxis-nord', address: 'reserved', replyTo: 'info@praxis-nord.example' } },
  recallTemplates: { [GROUP]: { types: [{ id: 'rt_vorsorge', name: 'Vorsorge' }] } },
  recalls: { [GROUP]: { items: [recall(1), recall(2)] } },
  invoices: { [GROUP]: {
    settings: { protection: { mode: 'sms_password', unencryptedAcknowledged: false } },
    documents: [document(1), document(2)],
  } },
};

function practice(changes = {}) {
  const { world, server, call } = practiceModel({ ...READY, ...changes }, { tokens: [TOKEN] });
  const session = world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: GROUP, siteId: 'bs_markt', station: STATION }).id;
  const post = (path, body) => call('POST', path, body, { session });
  const get = (path) => call('GET', path, undefined, { session }).body;
  const control = (method, path, input = {}) => server.control(method, path)(input);
  world.patients.handOut({ resultId: 'sel_1', groupId: GROUP, items: [{ id: 'p_1', revision: 1 }, { id: 'p_2', revision: 1 }] });
  const books = () => ({ entries: get('/v1/t2med/message-history').items.length, balance: Number(get('/v1/t2med/wallet/status').balanceMicroEuro) });
  return { world, post, get, control, books };
}

// What the server reports about each channel: the dispatcher's status, the site's automation, and
// for SMS the composer's options and the switch's record.
function reported({ get }) {
  const runtime = get('/v1/t2med/reminder-runtime/status').readiness;
  const site = get('/v1/t2med/reminder-practice/status');
  const options = get('/v1/t2med/sms/options');
  const sms = [runtime.sms, site.patientAutomation.channelStatus.sms].map(({ state, reason }) => [state, reason]);
  const email = [runtime.email, site.patientAutomation.channelStatus.email].map(({ state, reason }) => [state, reason]);
  return { sms: [...sms, [options.enabled, options.reason]], email, listed: site.patientAutomation.channels };
}

const recallItems = (n) => [{ id: `r${n}`, revision: 1 }];
const selection = (channel, n) => ({
  resultId: 'sel_1', channel, text: 'Guten Tag {{vorname}}', items: [{ id: `p_${n}`, revision: 1 }],
  ...(channel === 'email' ? { subject: 'Ihre Praxis' } : {}), batchStep: true,
});

// Every send on one channel, each as its view sends it: what the server answered at each step.
const SENDS = {
  sms: {
    composer({ post }) {
      const quote = post('/v1/t2med/sms/quote', { groupId: GROUP, patientId: 'p_1', text: 'Ihr Befund liegt vor.', document: false, roleId: null, siteId: null }).body;
      if (!quote.available) return { refused: quote.reason };
      return { state: post('/v1/t2med/sms/send', { id: attempt(1), quoteId: quote.quoteId, confirmed: true }).body.state };
    },
    recall({ post }) {
      const step = post('/v1/t2med/recall-sms/prepare', { items: recallItems(1), text: 'Bitte melden.', missingConsentConfirmed: false, batchStep: true }).body;
      const [item] = post('/v1/t2med/recall-sms/send', { id: step.id, confirmed: true, consentConfirmed: true }).body.items;
      return step.sendEnabled ? { state: item.state } : { refused: step.disabledReason, sent: [item.state, item.reason] };
    },
    selection({ post }) {
      const step = post('/v1/t2med/patient-selection/prepare', selection('sms', 1)).body;
      const [item] = post('/v1/t2med/patient-selection/send', { id: step.id, confirmed: true, consentConfirmed: true }).body.items;
      return step.sendEnabled ? { state: item.state } : { refused: step.disabledReason, sent: [item.state, item.reason] };
    },
    'invoice password SMS': ({ post }) => invoice(post, 'inv_1'),
  },
  email: {
    'test mail'({ post }) {
      const answer = post('/v1/t2med/email/test', { id: '0b8e6a52-6a43-4c1f-9a0e-6f0d2d7f7a11', to: 'a@example.org' });
      return answer.status === 200 ? { state: answer.body.state } : { refused: answer.body.error };
    },
    recall({ post }) {
      const step = post('/v1/t2med/email/recall-prepare', {
        items: recallItems(2), subject: 'Vorsorge', text: 'Bitte melden.', missingConsentConfirmed: true, batchStep: true,
      }).body;
      const sent = post('/v1/t2med/email/recall-send', { id: step.id, consentConfirmed: true });
      return step.sendEnabled ? { state: sent.body.items[0].state } : { refused: step.sendDisabledReason, sent: [sent.status, sent.body.error] };
    },
    selection({ post }) {
      // A selection mail needs the reply address before anything is prepared.
      const prepared = post('/v1/t2med/patient-selection/prepare', selection('email', 2));
      if (prepared.status !== 200) return { refused: prepared.body.error };
      const step = prepared.body;
      const [item] = post('/v1/t2med/patient-selection/send', { id: step.id, confirmed: true, consentConfirmed: true }).body.items;
      return step.sendEnabled ? { state: item.state } : { refused: step.disabledReason, sent: [item.state, item.reason] };
    },
    invoice: ({ post }) => invoice(post, 'inv_2'),
  },
};

function invoice(post, invoiceId) {
  const quote = post('/v1/t2med/invoices/prepare', { invoiceId, revision: 1 }).body;
  const sent = post('/v1/t2med/invoices/send', { quoteId: quote.quoteId, confirmed: true });
  return quote.sendEnabled ? { state: sent.body.mailState } : { refused: quote.disabledReason, sent: [sent.status, sent.body.error] };
}

// What a refused send must show: the reason up front and, where the client sends anyway, nothing
// sent for that same reason.
function refusedAs(outcome, reason) {
  if (!outcome.sent) return { refused: reason };
  const [first] = outcome.sent;
  return { refused: reason, sent: typeof first === 'number' ? [409, reason] : ['not_submitted', reason] };
}

describe('one readiness per practice', () => {
  test('a ready practice reports both channels ready, and every send goes', () => {
    const ready = practice();
    assert.deepEqual(reported(ready), {
      sms: [['ready', null], ['ready', null], [true, null]], email: [['ready', null], ['ready', null]], listed: ['email', 'sms'],
    });
    for (const [channel, sends] of Object.entries(SENDS)) {
      for (const [name, send] of Object.entries(sends)) assert.deepEqual(send(ready), { state: 'accepted' }, `${channel} ${name}`);
    }
  });

  test('a channel closed for a reason is reported so, and each of its sends is refused for that reason, nothing recorded', () => {
    // [what closes it, the channel(s), the reason, its state]
    const cases = [
      [{ smsSettings: { [GROUP]: { sender: 'PraxisNord' } } }, ['sms'], 'sms_dispatch_paused', 'paused'],
      [{ smsSettings: { [GROUP]: { dispatch: true } } }, ['sms'], 'sms_sender_required', 'blocked'],
      [{ wallet: { [GROUP]: { balanceMicroEuro: PART - 1 } } }, ['sms'], 'wallet_insufficient_balance', 'blocked'],
      [{ wallet: { [GROUP]: { balanceMicroEuro: 1_000_000, paymentBlocked: true } } }, ['sms'], 'wallet_payment_blocked', 'blocked'],
      [{ email: { [GROUP]: { prefix: 'praxis-nord', replyTo: 'info@praxis-nord.example' } } }, ['email'], 'mail_not_reserved', 'blocked'],
      [{ email: { [GROUP]: { prefix: 'praxis-nord', address: 'reserved' } } }, ['email'], 'mail_reply_to_required', 'blocked'],
      [{ email: { [GROUP]: { mode: 'smtp', replyTo: '', smtp: { host: 'mail.nord.example', username: 'praxis', fromAddress: 'praxis@nord.example' } } } },
        ['email'], 'mail_password_required', 'blocked'],
      [{ onboarding: { practices: { [GROUP]: { avvAccepted: false, setupComplete: false } } } }, ['sms', 'email'], 'production_avv_required', 'blocked'],
    ];
    for (const [changes, channels, reason, state] of cases) {
      const closed = practice(changes);
      const name = `${reason}:`;
      const before = closed.books();
      const shown = reported(closed);
      for (const channel of channels) {
        const expected = [[state, reason], [state, reason], ...(channel === 'sms' ? [[false, reason]] : [])];
        assert.deepEqual(shown[channel], expected, `${name} the ${channel} reports`);
        assert.equal(shown.listed.includes(channel), false, `${name} the site does not list ${channel} as ready`);
        for (const [send, run] of Object.entries(SENDS[channel])) {
          const outcome = run(closed);
          assert.deepEqual(outcome, refusedAs(outcome, reason), `${name} ${channel} ${send}`);
        }
      }
      assert.deepEqual(closed.books(), before, `${name} nothing recorded, nothing charged`);
    }
  });
});

describe('the credit', () => {
  // Credit for one SMS part and a little more: the channel is ready, a second SMS is not covered.
  const SHORT = { wallet: { [GROUP]: { balanceMicroEuro: PART + 10_000, settleAfterMs: 0 } } };

  test('an SMS the credit does not cover is refused on its own, leaves no entry and costs nothing; after a settled top-up it goes', () => {
    const short = practice(SHORT);
    const twoParts = { groupId: GROUP, patientId: 'p_1', text: 'x'.repeat(170), document: false, roleId: null, siteId: null };
    assert.deepEqual(short.post('/v1/t2med/sms/quote', twoParts).body, { available: false, reason: 'wallet_insufficient_balance' });

    // A recall step of two SMS: the first is covered and goes, the second is not submitted.
    const step = short.post('/v1/t2med/recall-sms/prepare', {
      items: [...recallItems(1), ...recallItems(2)], text: 'Bitte melden.', missingConsentConfirmed: false, batchStep: true,
    }).body;
    assert.equal(step.sendEnabled, true);
    const sent = short.post('/v1/t2med/recall-sms/send', { id: step.id, confirmed: true, consentConfirmed: true }).body.items;
    assert.deepEqual(sent.map((item) => [item.state, item.reason]), [['accepted', undefined], ['not_submitted', 'wallet_insufficient_balance']]);
    assert.deepEqual(short.books(), { entries: 1, balance: 10_000 }, 'one entry, one SMS charged, never below zero');
    assert.deepEqual(reported(short).sms[2], [false, 'wallet_insufficient_balance'], 'what is left covers no SMS');

    // A top-up that settles: the recall refused before now goes.
    const { url } = short.post('/v1/t2med/wallet/checkout', { attemptId: '1b4e28ba-2fa1-41d2-883f-0016d3cca427', amountCents: 2500, saveMethod: false }).body;
    assert.ok(url);
    short.post('/v1/t2med/wallet/poll', {});
    short.post('/v1/t2med/wallet/poll', {});
    assert.equal(short.books().balance, 10_000 + 25_000_000);
    const again = short.post('/v1/t2med/recall-sms/prepare', { items: recallItems(2), text: 'Bitte melden.', missingConsentConfirmed: false, batchStep: true }).body;
    const [item] = short.post('/v1/t2med/recall-sms/send', { id: again.id, confirmed: true, consentConfirmed: true }).body.items;
    assert.equal(item.state, 'accepted');
  });

  test('a quoted SMS the credit no longer covers at the send is not submitted, and stays so', () => {
    const short = practice({ wallet: { [GROUP]: { balanceMicroEuro: PART } } });
    const body = { groupId: GROUP, patientId: 'p_1', text: 'Ihr Befund liegt vor.', document: false, roleId: null, siteId: null };
    const first = short.post('/v1/t2med/sms/quote', body).body;
    const second = short.post('/v1/t2med/sms/quote', { ...body, patientId: 'p_2' }).body;
    assert.equal(short.post('/v1/t2med/sms/send', { id: attempt(1), quoteId: first.quoteId, confirmed: true }).body.state, 'accepted');
    const late = { id: attempt(2), quoteId: second.quoteId, confirmed: true };
    assert.deepEqual(short.post('/v1/t2med/sms/send', late).body,
      { state: 'not_submitted', documentation: { status: 'skipped' }, reason: 'wallet_insufficient_balance' });
    assert.equal(short.post('/v1/t2med/sms/status', { id: late.id, quoteId: late.quoteId }).body.state, 'not_submitted');
    assert.deepEqual(short.books(), { entries: 1, balance: 0 });
  });

  test('an invoice batch claims the credit item by item: the password SMS it no longer covers is blocked', () => {
    const short = practice(SHORT);
    const preview = short.post('/v1/t2med/invoices/batch-preview', { items: [{ invoiceId: 'inv_1', revision: 1 }, { invoiceId: 'inv_2', revision: 1 }] }).body;
    // 89,000 for the password SMS: the credit of 89,000 covers the first.
    assert.deepEqual(preview.items.map((item) => [item.sendEnabled, item.reason]), [[true, undefined], [false, 'wallet_insufficient_balance']]);
    assert.deepEqual([preview.readyCount, preview.totalSmsCostMicroEuro], [1, 89_000]);
  });
});
