import { longestText, median, scrollText } from './frame-tools.mjs';

// The answer of a combined search named `searchName` with `size` hits, each fit for SMS and e-mail.
export const combinedResultOf = (size, searchName) => ({
  readOnly: true, resultId: `combined:bench-${size}`, searchName, total: size, excluded: 0,
  expiresAt: new Date(Date.now() + 600_000).toISOString(),
  items: Array.from({ length: size }, (_, index) => ({
    id: `p_${index + 1}`, revision: 1, salutation: 'Frau', firstName: 'Eva', lastName: `Muster${index + 1}`,
    number: String(index + 1), consent: 'allowed', mobile: `+49170${String(index).padStart(7, '0')}`, mobileState: 'available',
    email: `p${index + 1}@example.org`, emailState: 'available', emailCount: 1,
  })),
});

// The results' readings, taken inside the page with the patient lists' combined-search tab shown
// and benchFrames installed (frame-tools.mjs): choosing the search `searchName` to the list drawn
// with its last hit counted, scrolling it through (in `scrollSteps` steps at most), one tick,
// "Alle markieren" and a filter letter (each to its next frame), and the longest task of the load
// and of what follows it.
// Runs in the page; sent there as its source text, so it uses nothing from this module's scope.
export async function measureCombinedSearch(total, searchName, { scrollSteps } = {}) {
  const { next: nextFrame, scrollThrough, longest } = window.benchFrames;
  const view = document.getElementById('patients-view');
  const input = document.getElementById('combined-search-name');
  input.click();
  await nextFrame();
  const option = [...view.querySelectorAll('[role="option"]')].find((each) => each.textContent === searchName);
  if (!option) throw new Error(`no search named ${searchName}`);
  longest();

  let from = performance.now();
  option.click();
  await new Promise((resolve) => {
    const check = () => (view.querySelector('.combined-results-footer')?.textContent.startsWith(`${total} von ${total} `)
      ? resolve() : requestAnimationFrame(check));
    check();
  });
  await nextFrame();
  const load = performance.now() - from;
  const loadLongest = longest();
  const steps = await scrollThrough({ most: scrollSteps });
  const timed = async (act) => {
    from = performance.now();
    act();
    await nextFrame();
    return performance.now() - from;
  };
  const tick = await timed(() => [...view.querySelectorAll('.combined-result-row input[type="checkbox"]')].at(-1).click());
  const selectAll = await timed(() => view.querySelector('.combined-select-all').click());
  const filter = view.querySelector('.combined-results-filter');
  const typed = await timed(() => {
    filter.value = 'M';
    filter.dispatchEvent(new Event('input', { bubbles: true }));
  });
  return { load, loadLongest, steps, tick, selectAll, typed, longest: longest(), rows: view.querySelectorAll('.combined-result-row').length };
}

// One size's readings in words.
export function combinedReadingText(size, result) {
  return `${size} hits: the choice to the usable list ${result.load.toFixed(0)} ms (longest task ${longestText(result.loadLongest)}); ` +
    `${scrollText(result.steps)}; one tick ${result.tick.toFixed(0)} ms; "Alle markieren" ${result.selectAll.toFixed(0)} ms; ` +
    `a filter letter ${result.typed.toFixed(0)} ms; longest task afterwards ${longestText(result.longest)}; ${result.rows} rows drawn`;
}

// How the per-action costs grow from the first size to the second.
export function combinedGrowthText([smallSize, small], [largeSize, large]) {
  const growth = (pick) => (pick(large) / pick(small)).toFixed(2);
  return `growth from ${smallSize} to ${largeSize}: median scroll step ${growth((result) => median(result.steps))}×, ` +
    `one tick ${growth((result) => result.tick)}×, "Alle markieren" ${growth((result) => result.selectAll)}×, ` +
    `a filter letter ${growth((result) => result.typed)}×`;
}
