// The practices (T2med groups) with their sites and users, and the paths the start, login and
// workspace pages read before or beside a chart session: the practice profile (groups, sites and
// licence), the T2med users to offer, the registration state of the practices, and the sites the
// workspace offers for selection.
//
// Control: POST /__sim/practices/site {practiceId, siteId, name?, bsnr?, canEdit?} edits a site's master
// data in T2med; sessions stay.
import { answer, shape } from '../../validate.mjs';
import { knownPractice, knownSite } from '../control-input.mjs';
import { device, session } from '../guards.mjs';
import { ADDRESS_MEMBERS, createPractices } from './model.mjs';

export const LICENSE_ID = 'LIC-DEMO-0001';

// What T2med's master data of a site may change to: as a scenario gives a site.
const siteText = shape.either(shape.literal(null), shape.string());
const siteEdit = shape.object({ practiceId: shape.identifier, siteId: shape.identifier }, {
  optional: {
    name: shape.string({ nonEmpty: true }),
    bsnr: shape.string({ pattern: /^[0-9]{9}$/ }),
    canEdit: shape.boolean,
    ...Object.fromEntries([...ADDRESS_MEMBERS, 'phone', 'shortCode'].map((member) => [member, siteText])),
  },
});

export default {
  name: 'practices',
  seed: (scenario) => createPractices(scenario),
  routes: [
    // Each group names its sites and the one that bills; the sites of every group follow, with
    // the phone number the practice gives patients. A chart session whose practice still needs
    // its setup works in that practice alone, so its profile is that practice's.
    {
      method: 'GET',
      path: '/v1/t2med/practice',
      before: [device],
      answer: ({ world, headers, token }) => {
        const current = world.sessions.find(headers['x-norvi-user-session'], token);
        const ids = current && world.practices.setupRequired(current.groupId) ? [current.groupId]
          : world.practices.all().map(({ id }) => id);
        return answer(200, world.practices.profile(ids, LICENSE_ID));
      },
    },
    {
      method: 'GET',
      path: '/v1/t2med/login-users',
      before: [device],
      answer: ({ world }) => answer(200, { users: world.practices.users().map(({ username }) => ({ username })) }),
    },
    // Whether the practices are registered with the service, as the onboarding area keeps it.
    {
      method: 'GET',
      path: '/v1/registration/connector-status',
      before: [device],
      answer: ({ world }) => {
        const groups = world.practices.all().map(({ id }) => {
          const registered = world.onboarding.registered(id);
          return { groupId: id, id, known: true, registered, registrationState: registered ? 'registered' : 'missing' };
        });
        return answer(200, { registered: groups.some((group) => group.registered), groups });
      },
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
        canManageSmsDispatch: world.practices.managesSmsDispatch(userId, groupId),
      }),
    },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/practices/site', alias: '/__sim/site',
      body: siteEdit,
      answer: ({ practiceId, siteId, ...changes }, { world }) => {
        knownSite(world, knownPractice(world, practiceId, '/practiceId'), siteId, '/siteId');
        world.practices.editSite(practiceId, siteId, changes);
        return null;
      },
    },
  ],
};
