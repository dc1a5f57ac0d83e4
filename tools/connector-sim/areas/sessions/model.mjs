// T2med chart sessions: each ties one user to one practice (and perhaps one of its sites) for one
// device token. A switch or a site selection issues a new session in place of the old one.
import { randomBytes } from 'node:crypto';

export function createSessions() {
  const sessions = new Map();
  return {
    issue({ token, userId, groupId, siteId, station }) {
      const id = randomBytes(32).toString('hex');
      const session = Object.freeze({ id, token, userId, groupId, siteId, station });
      sessions.set(id, session);
      return session;
    },
    // Only the device that got a session may use it.
    find(id, token) {
      const session = typeof id === 'string' ? sessions.get(id) : undefined;
      return session && session.token === token ? session : null;
    },
    end(id) {
      return sessions.delete(id);
    },
    // The server ends sessions on its own (a T2med restart, an administrator): every one, or
    // those of one user.
    endAll({ userId } = {}) {
      const ended = [...sessions.values()].filter((session) => userId === undefined || session.userId === userId);
      for (const session of ended) sessions.delete(session.id);
      return ended.length;
    },
    list: () => [...sessions.values()],
  };
}
