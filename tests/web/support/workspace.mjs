// The workspace page as a signed-in user reaches it, for page tests: the browser host with a
// simulator of its own as this PC's practice server, the connection saved through the start
// page, and a T2med chart login of one practice made through the real chart command.
//
//   const workspace = await startWorkspace({ viewport: { width: 1200, height: 820 } });
//   await workspace.open('?mode=dashboard');   // resolves once the session hub showed the page
//   after(() => workspace.close());
import { openPage } from './chromium.mjs';
import { startPracticeHost } from './practice-host.mjs';

const THIS_PC = 'https://127.0.0.1:4004';
// Pages that the start page links to and later work builds.
const NOT_YET_BUILT = ['/practice-setup.html', '/setup.html'];

export const ONE_PRACTICE = {
  practices: [{ id: 'praxis_nord', name: 'Praxis Nord', sites: [{ id: 'bs_markt', name: 'Praxis Nord – Markt', bsnr: '011111200' }] }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'demo', practices: ['praxis_nord'] }],
};

const invokeIn = (page, name, args) => page.evaluate(([name, args]) => window.__ORDALO__.core.invoke(name, args), [name, args]);

export async function startWorkspace({ viewport = { width: 1200, height: 820 } } = {}) {
  const practice = await startPracticeHost({ thisPc: true, t2med: true });
  let opened;
  try {
    opened = await openPage(practice, 'start.html', { context: { viewport }, allowMissing: NOT_YET_BUILT });
    const { page } = opened;
    await page.evaluate(() => window.NORVIStartup);
    await invokeIn(page, 'connect_connector', { id: THIS_PC, trustConfirmed: false });
    await practice.loadScenario(ONE_PRACTICE);
    await invokeIn(page, 'chart_login', { groupId: 'praxis_nord', username: 'dr.weber', password: 'demo' });
  } catch (error) {
    await opened?.browser.close().catch(() => {});
    await practice.close();
    throw error;
  }
  const workspace = {
    practice,
    url: practice.url,
    ...opened,
    // Opens index.html with the query and waits for the session hub's start.
    async open(query = '?mode=dashboard', page = workspace.page) {
      await page.goto(`${practice.url}/index.html${query}`);
      await page.evaluate(() => window.NORVI.ready);
      await page.evaluate(() => document.fonts.ready);
    },
    async close() {
      await workspace.browser.close();
      await practice.close();
    },
  };
  return workspace;
}
