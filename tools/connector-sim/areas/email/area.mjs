// The e-mail of the practice: its mail settings (per practice, or per site for a session bound to
// one, then naming the site's BSNR and data), the practice address on the service's mail domain,
// the check of an SMTP login, test mails that are sent once per id, and the mail history.
// Settings writes send the version they read; a moved version answers 409.
//
// Control: GET /__sim/email/sent lists every test mail handed to a mail server; POST
// /__sim/email/settings {groupId?, siteId?, changes: {senderName?, replyTo?, mailLayout?}} changes the
// settings as another workstation would and moves their version (the first practice unless named).
import { answer, refuse, shape } from '../../validate.mjs';
import { knownPractice, knownSite } from '../control-input.mjs';
import { session } from '../guards.mjs';
import { actorOf } from '../messages/neighbours.mjs';
import { mailLayoutAccepted } from './layout.mjs';
import { createEmail } from './model.mjs';

const PREFIX = /^[a-z0-9][a-z0-9-]{1,46}[a-z0-9]$/;
const MAIL_ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
const text = (maxLength) => shape.string({ maxLength });

const LAYOUT_MEMBERS = { header: text(2000), footer: text(2000), practiceLogo: shape.string() };
const LAYOUT_OPTIONAL = { siteId: text(128), site_id: text(128), theme: shape.any };
const layout = shape.object(LAYOUT_MEMBERS, { optional: LAYOUT_OPTIONAL });
// A layout the server keeps: the site under its current name, the theme only when given.
const layoutFits = ({ site_id: legacySite, siteId, ...rest }) => mailLayoutAccepted({ ...rest, siteId: siteId ?? legacySite ?? '' });
const senderName = shape.string({ nonEmpty: true, maxLength: 80, trimmed: true });

const settingsBody = shape.object({
  version: shape.version,
  mode: shape.oneOf(['norvi', 'smtp']),
  prefix: text(48),
  senderName,
  replyTo: text(254),
  smtp: shape.object({
    host: text(254), port: shape.oneOf([587, 465]), username: text(254), fromAddress: text(254),
  }),
  password: shape.string({ maxLength: 1024 }),
}, {
  optional: { clearPassword: shape.boolean, mailLayout: layout, layout },
  rule: (body) => {
    const layoutKeys = ['mailLayout', 'layout'].filter((key) => Object.hasOwn(body, key));
    if (layoutKeys.length !== 1 || !layoutFits(body[layoutKeys[0]])) return false;
    if (body.replyTo !== '' && !MAIL_ADDRESS.test(body.replyTo)) return false;
    if (body.clearPassword === true && body.password !== '') return false;
    if (body.mode === 'norvi') return PREFIX.test(body.prefix);
    return body.smtp.host !== '' && body.smtp.username !== '' && MAIL_ADDRESS.test(body.smtp.fromAddress);
  },
});

// What another workstation changes: at least one of these, each as a save would store it.
const otherChanges = shape.object({}, {
  optional: {
    senderName,
    replyTo: shape.either(shape.literal(''), shape.string({ maxLength: 254, pattern: MAIL_ADDRESS })),
    mailLayout: shape.object(LAYOUT_MEMBERS, { optional: LAYOUT_OPTIONAL, rule: layoutFits }),
  },
  rule: (changes) => Object.keys(changes).length > 0,
});

const scopeOf = ({ session: current }) => ({ groupId: current.groupId, siteId: current.siteId ?? null });
const outcome = (result) => (result.refused ? refuse(result.refused === 'mail_id_conflict' ? 409 : 400, result.refused)
  : answer(200, result.answer ?? result.result));
const model = ({ world }) => world.email;

// The actions take an empty object.
const action = (path, run) => ({
  method: 'POST', path, before: [session], body: shape.object({}), invalid: 'mail_request_invalid',
  answer: (context) => outcome(run(model(context), scopeOf(context))),
});

export default {
  name: 'email',
  seed: (scenario, world) => createEmail(scenario, { practices: world.practices, history: world.history }),
  routes: [
    {
      method: 'GET', path: '/v1/t2med/email-settings', before: [session], query: {}, invalid: 'email_settings_invalid',
      answer: (context) => answer(200, model(context).read(scopeOf(context))),
    },
    {
      method: 'POST', path: '/v1/t2med/email-settings', before: [session], query: {}, body: settingsBody,
      invalid: 'email_settings_invalid',
      answer: (context) => {
        const stored = model(context).write(scopeOf(context), context.body);
        if (stored.conflict) return refuse(409, 'email_settings_conflict');
        return stored.invalid ? refuse(400, 'email_settings_invalid') : answer(200, stored.record);
      },
    },
    {
      method: 'POST', path: '/v1/t2med/email/status', before: [session], body: shape.object({}), invalid: 'mail_request_invalid',
      answer: (context) => answer(200, model(context).status(scopeOf(context))),
    },
    action('/v1/t2med/email/verify', (email, scope) => email.verify(scope)),
    action('/v1/t2med/email/deactivate', (email, scope) => email.deactivate(scope)),
    {
      method: 'POST',
      path: '/v1/t2med/email/test',
      before: [session],
      body: shape.object({
        id: shape.refusedAs('mail_id_invalid', shape.string({ pattern: UUID })),
        to: shape.refusedAs('mail_recipient_invalid', shape.string({ maxLength: 254, pattern: MAIL_ADDRESS })),
      }),
      invalid: 'mail_request_fields_invalid',
      answer: (context) => {
        const scope = scopeOf(context);
        const { reason } = context.world.readiness.email(scope);
        return outcome(model(context).test(scope, context.body, actorOf(context.world, context.session.userId), reason));
      },
    },
    {
      method: 'GET', path: '/v1/t2med/email/history', before: [session],
      answer: (context) => answer(200, model(context).history(context.session.groupId)),
    },
  ],
  control: [
    { method: 'GET', path: '/__sim/email/sent', answer: (input, { world }) => world.email.sent() },
    {
      method: 'POST',
      path: '/__sim/email/settings', alias: '/__sim/email-settings',
      body: shape.object({ changes: otherChanges }, {
        optional: { groupId: shape.identifier, siteId: shape.either(shape.literal(null), shape.identifier) },
      }),
      answer: ({ groupId, siteId = null, changes }, { world }) => {
        const practiceId = knownPractice(world, groupId, '/groupId');
        const site = siteId === null ? null : knownSite(world, practiceId, siteId, '/siteId');
        return world.email.change({ groupId: practiceId, siteId: site }, changes);
      },
    },
  ],
};
