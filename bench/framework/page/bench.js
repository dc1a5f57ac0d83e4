// The measuring side of the framework benchmark. The same file runs in the program built on our
// framework (which has window.__ORDALO__) and in the bare WebKitGTK program (which has only a
// plain message handler named "bench"). Both programs take their own monotonic timestamp when
// the DOMContentLoaded message reaches them, so start-up times compare across the two.
"use strict";
(() => {
  const kCalls = 500;
  // Right after the load event the page's first frame is still being painted and the bridge's
  // code is cold: the first calls take tens of milliseconds and say nothing about the bridge.
  const kWarmUpCalls = 20;
  const bridge = window.__ORDALO__;
  const bare = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bench;

  const tell = (name, args = {}) => {
    if (bridge) {
      return bridge.core.invoke(name, args);
    }
    bare.postMessage(name);
    return Promise.resolve();
  };

  // Each round trip is timed natively, as the gap between the arrivals of two consecutive calls:
  // WebKit clamps performance.now() to whole milliseconds, too coarse for one call. The first
  // "bench_noop" only opens the series; the page's own clock gives the mean as a cross-check.
  const runRoundTrips = async () => {
    for (let i = 0; i < kWarmUpCalls; i += 1) {
      await bridge.core.invoke("bench_warm_up");
    }
    await bridge.core.invoke("bench_noop");
    const start = performance.now();
    for (let i = 0; i < kCalls; i += 1) {
      await bridge.core.invoke("bench_noop");
    }
    return { calls: kCalls, totalMs: performance.now() - start };
  };

  document.addEventListener("DOMContentLoaded", () => {
    tell("bench_loaded");
  });

  // The page has finished once it is fully loaded and, in our framework, the round trips are
  // timed; the runner takes its last memory sample then.
  window.addEventListener("load", async () => {
    await tell("bench_finished", bridge ? await runRoundTrips() : {});
  });
})();
