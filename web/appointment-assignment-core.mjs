// The appointment-type assignment as the page believes it: the strict check of the server's answer
// into a model, the check that a site session's answer speaks of that site alone, which owners
// and drafts are stale, the filtered and paged type list, the save body and the German error
// texts. Identifiers are texts or safe integers, compared as text and sent back as they came.
// Pure: no DOM.

export const OTHER_GROUP = '__other';
export const OTHER_SITE = '__other_site';
export const PAGE_SIZE = 50;
export const MAX_SEARCH = 200;
const MAX_TYPES = 10000;
const INVALID = 'invalid_assignment_response';
const SCOPE = 'appointment_assignment_scope_mismatch';

const ERROR_TEXTS = Object.freeze({
  appointment_assignment_conflict: 'Die Praxiszuordnung wurde zwischenzeitlich geändert. Änderungen prüfen und bewusst neu laden, bevor Sie erneut speichern.',
  appointment_assignment_foreign: 'Ein Termintyp oder Freitext-Standard gehört inzwischen einer anderen Praxis. Nur diese Praxis kann ihre Zuordnung nach Anmeldung entfernen. Bitte neu laden.',
  appointment_assignment_server_update_required: 'Die Praxiszuordnung ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  appointment_assignment_scope_mismatch: 'Die Praxiszuordnung konnte der aktiven Betriebsstätte nicht zugeordnet werden. Bitte Betriebsstätte und Serverversion prüfen.',
  appointment_assignment_storage_required: 'Die Praxiszuordnung kann noch nicht gespeichert werden. Bitte Ihren Administrator kontaktieren.',
  appointment_assignment_corrupt: 'Die gespeicherte Praxiszuordnung kann nicht gelesen werden. Bitte Ihren Administrator kontaktieren.',
  appointment_assignment_read_only: 'Für diese Betriebsstätte haben Sie Leserechte für die Praxiszuordnung.',
  appointment_site_foreign: 'Ein Behandlungsort gehört nicht zur aktuellen Praxis. Bitte neu laden und einen eigenen Ort wählen.',
  appointment_site_inactive_or_unknown: 'Ein Behandlungsort ist nicht mehr verfügbar. Bitte neu laden und die Zuordnung reparieren.',
  appointment_type_unknown: 'Ein Termintyp ist nicht mehr vorhanden. Bitte neu laden und seine Zuordnung entfernen.',
  appointment_default_site_ambiguous_or_missing: 'Der Standard-Abrechnungsort ist nicht eindeutig. Bitte einen Behandlungsort ausdrücklich zuordnen.',
});
const READ_FAILED = 'Praxiszuordnung konnte nicht geladen werden. Verbindung prüfen und erneut laden.';
const SAVE_FAILED = 'Speichern nicht bestätigt. Verbindung prüfen und vor einem erneuten Speichern den Stand abgleichen.';

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
export const isIdentifier = (value) => (typeof value === 'string' && value !== '') || Number.isSafeInteger(value);
export const key = (value) => String(value);
const fail = () => {
  throw new Error(INVALID);
};
const check = (condition) => {
  if (!condition) fail();
};
const optionalText = (value) => value === undefined || typeof value === 'string';

function owner(value) {
  check(isObject(value) && isIdentifier(value.groupId) && isIdentifier(value.siteId));
  return { groupId: value.groupId, siteId: value.siteId };
}

