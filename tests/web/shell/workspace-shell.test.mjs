// The workspace page in Chromium through the browser host, signed in against the practice-server
// simulator; the host's real dispatcher answers `set_desktop_mode` and records the window. The
// two window modes, switching views, the page headers of the dashboard views, the draft guards
// and the GDT hand-over to the composer.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from '../support/chromium.mjs';
import { answerCommand, resetCommands, screenshot } from '../support/page-tools.mjs';
import { startWorkspace } from '../support/workspace.mjs';

const DASHBOARD_WINDOW = { width: 1200, height: 820 };

let workspace;
let page;
let tripwire;
// The `dashboard` argument of every set_desktop_mode call the page sent, in order.
let modeCalls = [];

before(async () => {
  workspace = await startWorkspace({ context: { viewport: DASHBOARD_WINDOW } });
  ({ page, tripwire } = workspace);
  page.on('request', (request) => {
    if (request.url().endsWith('/__bridge/invoke') && request.postDataJSON()?.name === 'set_desktop_mode') {
      modeCalls.push(request.postDataJSON().args.dashboard);
    }
  });
});
afterEach(() => tripwire.assertClean());
after(() => workspace?.close());

async function openWorkspace(query = '?mode=dashboard') {
  resetCommands(page);
  await workspace.open(query);
  await settle();
  modeCalls = [];
}

// Waits until the calls the page sent so far have reached the host.
const settle = () => page.waitForLoadState('networkidle');

const frame = () =>
  page.evaluate(() => ({
    // The window mode; the session hub adds classes of the workspace kind beside it.
    body: ['compose-mode', 'dashboard-mode'].filter((mode) => document.body.classList.contains(mode)).join(' '),
    active: Array.from(document.querySelectorAll('.view.active-view'), (view) => view.id),
    label: document.getElementById('page-label').textContent,
    title: document.title,
    current: Array.from(document.querySelectorAll('.nav-item[aria-current="page"]'), (item) => item.dataset.view),
    focused: document.activeElement?.textContent ?? null,
  }));

// The host's record of its windows, asked from inside the page (the host lives in the
// simulator's network namespace).
const hostWindows = () => page.evaluate(() => fetch('/__host/windows').then((response) => response.json()));

const show = (name) => page.evaluate((view) => window.showView(view), name);

describe('window modes and views', () => {
  test('the dashboard address opens the overview and sizes the window once', async () => {
    await workspace.open('?mode=dashboard');
    await settle();
    const { focused, ...shown } = await frame();
    assert.deepEqual(shown, {
      body: 'dashboard-mode',
      active: ['overview-view'],
      label: 'Übersicht',
      title: 'Ordalo · Übersicht',
      current: ['overview'],
    });
    const [main] = (await hostWindows()).filter((window) => window.label === 'main');
    assert.deepEqual(main.size, { width: 1200, height: 820 });
    assert.deepEqual(main.minSize, { width: 800, height: 600 });
    await screenshot(page, 'workspace-overview');
  });

  test('one request per change of mode, none while the mode stays', async () => {
    await openWorkspace();
    assert.equal(await show('settings'), true);
    assert.equal(await show('overview'), true);
    await show('send');
    await show('send');
    await settle();
    assert.deepEqual(modeCalls, [false]);
    const { focused, ...shown } = await frame();
    assert.deepEqual(shown, {
      body: 'compose-mode',
      active: ['send-view'],
      label: 'Nachricht',
      title: 'Ordalo · Nachricht',
      current: [],
    });
    const [main] = (await hostWindows()).filter((window) => window.label === 'main');
    assert.deepEqual([main.size, main.minSize], [{ width: 680, height: 820 }, { width: 560, height: 680 }]);

    await page.click('.dashboard-toggle');
    await settle();
    assert.deepEqual(modeCalls, [false, true]);
    assert.deepEqual((await frame()).active, ['overview-view']);
  });

  test('names that are no view here change nothing', async () => {
    await openWorkspace();
    await show('settings');
    const before = await frame();
    // Unknown names, one of them a member every object has.
    for (const name of ['unknown', 'toString', 42]) {
      assert.equal(await show(name), false, String(name));
    }
    await settle();
    assert.deepEqual(await frame(), before);
    assert.deepEqual(modeCalls, []);
  });

  test('the sidebar, the cards and the shortcut switch views through the global', async () => {
    await openWorkspace();
    await page.click('#overview-view .cockpit-rate a.cockpit-link');
    assert.deepEqual((await frame()).current, ['history']);
    await page.click('.nav-item[data-view="overview"]');
    assert.deepEqual((await frame()).active, ['overview-view']);
    await page.click('.nav-item[data-view="settings"]');
    assert.deepEqual((await frame()).active, ['settings-view']);
    // The shortcut back to the message window stands in the active view's header.
    assert.equal(await page.$eval('.dashboard-message-action', (button) => button.closest('.view')?.id), 'settings-view');
    await page.click('.dashboard-message-action');
    await settle();
    assert.deepEqual(modeCalls, [false]);
    assert.equal((await frame()).body, 'compose-mode');
    await screenshot(page, 'workspace-compose');

    // A wrapper installed later (the session hub's view gate) sees every click.
    await page.evaluate(() => {
      const shown = window.showView;
      window.gated = [];
      window.showView = (name, ...rest) => {
        window.gated.push(name);
        return name === 'settings' ? false : shown(name, ...rest);
      };
    });
    await page.click('.dashboard-toggle');
    await page.click('.nav-item[data-view="settings"]');
    assert.deepEqual(await page.evaluate(() => window.gated), ['overview', 'settings']);
    assert.deepEqual((await frame()).active, ['overview-view']);
  });

  test('a window that cannot be resized keeps the mode and says so on the page label', async () => {
    await openWorkspace();
    await answerCommand(page, 'set_desktop_mode', { error: 'Fenstergröße nicht geändert.' });
    await show('send');
    await settle();
    assert.equal((await frame()).body, 'compose-mode');
    assert.equal(await page.getAttribute('#page-label', 'title'), 'Fenstergröße konnte nicht geändert werden. Fenster manuell anpassen.');
  });

  test('the plain address opens the composer and sets the compose window', async () => {
    const sent = [];
    const listener = (request) => {
      if (request.url().endsWith('/__bridge/invoke') && request.postDataJSON()?.name === 'set_desktop_mode') {
        sent.push(request.postDataJSON().args);
      }
    };
    // The last test's answer to set_desktop_mode would keep the call from the host.
    resetCommands(page);
    page.on('request', listener);
    await workspace.open('');
    await settle();
    page.off('request', listener);
    assert.deepEqual(sent, [{ dashboard: false }]);
    const { body, active, title } = await frame();
    assert.deepEqual([body, active, title], ['compose-mode', ['send-view'], 'Ordalo · Nachricht']);
    // The top bar shows the sidebar's mark in place of the placeholder icon.
    assert.equal(await page.$$eval('.topbar .brand-mark img, .topbar .mini-mark', (marks) => marks.length), 1);
  });
});

