// A long list's window of drawn rows on the gallery page, read through its `drawn` calls: a jump
// (a dragged scroll bar) draws only the view and its slack in its own frame and the reach around
// it in the next, while a step of one view keeps the reach in one frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useGallery } from '../support/gallery.mjs';

let page;
useGallery({ ready: (opened) => ({ page } = opened) });

const ROW_PX = 20;
const SLACK_ROWS = 150 / ROW_PX;
const REACH_ROWS = 400 / ROW_PX;

// Runs in the page: 10,000 rows of 20 px in a scrolling box the size of the window; each
// placement is kept as [first, last) with the first row in view at the time.
async function openList() {
  const { listWindow } = await import('./list-window.mjs');
  const box = document.createElement('div');
  box.id = 'window-under-test';
  box.style.cssText = 'position: fixed; inset: 0; overflow-y: auto; background: #fff; z-index: 10;';
  const list = document.createElement('ul');
  list.style.cssText = 'margin: 0; padding: 0; list-style: none;';
  box.append(list);
  document.body.append(box);
  const placements = [];
  const rows = listWindow({
    body: list,
    count: () => 10_000,
    keyAt: (index) => String(index),
    draw: (index) => {
      const row = document.createElement('li');
      row.style.cssText = 'height: 20px; margin: 0;';
      row.textContent = `Eintrag ${index}`;
      return [row];
    },
    drawn: () => {
      const drawnRows = list.querySelectorAll('li[aria-posinset]');
      placements.push({
        from: Number(drawnRows[0].getAttribute('aria-posinset')) - 1,
        to: Number(drawnRows[drawnRows.length - 1].getAttribute('aria-posinset')),
        viewFirst: Math.floor(box.scrollTop / 20),
        viewRows: Math.ceil(box.clientHeight / 20),
      });
    },
  });
  rows.reset();
  window.__listUnderTest = { box, placements };
}

// Runs in the page: scrolls the box by `by` px and resolves to the placements until `want` of
// them were made (or 20 frames passed, so that a missing one shows as a short list).
async function scrollAndWatch([by, want]) {
  const { box, placements } = window.__listUnderTest;
  placements.length = 0;
  box.scrollTop += by;
  for (let frame = 0; frame < 20 && placements.length < want; frame += 1) {
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  // One frame more: a placement beyond those awaited would show here.
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  return [...placements];
}

const covers = ({ from, to, viewFirst, viewRows }, margin) =>
  from <= Math.max(0, viewFirst - margin) && to >= viewFirst + viewRows + margin;
const within = ({ from, to, viewFirst, viewRows }, margin) =>
  from >= viewFirst - margin - 1 && to <= viewFirst + viewRows + margin + 1;

test('a jump draws the view and its slack first, then the reach; a step of one view keeps the reach at once', async () => {
  await page.evaluate(openList);
  try {
    const [jumpFirst, jumpThen, ...jumpMore] = await page.evaluate(scrollAndWatch, [100_000, 2]);
    assert.ok(jumpFirst && within(jumpFirst, SLACK_ROWS) && covers(jumpFirst, SLACK_ROWS - 1),
      `the jump's own frame: ${JSON.stringify(jumpFirst)}`);
    assert.ok(jumpThen && covers(jumpThen, REACH_ROWS - 1), `the frame after: ${JSON.stringify(jumpThen)}`);
    assert.deepEqual(jumpMore, [], 'nothing more is drawn while the view stands');

    const viewHeight = await page.evaluate(() => window.__listUnderTest.box.clientHeight);
    const steps = await page.evaluate(scrollAndWatch, [viewHeight, 1]);
    assert.equal(steps.length, 1, JSON.stringify(steps));
    assert.ok(covers(steps[0], REACH_ROWS - 1), `a step of one view: ${JSON.stringify(steps[0])}`);
  } finally {
    await page.evaluate(() => document.getElementById('window-under-test')?.remove());
  }
});
