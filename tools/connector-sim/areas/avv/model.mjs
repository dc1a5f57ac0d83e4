// The practices' data-processing agreements: snapshots prepared for entered details (agreement
// HTML and its digest, valid for 30 minutes), the acceptances per site (newest first) with the
// details they were accepted with, and the current version, which another release of the
// agreement may raise.
import { TestInputError } from '../../fault-boundary.mjs';
import { acceptedAgreementPdf, agreementHtml, sha256Hex } from './document.mjs';

const SNAPSHOT_LIFETIME_MS = 30 * 60_000;
const LISTED = 10;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const ROLE = 'Vertretungsberechtigte Person';

function fault(message) {
  throw new TestInputError(`scenario: avv: ${message}`);
}

// "Sonnenhofstraße 12, 68159 Mannheim" from the site's master data, as the practice enters it.
function postalAddress({ street, houseNumber, postalCode, city }) {
  return [[street, houseNumber], [postalCode, city]].map((part) => part.filter(Boolean).join(' ')).filter(Boolean).join(', ');
}

// A seeded acceptance; the details it was accepted with are the site's master data.
function readAcceptance(entry, practice) {
  const site = practice.sites.find((candidate) => candidate.id === entry?.siteId);
  if (!site) fault(`an acceptance of ${practice.id} needs a site of the practice`);
  if (typeof entry.id !== 'string' || typeof entry.acceptedAt !== 'string' || Number.isNaN(Date.parse(entry.acceptedAt))) {
    fault(`an acceptance of ${practice.id} needs an id and an acceptedAt date`);
  }
  const details = {
    legalName: entry.legalName ?? site.name, legalAddress: postalAddress(site.address), representative: entry.representative ?? '',
    email: site.address.email ?? '', phone: site.phone ?? '', role: ROLE,
  };
  return {
    id: entry.id, siteId: site.id, sha256: sha256Hex(`${entry.id}:${entry.legalName}`), sandbox: entry.sandbox === true,
    accepted: true, acceptedAt: entry.acceptedAt, legalName: details.legalName,
    representative: details.representative, version: entry.version ?? '1.1', details,
  };
}

// An acceptance as the server lists it, without the details it keeps for the document.
const listedAcceptance = ({ details, ...item }) => ({ ...item });

export function createAvv(scenario = {}, practices) {
  const input = scenario.avv ?? {};
  let version = input.version ?? '1.2';
  const snapshots = new Map();
  const acceptances = new Map(practices.all().map((practice) => [practice.id, []]));
  for (const [practiceId, list] of Object.entries(input.acceptances ?? {})) {
    const practice = practices.practice(practiceId);
    if (!practice) fault(`unknown practice ${practiceId}`);
    acceptances.set(practiceId, list.map((entry) => readAcceptance(entry, practice))
      .sort((a, b) => Date.parse(b.acceptedAt) - Date.parse(a.acceptedAt)));
  }

  return {
    version: () => version,
    raiseVersion(next) {
      version = next;
    },
    expireSnapshots() {
      for (const snapshot of snapshots.values()) snapshot.expiresAtMs = 0;
      return { expired: snapshots.size };
    },
    // The acceptances of a practice (of one site, when given), newest first, and whether older ones
    // lie beyond the list.
    listed(groupId, siteId) {
      const all = acceptances.get(groupId).filter((item) => siteId === null || item.siteId === siteId);
      return { items: all.slice(0, LISTED).map(listedAcceptance), hasMore: all.length > LISTED };
    },
    // {answer} a snapshot for the details, or {refused, status}.
    prepare({ groupId, userId, site, sandbox }, { id, details }, now) {
      const values = Object.fromEntries(Object.entries(details).map(([key, value]) => [key, value.trim()]));
      if (['legalName', 'legalAddress', 'representative', 'email'].some((key) => values[key] === '')) {
        return { refused: 'avv_data_incomplete', status: 400 };
      }
      if (!EMAIL.test(values.email)) return { refused: 'avv_email_invalid', status: 400 };
      if (values.role !== ROLE) return { refused: 'avv_data_invalid', status: 400 };
      const known = snapshots.get(id);
      if (known) {
        const same = known.groupId === groupId && known.siteId === site.id && JSON.stringify(known.details) === JSON.stringify(values);
        return same ? { answer: snapshotAnswer(known) } : { refused: 'avv_document_conflict', status: 409 };
      }
      const html = agreementHtml({ version, details: values, site, sandbox });
      const snapshot = {
        id, groupId, userId, siteId: site.id, bsnr: site.bsnr, version, sandbox, html, sha256: sha256Hex(html),
        details: values, expiresAtMs: now + SNAPSHOT_LIFETIME_MS,
      };
      snapshots.set(id, snapshot);
      return { answer: snapshotAnswer(snapshot) };
    },
    // {answer} the stored acceptance (also for a repeat of the same id), or {refused, status}.
    accept(groupId, { id, sha256 }, now) {
      const snapshot = snapshots.get(id);
      if (!snapshot || snapshot.groupId !== groupId) return { refused: 'avv_document_missing', status: 404 };
      const stored = acceptances.get(groupId).find((item) => item.id === id);
      if (stored) return { answer: listedAcceptance(stored) };
      if (snapshot.sha256 !== sha256.toLowerCase()) return { refused: 'avv_integrity_failed', status: 409 };
      if (now > snapshot.expiresAtMs) return { refused: 'avv_document_expired', status: 409 };
      if (snapshot.version !== version) return { refused: 'avv_version_changed', status: 409 };
      const acceptance = {
        id, siteId: snapshot.siteId, sha256: snapshot.sha256, sandbox: snapshot.sandbox, accepted: true,
        acceptedAt: new Date(now).toISOString(), legalName: snapshot.details.legalName,
        representative: snapshot.details.representative, version: snapshot.version, details: snapshot.details,
      };
      acceptances.get(groupId).unshift(acceptance);
      return { answer: listedAcceptance(acceptance) };
    },
    // The PDF of an accepted agreement, or null.
    document(groupId, id, site) {
      const item = acceptances.get(groupId).find((entry) => entry.id === id.toLowerCase() || entry.id === id);
      if (!item || (site && item.siteId !== site.id)) return null;
      const { bsnr, name } = practices.site(groupId, item.siteId);
      const pdf = acceptedAgreementPdf({ acceptance: item, details: item.details, site: { name, bsnr } });
      return {
        id: item.id, siteId: item.siteId, bsnr, mime: 'application/pdf', fileName: 'Ordalo-AVV.pdf',
        sha256: sha256Hex(pdf), base64: pdf.toString('base64'),
      };
    },
    all: () => Object.fromEntries([...acceptances].map(([id, list]) => [id, list.map(listedAcceptance)])),
  };
}

function snapshotAnswer({ id, siteId, version, sandbox, sha256, html }) {
  return { id, siteId, version, sandbox, accepted: false, sha256, html };
}