// A sync that keeps writing would keep the observer and the page busy for ever; the limit turns
// that into a failure.
describe('page headers', { timeout: 180_000 }, () => {
  // A dashboard view of a later part, built here from its markup and mounted as such a view does.
  async function mountProbe({ statuses = [], statusIsNotice = false } = {}) {
    await openWorkspace();
    return page.evaluate(({ statuses, statusIsNotice }) => {
      const view = document.createElement('section');
      view.className = 'view';
      view.id = 'probe-view';
      view.innerHTML = `
        <div class="page-intro"><div><h1>Probe</h1><p class="intro-copy">Eine Beschreibung.</p></div><span></span></div>
        <div class="probe-tabs"><button type="button">Alle</button></div>
        <div class="probe-actions page-actions">
          <button type="button" aria-label="Liste AKTUALISIEREN">↻</button>
          <button type="button">Neu laden</button>
          <button type="button">Speichern</button>
        </div>
        <div class="probe-panel"><p class="probe-notice">Hinweis</p></div>
        <div class="probe-body">Inhalt</div>`;
      document.querySelector('.main-content').append(view);
      const made = statuses.map(({ text, tone, hidden }) => {
        const status = document.createElement('p');
        status.textContent = text;
        if (tone) {
          status.dataset.tone = tone;
        }
        status.hidden = Boolean(hidden);
        view.append(status);
        return status;
      });
      window.probeStatuses = made;
      const panel = view.querySelector('.probe-panel');
      window.NORVIPageHeader.mount(view, {
        tabs: view.querySelector('.probe-tabs'),
        actions: [view.querySelector('.probe-actions')],
        status: made.map((element) => ({ element })),
        notices: [{ element: view.querySelector('.probe-notice'), panel }],
        content: [view.querySelector('.probe-body')],
        statusIsNotice: statusIsNotice ? (element) => element.dataset.tone === 'success' : undefined,
      });
      return null;
    }, { statuses, statusIsNotice });
  }

  // Where each status stands: "status", "notice" or "hidden".
  const statusPlaces = () =>
    page.evaluate(() =>
      window.probeStatuses.map((status) => {
        const holder = status.parentElement;
        if (holder.hidden) {
          return 'hidden';
        }
        return holder.classList.contains('page-status-entry') ? 'status' : 'notice';
      }),
    );

  const fallbackShown = () => page.$eval('#probe-view .page-status-fallback', (fallback) => !fallback.hidden);

  test('statuses longer than 120 characters, warnings and errors become notices', async () => {
    await mountProbe({
      statuses: [
        { text: 'x'.repeat(120) },
        { text: 'x'.repeat(121) },
        { text: 'Gespeichert', tone: 'success' },
        { text: 'Fehlgeschlagen', tone: 'error' },
        { text: 'Achtung', tone: 'warning' },
        { text: 'Verborgen', hidden: true },
      ],
    });
    assert.deepEqual(await statusPlaces(), ['status', 'notice', 'status', 'notice', 'notice', 'hidden']);
    assert.equal(await fallbackShown(), false);
    assert.equal(await page.$eval('#probe-view .page-notices', (area) => area.hidden), false);
  });

  test('a view\'s own rule may show a success status as a notice', async () => {
    await mountProbe({ statuses: [{ text: 'Gespeichert', tone: 'success' }], statusIsNotice: true });
    assert.deepEqual(await statusPlaces(), ['notice']);
  });

  test('"Stand: —" shows while every status is hidden or empty, and the sync settles', async () => {
    await mountProbe({ statuses: [{ text: '' }, { text: 'Verborgen', hidden: true }] });
    assert.equal(await fallbackShown(), true);
    // Counts the mutations of the probe view after one change; a sync that wrote on every run
    // would never stop. (Other views refresh on their own clocks.)
    const records = await page.evaluate(async () => {
      let count = 0;
      const watcher = new MutationObserver((list) => {
        count += list.length;
      });
      watcher.observe(document.getElementById('probe-view'), { subtree: true, childList: true, attributes: true, characterData: true });
      window.probeStatuses[0].textContent = 'Stand: heute, 09:12';
      const frames = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 50)));
      await frames();
      const afterChange = count;
      await frames();
      await frames();
      watcher.disconnect();
      return { afterChange, later: count };
    });
    assert.ok(records.afterChange > 0);
    assert.equal(records.later, records.afterChange, 'no writes once the header is in step');
    assert.equal(await fallbackShown(), false);

    await page.evaluate(() => {
      window.probeStatuses[0].hidden = true;
    });
    await page.waitForFunction(() => !document.querySelector('#probe-view .page-status-fallback').hidden === true);
  });

  test('refresh buttons end their row, hidden panels hide their notices, and the slots keep their order', async () => {
    await mountProbe();
    const layout = await page.evaluate(() => {
      const view = document.getElementById('probe-view');
      return {
        root: Array.from(view.children, (child) => child.className),
        controls: Array.from(view.querySelectorAll('.page-action-controls button'), (button) => [
          button.textContent,
          button.classList.contains('page-refresh-action'),
        ]),
        group: view.querySelector('.page-action-group > *').className,
        header: [view.querySelector('.page-header h1').textContent, view.querySelector('.page-header .intro-copy').textContent],
        shortcut: Boolean(view.querySelector('.page-header-shortcut')),
        notice: !view.querySelector('.probe-notice').parentElement.hidden,
        content: view.querySelector('.page-content').textContent.trim(),
      };
    });
    assert.deepEqual(layout.root, ['page-intro page-header', 'probe-tabs page-tabs', 'page-actions', 'page-notices', 'page-content']);
    assert.deepEqual(layout.controls, [['Speichern', false], ['↻', true], ['Neu laden', true]]);
    assert.equal(layout.group, 'probe-actions page-tab-actions');
    assert.deepEqual(layout.header, ['Probe', 'Eine Beschreibung.']);
    assert.equal(layout.shortcut, true);
    assert.equal(layout.notice, true);
    assert.equal(layout.content, 'Inhalt');

    await page.evaluate(() => {
      document.querySelector('#probe-view .probe-panel').hidden = true;
    });
    await page.waitForFunction(() => document.querySelector('#probe-view .page-notices').hidden);
  });

  test('mounting the same view twice leaves one action bar, notice area and content area', async () => {
    await mountProbe({ statuses: [{ text: 'Stand: jetzt' }] });
    const counts = await page.evaluate(() => {
      const view = document.getElementById('probe-view');
      window.NORVIPageHeader.mount(view, {
        tabs: view.querySelector('.probe-tabs'),
        actions: [view.querySelector('.probe-actions')],
        status: window.probeStatuses,
        notices: [{ element: view.querySelector('.probe-notice'), panel: view.querySelector('.probe-panel') }],
        content: [],
      });
      const count = (selector) => view.querySelectorAll(selector).length;
      return [count('.page-actions:not(.page-tab-actions)'), count('.page-notices'), count('.page-content'),
        view.querySelector('.page-content').textContent.trim(), count('.page-status-entry')];
    });
    assert.deepEqual(counts, [1, 1, 1, 'Inhalt', 1]);
  });

  test('a view without a page header is left alone', async () => {
    await openWorkspace();
    const outcome = await page.evaluate(() => {
      const view = document.createElement('section');
      view.className = 'view';
      view.innerHTML = '<p>Nur Inhalt</p>';
      document.querySelector('.main-content').append(view);
      const record = window.NORVIPageHeader.mount(view, { content: [] });
      return [record === undefined, view.className, view.innerHTML];
    });
    assert.deepEqual(outcome, [true, 'view', '<p>Nur Inhalt</p>']);
  });

  test('an empty history intro gets the history\'s description; others stay empty', async () => {
    await openWorkspace();
    // The send history's own intro leaves its description empty; a later view's intro beside it.
    const texts = await page.evaluate(async () => {
      const view = document.createElement('section');
      view.className = 'view';
      view.id = 'later-view';
      view.innerHTML = '<div class="page-intro"><h1>Titel</h1></div>';
      document.querySelector('.main-content').append(view);
      await new Promise((resolve) => setTimeout(resolve));
      return Array.from(document.querySelectorAll('#history-view .intro-copy, #later-view .intro-copy'), (copy) => copy.textContent);
    });
    assert.deepEqual(texts, ['Gesendete Nachrichten suchen und Versanddetails prüfen.', '']);
  });
});

