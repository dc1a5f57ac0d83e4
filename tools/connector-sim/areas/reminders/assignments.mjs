// Which site of which practice owns each appointment type and the typeless free-text appointments,
// as the assignment path answers it: versioned (a number, or a text in scenarios that say so),
// owners of other practices shown but never changed, and for a session bound to one site every
// owner outside that site folded into the pseudo-owner `__other`/`__other_site`.
export const OTHER_GROUP = '__other';
export const OTHER_SITE = '__other_site';

const sameId = (a, b) => String(a) === String(b);

// The type id as the answer sends it: digits as a number where the scenario asks for numeric ids.
const wireId = (id, numeric) => (numeric && /^\d{1,15}$/.test(id) ? Number(id) : id);

export function createAssignments(data, practice, practices) {
  const given = data.assignmentModel ?? {};
  let version = given.version ?? 0;
  const numericIds = given.numericTypeIds === true;
  // Owners of other practices: {typeId, groupId, siteId}; they may name groups or sites T2med no
  // longer knows.
  const foreign = structuredClone(given.foreign ?? []);
  const ownerOf = (typeId) => {
    for (const [siteId, typeIds] of data.assignments) {
      if (typeIds.includes(typeId)) return { groupId: practice.id, siteId };
    }
    const other = foreign.find((owner) => owner.typeId === typeId);
    return other ? { groupId: other.groupId, siteId: other.siteId } : null;
  };
  const nextVersion = () => {
    if (typeof version === 'number') return version + 1;
    const [, stem, count] = /^(.*?)(\d*)$/.exec(version);
    return `${stem}${Number(count || 0) + 1}`;
  };
  const siteRecord = ({ id, name, bsnr }) => ({ id, name, bsnr });

  function practiceAnswer(types) {
    const foreignGroups = [...new Set(foreign.map((owner) => owner.groupId))]
      .map((groupId) => practices.practice(groupId))
      .filter((known) => known && known.id !== practice.id);
    const assignments = types.map((type) => ({ typeId: wireId(type.id, numericIds), ...ownerOf(type.id) }))
      .filter((entry) => entry.groupId !== undefined);
    // Owners of types T2med no longer lists.
    for (const owner of foreign) {
      if (!types.some((type) => type.id === owner.typeId)) assignments.push({ typeId: wireId(owner.typeId, numericIds), groupId: owner.groupId, siteId: owner.siteId });
    }
    for (const owner of given.deleted ?? []) assignments.push({ typeId: wireId(owner.typeId, numericIds), groupId: practice.id, siteId: owner.siteId });
    return {
      groups: [practice, ...foreignGroups].map((group) => ({ id: group.id, name: group.name, sites: group.sites.map(siteRecord) })),
      assignments,
      freeTextDefault: data.freeTextSiteId === null ? null : { groupId: practice.id, siteId: data.freeTextSiteId },
      defaultSiteId: practice.billingSiteId ?? undefined,
      canEdit: given.canEdit !== false,
    };
  }

  function siteAnswer(types, site) {
    const own = (owner) => owner.groupId === practice.id && owner.siteId === site.id;
    const fold = (owner) => (own(owner) ? { groupId: practice.id, siteId: site.id } : { groupId: OTHER_GROUP, siteId: OTHER_SITE });
    const assignments = types.map((type) => ({ type, owner: ownerOf(type.id) })).filter(({ owner }) => owner)
      .map(({ type, owner }) => ({ typeId: wireId(type.id, numericIds), ...fold(owner) }));
    const freeText = data.freeTextSiteId === null ? null : fold({ groupId: practice.id, siteId: data.freeTextSiteId });
    const otherOwns = assignments.some((entry) => entry.groupId === OTHER_GROUP) || freeText?.groupId === OTHER_GROUP;
    const groups = [{ id: practice.id, name: practice.name, sites: [siteRecord(site)] }];
    if (otherOwns) groups.push({ id: OTHER_GROUP, name: 'Andere Praxis oder Betriebsstätte', sites: [{ id: OTHER_SITE, name: 'Andere Betriebsstätte', bsnr: '' }] });
    for (const extra of given.siteExtraGroups ?? []) groups.push(structuredClone(extra));
    return {
      groups,
      assignments,
      freeTextDefault: freeText,
      ...(practice.billingSiteId === site.id ? { defaultSiteId: site.id } : {}),
      canEdit: site.canEdit !== false,
    };
  }

  return {
    // The answer for the session: practice-wide, or for its one site.
    read(types, licenseId, site) {
      const shaped = site ? siteAnswer(types, site) : practiceAnswer(types);
      const answer = {
        version,
        groupId: practice.id,
        licenseId,
        groupName: practice.name,
        singleGroupFallback: given.singleGroupFallback === true,
        types: types.map((type) => ({ id: wireId(type.id, numericIds), name: type.name })),
        ...shaped,
        mappingValid: given.mappingValid !== false,
      };
      if (answer.defaultSiteId === undefined) delete answer.defaultSiteId;
      return answer;
    },
    // {refused: [status, code]} or {done: true}. `sentIds` tells the wire form the client used.
    write(types, body, site) {
      if (body.version !== version) return { refused: [409, 'appointment_assignment_conflict'] };
      const editable = site ? site.canEdit !== false : given.canEdit !== false;
      if (!editable) return { refused: [403, 'appointment_assignment_read_only'] };
      const ownSites = site ? [site.id] : practice.sites.map((own) => own.id);
      const seen = new Set();
      for (const entry of body.assignments) {
        const type = types.find((candidate) => sameId(candidate.id, entry.typeId));
        if (!type) return { refused: [400, 'appointment_type_unknown'] };
        if (typeof entry.typeId !== typeof wireId(type.id, numericIds)) return { refused: [400, 'appointment_assignment_input_invalid'] };
        if (seen.has(type.id)) return { refused: [400, 'appointment_assignment_duplicate'] };
        seen.add(type.id);
        if (!ownSites.some((id) => sameId(id, entry.siteId))) return { refused: [403, 'appointment_site_foreign'] };
        const owner = ownerOf(type.id);
        const ownedHere = owner && owner.groupId === practice.id && ownSites.includes(owner.siteId);
        if (owner && !ownedHere) return { refused: [409, 'appointment_assignment_foreign'] };
      }
      if ((given.deleted ?? []).length > 0) return { refused: [400, 'appointment_type_unknown'] };
      if (body.freeTextDefault !== null) {
        if (!ownSites.some((id) => sameId(id, body.freeTextDefault))) return { refused: [403, 'appointment_site_foreign'] };
        if (data.freeTextSiteId !== null && !ownSites.includes(data.freeTextSiteId)) return { refused: [409, 'appointment_assignment_foreign'] };
      }
      for (const siteId of ownSites) data.assignments.set(siteId, []);
      for (const entry of body.assignments) {
        const siteId = ownSites.find((id) => sameId(id, entry.siteId));
        data.assignments.get(siteId).push(types.find((candidate) => sameId(candidate.id, entry.typeId)).id);
      }
      if (body.freeTextDefault !== null) data.freeTextSiteId = ownSites.find((id) => sameId(id, body.freeTextDefault));
      else if (data.freeTextSiteId !== null && ownSites.includes(data.freeTextSiteId)) data.freeTextSiteId = null;
      version = nextVersion();
      return { done: true };
    },
    // Whether a type has an owner at all (of any practice).
    assigned: (typeId) => ownerOf(typeId) !== null,
  };
}
