// The `hidden` attribute hides an element on every page whatever a later rule says: components
// of the design system (which set their own display, in a later cascade layer) given `hidden` on
// the start, login, workspace and gallery pages, in Chromium through the browser host.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from '../support/browser-host.mjs';
import { GALLERY_ASSETS, openGallery } from '../support/gallery.mjs';
import { startWorkspace } from '../support/workspace.mjs';

// Components that display themselves as flex, grid or inline-flex, each given `hidden`.
const COMPONENTS = [
  '<p class="ui-notice" data-tone="error">Hinweis</p>',
  '<span class="ui-status" data-tone="ready">Bereit</span>',
  '<button type="button" data-ui-variant="primary">Speichern</button>',
  '<button type="button" class="secondary">Abbrechen</button>',
  '<div class="ui-notice ui-panel-action" data-layout="wrap"><span>Text</span></div>',
  '<span class="ui-context-name">Praxis</span>',
];

// Puts the components, hidden, into each of the containers the page has, and answers which of
// them are displayed after all.
const shownHidden = (page, containers) => page.evaluate(([markup, selectors]) => {
  const shown = [];
  for (const selector of selectors) {
    const host = document.querySelector(selector);
    if (!host) {
      shown.push(`${selector} missing`);
      continue;
    }
    for (const html of markup) {
      const holder = document.createElement('template');
      holder.innerHTML = html;
      const node = holder.content.firstElementChild;
      node.hidden = true;
      host.append(node);
      if (getComputedStyle(node).display !== 'none') shown.push(`${selector} ${html}`);
      node.remove();
    }
  }
  return shown;
}, [COMPONENTS, containers]);

let workspace;
let galleryHost;

before(async () => {
  workspace = await startWorkspace({ context: { viewport: { width: 1280, height: 900 } } });
  galleryHost = await startBrowserHost({ assets: GALLERY_ASSETS });
});
after(async () => {
  await workspace?.close();
  await galleryHost?.close();
});

test('start, login and the workspace in both window modes', async () => {
  const { page } = workspace;
  // startWorkspace leaves the start page open, its start routine settled.
  assert.deepEqual(await shownHidden(page, ['#startup', '#startup .card', '#manual-server']), [], 'start page');
  await page.goto(`${workspace.url}/login.html`);
  await page.evaluate(() => window.NORVILogin);
  assert.deepEqual(await shownHidden(page, ['.login-content', '#login', '.field']), [], 'login page');
  await workspace.finishTour();
  const workspaceHosts = ['.practice-switcher', '.sidebar-footer', '.topbar', '#overview-view', '#settings-connection',
    '#server-settings', '#backup-settings', '#consent-settings', '#patients-view'];
  for (const query of ['', '?mode=dashboard']) {
    await workspace.open(query);
    assert.deepEqual(await shownHidden(page, workspaceHosts), [], `workspace ${query || 'compose mode'}`);
  }
  workspace.tripwire.assertClean();
});

test('the component gallery in both window modes', async () => {
  for (const mode of ['dashboard', 'compose']) {
    const gallery = await openGallery(galleryHost, { mode });
    try {
      assert.deepEqual(await shownHidden(gallery.page, ['main', '.sidebar', '.app-shell']), [], mode);
    } finally {
      await gallery.browser.close();
    }
  }
});
