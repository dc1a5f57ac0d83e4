// The overview's figures: the messaging of the last 30 days and the outlook of the automatic
// reminders of the next 14 days, both computed now from the practice's model. A session bound to
// one site gets no outlook (the server computes it only practice-wide).
//
// Control: POST /__sim/cockpit/old-server {old} the server answers the figures' path as an older
// server that does not know it (404).
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createCockpit } from './model.mjs';

const siteBound = ({ world, session: current }) => Boolean(world.practices.reportsPracticeChoices && current.siteId);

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
      answer: (context) => answer(200, siteBound(context)
        ? { available: false, reason: 'outlook_site_unsupported' }
        : context.world.cockpit.outlook(context.session.groupId, Date.now())),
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
