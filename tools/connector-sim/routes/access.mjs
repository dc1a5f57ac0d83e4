// Who may call a path: every path needs an access token the server accepts; session-bound paths
// also need the chart session of that device in the header "x-norvi-user-session".
import { refuse } from './validate.mjs';

export function accessGuards(world) {
  const withDevice = (handler) => (request) =>
    world.devices.accepts(request.token) ? handler(request) : refuse(401, 'unauthorized');
  const withSession = (handler) => withDevice((request) => {
    const session = world.sessions.find(request.headers['x-norvi-user-session'], request.token);
    return session ? handler(request, session) : refuse(401, 't2med_session_required');
  });
  return { withDevice, withSession };
}
