// The dispatch readiness chips of the component gallery in Chromium: their looks per state, the
// detail pop-up opened by pointer and focus, pinned by click, closed by Escape and blur, and its
// place inside the window near every edge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { COMPOSE_WINDOW, DASHBOARD_WINDOW, useGallery } from '../support/gallery.mjs';
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ARTEFACTS = fileURLToPath(new URL('../../../test-artifacts/web/', import.meta.url));

const gallery = useGallery({
  ready: ({ page }) => page.waitForSelector('#readiness[data-ready="true"]'),
});

const chip = (state, channel) => `[data-readiness-state="${state}"] .dispatch-channel[data-channel="${channel}"] .dispatch-chip`;

// Whether the detail that describes the chip is open.
const detailOpen = (selector) => gallery.page.$eval(selector, (button) =>
  document.getElementById(button.getAttribute('aria-describedby')).matches(':popover-open'));

test('each state: the chip text, tone and labels, and a detail that describes the chip', async () => {
  const rows = await gallery.page.$$eval('#readiness .dispatch-channel', (channels) => channels.map((row) => {
    const button = row.querySelector('button');
    const detail = document.getElementById(button.getAttribute('aria-describedby'));
    return {
      channel: row.dataset.channel,
      state: row.dataset.state,
      text: button.textContent,
      tone: button.dataset.tone,
      label: button.getAttribute('aria-label'),
      detail: detail.textContent,
      role: detail.getAttribute('role'),
      popover: detail.popover,
      inRow: detail.parentElement === row,
    };
  }));
  const READY = 'Versandfreigabe aktuell bestätigt. Empfänger und Zustimmung werden vor jeder Nachricht geprüft.';
  const MAPPING = 'Ordnen Sie die Termintypen dieser Betriebsstätte zu.';
  const expected = [
    ['email', 'ready', 'E-Mail · Bereit', 'ready', 'Automatische E-Mail: Bereit. Details anzeigen.', `Automatische E-Mail: Bereit. ${READY}`],
    ['sms', 'ready', 'SMS · Bereit', 'ready', 'Automatische SMS: Bereit. Details anzeigen.', `Automatische SMS: Bereit. ${READY}`],
    ['email', 'paused', 'E-Mail · Aus', 'neutral', 'Automatische E-Mail: Ausgeschaltet. Details anzeigen.',
      'Automatische E-Mail: Ausgeschaltet. Dieser automatische Versandkanal ist ausgeschaltet.'],
    ['sms', 'paused', 'SMS · Aus', 'neutral', 'Automatische SMS: Ausgeschaltet. Details anzeigen.',
      'Automatische SMS: Ausgeschaltet. SMS-Versand ist in den SMS-Einstellungen ausgeschaltet.'],
    ['email', 'blocked', 'E-Mail · Blockiert', 'error', 'Automatische E-Mail: Blockiert. Details anzeigen.',
      'Automatische E-Mail: Blockiert. Passwort für den Mailserver fehlt. Bitte E-Mail-Einstellungen prüfen.'],
    ['sms', 'blocked', 'SMS · Blockiert', 'error', 'Automatische SMS: Blockiert. Details anzeigen.',
      'Automatische SMS: Blockiert. SMS-Guthaben reicht nicht aus. Bitte Abo & Guthaben prüfen.'],
    ['email', 'unknown', 'E-Mail · Status prüfen', 'neutral', 'Automatische E-Mail: Status prüfen. Details anzeigen.',
      `Automatische E-Mail: Status prüfen. ${MAPPING}`],
    ['sms', 'unknown', 'SMS · Status prüfen', 'neutral', 'Automatische SMS: Status prüfen. Details anzeigen.',
      `Automatische SMS: Status prüfen. ${MAPPING}`],
  ].map(([channel, state, text, tone, label, detail]) => ({
    channel, state, text, tone, label, detail, role: 'tooltip', popover: 'manual', inRow: true,
  }));
  assert.deepEqual(rows, expected);
  const ids = await gallery.page.$$eval('.dispatch-chip-tooltip', (details) => details.map((detail) => detail.id));
  assert.equal(new Set(ids).size, 8);
  assert.ok(ids.every((id) => /^dispatch-detail-\d+$/.test(id)), ids.join());
});

