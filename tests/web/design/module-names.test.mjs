// Every front-end module uses only names it defines, imports or the browser gives, and leaves none
// unused. A function moved out of a view's closure that still reads one of the closure's names
// passes node's import check and fails only when the page runs it; this finds it before.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { basename } from 'node:path';
import { ESLint } from 'eslint';
import globals from 'globals';

const WEB = fileURLToPath(new URL('../../../web/', import.meta.url));

const linter = new ESLint({
  cwd: WEB,
  overrideConfigFile: true,
  overrideConfig: {
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: globals.browser },
    rules: { 'no-undef': 'error', 'no-unused-vars': ['error', { args: 'none' }] },
  },
});

const problemsOf = (results) =>
  results.flatMap((result) => result.messages.map((m) => `${basename(result.filePath)}:${m.line}: ${m.message}`));

describe('the names of the front-end modules', () => {
  test('a name the module cannot reach and a name it leaves unused are both found', async () => {
    const source = 'export function drawn(list) {\n  const unused = 1;\n  return rows(list);\n}\n';
    assert.deepEqual(problemsOf(await linter.lintText(source, { filePath: `${WEB}moved.mjs` })), [
      "moved.mjs:2: 'unused' is assigned a value but never used.",
      "moved.mjs:3: 'rows' is not defined.",
    ]);
  });

  test('every module of web/ reaches each name it uses and uses each name it makes', async () => {
    const results = await linter.lintFiles(['*.mjs']);
    assert.equal(results.length, readdirSync(WEB).filter((name) => name.endsWith('.mjs')).length);
    assert.deepEqual(problemsOf(results), []);
  });
});
