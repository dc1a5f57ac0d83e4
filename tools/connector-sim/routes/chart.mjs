// The T2med chart paths: login, status, logout, practice switch and site selection. Every path
// needs an access token the server accepts; switch and site selection also need the chart
// session in the header "x-norvi-user-session".
import { requestGuards } from './guards.mjs';
import { answer, isIdentifier, isSessionId, objectBody, refuse } from './validate.mjs';

const STATION_KEYS = ['id', 'name', 'server'];

export function isStation(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  return keys.length === STATION_KEYS.length && STATION_KEYS.every((key, at) => keys[at] === key) &&
    keys.every((key) => typeof value[key] === 'string') && isIdentifier(value.id);
}

// The session as the chart answers show it; the session id only where a new one is issued. The
// capability report only for a practice the scenario gives one.
function sessionAnswer(world, session, { withId }) {
  const user = world.practices.userById(session.userId);
  const site = world.practices.site(session.groupId, session.siteId);
  const practice = world.practices.practice(session.groupId);
  return {
    authenticated: true,
    configured: world.t2medConfigured,
    ...(withId ? { sessionId: session.id } : {}),
    actor: {
      userId: user.userId,
      groupId: session.groupId,
      siteId: site?.id ?? null,
      siteBsnr: site?.bsnr ?? null,
      username: user.username,
    },
    username: user.username,
    practiceChoices: world.practices.choicesOf(user),
    setupRequired: practice.setupRequired,
    activeSite: site ? { id: site.id, name: site.name, canEdit: site.canEdit } : null,
    ...(practice.capabilities ? { capabilities: { version: 1, features: structuredClone(practice.capabilities) } } : {}),
  };
}

export function chartRoutes(world) {
  // Every chart path needs a known device; switch and site selection act on the session named in
  // the header.
  const { withDevice, withSession } = requestGuards(world);

  const signedOut = () => answer(200, { authenticated: false, configured: world.t2medConfigured });

  return {
    'POST /v1/t2med/chart-login': withDevice(({ body, token }) => {
      const login = objectBody(body, ['groupId', 'username', 'password', 'stations']);
      if (!login || typeof login.groupId !== 'string' || typeof login.username !== 'string' ||
          typeof login.password !== 'string' || !Array.isArray(login.stations) ||
          login.stations.length !== 1 || !isStation(login.stations[0])) {
        return refuse(400, 'chart_login_input_invalid');
      }
      if (!world.t2medConfigured) return refuse(503, 't2med_transport_failed');
      const [station] = login.stations;
      if (!world.practices.knowsStation(station)) return refuse(409, 'chart_station_unverified');
      const user = world.practices.user(login.username);
      if (!user || user.password !== login.password) return refuse(401, 't2med_login_rejected');
      if (login.groupId !== '' && !isIdentifier(login.groupId)) return refuse(400, 'practice_scope_unverified');
      const groupId = login.groupId === '' ? user.practices[0] : login.groupId;
      if (!groupId || !user.practices.includes(groupId)) return refuse(403, 'practice_access_unavailable');
      const session = world.sessions.issue({
        token, userId: user.userId, groupId, siteId: world.practices.siteAtSignIn(user, groupId), station,
      });
      return answer(200, sessionAnswer(world, session, { withId: true }));
    }),

    'POST /v1/t2med/chart-status': withDevice(({ body, token }) => {
      // The access probe of a new connection sends only the group.
      const status = objectBody(body, ['groupId'], ['sessionId']);
      if (!status || typeof status.groupId !== 'string' ||
          !(status.sessionId === undefined || status.sessionId === null || isSessionId(status.sessionId))) {
        return refuse(400, 'practice_scope_unverified');
      }
      const session = world.sessions.find(status.sessionId, token);
      if (!session || session.groupId !== status.groupId) return signedOut();
      return answer(200, sessionAnswer(world, session, { withId: false }));
    }),

    'POST /v1/t2med/chart-logout': withDevice(({ body, token }) => {
      const logout = objectBody(body, ['groupId', 'sessionId']);
      if (!logout || typeof logout.groupId !== 'string' ||
          !(logout.sessionId === null || isSessionId(logout.sessionId))) {
        return refuse(400, 'chart_logout_input_invalid');
      }
      const session = world.sessions.find(logout.sessionId, token);
      if (session) world.sessions.end(session.id);
      return answer(200, { authenticated: false, loggedOut: session !== null });
    }),

    'POST /v1/t2med/chart-switch': withSession(({ body, token }, session) => {
      const target = objectBody(body, ['groupId']);
      if (!target || !isIdentifier(target.groupId)) return refuse(400, 'practice_access_unavailable');
      const user = world.practices.userById(session.userId);
      if (!user.practices.includes(target.groupId)) return refuse(403, 'practice_access_unavailable');
      world.sessions.end(session.id);
      const next = world.sessions.issue({
        token, userId: user.userId, groupId: target.groupId,
        siteId: world.practices.siteAtSignIn(user, target.groupId), station: session.station,
      });
      return answer(200, sessionAnswer(world, next, { withId: true }));
    }),

    'POST /v1/t2med/chart-select-site': withSession(({ body, token }, session) => {
      const target = objectBody(body, ['siteId']);
      if (!target || !isIdentifier(target.siteId)) return refuse(400, 'practice_site_scope_invalid');
      if (!world.practices.site(session.groupId, target.siteId)) return refuse(403, 'practice_site_scope_invalid');
      world.sessions.end(session.id);
      const next = world.sessions.issue({
        token, userId: session.userId, groupId: session.groupId, siteId: target.siteId, station: session.station,
      });
      return answer(200, sessionAnswer(world, next, { withId: true }));
    }),
  };
}
