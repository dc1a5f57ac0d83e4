// The invoice view's rules without a page: the send settings' check, which document may be
// previewed or sent again, the checks of a quote and of a batch preview, the paging of the list
// and the settling of an open send attempt.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  acceptPage, attemptResolution, dedupe, dunningAmountTexts, historyHoldsDocument, historyIndex, listRequest, pageSize,
  smsCostText,
} from '../../../web/invoice-rules.mjs';
import {
  consentEligible, consentItem, latestDelivery, resendParent, sendBlockedText, validBatch, validQuote, validSettings,
} from '../../../web/invoices-ui.mjs';

const NOW = Date.parse('2026-03-01T10:00:00Z');
const LATER = '2026-03-01T10:15:00.000Z';
const EARLIER = '2026-03-01T09:59:00.000Z';

describe('send settings', () => {
  const valid = {
    version: 3,
    protection: { mode: 'birthdate', unencryptedAcknowledged: false },
    schedule: { mode: 'manual', delayMinutes: null, dailyTime: null, timeZone: 'Europe/Berlin' },
    privateGroupIds: ['pg_1'],
  };
  const withSchedule = (schedule) => ({ ...valid, schedule: { ...valid.schedule, ...schedule } });
  const cases = [
    ['a chosen protection, a group, manual', valid, true],
    ['no protection chosen', { ...valid, protection: null }, false],
    ['none without acknowledgement', { ...valid, protection: { mode: 'none', unencryptedAcknowledged: false } }, false],
    ['none with acknowledgement', { ...valid, protection: { mode: 'none', unencryptedAcknowledged: true } }, true],
    ['no group', { ...valid, privateGroupIds: [] }, false],
    ['delay 0', withSchedule({ mode: 'delayed', delayMinutes: 0 }), false],
    ['delay 10081', withSchedule({ mode: 'delayed', delayMinutes: 10081 }), false],
    ['delay 10080', withSchedule({ mode: 'delayed', delayMinutes: 10080 }), true],
    ['delay 1.5', withSchedule({ mode: 'delayed', delayMinutes: 1.5 }), false],
    ['daily 24:00', withSchedule({ mode: 'daily', dailyTime: '24:00' }), false],
    ['daily 23:59', withSchedule({ mode: 'daily', dailyTime: '23:59' }), true],
    ['daily 9:00', withSchedule({ mode: 'daily', dailyTime: '9:00' }), false],
  ];
  for (const [name, payload, expected] of cases) {
    test(name, () => assert.equal(validSettings(payload), expected));
  }

  test('send-blocked texts: a known code and the default', () => {
    assert.equal(sendBlockedText('invoice_pdf_source_unavailable'), 'PDF-Dokumente aus T2med sind gerade nicht erreichbar.');
    assert.equal(sendBlockedText('toString'), 'Versand ist gerade nicht freigegeben. Bitte wenden Sie sich an Ihren Administrator.');
    assert.equal(sendBlockedText(null), 'Versand ist gerade nicht freigegeben. Bitte wenden Sie sich an Ihren Administrator.');
  });
});

describe('consent rules', () => {
  const review = {
    invoiceId: 'i1', revision: 1, eligible: false, sendAllowed: true, canReviewConsent: true,
    reasons: ['consent_review_required'], consentDecision: { reason: 'consent_review_required' },
  };
  const cases = [
    ['ask_missing, only the review reason, reviewable', review, 'ask_missing', true],
    ['strict, the same item', review, 'strict', false],
    ['ask_missing, not reviewable', { ...review, canReviewConsent: false }, 'ask_missing', false],
    ['ask_missing, a second reason', { ...review, reasons: ['consent_review_required', 'invoice_pdf_missing'] }, 'ask_missing', false],
    ['eligible, consent present', { ...review, eligible: true, reasons: [], consentDecision: { reason: 'consent_present' } }, 'strict', true],
    ['eligible but denied', { ...review, eligible: true, consentDecision: { reason: 'consent_denied' } }, 'allow_missing', false],
    ['eligible but send not allowed', { ...review, eligible: true, sendAllowed: false }, 'allow_missing', false],
  ];
  for (const [name, item, policy, expected] of cases) {
    test(`eligible: ${name}`, () => assert.equal(consentEligible(item, { policy }), expected));
  }

  test('consent of the review: denied, present, none with eligible, otherwise missing', () => {
    assert.equal(consentItem({ consentDecision: { reason: 'consent_denied' } }).consent, false);
    assert.equal(consentItem({ consentDecision: { reason: 'consent_present' } }).consent, true);
    assert.equal(consentItem({ eligible: true }).consent, true);
    assert.equal(consentItem({ eligible: true, consentDecision: { reason: 'consent_review_required' } }).consent, null);
    assert.equal(consentItem({ eligible: false }).consent, null);
  });
});

