// The SMS settings of the settings view: signatures and the sender name, for the session's
// practice or, in the site forms under /v1/t2med/site-settings/, for the site the session is bound
// to; and the practice-wide SMS dispatch switch, for users with the right to manage it. Writes
// send exactly the version they read; a moved version answers 409.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createSmsSettings, MAX_SIGNATURE_LENGTH, SENDER_NAME } from './model.mjs';

// Plain text: no control characters but the line feed.
const PLAIN_TEXT = /^[^\u0000-\u0009\u000B-\u001F\u007F]*$/u;

const signatureBody = shape.object({
  scope: shape.oneOf(['practice', 'user']),
  version: shape.version,
  text: shape.string({ maxLength: MAX_SIGNATURE_LENGTH, pattern: PLAIN_TEXT }),
  override: shape.boolean,
}, { rule: (body) => body.scope === 'user' || body.override === false });
const senderBody = shape.object({ version: shape.version, name: shape.string({ pattern: SENDER_NAME }) });

// The site form names the site the session is bound to; any other is not the user's to see.
function boundSite(context) {
  const site = context.world.practices.site(context.session.groupId, context.query.get('site'));
  return site && site.id === context.session.siteId ? null : refuse(403, 'site_settings_forbidden');
}

const practiceScope = ({ session: current }) => ({ groupId: current.groupId, siteId: null, userId: current.userId });
const siteScope = ({ session: current }) => ({ groupId: current.groupId, siteId: current.siteId, userId: current.userId });

const written = (outcome, conflictCode) => (outcome.conflict ? refuse(409, conflictCode) : answer(200, outcome.record));

// Reads and writes of one kind of setting, at the practice's path and at its site form.
function settingRoutes({ path, sitePath, body, read, write, codes }) {
  const siteWrite = (context) => (context.world.practices.site(context.session.groupId, context.session.siteId).canEdit
    ? written(write(context, siteScope(context)), 'site_settings_conflict') : refuse(403, 'site_settings_forbidden'));
  return [
    { method: 'GET', path, before: [session], query: {}, invalid: codes.invalid,
      answer: (context) => answer(200, read(context, practiceScope(context))) },
    { method: 'POST', path, before: [session], query: {}, body, invalid: codes.invalid,
      answer: (context) => written(write(context, practiceScope(context)), codes.conflict) },
    { method: 'GET', path: sitePath, before: [session, boundSite], query: { site: shape.identifier }, invalid: 'site_settings_invalid',
      answer: (context) => answer(200, read(context, siteScope(context))) },
    { method: 'POST', path: sitePath, before: [session, boundSite], query: { site: shape.identifier }, body, invalid: 'site_settings_invalid',
      answer: siteWrite },
  ];
}

// The dispatch switch needs the user's right to manage it in the session's practice.
function dispatchRight({ world, session: current }) {
  return world.practices.managesSmsDispatch(current.userId, current.groupId) ? null : refuse(403, 'sms_dispatch_scope_forbidden');
}

// The switch as stored, with whether an SMS can really go out from the session now and, if not, why.
function dispatchRecord(world, current, record) {
  const sms = world.readiness.sms({ groupId: current.groupId, siteId: current.siteId ?? null });
  return { ...record, effective: sms.ready, reason: sms.reason };
}

export default {
  name: 'sms-settings',
  seed: (scenario, world) => createSmsSettings(scenario, world.practices),
  routes: [
    ...settingRoutes({
      path: '/v1/t2med/signature-settings',
      sitePath: '/v1/t2med/site-settings/signature',
      body: signatureBody,
      read: ({ world }, where) => world['sms-settings'].signature(where),
      write: ({ world, body }, where) => world['sms-settings'].writeSignature(where, body),
      codes: { invalid: 'signature_settings_invalid', conflict: 'signature_settings_conflict' },
    }),
    ...settingRoutes({
      path: '/v1/t2med/sender-settings',
      sitePath: '/v1/t2med/site-settings/sender',
      body: senderBody,
      read: ({ world }, where) => world['sms-settings'].sender(where),
      write: ({ world, body }, where) => world['sms-settings'].writeSender(where, body),
      codes: { invalid: 'sender_settings_invalid', conflict: 'sender_settings_conflict' },
    }),
    {
      method: 'GET',
      path: '/v1/t2med/sms-dispatch-settings',
      before: [session, dispatchRight],
      query: {},
      invalid: 'sms_dispatch_input_invalid',
      answer: ({ world, session: current }) => answer(200, dispatchRecord(world, current, world['sms-settings'].dispatch(current.groupId))),
    },
    {
      method: 'POST',
      path: '/v1/t2med/sms-dispatch-settings',
      before: [session, dispatchRight],
      query: {},
      body: shape.object({ version: shape.version, enabled: shape.boolean }),
      invalid: 'sms_dispatch_input_invalid',
      answer: ({ world, body, session: current }) => {
        const outcome = world['sms-settings'].writeDispatch(current.groupId, body);
        return outcome.conflict ? refuse(409, 'sms_dispatch_settings_conflict') : answer(200, dispatchRecord(world, current, outcome.record));
      },
    },
  ],
};
