// The recalls of the session's practice (/v1/t2med/recalls, the whole filtered list in one answer)
// and the recall SMS sent for them in steps: /v1/t2med/recall-sms/prepare answers a fresh step
// with each recipient's text, parts, cost cap and consent decision, /v1/t2med/recall-sms/send
// spends one step once. The recall mails work alike (/v1/t2med/email/recall-prepare and
// /recall-send, steps of 10) with the practice's mail configuration version and presentation in
// every step; a send refuses the whole step when that version moved. Bodies carry exactly the
// members in the order the client sends them.
//
// Control: POST /__sim/recalls/tariff {priceMicroEuroPerPart} the price of an SMS part from now on;
// POST /__sim/recalls/update {groupId?, id, revision?, consent?, hasAppointment?, status?,
// dispatchEligible?} a change in T2med (the first practice unless named); GET /__sim/recalls the
// recalls, every recall SMS and the tariff.
import { randomUUID } from 'node:crypto';
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { actorOf, recordSent } from '../messages/neighbours.mjs';
import { chosenTemplate } from '../recall-templates/rules.mjs';
import { STATUS_FILTERS, createRecalls } from './model.mjs';

const DATE = /^\d{4}-\d{2}-\d{2}$/;
const LIST_KEYS = ['basis', 'from', 'to', 'type', 'status', 'search', 'all', 'page', 'billingGroup', 'norviReminder'];
const PREPARE_KEYS = ['items', 'text', 'missingConsentConfirmed', 'templateId', 'templateVersion', 'quoteOnly', 'batchStep'];

// The body's members in the order of `keys` (members left out keep the order of the rest).
const inOrder = (keys) => (body) => {
  const positions = Object.keys(body).map((key) => keys.indexOf(key));
  return positions.every((position, at) => at === 0 || position > positions[at - 1]);
};

const validDay = (value) => DATE.test(value) && !Number.isNaN(Date.parse(`${value}T00:00:00Z`)) &&
  new Date(`${value}T00:00:00Z`).toISOString().startsWith(value);
// No period, or two calendar dates of which the first is not after the second.
const periodValid = ({ from, to }) => (from === null && to === null) ||
  (typeof from === 'string' && typeof to === 'string' && validDay(from) && validDay(to) && from <= to);

const dateOrNull = shape.either(shape.literal(null), shape.string());
const LIST = shape.object({
  basis: shape.oneOf(['window', 'date']),
  from: dateOrNull,
  to: dateOrNull,
  type: shape.string({ maxLength: 128 }),
  status: shape.oneOf(STATUS_FILTERS),
  search: shape.string({ maxLength: 100, trimmed: true }),
  all: shape.literal(true),
  page: shape.literal(0),
}, {
  optional: { billingGroup: shape.string({ pattern: /^(?:all|kv|private:[A-Za-z0-9_-]{1,128})$/ }),
    norviReminder: shape.oneOf(['reminded', 'not_reminded']) },
  rule: (body) => inOrder(LIST_KEYS)(body) && periodValid(body),
});

const PREPARE = shape.object({
  items: shape.array(shape.object({ id: shape.string({ nonEmpty: true }), revision: shape.any }, { ordered: true })),
  text: shape.string({ maxLength: 3500 }),
  missingConsentConfirmed: shape.boolean,
}, {
  optional: {
    templateId: shape.string({ nonEmpty: true }),
    templateVersion: shape.integer({ min: 0 }),
    quoteOnly: shape.literal(true),
    batchStep: shape.literal(true),
  },
  rule: (body) => inOrder(PREPARE_KEYS)(body) && body.items.length >= 1 && body.items.length <= 50 &&
    (body.templateId === undefined) === (body.templateVersion === undefined) &&
    (body.quoteOnly === undefined) !== (body.batchStep === undefined) &&
    (body.templateId !== undefined || body.text.trim() !== ''),
});

