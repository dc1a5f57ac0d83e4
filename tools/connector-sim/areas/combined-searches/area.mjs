// The saved T2med combined searches of the signed-in user: the options (searches, physician
// groups, the practice they belong to), the older names-only list, and the execution of one
// search into a short-lived result whose id messages to patient selections name.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createCombinedSearches } from './model.mjs';

const named = (entries) => entries.map(({ id, name }) => ({ id, name }));

function options({ world, session: current }) {
  const model = world['combined-searches'];
  if (!model.optionsAvailable()) return refuse(404, 'not_found');
  const user = model.user(current.userId);
  const practice = world.practices.practice(current.groupId);
  return answer(200, {
    readOnly: true,
    searches: named(user.searches),
    physicianGroups: named(user.physicianGroups),
    kvGroup: user.kvGroup ?? { id: current.groupId, name: practice.name },
    ...(Array.isArray(user.practiceGroups) ? { practiceGroups: named(user.practiceGroups) } : {}),
  });
}

function names({ world, session: current }) {
  const items = named(world['combined-searches'].user(current.userId).searches);
  return answer(200, { readOnly: true, items, total: items.length });
}

function execute({ world, body, session: current }) {
  const model = world['combined-searches'];
  const groupIds = model.user(current.userId).physicianGroups.map((group) => group.id);
  if (JSON.stringify(body.physicianGroupIds) !== JSON.stringify(groupIds)) return refuse(400, 'combined_results_input_invalid');
  const outcome = model.execute({ userId: current.userId, groupId: current.groupId, searchId: body.searchId });
  if (outcome.refused) return refuse(outcome.refused === 'combined_results_input_invalid' ? 400 : 409, outcome.refused);
  return answer(200, outcome.result);
}

export default {
  name: 'combined-searches',
  seed: (scenario, world) => createCombinedSearches(scenario, world.patients),
  routes: [
    { method: 'GET', path: '/v1/t2med/combined-searches/options', before: [session], answer: options },
    { method: 'GET', path: '/v1/t2med/combined-searches', before: [session], answer: names },
    {
      method: 'POST',
      path: '/v1/t2med/combined-searches/execute',
      before: [session],
      body: shape.object({ searchId: shape.string({ nonEmpty: true, maxLength: 200 }),
        physicianGroupIds: shape.array(shape.string({ nonEmpty: true, maxLength: 200 })) }),
      invalid: 'combined_results_input_invalid',
      answer: execute,
    },
  ],
};