describe('repeat sends', () => {
  const options = { resendAvailable: true };
  const job = (jobId, fields = {}) => ({
    jobId, invoiceId: 'i1', revision: 1, documentType: 'invoice', mailState: 'rejected', smsState: 'skipped',
    canResend: true, createdAt: '2026-02-01T10:00:00Z', resendOfJobId: null, ...fields,
  });
  const item = { invoiceId: 'i1', revision: 1, sendAllowed: true, delivery: { jobId: 'j1', mailState: 'rejected', smsState: 'skipped', canResend: true } };
  const cases = [
    ['a rejected mail, SMS skipped, may be resent', item, [job('j1')], new Map(), 'j1'],
    ['the resend itself is the latest', item, [job('j1'), job('j2', { resendOfJobId: 'j1', createdAt: '2026-02-02T10:00:00Z' })], new Map(), 'j2'],
    ['the server forbids it', item, [job('j1', { canResend: false })], new Map(), null],
    ['any job of the document submitting', item, [job('j1'), job('j0', { smsState: 'submitting', createdAt: '2026-01-01T10:00:00Z' })], new Map(), null],
    ['its own delivery unknown', { ...item, delivery: { ...item.delivery, mailState: 'unknown' } }, [job('j1')], new Map(), null],
    ['a mark not beginning "Angenommen"', item, [job('j1')], new Map([[JSON.stringify(['i1', 1]), 'Versandausgang unklar · Status prüfen']]), null],
    ['a mark beginning "Angenommen"', item, [job('j1')], new Map([[JSON.stringify(['i1', 1]), 'Angenommen · Zustellung nicht bestätigt']]), 'j1'],
    ['consent denied', { ...item, consentDecision: { reason: 'consent_denied' } }, [job('j1')], new Map(), null],
    ['cancelled', { ...item, cancelled: true }, [job('j1')], new Map(), null],
    ['no history: the own delivery', item, [], new Map(), 'j1'],
    ['an SMS still pending', item, [job('j1', { smsState: 'pending' })], new Map(), null],
  ];
  for (const [name, given, history, marks, expected] of cases) {
    test(name, () => assert.equal(resendParent(given, { options, history, marks, policy: 'strict' }), expected));
  }

  test('without resendAvailable there is no repeat', () => {
    assert.equal(resendParent(item, { options: {}, history: [job('j1')] }), null);
  });

  test('the latest delivery: none when list and history disagree', () => {
    const other = { ...item, delivery: { jobId: 'j9', mailState: 'accepted' } };
    assert.equal(latestDelivery(other, { history: [job('j1')] }), null);
    assert.equal(latestDelivery(item, { history: [job('j1')] }).jobId, 'j1');
    assert.equal(latestDelivery(item, { history: [] }), item.delivery);
    // Another document of the same invoice is no delivery of this one.
    assert.equal(latestDelivery({ invoiceId: 'i1', revision: 1, documentType: 'dunning_1' }, { history: [job('j1')] }), null);
  });
});

