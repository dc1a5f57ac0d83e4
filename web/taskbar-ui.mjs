// The taskbar prompt: invites the user once to pin Ordalo to the taskbar, at the end of the
// composer view, and again on demand from the connection settings. It asks the native side for
// the taskbar state, lets the system ask the user for the pin, or records "later". It shows only
// when the practice start is complete and nothing else needs the user: no open dialog, no
// unsaved draft, no text in the composer. Where the system cannot pin (anything but Windows) it
// never opens by itself and speaks of the taskbar without naming Windows.
import { element } from './dom-element.mjs';
import { composeText, editedField, isVisible, pageMarksWork, popoverOpen } from './page-checks.mjs';
import { tutorialBinding } from './tutorial-state.mjs';
import * as pageGlobals from './page-globals.mjs';

const DEFAULT_TIMEOUT_MS = 10_000;
const WATCHED_ATTRIBUTES = ['class', 'hidden', 'open', 'data-state', 'data-dirty', 'aria-busy'];

const TEXT = Object.freeze({
  title: 'Ordalo griffbereit halten',
  manual: 'Falls Ordalo noch nicht angeheftet ist: Rechtsklick auf Ordalo in der Taskleiste → An Taskleiste anheften.',
  pinned: 'Ordalo ist bereits an die Taskleiste angeheftet.',
  checking: 'Taskleistenstatus wird geprüft …',
  systemAsks: 'Windows fragt Sie nach Ihrer Bestätigung.',
  useMenu: 'Das Anheften lässt sich hier nicht bestätigen. Nutzen Sie das Taskleistenmenü.',
  statusUnavailable: 'Der Taskleistenstatus ist nicht verfügbar. Sie können das Taskleistenmenü verwenden.',
  confirmPin: 'Bitte bestätigen Sie die Anfrage in Windows.',
  saving: 'Ihre Auswahl wird gespeichert …',
  pinNotConfirmed: 'Das Anheften wurde nicht bestätigt. Sie können Ordalo über das Taskleistenmenü anheften.',
  dismissFailed: '„Später“ wurde nicht als gespeichert bestätigt. Nach einem Neustart kann der Hinweis wieder erscheinen.',
  pinFailed: 'Die Windows-Anfrage konnte nicht bestätigt werden. Nutzen Sie das Taskleistenmenü.',
  entryLine: 'Heften Sie Ordalo an die Taskleiste, um es schnell wieder zu öffnen.',
  entryButton: 'Taskleiste …',
  entryBlocked: 'Nicht verfügbar, solange ein Entwurf, eine ungespeicherte Änderung oder ein Dialog offen ist.',
});
// The two texts that name Windows, and their wording on other systems.
const PLATFORM_TEXT = Object.freeze({
  windows: {
    lead: 'Heften Sie Ordalo an die Windows-Taskleiste, um die App schnell wieder zu öffnen.',
    entryTitle: 'Windows-Taskleiste',
  },
  other: {
    lead: 'Heften Sie Ordalo an die Taskleiste, um die App schnell wieder zu öffnen.',
    entryTitle: 'Taskleiste',
  },
});

const BUTTONS = [
  ['pin', 'An Taskleiste anheften'],
  ['defer', 'Später'],
  ['close', 'Schließen'],
  ['hide', 'Für diese Sitzung ausblenden'],
];

const fail = (code) => {
  throw new Error(code);
};

// A clean TaskbarStatus, or the error "taskbar_status_invalid".
export function readTaskbarStatus(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value) ||
      !(value.pinned === true || value.pinned === false || value.pinned === null) ||
      typeof value.canRequest !== 'boolean' || typeof value.dismissed !== 'boolean') {
    fail('taskbar_status_invalid');
  }
  return Object.freeze({ pinned: value.pinned, canRequest: value.canRequest, dismissed: value.dismissed });
}

// ---- small DOM helpers: every write only when it changes, so the page's observers settle --------

const setHidden = (node, hidden) => {
  if (node.hidden !== hidden) node.hidden = hidden;
};
const setDisabled = (node, disabled) => {
  if (node.disabled !== disabled) node.disabled = disabled;
};
const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};
const setAttribute = (node, name, value) => {
  if (node.getAttribute(name) !== value) node.setAttribute(name, value);
};

// ---- the prompt ----------------------------------------------------------------------------------

let mounted = null;

