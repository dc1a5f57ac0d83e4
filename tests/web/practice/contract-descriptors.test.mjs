// The contract descriptors the simulator hands out name exactly the PDFs the build set into the
// front end, under the contract host of the build.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { loadContracts } from '../../../tools/connector-sim/contract-descriptors.mjs';
import { CONTRACT_ORIGIN } from '../../../web/contract-origin.mjs';

const pdf = (name) => readFileSync(new URL(`../../../web/contracts/${name}.pdf`, import.meta.url));

test('every published version names its PDF by digest and its contract URL', () => {
  const contracts = loadContracts();
  assert.equal(contracts.origin, CONTRACT_ORIGIN);
  const published = [['terms', '1.0'], ['terms', '1.1'], ['terms', '1.2'], ['avv', '1.1'], ['avv', '1.2']];
  for (const [kind, version] of published) {
    assert.deepEqual(contracts.published(kind, version), {
      version,
      url: `${CONTRACT_ORIGIN}/contracts/${kind}/${version}`,
      sha256: createHash('sha256').update(pdf(`${kind}-${version}`)).digest('hex'),
    });
  }
  assert.equal(contracts.published('terms', '1.3'), undefined);
  assert.equal(contracts.sandbox('terms'), `${CONTRACT_ORIGIN}/test-notices`);
  assert.equal(contracts.sandbox('avv'), `${CONTRACT_ORIGIN}/test-avv`);
});

test('the documents are distinct PDFs', () => {
  const digests = new Set();
  for (const name of ['terms-1.0', 'terms-1.1', 'terms-1.2', 'avv-1.1', 'avv-1.2']) {
    const bytes = pdf(name);
    assert.equal(bytes.subarray(0, 5).toString(), '%PDF-', name);
    digests.add(createHash('sha256').update(bytes).digest('hex'));
  }
  assert.equal(digests.size, 5);
});
