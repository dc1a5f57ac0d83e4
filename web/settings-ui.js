// The settings frame: one category tab selected at a time with its panel shown, the choice kept
// for this window, arrow-key navigation between the tabs, buttons that open another category,
// the help line of the chosen category, and the tab list's orientation as its layout reports it.
'use strict';

(() => {
  const view = document.getElementById('settings-view');
  if (!view) {
    return;
  }

  const STORAGE_KEY = 'norvi.settings-category';
  const DEFAULT_KEY = 'sms';
  const HELP = Object.freeze({
    connection: 'Serververbindung und Praxisregistrierung für diesen Arbeitsplatz.',
    signatures: 'Standardsignatur und persönliche Signatur getrennt speichern.',
    email: 'Absender und Mail-Layout getrennt speichern und eine Testmail senden.',
    documentation: 'Dokumentation in der Patientenakte je Praxis festlegen und speichern.',
    backups: 'Sicherungen prüfen, erstellen und bei Bedarf kontrolliert wiederherstellen.',
    permissions: 'Umgang mit fehlender Zustimmung festlegen und weitere Versandeinstellungen finden.',
    avv: 'Praxisdaten prüfen, AVV digital bestätigen und gespeicherte PDF herunterladen.',
  });

  const list = view.querySelector('.category-nav');
  const tabs = Array.from(view.querySelectorAll('.category-nav [role="tab"][data-settings-tab]'));
  const helpLine = document.getElementById('settings-email-note');

  // Other parts of the page hide or disable tabs at any time, so this is asked at every use.
  const availableTabs = () => tabs.filter((tab) => !tab.disabled && !tab.hidden);
  const isAvailable = (tab) => availableTabs().includes(tab);
  const keyOf = (tab) => tab.dataset.settingsTab;

  function remembered() {
    try {
      return window.sessionStorage.getItem(STORAGE_KEY);
    } catch {
      return null;
    }
  }

  function remember(key) {
    try {
      window.sessionStorage.setItem(STORAGE_KEY, key);
    } catch {
      // A window without storage starts at the default category next time.
    }
  }

  // Writes only what differs, so the page header's observer sees no change for a repeated choice.
  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) {
      element.setAttribute(name, value);
    }
  }

  function setHidden(element, hidden) {
    if (element.hidden !== hidden) {
      element.hidden = hidden;
    }
  }

  function select(chosen, { focus = false } = {}) {
    if (!isAvailable(chosen)) {
      return;
    }
    for (const tab of tabs) {
      const selected = tab === chosen;
      setAttribute(tab, 'aria-selected', String(selected));
      setAttribute(tab, 'tabindex', selected ? '0' : '-1');
      const panel = document.getElementById(tab.getAttribute('aria-controls') ?? '');
      if (panel) {
        setHidden(panel, !selected);
      }
    }
    if (helpLine) {
      const help = HELP[keyOf(chosen)] ?? '';
      if (helpLine.textContent !== help) {
        helpLine.textContent = help;
      }
      setHidden(helpLine, help === '');
    }
    remember(keyOf(chosen));
    if (focus) {
      chosen.focus({ preventScroll: true });
    }
  }

  // The tab a key moves to among the available ones, or null for other keys.
  function tabForKey(key, current) {
    const available = availableTabs();
    const index = available.indexOf(current);
    switch (key) {
      case 'ArrowDown':
      case 'ArrowRight':
        return available[(index + 1) % available.length];
      case 'ArrowUp':
      case 'ArrowLeft':
        return available[(index - 1 + available.length) % available.length];
      case 'Home':
        return available[0];
      case 'End':
        return available[available.length - 1];
      default:
        return null;
    }
  }

  for (const tab of tabs) {
    tab.addEventListener('click', () => select(tab));
    tab.addEventListener('keydown', (event) => {
      if (!isAvailable(tab)) {
        return;
      }
      const next = tabForKey(event.key, tab);
      if (next) {
        event.preventDefault();
        select(next, { focus: true });
      }
    });
  }

  for (const opener of view.querySelectorAll('[data-settings-open]')) {
    opener.addEventListener('click', () => {
      const target = availableTabs().find((tab) => keyOf(tab) === opener.dataset.settingsOpen);
      if (target) {
        select(target, { focus: true });
      }
    });
  }

  // The design system reports through a custom property whether its layout shows the list as a
  // row; assistive technology hears the same.
  function syncOrientation() {
    if (!list) {
      return;
    }
    const reported = getComputedStyle(list).getPropertyValue('--settings-tab-orientation').trim();
    setAttribute(list, 'aria-orientation', reported === 'horizontal' ? 'horizontal' : 'vertical');
  }
  syncOrientation();
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(syncOrientation).observe(view);
  }

  const available = availableTabs();
  const start = [remembered(), DEFAULT_KEY]
    .map((key) => available.find((tab) => keyOf(tab) === key))
    .find(Boolean) ?? available[0];
  if (start) {
    select(start);
  }

  if (window.NORVIPageHeader) {
    const reload = document.getElementById('sms-settings-reload');
    const layout = view.querySelector('.settings-layout');
    window.NORVIPageHeader.mount(view, {
      actions: reload ? [{ element: reload, panel: document.getElementById('settings-sms') }] : [],
      content: layout ? [layout] : [],
    });
  }
})();