function buildPrompt() {
  const prompt = element('aside', 'nv-taskbar');
  prompt.id = 'nv-taskbar-hint';
  prompt.hidden = true;
  prompt.setAttribute('aria-labelledby', 'nv-taskbar-title');
  const title = element('h2', 'nv-taskbar-title', TEXT.title);
  title.id = 'nv-taskbar-title';
  const lead = element('p', 'nv-taskbar-lead');
  const manual = element('p', 'nv-taskbar-manual', TEXT.manual);
  const status = element('p', 'nv-taskbar-status');
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  status.setAttribute('aria-atomic', 'true');
  const actions = element('div', 'nv-taskbar-actions');
  const buttons = {};
  for (const [action, label] of BUTTONS) {
    const button = element('button', null, label);
    button.type = 'button';
    button.dataset.taskbarAction = action;
    buttons[action] = button;
    actions.append(button);
  }
  buttons.close.setAttribute('aria-label', 'Taskleistenhinweis schließen');
  buttons.hide.hidden = true;
  prompt.append(title, lead, manual, status, actions);
  return { prompt, lead, manual, status, buttons };
}

// The settings entry. Unsaved work anywhere in the page disables its button, often out of sight
// (a draft in the composer), so a line under the button says why while it is so.
function buildEntry() {
  const entry = element('section', 'nv-taskbar-access settings-setup-panel');
  const title = element('h3', null);
  const button = element('button', 'nv-taskbar-entry', TEXT.entryButton);
  button.type = 'button';
  button.dataset.taskbarOpen = 'true';
  button.setAttribute('aria-controls', 'nv-taskbar-hint');
  const reason = element('p', 'nv-taskbar-entry-reason', TEXT.entryBlocked);
  reason.id = 'nv-taskbar-entry-reason';
  reason.hidden = true;
  button.setAttribute('aria-describedby', reason.id);
  entry.append(title, element('p', null, TEXT.entryLine), button, reason);
  return { entry, title, button, reason };
}

// Whether the page holds work the prompt must not cover: a draft, an open dialog or popover, text
// in the composer, a page marked busy, or (without the drafts registry) an edited field or an open
// template editor. A check that fails counts as work.
function workUnderway(prompt, edited) {
  try {
    const drafts = pageGlobals.drafts();
    if (drafts && drafts.blocked() !== false) return true;
    if (document.querySelector('dialog[open], [aria-modal="true"]') || popoverOpen()) return true;
    if (composeText()) return true;
    if (pageMarksWork([prompt])) return true;
    if (!drafts) {
      if (Array.from(edited).some((field) => field.isConnected)) return true;
      if (Array.from(document.querySelectorAll('.ad-template-editor')).some(isVisible)) return true;
    }
    return false;
  } catch {
    return true;
  }
}

function statusLine(state) {
  const { status } = state;
  if (state.text !== null) return state.text;
  if (status?.pinned === true) return TEXT.pinned;
  if (state.refreshing) return TEXT.checking;
  if (status?.canRequest === true && !state.pinRequested) return TEXT.systemAsks;
  return TEXT.useMenu;
}

// The shown prompt's buttons and status line for the moment's state.
function showParts(ui, state) {
  const { status } = state;
  const busy = state.refreshing || state.writing;
  const pinned = status?.pinned === true;
  const pinPossible = !busy && !state.dismissUnconfirmed && !state.pinRequested && !pinned &&
    status?.canRequest === true;
  const { pin, defer, close, hide } = ui.buttons;
  setHidden(pin, !(pinPossible || state.writing));
  setDisabled(pin, !pinPossible);
  setHidden(defer, state.dismissUnconfirmed || pinned);
  setHidden(close, state.dismissUnconfirmed);
  setDisabled(defer, busy || state.dismissUnconfirmed);
  setDisabled(close, busy || state.dismissUnconfirmed);
  setHidden(hide, !state.dismissUnconfirmed);
  setDisabled(hide, busy);
  setHidden(ui.manual, pinned);
  setText(ui.status, statusLine(state));
  setAttribute(ui.prompt, 'aria-busy', String(busy));
  setHidden(ui.prompt, false);
}

// One desktop command, failing with "taskbar_timeout" when it does not answer in time; its timer
// is kept in `timers` while it runs.
function timedCommand(bridge, name, timeoutMs, timers) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      reject(new Error('taskbar_timeout'));
    }, timeoutMs);
    timers.add(timer);
    Promise.resolve()
      .then(() => bridge.core.invoke(name))
      .then(resolve, reject)
      .finally(() => {
        clearTimeout(timer);
        timers.delete(timer);
      });
  });
}

