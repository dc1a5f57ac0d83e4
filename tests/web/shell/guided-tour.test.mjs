// The guided tour in the signed-in workspace (browser host, simulator): the help button, the
// blockers, the offer and its "Später", the thirteen steps with the state kept on the simulated
// practice server, and the return to where the user was. The views of later subsystems (their
// headings, the credit view, the composer) and the finished practice start are what their own
// modules will render; where a test needs them, `openFresh({ laterViews: true })` puts them in place.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot } from '../support/page-tools.mjs';
import { until } from '../support/until.mjs';
import { USER, allAvailable, practiceScenario, standInsForLaterViews, startWorkspace } from '../support/workspace.mjs';

const TOUR = '/v1/t2med/tutorial';
const NOTE = {
  saves: 'Nur „Später“, „Überspringen“ oder „Fertig“ speichern Ihren Tourstatus.',
  repeat: 'Sie wiederholen die bereits abgeschlossene Tour. Ihr Abschluss bleibt erhalten.',
};
const UNCONFIRMED = 'Der Tourstatus wurde nicht bestätigt. Es wird nichts automatisch erneut gesendet. Schließen Sie die Tour; beim nächsten Verbinden wird der gespeicherte Stand geprüft.';
const MISSING = 'Dieser Bereich ist noch nicht verfügbar. Sie können zurückgehen, die Tour schließen oder den Bereich erneut prüfen.';

let workspace;
let page;

before(async () => {
  workspace = await startWorkspace({
    prepare: async (page) => {
      await standInsForLaterViews(page, { practiceStart: false });
      await laterViewsOnNextLoads(page);
    },
    context: { viewport: { width: 1200, height: 820 } },
  });
  ({ page } = workspace);
});
after(() => workspace?.close());

// A fresh practice server state (every tour state "new"), then the workspace, with the views of
// later subsystems in place when asked. The tour waits for the practice start panel, which
// answers only in the practice-wide workspace (a server without practice choices); a user without
// the personal practice access works there with the practice start still open.
async function openFresh({ capabilities = allAvailable(), practiceStartOpen = false, laterViews = false, query = '?mode=dashboard' } = {}) {
  await workspace.practice.loadScenario({
    ...practiceScenario(capabilities),
    reportsPracticeChoices: false,
    tutorials: { offer: true },
    ...(practiceStartOpen ? { onboarding: { practices: { praxis_linde: { withoutAccess: [USER.userId] } } } } : {}),
  });
  await markRequests();
  await page.evaluate((views) => {
    if (views) sessionStorage.setItem('later-views', 'true');
    else sessionStorage.removeItem('later-views');
  }, laterViews);
  await workspace.open(query);
}

// The views and side-menu entries of later subsystems, as their modules will render them, for the
// loads that ask for them: put in while the page is parsed, so that the workspace's own scripts
// wire them as their own.
async function laterViewsOnNextLoads(page) {
  await page.addInitScript(() => {
    if (window.location.protocol === 'about:' || sessionStorage.getItem('later-views') !== 'true') return;
    const VIEWS = [['rules', 'Terminerinnerungen'], ['templates', 'Vorlagen'], ['recalls', 'Recalls'], ['invoices', 'Rechnungen']];
    const make = (tag, props, ...children) => {
      const node = Object.assign(document.createElement(tag), props);
      node.append(...children);
      return node;
    };
    const done = { nav: false, views: false };
    const observer = new MutationObserver(() => {
      const settingsEntry = document.querySelector('.nav-stack [data-view="settings"]');
      if (!done.nav && settingsEntry) {
        done.nav = true;
        for (const [view, label] of VIEWS) {
          const entry = make('button', { type: 'button', className: 'nav-item', textContent: label, title: label });
          entry.dataset.view = view;
          settingsEntry.before(entry);
        }
      }
      const overview = document.getElementById('overview-view');
      if (!done.views && overview && document.getElementById('settings-view')) {
        done.views = true;
        for (const [view, label] of VIEWS.slice().reverse()) {
          overview.after(make('section', { id: `${view}-view`, className: 'view' },
            make('div', { className: 'page-intro' }, make('h1', { textContent: label }))));
        }
      }
      if (done.nav && done.views) observer.disconnect();
    });
    observer.observe(document, { childList: true, subtree: true });
  });
}

