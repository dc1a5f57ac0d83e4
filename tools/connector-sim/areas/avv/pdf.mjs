// A small writer of text documents as PDF: blocks of text in the standard Helvetica faces (WinAnsi
// text, so no font needs embedding), wrapped to the width of an A4 page and carried over as many
// pages as they fill, a heading kept with the lines after it, a footer on every page, and a
// correct cross-reference table. The same blocks always give the same bytes.
import { FIRST_CODE, HELVETICA_WIDTHS } from './helvetica-widths.mjs';

const PAGE_WIDTH = 595.28;
const PAGE_HEIGHT = 841.89;
const MARGIN = Object.freeze({ side: 62, top: 62, bottom: 70 });
const TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN.side;
const FOOTER = Object.freeze({ face: 'regular', size: 8, baseline: 40, grey: 0.35 });

// Each face as the PDF names it, with its resource name and the widths it is measured by.
const FACES = Object.freeze({
  regular: { font: 'Helvetica', resource: 'F1', widths: HELVETICA_WIDTHS.regular },
  bold: { font: 'Helvetica-Bold', resource: 'F2', widths: HELVETICA_WIDTHS.bold },
  italic: { font: 'Helvetica-Oblique', resource: 'F3', widths: HELVETICA_WIDTHS.regular },
});

// The look of each kind of block: face, size, line height and the space before it (points).
export const STYLES = Object.freeze({
  title: { face: 'bold', size: 18, leading: 23, before: 0 },
  subtitle: { face: 'italic', size: 10.5, leading: 15, before: 2 },
  heading: { face: 'bold', size: 11.5, leading: 16, before: 13 },
  body: { face: 'regular', size: 10, leading: 14, before: 5 },
  strong: { face: 'bold', size: 10, leading: 14, before: 5 },
  note: { face: 'regular', size: 8.5, leading: 12, before: 5 },
});
// A heading moves to the next page unless this many lines of what follows fit below it.
const KEEP_WITH_HEADING = 2;

// WinAnsi codes of the characters beyond Latin-1 that German text uses; anything else not in
// Latin-1 becomes "?".
const WIN_ANSI = new Map([['€', 0x80], ['‚', 0x82], ['„', 0x84], ['…', 0x85], ['‘', 0x91], ['’', 0x92], ['“', 0x93],
  ['”', 0x94], ['•', 0x95], ['–', 0x96], ['—', 0x97]]);

function winAnsiCode(character) {
  const code = character.codePointAt(0);
  if ((code >= 0x20 && code <= 0x7e) || (code >= 0xa0 && code <= 0xff)) return code;
  return WIN_ANSI.get(character) ?? 0x3f;
}

const encode = (text) => String.fromCharCode(...[...text].map(winAnsiCode));

function widthOf(encoded, style) {
  const { widths } = FACES[style.face];
  let units = 0;
  for (let at = 0; at < encoded.length; at += 1) units += widths[encoded.charCodeAt(at) - FIRST_CODE];
  return (units * style.size) / 1000;
}

// The lines of one paragraph at the text width: broken between words, and inside a word only
// when the word alone is wider than a line.
function wrap(text, style) {
  const fits = (candidate) => widthOf(candidate, style) <= TEXT_WIDTH;
  const lines = [];
  let line = '';
  for (const word of encode(text).split(' ').filter(Boolean)) {
    const joined = line === '' ? word : `${line} ${word}`;
    if (fits(joined)) {
      line = joined;
      continue;
    }
    if (line !== '') lines.push(line);
    line = word;
    while (!fits(line)) {
      let cut = line.length - 1;
      while (cut > 1 && !fits(line.slice(0, cut))) cut -= 1;
      lines.push(line.slice(0, cut));
      line = line.slice(cut);
    }
  }
  if (line !== '') lines.push(line);
  return lines;
}