describe('draft guards and the GDT hand-over', () => {
  // A composer as the composer module builds it, inside the compose view.
  async function withComposer() {
    await openWorkspace();
    await page.evaluate(() => {
      document.getElementById('send-view').innerHTML =
        '<h1>SMS schreiben</h1><div class="ad-composer"><textarea disabled></textarea><textarea></textarea></div>';
    });
  }

  const hand = (detail) =>
    page.evaluate((detail) => {
      window.dispatchEvent(detail === undefined ? new Event('norvi:gdt-open') : new CustomEvent('norvi:gdt-open', { detail }));
    }, detail);

  const where = () =>
    page.evaluate(() => ({
      active: document.querySelector('.view.active-view').id,
      focus: document.activeElement.tagName,
      enabledEditor: document.activeElement === document.querySelectorAll('.ad-composer textarea')[1],
    }));

  test('the composer\'s hand-over focuses the first enabled editor', async () => {
    await withComposer();
    await hand({ focusEditor: true });
    assert.deepEqual(await where(), { active: 'send-view', focus: 'TEXTAREA', enabledEditor: true });
    await settle();
    assert.deepEqual(modeCalls, [false]);
  });

  test('the hub\'s hand-over without detail focuses the heading only', async () => {
    await withComposer();
    await hand();
    assert.deepEqual(await where(), { active: 'send-view', focus: 'H1', enabledEditor: false });
  });

  test('an unsaved draft keeps the focus out of the editor', async () => {
    await withComposer();
    await page.evaluate(() => {
      window.NORVIDrafts.register('reminders', () => false);
      window.NORVIDrafts.register('invoices', () => true);
    });
    await hand({ focusEditor: true });
    assert.deepEqual(await where(), { active: 'send-view', focus: 'H1', enabledEditor: false });
  });

  test('an open dialog keeps the focus where it is', async () => {
    await withComposer();
    await page.evaluate(() => {
      const dialog = document.createElement('dialog');
      dialog.innerHTML = '<button type="button">OK</button>';
      document.body.append(dialog);
      dialog.showModal();
    });
    await hand({ focusEditor: true });
    assert.deepEqual(await where(), { active: 'send-view', focus: 'BUTTON', enabledEditor: false });
  });

  test('blocked() is true for a true or throwing check; a later registration replaces an earlier one', async () => {
    await openWorkspace();
    const outcomes = await page.evaluate(() => {
      const drafts = window.NORVIDrafts;
      const seen = [drafts.blocked()];
      drafts.register('email', () => {
        throw new Error('kaputt');
      });
      seen.push(drafts.blocked());
      drafts.register('email', () => 0);
      seen.push(drafts.blocked());
      drafts.register('recall-templates', () => 'ungespeichert');
      seen.push(drafts.blocked());
      seen.push(Object.isFrozen(drafts) && Object.isFrozen(window.NORVIPageHeader));
      return seen;
    });
    assert.deepEqual(outcomes, [false, true, false, true, true]);
  });
});

test('without the desktop bridge the page asks for no window size', async () => {
  const plain = await openPage(workspace.practice, 'index.html', { bridge: false });
  try {
    await plain.page.waitForLoadState('networkidle');
    const state = await plain.page.evaluate(() => [document.body.className, document.querySelector('.active-view').id]);
    assert.deepEqual(state, ['compose-mode', 'send-view']);
  } finally {
    await plain.browser.close();
  }
});
