// The contract documents the modelled server names in its registration options and onboarding
// status ({version, url, sha256} per kind): read from the descriptors the client's build wrote
// beside its contract table, so the server names exactly the PDFs the client embeds, under the
// same contract host. The file is <build folder>/contracts/descriptors.json, the build folder
// being $BUILD_DIR (relative to the repository) or build/; $ORDALO_CONTRACT_DESCRIPTORS names
// the file itself.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { compile, faultOf, faultText, shape } from './validate.mjs';

const REPOSITORY = fileURLToPath(new URL('../..', import.meta.url));

const link = shape.string({ nonEmpty: true });
const descriptor = shape.object({ version: shape.string({ nonEmpty: true }), url: link, sha256: shape.string({ pattern: /^[0-9a-f]{64}$/ }) });
// As config/contract_digests.cmake writes it: the published versions of each kind by version.
const DESCRIPTORS = shape.object({
  origin: link,
  sandbox: shape.object({ terms: link, avv: link }),
  terms: shape.map(descriptor),
  avv: shape.map(descriptor),
});

export function descriptorsFile(environment = process.env) {
  if (environment.ORDALO_CONTRACT_DESCRIPTORS) return path.resolve(environment.ORDALO_CONTRACT_DESCRIPTORS);
  return path.resolve(REPOSITORY, environment.BUILD_DIR || 'build', 'contracts', 'descriptors.json');
}

// Throws an error of one line that names the file and what is wrong with it: missing (with the
// settings that point at it), unreadable, or not of the descriptors' form.
export function loadContracts(file = descriptorsFile()) {
  if (!existsSync(file)) {
    throw new Error(`the contract descriptors ${file} are missing: build the client (scripts/build), `
      + 'or set BUILD_DIR to the build folder that holds contracts/descriptors.json, '
      + 'or ORDALO_CONTRACT_DESCRIPTORS to the file');
  }
  let descriptors;
  try {
    descriptors = JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    throw new Error(`the contract descriptors ${file} are unreadable (${error.message}): build the client again`);
  }
  const fits = compile(DESCRIPTORS);
  if (!fits(descriptors)) {
    throw new Error(`the contract descriptors ${file} do not fit: ${faultText(faultOf(fits.errors), 'the file')}: build the client again`);
  }
  const kinds = { terms: descriptors.terms, avv: descriptors.avv };
  return {
    origin: descriptors.origin,
    // The descriptor of one published version, or undefined.
    published: (kind, version) => kinds[kind]?.[version],
    // The non-binding notice of the sandbox mode: no published version, so no digest of a PDF.
    sandbox: (kind) => descriptors.sandbox[kind],
  };
}

let loaded = null;
// The descriptors of this run, read once: the server reads them at its start (server.mjs), the
// onboarding area whenever it names a document.
export function contracts() {
  loaded ??= loadContracts();
  return loaded;
}
