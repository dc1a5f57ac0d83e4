// The prepaid SMS credit per practice, and the payment provider as far as the credit meets it.
// A practice has a balance in micro-euro, versioned automatic top-up settings, a stored payment
// method, its top-ups keyed by the client's attempt id (a repeated attempt id is the same top-up,
// never a second), a payment-method set-up, a payment block with its debt, and the users who have
// unlocked the credit management with an e-mail code. The provider's side (a checkout paid,
// failed, expired or debited by SEPA in advance) is moved by the control API, or settles by
// itself a while after its creation when the scenario says so.
//
// The balance is read from the money the practice paid in and the server's record of sent
// messages: every SMS the provider accepted since the start costs what the record says, so the
// credit can never disagree with the send history. An SMS whose outcome is still open holds its
// cost: what the credit can still pay for is the balance less those, and a send it cannot pay
// for is refused (readiness area), so no SMS takes the balance below zero.
import { randomBytes, randomInt, randomUUID } from 'node:crypto';
import { TestInputError } from '../../fault-boundary.mjs';

const MICRO_PER_CENT = 10_000;
const CODE_LIFETIME_MS = 10 * 60_000;
const CODE_ATTEMPTS = 5;
const RESEND_MS = 60_000;
const SNAPSHOT_TOPUPS = 20;
const OPEN_STATES = new Set(['creating', 'awaiting_payment', 'paid', 'providing', 'outcome_unknown']);

function fault(message) {
  throw new TestInputError(`scenario: wallet: ${message}`);
}

const isOpen = (topup) => OPEN_STATES.has(topup.state) && topup.advance_state !== 'credited';

function readTopup(topup, practiceId) {
  if (typeof topup?.id !== 'string' || !Number.isSafeInteger(topup.amount_cents) || topup.amount_cents <= 0) {
    fault(`a top-up of ${practiceId} needs an id and amount_cents`);
  }
  return { kind: 'manual', ...structuredClone(topup) };
}

function readPractice(id, input = {}) {
  return {
    id,
    mode: input.mode ?? 'production',
    // The credit at the start plus what was paid in since, before the cost of any SMS sent since.
    paidInMicroEuro: input.balanceMicroEuro ?? 0,
    settings: {
      version: 1, enabled: false, amountCents: 5000, thresholdCents: 1000, monthlyLimitCents: 20000,
      ...input.settings,
    },
    // Newest first, as the server lists them.
    topups: (input.topups ?? []).map((topup) => readTopup(topup, id)),
    paymentMethod: input.paymentMethod ?? null,
    directPayment: input.directPayment === true,
    methodSetup: null,
    paymentBlocked: input.paymentBlocked === true,
    debtMicroEuro: input.debtMicroEuro ?? 0,
    sepaAdvanceLimitNetCents: input.sepaAdvanceLimitNetCents ?? null,
    sepaOutstandingNetCents: 0,
    // Users who must first unlock the credit management with an e-mail code.
    locked: new Set(input.lockedUsers ?? []),
    // The sites from which the credit may be managed, when the scenario restricts them; the
    // others see the stored snapshot only.
    manageSites: input.manageSites === undefined ? null : new Set(input.manageSites),
    // A checkout that nobody settles through the control API is paid this long after creation.
    settleAfterMs: input.settleAfterMs ?? null,
    demoCode: input.demoCode ?? null,
  };
}

const providerFragment = () => randomBytes(12).toString('base64url');
const checkoutLink = (kind) => `https://checkout.stripe.com/c/pay/cs_test_${kind}${randomBytes(8).toString('hex')}#${providerFragment()}`;

