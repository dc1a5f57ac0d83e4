// The design system as the browser computes it on the gallery page: the type scale from its
// tokens, the 14px root, touch targets under a coarse pointer, the sidebar breakpoint, scrolling
// choice lists, the compose textarea and the buttons of the auth pages.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from './support/browser-host.mjs';
import { COMPOSE_WINDOW, DASHBOARD_WINDOW, GALLERY_ASSETS, openGallery } from './support/gallery.mjs';

let host;
before(async () => {
  host = await startBrowserHost({ assets: GALLERY_ASSETS });
});
after(() => host?.close());

// Opens one gallery per describe block and checks its tripwire after every test.
function withGallery(options) {
  const opened = {};
  before(async () => Object.assign(opened, await openGallery(host, options)));
  afterEach(() => opened.tripwire?.assertClean());
  after(() => opened.browser?.close());
  return opened;
}

const px = (page, selector, property) =>
  page.$eval(selector, (element, name) => getComputedStyle(element).getPropertyValue(name), property);

describe('type scale at the default 16px web-view font size', () => {
  const gallery = withGallery({});

  test('each type token resolves to its pixel size', async () => {
    const cases = [
      ['--type-body', 14], ['--type-input', 14], ['--type-button', 14], ['--type-label', 14],
      ['--type-small', 13], ['--type-metadata', 12], ['--type-micro', 11], ['--type-card', 16],
      ['--type-section', 18], ['--type-page', 22], ['--type-metric', 28],
    ];
    const sizes = await gallery.page.evaluate((tokens) => tokens.map((token) => {
      const probe = document.createElement('span');
      probe.style.fontSize = `var(${token})`;
      document.body.append(probe);
      const size = parseFloat(getComputedStyle(probe).fontSize);
      probe.remove();
      return size;
    }), cases.map(([token]) => token));
    for (const [index, [token, expected]] of cases.entries()) {
      assert.ok(Math.abs(sizes[index] - expected) < 0.01, `${token}: ${sizes[index]}px, not ${expected}px`);
    }
  });

  test('the root is 14px and text roles take their sizes in Inter', async () => {
    const { page } = gallery;
    const cases = [
      ['html', '14px'], ['body', '14px'], ['#send-view h1', '22px'], ['#status h2', '18px'],
      ['#status .ui-panel h3', '16px'], ['.ui-supporting', '13px'], ['.page-action-status', '13px'],
      ['.connector-state small', '12px'], ['#composer-text', '14px'], ['.ui-field', '14px'],
    ];
    for (const [selector, expected] of cases) {
      assert.equal(await px(page, selector, 'font-size'), expected, selector);
    }
    assert.match(await px(page, 'body', 'font-family'), /^Inter,/);
    assert.equal(await page.evaluate(() => document.fonts.check('600 14px Inter')), true);
    const face = await page.evaluate(() => Array.from(document.fonts).find((font) => font.family === 'Inter'));
    assert.ok(face !== undefined, 'the Inter face is declared');
    assert.equal(await page.evaluate(() => Array.from(document.fonts).find((font) => font.family === 'Inter').status), 'loaded');
  });

  test('the sidebar is navy and icons are masks in their button\'s text colour', async () => {
    const { page } = gallery;
    assert.equal(await px(page, '.sidebar', 'background-color'), 'rgb(11, 45, 91)');
    const icon = await page.$eval('[data-ui-variant="danger"] .icon', (element) => ({
      colour: getComputedStyle(element).backgroundColor,
      text: getComputedStyle(element.parentElement).color,
      mask: getComputedStyle(element).maskImage,
    }));
    assert.equal(icon.colour, icon.text);
    assert.match(icon.mask, /icons\/trash\.svg/);
  });

  test('buttons are 36px high with a fine pointer', async () => {
    const heights = await gallery.page.$$eval('#buttons [data-ui-variant]', (buttons) =>
      buttons.map((button) => button.getBoundingClientRect().height));
    assert.ok(heights.length > 5);
    assert.deepEqual(new Set(heights), new Set([36]));
  });
});

describe('coarse pointer', () => {
  const gallery = withGallery({ context: { hasTouch: true, isMobile: false } });

  test('every button, field, row button, check box and selection row is 44px high', async () => {
    const { page } = gallery;
    assert.equal(await page.evaluate(() => matchMedia('(any-pointer: coarse)').matches), true);
    const cases = [
      '#buttons [data-ui-variant="primary"]',
      '#buttons .ui-icon-button',
      '.ui-data-table tbody [data-ui-variant]',
      '.ui-short-form input',
      '.ui-short-form select',
      '.ui-fieldset .ui-check',
      'body .select-list-item[aria-pressed="true"]',
      '.ui-choice-option',
      '.nav-item',
    ];
    for (const selector of cases) {
      const height = await page.$eval(selector, (element) => element.getBoundingClientRect().height);
      assert.ok(height >= 44, `${selector} is ${height}px high`);
    }
    assert.equal(await px(page, ':root', '--ds-check-height'), '44px');
  });
});

