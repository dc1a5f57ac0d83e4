// The backup paths: status for any signed-in user (with whether that user may manage them), and
// create, inspect and restore for users who may, on a server whose storage this client manages.
// A restore needs the fingerprint of an inspection and the confirmation word, and ends every
// chart session on the server. A backup holds the practice settings.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createBackups } from './model.mjs';

const password = shape.string({ maxLength: 256 });

const managing = ({ world, session: current }) =>
  (world.backups.managed() && world.backups.canManage(current.userId) ? null : refuse(403, 'backup_admin_required'));

const outcomeOf = ({ fault, ...rest }, member) => (fault ? refuse(...fault) : answer(200, rest[member]));

export default {
  name: 'backups',
  seed: (scenario, world) => createBackups(scenario.backups, {
    settings: world.settings, records: () => world.practices.all().length * 2,
  }),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/backups/status',
      before: [session],
      answer: ({ world, session: current }) => answer(200, world.backups.status(current.userId)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/backups/create',
      before: [session, managing],
      body: shape.object({}),
      invalid: 'backup_input_invalid',
      answer: ({ world }) => answer(200, world.backups.create()),
    },
    {
      method: 'POST',
      path: '/v1/t2med/backups/inspect',
      before: [session, managing],
      body: shape.object({ id: shape.identifier }, { optional: { password } }),
      invalid: 'backup_input_invalid',
      answer: ({ world, body }) => outcomeOf(world.backups.inspect(body.id, body.password), 'inspection'),
    },
    {
      method: 'POST',
      path: '/v1/t2med/backups/restore',
      before: [session, managing],
      body: shape.object({
        id: shape.identifier,
        fingerprint: shape.string(),
        confirmation: shape.refusedAs('backup_confirmation_required', shape.literal('WIEDERHERSTELLEN')),
      }, { optional: { password } }),
      invalid: 'backup_input_invalid',
      answer: ({ world, body }) => {
        const outcome = world.backups.restore(body.id, body.password, body.fingerprint);
        if (outcome.restored) world.sessions.endAll();
        return outcomeOf(outcome, 'restored');
      },
    },
  ],
};
