// The checks in front of the server's data paths: a device the server knows (else 401
// "unauthorized"), and the T2med chart session named in the header "x-norvi-user-session"
// (else 401 "t2med_session_required").
import { refuse } from './validate.mjs';

export function requestGuards(world) {
  const withDevice = (handler) => (request) =>
    world.devices.accepts(request.token) ? handler(request) : refuse(401, 'unauthorized');
  const withSession = (handler) => withDevice((request) => {
    const session = world.sessions.find(request.headers['x-norvi-user-session'], request.token);
    return session ? handler(request, session) : refuse(401, 't2med_session_required');
  });
  return { withDevice, withSession };
}
