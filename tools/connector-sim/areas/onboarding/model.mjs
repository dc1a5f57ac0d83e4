// Each practice's registration with the service and how far its start has come: registered (and
// whether the server knows it), which users lack the practice access, the AVV accepted, the
// technical setup complete, sandbox or production. Beside it the e-mail codes the server mails
// (registration and practice access): six digits, ten minutes, five attempts, one code a minute
// per address.
import { randomInt, randomUUID } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';

const CODE_LIFETIME_MS = 10 * 60_000;
const RESEND_AFTER_MS = 60_000;
const ATTEMPTS = 5;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function fault(message) {
  throw new TestInputError(`scenario: onboarding: ${message}`);
}

// A practice without an entry is registered and set up unless the scenario says it needs setup;
// then it is registered with its AVV still open.
function readState(entry, practice) {
  const setUp = !practice.setupRequired && entry?.registered !== false;
  const state = {
    registered: entry?.registered ?? true,
    registrationKnown: entry?.registrationKnown ?? true,
    avvAccepted: entry?.avvAccepted ?? setUp,
    setupComplete: entry?.setupComplete ?? setUp,
    mode: entry?.mode ?? 'production',
    withoutAccess: new Set(entry?.withoutAccess ?? []),
    registration: null,
  };
  for (const member of ['registered', 'registrationKnown', 'avvAccepted', 'setupComplete']) {
    if (typeof state[member] !== 'boolean') fault(`${practice.id}: ${member} is a boolean`);
  }
  if (!['production', 'sandbox'].includes(state.mode)) fault(`${practice.id}: mode is production or sandbox`);
  return state;
}

export function createOnboarding(scenario = {}, practices) {
  const input = scenario.onboarding ?? {};
  const states = new Map(practices.all().map((practice) => [practice.id, readState(input.practices?.[practice.id], practice)]));
  for (const id of Object.keys(input.practices ?? {})) {
    if (!states.has(id)) fault(`unknown practice ${id}`);
  }
  const demoCode = input.demoCode ?? null;
  const emailReady = input.emailReady !== false;
  const challenges = new Map();
  const mailCodes = [];

  const stateOf = (groupId) => states.get(groupId) ?? null;
  const step = (state) => (!state.registered ? 'access' : !state.avvAccepted ? 'avv' : state.setupComplete ? 'complete' : 'technical');

  const model = {
    emailReady,
    pilotEmail: input.pilotEmail ?? null,
    optionsMode: input.mode ?? 'production',
    registered: (groupId) => stateOf(groupId)?.registered === true,
    avvAccepted: (groupId) => stateOf(groupId)?.avvAccepted === true,
    setupRequired: (groupId) => {
      const state = stateOf(groupId);
      return state !== null && step(state) !== 'complete';
    },
    mode: (groupId) => stateOf(groupId)?.mode ?? 'production',
    hasAccess: (groupId, userId) => {
      const state = stateOf(groupId);
      return Boolean(state?.registered) && !state.withoutAccess.has(userId);
    },
    grantAccess(groupId, userId) {
      stateOf(groupId)?.withoutAccess.delete(userId);
    },
    revokeAccess(groupId, userId) {
      stateOf(groupId)?.withoutAccess.add(userId);
    },
    contactEmail: (groupId) => stateOf(groupId)?.contactEmail ?? null,
    // The onboarding status the session's user reads.
    status(groupId, userId, contracts) {
      const state = stateOf(groupId);
      return {
        registered: state.registrationKnown ? state.registered : null,
        registrationKnown: state.registrationKnown,
        accessRequired: state.registered && state.withoutAccess.has(userId),
        avvAccepted: state.avvAccepted,
        setupComplete: state.setupComplete,
        contracts,
        mode: state.mode,
      };
    },
    acceptedAvv(groupId) {
      stateOf(groupId).avvAccepted = true;
    },
    // The technical setup completes once the practice is registered and its AVV accepted.
    sync(groupId) {
      const state = stateOf(groupId);
      if (state.registered && state.avvAccepted) state.setupComplete = true;
      return { state: state.setupComplete ? 'completed' : 'access_required', setupComplete: state.setupComplete };
    },
    // A test moves a practice's start by hand: {registered?, avvAccepted?, setupComplete?}.
    change(groupId, changes) {
      const state = stateOf(groupId);
      if (!state) throw new TestInputError(`unknown practice ${groupId}`);
      for (const member of ['registered', 'registrationKnown', 'avvAccepted', 'setupComplete']) {
        if (typeof changes[member] === 'boolean') state[member] = changes[member];
      }
      return model.all()[groupId];
    },

    // Mails a code for `purpose` to `email`: {challengeId} or {refused, status}.
    challenge({ purpose, groupId, userId, email, selection = null }, now) {
      if (!EMAIL.test(email ?? '')) return { refused: 'registration_contact_invalid', status: 400 };
      const last = mailCodes.findLast((entry) => entry.email === email && entry.purpose === purpose);
      if (last && now - last.sentAtMs < RESEND_AFTER_MS) return { refused: 'email_rate_limited', status: 429 };
      const challengeId = randomUUID();
      const code = demoCode ?? String(randomInt(0, 1_000_000)).padStart(6, '0');
      challenges.set(challengeId, { purpose, groupId, userId, email, selection, code, expiresAtMs: now + CODE_LIFETIME_MS, attempts: 0, proof: null });
      mailCodes.push({ purpose, groupId, userId, email, challengeId, code, sentAtMs: now });
      return { answer: { challengeId } };
    },
    // Checks a code: the challenge on success, else {refused}.
    confirm({ purpose, challengeId, code }, now) {
      const challenge = challenges.get(challengeId);
      if (!challenge || challenge.purpose !== purpose || challenge.attempts >= ATTEMPTS || now > challenge.expiresAtMs) {
        return { refused: 'email_code_invalid', status: 400 };
      }
      if (challenge.code !== code) {
        challenge.attempts += 1;
        return { refused: 'email_code_invalid', status: 400 };
      }
      challenge.attempts = ATTEMPTS;
      return { challenge };
    },
    proofFor(challenge) {
      challenge.proof ??= randomUUID();
      return challenge.proof;
    },
    // Registers the practice for the confirmed selection; a repeat with the same proof answers
    // as the first did.
    register({ kvGroupId, doctorRoleId, email, emailProof }, userId) {
      const challenge = [...challenges.values()].find((entry) => entry.purpose === 'registration' && entry.proof === emailProof);
      const selection = challenge?.selection;
      if (!selection || selection.kvGroupId !== kvGroupId || selection.doctorRoleId !== doctorRoleId || selection.email !== email) {
        return { refused: 'registration_not_authorized', status: 403 };
      }
      const state = stateOf(kvGroupId);
      if (state.registered) {
        return state.registration === emailProof ? { answer: { status: 'registered', practiceAccessReady: true } }
          : { refused: 'registration_conflict', status: 409 };
      }
      Object.assign(state, { registered: true, registrationKnown: true, registration: emailProof, contactEmail: email });
      if (userId) state.withoutAccess.delete(userId);
      return { answer: { status: 'registered', practiceAccessReady: true } };
    },
    all: () => Object.fromEntries([...states].map(([id, state]) => [id, {
      registered: state.registered, registrationKnown: state.registrationKnown, avvAccepted: state.avvAccepted,
      setupComplete: state.setupComplete, mode: state.mode, withoutAccess: [...state.withoutAccess], step: step(state),
    }])),
    mailCodes: () => mailCodes.map(({ sentAtMs, ...entry }) => ({ ...entry })),
  };
  return model;
}
