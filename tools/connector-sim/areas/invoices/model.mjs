// The private invoices of a practice as its server keeps them: the send options and versioned
// send settings, the documents of each private billing group (invoices, payment reminders and
// dunning letters, with revisions, blocking reasons, consent decision, facts and print marks),
// quotes that expire and are spent once, send jobs with a seedable outcome and a later settlement
// applied at the next history read, and batches held on the server and stepped index by index.
// It counts the jobs per document key, so tests can prove that no confirmed send went out twice.
// What a job hands to the patient (the mail and the password SMS) goes into the server's record of
// sent messages and moves with the job's states.
import { createHash } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';
import { girocodeDataUrl } from '../invoice-templates/girocode.mjs';
import { DOCUMENT_LABELS, documentKey, documentTypeOf, matchesDocumentFilter } from './document-types.mjs';
import { jobMessages, jobStates } from './job-messages.mjs';

const QUOTE_MS = 15 * 60 * 1000;
const BATCH_MS = 30 * 60 * 1000;
const SMS_COST_MICRO = 89_000;
export const FLAGS = {
  available: true,
  sendEnabled: true,
  disabledReason: null,
  automaticAvailable: false,
  bulkSendAvailable: true,
  resendAvailable: true,
  directPreviewAvailable: true,
  invoiceListFiltersAvailable: true,
  printedFilterAvailable: true,
  invoiceDocumentFilterAvailable: true,
  invoiceDocumentTypes: true,
  invoiceListPaging: true,
  invoiceMailTemplatesAvailable: true,
  invoiceSmsTemplateAvailable: true,
  printIndicatorScope: 'invoice_family',
  invoiceListPageMax: 100,
};
const LIST_MEMBERS = ['invoiceId', 'revision', 'documentType', 'number', 'createdAt', 'recipientName', 'recipientEmail',
  'recipientKind', 'eligible', 'sendAllowed', 'canReviewConsent', 'reasons', 'consentDecision', 'cancelled', 'closed',
  'printed', 'printIndicator', 'facts'];

function fault(message) {
  throw new TestInputError(`scenario: ${message}`);
}

const keyOf = (document) => documentKey(document);
const copy = (value) => (value === undefined ? undefined : structuredClone(value));

// A document as the scenario gives it, with the defaults of a sendable invoice.
function seededDocument(given, index) {
  const documentType = documentTypeOf(given.documentType);
  const recipientName = given.recipientName ?? `Patient ${index + 1}`;
  const recipientKind = given.recipientKind ?? 'patient';
  return {
    invoiceId: given.invoiceId ?? `inv_${index + 1}`,
    revision: given.revision ?? 1,
    ...(documentType === 'invoice' ? {} : { documentType }),
    privateGroupId: given.privateGroupId ?? null,
    number: given.number ?? `R-2026-${String(index + 1).padStart(4, '0')}`,
    createdAt: given.createdAt ?? new Date(Date.UTC(2026, 0, 5 + (index % 20), 9, 0)).toISOString(),
    recipientName,
    recipientEmail: given.recipientEmail === undefined ? `patient${index + 1}@example.org` : given.recipientEmail,
    recipientKind,
    // The patient the document is for: the recipient, unless the invoice goes to someone else.
    patientName: given.patientName ?? (recipientKind === 'patient' ? recipientName : null),
    // The mobile number a password SMS goes to, where the practice data holds one.
    recipientMobile: given.recipientMobile ?? null,
    eligible: given.eligible ?? true,
    sendAllowed: given.sendAllowed ?? true,
    canReviewConsent: given.canReviewConsent ?? false,
    reasons: given.reasons ?? [],
    consentDecision: given.consentDecision === undefined ? { reason: 'consent_present' } : given.consentDecision,
    cancelled: given.cancelled ?? false,
    closed: given.closed ?? false,
    printed: given.printed ?? false,
    ...(given.printIndicator === undefined ? {} : { printIndicator: given.printIndicator }),
    facts: { payment: 'open', kind: 'private', exported: false, ...given.facts },
    amountEuro: given.amountEuro === undefined ? '125.50' : given.amountEuro,
    dunningAmounts: given.dunningAmounts ?? null,
    paymentReason: given.paymentReason ?? null,
    // The outcome of the next send of this document, and what the history later shows of it.
    outcome: { mailState: 'accepted', smsState: null, complete: true, canResend: false, ...given.outcome },
    settle: given.settle ?? null,
  };
}

