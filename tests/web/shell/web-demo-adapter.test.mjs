// The browser preview: the workspace opened from a plain file server with "?demo=1" runs on the
// demo bridge's sample data; any other value of "demo" leaves the page as it is without the
// script; and where the desktop bridge exists (the browser host's, the product's own script) the
// demo never replaces it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage } from '../support/chromium.mjs';
import { startBrowserHost } from '../support/browser-host.mjs';
import { screenshot } from '../support/page-tools.mjs';

const WEB = fileURLToPath(new URL('../../../web/', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.pdf': 'application/pdf',
};

// A file server as any browser user might start one: no bridge, no policy header, just files.
function startFileServer() {
  const server = http.createServer(async (request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://files').pathname);
    const file = path.join(WEB, path.normalize(name));
    if (!file.startsWith(WEB)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}`,
      close: () => new Promise((done) => server.close(done)),
    }));
  });
}

let files;
let browser;
let page;

before(async () => {
  files = await startFileServer();
  ({ page, browser } = await openPage(files, 'about:blank', { bridge: false }));
});
after(async () => {
  await browser?.close();
  await files?.close();
});

const bridgeCall = (name, args) => page.evaluate(([name, args]) => window.__ORDALO__.core.invoke(name, args), [name, args]);

describe('the demo from a plain file server', () => {
  test('?demo=1 shows the workspace with the sample practice and user', async () => {
    await page.goto(`${files.url}/index.html?demo=1`);
    await page.waitForFunction(() => !document.body.classList.contains('auth-checking'));
    await page.evaluate(() => window.NORVI.ready);
    const shown = await page.evaluate(() => ({
      demo: document.body.classList.contains('web-demo-mode'),
      actor: window.NORVI.actor && { userId: window.NORVI.actor.userId, groupId: window.NORVI.actor.groupId },
      identity: window.NORVI.identity && { ...window.NORVI.identity },
      practice: window.NORVI.practiceName,
      account: document.querySelector('.sidebar-account-name')?.textContent ?? null,
      address: window.location.pathname,
    }));
    assert.deepEqual(shown, {
      demo: true,
      actor: { userId: 'demo-user', groupId: 'demo-group' },
      identity: { licenseId: 'NORVI-DEMO', epoch: 1 },
      practice: 'Praxis am Stadtpark',
      account: 'lena.hoffmann@praxis-stadtpark.example',
      address: '/index.html',
    });
    await page.click('.dashboard-toggle');
    await page.click('.nav-item[data-view="settings"]');
    await screenshot(page, 'demo-workspace');
  });

  test('the demo bridge answers from the sample data; unknown commands and paths answer null and {}', async () => {
    await page.goto(`${files.url}/index.html?demo=1`);
    assert.deepEqual(await bridgeCall('chart_status', {}), {
      authenticated: true,
      username: 'lena.hoffmann@praxis-stadtpark.example',
      userId: 'demo-user',
      groupId: 'demo-group',
      actor: { userId: 'demo-user', groupId: 'demo-group', siteId: 'demo-site', siteBsnr: null, username: 'lena.hoffmann@praxis-stadtpark.example' },
    });
    assert.equal((await bridgeCall('chart_status', { groupId: 'other' })).actor.groupId, 'other');
    const templates = await bridgeCall('connector_request', { path: '/v1/templates?group=demo-group', data: null });
    assert.deepEqual(templates.templates.map((template) => template.name), ['Terminerinnerung', 'Terminbestätigung']);
    assert.deepEqual(templates.tariff, { priceMilliEuro: 75, maxParts: 3 });
    assert.deepEqual(await bridgeCall('connector_request', { path: '/v1/t2med/tutorial', data: { version: 0, action: 'defer' } }), {});
    assert.equal(await bridgeCall('taskbar_status'), null);
    assert.equal(await bridgeCall('no_such_command', { x: 1 }), null);
    assert.deepEqual(await bridgeCall('desktop_status'),
      { version: 'Web-Demo', phase: 'development', message: 'Browser-Vorschau des aktuellen Ordalo-Clients' });
  });

  test('demo=0, demo=true or no demo at all: no bridge, no demo mode', async () => {
    for (const query of ['?demo=0', '?demo=true', '?demo=1x', '']) {
      await page.goto(`${files.url}/index.html${query}`);
      await page.evaluate(() => window.NORVI.ready);
      assert.deepEqual(await page.evaluate(() => ({
        bridge: '__ORDALO__' in window,
        demo: document.body.classList.contains('web-demo-mode'),
        actor: window.NORVI.actor ?? null,
      })), { bridge: false, demo: false, actor: null }, query);
    }
  });
});

test('inside the desktop app the real bridge stays, with ?demo=1 too', async () => {
  const host = await startBrowserHost({ assets: 'web' });
  // Without a T2med session the workspace leaves at once: for the start page, or for the login
  // page when an earlier test left a saved connection. What the workspace had when it left is
  // kept for the test in the session storage.
  const desktop = await openPage(host, 'about:blank', {
    prepare: (page) => page.addInitScript(() => {
      window.addEventListener('pagehide', () => {
        if (window.location.pathname !== '/index.html') return;
        sessionStorage.setItem('seen', JSON.stringify({
          demo: document.body.classList.contains('web-demo-mode'),
          desktopEvents: typeof window.__ORDALO__?.event?.listen === 'function',
        }));
      });
    }),
  });
  try {
    await desktop.page.goto(`${host.url}/index.html?demo=1`);
    await desktop.page.waitForURL((url) => /^\/(start|login)\.html$/.test(url.pathname));
    assert.deepEqual(JSON.parse(await desktop.page.evaluate(() => sessionStorage.getItem('seen'))),
      { demo: false, desktopEvents: true });
    const status = await desktop.page.evaluate(() => window.__ORDALO__.core.invoke('desktop_status'));
    assert.notEqual(status.version, 'Web-Demo');
  } finally {
    await desktop.browser.close();
    await host.close();
  }
});
