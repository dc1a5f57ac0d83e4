// `:empty` is tested only on elements a selector has already narrowed down by its own tag, class,
// id or attribute (an :is() does not: WebKit tests :empty first). WebKit restyles the whole
// subtree of every element it tested for :empty whenever that element's children change; a
// selector that tested any element for :empty so made every row a long list draws restyle the
// list's body, in the real window about 12 ms a row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const WEB = fileURLToPath(new URL('../../../web/', import.meta.url));

// Every selector of the sheet's rules, one by one (a list split at its top-level commas).
function selectorsOf(text) {
  const selectors = [];
  let prelude = '';
  for (const character of text.replace(/\/\*[\s\S]*?\*\//g, '')) {
    if (character === '{') {
      if (!prelude.trim().startsWith('@')) selectors.push(...splitTopLevel(prelude, ','));
      prelude = '';
    } else if (character === '}' || character === ';') {
      prelude = '';
    } else {
      prelude += character;
    }
  }
  return selectors.map((selector) => selector.trim().replace(/\s+/g, ' ')).filter(Boolean);
}

// `text` cut at each `separator` outside brackets and parentheses.
function splitTopLevel(text, separator) {
  const parts = [''];
  let depth = 0;
  for (const character of text) {
    if ('([' .includes(character)) depth += 1;
    if (')]'.includes(character)) depth -= 1;
    if (depth === 0 && separator.includes(character)) parts.push('');
    else parts[parts.length - 1] += character;
  }
  return parts;
}

// The compounds that test :empty themselves (not inside :not() or :has()) and what stands in
// each before that test.
function emptyTestsOf(selector) {
  return splitTopLevel(selector.replace(/\s*([>+~])\s*/g, '$1'), ' >+~')
    .map((compound) => compound.replace(/:(?:not|has)\((?:[^()]|\([^()]*\))*\)/g, ''))
    .filter((compound) => compound.includes(':empty'))
    .map((compound) => compound.slice(0, compound.indexOf(':empty')));
}

const NARROWED = /^(?:[a-z][\w-]*|[.#[])/i;

const CASES = [
  ['.ui-notice:empty', true],
  ['#servers:empty', true],
  ['.settings-category > [id$="-settings"]:empty', true],
  ['.page-content > div:empty', true],
  ['.settings-content :is(.chart-help, .email-help):empty', false],
  ['#sms-dispatch-settings:not(:empty) + #sender-settings', true],
  ['.page-content > :empty:not(input, button)', false],
  ['.page-content > :not(input, button):empty', false],
  [':empty', false],
];

test('the check tells a narrowed :empty from a bare one', () => {
  for (const [selector, narrowed] of CASES) {
    assert.equal(emptyTestsOf(selector).every((before) => NARROWED.test(before)), narrowed, selector);
  }
});

test('every :empty of the style sheets tests only elements its selector has narrowed down', () => {
  const bare = readdirSync(WEB).filter((name) => name.endsWith('.css')).flatMap((name) =>
    selectorsOf(readFileSync(`${WEB}${name}`, 'utf8'))
      .filter((selector) => emptyTestsOf(selector).some((before) => !NARROWED.test(before)))
      .map((selector) => `${name}: ${selector}`));
  assert.deepEqual(bare, []);
});