const MAIL_PREPARE_KEYS = ['items', 'subject', 'text', 'missingConsentConfirmed', 'templateId', 'templateVersion', 'quoteOnly',
  'batchStep'];
const MAIL_PREPARE = shape.object({
  items: shape.array(shape.object({ id: shape.string({ nonEmpty: true }), revision: shape.any }, { ordered: true })),
  subject: shape.string({ maxLength: 1000 }),
  text: shape.string({ maxLength: 20_000 }),
}, {
  optional: {
    missingConsentConfirmed: shape.literal(true),
    templateId: shape.string({ nonEmpty: true }),
    templateVersion: shape.integer({ min: 0 }),
    quoteOnly: shape.literal(true),
    batchStep: shape.literal(true),
  },
  rule: (body) => inOrder(MAIL_PREPARE_KEYS)(body) && body.items.length >= 1 && body.items.length <= 10 &&
    (body.templateId === undefined) === (body.templateVersion === undefined) &&
    (body.quoteOnly === undefined) !== (body.batchStep === undefined) &&
    (body.templateId !== undefined || (body.subject.trim() !== '' && body.text.trim() !== '')),
});
const MAIL_SEND = shape.object({ id: shape.string({ nonEmpty: true }), consentConfirmed: shape.literal(true) }, { ordered: true });

const SEND = shape.object(
  { id: shape.string({ nonEmpty: true }), confirmed: shape.literal(true), consentConfirmed: shape.literal(true) },
  { ordered: true },
);

const model = (world) => world.recalls;
const scopeOf = ({ session: current, token }) => ({
  groupId: current.groupId, siteId: current.siteId ?? null, userId: current.userId, token, sessionId: current.id,
});

// What the recalls read from the areas beside them.
function neighboursOf(world) {
  const recallTemplates = (groupId, siteId) => world['recall-templates'].read('recall', groupId, siteId);
  return {
    patients: world.patients,
    typesOf: (groupId) => recallTemplates(groupId, null).types,
    practiceName: (groupId) => world.practices.practice(groupId)?.name ?? '',
    consentMode: (groupId) => world.settings.read('consent', groupId).mode,
    smsOf: ({ groupId, siteId, userId }) => ({
      sender: world['sms-settings'].sender({ groupId, siteId }).name,
      signature: world['sms-settings'].signature({ groupId, siteId, userId }).effective,
    }),
    smsReadiness: ({ groupId, siteId }) => world.readiness.sms({ groupId, siteId }),
    smsRefusal: ({ groupId, siteId }, cost) => world.readiness.smsRefusal({ groupId, siteId }, cost),
    mailRefusal: ({ groupId, siteId }) => world.readiness.email({ groupId, siteId }).reason,
    // The practice's list and, for a session on one site, that site's list.
    templatesOf: ({ groupId, siteId }) => [recallTemplates(groupId, null), ...(siteId ? [recallTemplates(groupId, siteId)] : [])],
    mailOf: ({ groupId, siteId }) => world.email.mailConfig({ groupId, siteId }),
    chooseTemplate: (templates, channel, typeId, templateId) =>
      chosenTemplate('recall', templates, { channel, recallTypeId: typeId ?? null, choice: templateId }),
  };
}

const patientOf = (patient, contact) => ({
  id: patient.id, name: `${patient.firstName} ${patient.lastName}`, number: patient.chartNumber, ...contact,
});

// The send history's entry of one recall SMS; the provider gives one it took its message id.
function smsEntry(world, scope, { historyId, item, state, patient, cost }, now) {
  return {
    id: historyId,
    transport: 'production_sms',
    state,
    kind: 'recall',
    createdAt: new Date(now).toISOString(),
    patient: patientOf(patient, { mobile: item.to }),
    text: item.text,
    sender: item.sender,
    actor: actorOf(world, scope.userId),
    segments: item.parts,
    costMicroEuro: cost,
    documentation: { status: 'skipped', skipped: true },
  };
}

