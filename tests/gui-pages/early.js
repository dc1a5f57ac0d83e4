// Runs before everything else on the page, so that it sees the policy block the inline script
// and catches the sub-frame's report whenever it comes.
window.cspViolations = [];
document.addEventListener("securitypolicyviolation", (event) => {
  window.cspViolations.push(event.effectiveDirective || event.violatedDirective);
});
window.frameReport = new Promise((resolve) => {
  window.addEventListener("message", (event) => {
    if (event.data && event.data.kind === "frame-report") {
      resolve(event.data.report);
    }
  });
});
