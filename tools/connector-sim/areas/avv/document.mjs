// The documents of a prepared AVV: the agreement as an HTML document with its details, and the
// PDF of an accepted snapshot (a real, small PDF whose one page names the parties and the
// document's id and digest).
import { createHash } from 'node:crypto';

export const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (character) => `&#${character.charCodeAt(0)};`);

export function agreementHtml({ version, details, site, sandbox }) {
  const rows = [
    ['Vertragspartner', details.legalName],
    ['Anschrift', details.legalAddress],
    ['Vertreten durch', `${details.representative} (${details.role})`],
    ['E-Mail', details.email],
    ['Telefon', details.phone || '–'],
    ['Betriebsstätte', `${site.name} · BSNR ${site.bsnr}`],
  ].map(([label, value]) => `<tr><th>${escapeHtml(label)}</th><td>${escapeHtml(value)}</td></tr>`).join('');
  return `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Auftragsverarbeitungsvertrag ${escapeHtml(version)}</title>`
    + '<style>body{font:15px/1.5 sans-serif;margin:24px;color:#1d2a33}h1{font-size:20px}th{text-align:left;padding-right:16px;vertical-align:top}</style>'
    + `</head><body><h1>Vertrag zur Auftragsverarbeitung (Fassung ${escapeHtml(version)})</h1>`
    + (sandbox ? '<p><strong>Sandbox · nicht bindende Testfassung</strong></p>' : '')
    + `<table>${rows}</table>`
    + '<h2>§ 1 Gegenstand</h2><p>Ordalo verarbeitet im Auftrag der Praxis Kontaktdaten von Patientinnen und Patienten ausschließlich zum Versand der von der Praxis veranlassten Nachrichten.</p>'
    + '<h2>§ 2 Weisungen</h2><p>Die Verarbeitung erfolgt nur auf dokumentierte Weisung der Praxis.</p>'
    + '<h2>Anlage 1 · Technische und organisatorische Maßnahmen</h2><p>Verschlüsselte Übertragung, Protokollierung, Zugriff nur nach Bestätigung.</p>'
    + '</body></html>';
}

// A one-page PDF with the given lines in Helvetica (Latin-1 text), with a correct cross-reference
// table.
export function acceptancePdf(lines) {
  const text = lines.map((line, at) => {
    const safe = String(line).replace(/[\\()]/g, (character) => `\\${character}`);
    return `BT /F1 11 Tf 56 ${780 - at * 18} Td (${safe}) Tj ET`;
  }).join('\n');
  const stream = Buffer.from(text, 'latin1');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
  ];
  const parts = [Buffer.from('%PDF-1.4\n%\xe2\xe3\xcf\xd3\n', 'latin1')];
  const offsets = [];
  let length = parts[0].length;
  const push = (buffer) => {
    parts.push(buffer);
    length += buffer.length;
  };
  objects.forEach((body, at) => {
    offsets.push(length);
    push(Buffer.from(`${at + 1} 0 obj\n${body}\nendobj\n`, 'latin1'));
  });
  offsets.push(length);
  push(Buffer.concat([Buffer.from(`5 0 obj\n<< /Length ${stream.length} >>\nstream\n`, 'latin1'), stream, Buffer.from('\nendstream\nendobj\n', 'latin1')]));
  const xref = length;
  const entries = offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  push(Buffer.from(`xref\n0 ${offsets.length + 1}\n0000000000 65535 f \n${entries}trailer\n<< /Size ${offsets.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`, 'latin1'));
  return Buffer.concat(parts);
}
