// The invoice templates of the templates view: the practice's document at
// /v1/t2med/invoices/templates and, in the site-scoped workspace, the document of the site the
// session is bound to at /v1/t2med/site-settings/invoice-templates?site=. A save sends exactly
// {version, templates, sms?} and answers the stored document with its new version; a save against
// a moved version answers 409.
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice, knownSite } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { createInvoiceTemplates } from './model.mjs';

const mailTemplate = shape.object({ documentType: shape.string(), subject: shape.string(), text: shape.string() });
const saved = shape.object(
  { version: shape.version, templates: shape.array(mailTemplate, { length: 4 }) },
  { optional: { sms: shape.string() } },
);

// The site form names the site the session is bound to; a save needs the right to edit it.
function boundSite({ world, method, query, session: current }) {
  const site = world.practices.site(current.groupId, query.get('site'));
  if (!site || site.id !== current.siteId) return refuse(403, 'site_settings_forbidden');
  return method === 'POST' && !site.canEdit ? refuse(403, 'site_settings_forbidden') : null;
}

const scopes = {
  practice: {
    path: '/v1/t2med/invoices/templates',
    query: {},
    before: [session],
    siteOf: () => null,
    codes: { invalid: 'invoice_template_invalid', conflict: 'invoice_template_version_conflict', unavailable: 'invoice_templates_unavailable' },
  },
  site: {
    path: '/v1/t2med/site-settings/invoice-templates',
    query: { site: shape.identifier },
    before: [session, boundSite],
    siteOf: ({ session: current }) => current.siteId,
    codes: { invalid: 'site_settings_invalid', conflict: 'site_settings_conflict', unavailable: 'site_settings_unavailable' },
  },
};

function routesOf({ path, query, before, siteOf, codes }) {
  return [
    {
      method: 'GET',
      path,
      before,
      query,
      invalid: codes.invalid,
      answer: (context) => answer(200, context.world['invoice-templates'].read(context.session.groupId, siteOf(context))),
    },
    {
      method: 'POST',
      path,
      before,
      query,
      body: saved,
      invalid: codes.invalid,
      answer: (context) => {
        const outcome = context.world['invoice-templates'].write(context.session.groupId, siteOf(context), context.body);
        if (outcome.unavailable) return refuse(404, codes.unavailable);
        if (outcome.invalid) return refuse(400, codes.invalid);
        if (outcome.conflict) return refuse(409, codes.conflict);
        return answer(200, outcome.document);
      },
    },
  ];
}

export default {
  name: 'invoice-templates',
  seed: (scenario, world) => createInvoiceTemplates(scenario, { practices: world.practices, smsSettings: world['sms-settings'] }),
  routes: Object.values(scopes).flatMap(routesOf),
  control: [
    { method: 'GET', path: '/__sim/invoice-templates', answer: (_, { world }) => world['invoice-templates'].stored() },
    {
      method: 'POST',
      path: '/__sim/invoice-templates/unconfirmed',
      body: shape.object({}, { optional: { count: shape.integer({ min: 0 }) } }),
      answer: ({ count = 1 }, { world }) => {
        world['invoice-templates'].answerUnconfirmed(count);
        return null;
      },
    },
    {
      method: 'POST',
      path: '/__sim/invoice-templates/change',
      body: shape.object({ groupId: shape.identifier, subject: shape.string() }, {
        optional: { siteId: shape.either(shape.literal(null), shape.identifier) },
      }),
      answer: ({ groupId, siteId = null, subject }, { world }) => {
        knownPractice(world, groupId, '/groupId');
        if (siteId !== null) knownSite(world, groupId, siteId, '/siteId');
        return world['invoice-templates'].changeElsewhere(groupId, siteId, subject);
      },
    },
  ],
};