// The send history's entry of one recall mail.
function mailEntry(world, scope, item, state, now) {
  return {
    id: `mail:${randomUUID()}`,
    transport: 'production_email',
    state,
    kind: 'recall',
    createdAt: new Date(now).toISOString(),
    patient: patientOf(world.patients.byId(item.patientId), {}),
    recipient: item.to,
    subject: item.subject,
    text: item.text,
    sender: world.email.presentation(scope).presentation.senderName,
    actor: actorOf(world, scope.userId),
    documentation: { status: 'skipped', skipped: true },
  };
}

const refused = ([status, code]) => refuse(status, code);

export default {
  name: 'recalls',
  seed: (scenario, world) => createRecalls(scenario, neighboursOf(world)),
  routes: [
    {
      method: 'POST',
      path: '/v1/t2med/recalls',
      before: [session],
      body: LIST,
      invalid: 'recall_input_invalid',
      answer: ({ world, body, session: current }) => {
        const outcome = model(world).list(current.groupId, body, new Date());
        if (outcome.refused) return refuse(outcome.refused === 'recall_too_large' ? 413 : 400, outcome.refused);
        return answer(200, outcome.answer);
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/recall-sms/prepare',
      before: [session],
      body: PREPARE,
      invalid: 'recall_sms_input_invalid',
      answer: (context) => {
        const outcome = model(context.world).prepare(scopeOf(context), context.body, Date.now());
        return outcome.refused ? refused(outcome.refused) : answer(200, outcome.answer);
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/recall-sms/send',
      before: [session],
      body: SEND,
      invalid: 'recall_sms_input_invalid',
      answer: (context) => {
        const scope = scopeOf(context);
        const now = Date.now();
        const outcome = model(context.world).send(scope, context.body, now,
          (sent) => recordSent(context.world, scope.groupId, smsEntry(context.world, scope, sent, now)));
        return outcome.refused ? refused(outcome.refused) : answer(200, outcome.answer);
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/email/recall-prepare',
      before: [session],
      body: MAIL_PREPARE,
      invalid: 'recall_mail_invalid',
      answer: (context) => {
        const outcome = model(context.world).prepareMail(scopeOf(context), context.body, Date.now());
        return outcome.refused ? refused(outcome.refused) : answer(200, outcome.answer);
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/email/recall-send',
      before: [session],
      body: MAIL_SEND,
      invalid: 'recall_mail_invalid',
      answer: (context) => {
        const { world } = context;
        const scope = scopeOf(context);
        const now = Date.now();
        const outcome = model(world).sendMail(scope, context.body, now,
          (item, state) => recordSent(world, scope.groupId, mailEntry(world, scope, item, state, now)).id);
        return outcome.refused ? refused(outcome.refused) : answer(200, outcome.answer);
      },
    },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/recalls/tariff', alias: '/__sim/tariff',
      body: shape.object({ priceMicroEuroPerPart: shape.integer({ min: 1 }) }),
      answer: ({ priceMicroEuroPerPart }, { world }) => model(world).setTariff(priceMicroEuroPerPart),
    },
    {
      method: 'POST',
      path: '/__sim/recalls/update',
      body: shape.object({ id: shape.string({ nonEmpty: true }) }, {
        optional: {
          groupId: shape.identifier,
          revision: shape.either(shape.integer({ min: 0 }), shape.string({ nonEmpty: true })),
          consent: shape.oneOf(['allowed', 'not_allowed', 'unknown']),
          hasAppointment: shape.boolean,
          status: shape.either(shape.literal(null), shape.integer()),
          dispatchEligible: shape.boolean,
        },
      }),
      answer: ({ groupId, ...change }, { world }) => model(world).update(knownPractice(world, groupId, '/groupId'), change),
    },
    { method: 'GET', path: '/__sim/recalls', answer: (_, { world }) => model(world).stored() },
  ],
};