// The answer as a model; throws `invalid_assignment_response` at the first violation.
export function normalize(answer) {
  check(isObject(answer));
  const { version, groupId, licenseId, groupName, singleGroupFallback, types, groups, canEdit, assignments, defaultSiteId, mappingValid } = answer;
  check((Number.isSafeInteger(version) && version >= 0) || (typeof version === 'string' && version !== ''));
  check(isIdentifier(groupId) && isIdentifier(licenseId) && optionalText(groupName) && typeof singleGroupFallback === 'boolean');
  check(Array.isArray(types) && types.length <= MAX_TYPES && Array.isArray(groups) && Array.isArray(assignments));
  check(canEdit === undefined || typeof canEdit === 'boolean');
  check(mappingValid === undefined || typeof mappingValid === 'boolean');
  check(defaultSiteId === undefined || isIdentifier(defaultSiteId));
  check(Object.hasOwn(answer, 'freeTextDefault'));
  const typeList = types.map((type) => {
    check(isObject(type) && isIdentifier(type.id) && optionalText(type.name));
    return { id: type.id, name: type.name ?? key(type.id), deleted: false };
  });
  check(new Set(typeList.map((type) => key(type.id))).size === typeList.length);
  const groupList = groups.map((group) => {
    check(isObject(group) && isIdentifier(group.id) && optionalText(group.name) && Array.isArray(group.sites));
    const sites = group.sites.map((site) => {
      check(isObject(site) && isIdentifier(site.id) && optionalText(site.name) && optionalText(site.bsnr));
      return { id: site.id, name: site.name ?? key(site.id), bsnr: site.bsnr ?? '' };
    });
    check(new Set(sites.map((site) => key(site.id))).size === sites.length);
    return { id: group.id, name: group.name ?? key(group.id), sites };
  });
  check(new Set(groupList.map((group) => key(group.id))).size === groupList.length);
  const own = groupList.find((group) => key(group.id) === key(groupId));
  check(own);
  const owners = new Map();
  for (const entry of assignments) {
    check(isObject(entry) && isIdentifier(entry.typeId));
    check(!owners.has(key(entry.typeId)));
    owners.set(key(entry.typeId), owner(entry));
    if (!typeList.some((type) => key(type.id) === key(entry.typeId))) {
      typeList.push({ id: entry.typeId, name: `Gelöschter Termintyp (${key(entry.typeId)})`, deleted: true });
    }
  }
  const freeTextOwner = answer.freeTextDefault === null ? null : owner(answer.freeTextDefault);
  return {
    version, groupId, licenseId, groupName: groupName ?? own.name, types: typeList, groups: groupList, owners, freeTextOwner,
    canEdit, fallback: singleGroupFallback, sites: own.sites, defaultSiteId: defaultSiteId ?? null, mappingValid: mappingValid !== false,
  };
}

const ownedBy = (found, groupId, siteId) => found !== null && key(found.groupId) === key(groupId) && key(found.siteId) === key(siteId);

// Throws `appointment_assignment_scope_mismatch` unless a site session's answer names its own site
// and, besides it, only the pseudo-owner of everything else.
export function checkSiteScope(model, scope) {
  const fails = () => {
    throw new Error(SCOPE);
  };
  if (!scope || !isIdentifier(scope.siteId)) fails();
  const groupKey = key(model.groupId);
  if (groupKey === OTHER_GROUP || model.sites.some((site) => key(site.id) === OTHER_SITE)) fails();
  if (groupKey !== key(scope.groupId) || key(model.licenseId) !== key(scope.licenseId)) fails();
  if (model.sites.length !== 1 || key(model.sites[0].id) !== key(scope.siteId) || model.sites[0].bsnr !== scope.bsnr) fails();
  if (model.defaultSiteId !== null && key(model.defaultSiteId) !== key(scope.siteId)) fails();
  const allOwners = [...model.owners.values(), ...(model.freeTextOwner ? [model.freeTextOwner] : [])];
  const otherOwns = allOwners.some((found) => key(found.groupId) === OTHER_GROUP);
  const other = model.groups.find((group) => key(group.id) === OTHER_GROUP);
  if (model.groups.length !== (otherOwns ? 2 : 1)) fails();
  if (otherOwns && !(other && other.sites.length === 1 && key(other.sites[0].id) === OTHER_SITE && other.sites[0].bsnr === '')) fails();
  const allowed = (found) => ownedBy(found, scope.groupId, scope.siteId) || ownedBy(found, OTHER_GROUP, OTHER_SITE);
  if (!allOwners.every(allowed)) fails();
}

const siteOf = (group, siteId) => group?.sites.find((site) => key(site.id) === key(siteId)) ?? null;
const groupOf = (model, groupId) => model.groups.find((group) => key(group.id) === key(groupId)) ?? null;
const typeOf = (model, typeId) => model.types.find((type) => key(type.id) === key(typeId)) ?? null;
export const isOwn = (model, found) => Boolean(found) && key(found.groupId) === key(model.groupId);
export const isOwnSite = (model, siteId) => siteOf(groupOf(model, model.groupId), siteId) !== null;

