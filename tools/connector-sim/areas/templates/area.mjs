// The compose view's SMS templates: the list of the session's practice group
// (/v1/templates?group=) and, in the site-scoped workspace, the list of one of its sites
// (/v1/t2med/site-settings/templates?site=). Reads carry no body; a save sends
// {version, templates} and answers the stored list with its new version.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createTemplates } from './model.mjs';

const GROUP_ID = shape.string({ pattern: /^[A-Za-z0-9_-]{1,128}$/ });
// The members are checked closely by the model, by the server's template rules (rules.mjs).
const saved = shape.object({
  version: shape.version,
  templates: shape.array(shape.object({ id: shape.string(), name: shape.string(), text: shape.string() })),
});

// Each path names its list and refuses with the codes of its own family.
const scopes = {
  group: {
    path: '/v1/templates',
    query: { group: GROUP_ID },
    codes: { invalid: 'templates_invalid', conflict: 'templates_conflict' },
    // Only the session's practice.
    refusal: ({ query, session: current }) => (query.get('group') === current.groupId ? null : refuse(403, 'practice_access_unavailable')),
    id: (query) => query.get('group'),
  },
  site: {
    path: '/v1/t2med/site-settings/templates',
    query: { site: shape.identifier },
    codes: { invalid: 'site_settings_invalid', conflict: 'site_settings_conflict' },
    // A site of the session's practice; a save only to a site the user may edit.
    refusal: ({ world, method, query, session: current }) => {
      const site = world.practices.site(current.groupId, query.get('site'));
      return site && (method === 'GET' || site.canEdit) ? null : refuse(403, 'site_settings_forbidden');
    },
    id: (query) => query.get('site'),
  },
};

function routesOf(kind, { path, query, codes, refusal, id }) {
  return [
    {
      method: 'GET',
      path,
      before: [session],
      query,
      invalid: codes.invalid,
      answer: (context) => refusal(context) ?? answer(200, context.world.templates.read(kind, id(context.query), context.session.groupId)),
    },
    {
      method: 'POST',
      path,
      before: [session],
      query,
      body: saved,
      invalid: codes.invalid,
      answer: (context) => {
        const refused = refusal(context);
        if (refused) return refused;
        const outcome = context.world.templates.write(kind, id(context.query), context.session.groupId, context.body);
        if (outcome.invalid) return refuse(400, codes.invalid);
        if (outcome.conflict) return refuse(409, codes.conflict);
        return answer(200, outcome.list);
      },
    },
  ];
}

export default {
  name: 'templates',
  seed: (scenario) => createTemplates(scenario.templates),
  routes: Object.entries(scopes).flatMap(([kind, scope]) => routesOf(kind, scope)),
};
