// How a view's module mounts itself: on the first of its roots that the page has, with the page
// API where the view needs it, and the root marked ready only once the mount has returned, so
// that a test or walk waiting for the mark finds the view built.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { mountView } from '../../../web/view-mount.mjs';

const root = (id) => ({ id, dataset: {} });

function page({ roots, api }) {
  globalThis.window = api === undefined ? {} : { NORVI: api };
  globalThis.document = { getElementById: (id) => roots.find((candidate) => candidate.id === id) ?? null };
}

afterEach(() => {
  delete globalThis.window;
  delete globalThis.document;
});

const API = { ready: Promise.resolve() };
const CASES = [
  ['the first root the page has, with the API', { roots: [root('settings-view')], api: API }, {}, 'settings-view'],
  ['the own root before the fallback', { roots: [root('settings-view'), root('backup-settings')], api: API }, {}, 'backup-settings'],
  ['no root: nothing', { roots: [root('history-view')], api: API }, {}, null],
  ['no API where the view needs one: nothing', { roots: [root('backup-settings')] }, {}, null],
  ['no API where the view does without', { roots: [root('backup-settings')] }, { needsApi: false }, 'backup-settings'],
  ['no root: the one the view makes', { roots: [], api: API }, { create: 'made-view' }, 'made-view'],
  ['no root, and no place to make one: nothing', { roots: [], api: API }, { create: null }, null],
  ['a root on the page: none is made', { roots: [root('settings-view')], api: API }, { create: 'made-view' }, 'settings-view'],
  ['no API where the view needs one: none is made', { roots: [] }, { create: 'made-view' }, null],
];

// `create` in a case names the root the view makes (null: it finds no place); the made root joins
// the page's roots.
function optionsOf(setup, { create, ...options }) {
  if (create === undefined) return options;
  return {
    ...options,
    create: (api) => {
      assert.equal(api, setup.api);
      if (create === null) return null;
      const made = root(create);
      setup.roots.push(made);
      return made;
    },
  };
}

for (const [name, setup, options, mountedOn] of CASES) {
  test(`mount: ${name}`, () => {
    page(setup);
    const calls = [];
    const result = mountView(['backup-settings', 'settings-view'], (target, api) => {
      calls.push({ id: target.id, api, readyDuringMount: target.dataset.ready });
      return 'handle';
    }, optionsOf(setup, options));
    if (mountedOn === null) {
      assert.equal(result, null);
      assert.deepEqual(calls, []);
      assert.equal(setup.roots.some((candidate) => candidate.dataset.ready !== undefined), false);
      return;
    }
    assert.equal(result, 'handle');
    assert.deepEqual(calls, [{ id: mountedOn, api: setup.api, readyDuringMount: undefined }]);
    assert.deepEqual(setup.roots.filter((candidate) => candidate.dataset.ready === 'true').map((candidate) => candidate.id), [mountedOn]);
  });
}

test('mount: outside a page nothing is mounted', () => {
  assert.equal(mountView(['history-view'], () => assert.fail('mounted without a page')), null);
});
