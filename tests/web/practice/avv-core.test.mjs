// The AVV's sites of the signed-in practice and the contract descriptors the page accepts: tables
// of profiles, actors and descriptors with the code or answer each gives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { acceptedAvvVersions, avvMetadata, avvSites } from '../../../web/avv-core.mjs';
import { contractDocumentReady } from '../../../web/contract-documents.mjs';
import { CONTRACT_ORIGIN } from '../../../web/contract-origin.mjs';

const ACTOR = { userId: 'u1', groupId: 'g1' };
const SITE = { id: 's1', name: 'Praxis Mitte' };
const profile = (changes = {}) => ({
  licenseId: 'LIC-1',
  groups: [{ id: 'g1', site_ids: ['s1'] }, { id: 'g2', site_ids: ['s2'] }],
  sites: [SITE, { id: 's2', name: 'Andere' }],
  ...changes,
});

test('avvSites gives copies of the group\'s sites', () => {
  const sites = avvSites(profile(), ACTOR);
  assert.deepEqual(sites, [SITE]);
  assert.notEqual(sites[0], SITE);
  assert.deepEqual(acceptedAvvVersions, ['1.1', '1.2']);
  assert.deepEqual(avvMetadata, { version: '1.2', date: '30.11.2026' });
});

test('avvSites refuses with a code what it cannot bind', () => {
  const cases = [
    ['actor without user', profile(), { groupId: 'g1' }, 'avv_scope_invalid'],
    ['no actor', profile(), null, 'avv_scope_invalid'],
    ['profile without licence', profile({ licenseId: undefined }), ACTOR, 'avv_scope_invalid'],
    ['sites not an array', profile({ sites: {} }), ACTOR, 'avv_scope_invalid'],
    ['group twice', profile({ groups: [{ id: 'g1', site_ids: ['s1'] }, { id: 'g1', site_ids: ['s1'] }] }), ACTOR, 'avv_scope_invalid'],
    ['group missing', profile({ groups: [{ id: 'g2', site_ids: ['s2'] }] }), ACTOR, 'avv_scope_invalid'],
    ['group without site list', profile({ groups: [{ id: 'g1' }] }), ACTOR, 'avv_scope_invalid'],
    ['no site found', profile({ groups: [{ id: 'g1', site_ids: ['s9'] }] }), ACTOR, 'avv_scope_invalid'],
    ['site twice', profile({ sites: [SITE, { ...SITE }] }), ACTOR, 'avv_scope_invalid'],
    ['licence with braces', profile({ licenseId: 'LIC-{{x}}' }), ACTOR, 'avv_data_invalid'],
    ['licence too long', profile({ licenseId: 'L'.repeat(241) }), ACTOR, 'avv_data_invalid'],
    ['group with a control character', profile({ groups: [{ id: 'g\u0007', site_ids: ['s1'] }] }), { userId: 'u1', groupId: 'g\u0007' }, 'avv_data_invalid'],
    ['licence blank', profile({ licenseId: '   ' }), ACTOR, 'avv_data_incomplete'],
    ['group blank', profile({ groups: [{ id: ' ', site_ids: ['s1'] }] }), { userId: 'u1', groupId: ' ' }, 'avv_data_incomplete'],
  ];
  for (const [name, given, actor, code] of cases) {
    assert.throws(() => avvSites(given, actor), { message: code }, name);
  }
});

test('contractDocumentReady accepts only the documents this program carries', () => {
  const digest = 'ab'.repeat(32);
  const published = (kind, version, changes = {}) => ({ version, url: `${CONTRACT_ORIGIN}/contracts/${kind}/${version}`, sha256: digest, ...changes });
  const cases = [
    ['terms 1.2', published('terms', '1.2'), 'terms', undefined, true],
    ['avv 1.1', published('avv', '1.1'), 'avv', 'production', true],
    ['upper-case digest', published('avv', '1.2', { sha256: digest.toUpperCase() }), 'avv', 'production', true],
    ['version 1.3', published('terms', '1.3'), 'terms', 'production', false],
    ['terms version 1.0 as avv', published('avv', '1.0'), 'avv', 'production', false],
    ['URL naming another version', published('terms', '1.2', { url: `${CONTRACT_ORIGIN}/contracts/terms/1.1` }), 'terms', 'production', false],
    ['URL with a trailing slash', published('terms', '1.2', { url: `${CONTRACT_ORIGIN}/contracts/terms/1.2/` }), 'terms', 'production', false],
    ['short digest', published('terms', '1.2', { sha256: 'a'.repeat(63) }), 'terms', 'production', false],
    ['empty version', published('terms', '1.2', { version: '' }), 'terms', 'production', false],
    ['sandbox terms', { version: '1.2', url: `${CONTRACT_ORIGIN}/test-notices`, sha256: digest }, 'terms', 'sandbox', true],
    ['sandbox avv', { version: '1.2', url: `${CONTRACT_ORIGIN}/test-avv`, sha256: digest }, 'avv', 'sandbox', true],
    ['sandbox URL of the other kind', { version: '1.2', url: `${CONTRACT_ORIGIN}/test-notices`, sha256: digest }, 'avv', 'sandbox', false],
    ['published document in sandbox mode', published('avv', '1.2'), 'avv', 'sandbox', false],
    ['sandbox URL in production', { version: '1.2', url: `${CONTRACT_ORIGIN}/test-avv`, sha256: digest }, 'avv', 'production', false],
    ['unknown mode', published('terms', '1.2'), 'terms', 'pilot', false],
    ['unknown kind', published('terms', '1.2'), 'privacy', 'production', false],
    ['no descriptor', null, 'terms', 'production', false],
  ];
  for (const [name, descriptor, kind, mode, ready] of cases) {
    assert.equal(contractDocumentReady(descriptor, kind, mode), ready, name);
  }
});