function seededPractice(given, groupId) {
  const groups = given.groups ?? [{ id: 'pg_1', name: 'Privatabrechnung', canEdit: true }];
  const documents = (given.documents ?? []).map(seededDocument);
  for (const document of documents) {
    document.privateGroupId ??= groups[0]?.id ?? null;
    if (!groups.some((group) => group.id === document.privateGroupId)) fault(`invoice ${document.invoiceId} of ${groupId} names an unknown group`);
  }
  const settings = {
    version: 0,
    protection: null,
    schedule: { mode: 'manual', delayMinutes: null, dailyTime: null, timeZone: 'Europe/Berlin' },
    privateGroupIds: groups.map((group) => group.id),
    ...copy(given.settings),
  };
  // Earlier send jobs: {invoiceId, documentType?, mailState, smsState, canResend?, createdAt?}.
  const jobs = (given.jobs ?? []).map((job, index) => {
    const document = documents.find((entry) => entry.invoiceId === job.invoiceId
      && documentTypeOf(entry.documentType) === documentTypeOf(job.documentType));
    if (!document) fault(job.invoiceId === undefined ? `a job of ${groupId} needs an invoiceId` : `a job of ${groupId} names unknown invoice ${job.invoiceId}`);
    return {
      jobId: `job_seed_${index + 1}`, key: keyOf(document), invoiceId: document.invoiceId, revision: document.revision,
      documentType: documentTypeOf(document.documentType), invoiceNumber: document.number, to: document.recipientEmail,
      mailState: job.mailState, smsState: job.smsState, complete: true, createdAt: job.createdAt ?? '2026-01-02T10:00:00.000Z',
      canResend: job.canResend ?? false, resendOfJobId: null, settle: null,
    };
  });
  return { flags: { ...FLAGS, ...given.options }, groups, documents, settings, jobs, quotes: new Map(), batches: new Map() };
}

const inGroup = (document, body) => document.privateGroupId === body.privateGroupId;

function matchesFilters(document, filters) {
  if (!filters) return true;
  const { kind, payment, exported } = document.facts;
  if (!filters.kinds.includes(kind)) return false;
  if (document.documentType === undefined && !filters.payment.includes(payment)) return false;
  if (kind === 'pad' && !filters.exported.includes(exported ? 'yes' : 'no')) return false;
  if (!filters.cancelled.includes(document.cancelled ? 'yes' : 'no')) return false;
  const day = document.createdAt.slice(0, 10);
  return !(filters.from && day < filters.from) && !(filters.to && day > filters.to);
}

