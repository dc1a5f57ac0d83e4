// Status notices (toasts) in the lower right corner. A notice is addressed by the caller's id, so
// a view keeps one notice per id and replaces it as its state moves on. Success and information
// notices close by themselves after 6 s of being seen: the countdown pauses while the page is
// hidden or the notice is hovered or focused, and goes on from where it stopped.
import * as pageGlobals from './page-globals.mjs';

const AUTO_CLOSE_MS = 6000;

// Icon and whether the notice closes by itself, by type; any other type is "info".
const TYPES = {
  success: { icon: 'shield-check', closes: true },
  info: { icon: 'clock', closes: true },
  loading: { icon: 'arrow-path', closes: false },
  warning: { icon: 'clock', closes: false },
  error: { icon: 'x-mark', closes: false },
};

const notices = new Map();
let container = null;

function ensureContainer() {
  if (container) {
    return container;
  }
  const sheet = document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = new URL('./notifications.css', import.meta.url).href;
  document.head.append(sheet);
  container = document.createElement('div');
  container.className = 'nv-notifications';
  container.setAttribute('role', 'region');
  container.setAttribute('aria-label', 'Statusmeldungen');
  document.body.append(container);
  document.addEventListener('visibilitychange', () => {
    for (const record of notices.values()) {
      if (document.visibilityState === 'hidden') {
        record.pause();
      } else {
        record.resume();
      }
    }
  });
  return container;
}

const iconMaker = () => (typeof pageGlobals.heroicon() === 'function' ? pageGlobals.heroicon() : null);

function closeButton(id) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'nv-notification-close';
  button.setAttribute('aria-label', 'Statusmeldung schließen');
  button.title = 'Schließen';
  const icon = iconMaker();
  if (icon) {
    button.append(icon('action:close'));
  } else {
    button.textContent = '×';
  }
  button.addEventListener('click', () => dismissNotification(id));
  return button;
}

export function dismissNotification(id) {
  const record = notices.get(id);
  if (!record) {
    return;
  }
  clearTimeout(record.timer);
  notices.delete(id);
  record.node.remove();
}

export function notify({ id = 'default', message, type = 'success' } = {}) {
  if (typeof message !== 'string' || message.trim() === '') {
    return;
  }
  const kind = Object.hasOwn(TYPES, type) ? type : 'info';
  dismissNotification(id);
  const stack = ensureContainer();

  const node = document.createElement('div');
  node.className = 'nv-notification';
  node.dataset.type = kind;
  node.setAttribute('role', kind === 'error' ? 'alert' : 'status');
  node.setAttribute('aria-atomic', 'true');
  const icon = iconMaker();
  if (icon) {
    node.append(icon(TYPES[kind].icon));
  }
  const text = document.createElement('p');
  text.textContent = message;
  node.append(text, closeButton(id));

  const record = {
    node,
    timer: null,
    remaining: TYPES[kind].closes ? AUTO_CLOSE_MS : 0,
    started: 0,
    pause: null,
    resume: null,
  };
  let hovered = false;
  record.pause = () => {
    clearTimeout(record.timer);
    record.timer = null;
    if (record.started) {
      record.remaining = Math.max(0, record.remaining - (Date.now() - record.started));
      record.started = 0;
    }
  };
  record.resume = () => {
    const counting = record.started !== 0;
    const focused = node.contains(document.activeElement);
    if (notices.get(id) !== record || counting || record.remaining <= 0
      || document.visibilityState !== 'visible' || hovered || focused) {
      return;
    }
    record.started = Date.now();
    record.timer = setTimeout(() => dismissNotification(id), record.remaining);
  };
  node.addEventListener('pointerenter', () => {
    hovered = true;
    record.pause();
  });
  node.addEventListener('pointerleave', () => {
    hovered = false;
    record.resume();
  });
  node.addEventListener('focusin', () => record.pause());
  node.addEventListener('focusout', () => queueMicrotask(() => record.resume()));

  notices.set(id, record);
  stack.append(node);
  record.resume();
}