describe('the send history by document', () => {
  const options = { resendAvailable: true };
  const job = (jobId, fields = {}) => ({
    jobId, invoiceId: 'i1', revision: 1, documentType: 'invoice', mailState: 'rejected', smsState: 'skipped',
    canResend: true, createdAt: '2026-02-01T10:00:00Z', resendOfJobId: null, ...fields,
  });
  const item = { invoiceId: 'i1', revision: 1, sendAllowed: true };
  const delivered = (jobId) => ({ ...item, delivery: { jobId, mailState: 'rejected', smsState: 'skipped', canResend: true } });
  const day = (n) => `2026-02-${String(n).padStart(2, '0')}T10:00:00Z`;
  // [name, item, history, the latest delivery's job id ("own" for the item's own delivery), the
  // repeat send's parent, whether the history holds the document]
  const cases = [
    ['no history: the own delivery', delivered('j1'), [], 'own', 'j1', false],
    ['no history and no delivery', item, [], null, null, false],
    ['one job', item, [job('j1')], 'j1', 'j1', true],
    ['the newest of two unrelated jobs', item, [job('j1', { createdAt: day(1) }), job('j2', { createdAt: day(3) })], 'j2', 'j2', true],
    ['the same time: the first in the history', item, [job('j1'), job('j2')], 'j1', 'j1', true],
    ['a time that is none counts as the oldest', item, [job('j1', { createdAt: 'bald' }), job('j2')], 'j2', 'j2', true],
    ['a repeat is later than its parent', item, [job('j2', { resendOfJobId: 'j1', createdAt: day(2) }), job('j1', { createdAt: day(1) })], 'j2', 'j2', true],
    ['a named parent drops out even when its clock says later', item,
      [job('j1', { createdAt: day(9) }), job('j2', { resendOfJobId: 'j1', createdAt: day(2) })], 'j2', 'j2', true],
    ['a chain of repeats ends at its last link', item,
      [job('j1'), job('j2', { resendOfJobId: 'j1' }), job('j3', { resendOfJobId: 'j2', canResend: false })], 'j3', null, true],
    ['the own delivery names the parent of the newest', delivered('j1'), [job('j1', { createdAt: day(1) }), job('j2', { resendOfJobId: 'j1', createdAt: day(2) })], 'j2', 'j2', true],
    ['the own delivery names a job the history lacks: none', delivered('j9'), [job('j1')], null, null, true],
    ['a job of another document of the invoice is not this one\'s', item, [job('j1', { documentType: 'dunning_1' })], null, null, false],
    ['another revision is the same document', { ...item, revision: 2 }, [job('j1')], 'j1', 'j1', true],
    ['a job of another invoice', item, [job('j1', { invoiceId: 'i2' })], null, null, false],
    ['an older job still submitting blocks the repeat', item, [job('j1', { createdAt: day(2) }), job('j0', { createdAt: day(1), mailState: 'submitting' })], 'j1', null, true],
    ['an older job unclear in its SMS blocks the repeat', item, [job('j1', { createdAt: day(2) }), job('j0', { createdAt: day(1), smsState: 'unknown' })], 'j1', null, true],
    ['the open job of another document does not', item, [job('j1'), job('j5', { invoiceId: 'i2', mailState: 'submitting' })], 'j1', 'j1', true],
    ['entries that are no object or name no known type belong to no document', item,
      [null, 'j1', [job('j1')], job('j2', { documentType: 'dunning_9' })], null, null, false],
  ];
  for (const [name, given, history, latest, parent, holds] of cases) {
    test(name, () => {
      const index = historyIndex(history);
      const found = latestDelivery(given, { index });
      assert.equal(found === given.delivery && found !== undefined ? 'own' : (found?.jobId ?? null), latest);
      assert.equal(resendParent(given, { options, index }), parent);
      assert.equal(historyHoldsDocument(index, given), holds);
      // The index made once answers as the history read for each question.
      assert.equal(latestDelivery(given, { history }), found);
      assert.equal(resendParent(given, { options, history }), parent);
    });
  }

  test('one index answers for every document of a long history', () => {
    const history = [];
    for (let n = 0; n < 300; n += 1) {
      const invoiceId = `i${n % 100}`;
      history.push(job(`j${n}`, { invoiceId, createdAt: day(1 + Math.floor(n / 100)), resendOfJobId: n >= 100 ? `j${n - 100}` : null }));
    }
    const index = historyIndex(history);
    for (let n = 0; n < 100; n += 1) {
      const document = { ...item, invoiceId: `i${n}` };
      assert.equal(latestDelivery(document, { index }).jobId, `j${n + 200}`);
      assert.equal(resendParent(document, { options, index }), `j${n + 200}`);
    }
  });
});

