// Icons and action buttons of icons.js on the gallery page: the icon element, the action buttons'
// classes and attributes in order, the four programming errors, and the markup decoration.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useGallery } from '../support/gallery.mjs';

const gallery = useGallery();

// Runs NORVIUI.actionButton / markAction / heroicon in the page and describes the outcome.
const describeButton = (action, options) =>
  gallery.page.evaluate(([action, options]) => {
    try {
      const button = window.NORVIUI.actionButton(action, options);
      return {
        className: button.className,
        attributes: button.getAttributeNames(),
        text: button.textContent,
        type: button.type,
        action: button.dataset.uiAction,
        variant: button.dataset.uiVariant,
        firstChild: button.firstChild.className,
        icon: button.firstChild.style.getPropertyValue('--icon-url'),
        ariaLabel: button.getAttribute('aria-label'),
      };
    } catch (error) {
      return { error: error.message };
    }
  }, [action, options]);

test('actionButton: classes, attributes and icon by case', async () => {
  const cases = [
    {
      action: 'remove', options: { ariaLabel: 'Entfernen' },
      want: { className: 'ghost-button', text: '', action: 'remove', variant: 'secondary', icon: 'url("./icons/trash.svg")',
        attributes: ['type', 'class', 'aria-label', 'data-ui-action', 'data-ui-variant'], ariaLabel: 'Entfernen' },
    },
    {
      action: 'save', options: { label: 'Speichern', variant: 'primary', className: 'extra' },
      want: { className: 'primary-button save-button extra', text: 'Speichern', variant: 'primary', icon: 'url("./icons/shield-check.svg")',
        attributes: ['type', 'class', 'data-ui-action', 'data-ui-variant'] },
    },
    {
      action: 'help', options: { label: 'Hilfe', variant: 'text', id: 'help', title: 'Hilfe öffnen', disabled: true, hidden: true },
      want: { className: 'text-button', icon: 'url("./icons/chat-bubble-left-right.svg")',
        attributes: ['type', 'class', 'id', 'title', 'disabled', 'hidden', 'data-ui-action', 'data-ui-variant'] },
    },
    { action: 'message', options: { label: 'Nachricht' }, want: { icon: 'url("./icons/chat-bubble-left-right.svg")' } },
    { action: 'details', options: { label: 'Details', variant: 'danger' }, want: { className: 'ghost-button', variant: 'danger', icon: 'url("./icons/chevron-down.svg")' } },
    { action: 'sendSms', options: { label: 'Senden', type: 'submit' }, want: { type: 'submit', firstChild: 'icon' } },
    { action: 'publish', options: { label: 'Veröffentlichen' }, want: { error: 'Unknown UI action' } },
    { action: 'save', options: { label: 'Speichern', variant: 'loud' }, want: { error: 'Unknown UI variant' } },
    { action: 'save', options: {}, want: { error: 'UI action requires an accessible label' } },
    { action: 'save', options: { label: '' }, want: { error: 'UI action requires an accessible label' } },
  ];
  for (const { action, options, want } of cases) {
    const seen = await describeButton(action, options);
    for (const [key, value] of Object.entries(want)) {
      assert.deepEqual(seen[key], value, `${action} ${JSON.stringify(options)}: ${key}`);
    }
  }
});

test('heroicon and markAction by case', async () => {
  const outcome = await gallery.page.evaluate(() => {
    const run = (work) => {
      try {
        return work();
      } catch (error) {
        return `throws ${error.message}`;
      }
    };
    const icon = (name) => run(() => {
      const element = window.heroicon(name);
      return `${element.tagName} ${element.className} ${element.getAttribute('aria-hidden')} ${element.style.getPropertyValue('--icon-url')}`;
    });
    const mark = (action, options) => run(() => {
      const button = document.createElement('button');
      button.className = 'ghost-button';
      const same = window.NORVIUI.markAction(button, action, options) === button;
      return `${same} ${button.className} ${button.dataset.uiAction} ${button.dataset.uiVariant} ${button.childElementCount}`;
    });
    return {
      bell: icon('bell'),
      actionHelp: icon('action:help'),
      unknownIcon: icon('bolt'),
      unknownAction: icon('action:bolt'),
      bareActionName: icon('save'),
      markBack: mark('back'),
      markBackPrimary: mark('back', { variant: 'primary' }),
      markBadVariant: mark('back', { variant: 'loud' }),
      markBadAction: mark('fly'),
    };
  });
  assert.deepEqual(outcome, {
    bell: 'SPAN icon true url("./icons/bell.svg")',
    actionHelp: 'SPAN icon true url("./icons/chat-bubble-left-right.svg")',
    unknownIcon: 'throws Unknown Heroicon',
    unknownAction: 'throws Unknown UI action',
    bareActionName: 'throws Unknown Heroicon',
    markBack: 'true ghost-button back undefined 0',
    markBackPrimary: 'true ghost-button back primary 0',
    markBadVariant: 'throws Unknown UI variant',
    markBadAction: 'throws Unknown UI action',
  });
});

test('the tables are frozen and complete', async () => {
  const seen = await gallery.page.evaluate(() => ({
    frozen: [window.NORVIUI, window.NORVIUI.actions, window.NORVIUI.variants].map(Object.isFrozen),
    actions: window.NORVIUI.actions,
    variants: window.NORVIUI.variants,
  }));
  assert.deepEqual(seen.frozen, [true, true, true]);
  assert.deepEqual(seen.actions, {
    save: 'shield-check', refresh: 'arrow-path', create: 'plus', edit: 'pencil-square', remove: 'trash',
    close: 'x-mark', sendSms: 'paper-airplane', sendEmail: 'envelope', message: 'chat-bubble-left-right',
    back: 'arrow-left', logout: 'arrow-right-start-on-rectangle', settings: 'cog-6-tooth',
    help: 'chat-bubble-left-right', details: 'chevron-down',
  });
  assert.deepEqual(seen.variants, { primary: 'primary-button', secondary: 'ghost-button', text: 'text-button', danger: 'ghost-button' });
});

test('every [data-icon] element got its icon once, as its first child', async () => {
  const elements = await gallery.page.$$eval('[data-icon]', (all) => all.map((element) => ({
    value: element.dataset.icon,
    icons: Array.from(element.children).filter((child) => child.classList.contains('icon')).length,
    first: element.firstElementChild?.classList.contains('icon') && element.firstChild === element.firstElementChild,
    url: element.firstElementChild?.style.getPropertyValue('--icon-url'),
  })));
  assert.ok(elements.length > 20);
  for (const element of elements) {
    assert.equal(element.icons, 1, element.value);
    assert.equal(element.first, true, element.value);
    if (!element.value.startsWith('action:')) {
      assert.equal(element.url, `url("./icons/${element.value}.svg")`);
    }
  }
});

test('members put into NORVIUI by an earlier script stay, the four own ones win', async () => {
  const { page } = gallery;
  await page.addInitScript(() => {
    window.NORVIUI = { earlier: 'kept', actions: 'replaced' };
  });
  await page.reload();
  await page.waitForSelector('body[data-gallery-ready="true"]');
  const seen = await page.evaluate(() => ({
    earlier: window.NORVIUI.earlier,
    actionsIsTable: typeof window.NORVIUI.actions === 'object',
    keys: Object.keys(window.NORVIUI).sort(),
  }));
  assert.deepEqual(seen, {
    earlier: 'kept',
    actionsIsTable: true,
    keys: ['actionButton', 'actions', 'earlier', 'markAction', 'variants'],
  });
});
