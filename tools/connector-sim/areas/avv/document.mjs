// The documents of an agreement (AVV): the version's full text from the agreement texts the
// client bundles (without the template's own note), with the practice's data as parties: as an
// HTML document for the acceptance, and as the PDF of an accepted agreement, which adds who
// accepted it when, and the document's id and digest.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { textPdf } from './pdf.mjs';

export const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

const SOURCES = new URL('../../../contract-documents/sources/', import.meta.url);
const SOURCE_NAME = /^avv-(\d+(?:\.\d+)*)\.txt$/;
const PROCESSOR = 'Ordalo, Anbieter des Ordalo Praxis-Clients und seines Versanddienstes für SMS und E-Mail';
const BERLIN = { timeZone: 'Europe/Berlin' };
const DATE = new Intl.DateTimeFormat('de-DE', { ...BERLIN, day: '2-digit', month: '2-digit', year: 'numeric' });
const TIME = new Intl.DateTimeFormat('de-DE', { ...BERLIN, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

const byVersion = (a, b) => a.localeCompare(b, 'en', { numeric: true });

// The newest agreement text the client bundles: a version published without a text of its own
// (as tests publish one) is set from it.
function newestVersion() {
  return readdirSync(SOURCES).map((name) => SOURCE_NAME.exec(name)?.[1]).filter(Boolean).sort(byVersion).at(-1);
}

// The title and sections of a source text: the title line, then (after the template's subtitle)
// blocks between blank lines, a block beginning with "§" heading a section. The template's note
// about itself is no part of an accepted agreement.
function readAgreement(version) {
  const known = existsSync(new URL(`avv-${version}.txt`, SOURCES)) ? version : newestVersion();
  const [titleLine, , ...rest] = readFileSync(new URL(`avv-${known}.txt`, SOURCES), 'utf8').split('\n');
  const blocks = rest.join('\n').split(/\n\s*\n/).map((block) => block.split('\n').map((line) => line.trim()).filter(Boolean).join(' '))
    .filter(Boolean);
  const sections = [];
  for (const block of blocks) {
    if (block.startsWith('§')) sections.push({ heading: block, paragraphs: [] });
    else sections.at(-1)?.paragraphs.push(block);
  }
  return {
    title: titleLine.replace(/\s*\(Vorlage\)\s*$/, '').trim(),
    sections: sections.filter((section) => !/Vorlage/.test(section.heading)),
  };
}

const agreements = new Map();
function agreementOf(version) {
  if (!agreements.has(version)) agreements.set(version, readAgreement(version));
  return agreements.get(version);
}

const subtitleOf = (version) => `gemäß Art. 28 DSGVO · Fassung ${version}`;
const SANDBOX_NOTE = 'Sandbox · nicht bindende Testfassung';

// The practice's side, one line each: name, address, representative, contact, site.
function controllerLines(details, site) {
  const contact = [`E-Mail ${details.email}`, details.phone ? `Telefon ${details.phone}` : ''].filter(Boolean).join(' · ');
  return [
    details.legalName,
    details.legalAddress,
    `vertreten durch ${details.representative} (${details.role})`,
    contact,
    `Betriebsstätte ${site.name} · BSNR ${site.bsnr}`,
  ];
}

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (character) => `&#${character.charCodeAt(0)};`);

// The agreement for the practice to read and accept.
export function agreementHtml({ version, details, site, sandbox }) {
  const { title, sections } = agreementOf(version);
  const rows = [
    ['Verantwortliche (Praxis)', controllerLines(details, site).join('\n')],
    ['Auftragnehmer', PROCESSOR],
  ].map(([label, value]) => `<tr><th>${escapeHtml(label)}</th><td>${escapeHtml(value).replace(/\n/g, '<br>')}</td></tr>`).join('');
  const body = sections.map(({ heading, paragraphs }) =>
    `<h2>${escapeHtml(heading)}</h2>${paragraphs.map((paragraph) => `<p>${escapeHtml(paragraph)}</p>`).join('')}`).join('');
  return `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>${escapeHtml(title)} ${escapeHtml(version)}</title>`
    + '<style>body{font:15px/1.5 sans-serif;margin:24px;color:#1d2a33}h1{font-size:20px;margin-bottom:0}h2{font-size:16px;margin-top:20px}'
    + 'th{text-align:left;padding:0 16px 8px 0;vertical-align:top}td{padding-bottom:8px}</style>'
    + `</head><body><h1>${escapeHtml(title)}</h1><p><em>${escapeHtml(subtitleOf(version))}</em></p>`
    + (sandbox ? `<p><strong>${SANDBOX_NOTE}</strong></p>` : '')
    + `<h2>Vertragsparteien</h2><table>${rows}</table>${body}</body></html>`;
}

// The PDF of an accepted agreement: its full text with the parties as accepted, the acceptance
// and its proofs, the document id on every page.
export function acceptedAgreementPdf({ acceptance, details, site }) {
  const { id, version, acceptedAt, sandbox, sha256 } = acceptance;
  const { title, sections } = agreementOf(version);
  const accepted = new Date(acceptedAt);
  const when = `am ${DATE.format(accepted)} um ${TIME.format(accepted)} Uhr (deutsche Zeit)`;
  const blocks = [
    { style: 'title', text: title },
    { style: 'subtitle', text: subtitleOf(version) },
    ...(sandbox ? [{ style: 'strong', text: SANDBOX_NOTE }] : []),
    { style: 'heading', text: 'Vertragsparteien' },
    { style: 'strong', text: 'Verantwortliche (Praxis)' },
    { style: 'body', text: controllerLines(details, site).join('\n') },
    { style: 'strong', text: 'Auftragnehmer' },
    { style: 'body', text: PROCESSOR },
    ...sections.flatMap(({ heading, paragraphs }) => [
      { style: 'heading', text: heading },
      ...paragraphs.map((paragraph) => ({ style: 'body', text: paragraph })),
    ]),
    { style: 'heading', text: 'Annahme' },
    {
      style: 'body',
      text: `${sandbox ? 'Nicht bindend zum Test angenommen' : 'Elektronisch angenommen'} ${when} durch ${details.representative} `
        + `für ${details.legalName} im Ordalo Praxis-Client, Fassung ${version}.`,
    },
    { style: 'note', text: `Dokument-ID ${id}\nSHA-256 der angenommenen Fassung ${sha256}` },
  ];
  return textPdf({
    title: `${title} · ${details.legalName}`,
    blocks,
    footer: (page, pages) => `${title} · Fassung ${version} · Dokument-ID ${id} · Seite ${page} von ${pages}`,
  });
}
