// The component gallery in the real window: the product's style sheets, font and icons as
// WebKitGTK draws them, in both window modes, with screenshots to set beside Chromium's
// (test-artifacts/gallery/).
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { startWalk } from './support/webdriver.mjs';

const walks = [];
after(() => Promise.all(walks.map((walk) => walk.close())));

for (const mode of ['compose', 'dashboard']) {
  test(`the gallery in ${mode} mode: Inter at 14 px, outline icons, the navy sidebar`, async () => {
    const walk = await startWalk({ assets: 'web+web-pages', page: `gallery.html?mode=${mode}` });
    walks.push(walk);
    // The window takes the mode's size the way the workspace asks for it.
    await walk.execute(`window.__ORDALO__.core.invoke('set_desktop_mode', { dashboard: ${mode === 'dashboard'} });`);
    const width = mode === 'dashboard' ? 1200 : 680;
    await walk.waitFor(async () => (await walk.windowRect()).width === width, { what: `a window ${width} px wide` });
    await walk.waitFor(async () => (await walk.execute('return window.innerWidth')) === width, {
      what: `a page ${width} px wide`,
    });
    await walk.waitFor(
      () => walk.execute('return document.body.dataset.galleryReady === "true" && document.fonts.status === "loaded"'),
      { what: 'the gallery and its font' },
    );
    const look = await walk.execute(`
      return ({
        rootSize: getComputedStyle(document.documentElement).fontSize,
        interLoaded: document.fonts.check('14px Inter'),
        bodyFont: getComputedStyle(document.body).fontFamily,
        icons: document.querySelectorAll('[data-icon] > span.icon').length,
        sidebar: document.querySelector('.sidebar') && getComputedStyle(document.querySelector('.sidebar')).backgroundColor,
        modeClass: document.body.classList.contains('${mode}-mode'),
      });`);
    assert.equal(look.rootSize, '14px');
    assert.ok(look.interLoaded, 'Inter is loaded');
    assert.match(look.bodyFont, /^"?Inter/);
    assert.ok(look.icons > 10, `only ${look.icons} icons drawn`);
    assert.ok(look.modeClass);
    if (mode === 'dashboard') {
      assert.ok(look.sidebar, 'the dashboard shows its sidebar');
    }
    await walk.saveScreenshot(`gallery-${mode}`);
    // The message widgets further down: the live SMS meter, the placeholder chips, the readiness chips.
    for (const section of ['sms-meter', 'placeholder-chips', 'readiness']) {
      await walk.execute(`document.getElementById('${section}').scrollIntoView({ block: 'start' });`);
      await walk.saveScreenshot(`gallery-${mode}-${section}`);
    }

    // Key strokes that change only the count leave the meter's notes region alone, so a screen
    // reader does not read the same notes again; a new note rewrites it.
    await walk.execute(`
      const notes = document.querySelector('#sms-meter-live .ui-sms-meter-notes');
      window.notesChanges = 0;
      new MutationObserver((records) => { window.notesChanges += records.length; })
        .observe(notes, { childList: true, subtree: true, characterData: true, attributes: true });`);
    const field = await walk.find('#sms-meter-text');
    const summary = () => walk.textOf('#sms-meter-live .ui-sms-meter-summary');
    const before = await summary();
    await walk.type(field, ' Bis bald');
    await walk.waitFor(async () => (await summary()) !== before, { what: 'the meter counting the typed text' });
    // Mutation records arrive in a microtask after the change: a later script sees them.
    assert.equal(await walk.execute('return window.notesChanges;'), 0, 'the notes region untouched');
    await walk.type(field, 'ā');
    await walk.waitFor(() => walk.execute('return window.notesChanges > 0;'), { what: 'the Unicode note written' });
  });
}
