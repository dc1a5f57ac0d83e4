// Status notices of notifications.mjs on the gallery page, on the page clock: the 6 s close of
// success and info notices, the pause while hovered, focused or hidden, notices that stay, and
// replacement by id.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { useGallery } from '../support/gallery.mjs';

// The page clock stands still; only runFor moves it.
let page;
useGallery({
  prepare: async (opening) => {
    await opening.clock.install({ time: new Date('2027-01-04T08:00:00+01:00') });
    await opening.clock.pauseAt(new Date('2027-01-04T08:00:01+01:00'));
  },
  ready: async (opened) => {
    ({ page } = opened);
    await page.evaluate(async () => {
      window.__notices = await import('./notifications.mjs');
    });
  },
});
beforeEach(async () => {
  await page.evaluate(() => {
    for (const notice of document.querySelectorAll('.nv-notification')) {
      notice.querySelector('.nv-notification-close').click();
    }
  });
  await page.mouse.move(5, 5);
  await page.focus('#dialog-launchers button');
});

const notify = (options) => page.evaluate((options) => window.__notices.notify(options), options);
const shown = () => page.$$eval('.nv-notifications .nv-notification', (all) => all.map((notice) => ({
  type: notice.dataset.type,
  role: notice.getAttribute('role'),
  text: notice.querySelector('p').textContent,
})));
const tick = (ms) => page.clock.runFor(ms);

test('the first notice links the sheet and makes the container', async () => {
  await notify({ id: 'sheet', message: 'Gespeichert.' });
  await page.evaluate(() => {
    const link = document.querySelector('link[href$="notifications.css"]');
    return link.sheet ? null : new Promise((loaded) => link.addEventListener('load', loaded));
  });
  const setup = await page.evaluate(() => ({
    sheets: Array.from(document.querySelectorAll('link[rel="stylesheet"]')).filter((link) => link.href.endsWith('/notifications.css')).length,
    container: [document.querySelectorAll('.nv-notifications').length, document.querySelector('.nv-notifications').getAttribute('role'),
      document.querySelector('.nv-notifications').getAttribute('aria-label'), document.body.lastElementChild.className],
    close: [document.querySelector('.nv-notification-close').getAttribute('aria-label'), document.querySelector('.nv-notification-close').title],
    zIndex: getComputedStyle(document.querySelector('.nv-notifications')).zIndex,
    icon: document.querySelector('.nv-notification > .icon').style.getPropertyValue('--icon-url'),
  }));
  assert.deepEqual(setup, {
    sheets: 1,
    container: [1, 'region', 'Statusmeldungen', 'nv-notifications'],
    close: ['Statusmeldung schließen', 'Schließen'],
    zIndex: '2000',
    icon: 'url("./icons/shield-check.svg")',
  });
  await notify({ id: 'sheet-2', message: 'Noch eine.' });
  assert.equal(await page.$$eval('link[href$="notifications.css"]', (links) => links.length), 1);
});

test('by type: icon, role and whether it closes after 6 s', async () => {
  const cases = [
    ['success', 'shield-check', 'status', true],
    ['info', 'clock', 'status', true],
    ['loading', 'arrow-path', 'status', false],
    ['warning', 'clock', 'status', false],
    ['error', 'x-mark', 'alert', false],
    ['shout', 'clock', 'status', true],
  ];
  for (const [type, icon, role, closes] of cases) {
    await notify({ id: `type-${type}`, type, message: `Meldung ${type}` });
  }
  const before = await page.$$eval('.nv-notification', (all) => all.map((notice) => [
    notice.dataset.type, notice.getAttribute('role'), notice.firstElementChild.style.getPropertyValue('--icon-url'),
  ]));
  assert.deepEqual(before, cases.map(([type, icon, role]) => [type === 'shout' ? 'info' : type, role, `url("./icons/${icon}.svg")`]));
  await tick(5999);
  assert.equal((await shown()).length, cases.length, 'all still there just before 6 s');
  await tick(1);
  assert.deepEqual((await shown()).map((notice) => notice.type), cases.filter(([, , , closes]) => !closes).map(([type]) => type));
  await tick(60_000);
  assert.deepEqual((await shown()).map((notice) => notice.type), ['loading', 'warning', 'error']);
});

test('hovering pauses the countdown; it goes on for the rest after the pointer leaves', async () => {
  await notify({ id: 'hover', message: 'Vorlage gespeichert.' });
  await tick(4000);
  await page.hover('.nv-notification');
  await tick(10_000);
  assert.equal((await shown()).length, 1, 'stays while hovered');
  await page.mouse.move(5, 5);
  await tick(1900);
  assert.equal((await shown()).length, 1, 'about 2 s left after leaving');
  await tick(200);
  assert.deepEqual(await shown(), []);
});

test('focus inside pauses the countdown until it leaves', async () => {
  await notify({ id: 'focus', type: 'info', message: 'Neu geladen.' });
  await tick(3000);
  await page.focus('.nv-notification-close');
  await tick(10_000);
  assert.equal((await shown()).length, 1, 'stays while focused');
  await page.focus('#dialog-launchers button');
  await tick(2900);
  assert.equal((await shown()).length, 1);
  await tick(200);
  assert.deepEqual(await shown(), []);
});

test('a hidden page does not count down', async () => {
  await notify({ id: 'hidden', message: 'Gespeichert.' });
  await tick(1000);
  const setVisibility = (state) => page.evaluate((state) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
  await setVisibility('hidden');
  await tick(30_000);
  assert.equal((await shown()).length, 1, 'stays while hidden');
  await setVisibility('visible');
  await tick(4900);
  assert.equal((await shown()).length, 1);
  await tick(200);
  assert.deepEqual(await shown(), []);
  await page.evaluate(() => delete document.visibilityState);
});

test('same id replaces at the bottom, other ids stack; blank messages change nothing', async () => {
  await notify({ id: 'logo', type: 'loading', message: 'Logo wird vorbereitet …' });
  await notify({ id: 'other', type: 'warning', message: 'Versand pausiert.' });
  await notify({ id: 'logo', type: 'error', message: 'Logo konnte nicht gelesen werden.' });
  await notify({ id: 'other', type: 'success', message: '   ' });
  await notify({ id: 'other', message: 42 });
  await notify();
  assert.deepEqual(await shown(), [
    { type: 'warning', role: 'status', text: 'Versand pausiert.' },
    { type: 'error', role: 'alert', text: 'Logo konnte nicht gelesen werden.' },
  ]);
  await page.evaluate(() => window.__notices.dismissNotification('other'));
  await page.evaluate(() => window.__notices.dismissNotification('nobody'));
  assert.deepEqual((await shown()).map((notice) => notice.text), ['Logo konnte nicht gelesen werden.']);
  await page.click('.nv-notification-close');
  assert.deepEqual(await shown(), []);
});

test('a replaced notice\'s timer does not close its successor', async () => {
  await notify({ id: 'save', message: 'Gespeichert.' });
  await tick(5000);
  await notify({ id: 'save', type: 'error', message: 'Speichern fehlgeschlagen.' });
  await tick(10_000);
  assert.deepEqual((await shown()).map((notice) => notice.type), ['error']);
});