export function mountTaskbar({ api = pageGlobals.api(), timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
  if (mounted) return mounted;
  const bridge = pageGlobals.bridge();
  if (typeof bridge?.core?.invoke !== 'function' || api?.native !== true) return null;
  if (!document.getElementById('send-view') || !document.getElementById('settings-connection')) return null;

  const state = {
    generation: 0,
    context: null,
    status: null,
    asked: false,
    refreshing: false,
    wanted: false,
    manual: false,
    text: null,
    writing: false,
    pinRequested: false,
    dismissUnconfirmed: false,
    hiddenForSession: false,
    destroyed: false,
  };
  let readySettled = false;
  let connection = null;
  let connectionSeen = false;
  let platform = null;
  const edited = new Set();
  const timers = new Set();
  const ui = buildPrompt();
  let entryUi = buildEntry();

  // ---- conditions --------------------------------------------------------------------------------

  const contextKey = () => {
    if (!readySettled || !connection || document.body.classList.contains('auth-checking')) return null;
    return tutorialBinding(api);
  };
  const practiceStartComplete = () => pageGlobals.practiceStart()?.complete === true;
  const openingAllowed = () => practiceStartComplete() || api.setupRequired === false;
  const canPinHere = () => platform === 'windows';

  const blocked = () => workUnderway(ui.prompt, edited);

  const safe = (work = blocked()) => contextKey() !== null && !work &&
    (state.manual ? openingAllowed() : practiceStartComplete());

  // ---- context -----------------------------------------------------------------------------------

  function sync(force = false) {
    const key = contextKey();
    if (!force && key === state.context) return;
    state.generation += 1;
    state.context = key;
    hidePrompt();
    Object.assign(state, {
      status: null, asked: false, refreshing: false, wanted: false, manual: false, text: null,
    });
  }

  // ---- showing and hiding ------------------------------------------------------------------------

  function hidePrompt() {
    if (ui.prompt.hidden) return;
    const hadFocus = ui.prompt.contains(document.activeElement);
    const returnTo = state.manual ? entryUi.button : document.querySelector('#send-view .ad-composer textarea');
    ui.prompt.hidden = true;
    if (!hadFocus) return;
    queueMicrotask(() => {
      if (!state.destroyed && safe() && isVisible(returnTo) && !returnTo.disabled) returnTo.focus();
    });
  }

  function placeElements() {
    const settings = document.getElementById('settings-connection');
    if (settings && !settings.contains(entryUi.entry)) {
      entryUi.entry.remove();
      entryUi = buildEntry();
      settings.append(entryUi.entry);
    }
    const host = state.manual ? settings : document.getElementById('send-view');
    if (host && host.lastElementChild !== ui.prompt) host.append(ui.prompt);
  }

  function render() {
    if (state.destroyed) return;
    sync();
    placeElements();
    const words = PLATFORM_TEXT[canPinHere() ? 'windows' : 'other'];
    setText(ui.lead, words.lead);
    setText(entryUi.title, words.entryTitle);

    const context = contextKey() !== null;
    const work = blocked();
    setHidden(entryUi.entry, !context || !openingAllowed());
    setDisabled(entryUi.button, work || state.refreshing || state.writing);
    setHidden(entryUi.reason, !work);

    if (!safe(work)) {
      hidePrompt();
      return;
    }
    if (!state.asked) {
      refresh();
      return;
    }
    const { status } = state;
    if (!state.wanted && !state.hiddenForSession && !state.refreshing && canPinHere() && status &&
        status.dismissed !== true && status.pinned !== true) {
      state.wanted = true;
    }
    if (!state.wanted || (status?.pinned === true && !state.manual)) {
      hidePrompt();
      return;
    }
    showParts(ui, state);
  }

  // ---- commands ----------------------------------------------------------------------------------

  const command = (name) => timedCommand(bridge, name, timeoutMs, timers);

  const stillCurrent = (generation, context) =>
    !state.destroyed && generation === state.generation && context === state.context && contextKey() === context;

  async function refresh() {
    if (state.destroyed || !safe() || state.refreshing || state.writing) return;
    sync();
    state.asked = true;
    state.refreshing = true;
    const { generation, context } = state;
    render();
    let status = null;
    let failed = false;
    try {
      status = readTaskbarStatus(await command('taskbar_status'));
    } catch {
      failed = true;
    }
    if (!stillCurrent(generation, context)) return;
    state.status = status;
    if (failed && state.manual) state.text = TEXT.statusUnavailable;
    state.refreshing = false;
    render();
  }

  async function write(action) {
    const pin = action === 'pin';
    if (state.destroyed || !safe() || state.refreshing || state.writing || !state.wanted ||
        ui.prompt.hidden || state.dismissUnconfirmed) {
      return;
    }
    if (pin && (state.pinRequested || state.status?.pinned === true || state.status?.canRequest !== true)) return;
    state.writing = true;
    if (pin) state.pinRequested = true;
    const { generation, context } = state;
    state.text = pin ? TEXT.confirmPin : TEXT.saving;
    render();
    try {
      const answer = readTaskbarStatus(await command(pin ? 'taskbar_pin' : 'taskbar_dismiss'));
      if (stillCurrent(generation, context)) {
        if (!pin && answer.dismissed !== true) fail('taskbar_dismiss_unconfirmed');
        if (!pin || answer.pinned === true) {
          state.hiddenForSession = true;
          state.wanted = false;
          hidePrompt();
        } else {
          state.text = TEXT.pinNotConfirmed;
        }
      }
    } catch {
      if (stillCurrent(generation, context)) {
        if (pin) {
          state.text = TEXT.pinFailed;
        } else {
          state.dismissUnconfirmed = true;
          state.text = TEXT.dismissFailed;
        }
      }
    } finally {
      state.writing = false;
      render();
    }
  }

  function hideForSession() {
    if (state.writing) return;
    state.hiddenForSession = true;
    state.wanted = false;
    hidePrompt();
    render();
  }

  function openFromSettings() {
    if (contextKey() === null || !openingAllowed() || blocked() || state.writing || state.refreshing) return;
    state.manual = true;
    state.wanted = true;
    state.text = null;
    refresh();
  }

  // ---- events ------------------------------------------------------------------------------------

  const onPromptClick = (event) => {
    const button = event.target instanceof Element ? event.target.closest('[data-taskbar-action]') : null;
    if (!button || !event.isTrusted) return;
    const action = button.dataset.taskbarAction;
    if (action === 'pin') write('pin');
    else if (action === 'defer' || action === 'close') write('dismiss');
    else if (action === 'hide') hideForSession();
  };
  const onEntryClick = (event) => {
    if (event.isTrusted && event.target instanceof Element && event.target.closest('.nv-taskbar-entry')) {
      openFromSettings();
    }
  };
  const onInput = (event) => {
    const field = editedField(event.target);
    if (field && !ui.prompt.contains(field)) edited.add(field);
    render();
  };

  ui.prompt.addEventListener('click', onPromptClick);
  document.addEventListener('click', onEntryClick);
  document.addEventListener('input', onInput, true);
  document.addEventListener('change', onInput, true);
  window.addEventListener('norvi:practice-start', render);
  const observer = new MutationObserver(render);
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
  const unsubscribe = typeof api.onConnection === 'function'
    ? api.onConnection((next) => {
      connection = next ?? null;
      connectionSeen = true;
      if (!state.destroyed) {
        sync(true);
        render();
      }
    })
    : null;
  Promise.resolve(api.ready).then((value) => {
    if (!connectionSeen) connection = value ?? null;
  }, () => {}).finally(() => {
    readySettled = true;
    render();
  });
  Promise.resolve()
    .then(() => bridge.core.invoke('desktop_status'))
    .then((answer) => {
      platform = typeof answer?.platform === 'string' ? answer.platform : '';
    }, () => {
      platform = '';
    })
    .finally(render);

  const handle = Object.freeze({
    refresh: () => refresh(),
    clearDrafts(root) {
      for (const field of Array.from(edited)) {
        if (!field.isConnected || (root instanceof Element && root.contains(field))) edited.delete(field);
      }
      render();
    },
    destroy() {
      if (state.destroyed) return;
      state.generation += 1;
      observer.disconnect();
      ui.prompt.removeEventListener('click', onPromptClick);
      document.removeEventListener('click', onEntryClick);
      document.removeEventListener('input', onInput, true);
      document.removeEventListener('change', onInput, true);
      window.removeEventListener('norvi:practice-start', render);
      if (typeof unsubscribe === 'function') unsubscribe();
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      hidePrompt();
      state.destroyed = true;
      ui.prompt.remove();
      entryUi.entry.remove();
      if (pageGlobals.taskbar() === handle) delete pageGlobals.taskbar();
      mounted = null;
    },
  });
  mounted = handle;
  pageGlobals.publish('NORVITaskbar', handle);
  render();
  // The mount mark that page tests wait for.
  ui.prompt.dataset.ready = 'true';
  return handle;
}

// In node (tests of the status rules) there is no page to mount on.
if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => mountTaskbar(), { once: true });
  } else {
    mountTaskbar();
  }
}
