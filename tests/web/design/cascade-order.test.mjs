// The style sheets keep one cascade order: the first sheet of every page names all layers once,
// every rule stands in a layer (its own block, or the layer its sheet is imported into) and wins
// by that order rather than by stacked selectors, one rule keeps `[hidden]` hidden, each
// `!important` says why, and every page links its sheets in the head.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const WEB = fileURLToPath(new URL('../../../web/', import.meta.url));
const sheets = readdirSync(WEB).filter((name) => name.endsWith('.css'))
  .map((name) => ({ name, text: readFileSync(`${WEB}${name}`, 'utf8') }));
const withoutComments = (text) => text.replace(/\/\*[\s\S]*?\*\//g, '');

// Sheets another sheet imports into a layer (`@import url("./x.css") layer(name)`).
const importedIntoLayer = new Set(sheets.flatMap(({ text }) =>
  [...text.matchAll(/@import url\("\.\/([^"]+)"\) layer\(/g)].map((found) => found[1])));

// Each block of declarations: its selector, and whether an enclosing block is an `@layer`.
function rulesOf(text) {
  const rules = [];
  const open = [];
  let prelude = '';
  for (const character of withoutComments(text)) {
    if (character === '{') {
      open.push(prelude.trim());
      prelude = '';
    } else if (character === '}') {
      const selector = open.pop();
      const inLayer = open.some((enclosing) => enclosing.startsWith('@layer'));
      if (!selector.startsWith('@')) rules.push({ selector, inLayer });
      prelude = '';
    } else if (character === ';') {
      prelude = '';
    } else {
      prelude += character;
    }
  }
  return rules;
}

// A selector without its :not(…) and :has(…) groups, which only test an element's neighbours.
function ownParts(selector) {
  let rest = selector;
  let shorter = rest.replace(/:(?:not|has)\([^()]*\)/g, '');
  while (shorter !== rest) {
    rest = shorter;
    shorter = rest.replace(/:(?:not|has)\([^()]*\)/g, '');
  }
  return rest;
}

test('the first sheet names every layer once, and no other sheet names an order', () => {
  const orders = sheets.flatMap(({ name, text }) =>
    [...withoutComments(text).matchAll(/@layer\s+([\w-]+(?:\s*,\s*[\w-]+)+)\s*;/g)].map((found) => [name, found[1]]));
  assert.deepEqual(orders.map(([name]) => name), ['dropdowns.css']);
  const declared = orders[0][1].split(',').map((layer) => layer.trim());
  const used = new Set(sheets.flatMap(({ text }) =>
    [...text.matchAll(/@layer\s+([\w-]+)\s*\{|layer\(([\w-]+)\)/g)].map((found) => found[1] ?? found[2])));
  assert.deepEqual([...used].filter((layer) => !declared.includes(layer)), [], 'layers used but not declared');
  for (const page of ['index.html', 'login.html', 'start.html', 'setup.html', 'practice-setup.html']) {
    const first = /<link rel="stylesheet" href="\.\/([^"]+)">/.exec(readFileSync(`${WEB}${page}`, 'utf8'))[1];
    assert.match(readFileSync(`${WEB}${first}`, 'utf8'), /^@import url\("\.\/dropdowns\.css"\);$/m, `${page} loads ${first} first`);
  }
});

test('every rule stands in a layer', () => {
  const outside = sheets.filter(({ name }) => !importedIntoLayer.has(name))
    .flatMap(({ name, text }) => rulesOf(text).filter((rule) => !rule.inLayer).map((rule) => `${name}: ${rule.selector}`));
  assert.deepEqual(outside, []);
});

test('one rule keeps [hidden] hidden, and no selector stacks html:root body', () => {
  const patches = sheets.flatMap(({ name, text }) =>
    rulesOf(text).filter((rule) => ownParts(rule.selector).includes('[hidden]')).map(() => name));
  assert.deepEqual(patches, ['dropdowns.css']);
  assert.deepEqual(sheets.filter(({ text }) => /html:root/.test(withoutComments(text))).map(({ name }) => name), []);
});

test('each !important follows a comment that says why', () => {
  const unexplained = sheets.flatMap(({ name, text }) =>
    [...text.matchAll(/!important/g)].filter((found) => {
      const before = text.slice(0, found.index);
      const comment = before.slice(before.lastIndexOf('/*'));
      return !/^\/\*\s*Important:/.test(comment);
    }).map((found) => `${name}:${text.slice(0, found.index).split('\n').length}`));
  assert.deepEqual(unexplained, []);
});

test('every page links its sheets in the head', () => {
  const pages = readdirSync(WEB).filter((name) => name.endsWith('.html'));
  const late = pages.filter((page) => /<\/head>[\s\S]*<link rel="stylesheet"/.test(readFileSync(`${WEB}${page}`, 'utf8')));
  assert.deepEqual(late, []);
});
