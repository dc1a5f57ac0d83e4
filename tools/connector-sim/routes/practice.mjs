// The paths the start and login pages read before a T2med login: the practice profile (the
// server's T2med groups and its licence), the T2med users to offer, and the registration state
// of the practices. Every path needs an access token the server accepts.
import { answer, refuse } from './validate.mjs';

export const LICENSE_ID = 'LIC-DEMO-0001';

export function practiceRoutes(world) {
  const withDevice = (handler) => (request) =>
    world.devices.accepts(request.token) ? handler(request) : refuse(401, 'unauthorized');
  // Reads carry no body.
  const read = (handler) => withDevice((request) => (request.body === '' ? handler(request) : refuse(400, 'unexpected_body')));

  return {
    'GET /v1/t2med/practice': read(() => answer(200, {
      groups: world.practices.all().map(({ id, name }) => ({ id, name })),
      licenseId: LICENSE_ID,
    })),

    'GET /v1/t2med/login-users': read(() => answer(200, {
      users: world.practices.users().map(({ username }) => ({ username })),
    })),

    // Every practice of the scenario is registered with the service.
    'GET /v1/registration/connector-status': read(() => answer(200, {
      registered: world.practices.all().length > 0,
      groups: world.practices.all().map(({ id }) => ({ groupId: id, known: true, registrationState: 'registered' })),
    })),
  };
}
