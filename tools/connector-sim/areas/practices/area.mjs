// The practices (T2med groups) with their sites and users, and the paths the start, login and
// workspace pages read before or beside a chart session: the practice profile (groups, sites and
// licence), the T2med users to offer, the registration state of the practices, and the sites the
// workspace offers for selection.
//
// Control: POST /__sim/site {practiceId, siteId, name?, bsnr?, canEdit?} edits a site's master
// data in T2med; sessions stay.
import { answer, shape } from '../../validate.mjs';
import { device, session } from '../guards.mjs';
import { createPractices } from './model.mjs';

export const LICENSE_ID = 'LIC-DEMO-0001';

export default {
  name: 'practices',
  seed: (scenario) => createPractices(scenario),
  routes: [
    // Each group names its sites and the one that bills; the sites of every group follow, with
    // the phone number the practice gives patients.
    {
      method: 'GET',
      path: '/v1/t2med/practice',
      before: [device],
      answer: ({ world }) => answer(200, {
        groups: world.practices.all().map(({ id, profileName, sites, billingSiteId }) => ({
          id, name: profileName, site_ids: sites.map((site) => site.id), billing_site_id: billingSiteId,
        })),
        sites: world.practices.all().flatMap(({ sites }) => sites.map(({ id, name, bsnr, phone }) => ({ id, name, bsnr, phone }))),
        licenseId: LICENSE_ID,
      }),
    },
    {
      method: 'GET',
      path: '/v1/t2med/login-users',
      before: [device],
      answer: ({ world }) => answer(200, { users: world.practices.users().map(({ username }) => ({ username })) }),
    },
    // Every practice of the scenario is registered with the service.
    {
      method: 'GET',
      path: '/v1/registration/connector-status',
      before: [device],
      answer: ({ world }) => answer(200, {
        registered: world.practices.all().length > 0,
        groups: world.practices.all().map(({ id }) => ({ groupId: id, known: true, registrationState: 'registered' })),
      }),
    },
    // With whether the user may edit each site's settings and may manage the SMS dispatch switch.
    {
      method: 'GET',
      path: '/v1/t2med/site-settings/options',
      before: [session],
      query: {},
      invalid: 'site_settings_options_invalid',
      answer: ({ world, session: { groupId, userId } }) => answer(200, {
        sites: world.practices.practice(groupId).sites.map(({ id, name, bsnr, canEdit }) => ({ id, name, bsnr, canEdit })),
        canManageSmsDispatch: world.practices.userById(userId).managesSmsDispatch,
      }),
    },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/site',
      answer: ({ practiceId, siteId, ...changes }, { world }) => {
        world.practices.editSite(practiceId, siteId, changes);
        return null;
      },
    },
  ],
};