describe('sidebar breakpoint', () => {
  const gallery = withGallery({});

  const sidebarAt = async (width) => {
    const { page } = gallery;
    await page.setViewportSize({ width, height: 800 });
    return page.$eval('.sidebar', (sidebar) => {
      const shown = (element) => element.getBoundingClientRect().width > 0;
      const item = sidebar.querySelector('.nav-item.active');
      return {
        width: sidebar.getBoundingClientRect().width,
        full: shown(item.querySelector('.nav-label-full')),
        short: shown(item.querySelector('.nav-label-short')),
        icon: shown(item.querySelector('.icon')),
        switcherName: shown(sidebar.querySelector('.ui-context-name')),
      };
    });
  };

  test('labels by window width: icons only at 580px and below', async () => {
    const cases = [
      { width: 1280, sidebar: 208, full: true, short: false, switcherName: false },
      { width: 861, sidebar: 208, full: true, short: false, switcherName: false },
      { width: 860, sidebar: 180, full: false, short: true, switcherName: false },
      { width: 581, sidebar: 180, full: false, short: true, switcherName: false },
      { width: 580, sidebar: 64, full: false, short: false, switcherName: false },
      { width: 420, sidebar: 64, full: false, short: false, switcherName: false },
    ];
    for (const expected of cases) {
      const seen = await sidebarAt(expected.width);
      assert.equal(seen.width, expected.sidebar, `sidebar width at ${expected.width}px`);
      assert.equal(seen.full, expected.full, `full label at ${expected.width}px`);
      assert.equal(seen.short, expected.short, `short label at ${expected.width}px`);
      assert.equal(seen.icon, true, `icon at ${expected.width}px`);
    }
    await gallery.page.setViewportSize(DASHBOARD_WINDOW);
  });
});

describe('choice lists', () => {
  const gallery = withGallery({});

  test('six options stand open, seven scroll with six rows in view', async () => {
    const measure = (selector) => gallery.page.$eval(`${selector} .ui-choice-options`, (options) => ({
      scrolls: options.scrollHeight > options.clientHeight,
      height: options.clientHeight,
      row: options.querySelector('.ui-choice-option').getBoundingClientRect().height,
    }));
    const six = await measure('#choice-six');
    const seven = await measure('#choice-seven');
    assert.equal(six.scrolls, false);
    assert.equal(seven.scrolls, true);
    assert.equal(seven.row, 36);
    assert.equal(seven.height, 6 * 36 + 5 * 4);
  });
});

describe('compose mode', () => {
  const gallery = withGallery({ mode: 'compose', viewport: COMPOSE_WINDOW });

  test('the composer textarea is 88px high at every window height', async () => {
    const { page } = gallery;
    for (const height of [820, 681, 680, 600]) {
      await page.setViewportSize({ width: COMPOSE_WINDOW.width, height });
      const box = await page.$eval('.ad-composer textarea', (area) => area.getBoundingClientRect().height);
      assert.equal(box, 88, `window ${height}px high`);
    }
    await page.setViewportSize(COMPOSE_WINDOW);
  });

  test('no sidebar, a centred column of at most 600px, buttons 40px high', async () => {
    const { page } = gallery;
    assert.equal(await px(page, '.sidebar', 'display'), 'none');
    const column = await page.$eval('#send-view', (view) => view.getBoundingClientRect());
    assert.equal(column.width, 600);
    assert.equal(Math.round(column.left), Math.round((COMPOSE_WINDOW.width - 600) / 2));
    assert.equal(await page.$eval('#buttons [data-ui-variant="primary"]', (b) => b.getBoundingClientRect().height), 40);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true);
  });
});

describe('auth surface', () => {
  const gallery = withGallery({ query: '&surface=auth' });

  test('unmarked buttons look primary, marked ones keep their variant', async () => {
    const { page } = gallery;
    const navy = 'rgb(11, 45, 91)';
    const white = 'rgb(255, 255, 255)';
    const cases = [
      // [button, background]: unmarked buttons turn primary; ghost, tool and variant buttons stay.
      ['.page-tab[aria-selected="false"]', navy],
      ['#buttons [data-ui-variant="primary"]', navy],
      ['#dialog-launchers button.ghost-button', white],
      ['#buttons [data-ui-variant="secondary"]', white],
      ['.ui-presets .tool-button', 'rgb(245, 246, 248)'],
      ['#buttons [data-ui-variant="danger"]', 'rgb(158, 48, 55)'],
    ];
    for (const [selector, background] of cases) {
      assert.equal(await px(page, selector, 'background-color'), background, selector);
    }
  });
});