// history: the record of sent messages; refusal({groupId, siteId}, smsCostMicroEuro): why the
// practice cannot send a mail, with a password SMS of that cost when it is not 0, now (the
// readiness area), or null.
export function createInvoices(scenario, { practices, invoiceTemplates, history: sentMessages, refusal }) {
  const practicesById = new Map();
  for (const [groupId, given] of Object.entries(scenario.invoices ?? {})) {
    if (!practices.practice(groupId)) fault(`invoices names unknown practice ${groupId}`);
    practicesById.set(groupId, seededPractice(given, groupId));
  }
  let counter = 0;
  // Scripted ends of later batch steps: {done} or {stopped} for the next step answered.
  let stepEnd = null;
  const jobsPerKey = new Map();

  const practice = (groupId) => {
    if (!practicesById.has(groupId)) practicesById.set(groupId, seededPractice({}, groupId));
    return practicesById.get(groupId);
  };
  const nextId = (prefix) => `${prefix}_${(counter += 1).toString().padStart(6, '0')}`;

  // What the job sent into the record of sent messages: the mail, and the password SMS with it.
  function recordJob(groupId, siteId, job, document, { sms, actor = null, seeded = false }) {
    const { subject, text } = mailOf(groupId, siteId, document);
    const templates = invoiceTemplates.read(groupId, siteId);
    const messages = jobMessages(job, {
      subject, text, mailSender: presentation(groupId, siteId).senderName, actor,
      patientName: document.patientName,
      recipientMobile: document.recipientMobile, practiceName: practices.practice(groupId).name,
      sms: sms ? { ...sms, template: templates.sms ?? null, sender: templates.smsSender ?? null } : null,
    });
    job.recorded = messages.map((message) => sentMessages.record(groupId, message, { seeded }).id);
  }
  // The job's current states, into the record.
  function jobMoved(job) {
    for (const [id, changes] of Object.entries(jobStates(job, job.recorded))) sentMessages.update(id, changes);
  }

  function options(groupId) {
    const held = practice(groupId);
    const { flags } = held;
    return {
      ...flags,
      settings: copy(held.settings),
      groups: held.groups.map((group) => ({ ...group })),
    };
  }

  function writeSettings(groupId, body) {
    const held = practice(groupId);
    if (body.version !== held.settings.version) return { conflict: true };
    const known = new Set(held.groups.map((group) => group.id));
    const { protection, schedule, privateGroupIds } = body;
    const valid = protection !== null && (protection.mode !== 'none' || protection.unencryptedAcknowledged === true)
      && privateGroupIds.length > 0 && privateGroupIds.every((id) => known.has(id))
      && (schedule.mode !== 'delayed' || (Number.isInteger(schedule.delayMinutes) && schedule.delayMinutes >= 1 && schedule.delayMinutes <= 10080))
      && (schedule.mode !== 'daily' || /^([01]\d|2[0-3]):[0-5]\d$/.test(schedule.dailyTime ?? ''));
    if (!valid) return { invalid: true };
    held.settings = { ...copy(body), version: held.settings.version + 1 };
    return { settings: copy(held.settings) };
  }

  // The latest job of a document: the last one sent.
  const latestJob = (held, key) => held.jobs.filter((job) => job.key === key).at(-1) ?? null;

  function listItem(held, document) {
    const item = Object.fromEntries(LIST_MEMBERS.filter((member) => document[member] !== undefined).map((member) => [member, copy(document[member])]));
    const job = latestJob(held, keyOf(document));
    if (job) item.delivery = { jobId: job.jobId, mailState: job.mailState, smsState: job.smsState, createdAt: job.createdAt, canResend: job.canResend };
    return item;
  }

  function list(groupId, body) {
    const held = practice(groupId);
    if (!held.groups.some((group) => group.id === body.privateGroupId)) return { invalid: true };
    const search = body.search?.toLowerCase();
    const found = held.documents.filter((document) => inGroup(document, body)
      && (body.includeDocuments === true || document.documentType === undefined)
      && matchesDocumentFilter(document.documentType, body.documentFilter)
      && !(search && !document.number.toLowerCase().includes(search))
      && !(body.hidePrinted === true && document.documentType === undefined && document.printed === true)
      && matchesFilters(document, body.filters));
    if (body.limit === undefined) return { items: found.map((document) => listItem(held, document)) };
    const offset = body.offset ?? 0;
    const page = found.slice(offset, offset + body.limit);
    const nextOffset = offset + page.length;
    return {
      items: page.map((document) => listItem(held, document)),
      offset,
      nextOffset,
      hasMore: nextOffset < found.length,
      ...(body.withTotal ? { total: found.length } : {}),
    };
  }

  const findDocument = (held, entry) => {
    let key;
    try {
      key = keyOf(entry);
    } catch {
      return null;
    }
    return held.documents.find((document) => keyOf(document) === key) ?? null;
  };

  // The protected PDF the server would make: a stand-in of a real invoice's size (40 to 80 KB,
  // fixed per document), so that what the preview says of its size reads as in a practice.
  function pdfOf(document) {
    const head = `%PDF-1.7\n% ${DOCUMENT_LABELS[documentTypeOf(document.documentType)]} ${document.number}\n`;
    const size = 40_000 + (createHash('sha256').update(head).digest().readUInt32BE(0) % 40_000);
    const bytes = Buffer.from(`${head}${'%'.repeat(Math.max(0, size - head.length - 6))}\n%%EOF\n`);
    return { pdfBytes: bytes.length, pdfSha256: createHash('sha256').update(bytes).digest('hex') };
  }

  function payment(groupId, document) {
    const practiceName = practices.practice(groupId).name;
    const dunning = document.dunningAmounts !== null;
    const details = {
      payee: practiceName.slice(0, 70),
      iban: 'DE89370400440532013000',
      bic: 'COBADEFFXXX',
      amountEuro: document.amountEuro,
      remittance: `Rechnung ${document.number}`,
    };
    const withQr = document.amountEuro !== null && document.paymentReason === null;
    return {
      details,
      qrDataUrl: withQr ? girocodeDataUrl(details) : null,
      ...(dunning ? { dunningAmounts: { ...document.dunningAmounts } } : {}),
      ...(document.paymentReason ? { reason: document.paymentReason } : {}),
    };
  }

  function presentation(groupId, siteId) {
    const { preview } = invoiceTemplates.read(groupId, siteId);
    return { senderName: preview.senderName, layout: preview.layout, layoutValues: preview.layoutValues };
  }

  function mailOf(groupId, siteId, document) {
    const type = documentTypeOf(document.documentType);
    const stored = invoiceTemplates.read(groupId, siteId);
    const template = stored.templates.find((entry) => entry.documentType === type);
    const fill = (text) => text.replaceAll('{{rechnungsnummer}}', document.number).replaceAll('{{empfaenger}}', document.recipientName)
      .replace(/\{\{[a-z_]+\}\}/g, '');
    return { subject: fill(template.subject), text: fill(template.text) };
  }

  // Why a job with this quote cannot go out now: the options' own block, else the practice's
  // readiness for the mail and, when the document needs one, its password SMS; `heldBack` is what
  // earlier items of a batch already claim of the credit.
  function sendRefusal(groupId, siteId, sms, heldBack = 0) {
    const { flags } = practice(groupId);
    if (!flags.sendEnabled) return flags.disabledReason ?? 'production_dispatch_disabled';
    return refusal({ groupId, siteId: siteId ?? null }, sms.required ? sms.costMicroEuro + heldBack : 0);
  }

  // A quote for one document, or {refused: [status, code]}.
  function quoteFor(groupId, siteId, entry, { consentConfirmed, recipientConfirmed, now, heldBack = 0 }) {
    const held = practice(groupId);
    const document = findDocument(held, entry);
    if (!document) return { refused: [400, 'invoice_input_invalid'] };
    if (!held.flags.directPreviewAvailable && !recipientConfirmed) return { refused: [400, 'invoice_input_invalid'] };
    if (held.settings.protection === null) return { refused: [409, 'invoice_settings_required'] };
    if (document.consentDecision?.reason === 'consent_denied') return { refused: [409, 'consent_denied'] };
    const parent = entry.resendOfJobId ?? null;
    const latest = latestJob(held, keyOf(document));
    if (parent !== null && (latest === null || latest.jobId !== parent || latest.canResend !== true)) return { refused: [409, 'invoice_job_conflict'] };
    if (parent === null && latest !== null) return { refused: [409, 'invoice_already_claimed'] };
    const reviewOnly = document.reasons.length === 1 && document.reasons[0] === 'consent_review_required';
    if (!document.eligible) {
      if (!reviewOnly) return { refused: [409, 'invoice_not_eligible'] };
      if (!consentConfirmed) return { refused: [409, 'consent_review_required'] };
    }
    const mode = held.settings.protection.mode;
    const smsRequired = mode === 'sms_password';
    const sms = { required: smsRequired, parts: smsRequired ? 1 : 0, costMicroEuro: smsRequired ? SMS_COST_MICRO : 0, currency: 'EUR' };
    const blocked = sendRefusal(groupId, siteId, sms, heldBack);
    const quote = {
      quoteId: nextId('quote'),
      ...(document.documentType ? { documentType: document.documentType } : {}),
      invoiceNumber: document.number,
      recipientName: document.recipientName,
      recipientKind: document.recipientKind,
      to: document.recipientEmail,
      ...mailOf(groupId, siteId, document),
      protection: { mode },
      ...pdfOf(document),
      expiresAt: new Date(now + QUOTE_MS).toISOString(),
      sms,
      sendEnabled: blocked === null,
      disabledReason: blocked,
      payment: payment(groupId, document),
      presentation: presentation(groupId, siteId),
    };
    held.quotes.set(quote.quoteId, { quote, key: keyOf(document), parent, claimed: null, document, siteId, expires: now + QUOTE_MS });
    return { quote };
  }

  // Spends a quote once: a second send of it is refused, its job is not made again. A quote the
  // practice cannot send now is refused before anything goes out ({blocked} names why).
  function spend(groupId, quoteId, { now, actor }) {
    const held = practice(groupId);
    const record = held.quotes.get(quoteId);
    if (!record) return { refused: [409, 'invoice_quote_expired'] };
    if (record.claimed) return { refused: [409, 'invoice_already_claimed'] };
    if (record.expires <= now) return { refused: [409, 'invoice_quote_expired'] };
    const { document, quote } = record;
    const blocked = sendRefusal(groupId, record.siteId, quote.sms);
    if (blocked) return { refused: [409, blocked], blocked };
    const smsRequired = quote.sms.required;
    const outcome = document.outcome;
    const job = {
      jobId: nextId('job'),
      key: record.key,
      invoiceId: document.invoiceId,
      revision: document.revision,
      documentType: documentTypeOf(document.documentType),
      invoiceNumber: document.number,
      to: quote.to,
      mailState: outcome.mailState,
      smsState: outcome.smsState ?? (smsRequired ? 'accepted' : 'not_required'),
      complete: outcome.complete,
      createdAt: new Date(now).toISOString(),
      canResend: outcome.canResend,
      resendOfJobId: record.parent,
      settle: document.settle ? { ...document.settle } : null,
    };
    record.claimed = job.jobId;
    held.jobs.push(job);
    recordJob(groupId, record.siteId, job, document, { sms: smsRequired ? quote.sms : null, actor });
    jobsPerKey.set(job.key, (jobsPerKey.get(job.key) ?? 0) + 1);
    return { result: { jobId: job.jobId, documentType: job.documentType, mailState: job.mailState, smsState: job.smsState, complete: job.complete } };
  }

  function history(groupId, { includeDocuments }) {
    const held = practice(groupId);
    const shown = held.jobs.map((job) => {
      // A settlement shows from the read after the one that first saw the job.
      if (job.settle && job.seen) {
        Object.assign(job, job.settle);
        job.settle = null;
        jobMoved(job);
      }
      if (job.settle) job.seen = true;
      const entry = {
        jobId: job.jobId, invoiceId: job.invoiceId, revision: job.revision, documentType: job.documentType,
        invoiceNumber: job.invoiceNumber, to: job.to, mailState: job.mailState, smsState: job.smsState,
        createdAt: job.createdAt, canResend: job.canResend, resendOfJobId: job.resendOfJobId,
      };
      return entry;
    }).filter((entry) => includeDocuments || entry.documentType === 'invoice');
    return { items: shown.reverse() };
  }

  // Every item prepared as a single send would be; the password SMS of the items before claim
  // their part of the credit, so an item the rest of it does not cover is blocked.
  function batchPreview(groupId, siteId, items, { now }) {
    const held = practice(groupId);
    let claimed = 0;
    const answered = items.map((entry) => {
      const document = findDocument(held, entry);
      const base = {
        invoiceId: entry.invoiceId,
        revision: entry.revision,
        ...(entry.documentType ? { documentType: entry.documentType } : {}),
        kind: entry.resendOfJobId ? 'resend' : 'send',
        ...(entry.resendOfJobId ? { resendOfJobId: entry.resendOfJobId } : {}),
        number: document?.number ?? null,
        recipientName: document?.recipientName ?? null,
      };
      const prepared = quoteFor(groupId, siteId, entry, {
        consentConfirmed: entry.missingConsentConfirmed === true, recipientConfirmed: true, now, heldBack: claimed,
      });
      if (prepared.refused) return { item: { ...base, sendEnabled: false, reason: prepared.refused[1] }, quoteId: null };
      const { quote } = prepared;
      if (quote.sendEnabled) claimed += quote.sms.costMicroEuro;
      return {
        item: {
          ...base, sendEnabled: quote.sendEnabled, to: quote.to, protection: quote.protection, sms: quote.sms,
          ...(quote.sendEnabled ? {} : { reason: quote.disabledReason }),
        },
        quoteId: quote.quoteId,
      };
    });
    const ready = answered.filter(({ item }) => item.sendEnabled);
    const batch = {
      batchId: nextId('batch'),
      expiresAt: new Date(now + BATCH_MS).toISOString(),
      items: answered.map(({ item }) => item),
      readyCount: ready.length,
      blockedCount: answered.length - ready.length,
      totalSmsCostMicroEuro: ready.reduce((sum, { item }) => sum + item.sms.costMicroEuro, 0),
    };
    held.batches.set(batch.batchId, { quotes: answered.map(({ item, quoteId }) => (item.sendEnabled ? quoteId : null)), steps: [], expires: now + BATCH_MS });
    return batch;
  }

  // One step, strictly in order; a step asked again answers its first outcome.
  function batchStep(groupId, { batchId, index }, { now, actor }) {
    const held = practice(groupId);
    const batch = held.batches.get(batchId);
    if (!batch || batch.expires <= now) return { refused: [409, 'invoice_quote_expired'] };
    if (index < batch.steps.length) return { answer: batch.steps[index] };
    if (index !== batch.steps.length || index >= batch.quotes.length) return { refused: [400, 'invoice_input_invalid'] };
    const last = index === batch.quotes.length - 1;
    const quoteId = batch.quotes[index];
    const spent = quoteId === null ? null : spend(groupId, quoteId, { now, actor });
    // A step the practice can no longer send (its channel closed, the credit ran short) stops the
    // batch with nothing sent.
    if (spent?.refused && !spent.blocked) return { refused: spent.refused };
    const end = stepEnd;
    stepEnd = null;
    const answer = {
      index,
      done: last || end?.done === true,
      stopped: end?.stopped === true || Boolean(spent?.blocked),
      ...(spent?.result ? { result: spent.result } : {}),
      ...(spent?.blocked ? { reason: spent.blocked } : {}),
    };
    batch.steps.push(answer);
    return { answer };
  }

  function settleJob({ jobId, mailState, smsState }) {
    for (const held of practicesById.values()) {
      const job = held.jobs.find((entry) => entry.jobId === jobId);
      if (!job) continue;
      if (mailState) job.mailState = mailState;
      if (smsState) job.smsState = smsState;
      job.settle = null;
      jobMoved(job);
      return { jobId };
    }
    return { jobId: null };
  }

  // The scenario's earlier jobs are history from before the start.
  for (const [groupId, held] of practicesById) {
    for (const job of held.jobs) {
      const document = held.documents.find((entry) => keyOf(entry) === job.key);
      recordJob(groupId, null, job, document, { sms: { parts: 1, costMicroEuro: SMS_COST_MICRO }, seeded: true });
    }
  }

  return {
    options,
    writeSettings,
    list,
    prepare: (groupId, siteId, body, now) => quoteFor(groupId, siteId, body, {
      consentConfirmed: body.missingConsentConfirmed === true, recipientConfirmed: body.recipientConsentConfirmed === true, now,
    }),
    send: (groupId, body, now, actor) => spend(groupId, body.quoteId, { now, actor }),
    history,
    batchPreview,
    batchStep,
    settleJob,
    setOptions(groupId, changes) {
      Object.assign(practice(groupId).flags, changes);
      return options(groupId);
    },
    // The next batch step answers done or stopped besides its own outcome.
    endNextStep(end) {
      stepEnd = end;
    },
    // Adds `count` sendable invoices to a practice's first group (for long lists).
    addDocuments(groupId, count) {
      const held = practice(groupId);
      const start = held.documents.length;
      for (let index = 0; index < count; index += 1) {
        const document = seededDocument({ invoiceId: `bulk_${start + index + 1}` }, start + index);
        document.privateGroupId = held.groups[0].id;
        held.documents.push(document);
      }
      return { count: held.documents.length };
    },
    jobs: () => Object.fromEntries(jobsPerKey),
  };
}
