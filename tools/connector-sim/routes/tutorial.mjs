// The guided tour's state of the signed-in user: read it, or postpone or finish the tour. Both
// need the device's access token and the user's chart session.
import { requestGuards } from './guards.mjs';
import { answer, objectBody, refuse } from './validate.mjs';

const ACTIONS = new Set(['defer', 'complete']);

export function tutorialRoutes(world) {
  const { withSession } = requestGuards(world);

  return {
    'GET /v1/t2med/tutorial': withSession(({ body }, session) => (body === ''
      ? answer(200, world.tutorials.read(session.groupId, session.userId))
      : refuse(400, 'unexpected_body'))),

    'POST /v1/t2med/tutorial': withSession(({ body }, session) => {
      const write = objectBody(body, ['version', 'action']);
      if (!write || !Number.isSafeInteger(write.version) || write.version < 0 || !ACTIONS.has(write.action)) {
        return refuse(400, 'tutorial_input_invalid');
      }
      const outcome = world.tutorials.write(session.groupId, session.userId, write);
      return outcome.conflict ? refuse(409, 'tutorial_version_conflict') : answer(200, outcome.state);
    }),
  };
}
