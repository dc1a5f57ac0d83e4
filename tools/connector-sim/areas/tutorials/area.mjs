// The guided tour's state of the signed-in user: read it, or postpone or finish the tour. Both
// need the device's access token and the user's chart session. A scenario's `tutorials` {offer:
// true} offers the tour to every user; without it every user has finished it.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createTutorials } from './model.mjs';

export default {
  name: 'tutorials',
  seed: (scenario) => createTutorials({ offered: scenario.tutorials?.offer === true }),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/tutorial',
      before: [session],
      answer: ({ world, session: current }) => answer(200, world.tutorials.read(current.groupId, current.userId)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/tutorial',
      before: [session],
      body: shape.object({ version: shape.version, action: shape.oneOf(['defer', 'complete']) }),
      invalid: 'tutorial_input_invalid',
      answer: ({ world, body, session: current }) => {
        const outcome = world.tutorials.write(current.groupId, current.userId, body);
        return outcome.conflict ? refuse(409, 'tutorial_version_conflict') : answer(200, outcome.state);
      },
    },
  ],
};
