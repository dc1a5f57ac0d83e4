// The published artwork in web/ as tools/web-artwork/prepare leaves it: the 22 icons byte for
// byte as Heroicons ships them, with their licence, and Inter as a variable TrueType font with
// both axes, its licence and a README whose digest is the file's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
const read = (path) => readFileSync(`${ROOT}${path}`);

const ICONS = [
  'squares-2x2', 'chat-bubble-left-right', 'document-text', 'calendar-days', 'clock',
  'cog-6-tooth', 'server-stack', 'paper-airplane', 'plus', 'arrow-left', 'chevron-down',
  'shield-check', 'trash', 'arrow-path', 'user-circle', 'code-bracket', 'pencil-square',
  'x-mark', 'envelope', 'bell', 'arrow-right-start-on-rectangle', 'credit-card',
];

// The axes of a TrueType font's fvar table: [{tag, min, default, max}].
function variationAxes(font) {
  const tables = font.readUInt16BE(4);
  for (let index = 0; index < tables; index += 1) {
    const record = 12 + index * 16;
    if (font.toString('latin1', record, record + 4) !== 'fvar') {
      continue;
    }
    const start = font.readUInt32BE(record + 8);
    const axesAt = start + font.readUInt16BE(start + 4);
    const count = font.readUInt16BE(start + 8);
    const size = font.readUInt16BE(start + 10);
    return Array.from({ length: count }, (_, axis) => {
      const at = axesAt + axis * size;
      const fixed = (offset) => font.readInt32BE(at + offset) / 65536;
      return { tag: font.toString('latin1', at, at + 4), min: fixed(4), default: fixed(8), max: fixed(12) };
    });
  }
  return [];
}

test('the icon folder holds exactly the 22 outline icons, unchanged, and the MIT licence', () => {
  const files = readdirSync(`${ROOT}web/icons`).filter((name) => name.endsWith('.svg')).sort();
  assert.deepEqual(files, ICONS.map((name) => `${name}.svg`).sort());
  for (const name of ICONS) {
    assert.ok(read(`web/icons/${name}.svg`).equals(read(`node_modules/heroicons/24/outline/${name}.svg`)), name);
    const svg = read(`web/icons/${name}.svg`).toString();
    assert.match(svg, /viewBox="0 0 24 24"/, name);
    assert.match(svg, /stroke-width="1.5"/, name);
  }
  assert.match(read('web/icons/LICENSE').toString(), /^MIT License/);
});

test('Inter is a variable TrueType font with optical size and weight', () => {
  const font = read('web/fonts/Inter-Variable.ttf');
  assert.equal(font.readUInt32BE(0), 0x00010000, 'TrueType outlines');
  assert.deepEqual(variationAxes(font), [
    { tag: 'opsz', min: 14, default: 14, max: 32 },
    { tag: 'wght', min: 100, default: 400, max: 900 },
  ]);
  assert.match(read('web/fonts/OFL.txt').toString(), /SIL Open Font License, Version 1\.1/);
  const digest = createHash('sha256').update(font).digest('hex').toUpperCase();
  const readme = read('web/fonts/README.txt').toString();
  assert.ok(readme.includes(digest), 'the README names the file\'s SHA-256');
  assert.match(readme, /opsz/);
  assert.match(readme, /400, 500, 600 and 700/);
});
