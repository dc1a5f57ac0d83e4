// When a practice setting that was read still belongs to the session: its group, actor and identity.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settingBinding, settingBindingHolds } from '../../../web/settings-binding.mjs';

const actor = { userId: 'u_1', groupId: 'praxis_linde' };
const identity = { licenseId: 'lic_1', epoch: 3 };

test('a read holds only for its group, actor and identity, and only for the actor\'s own group', () => {
  const api = { actor, identity };
  const read = settingBinding(api, 'praxis_linde');
  const rows = [
    ['unchanged', api, 'praxis_linde', read, true],
    ['another group chosen', api, 'praxis_eiche', read, false],
    ['no group', api, '', settingBinding(api, ''), false],
    ['a group that is not the actor\'s', api, 'praxis_eiche', settingBinding(api, 'praxis_eiche'), false],
    ['another actor, though alike', { actor: { ...actor }, identity }, 'praxis_linde', read, false],
    ['a new identity', { actor, identity: { ...identity } }, 'praxis_linde', read, false],
    ['signed out', { actor: undefined, identity: undefined }, 'praxis_linde', read, false],
    ['nothing read', api, 'praxis_linde', null, false],
  ];
  for (const [name, now, group, binding, holds] of rows) assert.equal(settingBindingHolds(now, group, binding), holds, name);
});

test('a read taken while signed out never holds, also once the same group is signed in', () => {
  const read = settingBinding(undefined, 'praxis_linde');
  assert.equal(settingBindingHolds(undefined, 'praxis_linde', read), false);
  assert.equal(settingBindingHolds({ actor, identity }, 'praxis_linde', read), false);
});
