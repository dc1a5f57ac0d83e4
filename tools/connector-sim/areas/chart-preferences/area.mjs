// The remembered doctor role and site for chart entries of the signed-in T2med user in the
// session's practice: read, and written with the version read. A role and a site are remembered
// together, and only a role that works at that site; both null forget them.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createChartPreferences } from './model.mjs';

const idOrNull = shape.either(shape.literal(null), shape.identifier);

export default {
  name: 'chart-preferences',
  seed: () => createChartPreferences(),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/chart-preferences',
      before: [session],
      query: {},
      invalid: 'chart_preferences_invalid',
      answer: ({ world, session: { groupId, userId } }) => answer(200, world['chart-preferences'].read(groupId, userId)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/chart-preferences',
      before: [session],
      query: {},
      body: shape.object({ version: shape.version, roleId: idOrNull, siteId: idOrNull },
        { rule: ({ roleId, siteId }) => (roleId === null) === (siteId === null) }),
      invalid: 'chart_preferences_invalid',
      answer: ({ world, body, session: { groupId, userId } }) => {
        if (body.roleId !== null && !world.practices.roleWorksAt(groupId, body.roleId, body.siteId)) return refuse(400, 'chart_selection_invalid');
        const outcome = world['chart-preferences'].write(groupId, userId, body);
        return outcome.conflict ? refuse(409, 'chart_preference_conflict') : answer(200, outcome.record);
      },
    },
  ],
};
