// The practice's data-processing agreement (AVV): its context (profile, acceptances, whether the
// user's practice access is missing), preparation of a snapshot for entered details, acceptance of
// exactly that snapshot, the PDF of an accepted agreement, and the restore of the practice access
// by a code mailed to the practice. A session bound to one site sees only that site.
//
// Control: GET /__sim/avv {practiceId: acceptances}; POST /__sim/avv/version {version} a new
// version of the agreement is published; POST /__sim/avv/expire every prepared snapshot expires;
// POST /__sim/avv/access {groupId, userId} the user's practice access expires.
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { LICENSE_ID } from '../practices/area.mjs';
import { createAvv } from './model.mjs';

const UUID = shape.string({ pattern: /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i });
const INVALID = 'avv_input_invalid';
const LOGIN_REQUIRED = Object.freeze({ loginRequired: true });
const text = (maxLength) => shape.string({ maxLength });

const outcomeOf = (outcome) => (outcome.refused ? refuse(outcome.status, outcome.refused) : answer(200, outcome.answer));

// The session's site when it is bound to one.
const boundSite = (world, current) => (current.siteId ? world.practices.site(current.groupId, current.siteId) : null);

// Paths that need the user's practice access answer only {loginRequired: true} without it.
const withAccess = (handler) => (context) => (context.world.onboarding.hasAccess(context.session.groupId, context.session.userId)
  ? handler(context) : answer(200, LOGIN_REQUIRED));

function context({ world, session: current }) {
  const site = boundSite(world, current);
  const profile = world.practices.profile([current.groupId], LICENSE_ID);
  if (site) {
    profile.groups[0].site_ids = [site.id];
    profile.sites = profile.sites.filter((entry) => entry.id === site.id);
  }
  delete profile.doctors;
  const access = world.onboarding.hasAccess(current.groupId, current.userId);
  const { items, hasMore } = access ? world.avv.listed(current.groupId, site?.id ?? null) : { items: [], hasMore: false };
  return answer(200, {
    ready: true,
    mode: world.onboarding.mode(current.groupId),
    version: world.avv.version(),
    profile,
    loginRequired: !access,
    items,
    hasMore,
    ...(site ? { siteId: site.id, bsnr: site.bsnr } : {}),
  });
}

function prepare({ world, session: current, body }) {
  if (!world.onboarding.registered(current.groupId)) return refuse(403, 'avv_registration_required');
  const bound = boundSite(world, current);
  const site = world.practices.site(current.groupId, body.siteId);
  if (!site || (bound && bound.id !== site.id)) return refuse(403, 'avv_site_required');
  return outcomeOf(world.avv.prepare({
    groupId: current.groupId, userId: current.userId, site, sandbox: world.onboarding.mode(current.groupId) === 'sandbox',
  }, body, Date.now()));
}

function accept({ world, session: current, body }) {
  const outcome = world.avv.accept(current.groupId, body, Date.now());
  if (outcome.answer) world.onboarding.acceptedAvv(current.groupId);
  return outcomeOf(outcome);
}

// The code goes to the practice's address: its registration contact, else its billing site's.
function accessChallenge({ world, session: current }) {
  const practice = world.practices.practice(current.groupId);
  const email = world.onboarding.contactEmail(current.groupId)
    ?? world.practices.site(current.groupId, practice.billingSiteId)?.address.email ?? null;
  if (!world.onboarding.registered(current.groupId) || !email) return refuse(403, 'avv_registration_required');
  return outcomeOf(world.onboarding.challenge({ purpose: 'access', groupId: current.groupId, userId: current.userId, email }, Date.now()));
}

function accessConfirm({ world, session: current, body }) {
  const checked = world.onboarding.confirm({ purpose: 'access', ...body }, Date.now());
  if (checked.refused) return outcomeOf(checked);
  if (checked.challenge.groupId !== current.groupId || checked.challenge.userId !== current.userId) {
    return refuse(400, 'email_code_invalid');
  }
  world.onboarding.grantAccess(current.groupId, current.userId);
  return answer(200, { authenticated: true });
}

function download({ world, session: current, body }) {
  const document = world.avv.document(current.groupId, body.id, boundSite(world, current));
  return document ? answer(200, document) : refuse(404, 'avv_document_missing');
}

const post = (path, body, handler) => ({ method: 'POST', path, before: [session], body, invalid: INVALID, answer: handler });

export default {
  name: 'avv',
  seed: (scenario, world) => createAvv(scenario, world.practices),
  routes: [
    { method: 'GET', path: '/v1/t2med/avv/context', before: [session], answer: context },
    post('/v1/t2med/avv/prepare', shape.object({
      id: UUID,
      siteId: shape.identifier,
      details: shape.object({
        legalName: text(200), legalAddress: text(200), representative: text(200), email: text(254), phone: text(80), role: text(200),
      }),
    }), prepare),
    post('/v1/t2med/avv/accept', shape.object({
      id: UUID,
      sha256: shape.string({ pattern: /^[0-9a-fA-F]{64}$/ }),
      accepted: shape.literal(true),
      authorityConfirmed: shape.literal(true),
    }), withAccess(accept)),
    post('/v1/t2med/avv/access-challenge', shape.object({}), accessChallenge),
    post('/v1/t2med/avv/access-confirm', shape.object({ challengeId: UUID, code: text(12) }), accessConfirm),
    post('/v1/t2med/avv/download', shape.object({ id: UUID }), withAccess(download)),
  ],
  control: [
    { method: 'GET', path: '/__sim/avv', answer: (_, { world }) => world.avv.all() },
    {
      method: 'POST',
      path: '/__sim/avv/version',
      body: shape.object({ version: shape.string({ nonEmpty: true, maxLength: 32 }) }),
      answer: ({ version }, { world }) => {
        world.avv.raiseVersion(version);
        return null;
      },
    },
    { method: 'POST', path: '/__sim/avv/expire', answer: (_, { world }) => world.avv.expireSnapshots() },
    {
      method: 'POST',
      path: '/__sim/avv/access',
      body: shape.object({ groupId: shape.identifier, userId: shape.identifier }),
      answer: ({ groupId, userId }, { world }) => {
        world.onboarding.revokeAccess(knownPractice(world, groupId, '/groupId'), userId);
        return null;
      },
    },
  ],
};