const card = () => page.evaluate(() => {
  const dialog = document.querySelector('dialog.nv-tour-dialog[open]');
  if (!dialog) return null;
  const text = (selector) => dialog.querySelector(selector)?.textContent ?? null;
  return {
    progress: text('.nv-tour-progress'),
    title: text('#nv-tour-title'),
    note: text('.nv-tour-note'),
    status: text('.nv-tour-status'),
    buttons: Array.from(dialog.querySelectorAll('.nv-tour-actions button'), (button) => button.textContent + (button.disabled ? ' (aus)' : '')),
  };
});
// The tour requests the simulator received since the last `markRequests`.
let mark = 0;
const markRequests = async () => {
  mark = (await workspace.practice.requests()).length;
};
const tourRequests = async () => (await workspace.practice.requests()).slice(mark)
  .filter((request) => request.path === TOUR)
  .map((request) => [request.method, request.body ? JSON.parse(request.body) : null]);
// The help button refuses to start the tour while the page is busy by the tour's own rules: an open
// dialog or popover, text in the composer, a visible mark of unsaved or running work, or a view,
// shown or not, whose draft check holds it back, as the views' checks do while they read their data
// after the page has opened (typed fields and the navigation's own check play no part here). The
// reminder view registers its check only once its modules have loaded, and marks itself ready then.
const untilPageIdle = async () => {
  // The page's own checks (page-checks.mjs), imported first: waitForFunction takes a promise for a yes.
  const checks = await page.evaluateHandle(() => import(new URL('page-checks.mjs', window.location.href).href));
  await page.waitForFunction((checks) =>
    document.querySelector('#rules-view[data-ready="true"]') !== null && window.NORVIDrafts.blocked() === false &&
    !document.querySelector('dialog[open], [aria-modal="true"]') && !checks.popoverOpen() && !checks.composeText() &&
    !checks.pageMarksWork([document.querySelector('.nv-tour-help')]), checks);
  await checks.dispose();
};
const waitForStep = (number) => page.waitForFunction((number) => {
  const dialog = document.querySelector('dialog.nv-tour-dialog[open]');
  return dialog?.querySelector('.nv-tour-progress').textContent === `Schritt ${number} von 13` &&
    !dialog.querySelector('.nv-tour-primary').disabled;
}, number);
const help = () => page.evaluate(() => {
  const button = document.querySelector('.sidebar-footer .nv-tour-help');
  const note = document.getElementById('sidebar-tour-lock');
  return {
    shown: !button.hidden,
    action: button.querySelector('.nv-tour-help-action').textContent,
    label: button.getAttribute('aria-label'),
    disabled: button.getAttribute('aria-disabled'),
    note: note.hidden ? null : note.textContent,
  };
});

describe('the help button', () => {
  test('follows the capability "tour" and the practice start', async () => {
    await openFresh({ capabilities: allAvailable({ tour: { state: 'unavailable', reason: 'multi_practice_feature_unavailable' } }) });
    assert.deepEqual(await help(), {
      shown: true,
      action: 'Tour starten',
      label: 'Hilfe: Tour starten',
      disabled: 'true',
      note: 'Tour starten ist für diese Praxis noch nicht verfügbar.',
    });
    await page.click('.nv-tour-help', { force: true });
    assert.equal(await card(), null, 'a locked button starts nothing');

    await openFresh({ practiceStartOpen: true, laterViews: true });
    assert.deepEqual(await help(), { shown: true, action: 'Einrichtungshilfe', label: 'Hilfe: Einrichtungshilfe', disabled: null, note: null });
    await untilPageIdle();
    await page.click('.nv-tour-help');
    const setup = page.locator('dialog.nv-dialog.nv-setup-help[open]');
    await setup.waitFor();
    assert.deepEqual(await setup.locator('.nv-dialog-summary dt').allTextContents(), ['1. Praxiszugang & AVV', '2. Einrichtung abschließen']);
    await screenshot(page, 'tour-setup-help');
    await setup.locator('.nv-dialog-primary').click();
    await page.waitForFunction(() => document.activeElement?.matches('#live-onboarding h2'));
    assert.equal(await page.evaluate(() => document.getElementById('billing-view').classList.contains('active-view')), true);

    // The tour waits for the practice start panel's answer.
    await openFresh();
    await page.waitForFunction(() => document.querySelector('.sidebar-footer .nv-tour-help-action')?.textContent === 'Tour starten');
  });
});

