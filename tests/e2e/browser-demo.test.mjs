// The browser preview's address inside the real window: "index.html?demo=1" keeps the client's own
// bridge. The demo bridge would have answered a saved connection and a signed-in user and kept
// the workspace; the real one has no session here, so the workspace leaves it.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_ORIGIN, startWalk } from './support/webdriver.mjs';

let walk;
after(() => walk?.close());

test('index.html?demo=1 in the real window keeps the desktop bridge and leaves without a session', async () => {
  walk = await startWalk({ page: 'index.html?demo=1' });
  const left = await walk.waitFor(async () => {
    const url = await walk.url();
    return url.startsWith(`${APP_ORIGIN}/index.html`) ? null : url;
  }, { what: 'the workspace to leave for the start or login page' });
  assert.match(left, /\/(start|login)\.html$/);
  assert.deepEqual(await walk.execute(
    'return { events: typeof window.__ORDALO__?.event?.listen === "function", demo: document.body.classList.contains("web-demo-mode") }',
  ), { events: true, demo: false });
});