// The blocks placed on pages: per page the lines with their position, face and size. A block's
// text may hold line breaks; each of its lines is wrapped on its own.
function layout(blocks) {
  const pages = [[]];
  let y = PAGE_HEIGHT - MARGIN.top;
  const newPage = () => {
    pages.push([]);
    y = PAGE_HEIGHT - MARGIN.top;
  };
  blocks.forEach((block, at) => {
    const style = STYLES[block.style];
    const lines = String(block.text).split('\n').flatMap((part) => wrap(part, style));
    const next = blocks[at + 1];
    const keep = block.style === 'heading' && next ? KEEP_WITH_HEADING * STYLES[next.style].leading : 0;
    if (pages.at(-1).length > 0) y -= style.before;
    if (y - style.leading - keep < MARGIN.bottom) newPage();
    for (const text of lines) {
      if (y - style.leading < MARGIN.bottom) newPage();
      y -= style.leading;
      pages.at(-1).push({ text, x: MARGIN.side, y, style });
    }
  });
  return pages;
}

const escapeText = (encoded) => encoded.replace(/[\\()]/g, (character) => `\\${character}`);
const number = (value) => String(Math.round(value * 100) / 100);

function showText({ text, x, y, style }) {
  return `BT /${FACES[style.face].resource} ${number(style.size)} Tf ${number(x)} ${number(y)} Td (${escapeText(text)}) Tj ET`;
}

// A text string of the document information, in UTF-16 so that any character survives.
const infoString = (text) => `<FEFF${Buffer.from(text, 'utf16le').swap16().toString('hex').toUpperCase()}>`;

// The PDF file of the objects in order (object n is objects[n - 1]), each a text or bytes.
function serialize(objects, rootId, infoId) {
  const parts = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  let length = parts[0].length;
  const offsets = objects.map((body, at) => {
    const offset = length;
    const bytes = Buffer.concat([Buffer.from(`${at + 1} 0 obj\n`, 'latin1'), Buffer.from(body, 'latin1'), Buffer.from('\nendobj\n', 'latin1')]);
    parts.push(bytes);
    length += bytes.length;
    return offset;
  });
  const entries = offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  parts.push(Buffer.from(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${entries}trailer\n`
    + `<< /Size ${objects.length + 1} /Root ${rootId} 0 R /Info ${infoId} 0 R >>\nstartxref\n${length}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}

// The PDF of the blocks ({style, text}); `footer(page, pages)` gives each page's footer line.
export function textPdf({ title, blocks, footer }) {
  const pages = layout(blocks);
  const faces = Object.values(FACES);
  // Objects: catalogue, page tree, information, the faces, then a page and its content per page.
  const firstFace = 4;
  const firstPage = firstFace + faces.length;
  const pageIds = pages.map((_, at) => firstPage + 2 * at);
  const fonts = faces.map(({ resource }, at) => `/${resource} ${firstFace + at} 0 R`).join(' ');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pages.length} >>`,
    `<< /Title ${infoString(title)} /Producer ${infoString('Ordalo')} >>`,
    ...faces.map(({ font }) => `<< /Type /Font /Subtype /Type1 /BaseFont /${font} /Encoding /WinAnsiEncoding >>`),
  ];
  pages.forEach((lines, at) => {
    const footerStyle = { ...FOOTER, leading: 0 };
    const footerLine = { text: encode(footer(at + 1, pages.length)), x: MARGIN.side, y: FOOTER.baseline, style: footerStyle };
    const content = [...lines.map(showText), `${FOOTER.grey} g`, showText(footerLine)].join('\n');
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_WIDTH} ${PAGE_HEIGHT}] /Resources << /Font << ${fonts} >> >> `
      + `/Contents ${pageIds[at] + 1} 0 R >>`);
    objects.push(`<< /Length ${Buffer.byteLength(content, 'latin1')} >>\nstream\n${content}\nendstream`);
  });
  return serialize(objects, 1, 3);
}