describe('the offer', () => {
  test('text in the composer blocks the offer and the help button', async () => {
    await workspace.practice.loadScenario({ ...practiceScenario(), reportsPracticeChoices: false, tutorials: { offer: true } });
    await markRequests();
    await page.evaluate(() => sessionStorage.setItem('draft', 'Guten Tag'));
    // The draft stays out of the later tests, whatever this one meets.
    try {
      await workspace.open('?mode=dashboard');
      await page.waitForFunction(() => document.querySelector('.nv-tour-help') && !document.querySelector('.nv-tour-help').hidden);
      await until(async () => (await tourRequests()).some(([method]) => method === 'GET'), 'the state read');
      assert.equal(await card(), null, 'no offer over a draft');
      await page.click('.nv-tour-help');
      const alert = page.locator('dialog.nv-dialog[open]');
      await alert.waitFor();
      assert.equal(await alert.locator('#nv-dialog-title').textContent(), 'Bitte zuerst offenen Vorgang abschließen');
      await alert.locator('.nv-dialog-primary').click();
      assert.equal(await card(), null);
    } finally {
      await page.evaluate(() => sessionStorage.removeItem('draft'));
    }
  });

  test('"Später" sends the version it saw; an unconfirming reply offers only "Tour schließen"', async () => {
    await workspace.practice.loadScenario({ ...practiceScenario(), reportsPracticeChoices: false, tutorials: { offer: true } });
    await markRequests();
    const seen = { version: 3, tourVersion: 1, status: 'new', offer: true, deferredUntil: null };
    await workspace.practice.script({ path: TOUR, method: 'GET', body: seen });
    await workspace.practice.script({ path: TOUR, method: 'POST', body: { ...seen, version: 4 } });
    await workspace.open('?mode=dashboard');
    await page.waitForSelector('dialog.nv-tour-dialog[open]');
    assert.deepEqual(await card(), {
      progress: 'Ordalo · Rundgang',
      title: 'Ordalo kennenlernen',
      note: NOTE.saves,
      status: '',
      buttons: ['Später', 'Tour starten'],
    });
    await screenshot(page, 'tour-offer');
    await page.click('.nv-tour-actions >> text=Später');
    await page.waitForFunction((text) => document.querySelector('.nv-tour-status')?.textContent === text, UNCONFIRMED);
    assert.deepEqual((await tourRequests()).slice(-1), [['POST', { version: 3, action: 'defer' }]]);
    assert.deepEqual((await card()).buttons, ['Tour schließen']);
    await page.click('.nv-tour-actions >> text=Tour schließen');
    assert.equal(await card(), null);
  });

  test('a confirmed "Später" is kept by the server: after a reload no offer comes', async () => {
    await openFresh();
    await page.waitForSelector('dialog.nv-tour-dialog[open]');
    await page.click('.nv-tour-actions >> text=Später');
    await page.waitForSelector('dialog.nv-tour-dialog', { state: 'detached' });
    // The help button shows once the session has started, which may be before the tour's state
    // is read: the test waits for that read's answer to reach the page.
    const reread = page.waitForResponse((response) => {
      const call = response.request().postDataJSON();
      return call?.name === 'connector_request' && call.args?.path === TOUR;
    });
    await workspace.open('?mode=dashboard');
    await (await reread).finished();
    await page.waitForFunction(() => !document.querySelector('.nv-tour-help')?.hidden);
    assert.equal(await card(), null);
    const reads = (await tourRequests()).filter(([method]) => method === 'GET');
    assert.ok(reads.length >= 2);
  });
});

