// Screenshots of a long list's window at the middle and at the end of its document, kept as
// test-artifacts/bench/<name>-middle.png and <name>-end.png to be looked at: a list that draws only
// what is near the view must look whole wherever it is scrolled to.
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ARTIFACTS = fileURLToPath(new URL('../../test-artifacts/bench/', import.meta.url));
const PLACES = [['middle', 0.5], ['end', 1]];

// Runs in the page: the document scrolled to `fraction` of its length.
function scrollDocument(fraction) {
  const scroller = document.scrollingElement;
  scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * fraction;
}

// `shoot(name)` gives the PNG bytes of the window once it is drawn.
async function keep(name, scrollTo, shoot) {
  mkdirSync(ARTIFACTS, { recursive: true });
  for (const [place, fraction] of PLACES) {
    await scrollTo(fraction);
    writeFileSync(`${ARTIFACTS}${name}-${place}.png`, await shoot());
  }
}

// In Chromium through the browser host.
export const keepPageScreenshots = (page, name) => keep(name,
  async (fraction) => {
    await page.evaluate(scrollDocument, fraction);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  },
  () => page.screenshot());

// In the real window (the walk's screenshot waits until the window holds still).
export const keepWindowScreenshots = (walk, name) => keep(name,
  (fraction) => walk.execute(`(${scrollDocument})(arguments[0]);`, [fraction]),
  () => walk.screenshot());
