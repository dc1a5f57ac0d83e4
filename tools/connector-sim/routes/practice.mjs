// The paths the start, login and workspace pages read before a T2med session is confirmed: the
// practice profile (the server's T2med groups with their sites, and its licence), the T2med users
// to offer, and the registration state of the practices. Every path needs an access token the server accepts.
import { answer, refuse } from './validate.mjs';

export const LICENSE_ID = 'LIC-DEMO-0001';

export function practiceRoutes(world) {
  const withDevice = (handler) => (request) =>
    world.devices.accepts(request.token) ? handler(request) : refuse(401, 'unauthorized');
  // Reads carry no body.
  const read = (handler) => withDevice((request) => (request.body === '' ? handler(request) : refuse(400, 'unexpected_body')));

  return {
    // Each group names its sites and the one that bills; the sites of every group follow.
    'GET /v1/t2med/practice': read(() => answer(200, {
      groups: world.practices.all().map(({ id, profileName, sites, billingSiteId }) => ({
        id, name: profileName, site_ids: sites.map((site) => site.id), billing_site_id: billingSiteId,
      })),
      sites: world.practices.all().flatMap(({ sites }) => sites.map(({ id, name, bsnr }) => ({ id, name, bsnr }))),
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
