// The simulator's agreement documents, run directly: the PDF of an accepted agreement is a sound
// PDF of the accepted version's full text with the practice's data, the same bytes at every
// download, and the PDF writer wraps, pages and encodes its text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createPractices } from '../../tools/connector-sim/areas/practices/model.mjs';
import { createAvv } from '../../tools/connector-sim/areas/avv/model.mjs';
import { textPdf } from '../../tools/connector-sim/areas/avv/pdf.mjs';

const ID = '0b6b2f6e-1c1d-4e2a-9a55-3f1f0b7c2d11';
const SITE = { id: 'bs_birke', name: 'Praxis am Birkenweg', bsnr: '741122300', street: 'Birkenweg', houseNumber: '7', postalCode: '69117', city: 'Heidelberg' };
const DETAILS = {
  legalName: 'Praxis am Birkenweg', legalAddress: 'Birkenweg 7, 69117 Heidelberg', representative: 'Dr. med. Lea Hoffmann',
  email: 'team@birkenweg.example', phone: '06221 302010', role: 'Vertretungsberechtigte Person',
};
const SEEDED = { id: '6f1c2a9e-3b7d-4e58-9a41-0c2d7e5b8f13', siteId: 'bs_birke', version: '1.1', acceptedAt: '2026-03-02T09:14:00Z', legalName: 'Praxis am Birkenweg', representative: 'Dr. med. Lea Hoffmann' };
const ACCEPTED_AT = Date.parse('2026-12-17T09:05:00Z');

// The sections of a bundled agreement text, as headings.
const headingsOf = (version) => readFileSync(new URL(`../../tools/contract-documents/sources/avv-${version}.txt`, import.meta.url), 'utf8')
  .split('\n').filter((line) => line.startsWith('§'));

// The WinAnsi codes beyond Latin-1 these texts use (node's decoder reads them as Latin-1).
const WIN_ANSI = { '\x80': '€', '\x84': '„', '\x93': '“', '\x96': '–' };

// The lines a PDF shows, in order, and its pages.
function readPdf(pdf) {
  const text = pdf.toString('latin1');
  const lines = [...text.matchAll(/\(((?:\\.|[^\\)])*)\) Tj/g)]
    .map(([, shown]) => shown.replace(/\\(.)/g, '$1').replace(/[\x80-\x9f]/g, (code) => WIN_ANSI[code]));
  return { text, lines, pages: text.match(/\/Type \/Page /g).length, count: Number(/\/Count (\d+)/.exec(text)[1]) };
}

// Every offset the cross-reference table gives points at its object, and startxref at the table.
function assertCrossReferences(pdf) {
  const text = pdf.toString('latin1');
  const start = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)[1]);
  assert.equal(text.slice(start, start + 5), 'xref\n');
  const offsets = [...text.slice(start).matchAll(/^(\d{10}) 00000 n $/gm)].map(([, offset]) => Number(offset));
  offsets.forEach((offset, at) => assert.equal(text.slice(offset, offset + `${at + 1} 0 obj`.length), `${at + 1} 0 obj`, `object ${at + 1}`));
  assert.equal(Number(/\/Size (\d+)/.exec(text)[1]), offsets.length + 1);
}

function practiceAvv() {
  const practices = createPractices({ practices: [{ id: 'praxis_birke', name: 'Praxis am Birkenweg', sites: [SITE] }] });
  return createAvv({ avv: { acceptances: { praxis_birke: [SEEDED] } } }, practices);
}