// history: the record of sent messages, which holds what each practice's SMS cost.
export function createWallet(scenario = {}, { practices, history }) {
  const input = scenario.wallet ?? {};
  const wallets = new Map();
  for (const practice of practices.all()) {
    wallets.set(practice.id, readPractice(practice.id, input[practice.id]));
  }
  for (const id of Object.keys(input)) {
    if (!wallets.has(id)) fault(`unknown practice ${id}`);
  }
  const challenges = new Map();
  const mailCodes = [];

  const wallet = (groupId) => wallets.get(groupId);

  const credit = (practice, topup) => {
    practice.paidInMicroEuro += topup.amount_cents * MICRO_PER_CENT;
  };
  // What is left of the money paid in after the SMS sent since the start; below zero when the
  // sends took more than was there.
  const leftMicroEuro = (practice) => practice.paidInMicroEuro - history.chargedMicroEuro(practice.id);

  // The provider's own clock: checkouts of a scenario that settles by itself are paid once due.
  function settleDue(practice, now) {
    if (practice.settleAfterMs === null) return;
    for (const topup of practice.topups) {
      if (topup.state === 'awaiting_payment' && !topup.advance_state && now - topup.createdAtMs >= practice.settleAfterMs) {
        topup.state = 'paid';
      }
    }
  }

  function status(practice) {
    const setup = practice.methodSetup;
    return {
      mode: practice.mode,
      balanceMicroEuro: String(Math.max(0, leftMicroEuro(practice))),
      settings: { ...practice.settings },
      topups: practice.topups.map(({ createdAtMs, saveMethod, ...shown }) => ({ ...shown })),
      paymentMethod: practice.paymentMethod ? { ...practice.paymentMethod } : null,
      paymentMethodReady: practice.paymentMethod !== null,
      directPaymentReady: practice.paymentMethod !== null && practice.directPayment && !practice.paymentBlocked,
      paymentMethodSetup: setup ? { state: setup.state, url: setup.state === 'open' ? setup.url : null } : null,
      paymentBlocked: practice.paymentBlocked,
      debtMicroEuro: String(practice.debtMicroEuro),
      ...(practice.sepaAdvanceLimitNetCents === null ? {} : {
        sepaAdvanceLimitNetCents: practice.sepaAdvanceLimitNetCents,
        sepaOutstandingNetCents: practice.sepaOutstandingNetCents,
      }),
    };
  }

  const locked = (groupId, userId) => wallet(groupId).locked.has(userId);

  return {
    locked,
    status: (groupId) => status(wallet(groupId)),
    paymentBlocked: (groupId) => wallet(groupId).paymentBlocked,
    // What the credit can still pay for: the balance less the cost of the SMS whose outcome is open.
    spendableMicroEuro: (groupId) => leftMicroEuro(wallet(groupId)) - history.reservedMicroEuro(groupId),

    // A checkout under the client's attempt id: the same attempt answers the same top-up.
    checkout(groupId, { attemptId, amountCents, saveMethod }, now) {
      const practice = wallet(groupId);
      const earlier = practice.topups.find((topup) => topup.id === attemptId);
      if (earlier) {
        if (earlier.amount_cents !== amountCents) return { refused: 'wallet_topup_conflict' };
        return { answer: earlier.actionUrl && earlier.state === 'awaiting_payment' ? { url: earlier.actionUrl } : {} };
      }
      if (practice.paymentBlocked) return { refused: 'wallet_payment_blocked' };
      if (practice.topups.some(isOpen)) return { refused: 'wallet_topup_pending' };
      const topup = {
        id: attemptId, amount_cents: amountCents, kind: 'manual', created_at: new Date(now).toISOString(), createdAtMs: now, saveMethod,
      };
      practice.topups.unshift(topup);
      if (practice.paymentMethod && practice.directPayment) {
        // Charged at once to the stored method; the credit is booked at the next reconciliation.
        topup.state = 'providing';
        return { answer: {} };
      }
      topup.state = 'awaiting_payment';
      topup.actionUrl = checkoutLink('');
      return { answer: { url: topup.actionUrl } };
    },

    // The server's reconciliation with the provider: a paid top-up is provided, a provided one
    // booked, each exactly once.
    poll(groupId, now) {
      const practice = wallet(groupId);
      settleDue(practice, now);
      for (const topup of practice.topups) {
        if (topup.state === 'providing') {
          topup.state = 'ready';
          delete topup.actionUrl;
          credit(practice, topup);
        } else if (topup.state === 'paid') {
          topup.state = 'providing';
        }
      }
      return status(practice);
    },

    methodSetup(groupId, attemptId) {
      const practice = wallet(groupId);
      const setup = practice.methodSetup;
      if (setup?.attemptId === attemptId) return { answer: setup.state === 'open' ? { url: setup.url } : {} };
      if (setup && ['creating', 'open', 'unknown'].includes(setup.state)) return { refused: 'wallet_method_setup_unknown' };
      practice.methodSetup = { attemptId, state: 'open', url: checkoutLink('setup_') };
      return { answer: { url: practice.methodSetup.url } };
    },

    saveSettings(groupId, body) {
      const practice = wallet(groupId);
      if (body.version !== practice.settings.version) return { refused: 'wallet_settings_conflict', status: 409 };
      if (practice.paymentBlocked && body.enabled) return { refused: 'wallet_payment_blocked', status: 409 };
      if (body.enabled) {
        const rulesHold = body.consent && body.amountCents >= 2500 && body.thresholdCents < body.amountCents
          && body.monthlyLimitCents >= body.amountCents;
        if (!rulesHold) return { refused: 'wallet_settings_invalid', status: 400 };
        if (!practice.paymentMethod) return { refused: 'wallet_payment_method_required', status: 409 };
      }
      const { consent, ...settings } = body;
      practice.settings = { ...settings, version: practice.settings.version + 1 };
      return { answer: {} };
    },

    // An e-mail code for the user; a new one within a minute of the last is refused.
    challenge(groupId, userId, now) {
      const last = mailCodes.findLast((entry) => entry.groupId === groupId && entry.userId === userId);
      if (last && now - last.sentAtMs < RESEND_MS) return { refused: 'email_rate_limited' };
      const practice = wallet(groupId);
      const challengeId = randomUUID();
      const code = practice.demoCode ?? String(randomInt(0, 1_000_000)).padStart(6, '0');
      challenges.set(challengeId, { groupId, userId, code, expiresAtMs: now + CODE_LIFETIME_MS, failures: 0 });
      mailCodes.push({ groupId, userId, challengeId, code, sentAtMs: now });
      return { answer: { challengeId } };
    },

    confirm(groupId, userId, { challengeId, code }, now) {
      const challenge = challenges.get(challengeId);
      const usable = challenge && challenge.groupId === groupId && challenge.userId === userId
        && now < challenge.expiresAtMs && challenge.failures < CODE_ATTEMPTS;
      if (!usable) return { refused: 'email_code_invalid' };
      if (challenge.code !== code) {
        challenge.failures += 1;
        return { refused: 'email_code_invalid' };
      }
      challenges.delete(challengeId);
      wallet(groupId).locked.delete(userId);
      return { answer: {} };
    },

    // The stored state as a site sees it: at most the last 20 top-ups, and whether the site may
    // manage the credit: when the practice is set up for the user at that site (`setUp`), and the
    // scenario does not keep the site out.
    snapshot(groupId, siteId, setUp) {
      const practice = wallet(groupId);
      const { mode, balanceMicroEuro, topups, paymentBlocked } = status(practice);
      const canManageWallet = setUp && (practice.manageSites === null || practice.manageSites.has(siteId));
      return { mode, balanceMicroEuro, paymentBlocked, topups: topups.slice(0, SNAPSHOT_TOPUPS), canManageWallet };
    },

    // The provider settles a checkout or the payment-method set-up.
    provider({ groupId, attemptId, setup, outcome, method }) {
      const practice = groupId ? wallet(groupId) : [...wallets.values()].find((candidate) =>
        (setup ? candidate.methodSetup !== null : candidate.topups.some((topup) => topup.id === attemptId)));
      if (!practice) throw new TestInputError('stripe: no such checkout');
      if (setup) {
        if (!practice.methodSetup) throw new TestInputError('stripe: no payment-method set-up');
        if (outcome === 'paid') {
          practice.methodSetup.state = 'applied';
          practice.paymentMethod = method ?? { label: 'SEPA-Lastschrift', last4: '3000' };
          // A new method pauses the automatic top-up until it is agreed to again.
          practice.settings = { ...practice.settings, enabled: false, version: practice.settings.version + 1 };
        } else {
          practice.methodSetup.state = 'expired';
        }
        return { methodSetup: practice.methodSetup.state };
      }
      const topup = practice.topups.find((candidate) => candidate.id === attemptId);
      if (!topup) throw new TestInputError('stripe: no such checkout');
      applyOutcome(practice, topup, outcome);
      return { id: topup.id, state: topup.state, advance_state: topup.advance_state ?? null };
    },

    all: () => Object.fromEntries([...wallets].map(([id, practice]) => [id, status(practice)])),
    mailCodes: () => mailCodes.map(({ sentAtMs, ...entry }) => ({ ...entry })),
  };

  function applyOutcome(practice, topup, outcome) {
    const credited = topup.advance_state === 'credited';
    if (outcome === 'paid') {
      if (credited) {
        // The SEPA debit settled: the advance becomes the booked credit.
        delete topup.advance_state;
        topup.state = 'ready';
        practice.sepaOutstandingNetCents -= topup.amount_cents;
      } else if (topup.state === 'awaiting_payment') {
        topup.state = 'paid';
      }
    } else if (outcome === 'sepa' && topup.state === 'awaiting_payment' && !credited) {
      topup.advance_state = 'credited';
      practice.sepaOutstandingNetCents += topup.amount_cents;
      credit(practice, topup);
    } else if (outcome === 'failed' && credited) {
      topup.advance_state = 'reversed';
      topup.state = 'failed';
      practice.sepaOutstandingNetCents -= topup.amount_cents;
      practice.paidInMicroEuro -= topup.amount_cents * MICRO_PER_CENT;
      practice.paymentBlocked = true;
      // What the reversed advance had already paid for becomes the practice's debt.
      const shortfall = Math.max(0, -leftMicroEuro(practice));
      practice.debtMicroEuro += shortfall;
      practice.paidInMicroEuro += shortfall;
    } else if ((outcome === 'failed' || outcome === 'expired') && OPEN_STATES.has(topup.state)) {
      topup.state = 'failed';
    } else {
      throw new TestInputError(`stripe: ${outcome} does not apply to a top-up in state ${topup.state}`);
    }
    if (topup.state !== 'awaiting_payment') delete topup.actionUrl;
  }
}
