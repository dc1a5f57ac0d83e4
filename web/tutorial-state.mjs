// The guided tour's rules without a page: which signed-in user a tour belongs to, the tour state
// the practice server keeps per user and the writes that change it, whether the tour is to be
// offered, and where the tour's card may stand beside a highlighted element without covering it
// or the navigation. Pure: it touches neither the page nor the network.

export const TUTORIAL_FOCUS_BAND = 120;
export const TUTORIAL_MIN_CARD_HEIGHT = 240;
const DEFAULT_GAP = 16;
const EDGE_MARGIN = 12;

const STATUSES = new Set(['new', 'deferred', 'completed']);
const ACTIONS = new Set(['defer', 'complete']);

const fail = (code) => {
  throw new Error(code);
};

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isBindingPart = (value) => (typeof value === 'string' && value !== '') || Number.isSafeInteger(value);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;

// The JSON text of [userId, groupId, licenseId, epoch] of the session hub, or null.
export function tutorialBinding(api) {
  const parts = [api?.actor?.userId, api?.actor?.groupId, api?.identity?.licenseId, api?.identity?.epoch];
  return parts.every(isBindingPart) ? JSON.stringify(parts) : null;
}

// A clean copy of the server's tour state; anything that breaks a rule is refused whole.
export function readTutorial(reply) {
  if (!isRecord(reply) ||
      !isCount(reply.version) ||
      reply.tourVersion !== 1 ||
      !STATUSES.has(reply.status) ||
      typeof reply.offer !== 'boolean' ||
      !(reply.deferredUntil === null || isCount(reply.deferredUntil))) {
    fail('tutorial_response_invalid');
  }
  return {
    version: reply.version,
    tourVersion: 1,
    status: reply.status,
    deferredUntil: reply.deferredUntil,
    offer: reply.offer,
  };
}

export function shouldOfferTutorial(state, now = Date.now()) {
  return Boolean(state) && state.offer === true && state.status !== 'completed' &&
    (state.deferredUntil === null || state.deferredUntil <= now);
}

// The write for an action on the state the user saw; a finished tour is never written again.
export function tutorialAction(state, action) {
  if (!state || state.status === 'completed') return null;
  if (!ACTIONS.has(action)) fail('tutorial_action_invalid');
  return { version: readTutorial(state).version, action };
}

// The state after a write, when the server's reply confirms what was asked.
export function acceptTutorial(previous, reply, action) {
  const next = readTutorial(reply);
  if (previous && next.version < previous.version) fail('tutorial_version_stale');
  if (previous?.status === 'completed' && next.status !== 'completed') fail('tutorial_completed_regression');
  if (action === 'complete' && next.status !== 'completed') fail('tutorial_completion_unconfirmed');
  if (action === 'defer' && next.status !== 'deferred' && next.status !== 'completed') {
    fail('tutorial_deferral_unconfirmed');
  }
  return next;
}

// ---- card placement ----------------------------------------------------------------------------

const clamp = (value, limit) => Math.max(EDGE_MARGIN, Math.min(value, limit - EDGE_MARGIN));

// True when the card at `at` keeps at least `gap` away from the rectangle on one of its sides.
function keepsApart(at, card, rect, gap) {
  return at.left + card.width + gap <= rect.left ||
    at.left >= rect.right + gap ||
    at.top + card.height + gap <= rect.top ||
    at.top >= rect.bottom + gap;
}

function insideViewport(at, card, viewport) {
  return at.left >= EDGE_MARGIN && at.top >= EDGE_MARGIN &&
    at.left + card.width <= viewport.width - EDGE_MARGIN &&
    at.top + card.height <= viewport.height - EDGE_MARGIN;
}

// The card's top-left corner beside the target, or null when no candidate fits.
export function tutorialPlacement(target, card, viewport, gap = DEFAULT_GAP, avoid = []) {
  if (card.width > viewport.width - 2 * EDGE_MARGIN || card.height > viewport.height - 2 * EDGE_MARGIN) {
    return null;
  }
  const maxLeft = viewport.width - card.width;
  const maxTop = viewport.height - card.height;
  const candidates = [
    { left: clamp(target.right + gap, maxLeft), top: clamp(target.top, maxTop) },
    { left: clamp(target.left - gap - card.width, maxLeft), top: clamp(target.top, maxTop) },
    { left: clamp(target.left, maxLeft), top: target.bottom + gap },
    { left: clamp(target.left, maxLeft), top: target.top - gap - card.height },
  ];
  for (const rect of avoid) {
    candidates.push(
      { left: clamp(rect.right + gap, maxLeft), top: clamp(target.bottom + gap, maxTop) },
      { left: clamp(rect.right + gap, maxLeft), top: clamp(target.top, maxTop) },
      { left: clamp(target.left, maxLeft), top: rect.bottom + gap },
    );
  }
  const fits = (at) => insideViewport(at, card, viewport) &&
    [target, ...avoid].every((rect) => keepsApart(at, card, rect, gap));
  return candidates.find(fits) ?? null;
}

// The target cut down to its top band; a `height` field follows the cut.
function topBand(target) {
  const band = { ...target, bottom: target.top + TUTORIAL_FOCUS_BAND };
  if ('height' in target) band.height = TUTORIAL_FOCUS_BAND;
  return band;
}

const isTall = (target) => target.bottom - target.top > TUTORIAL_FOCUS_BAND;

export function tutorialFocus(target, card, viewport, gap = DEFAULT_GAP, avoid = []) {
  const whole = tutorialPlacement(target, card, viewport, gap, avoid);
  if (whole) return { target, position: whole };
  if (!isTall(target)) return null;
  const band = topBand(target);
  const position = tutorialPlacement(band, card, viewport, gap, avoid);
  return position ? { target: band, position } : null;
}

// As tutorialFocus, but a card that finds no place may be shrunk to the free room above or below
// the target (or its top band), down to TUTORIAL_MIN_CARD_HEIGHT.
export function tutorialFocusCompact(target, card, viewport, gap = DEFAULT_GAP, avoid = []) {
  const focus = tutorialFocus(target, card, viewport, gap, avoid);
  if (focus) return focus;
  const band = isTall(target) ? topBand(target) : target;
  const below = viewport.height - EDGE_MARGIN - band.bottom - gap;
  const above = band.top - gap - EDGE_MARGIN;
  const maxHeight = Math.min(Math.floor(Math.max(below, above)), card.height);
  if (maxHeight < TUTORIAL_MIN_CARD_HEIGHT) return null;
  const position = tutorialPlacement(band, { width: card.width, height: maxHeight }, viewport, gap, avoid);
  return position ? { target: band, position, maxHeight } : null;
}
