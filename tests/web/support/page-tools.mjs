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

// The test's side of the page's bridge: the page asks it before it calls the host (through a
// binding the bridge shim looks for), so that the page's other requests go their usual way (a
// route would stop every request of the page at the test and turn off the page's cache).
const testSides = new WeakMap();
async function testSideOf(page) {
  let side = testSides.get(page);
  if (!side) {
    side = { answers: [], watchers: [] };
    testSides.set(page, side);
    await page.exposeBinding('__ordaloTestAnswer', async ({ frame }, text) => {
      const call = JSON.parse(text);
      side.watchers.forEach((watch) => watch(call, frame));
      for (const answer of side.answers.filter((each) => each.name === call.name)) {
        const given = typeof answer.outcome === 'function' ? await answer.outcome(call.args) : answer.outcome;
        if (given !== undefined) return JSON.stringify(given);
      }
      return null;
    });
  }
  return side;
}

// Answers every call of the command `name` with `outcome` ({value} or {error}) instead of the
// native side; `outcome` may be a function of the call's arguments, also an async one, which
// lets the call pass by answering undefined. Other commands pass; of two answers to one command,
// the later is asked first.
export async function answerCommand(page, name, outcome) {
  (await testSideOf(page)).answers.unshift({ name, outcome });
}

// Drops every answer and recorder of `page`'s commands: its calls reach the native side again,
// unrecorded.
export function resetCommands(page) {
  const side = testSides.get(page);
  side?.answers.splice(0);
  side?.watchers.splice(0);
}

// Records every command the page calls from now on, answered by the test or not, with the path
// of the document that called it: resolves with a function of a command's name that gives the
// arguments of its calls from the document at `path`.
export async function recordCommands(page) {
  const calls = [];
  (await testSideOf(page)).watchers.push((call, frame) =>
    calls.push({ name: call.name, args: call.args, from: new URL(frame.url()).pathname }));
  return (name, path) => calls.filter((call) => call.name === name && call.from === path).map((call) => call.args);
}
