// The backup paths: status for any signed-in user (with whether that user may manage them), and
// create, inspect and restore for users who may, on a server whose storage this client manages.
// A restore needs the fingerprint of an inspection and the confirmation word, and ends every
// chart session on the server.
import { requestGuards } from './guards.mjs';
import { answer, isIdentifier, objectBody, refuse } from './validate.mjs';

const CONFIRMATION = 'WIEDERHERSTELLEN';
const isPassword = (value) => value === undefined || (typeof value === 'string' && value.length <= 256);

export function backupRoutes(world) {
  const { withSession } = requestGuards(world);
  const managing = (handler) => withSession((request, session) =>
    (world.backups.managed() && world.backups.canManage(session.userId) ? handler(request, session)
      : refuse(403, 'backup_admin_required')));
  const outcomeOf = ({ fault, ...rest }, member) => (fault ? refuse(...fault) : answer(200, rest[member]));

  return {
    'GET /v1/t2med/backups/status': withSession(({ body }, session) =>
      (body === '' ? answer(200, world.backups.status(session.userId)) : refuse(400, 'unexpected_body'))),

    'POST /v1/t2med/backups/create': managing(({ body }) =>
      (objectBody(body, []) ? answer(200, world.backups.create()) : refuse(400, 'backup_input_invalid'))),

    'POST /v1/t2med/backups/inspect': managing(({ body }) => {
      const given = objectBody(body, ['id'], ['password']);
      if (!given || !isIdentifier(given.id) || !isPassword(given.password)) return refuse(400, 'backup_input_invalid');
      return outcomeOf(world.backups.inspect(given.id, given.password), 'inspection');
    }),

    'POST /v1/t2med/backups/restore': managing(({ body }) => {
      const given = objectBody(body, ['id', 'fingerprint', 'confirmation'], ['password']);
      if (!given || !isIdentifier(given.id) || !isPassword(given.password) || typeof given.fingerprint !== 'string') {
        return refuse(400, 'backup_input_invalid');
      }
      if (given.confirmation !== CONFIRMATION) return refuse(400, 'backup_confirmation_required');
      const outcome = world.backups.restore(given.id, given.password, given.fingerprint);
      if (outcome.restored) world.sessions.endAll();
      return outcomeOf(outcome, 'restored');
    }),
  };
}
