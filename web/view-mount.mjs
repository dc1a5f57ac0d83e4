// How a view's module mounts itself on the page that loads it: on the first of its roots that the
// page has, or on the root `create` makes where the page has none, with the page API, and, once
// the mount returned, that root marked `data-ready`: the mark the page tests and walks wait for.
// Without a page (node's tests of the view's modules), a root or, where the view needs it, the
// page API, nothing is mounted.
//
//   mountView(['backup-settings', 'settings-view'], (root, api) => mountBackups({ root, api }));
//   mountView(['invoices-view'], (root, api) => …, { create: (api) => ownView() });
import * as pageGlobals from './page-globals.mjs';

// The mount's result, or null when nothing was mounted.
// `create(api)` makes the root (a view that adds itself to the page) or gives null where the page
// has no place for it.
export function mountView(rootIds, mount, { needsApi = true, create = () => null } = {}) {
  if (typeof document === 'undefined') return null;
  const api = pageGlobals.api();
  if (needsApi && !api) return null;
  const root = rootIds.map((id) => document.getElementById(id)).find(Boolean) ?? create(api);
  if (!root) return null;
  const mounted = mount(root, api);
  root.dataset.ready = 'true';
  return mounted;
}
