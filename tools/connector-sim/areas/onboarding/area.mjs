// The practice's registration with the service and its start: the registration options and the
// registration by a confirmed e-mail address (before any T2med sign-in under /v1/registration/,
// for the signed-in practice under /v1/t2med/enrollment/), and the onboarding status and its sync.
// The server's registration state per practice decides whether a chart session needs setup.
//
// Control: GET /__sim/onboarding {practiceId: state}; POST /__sim/onboarding {groupId, registered?,
// registrationKnown?, avvAccepted?, setupComplete?} moves one practice's start; GET
// /__sim/wallet/mail-codes lists the codes mailed here too. A scenario's `onboarding` {demoCode,
// emailReady, mode, pilotEmail, practices {id: {registered, registrationKnown, avvAccepted,
// setupComplete, mode, withoutAccess}}} seeds it.
import { answer, refuse, shape } from '../../validate.mjs';
import { contracts } from '../../contract-descriptors.mjs';
import { knownPractice } from '../control-input.mjs';
import { device, session } from '../guards.mjs';
import { createOnboarding } from './model.mjs';

export const CURRENT_VERSIONS = Object.freeze({ terms: '1.2', avv: '1.2' });
const UUID = shape.string({ pattern: /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i });
const selection = {
  kvGroupId: shape.identifier,
  doctorRoleId: shape.identifier,
  email: shape.string({ maxLength: 254 }),
  proof: shape.literal(''),
};
const CHALLENGE_BODY = shape.object(selection);
const CONFIRM_BODY = shape.object({ challengeId: UUID, code: shape.string({ maxLength: 12 }) });
const SUBMIT_BODY = shape.object({ ...selection, emailProof: UUID });

// The contract documents the server names: the published versions, or the sandbox's notices.
export function contractsFor(mode) {
  const descriptors = contracts();
  const descriptor = (kind) => {
    const published = descriptors.published(kind, CURRENT_VERSIONS[kind]);
    return mode === 'sandbox' ? { ...published, url: descriptors.sandbox(kind) } : published;
  };
  return { terms: descriptor('terms'), avv: descriptor('avv') };
}

const outcomeOf = (outcome) => (outcome.refused ? refuse(outcome.status, outcome.refused) : answer(200, outcome.answer));

// The contact must be a doctor of one of the practice's sites.
function contactRefusal(world, { kvGroupId, doctorRoleId }) {
  const practice = world.practices.practice(kvGroupId);
  if (!practice) return refuse(403, 'practice_access_unavailable');
  const doctor = practice.doctors?.find((entry) => entry.role_id === doctorRoleId);
  return doctor ? null : refuse(400, 'registration_contact_mismatch');
}

// The enrolment of the signed-in practice names the session's practice only.
const ownPractice = (context) => (context.body?.kvGroupId === context.session.groupId ? null
  : refuse(403, 'kv_scope_unverified'));

function enrolmentRoutes(prefix, before, scope = () => null) {
  const guarded = (handler) => (context) => scope(context) ?? handler(context);
  return [
    {
      method: 'POST',
      path: `${prefix}/email-challenge`,
      before,
      body: CHALLENGE_BODY,
      invalid: 'registration_contact_incomplete',
      answer: guarded((context) => contactRefusal(context.world, context.body) ?? outcomeOf(context.world.onboarding.challenge({
        purpose: 'registration', groupId: context.body.kvGroupId, userId: context.session?.userId ?? null,
        email: context.body.email, selection: { ...context.body },
      }, Date.now()))),
    },
    {
      method: 'POST',
      path: `${prefix}/email-confirm`,
      before,
      body: CONFIRM_BODY,
      invalid: 'email_code_invalid',
      answer: ({ world, body }) => {
        const checked = world.onboarding.confirm({ purpose: 'registration', ...body }, Date.now());
        return checked.refused ? outcomeOf(checked) : answer(200, { emailProof: world.onboarding.proofFor(checked.challenge) });
      },
    },
    {
      method: 'POST',
      path: `${prefix}/submit`,
      before,
      body: SUBMIT_BODY,
      invalid: 'registration_not_authorized',
      answer: guarded((context) => outcomeOf(context.world.onboarding.register(context.body, context.session?.userId ?? null))),
    },
  ];
}

export default {
  name: 'onboarding',
  seed: (scenario, world) => {
    const onboarding = createOnboarding(scenario, world.practices);
    world.practices.followSetup(onboarding.setupRequired);
    return onboarding;
  },
  routes: [
    {
      method: 'GET',
      path: '/v1/registration/options',
      before: [device],
      answer: ({ world: { onboarding } }) => answer(200, {
        emailReady: onboarding.emailReady,
        contracts: contractsFor(onboarding.optionsMode),
        mode: onboarding.optionsMode,
        ...(onboarding.pilotEmail ? { pilotEmail: onboarding.pilotEmail } : {}),
      }),
    },
    ...enrolmentRoutes('/v1/registration', [device]),
    ...enrolmentRoutes('/v1/t2med/enrollment', [session], ownPractice),
    {
      method: 'GET',
      path: '/v1/t2med/onboarding/status',
      before: [session],
      answer: ({ world, session: current }) => answer(200, world.onboarding.status(current.groupId, current.userId,
        contractsFor(world.onboarding.mode(current.groupId)))),
    },
    {
      method: 'POST',
      path: '/v1/t2med/onboarding/sync',
      before: [session],
      body: shape.object({}),
      invalid: 'onboarding_input_invalid',
      answer: ({ world, session: current }) => answer(200, world.onboarding.sync(current.groupId)),
    },
  ],
  control: [
    { method: 'GET', path: '/__sim/onboarding', answer: (_, { world }) => world.onboarding.all() },
    {
      method: 'POST',
      path: '/__sim/onboarding',
      body: shape.object({ groupId: shape.identifier }, {
        optional: { registered: shape.boolean, registrationKnown: shape.boolean, avvAccepted: shape.boolean, setupComplete: shape.boolean },
      }),
      answer: ({ groupId, ...changes }, { world }) => world.onboarding.change(knownPractice(world, groupId, '/groupId'), changes),
    },
  ],
};
