// The overview's figures: the messaging of the last 30 days and the outlook of the automatic
// reminders of the next 14 days, both computed now from the practice's model; a session bound to
// one site gets the outlook of that site.
//
// Control: POST /__sim/cockpit/old-server {old} the server answers the figures' path as an older
// server that does not know it (404).
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createCockpit } from './model.mjs';

// The site a session works on, when it is bound to one.
const boundSite = ({ world, session: current }) => (world.practices.reportsPracticeChoices && current.siteId
  ? world.practices.site(current.groupId, current.siteId) : null);

export default {
  name: 'cockpit',
  seed: (scenario, world) => createCockpit(scenario, world),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/cockpit',
      before: [session],
      query: {},
      answer: ({ world, session: current }) => (world.cockpit.oldServer
        ? refuse(404, 'not_found') : answer(200, world.cockpit.statistics(current.groupId, Date.now()))),
    },
    {
      method: 'GET',
      path: '/v1/t2med/reminders/outlook',
      before: [session],
      query: {},
      answer: (context) => {
        const site = boundSite(context);
        const { cockpit } = context.world;
        return answer(200, site ? cockpit.siteOutlook(context.session.groupId, site, Date.now())
          : cockpit.outlook(context.session.groupId, Date.now()));
      },
    },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/cockpit/old-server',
      body: shape.object({ old: shape.boolean }),
      answer: ({ old }, { world }) => world.cockpit.setOldServer(old),
    },
  ],
};