test('the PDF of an accepted agreement: the version\'s full text with the parties, the acceptance and its proofs', () => {
  const avv = practiceAvv();
  const prepared = avv.prepare({ groupId: 'praxis_birke', userId: 'u_hoffmann', site: SITE, sandbox: false }, { id: ID, details: DETAILS }, ACCEPTED_AT).answer;
  avv.accept('praxis_birke', { id: ID, sha256: prepared.sha256 }, ACCEPTED_AT);
  const download = avv.document('praxis_birke', ID, SITE);
  const pdf = Buffer.from(download.base64, 'base64');
  assert.equal(pdf.subarray(0, 5).toString('latin1'), '%PDF-');
  assertCrossReferences(pdf);
  assert.deepEqual(avv.document('praxis_birke', ID, SITE), download, 'the same bytes at every download');

  const { lines, pages, count } = readPdf(pdf);
  assert.equal(pages, count);
  const shown = lines.join('\n');
  for (const expected of [
    'Vertrag zur Auftragsverarbeitung', 'gemäß Art. 28 DSGVO · Fassung 1.2', 'Praxis am Birkenweg', 'Birkenweg 7, 69117 Heidelberg',
    'vertreten durch Dr. med. Lea Hoffmann (Vertretungsberechtigte Person)', 'E-Mail team@birkenweg.example · Telefon 06221 302010',
    'Betriebsstätte Praxis am Birkenweg · BSNR 741122300', ...headingsOf('1.2').filter((heading) => !heading.includes('Vorlage')),
    'Elektronisch angenommen am 17.12.2026 um 10:05 Uhr', `Dokument-ID ${ID}`, `SHA-256 der angenommenen Fassung ${prepared.sha256}`,
    `Dokument-ID ${ID} · Seite ${count} von ${count}`,
  ]) assert.ok(shown.includes(expected), expected);
  assert.doesNotMatch(shown, /Vorlage/, 'the template\'s note is no part of the accepted agreement');
  assert.match(prepared.html, /§ 8 Löschung und Rückgabe/, 'the practice accepts the same text');
});

test('a seeded acceptance gives the text of its own version with the site\'s address', () => {
  const { lines } = readPdf(Buffer.from(practiceAvv().document('praxis_birke', SEEDED.id, null).base64, 'base64'));
  const shown = lines.join('\n');
  for (const expected of ['Fassung 1.1', 'Birkenweg 7, 69117 Heidelberg', ...headingsOf('1.1').filter((heading) => !heading.includes('Vorlage'))]) {
    assert.ok(shown.includes(expected), expected);
  }
});

test('the PDF writer wraps words to the page, breaks a word wider than a line, pages on and encodes WinAnsi', () => {
  const paragraph = 'Wort '.repeat(60).trim();
  const pdf = textPdf({
    title: 'Probe',
    blocks: [
      { style: 'title', text: 'Probe – „Anführung“ 5 €' },
      { style: 'body', text: `${'x'.repeat(200)} Ende` },
      ...Array.from({ length: 40 }, () => ({ style: 'body', text: paragraph })),
      { style: 'body', text: 'Zeichen außerhalb: 漢' },
    ],
    footer: (page, pages) => `Seite ${page} von ${pages}`,
  });
  assertCrossReferences(pdf);
  const { lines, pages, count } = readPdf(pdf);
  assert.equal(lines[0], 'Probe – „Anführung“ 5 €');
  const end = lines.findIndex((line) => line.endsWith(' Ende'));
  assert.ok(end >= 3, 'the word wider than a line broken over three lines');
  assert.equal(lines.slice(1, end + 1).join(''), `${'x'.repeat(200)} Ende`);
  const wrapped = lines.filter((line) => line.startsWith('Wort'));
  assert.ok(wrapped.every((line) => line.split(' ').length < 60), 'a paragraph wider than the page is wrapped');
  assert.equal(wrapped.join(' ').split(' ').length, 40 * 60, 'no word lost');
  assert.ok(pages >= 2 && pages === count, `${pages} pages`);
  assert.deepEqual(lines.filter((line) => line.startsWith('Seite')), Array.from({ length: pages }, (_, at) => `Seite ${at + 1} von ${pages}`));
  assert.ok(lines.includes('Zeichen außerhalb: ?'));
});
