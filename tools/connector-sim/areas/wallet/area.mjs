// The SMS credit of the credit view: its status, checkouts under the client's attempt id, the
// reconciliation with the payment provider, the payment-method set-up, the automatic top-up
// settings, the per-user unlock by e-mail code, and the stored snapshot a site sees.
//
// Control: GET /__sim/wallet {practiceId: status} every practice's credit as the server holds it;
// POST /__sim/wallet/stripe {attemptId | setup: true, outcome: "paid"|"failed"|"sepa"|"expired",
// groupId?, method?} the provider settles a checkout or the payment-method set-up;
// GET /__sim/wallet/mail-codes [{groupId, userId, challengeId, code}] every code the server mailed.
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { createWallet } from './model.mjs';

const UUID = shape.string({ pattern: /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i });
const CENTS = shape.integer({ min: 0 });
const INVALID = 'wallet_request_invalid';
const LOGIN_REQUIRED = Object.freeze({ loginRequired: true });
// The payment provider settles a checkout (`attemptId`) or the payment-method set-up.
const providerOutcome = shape.object({ outcome: shape.oneOf(['paid', 'failed', 'sepa', 'expired']) }, {
  optional: {
    attemptId: shape.string({ nonEmpty: true }),
    setup: shape.literal(true),
    groupId: shape.identifier,
    method: shape.object({ label: shape.string(), last4: shape.string() }),
  },
  rule: (input) => (input.attemptId === undefined) !== (input.setup === undefined),
});

// A user who has not unlocked the credit management gets only this answer.
const unlocked = (handler) => (context) => (context.world.wallet.locked(context.session.groupId, context.session.userId)
  ? answer(200, LOGIN_REQUIRED) : handler(context));

const outcomeOf = (outcome, status = 409) => (outcome.refused ? refuse(outcome.status ?? status, outcome.refused) : answer(200, outcome.answer));

// A site may manage the credit once its practice is set up (registered, agreement accepted, setup
// complete), the user has the practice access, and the user may edit the site.
const setUpAt = (world, { groupId, userId, siteId }) => !world.onboarding.setupRequired(groupId)
  && world.onboarding.hasAccess(groupId, userId) && world.practices.site(groupId, siteId)?.canEdit === true;

function write(path, body, handler) {
  return { method: 'POST', path, before: [session], query: {}, body, invalid: INVALID, answer: unlocked(handler) };
}

export default {
  name: 'wallet',
  seed: (scenario, world) => createWallet(scenario, { practices: world.practices, history: world.history }),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/wallet/status',
      before: [session],
      query: {},
      invalid: INVALID,
      answer: unlocked(({ world, session: current }) => answer(200, world.wallet.status(current.groupId))),
    },
    write('/v1/t2med/wallet/checkout',
      shape.object({
        attemptId: UUID,
        amountCents: shape.refusedAs('wallet_topup_invalid', shape.integer({ min: 2500, max: 500_000 })),
        saveMethod: shape.boolean,
      }),
      ({ world, session: current, body }) => outcomeOf(world.wallet.checkout(current.groupId, body, Date.now()))),
    write('/v1/t2med/wallet/poll', shape.object({}),
      ({ world, session: current }) => answer(200, world.wallet.poll(current.groupId, Date.now()))),
    write('/v1/t2med/wallet/method-setup', shape.object({ attemptId: UUID }),
      ({ world, session: current, body }) => outcomeOf(world.wallet.methodSetup(current.groupId, body.attemptId))),
    write('/v1/t2med/wallet/settings',
      shape.object({
        version: shape.version, enabled: shape.boolean, amountCents: CENTS, thresholdCents: CENTS, monthlyLimitCents: CENTS,
        consent: shape.boolean,
      }),
      ({ world, session: current, body }) => outcomeOf(world.wallet.saveSettings(current.groupId, body))),
    // The unlock itself is open to a locked user.
    {
      method: 'POST',
      path: '/v1/t2med/wallet/challenge',
      before: [session],
      query: {},
      body: shape.object({}),
      invalid: INVALID,
      answer: ({ world, session: current }) => outcomeOf(world.wallet.challenge(current.groupId, current.userId, Date.now()), 429),
    },
    {
      method: 'POST',
      path: '/v1/t2med/wallet/confirm',
      before: [session],
      query: {},
      body: shape.object({ challengeId: UUID, code: shape.string({ maxLength: 6 }) }),
      invalid: INVALID,
      answer: ({ world, session: current, body }) =>
        outcomeOf(world.wallet.confirm(current.groupId, current.userId, body, Date.now()), 400),
    },
    {
      method: 'GET',
      path: '/v1/t2med/wallet/snapshot',
      before: [session],
      query: {},
      invalid: INVALID,
      answer: ({ world, session: current }) => answer(200, world.wallet.snapshot(current.groupId, current.siteId, setUpAt(world, current))),
    },
  ],
  control: [
    { method: 'GET', path: '/__sim/wallet', answer: (_, { world }) => world.wallet.all() },
    {
      method: 'POST',
      path: '/__sim/wallet/stripe',
      alias: '/__sim/stripe',
      body: providerOutcome,
      answer: (input, { world }) => {
        if (input.groupId !== undefined) knownPractice(world, input.groupId, '/groupId');
        return world.wallet.provider(input);
      },
    },
    {
      method: 'GET',
      path: '/__sim/wallet/mail-codes',
      alias: '/__sim/mail-codes',
      answer: (_, { world }) => [...world.wallet.mailCodes(), ...world.onboarding.mailCodes()],
    },
  ],
};
