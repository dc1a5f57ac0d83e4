import { longestText, median, scrollText } from './frame-tools.mjs';

// The recall list's readings, taken inside the page once the view shows and benchFrames is
// installed (frame-tools.mjs): "Liste anzeigen" to the list drawn with its last recall counted,
// scrolling it through (in `scrollSteps` steps at most), a tick and "Alle SMS-geeigneten" (each
// to its next frame, the median of five: one reading alone may meet a garbage collection), and
// the longest task of the load and of what follows it. Where the page's bridge answers through
// fetch (Chromium through the browser host), the load is split where the answer reached the page.
// Runs in the page; sent there as its source text, so it uses nothing from this module's scope
// (hence its own median).
export async function measureRecallList(total, { scrollSteps } = {}) {
  const { next: nextFrame, scrollThrough, longest } = window.benchFrames;
  const view = document.getElementById('recalls-view');

  let from = performance.now();
  view.querySelector('.recall-submit').click();
  await new Promise((resolve) => {
    const check = () => (!view.hasAttribute('aria-busy') && view.querySelector('.recall-table')?.getAttribute('aria-rowcount') === String(total + 1)
      ? resolve() : requestAnimationFrame(check));
    check();
  });
  await nextFrame();
  const load = performance.now() - from;
  const loadLongest = longest();
  // The list's answer is the largest the page fetched meanwhile.
  const [answer] = performance.getEntriesByType('resource')
    .filter((entry) => entry.startTime >= from)
    .sort((a, b) => b.decodedBodySize - a.decodedBodySize);
  const answered = answer ? answer.responseEnd - from : null;
  const steps = await scrollThrough({ most: scrollSteps });
  const READINGS = 5;
  const middle = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const timed = async (act) => {
    const start = performance.now();
    act();
    await nextFrame();
    return performance.now() - start;
  };
  const boxes = [...view.querySelectorAll('.recall-table tbody input[type="checkbox"]')].filter((input) => !input.disabled);
  const ticks = [];
  for (const box of boxes.slice(0, READINGS)) ticks.push(await timed(() => box.click()));
  const selects = [];
  for (let reading = 0; reading < READINGS; reading += 1) {
    view.querySelector('.recall-clear').click();
    await nextFrame();
    selects.push(await timed(() => view.querySelector('.recall-select-sms').click()));
  }
  const tick = middle(ticks);
  const selectAll = middle(selects);
  return {
    load,
    answered,
    answerBytes: answer?.decodedBodySize ?? null,
    loadLongest,
    steps,
    tick,
    selectAll,
    longest: longest(),
    rows: view.querySelectorAll('.recall-table tbody tr[aria-rowindex]').length,
  };
}

// One size's readings in words.
export function recallReadingText(size, result) {
  const split = result.answered === null ? ''
    : `; the answer of ${(result.answerBytes / 1e6).toFixed(1)} MB in the page after ${result.answered.toFixed(0)} ms, ` +
      `the list usable ${(result.load - result.answered).toFixed(0)} ms later`;
  return `${size} recalls: "Liste anzeigen" to the usable list ${result.load.toFixed(0)} ms ` +
    `(longest task ${longestText(result.loadLongest)}${split}); ${scrollText(result.steps)}; ` +
    `a tick ${result.tick.toFixed(0)} ms; "Alle SMS-geeigneten" ${result.selectAll.toFixed(0)} ms (medians); ` +
    `longest task afterwards ${longestText(result.longest)}; ${result.rows} rows drawn`;
}

// How the per-action costs grow from the first size to the second.
export function recallGrowthText([smallSize, small], [largeSize, large]) {
  const growth = (pick) => (pick(large) / pick(small)).toFixed(2);
  return `growth from ${smallSize} to ${largeSize}: median scroll step ${growth((result) => median(result.steps))}×, ` +
    `a tick ${growth((result) => result.tick)}×, "Alle SMS-geeigneten" ${growth((result) => result.selectAll)}×`;
}