test('pointer and focus open the detail, a click pins it, Escape and blur close it', async () => {
  const { page } = gallery;
  const button = chip('blocked', 'email');
  await page.$eval(button, (element) => element.scrollIntoView({ block: 'center' }));

  await page.hover(button);
  assert.equal(await detailOpen(button), true, 'open on pointer entry');
  await page.mouse.move(1, 1);
  assert.equal(await detailOpen(button), false, 'closed on pointer exit');

  await page.focus(button);
  assert.equal(await detailOpen(button), true, 'open on focus');
  await page.mouse.move(1, 1);
  assert.equal(await detailOpen(button), true, 'kept while the chip has focus');
  await page.$eval(button, (element) => element.blur());
  assert.equal(await detailOpen(button), false, 'closed on blur');

  // Escape presses that reach the document are counted; a consumed one never arrives there.
  await page.evaluate(() => {
    window.escapesSeen = 0;
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') window.escapesSeen += 1;
    });
  });
  await page.click(button);
  await page.mouse.move(1, 1);
  assert.equal(await detailOpen(button), true, 'pinned by the click');
  await page.keyboard.press('Escape');
  assert.equal(await detailOpen(button), false, 'closed by Escape');
  assert.equal(await page.evaluate(() => window.escapesSeen), 0, 'Escape consumed');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.escapesSeen), 1, 'Escape with the detail closed passes on');

  await page.click(button);
  assert.equal(await detailOpen(button), true, 'pinned again');
  await page.click(button);
  assert.equal(await detailOpen(button), false, 'a second click unpins and closes');

  await page.click(button);
  await page.focus('#composer-text');
  assert.equal(await detailOpen(button), false, 'blur closes a pinned detail');
  await page.hover(button);
  await page.mouse.move(1, 1);
  assert.equal(await detailOpen(button), false, 'blur also unpinned it');
});

// Places the row of `state` at one corner of the window, focuses the chip of `channel` and
// returns the rectangles of the chip and its open detail together with the window's size.
async function detailAtCorner(page, state, channel, corner) {
  return page.$eval(`[data-readiness-state="${state}"]`, (row, [channel, corner]) => {
    Object.assign(row.style, { position: 'fixed', zIndex: '10', inset: 'auto', ...corner });
    const button = row.querySelector(`.dispatch-channel[data-channel="${channel}"] .dispatch-chip`);
    button.focus();
    const detail = document.getElementById(button.getAttribute('aria-describedby'));
    return {
      button: button.getBoundingClientRect().toJSON(),
      detail: detail.getBoundingClientRect().toJSON(),
      width: document.documentElement.clientWidth,
      height: document.documentElement.clientHeight,
    };
  }, [channel, corner]);
}

test('near every edge the detail stays 12 px inside the window, below the chip where it fits', async () => {
  const { page } = gallery;
  for (const [name, viewport] of [['dashboard', DASHBOARD_WINDOW], ['compose', COMPOSE_WINDOW]]) {
    await page.setViewportSize(viewport);

    const bottomRight = await detailAtCorner(page, 'unknown', 'sms', { right: '2px', bottom: '2px' });
    const { button, detail, width, height } = bottomRight;
    assert.ok(detail.left >= 12 && detail.top >= 12, `${name}: ${JSON.stringify(bottomRight)}`);
    assert.ok(detail.right <= width - 12 + 0.5, `${name}: right edge ${detail.right} of ${width}: ${JSON.stringify(bottomRight)}`);
    assert.ok(detail.bottom <= height - 12 + 0.5, `${name}: bottom edge ${detail.bottom} of ${height}`);
    assert.ok(Math.abs(detail.bottom - (button.top - 8)) < 0.5, `${name}: above the chip`);
    assert.ok(Math.abs(detail.right - (width - 12)) < 0.5, `${name}: pushed in from the right edge`);
    // The window as it is: a full-page shot would move the fixed chips and detail.
    mkdirSync(ARTEFACTS, { recursive: true });
    await page.screenshot({ path: `${ARTEFACTS}dispatch-readiness-detail-${name}.png` });

    const topLeft = await detailAtCorner(page, 'blocked', 'email', { left: '2px', top: '2px' });
    assert.ok(Math.abs(topLeft.detail.left - 12) < 0.5, `${name}: pushed in from the left edge`);
    assert.ok(Math.abs(topLeft.detail.top - (topLeft.button.bottom + 8)) < 0.5, `${name}: below the chip`);

    await page.$eval('#composer-text', (field) => field.focus());
    await page.$$eval('#readiness [data-readiness-state]', (rows) => rows.forEach((row) => row.removeAttribute('style')));
  }
});
