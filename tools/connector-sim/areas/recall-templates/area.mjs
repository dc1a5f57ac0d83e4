// The recall templates (/v1/t2med/recall-templates) and the patient-selection templates
// (/v1/t2med/patient-selection/templates) of the session's practice, and their site forms
// (/v1/t2med/site-settings/recall-templates?site= and …/selection-templates?site=) for a site of
// that practice. Reads carry no body; a save sends exactly {version, templates} and answers the
// stored document with its new version, 409 when the version moved, 400 for a list the server's
// template rules refuse.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createRecallTemplates } from './model.mjs';

// The members of each template are checked by the model with the server's template rules (rules.mjs).
const saved = shape.object({ version: shape.version, templates: shape.array(shape.any) });

// A site of the session's practice; a save only to a site the user may edit.
function siteOfPractice({ world, method, query, session: current }) {
  const site = world.practices.site(current.groupId, query.get('site'));
  return site && (method === 'GET' || site.canEdit) ? null : refuse(403, 'site_settings_forbidden');
}

const SITE_CODES = { invalid: 'site_settings_invalid', conflict: 'site_settings_conflict' };
const scopes = [
  {
    kind: 'recall', path: '/v1/t2med/recall-templates', query: {}, before: [session], siteOf: () => null,
    codes: { invalid: 'recall_template_invalid', conflict: 'recall_template_version_conflict' },
  },
  {
    kind: 'recall', path: '/v1/t2med/site-settings/recall-templates', query: { site: shape.identifier },
    before: [session, siteOfPractice], siteOf: (query) => query.get('site'), codes: SITE_CODES,
  },
  {
    kind: 'selection', path: '/v1/t2med/patient-selection/templates', query: {}, before: [session], siteOf: () => null,
    codes: { invalid: 'selection_template_invalid', conflict: 'selection_template_version_conflict' },
  },
  {
    kind: 'selection', path: '/v1/t2med/site-settings/selection-templates', query: { site: shape.identifier },
    before: [session, siteOfPractice], siteOf: (query) => query.get('site'), codes: SITE_CODES,
  },
];

function routesOf({ kind, path, query, before, siteOf, codes }) {
  const model = (context) => context.world['recall-templates'];
  return [
    {
      method: 'GET',
      path,
      before,
      query,
      invalid: codes.invalid,
      answer: (context) => answer(200, model(context).read(kind, context.session.groupId, siteOf(context.query))),
    },
    {
      method: 'POST',
      path,
      before,
      query,
      body: saved,
      invalid: codes.invalid,
      answer: (context) => {
        const outcome = model(context).write(kind, context.session.groupId, siteOf(context.query), context.body);
        if (outcome.invalid) return refuse(400, codes.invalid);
        if (outcome.conflict) return refuse(409, codes.conflict);
        return answer(200, outcome.document);
      },
    },
  ];
}

export default {
  name: 'recall-templates',
  seed: (scenario, world) => createRecallTemplates(scenario, { practices: world.practices }),
  routes: scopes.flatMap(routesOf),
  control: [
    { method: 'GET', path: '/__sim/recall-templates', answer: (_, { world }) => world['recall-templates'].stored() },
  ],
};
