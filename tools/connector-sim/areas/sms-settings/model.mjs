// The SMS settings a practice keeps on the server: the standard signature and each user's personal
// one, the SMS sender name, and the practice-wide switch that allows or pauses every SMS. Signature
// and sender are kept per scope: the practice as a whole, or one of its sites. The dispatch switch
// belongs to the practice. Every record is versioned; a write against a moved version is refused.
import { TestInputError } from '../../fault-boundary.mjs';
export const MAX_SIGNATURE_LENGTH = 500;
export const SENDER_NAME = /^(?:|(?=.*[A-Za-z])[A-Za-z0-9]{1,11})$/;

function fault(message) {
  throw new TestInputError(`scenario: ${message}`);
}

// A scope is the practice (site null) or one of its sites.
const scopeKey = (groupId, siteId) => JSON.stringify([groupId, siteId ?? null]);

function emptyScope() {
  return { practice: { text: '', version: 0 }, personal: new Map(), sender: { version: 0, name: '' } };
}

// scenario.smsSettings: {groupId: {signature?, sender?, dispatch?}}; the signature and sender seed
// the practice and each of its sites alike.
function seedScopes(given, practices) {
  const scopes = new Map();
  const dispatch = new Map();
  for (const [groupId, settings] of Object.entries(given ?? {})) {
    const practice = practices.practice(groupId);
    if (!practice) fault(`smsSettings names unknown practice ${groupId}`);
    const signature = settings.signature ?? '';
    const sender = settings.sender ?? '';
    if (typeof signature !== 'string' || signature.length > MAX_SIGNATURE_LENGTH) fault(`signature of ${groupId} is a text of at most 500 characters`);
    if (!SENDER_NAME.test(sender)) fault(`sender of ${groupId} is no valid sender name`);
    if (settings.dispatch !== undefined && typeof settings.dispatch !== 'boolean') fault(`dispatch of ${groupId} is a boolean`);
    for (const siteId of [null, ...practice.sites.map((site) => site.id)]) {
      const scope = emptyScope();
      scope.practice.text = signature;
      scope.sender.name = sender;
      scopes.set(scopeKey(groupId, siteId), scope);
    }
    dispatch.set(groupId, { version: 0, enabled: settings.dispatch === true });
  }
  return { scopes, dispatch };
}

export function createSmsSettings(scenario, practices) {
  const { scopes, dispatch } = seedScopes(scenario.smsSettings, practices);

  function scope(groupId, siteId) {
    const key = scopeKey(groupId, siteId);
    if (!scopes.has(key)) scopes.set(key, emptyScope());
    return scopes.get(key);
  }

  function signatureOf(held, userId) {
    const personal = held.personal.get(userId) ?? { text: '', version: 0, override: false };
    return {
      practice: { ...held.practice },
      personal: { ...personal },
      effective: personal.override ? personal.text : held.practice.text,
    };
  }

  // The switch as stored; whether an SMS can really go out is the readiness area's to say.
  function dispatchOf(groupId) {
    const { version, enabled } = dispatch.get(groupId) ?? { version: 0, enabled: false };
    return { version, enabled, scope: 'kv' };
  }

  return {
    signature: ({ groupId, siteId, userId }) => signatureOf(scope(groupId, siteId), userId),
    // {record} when stored, {conflict} when the version of the written scope moved.
    writeSignature({ groupId, siteId, userId }, { scope: kind, version, text, override }) {
      const held = scope(groupId, siteId);
      const stored = kind === 'practice' ? held.practice : signatureOf(held, userId).personal;
      if (stored.version !== version) return { conflict: true };
      if (kind === 'practice') held.practice = { text, version: version + 1 };
      else held.personal.set(userId, { text, version: version + 1, override });
      return { record: signatureOf(held, userId) };
    },
    sender: ({ groupId, siteId }) => ({ ...scope(groupId, siteId).sender }),
    writeSender({ groupId, siteId }, { version, name }) {
      const held = scope(groupId, siteId);
      if (held.sender.version !== version) return { conflict: true };
      held.sender = { version: version + 1, name };
      return { record: { ...held.sender } };
    },
    dispatch: dispatchOf,
    writeDispatch(groupId, { version, enabled }) {
      if (dispatchOf(groupId).version !== version) return { conflict: true };
      dispatch.set(groupId, { version: version + 1, enabled });
      return { record: dispatchOf(groupId) };
    },
  };
}
