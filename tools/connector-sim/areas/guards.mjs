// The checks in front of the server's data paths, as steps a route lists in `before`: a device
// the server knows (else 401 "unauthorized"), and the T2med chart session named in the header
// "x-norvi-user-session" (else 401 "t2med_session_required"), which the route then finds as
// `session`.
import { refuse } from '../validate.mjs';

export const device = ({ world, token }) => (world.devices.accepts(token) ? null : refuse(401, 'unauthorized'));

export function session(context) {
  const unknownDevice = device(context);
  if (unknownDevice) return unknownDevice;
  context.session = context.world.sessions.find(context.headers['x-norvi-user-session'], context.token);
  return context.session ? null : refuse(401, 't2med_session_required');
}
