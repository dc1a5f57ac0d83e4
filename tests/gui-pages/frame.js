// A sub-frame of the application origin: it has no page global, and a message it sends to the
// native channel directly (guessing the secret), a call or a piece of a long string, must be
// refused.
(async () => {
  const report = { hasGlobal: typeof window.__ORDALO__ !== "undefined" };
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ordalo;
  report.hasChannel = Boolean(channel);
  if (channel) {
    try {
      const message = JSON.stringify({ token: "0".repeat(32), name: "frame_probe", args: {} });
      report.answer = JSON.parse(await channel.postMessage(message));
      report.piece = JSON.parse(await channel.postMessage(["0".repeat(32), true, "x"]));
    } catch (error) {
      report.answer = { thrown: String(error) };
    }
  }
  parent.postMessage({ kind: "frame-report", report }, "*");
})();
