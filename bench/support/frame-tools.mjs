// Tools the list benchmarks use inside the page, installed (after every navigation) as
// window.benchFrames:
//   next()           resolves once the next frame has been drawn
//   scrollThrough({most})  scrolls the document from its start to its end a view at a time, or in
//                    `most` longer steps; resolves to the time of each step to its next frame, in ms
//   longest()        the longest task since the last reading (0: none over 50 ms, the least the
//                    long-task API reports)
// In Chromium: installFrameTools(page). In the real window the walk runs frameTools's source.
export function installFrameTools(page) {
  return page.evaluate(frameTools);
}

// Runs in the page; sent there as its source text, so it uses nothing from this module's scope.
export function frameTools() {
  const next = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  let longest = 0;
  const note = (entries) => {
    for (const entry of entries) longest = Math.max(longest, entry.duration);
  };
  // WebKit has no long-task entries: there a timer that should fire every 10 ms notes how much
  // later it fired, which is the task (or frame) that held the page up.
  const observer = PerformanceObserver.supportedEntryTypes.includes('longtask')
    ? new PerformanceObserver((list) => note(list.getEntries())) : null;
  if (observer) {
    observer.observe({ type: 'longtask' });
  } else {
    const PERIOD_MS = 10;
    let last = performance.now();
    const beat = () => {
      const now = performance.now();
      const held = now - last - PERIOD_MS;
      if (held > 50) note([{ duration: held }]);
      last = now;
      setTimeout(beat, PERIOD_MS);
    };
    setTimeout(beat, PERIOD_MS);
  }
  window.benchFrames = {
    next,
    async scrollThrough({ most = Infinity } = {}) {
      const scroller = document.scrollingElement;
      scroller.scrollTop = 0;
      await next();
      const stride = Math.max(scroller.clientHeight, (scroller.scrollHeight - scroller.clientHeight) / most);
      const steps = [];
      while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) {
        const from = performance.now();
        scroller.scrollTop += stride;
        await next();
        steps.push(performance.now() - from);
      }
      return steps;
    },
    longest() {
      // Entries not yet delivered are taken at once, so that a reading waits on no timer.
      if (observer) note(observer.takeRecords());
      const value = longest;
      longest = 0;
      return value;
    },
  };
}

// The readings in words.
export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
export const longestText = (value) => (value === 0 ? 'none over 50 ms' : `${value.toFixed(0)} ms`);
export const scrollText = (steps) => `scrolling through in ${steps.length} views, ` +
  `median step ${median(steps).toFixed(1)} ms, slowest ${Math.max(...steps).toFixed(1)} ms`;

// Measures each size in turn; resolves to size → reading.
export async function measureEach(sizes, measure) {
  const readings = new Map();
  for (const size of sizes) readings.set(size, await measure(size));
  return readings;
}
