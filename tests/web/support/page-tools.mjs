// Small tools for page tests: screenshots kept as test artefacts, and a command whose answer
// the test gives in place of the native side's (for failures the simulator cannot provoke).
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ARTEFACTS = fileURLToPath(new URL('../../../test-artifacts/web/', import.meta.url));

// Saves a screenshot as test-artifacts/web/<name>.png, of the whole page unless `fullPage` is
// false (a page longer than Chromium captures: the view only); look at them.
export async function screenshot(page, name, { fullPage = true } = {}) {
  mkdirSync(ARTEFACTS, { recursive: true });
  await page.screenshot({ path: `${ARTEFACTS}${name}.png`, fullPage });
}

// Answers every call of the command `name` with `outcome` ({value} or {error}) instead of the
// native side; `outcome` may be a function of the call's arguments, also an async one, which
// lets the call pass by answering undefined. Other commands pass.
export async function answerCommand(page, name, outcome) {
  await page.route('**/__bridge/invoke', async (route) => {
    const call = route.request().postDataJSON();
    if (call.name !== name) {
      await route.fallback();
      return;
    }
    const answer = typeof outcome === 'function' ? await outcome(call.args) : outcome;
    if (answer === undefined) {
      await route.fallback();
      return;
    }
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
}
