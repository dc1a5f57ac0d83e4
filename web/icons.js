// Icons and action buttons. Publishes `heroicon` (one icon element from the closed outline set)
// and the frozen `NORVIUI` (the action and variant tables and two button helpers), then gives
// every element that already carries a data-icon attribute its icon.
(() => {
  'use strict';

  const ICON_NAMES = new Set([
    'squares-2x2', 'chat-bubble-left-right', 'document-text', 'calendar-days', 'clock',
    'cog-6-tooth', 'server-stack', 'paper-airplane', 'plus', 'arrow-left', 'chevron-down',
    'shield-check', 'trash', 'arrow-path', 'user-circle', 'code-bracket', 'pencil-square',
    'x-mark', 'envelope', 'bell', 'arrow-right-start-on-rectangle', 'credit-card',
  ]);

  const actions = Object.freeze({
    save: 'shield-check',
    refresh: 'arrow-path',
    create: 'plus',
    edit: 'pencil-square',
    remove: 'trash',
    close: 'x-mark',
    sendSms: 'paper-airplane',
    sendEmail: 'envelope',
    message: 'chat-bubble-left-right',
    back: 'arrow-left',
    logout: 'arrow-right-start-on-rectangle',
    settings: 'cog-6-tooth',
    help: 'chat-bubble-left-right',
    details: 'chevron-down',
  });

  const variants = Object.freeze({
    primary: 'primary-button',
    secondary: 'ghost-button',
    text: 'text-button',
    danger: 'ghost-button',
  });

  const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);

  const checkAction = (action) => {
    if (!has(actions, action)) {
      throw new Error('Unknown UI action');
    }
  };

  const checkVariant = (variant) => {
    if (!has(variants, variant)) {
      throw new Error('Unknown UI variant');
    }
  };

  const ACTION_PREFIX = 'action:';

  function heroicon(name) {
    let icon = String(name);
    if (icon.startsWith(ACTION_PREFIX)) {
      const action = icon.slice(ACTION_PREFIX.length);
      checkAction(action);
      icon = actions[action];
    }
    if (!ICON_NAMES.has(icon)) {
      throw new Error('Unknown Heroicon');
    }
    const element = document.createElement('span');
    element.className = 'icon';
    element.setAttribute('aria-hidden', 'true');
    element.style.setProperty('--icon-url', `url("./icons/${icon}.svg")`);
    return element;
  }

  function markAction(button, action, { variant } = {}) {
    checkAction(action);
    if (variant !== undefined) {
      checkVariant(variant);
    }
    button.dataset.uiAction = action;
    if (variant !== undefined) {
      button.dataset.uiVariant = variant;
    }
    return button;
  }

  function actionButton(action, options = {}) {
    const {
      label, variant = 'secondary', onClick, type = 'button', className,
      id, title, ariaLabel, disabled, hidden,
    } = options;
    checkAction(action);
    checkVariant(variant);
    if (!label && !ariaLabel) {
      throw new Error('UI action requires an accessible label');
    }
    const button = document.createElement('button');
    button.type = type;
    const classes = [variants[variant], action === 'save' ? 'save-button' : '', ...String(className ?? '').split(/\s+/)];
    button.classList.add(...classes.filter(Boolean));
    if (label) {
      button.textContent = label;
    }
    if (id !== undefined) {
      button.id = id;
    }
    if (title !== undefined) {
      button.title = title;
    }
    if (ariaLabel !== undefined) {
      button.setAttribute('aria-label', ariaLabel);
    }
    if (disabled !== undefined) {
      button.disabled = Boolean(disabled);
    }
    if (hidden !== undefined) {
      button.hidden = Boolean(hidden);
    }
    if (typeof onClick === 'function') {
      button.addEventListener('click', onClick);
    }
    button.prepend(heroicon(`${ACTION_PREFIX}${action}`));
    button.dataset.uiAction = action;
    button.dataset.uiVariant = variant;
    return button;
  }

  // Members that an earlier script put into NORVIUI stay; these four win over them.
  const earlier = window.NORVIUI && typeof window.NORVIUI === 'object' ? window.NORVIUI : {};
  window.NORVIUI = Object.freeze({ ...earlier, actions, variants, markAction, actionButton });
  window.heroicon = heroicon;

  // Only what stands in the markup now; code that adds elements later asks heroicon itself.
  for (const element of Array.from(document.querySelectorAll('[data-icon]'))) {
    element.prepend(heroicon(element.getAttribute('data-icon')));
  }
})();