describe('the steps', () => {
  test('Tab cycles among the enabled buttons, Escape returns; a missing element offers "Bereich erneut prüfen"', async () => {
    await openFresh();
    await page.waitForSelector('dialog.nv-tour-dialog[open]');
    await page.click('.nv-tour-primary');
    await waitForStep(1);
    const focused = () => page.evaluate(() => document.activeElement?.textContent);
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Überspringen', '"Zurück" is disabled on step 1');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Weiter');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'Überspringen');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'Weiter');

    // Without the reminder view's heading the step waits 2.4 s for it, then says so.
    await page.evaluate(() => document.querySelectorAll('#rules-view h1').forEach((heading) => heading.remove()));
    await page.click('.nv-tour-primary');
    await page.waitForFunction((text) => document.querySelector('.nv-tour-status')?.textContent === text, MISSING);
    assert.deepEqual((await card()).buttons, ['Zurück', 'Überspringen', 'Weiter (aus)', 'Bereich erneut prüfen']);
    await screenshot(page, 'tour-step-missing');
    await page.keyboard.press('Escape');
    assert.equal(await card(), null);
    assert.equal(await page.getAttribute('#overview-view', 'class').then((names) => names.includes('active-view')), true,
      'back on the overview the tour began on');
  });

  test('"Überspringen" on step 5 returns to the view, settings tab and scroll position from before', async () => {
    await openFresh({ laterViews: true });
    await page.waitForSelector('dialog.nv-tour-dialog[open]');
    await page.keyboard.press('Escape');
    await page.click('.nav-item[data-view="settings"]');
    await page.click('#settings-tab-backups');
    // A long list of backups, as the backup panel shows one.
    await page.evaluate(() => {
      const list = document.createElement('div');
      list.style.height = '1600px';
      document.getElementById('settings-backups').append(list);
    });
    const place = () => page.evaluate(() => ({
      view: document.querySelector('.view.active-view').id,
      tab: document.querySelector('.category-nav [aria-selected="true"]').dataset.settingsTab,
      scroll: Math.round(document.getElementById('main-content').scrollTop + window.scrollY),
    }));
    await page.evaluate(() => {
      document.getElementById('main-content').scrollTop = 120;
      window.scrollTo(0, 40);
    });
    const before = await place();
    assert.ok(before.scroll > 0, 'the page is scrolled before the tour');

    await untilPageIdle();
    await page.click('.nv-tour-help');
    for (let step = 1; step < 5; step += 1) {
      await waitForStep(step);
      await page.click('.nv-tour-primary');
    }
    await waitForStep(5);
    await page.click('.nv-tour-actions >> text=Überspringen');
    await page.waitForSelector('dialog.nv-tour-dialog', { state: 'detached' });
    assert.deepEqual(await place(), before);
    assert.deepEqual((await tourRequests()).filter(([method]) => method === 'POST'), [['POST', { version: 0, action: 'defer' }]]);
  });

  test('steps 1 to 13 end with "Fertig" on the overview; the finished state survives a reload', async () => {
    await openFresh({ laterViews: true });
    await page.waitForSelector('dialog.nv-tour-dialog[open]');
    await page.click('.nv-tour-primary');
    const titles = [];
    for (let step = 1; step <= 13; step += 1) {
      await waitForStep(step);
      const shown = await card();
      titles.push(shown.title);
      if ([1, 8, 9, 11, 13].includes(step)) await screenshot(page, `tour-step-${step}`);
      await page.click('.nv-tour-primary');
    }
    assert.deepEqual(titles, [
      'Ihre Praxisübersicht', 'Erinnerungen planen', 'Texte wiederverwenden', 'Versand nachvollziehen', 'Kontaktdaten im Blick',
      'An fällige Kontrollen erinnern', 'Rechnungen digital versenden', 'E-Mail einrichten', 'SMS-Guthaben prüfen',
      'Zur Nachricht wechseln', 'Eine SMS vorbereiten', 'Zurück ins Dashboard', 'Sie sind wieder im Dashboard',
    ]);
    await page.waitForSelector('dialog.nv-tour-dialog', { state: 'detached' });
    assert.deepEqual(await page.evaluate(() => ({
      view: document.querySelector('.view.active-view').id,
      focus: document.activeElement?.id,
      dashboard: document.body.classList.contains('dashboard-mode'),
    })), { view: 'overview-view', focus: 'main-content', dashboard: true });
    assert.deepEqual((await tourRequests()).filter(([method]) => method === 'POST'), [['POST', { version: 0, action: 'complete' }]]);

    await workspace.open('?mode=dashboard');
    await page.waitForFunction(() => !document.querySelector('.nv-tour-help')?.hidden);
    assert.equal(await card(), null, 'a finished tour is not offered again');
    await untilPageIdle();
    await page.click('.nv-tour-help');
    await page.waitForSelector('dialog.nv-tour-dialog[open]');
    const again = await card();
    assert.equal(again.note, NOTE.repeat);
    assert.equal(again.buttons[1], 'Tour schließen');
  });
});