// The draft: the session group's types with their site, and the free-text default site.
export function draftOf(model) {
  const entries = new Map();
  for (const type of model.types) {
    const found = model.owners.get(key(type.id));
    if (isOwn(model, found)) entries.set(key(type.id), found.siteId);
  }
  return { entries, freeSite: isOwn(model, model.freeTextOwner) ? model.freeTextOwner.siteId : null };
}

export function draftDirty(draft, baseline) {
  if (key(draft.freeSite) !== key(baseline.freeSite) || draft.entries.size !== baseline.entries.size) return true;
  return [...draft.entries].some(([typeKey, siteId]) => !baseline.entries.has(typeKey) || key(baseline.entries.get(typeKey)) !== key(siteId));
}

// A foreign owner whose type is gone, whose group is unknown, or whose site is not in its group.
export function staleForeign(model, typeId, found) {
  if (!found || isOwn(model, found)) return false;
  const group = groupOf(model, found.groupId);
  return Boolean(typeOf(model, typeId)?.deleted) || !group || !siteOf(group, found.siteId);
}

export function anyStaleForeign(model, siteMode) {
  if (siteMode) return false;
  return [...model.owners].some(([typeKey, found]) => staleForeign(model, typeKey, found));
}

export function draftInvalid(model, draft, siteMode) {
  for (const [typeKey, siteId] of draft.entries) {
    if (typeOf(model, typeKey)?.deleted || !isOwnSite(model, siteId)) return true;
  }
  if (draft.freeSite !== null && !isOwnSite(model, draft.freeSite)) return true;
  return anyStaleForeign(model, siteMode);
}

// The types the list shows: matching the search, and with the filter only types neither in the
// draft, nor deleted, nor owned by another group.
export function filteredTypes(model, draft, { search = '', onlyUnassigned = false } = {}) {
  const needle = search.trim().slice(0, MAX_SEARCH).toLocaleLowerCase('de-DE');
  return model.types.filter((type) => {
    if (!type.name.toLocaleLowerCase('de-DE').includes(needle)) return false;
    if (!onlyUnassigned) return true;
    const found = model.owners.get(key(type.id)) ?? null;
    return !draft.entries.has(key(type.id)) && !type.deleted && !(found && !isOwn(model, found));
  });
}

// {page, pages, from, to, slice}: a page beyond the last is pulled back.
export function pageOf(list, wanted) {
  const pages = Math.max(1, Math.ceil(list.length / PAGE_SIZE));
  const page = Math.min(Math.max(1, wanted), pages);
  const start = (page - 1) * PAGE_SIZE;
  const slice = list.slice(start, start + PAGE_SIZE);
  return { page, pages, from: slice.length ? start + 1 : 0, to: start + slice.length, slice };
}

// The save body: the draft in type order, the identifiers as the answer gave them.
export function saveBody(model, draft) {
  const assignments = model.types.filter((type) => draft.entries.has(key(type.id))).map((type) => {
    const siteId = draft.entries.get(key(type.id));
    return { typeId: type.id, siteId };
  });
  return { version: model.version, assignments, freeTextDefault: draft.freeSite };
}

export function siteLabel(site) {
  return site.bsnr ? `${site.name} · BSNR\u00a0${site.bsnr}` : site.name;
}

// The owner text of a row another group owns.
export function foreignOwnerText(model, found, siteMode) {
  if (siteMode) return 'Andere Praxis oder Betriebsstätte (nur lesbar)';
  const group = groupOf(model, found.groupId);
  const site = siteOf(group, found.siteId);
  return `${group ? group.name : `Gelöschte Praxis (${key(found.groupId)})`} · ${site ? siteLabel(site) : `Ungültiger Behandlungsort (${key(found.siteId)})`} (nur lesbar)`;
}

export function errorText(error, saving) {
  const code = typeof error === 'string' ? error : error?.rawCode ?? error?.message ?? '';
  const text = ERROR_TEXTS[code] ?? (saving ? SAVE_FAILED : READ_FAILED);
  return `${text} Der vorhandene Entwurf bleibt erhalten.${saving ? ' Kein Versand wurde freigeschaltet.' : ''}`;
}
