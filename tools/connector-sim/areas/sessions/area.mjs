// T2med chart sessions: login, status, logout, practice switch and site selection. Every path
// needs an access token the server accepts; switch and site selection also need the chart session
// in the header "x-norvi-user-session".
//
// Control: GET /__sim/sessions [{sessionId, groupId, siteId, userId, station}];
// POST /__sim/sessions/end {userId?} the server ends the chart sessions (of one user) on its own
// -> {ended}.
import { answer, conforms, refuse, shape } from '../../validate.mjs';
import { device, session } from '../guards.mjs';
import { createSessions } from './model.mjs';

// The workstation as T2med knows it, its members in exactly this order.
export const station = shape.object({ id: shape.identifier, name: shape.string(), server: shape.string() }, { ordered: true });
export const oneStation = shape.array(station, { length: 1 });

// The session as the chart answers show it; the session id only where a new one is issued. The
// capability report only for a practice the scenario gives one.
function sessionAnswer(world, chartSession, { withId }) {
  const user = world.practices.userById(chartSession.userId);
  const site = world.practices.site(chartSession.groupId, chartSession.siteId);
  const practice = world.practices.practice(chartSession.groupId);
  return answer(200, {
    authenticated: true,
    configured: world.practices.t2medConfigured,
    ...(withId ? { sessionId: chartSession.id } : {}),
    actor: {
      userId: user.userId,
      groupId: chartSession.groupId,
      siteId: site?.id ?? null,
      siteBsnr: site?.bsnr ?? null,
      username: user.username,
    },
    username: user.username,
    ...(world.practices.reportsPracticeChoices ? { practiceChoices: world.practices.choicesOf(user) } : {}),
    setupRequired: world.practices.setupRequired(practice.id),
    activeSite: site ? { id: site.id, name: site.name, canEdit: site.canEdit } : null,
    ...(practice.capabilities ? { capabilities: { version: 1, features: structuredClone(practice.capabilities) } } : {}),
  });
}

function login({ world, body, token }) {
  if (!world.practices.t2medConfigured) return refuse(503, 't2med_transport_failed');
  const [chosenStation] = body.stations;
  if (!world.practices.knowsStation(chosenStation)) return refuse(409, 'chart_station_unverified');
  const user = world.practices.user(body.username);
  if (!user || user.password !== body.password) return refuse(401, 't2med_login_rejected');
  if (body.groupId !== '' && !conforms(shape.identifier, body.groupId)) return refuse(400, 'practice_scope_unverified');
  const groupId = body.groupId === '' ? user.practices[0] : body.groupId;
  if (!groupId || !user.practices.includes(groupId)) return refuse(403, 'practice_access_unavailable');
  const issued = world.sessions.issue({
    token, userId: user.userId, groupId, siteId: world.practices.siteAtSignIn(user, groupId), station: chosenStation,
  });
  return sessionAnswer(world, issued, { withId: true });
}

// A switch or a site selection ends the session and issues a new one in its place.
function replaceSession(world, old, { token, groupId, siteId }) {
  world.sessions.end(old.id);
  return world.sessions.issue({ token, userId: old.userId, groupId, siteId, station: old.station });
}

export default {
  name: 'sessions',
  seed: () => createSessions(),
  routes: [
    {
      method: 'POST',
      path: '/v1/t2med/chart-login',
      before: [device],
      body: shape.object({ groupId: shape.string(), username: shape.string(), password: shape.string(), stations: oneStation }),
      invalid: 'chart_login_input_invalid',
      answer: login,
    },
    // The access probe of a new connection sends only the group.
    {
      method: 'POST',
      path: '/v1/t2med/chart-status',
      before: [device],
      body: shape.object({ groupId: shape.string() }, { optional: { sessionId: shape.either(shape.literal(null), shape.sessionId) } }),
      invalid: 'practice_scope_unverified',
      answer: ({ world, body, token }) => {
        const found = world.sessions.find(body.sessionId, token);
        if (!found || found.groupId !== body.groupId) {
          return answer(200, { authenticated: false, configured: world.practices.t2medConfigured });
        }
        return sessionAnswer(world, found, { withId: false });
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/chart-logout',
      before: [device],
      body: shape.object({ groupId: shape.string(), sessionId: shape.either(shape.literal(null), shape.sessionId) }),
      invalid: 'chart_logout_input_invalid',
      answer: ({ world, body, token }) => {
        const found = world.sessions.find(body.sessionId, token);
        if (found) world.sessions.end(found.id);
        return answer(200, { authenticated: false, loggedOut: found !== null });
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/chart-switch',
      before: [session],
      body: shape.object({ groupId: shape.identifier }),
      invalid: 'practice_access_unavailable',
      answer: ({ world, body, token, session: current }) => {
        const user = world.practices.userById(current.userId);
        if (!user.practices.includes(body.groupId)) return refuse(403, 'practice_access_unavailable');
        const siteId = world.practices.siteAtSignIn(user, body.groupId);
        return sessionAnswer(world, replaceSession(world, current, { token, groupId: body.groupId, siteId }), { withId: true });
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/chart-select-site',
      before: [session],
      body: shape.object({ siteId: shape.identifier }),
      invalid: 'practice_site_scope_invalid',
      answer: ({ world, body, token, session: current }) => {
        if (!world.practices.site(current.groupId, body.siteId)) return refuse(403, 'practice_site_scope_invalid');
        const next = replaceSession(world, current, { token, groupId: current.groupId, siteId: body.siteId });
        return sessionAnswer(world, next, { withId: true });
      },
    },
  ],
  control: [
    {
      method: 'GET',
      path: '/__sim/sessions',
      answer: (_, { world }) => world.sessions.list().map(({ id, groupId, siteId, userId, station: where }) => ({
        sessionId: id, groupId, siteId, userId, station: where,
      })),
    },
    {
      method: 'POST',
      path: '/__sim/sessions/end',
      body: shape.object({}, { optional: { userId: shape.identifier } }),
      answer: ({ userId }, { world }) => ({ ended: world.sessions.endAll({ userId }) }),
    },
  ],
};