describe('quotes', () => {
  const quote = {
    quoteId: 'q1', to: 'a@example.org', subject: 'S', text: 'T', protection: { mode: 'sms_password' }, pdfBytes: 4096,
    pdfSha256: 'A'.repeat(64), expiresAt: LATER, sendEnabled: true,
    sms: { required: true, parts: 1, costMicroEuro: 89000, currency: 'EUR' },
  };
  const cases = [
    ['a complete quote', quote, {}, true],
    ['sms_password with sms.required false', { ...quote, sms: { ...quote.sms, required: false } }, {}, false],
    ['sms_password without sms', { ...quote, sms: undefined }, {}, false],
    ['expiresAt passed', { ...quote, expiresAt: EARLIER }, {}, false],
    ['expiresAt not a time', { ...quote, expiresAt: 'soon' }, {}, false],
    ['type mismatch: a dunning letter asked, an invoice answered', quote, { documentType: 'dunning_1' }, false],
    ['the dunning letter asked and answered', { ...quote, documentType: 'dunning_1' }, { documentType: 'dunning_1' }, true],
    ['cost null while sendEnabled', { ...quote, sms: { ...quote.sms, costMicroEuro: null } }, {}, false],
    ['cost null while sending is off', { ...quote, sendEnabled: false, sms: { ...quote.sms, costMicroEuro: null } }, {}, true],
    ['an unknown protection', { ...quote, protection: 'zip' }, {}, false],
    ['a checksum of 63 digits', { ...quote, pdfSha256: 'a'.repeat(63) }, {}, false],
    ['an empty PDF', { ...quote, pdfBytes: 0 }, {}, false],
    ['no recipient', { ...quote, to: '' }, {}, false],
  ];
  for (const [name, given, options, expected] of cases) {
    test(name, () => assert.equal(validQuote(given, { ...options, now: NOW }), expected));
  }
});

describe('batch previews', () => {
  const entries = [
    { invoiceId: 'i1', revision: 1 },
    { invoiceId: 'i2', revision: 1, documentType: 'dunning_1' },
    { invoiceId: 'i3', revision: 2, resendOfJobId: 'j7' },
  ];
  const ready = (entry, kind = 'send') => ({
    ...entry, kind, sendEnabled: true, to: 'x@example.org', protection: 'birthdate',
    sms: { required: false, parts: 0, costMicroEuro: 0, currency: 'EUR' },
  });
  const answer = {
    batchId: 'b1', expiresAt: LATER,
    items: [ready(entries[0]), ready(entries[1]), ready(entries[2], 'resend')],
    readyCount: 3, blockedCount: 0, totalSmsCostMicroEuro: 0,
  };
  const cases = [
    ['three sendable, counted right', answer, true],
    ['readyCount 2 with three sendable', { ...answer, readyCount: 2, blockedCount: 1 }, false],
    ['order swapped', { ...answer, items: [answer.items[1], answer.items[0], answer.items[2]] }, false],
    ['a key of another revision', { ...answer, items: [{ ...answer.items[0], revision: 2 }, ...answer.items.slice(1)] }, false],
    ['a repeat answered as a send', { ...answer, items: [...answer.items.slice(0, 2), { ...answer.items[2], kind: 'send' }] }, false],
    ['another parent', { ...answer, items: [...answer.items.slice(0, 2), { ...answer.items[2], resendOfJobId: 'j8' }] }, false],
    ['one item short', { ...answer, items: answer.items.slice(0, 2), readyCount: 2 }, false],
    ['total SMS cost wrong', { ...answer, totalSmsCostMicroEuro: 1 }, false],
    ['expired', { ...answer, expiresAt: EARLIER }, false],
    ['a blocked item needs nothing more', {
      ...answer, items: [answer.items[0], { ...entries[1], kind: 'send', sendEnabled: false, reason: 'x' }, answer.items[2]],
      readyCount: 2, blockedCount: 1,
    }, true],
  ];
  for (const [name, given, expected] of cases) {
    test(name, () => assert.equal(validBatch(given, entries, { now: NOW }), expected));
  }
});

