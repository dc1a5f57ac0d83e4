// The vendor's release model: one current release with its package, signed with minisign by
// the key the test made, and the update feed that offers it.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const platformKey = 'linux-x86_64';
const assetSuffix = 'ubuntu-x64.AppImage';

export const packageName = (version) => `NORVI-${version}-${assetSuffix}`;
export const packagePath = (version) => `/releases/client-live/${version}/${packageName(version)}`;

// Package bytes of the given size whose content depends on the version, so that two releases
// never share a signature.
function generatedPackage(version, size) {
  const pattern = Buffer.from(`ordalo update package ${version}\n`);
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += pattern.length) pattern.copy(bytes, i);
  return bytes;
}

// Signs with Debian's minisign tool: "prehashed" (its default, BLAKE2b-512) or "plain"
// (its legacy format). The trusted comment names the package file, as minisign writes it.
function sign(stateDir, secretKey, name, bytes, signing) {
  const file = path.join(stateDir, name);
  writeFileSync(file, bytes);
  const argv = ['-S', '-s', secretKey, '-m', file, '-x', `${file}.minisig`];
  if (signing === 'plain') argv.splice(1, 0, '-l');
  execFileSync('minisign', argv, { stdio: ['ignore', 'ignore', 'pipe'] });
  return readFileSync(`${file}.minisig`);
}

// release: {version, size?, signing?: 'prehashed'|'plain', packageFile?: a file whose bytes are
// the package}.
export function makeRelease(stateDir, secretKey, release) {
  const version = release.version;
  const bytes = release.packageFile ? readFileSync(release.packageFile) : generatedPackage(version, release.size ?? 262144);
  const signature = sign(stateDir, secretKey, packageName(version), bytes, release.signing ?? 'prehashed');
  return { version, bytes, signature: signature.toString('base64') };
}

// The package URL the feed names: the live package on the legacy origin, or one of the wrong
// forms a broken or hostile feed might carry.
export function feedPackageUrl(form, release, origins) {
  switch (form) {
    case 'live': return origins.legacy + packagePath(release.version);
    case 'primary-host': return origins.primary + packagePath(release.version);
    case 'prerelease': return origins.legacy + packagePath(`${release.version}-beta.1`);
    case 'other-version': return origins.legacy + packagePath('1.0.0');
    case 'upper-case-host': return origins.legacy.toUpperCase().replace('HTTPS://', 'https://') + packagePath(release.version);
    default: return form;  // a URL given as it is
  }
}

export function feedOf(release, packageUrl) {
  return {
    version: release.version,
    notes: `Ordalo ${release.version}`,
    pub_date: '2026-12-14T09:00:00Z',
    platforms: {
      [platformKey]: { url: packageUrl, signature: release.signature },
    },
  };
}
