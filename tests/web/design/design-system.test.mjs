// The design system as the browser computes it on the gallery page: the type scale from its
// tokens, the 14px root, touch targets under a coarse pointer, the sidebar breakpoint, scrolling
// choice lists, the compose textarea and the buttons of the auth pages.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { COMPOSE_WINDOW, DASHBOARD_WINDOW, useGallery } from '../support/gallery.mjs';

const px = (page, selector, property) =>
  page.$eval(selector, (element, name) => getComputedStyle(element).getPropertyValue(name), property);

describe('type scale at the default 16px web-view font size', () => {
  const gallery = useGallery({});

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
      ['#status .ui-panel h3', '16px'], ['#choice-six .ui-supporting', '13px'], ['.page-action-status', '13px'],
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

  test('the focus ring shows for keyboard focus only', async () => {
    const { page } = gallery;
    const ring = () => page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      return `${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} ${style.outlineOffset}`;
    });
    await page.click('#buttons [data-ui-variant="secondary"]');
    assert.match(await ring(), /^none /);
    await page.keyboard.press('Tab');
    assert.equal(await ring(), 'solid 3px rgb(20, 122, 86) 3px');
    await page.focus('.sidebar .nav-item:not(.active)');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    assert.equal(await ring(), 'solid 3px rgb(138, 245, 200) 3px', 'mint on the navy sidebar');
  });

  test('buttons are 36px high with a fine pointer', async () => {
    const heights = await gallery.page.$$eval('#buttons [data-ui-variant]', (buttons) =>
      buttons.map((button) => button.getBoundingClientRect().height));
    assert.ok(heights.length > 5);
    assert.deepEqual(new Set(heights), new Set([36]));
  });
});

describe('coarse pointer', () => {
  const gallery = useGallery({ context: { hasTouch: true, isMobile: false } });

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
  const gallery = useGallery({});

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
        switcherIcon: shown(sidebar.querySelector('.ui-context-switcher .icon')),
      };
    });
  };

  test('labels by window width: icons only at 580px and below', async () => {
    const cases = [
      { width: 1280, sidebar: 208, full: true, short: false, switcherName: true },
      { width: 861, sidebar: 208, full: true, short: false, switcherName: true },
      { width: 860, sidebar: 180, full: false, short: true, switcherName: true },
      { width: 581, sidebar: 180, full: false, short: true, switcherName: true },
      { width: 580, sidebar: 64, full: false, short: false, switcherName: false },
      { width: 420, sidebar: 64, full: false, short: false, switcherName: false },
    ];
    for (const expected of cases) {
      const seen = await sidebarAt(expected.width);
      assert.equal(seen.width, expected.sidebar, `sidebar width at ${expected.width}px`);
      assert.equal(seen.full, expected.full, `full label at ${expected.width}px`);
      assert.equal(seen.short, expected.short, `short label at ${expected.width}px`);
      assert.equal(seen.icon, true, `icon at ${expected.width}px`);
      assert.equal(seen.switcherName, expected.switcherName, `practice name at ${expected.width}px`);
      assert.equal(seen.switcherIcon, true, `practice switcher icon at ${expected.width}px`);
    }
    await gallery.page.setViewportSize(DASHBOARD_WINDOW);
  });
});

describe('choice lists', () => {
  const gallery = useGallery({});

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

describe('container queries', () => {
  const gallery = useGallery({});

  const widthOf = (selector, width) => gallery.page.$eval(selector, (element, width) => {
    element.style.width = width;
  }, width);

  test('a compact table turns into cards below a region of 52rem', async () => {
    const { page } = gallery;
    const cases = [['52rem', 'table-row', false], ['51rem', 'grid', true], ['22rem', 'grid', true]];
    for (const [width, rowDisplay, labelsShown] of cases) {
      await widthOf('.ui-compact-region', width);
      const seen = await page.$eval('.ui-compact-table', (table) => ({
        row: getComputedStyle(table.querySelector('tbody tr')).display,
        labels: table.querySelector('.ui-compact-cell-label').getBoundingClientRect().width > 0,
        head: table.querySelector('thead').getBoundingClientRect().height <= 1,
      }));
      assert.deepEqual(seen, { row: rowDisplay, labels: labelsShown, head: labelsShown }, width);
    }
    await widthOf('.ui-compact-region', '');
  });

  test('a dashboard view below 36rem stacks its header with the shortcut first', async () => {
    const { page } = gallery;
    const tokens = await page.evaluate(() => {
      const probe = document.createElement('div');
      document.body.append(probe);
      const measure = (token) => {
        probe.style.height = `var(${token})`;
        return probe.getBoundingClientRect().height;
      };
      const heights = { normal: measure('--ds-page-header-height'), stacked: measure('--ds-page-header-stacked-height') };
      probe.remove();
      return heights;
    });
    const cases = [['36rem', tokens.normal, false], ['35rem', tokens.stacked, true]];
    for (const [width, height, shortcutFirst] of cases) {
      await widthOf('#send-view', width);
      const seen = await page.$eval('#send-view .page-header', (header) => {
        const title = header.querySelector('h1').getBoundingClientRect();
        const shortcut = header.querySelector('.page-header-shortcut').getBoundingClientRect();
        return { height: header.getBoundingClientRect().height, shortcutFirst: shortcut.bottom <= title.top, titleLines: Math.round(title.height) };
      });
      assert.ok(Math.abs(seen.height - height) < 0.5, `${width}: header ${seen.height}px, not ${height}px`);
      assert.equal(seen.shortcutFirst, shortcutFirst, width);
      assert.equal(seen.titleLines, Math.round(22 * 1.2), `${width}: the title stays on one line`);
    }
    await widthOf('#send-view', '');
  });
});

describe('compose mode', () => {
  const gallery = useGallery({ mode: 'compose', viewport: COMPOSE_WINDOW });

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
    const column = await page.$eval('#send-view', (view) => {
      const main = view.parentElement;
      const box = view.getBoundingClientRect();
      const area = main.getBoundingClientRect();
      // Space either side inside the scrolling column, its scrollbar left out.
      return { width: box.width, left: box.left - area.left, right: area.left + main.clientWidth - box.right };
    });
    assert.equal(column.width, 600);
    assert.ok(Math.abs(column.left - column.right) <= 1, `centred: ${column.left} / ${column.right}`);
    assert.equal(await page.$eval('#buttons [data-ui-variant="primary"]', (b) => b.getBoundingClientRect().height), 40);
    assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= innerHeight), true);
  });
});

describe('auth surface', () => {
  const gallery = useGallery({ query: '&surface=auth' });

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
