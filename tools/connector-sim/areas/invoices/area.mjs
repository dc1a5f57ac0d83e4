// The invoice view's server paths under /v1/t2med/invoices/: options, settings (versioned; a save
// against a moved version answers 409 invoice_settings_conflict), the paged list, prepare (a
// quote that expires), send (a quote is spent once), history (GET, or POST with document types)
// and the server-held batches with their steps. Controls: POST /__sim/invoices/job settles a job's
// mail and SMS state; the others live under /__sim/invoices/.
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { actorOf } from '../messages/neighbours.mjs';
import { createInvoices, FLAGS } from './model.mjs';

const BASE = '/v1/t2med/invoices';
const INVALID = 'invoice_input_invalid';
const text = shape.string({ nonEmpty: true });
const revision = shape.either(shape.integer(), shape.string({ nonEmpty: true }));
const documentType = shape.oneOf(['payment_reminder', 'dunning_1', 'dunning_2']);
const codes = (values) => shape.array(shape.oneOf(values));
const date = shape.string({ pattern: /^\d{4}-\d{2}-\d{2}$/ });

const settingsBody = shape.object({
  version: shape.version,
  protection: shape.either(shape.literal(null), shape.object({
    mode: shape.oneOf(['none', 'birthdate', 'sms_password']), unencryptedAcknowledged: shape.boolean,
  })),
  schedule: shape.object({
    mode: shape.oneOf(['manual', 'immediate', 'delayed', 'daily']),
    delayMinutes: shape.either(shape.literal(null), shape.integer()),
    dailyTime: shape.either(shape.literal(null), shape.string()),
    timeZone: shape.literal('Europe/Berlin'),
  }),
  privateGroupIds: shape.array(text),
});

const listBody = shape.object({ privateGroupId: text }, {
  optional: {
    search: shape.string({ maxLength: 128, trimmed: true, nonEmpty: true }),
    hidePrinted: shape.boolean,
    includeDocuments: shape.literal(true),
    documentFilter: shape.oneOf(['all', 'invoice', 'payment_reminder', 'dunning', 'dunning_1', 'dunning_2']),
    limit: shape.integer({ min: 1, max: 500 }),
    offset: shape.integer({ min: 0 }),
    withTotal: shape.literal(true),
    filters: shape.object({
      kinds: codes(['private', 'bg', 'pad']),
      payment: codes(['open', 'partial', 'paid']),
      exported: codes(['yes', 'no']),
      cancelled: codes(['yes', 'no']),
    }, { optional: { from: date, to: date } }),
  },
});

const documentEntry = { invoiceId: text, revision };
const prepareBody = shape.object(documentEntry, {
  optional: {
    documentType, missingConsentConfirmed: shape.literal(true), resendOfJobId: text, recipientConsentConfirmed: shape.literal(true),
  },
});
const sendBody = shape.object({ quoteId: text, confirmed: shape.literal(true) }, { optional: { resendConfirmed: shape.literal(true) } });
const batchEntry = shape.object(documentEntry, {
  optional: { documentType, resendOfJobId: text, missingConsentConfirmed: shape.literal(true) },
});
const batchPreviewBody = shape.object({ items: shape.array(batchEntry) }, { rule: (body) => body.items.length >= 1 && body.items.length <= 100 });
const batchStepBody = shape.object({ batchId: text, index: shape.integer({ min: 0 }), confirmed: shape.literal(true) }, {
  optional: { resendConfirmed: shape.literal(true) },
});

// The option flags a control may change, each of the kind of its default.
const flagShape = (value) => (value === null ? shape.either(shape.literal(null), shape.string())
  : typeof value === 'boolean' ? shape.boolean : typeof value === 'number' ? shape.integer({ min: 1 }) : shape.string());
const optionFlags = shape.object({}, { optional: Object.fromEntries(Object.entries(FLAGS).map(([name, value]) => [name, flagShape(value)])) });

