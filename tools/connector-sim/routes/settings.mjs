// The practice settings of the settings view: the rule for missing consent (for the session's
// practice) and the chart documentation default (for the practice named in the query `group`,
// which must be the session's). Reads carry no body; writes send exactly the version they read
// and the new value, and a moved version answers 409.
import { CONSENT_MODES } from '../model/settings.mjs';
import { requestGuards } from './guards.mjs';
import { answer, objectBody, refuse } from './validate.mjs';

const isVersion = (value) => Number.isSafeInteger(value) && value >= 0;

export function settingsRoutes(world) {
  const { withSession } = requestGuards(world);
  const read = (handler) => withSession((request, session) =>
    (request.body === '' ? handler(request, session) : refuse(400, 'unexpected_body')));
  // The chart paths name their practice; another practice than the session's is refused.
  const forChartGroup = (handler) => withSession((request, session) =>
    (request.query.get('group') === session.groupId ? handler(request, session)
      : refuse(403, 'practice_access_unavailable')));

  const write = (kind, groupId, version, values, conflictCode) => {
    const outcome = world.settings.write(kind, groupId, version, values);
    return outcome.conflict ? refuse(409, conflictCode) : answer(200, outcome.record);
  };

  return {
    'GET /v1/t2med/consent-settings': read((_, session) => answer(200, world.settings.read('consent', session.groupId))),
    'POST /v1/t2med/consent-settings': withSession(({ body }, session) => {
      const given = objectBody(body, ['version', 'mode']);
      if (!given || !isVersion(given.version) || !CONSENT_MODES.includes(given.mode)) {
        return refuse(400, 'consent_settings_invalid');
      }
      return write('consent', session.groupId, given.version, { mode: given.mode }, 'consent_settings_conflict');
    }),

    'GET /v1/t2med/chart-settings': forChartGroup((request, session) =>
      (request.body === '' ? answer(200, world.settings.read('chart', session.groupId)) : refuse(400, 'unexpected_body'))),
    'POST /v1/t2med/chart-settings': forChartGroup(({ body }, session) => {
      const given = objectBody(body, ['version', 'enabled']);
      if (!given || !isVersion(given.version) || typeof given.enabled !== 'boolean') {
        return refuse(400, 'chart_settings_invalid');
      }
      return write('chart', session.groupId, given.version, { enabled: given.enabled }, 'chart_settings_conflict');
    }),
  };
}
