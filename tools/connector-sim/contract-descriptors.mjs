// The contract documents the modelled server names in its registration options and onboarding
// status ({version, url, sha256} per kind): read from the descriptors the client's build wrote
// beside its contract table (build/contracts/descriptors.json, or $ORDALO_CONTRACT_DESCRIPTORS),
// so the server names exactly the PDFs the client embeds, under the same contract host.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const BUILT = fileURLToPath(new URL('../../build/contracts/descriptors.json', import.meta.url));

export function loadContracts(file = process.env.ORDALO_CONTRACT_DESCRIPTORS ?? BUILT) {
  const descriptors = JSON.parse(readFileSync(file, 'utf8'));
  const kinds = { terms: descriptors.terms, avv: descriptors.avv };
  return {
    origin: descriptors.origin,
    // The descriptor of one published version, or undefined.
    published: (kind, version) => kinds[kind]?.[version],
    // The non-binding notice of the sandbox mode: no published version, so no digest of a PDF.
    sandbox: (kind) => descriptors.sandbox[kind],
  };
}
