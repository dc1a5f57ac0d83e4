// The page tripwire: records every console error, uncaught page error, failed or refused request
// and content-security-policy violation of a page, so that a page test fails on any of them.
// openPage (chromium.mjs) arms it for every page it opens.

// Runs in the page before its own scripts: a blocked resource or script is reported to the
// console as an error, where the console listener below notes it.
function reportPolicyViolations() {
  document.addEventListener('securitypolicyviolation', (event) => {
    console.error(`CSP violation: ${event.effectiveDirective} blocked ${event.blockedURI || 'inline'} (${event.sourceFile}:${event.lineNumber})`);
  });
}

const SANDBOX_REFUSAL = /^Blocked script execution in 'about:(?:blank|srcdoc)' because the document's frame is sandboxed and the 'allow-scripts' permission is not set\.$/;

// `allowMissing` lists further asset paths ("/app-mark.svg") whose 404 is expected in this run.
export async function armTripwire(page, { allowMissing = [] } = {}) {
  const problems = [];
  // Chromium asks for /favicon.ico by itself; the pages never link one, and the product's web
  // view asks for none.
  const expectedMissing = ['/favicon.ico', ...allowMissing];
  const missingAllowed = (url) => {
    try {
      return expectedMissing.includes(new URL(url).pathname);
    } catch {
      return false;
    }
  };

  page.on('console', (message) => {
    if (message.type() !== 'error') {
      return;
    }
    // The test tools offer their scripts (page clock, policy reporter) to every frame; a mail
    // preview sandboxed without scripts refuses them, which is its sandbox at work.
    if (SANDBOX_REFUSAL.test(message.text())) {
      return;
    }
    // The engine's own line for a 404 names the resource; the response listener has judged it.
    if (message.text().startsWith('Failed to load resource') && missingAllowed(message.location().url)) {
      return;
    }
    problems.push(`console error: ${message.text()} (${message.location().url})`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    // A request still under way when the page moves on (a bridge call, an icon of a sheet) is cut
    // off by the navigation itself; nothing refused it.
    if (request.failure()?.errorText === 'net::ERR_ABORTED') {
      return;
    }
    problems.push(`request failed: ${request.url()} ${request.failure()?.errorText ?? ''}`.trim());
  });
  page.on('response', (response) => {
    if (response.status() >= 400 && !missingAllowed(response.url())) {
      problems.push(`request answered ${response.status()}: ${response.url()}`);
    }
  });
  await page.addInitScript(reportPolicyViolations);

  return {
    // Hands over what was recorded so far and forgets it: for tests that provoke a problem on
    // purpose and check it themselves.
    take() {
      return problems.splice(0);
    },
    assertClean() {
      const found = problems.splice(0);
      if (found.length > 0) {
        throw new Error(`the page reported ${found.length} problem(s):\n  ${found.join('\n  ')}`);
      }
    },
  };
}
