// The data-processing agreement's fixed facts and the sites of the signed-in practice it is made
// for. Pure: it touches no page.

// An acceptance of one of these versions counts as a current acceptance.
export const acceptedAvvVersions = Object.freeze(['1.1', '1.2']);

export const avvMetadata = Object.freeze({ version: '1.2', date: '30.11.2026' });

const CONTROL = /[\u0000-\u001f\u007f]/;

function fail(code) {
  throw new Error(code);
}

function checkText(value) {
  if (typeof value !== 'string' || value.length > 240 || CONTROL.test(value) || value.includes('{{') || value.includes('}}')) {
    fail('avv_data_invalid');
  }
  if (value.trim() === '') fail('avv_data_incomplete');
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// Copies of the sites of the actor's group in the practice profile.
export function avvSites(profile, actor) {
  if (!isObject(actor) || !actor.userId || !actor.groupId) fail('avv_scope_invalid');
  if (!isObject(profile) || !profile.licenseId || !Array.isArray(profile.groups) || !Array.isArray(profile.sites)) {
    fail('avv_scope_invalid');
  }
  checkText(profile.licenseId);
  checkText(actor.groupId);
  const groups = profile.groups.filter((group) => isObject(group) && group.id === actor.groupId);
  if (groups.length !== 1 || !Array.isArray(groups[0].site_ids)) fail('avv_scope_invalid');
  const listed = groups[0].site_ids;
  const sites = profile.sites.filter((site) => isObject(site) && typeof site.id === 'string' && listed.includes(site.id));
  if (sites.length === 0 || new Set(sites.map((site) => site.id)).size !== sites.length) fail('avv_scope_invalid');
  return sites.map((site) => ({ ...site }));
}