describe('the list', () => {
  test('page size only within 100..500', () => {
    for (const [max, size] of [[50, 100], [501, 100], [300, 300], [100, 100], [500, 500], ['300', 100], [undefined, 100]]) {
      assert.equal(pageSize({ invoiceListPageMax: max }), size, String(max));
    }
  });

  test('the request is built from the feature flags only', () => {
    const snapshot = { group: 'pg', search: '  R-1 ', hidePrinted: true, documentFilter: 'dunning', filters: undefined };
    assert.deepEqual(listRequest(snapshot, {}, 0), { privateGroupId: 'pg', search: 'R-1' });
    const all = {
      printedFilterAvailable: true, invoiceDocumentTypes: true, invoiceDocumentFilterAvailable: true, invoiceListPaging: true,
      invoiceListFiltersAvailable: true, invoiceListPageMax: 300,
    };
    assert.deepEqual(listRequest(snapshot, all, 300), {
      privateGroupId: 'pg', search: 'R-1', hidePrinted: true, includeDocuments: true, documentFilter: 'dunning', limit: 300, offset: 300,
      filters: { kinds: ['private', 'bg'], payment: ['open', 'partial', 'paid'], exported: ['yes', 'no'], cancelled: ['no'] },
    });
    // The document filter needs the document types too.
    assert.equal(listRequest(snapshot, { invoiceDocumentFilterAvailable: true }, 0).documentFilter, undefined);
    assert.equal(listRequest(snapshot, all, 0).withTotal, true);
  });

  test('paging: total from the first page, a repeated nextOffset ends it', () => {
    assert.deepEqual(acceptPage({ items: [1, 2], offset: 0, nextOffset: 2, hasMore: true, total: 5 }, { paging: true, expected: 0, total: null }),
      { total: 5, start: 0, nextOffset: 2, more: true });
    assert.deepEqual(acceptPage({ items: [], offset: 2, nextOffset: 2, hasMore: true }, { paging: true, expected: 2, total: 5 }),
      { total: 5, start: 2, nextOffset: 2, more: false });
    assert.deepEqual(acceptPage({ items: [1], hasMore: true }, { paging: true, expected: 4, total: 5 }),
      { total: 5, start: 4, nextOffset: 5, more: true });
    assert.deepEqual(acceptPage({ items: [1], hasMore: true, total: 9 }, { paging: false }), { total: null, start: 0, nextOffset: 1, more: false });
  });

  test('items repeated across pages count once', () => {
    const known = new Set();
    assert.equal(dedupe([{ invoiceId: 'a', revision: 1 }, { invoiceId: 'b', revision: 1 }], known).length, 2);
    assert.deepEqual(dedupe([{ invoiceId: 'b', revision: 1 }, { invoiceId: 'b', revision: 1, documentType: 'dunning_1' }], known),
      [{ invoiceId: 'b', revision: 1, documentType: 'dunning_1' }]);
  });
});

describe('the send attempt and amounts', () => {
  const attempt = { key: JSON.stringify(['i1', 1]), parent: null, smsRequired: true, jobId: 'j1' };
  const entry = { jobId: 'j1', invoiceId: 'i1', revision: 1, mailState: 'accepted', smsState: 'accepted', resendOfJobId: null };
  const cases = [
    ['mail and SMS accepted', [entry], 'j1'],
    ['SMS still submitting', [{ ...entry, smsState: 'submitting' }], null],
    ['SMS rejected', [{ ...entry, smsState: 'rejected' }], null],
    ['mail rejected, SMS accepted', [{ ...entry, mailState: 'rejected' }], 'j1'],
    ['two items with the job id', [entry, { ...entry }], null],
    ['another parent', [{ ...entry, resendOfJobId: 'j0' }], null],
    ['another document', [{ ...entry, documentType: 'dunning_1' }], null],
  ];
  for (const [name, history, expected] of cases) {
    test(name, () => assert.equal(attemptResolution(attempt, history)?.jobId ?? null, expected));
  }
  test('without a job id nothing resolves', () => assert.equal(attemptResolution({ ...attempt, jobId: null }, [entry]), null));
  test('no SMS required: not_required and skipped settle', () => {
    const plain = { ...attempt, smsRequired: false };
    assert.equal(attemptResolution(plain, [{ ...entry, smsState: 'skipped' }])?.jobId, 'j1');
    assert.equal(attemptResolution(plain, [entry]), null);
  });

  test('dunning amounts only when consistent', () => {
    const amounts = { invoiceAmountCents: 12550, dunningFeeCents: 500, totalCents: 13050 };
    assert.deepEqual(dunningAmountTexts({ amountEuro: '130.50' }, amounts), { invoice: '125,50', fee: '5,00', total: '130,50' });
    assert.equal(dunningAmountTexts({ amountEuro: '125.50' }, amounts), null, 'payment amount differs from the total');
    assert.equal(dunningAmountTexts({ amountEuro: '130.50' }, { ...amounts, totalCents: 13000 }), null, 'total is not the sum');
    assert.equal(dunningAmountTexts({ amountEuro: null }, amounts), null);
  });

  test('SMS cost in German euro with two to four decimals', () => {
    assert.equal(smsCostText(89000), '0,089\u00a0€');
    assert.equal(smsCostText(1_000_000), '1,00\u00a0€');
    assert.equal(smsCostText(123456), '0,1235\u00a0€');
    assert.equal(smsCostText(null), 'Preis noch nicht verfügbar');
  });
});