const model = (context) => context.world.invoices;
const group = (context) => context.session.groupId;
const outcome = (result, ok) => (result.refused ? refuse(...result.refused) : answer(200, ok(result)));

const post = (step, body, respond) => ({ method: 'POST', path: `${BASE}/${step}`, before: [session], body, invalid: INVALID, answer: respond });

export default {
  name: 'invoices',
  seed: (scenario, world) => createInvoices(scenario, {
    practices: world.practices, invoiceTemplates: world['invoice-templates'], history: world.history,
    // The readiness area is seeded after this one; it is read when a document is prepared or sent.
    refusal: (scope, smsCostMicroEuro) => world.readiness.email(scope).reason
      ?? (smsCostMicroEuro > 0 ? world.readiness.smsRefusal(scope, smsCostMicroEuro) : null),
  }),
  routes: [
    { method: 'GET', path: `${BASE}/options`, before: [session], answer: (context) => answer(200, model(context).options(group(context))) },
    post('settings', settingsBody, (context) => {
      const result = model(context).writeSettings(group(context), context.body);
      if (result.conflict) return refuse(409, 'invoice_settings_conflict');
      if (result.invalid) return refuse(400, 'invoice_settings_invalid');
      return answer(200, { settings: result.settings });
    }),
    post('list', listBody, (context) => {
      const result = model(context).list(group(context), context.body);
      return result.invalid ? refuse(400, INVALID) : answer(200, result);
    }),
    post('prepare', prepareBody, (context) => outcome(
      model(context).prepare(group(context), context.session.siteId, context.body, Date.now()), ({ quote }) => quote)),
    post('send', sendBody, (context) => outcome(
      model(context).send(group(context), context.body, Date.now(), actorOf(context.world, context.session.userId)), ({ result }) => result)),
    { method: 'GET', path: `${BASE}/history`, before: [session], answer: (context) => answer(200, model(context).history(group(context), { includeDocuments: false })) },
    post('history', shape.object({ includeDocuments: shape.literal(true) }),
      (context) => answer(200, model(context).history(group(context), { includeDocuments: true }))),
    post('batch-preview', batchPreviewBody,
      (context) => answer(200, model(context).batchPreview(group(context), context.session.siteId, context.body.items, { now: Date.now() }))),
    post('batch-step', batchStepBody,
      (context) => outcome(model(context).batchStep(group(context), context.body, {
        now: Date.now(), actor: actorOf(context.world, context.session.userId),
      }), ({ answer: step }) => step)),
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/invoices/job',
      alias: '/__sim/invoice-job',
      body: shape.object({ jobId: text }, { optional: { mailState: text, smsState: text } }),
      answer: (input, { world }) => world.invoices.settleJob(input),
    },
    { method: 'GET', path: '/__sim/invoices/jobs', answer: (_, { world }) => world.invoices.jobs() },
    {
      method: 'POST',
      path: '/__sim/invoices/options',
      body: shape.object({ groupId: shape.identifier, options: optionFlags }),
      answer: ({ groupId, options }, { world }) => world.invoices.setOptions(knownPractice(world, groupId, '/groupId'), options),
    },
    {
      method: 'POST',
      path: '/__sim/invoices/end-next-step',
      body: shape.object({}, { optional: { done: shape.boolean, stopped: shape.boolean } }),
      answer: (input, { world }) => {
        world.invoices.endNextStep({ done: input.done === true, stopped: input.stopped === true });
        return null;
      },
    },
    {
      method: 'POST',
      path: '/__sim/invoices/documents',
      // A long list, within what one practice's list answers hold.
      body: shape.object({ groupId: shape.identifier, count: shape.integer({ min: 1, max: 100_000 }) }),
      answer: ({ groupId, count }, { world }) => world.invoices.addDocuments(knownPractice(world, groupId, '/groupId'), count),
    },
  ],
};
