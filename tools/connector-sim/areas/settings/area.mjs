// The practice settings of the settings view: the rule for missing consent (for the session's
// practice) and the chart documentation default (for the practice named in the query `group`,
// which must be the session's). Reads carry no body; writes send exactly the version they read
// and the new value, and a moved version answers 409.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { CONSENT_MODES, createPracticeSettings } from './model.mjs';

// The chart paths name their practice; another practice than the session's is refused.
const chartGroup = ({ query, session: current }) =>
  (query.get('group') === current.groupId ? null : refuse(403, 'practice_access_unavailable'));

const write = (kind, conflictCode, values) => ({ world, body, session: current }) => {
  const outcome = world.settings.write(kind, current.groupId, body.version, values(body));
  return outcome.conflict ? refuse(409, conflictCode) : answer(200, outcome.record);
};

export default {
  name: 'settings',
  seed: (scenario) => createPracticeSettings(scenario.settings),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/consent-settings',
      before: [session],
      answer: ({ world, session: current }) => answer(200, world.settings.read('consent', current.groupId)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/consent-settings',
      before: [session],
      body: shape.object({ version: shape.version, mode: shape.oneOf(CONSENT_MODES) }),
      invalid: 'consent_settings_invalid',
      answer: write('consent', 'consent_settings_conflict', ({ mode }) => ({ mode })),
    },
    {
      method: 'GET',
      path: '/v1/t2med/chart-settings',
      before: [session, chartGroup],
      answer: ({ world, session: current }) => answer(200, world.settings.read('chart', current.groupId)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/chart-settings',
      before: [session, chartGroup],
      body: shape.object({ version: shape.version, enabled: shape.boolean }),
      invalid: 'chart_settings_invalid',
      answer: write('chart', 'chart_settings_conflict', ({ enabled }) => ({ enabled })),
    },
  ],
};
