// The workspace frame: the two window modes, switching the visible view, the uniform page headers
// of the dashboard views (NORVIPageHeader), the registry of unsaved-draft checks (NORVIDrafts),
// and showing the composer when a GDT hand-over is announced.
'use strict';

(() => {
  // Names and labels of the views; a name without a label is not a view.
  const LABELS = Object.freeze({
    send: 'Nachricht',
    overview: 'Übersicht',
    rules: 'Terminerinnerungen',
    templates: 'Vorlagen',
    history: 'Versandverlauf',
    patients: 'Patientenlisten',
    recalls: 'Recalls',
    invoices: 'Rechnungen',
    settings: 'Einstellungen',
    billing: 'Abo & Guthaben',
  });
  const RESIZE_FAILED = 'Fenstergröße konnte nicht geändert werden. Fenster manuell anpassen.';
  const HISTORY_DESCRIPTION = 'Gesendete Nachrichten suchen und Versanddetails prüfen.';
  // A status line longer than this is shown as a notice.
  const STATUS_LENGTH_LIMIT = 120;
  const REFRESH_ENDINGS = ['neu laden', 'aktualisieren'];
  const CONTROLS = 'button, input, select, textarea, a, [role="button"]';
  const COMPOSER_TEXT = '.ad-composer textarea';

  const bridge = window.__ORDALO__;
  const native = Boolean(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  const pageLabel = document.getElementById('page-label');

  // The observer sees every write, so every helper writes only when the state differs: unchanged
  // state causes no record and the observer settles.
  function setHidden(element, hidden) {
    if (element.hidden !== hidden) {
      element.hidden = hidden;
    }
  }

  function setTitle(element, text) {
    if (element.getAttribute('title') !== text) {
      element.setAttribute('title', text);
    }
  }

  function setText(element, text) {
    if (element.textContent !== text) {
      element.textContent = text;
    }
  }

  function addClass(element, name) {
    if (!element.classList.contains(name)) {
      element.classList.add(name);
    }
  }

  function removeClass(element, name) {
    if (element.classList.contains(name)) {
      element.classList.remove(name);
    }
  }

  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) {
      element.setAttribute(name, value);
    }
  }

  function removeAttribute(element, name) {
    if (element.hasAttribute(name)) {
      element.removeAttribute(name);
    }
  }

  function putInto(parent, node) {
    if (node.parentNode !== parent) {
      parent.append(node);
    }
  }

  // A classic script cannot import the views' builder (dom-element.mjs), and the page's fixed
  // script order leaves no place for a shared classic helper before it; so it keeps its own.
  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  // ---- Window modes ----------------------------------------------------------------------------

  let dashboard = false;

  function setMode(wantDashboard) {
    dashboard = wantDashboard;
    const body = document.body;
    if (dashboard) {
      removeClass(body, 'compose-mode');
      addClass(body, 'dashboard-mode');
    } else {
      removeClass(body, 'dashboard-mode');
      addClass(body, 'compose-mode');
    }
    if (!native) {
      return;
    }
    // The window follows when the command answers; nothing waits for it.
    bridge.core.invoke('set_desktop_mode', { dashboard }).then(
      () => {
        if (pageLabel?.getAttribute('title') === RESIZE_FAILED) {
          pageLabel.removeAttribute('title');
        }
      },
      () => {
        if (pageLabel) {
          setTitle(pageLabel, RESIZE_FAILED);
        }
      },
    );
  }

  // Asks for a mode only when it differs, so that each change of mode sends one request.
  function switchMode(wantDashboard) {
    if (dashboard !== wantDashboard) {
      setMode(wantDashboard);
    }
  }

  // ---- Views -------------------------------------------------------------------------------------

  // The view's container, when the name is a view and its container is in the page (views of
  // parts that are not loaded have none).
  function viewOf(name) {
    if (typeof name !== 'string' || !Object.hasOwn(LABELS, name)) {
      return null;
    }
    const view = document.getElementById(`${name}-view`);
    return view && view.classList.contains('view') ? view : null;
  }

  function showView(name, focusHeading = true) {
    const view = viewOf(name);
    if (!view) {
      return false;
    }
    switchMode(name !== 'send');
    for (const other of document.querySelectorAll('.view')) {
      if (other === view) {
        addClass(other, 'active-view');
      } else {
        removeClass(other, 'active-view');
      }
    }
    pageHeader.activate(name);
    for (const item of document.querySelectorAll('.nav-item[data-view]')) {
      if (item.dataset.view === name) {
        addClass(item, 'active');
        setAttribute(item, 'aria-current', 'page');
      } else {
        removeClass(item, 'active');
        removeAttribute(item, 'aria-current');
      }
    }
    const label = LABELS[name];
    if (pageLabel) {
      setText(pageLabel, label);
    }
    document.title = `Ordalo · ${label}`;
    window.scrollTo(0, 0);
    const heading = view.querySelector('h1');
    if (focusHeading && heading) {
      setAttribute(heading, 'tabindex', '-1');
      heading.focus({ preventScroll: true });
    }
    return true;
  }

  // ---- Page headers ------------------------------------------------------------------------------

  // Holders and the notice area made here do not count when asking whether something is hidden.
  const ownBoxes = new WeakSet();
  const pages = new Map();
  const INTRO = '.view:not(#send-view) .page-intro:not([data-page-header-ready])';
  const ACTIVE_SLOT = '.view.active-view .page-header-shortcut';
  // Watches the main content; its records not yet delivered are taken by a full normalize.
  let headerObserver = null;

  // Whether an element is displayed as none, as last read from the style. Reading the style makes
  // the browser bring every pending change of the page into its styles first, which a long list
  // makes expensive; so the answers are kept until elements change outside the pages' content
  // (a change of text alone changes no element's display) or the window is resized, and a full
  // normalize reads afresh.
  let displayNone = new WeakMap();
  const forgetDisplay = () => {
    displayNone = new WeakMap();
  };

  function displayedAsNone(element) {
    if (!displayNone.has(element)) {
      displayNone.set(element, getComputedStyle(element).display === 'none');
    }
    return displayNone.get(element);
  }

  function isHidden(node) {
    for (let current = node; current && current.nodeType === Node.ELEMENT_NODE; current = current.parentElement) {
      if (current.classList.contains('cockpit-sr-only')) {
        return true;
      }
      if (current.hidden && !ownBoxes.has(current)) {
        return true;
      }
    }
    return false;
  }

  function showsText(node) {
    if (isHidden(node)) {
      return false;
    }
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      const parent = text.parentElement;
      if (text.data.trim() !== '' && parent && !isHidden(parent) && !displayedAsNone(parent)) {
        return true;
      }
    }
    return false;
  }

  const panelHidden = (entry) => Boolean(entry.panel) && isHidden(entry.panel);

  function ownBox(tag, className) {
    const box = element(tag, className);
    ownBoxes.add(box);
    return box;
  }

  function headingText(header) {
    return header.querySelector('h1')?.textContent.trim() ?? '';
  }

  // An entry given to mount: an element, or {element, panel}.
  function readEntries(list) {
    const entries = [];
    for (const entry of Array.isArray(list) ? list : []) {
      const target = entry instanceof Element ? entry : entry?.element;
      if (target instanceof Element) {
        entries.push({ element: target, panel: entry instanceof Element ? null : entry.panel ?? null });
      }
    }
    return entries;
  }

  function normalizeIntro(intro) {
    intro.setAttribute('data-page-header-ready', 'true');
    addClass(intro, 'page-header');
    let description = intro.querySelector('.intro-copy');
    if (!description) {
      description = element('p', 'intro-copy');
    }
    if (description.textContent.trim() === '' && intro.closest('.view')?.id === 'history-view') {
      description.textContent = HISTORY_DESCRIPTION;
    }
    const copy = element('div', 'page-heading-copy');
    const eyebrow = intro.querySelector('.eyebrow');
    if (eyebrow) {
      copy.append(eyebrow);
    }
    copy.append(intro.querySelector('h1'), description);
    const remaining = [];
    for (const child of Array.from(intro.children)) {
      const empty = child.textContent.trim() === '' && !child.matches(CONTROLS) && !child.querySelector(CONTROLS);
      if (!empty) {
        remaining.push(child);
      }
    }
    const main = element('div', 'page-header-main');
    main.append(copy, element('div', 'page-header-shortcut'));
    intro.replaceChildren(main);
    if (remaining.length > 0) {
      const toolbar = element('div', 'page-actions page-header-origin-actions');
      toolbar.setAttribute('role', 'group');
      toolbar.setAttribute('aria-label', `Aktionen für ${headingText(intro)}`);
      toolbar.append(...remaining);
      intro.after(toolbar);
    }
  }

  function normalizeIntros(intros) {
    for (const intro of intros) {
      if (intro.querySelector('h1')) {
        normalizeIntro(intro);
      }
    }
  }

  let shortcut = null;
  function placeShortcut() {
    if (!shortcut?.isConnected) {
      shortcut = document.querySelector('.dashboard-message-action');
    }
    if (!shortcut || shortcut.parentElement?.matches(ACTIVE_SLOT)) {
      return;
    }
    const slot = document.querySelector(ACTIVE_SLOT);
    if (slot) {
      putInto(slot, shortcut);
    }
  }

  // Everything, read afresh: the intros of the whole page and every mounted page.
  function normalize() {
    headerObserver?.takeRecords();
    forgetDisplay();
    normalizeIntros(document.querySelectorAll(INTRO));
    placeShortcut();
    for (const record of pages.values()) {
      syncPage(record);
    }
  }

  // The intros a change may have brought: an element that is or holds one, an element that became
  // one or became a view, or a heading put into an intro that had none.
  function collectIntros(mutation, intros) {
    const add = (element) => {
      if (element.matches(INTRO)) {
        intros.add(element);
      }
      if (mutation.type === 'childList' || element.classList.contains('view')) {
        for (const intro of element.querySelectorAll(INTRO)) {
          intros.add(intro);
        }
      }
    };
    if (mutation.type === 'attributes' && mutation.attributeName === 'class') {
      add(mutation.target);
    }
    if (mutation.type !== 'childList') {
      return;
    }
    for (const node of mutation.addedNodes) {
      if (node.nodeType === Node.ELEMENT_NODE) {
        add(node);
        const around = node.parentElement?.closest(INTRO);
        if (around) {
          intros.add(around);
        }
      }
    }
  }

  // How far a change reaches for one page: "page" when its sync may read what changed; "content"
  // when it lies deep in the page's content, below its direct children and apart from the
  // elements the sync reads there (entries, panels, the primary content); "none" elsewhere.
  function reachOf(record, mutation) {
    const target = mutation.target;
    if (!record.root.contains(target)) {
      return target.contains(record.root) ? 'page' : 'none';
    }
    const content = record.contentArea;
    if (target === content || !content.contains(target) || target.parentNode === content) {
      return 'page';
    }
    if (record.watched.some((element) => target.contains(element))) {
      return 'page';
    }
    return record.entryElements.some((element) => element.contains(target)) ? 'page' : 'content';
  }

  const changesElements = (mutation) => mutation.type === 'attributes'
    || [...mutation.addedNodes, ...mutation.removedNodes].some((node) => node.nodeType === Node.ELEMENT_NODE);

  // After changes under the main content: the intros they brought, and the pages whose sync may
  // read something that changed. Rows drawn deep in a view's content sync no page.
  function normalizeChanged(mutations) {
    const reached = new Set();
    const intros = new Set();
    let elementsChanged = false;
    for (const mutation of mutations) {
      collectIntros(mutation, intros);
      let inContent = false;
      for (const record of pages.values()) {
        const reach = reachOf(record, mutation);
        if (reach === 'page') {
          reached.add(record);
        }
        inContent = inContent || reach === 'content';
      }
      if (!inContent && !elementsChanged && changesElements(mutation)) {
        elementsChanged = true;
      }
    }
    if (elementsChanged) {
      forgetDisplay();
    }
    normalizeIntros(intros);
    placeShortcut();
    for (const record of pages.values()) {
      if (reached.has(record)) {
        syncPage(record);
      }
    }
  }

  function isRefreshButton(button) {
    const label = (button.getAttribute('aria-label') ?? button.textContent).trim().toLocaleLowerCase('de-DE');
    return REFRESH_ENDINGS.some((ending) => label.endsWith(ending));
  }

  function syncStatuses(record) {
    let plainStatusShown = false;
    for (const entry of record.statuses) {
      const status = entry.element;
      const visible = !panelHidden(entry) && !isHidden(status);
      const tone = status.getAttribute('data-tone');
      const notice = tone === 'error'
        || tone === 'warning'
        || Boolean(record.options.statusIsNotice?.(status))
        || status.textContent.trim().length > STATUS_LENGTH_LIMIT;
      putInto(notice ? entry.noticeHolder : entry.statusHolder, status);
      setHidden(entry.statusHolder, !(visible && !notice));
      setHidden(entry.noticeHolder, !(visible && notice));
      if (visible && !notice && showsText(status)) {
        plainStatusShown = true;
      }
    }
    setHidden(record.fallback, plainStatusShown);
  }

  function syncNotices(record) {
    for (const entry of record.notices) {
      const notice = entry.element;
      if (notice.classList.contains('cockpit-sr-only')) {
        putInto(record.contentArea, notice);
        setHidden(entry.holder, true);
        continue;
      }
      putInto(entry.holder, notice);
      setHidden(entry.holder, panelHidden(entry) || isHidden(notice) || !showsText(notice));
    }
  }

  function syncActions(record) {
    for (const entry of record.actions) {
      putInto(entry.holder, entry.element);
      setHidden(entry.holder, panelHidden(entry) || isHidden(entry.element));
      const buttons = entry.element.matches('button')
        ? [entry.element]
        : Array.from(entry.element.querySelectorAll('button'));
      const refreshButtons = buttons.filter(isRefreshButton);
      for (const button of refreshButtons) {
        addClass(button, 'page-refresh-action');
      }
      for (const row of new Set(refreshButtons.map((button) => button.parentNode))) {
        moveToEnd(row, refreshButtons.filter((button) => button.parentNode === row));
      }
    }
  }

  // Moves the buttons, in their order, to the end of their row unless they already end it.
  function moveToEnd(row, buttons) {
    const trailing = buttons.every((button) => {
      for (let next = button.nextElementSibling; next; next = next.nextElementSibling) {
        if (!buttons.includes(next)) {
          return false;
        }
      }
      return true;
    });
    if (!trailing) {
      row.append(...buttons);
    }
  }

  // Children that views put into the root after mounting belong to the content area.
  function adoptStrayChildren(record) {
    const own = new Set([record.header, record.tabs, record.actionBar, record.noticeArea, record.contentArea]);
    for (const child of Array.from(record.root.children)) {
      if (own.has(child)) {
        continue;
      }
      if (child.classList.contains('page-header-origin-actions') && !child.querySelector(CONTROLS)) {
        child.remove();
      } else if (child.id === 'live-onboarding') {
        if (record.contentArea.firstChild !== child) {
          record.contentArea.prepend(child);
        }
      } else {
        putInto(record.contentArea, child);
      }
    }
  }

  // The practice start panel stands after the credit panel once the practice start is done, and
  // first while it is not.
  function placePracticeStart(record) {
    const panel = record.contentArea.querySelector(':scope > #live-onboarding');
    const primary = record.options.primaryContent;
    if (!panel || !(primary instanceof Element)) {
      return;
    }
    const afterPrimary = panel.getAttribute('data-completed-overview') === 'true' && !isHidden(primary);
    const inPlace = afterPrimary ? primary.nextElementSibling === panel : record.contentArea.firstElementChild === panel;
    if (inPlace) {
      return;
    }
    const focused = panel.contains(document.activeElement) ? document.activeElement : null;
    if (afterPrimary) {
      primary.after(panel);
    } else {
      record.contentArea.prepend(panel);
    }
    if (focused && document.activeElement !== focused) {
      focused.focus({ preventScroll: true });
    }
  }

  function orderSlots(record) {
    const slots = [record.header, record.tabs, record.actionBar, record.noticeArea, record.contentArea].filter(Boolean);
    if (record.root.firstElementChild !== slots[0]) {
      record.root.prepend(slots[0]);
    }
    for (let index = 1; index < slots.length; index += 1) {
      if (slots[index - 1].nextElementSibling !== slots[index]) {
        slots[index - 1].after(slots[index]);
      }
    }
  }

  function syncPage(record) {
    if (!record.root.contains(record.header)) {
      return;
    }
    if (record.description) {
      setTitle(record.description, record.description.textContent.trim());
    }
    const heading = record.header.querySelector('h1');
    if (heading) {
      setTitle(heading, heading.textContent.trim());
    }
    syncStatuses(record);
    syncNotices(record);
    syncActions(record);
    adoptStrayChildren(record);
    placePracticeStart(record);
    const noticeShown = Array.from(record.noticeArea.children).some((child) => !child.hidden && showsText(child));
    setHidden(record.noticeArea, !noticeShown);
    orderSlots(record);
  }

  // Puts what an earlier mounting took over back into the root.
  function unmount(record) {
    const returned = [
      ...record.contentArea.childNodes,
      ...[...record.statuses, ...record.actions, ...record.notices].map((entry) => entry.element),
    ];
    for (const node of returned) {
      record.root.append(node);
    }
    record.actionBar.remove();
    record.noticeArea.remove();
    record.contentArea.remove();
  }

  function mount(root, options = {}) {
    if (!(root instanceof Element)) {
      return undefined;
    }
    normalize();
    const earlier = pages.get(root);
    if (earlier) {
      if (root.contains(earlier.contentArea)) {
        unmount(earlier);
      }
      pages.delete(root);
    }
    const header = root.querySelector(':scope > .page-header');
    if (!header) {
      return undefined;
    }
    addClass(root, 'page-grid');
    const tabs = options.tabs instanceof Element ? options.tabs : null;
    if (tabs) {
      addClass(tabs, 'page-tabs');
    }
    const label = `Aktionen für ${headingText(header)}`;
    const actionBar = ownBox('div', 'page-actions');
    actionBar.setAttribute('role', 'group');
    actionBar.setAttribute('aria-label', label);
    const statusArea = ownBox('div', 'page-action-status');
    const fallback = element('p', 'page-status-fallback', 'Stand: —');
    statusArea.append(fallback);
    const controlArea = ownBox('div', 'page-action-controls');
    actionBar.append(statusArea, controlArea);
    const noticeArea = ownBox('div', 'page-notices');
    const contentArea = ownBox('div', 'page-content');

    const statuses = readEntries(options.status).map((entry) => {
      const statusHolder = ownBox('div', 'page-status-entry');
      const noticeHolder = ownBox('div', 'page-notice-entry');
      statusArea.append(statusHolder);
      noticeArea.append(noticeHolder);
      return { ...entry, statusHolder, noticeHolder };
    });
    const actions = readEntries(options.actions).map((entry) => {
      const holder = ownBox('div', 'page-action-group');
      if (entry.element.classList.contains('page-actions')) {
        entry.element.classList.replace('page-actions', 'page-tab-actions');
      }
      controlArea.append(holder);
      return { ...entry, holder };
    });
    const notices = readEntries(options.notices).map((entry) => {
      const holder = ownBox('div', 'page-notice-entry');
      noticeArea.append(holder);
      return { ...entry, holder };
    });
    for (const item of Array.isArray(options.content) ? options.content : []) {
      if (item instanceof Element) {
        contentArea.append(item);
      }
    }
    root.append(actionBar, noticeArea, contentArea);
    const entryElements = [...statuses, ...actions, ...notices].map((entry) => entry.element);
    const record = {
      root,
      header,
      tabs,
      actionBar,
      statusArea,
      controlArea,
      noticeArea,
      contentArea,
      options,
      fallback,
      statuses,
      actions,
      notices,
      description: header.querySelector('.intro-copy'),
      // What the sync reads inside the content area, wherever it stands.
      entryElements,
      watched: [
        ...entryElements,
        ...[...statuses, ...actions, ...notices].map((entry) => entry.panel),
        options.primaryContent,
      ].filter((element) => element instanceof Element),
    };
    pages.set(root, record);
    syncPage(record);
    return record;
  }

  const pageHeader = Object.freeze({
    normalize,
    activate: () => normalize(),
    mount,
  });

  // ---- Draft guards ------------------------------------------------------------------------------

  const draftChecks = new Map();
  const drafts = Object.freeze({
    register(name, check) {
      if (typeof check !== 'function') {
        throw new TypeError('A draft guard needs a check function');
      }
      draftChecks.set(String(name), check);
    },
    // A check that throws counts as an unsaved draft.
    blocked() {
      for (const check of draftChecks.values()) {
        try {
          if (check()) {
            return true;
          }
        } catch {
          return true;
        }
      }
      return false;
    },
  });

  window.showView = showView;
  window.NORVIPageHeader = pageHeader;
  window.NORVIDrafts = drafts;

  // ---- Wiring ------------------------------------------------------------------------------------

  const sidebarMark = document.querySelector('.sidebar .brand-mark');
  const miniMark = document.querySelector('.topbar .mini-mark');
  if (sidebarMark && miniMark) {
    miniMark.replaceWith(sidebarMark.cloneNode(true));
  }

  // Every caller goes through the global, which the session hub wraps with its view gate.
  for (const trigger of document.querySelectorAll('[data-view]')) {
    trigger.addEventListener('click', () => window.showView(trigger.dataset.view));
  }
  for (const trigger of document.querySelectorAll('[data-dashboard]')) {
    trigger.addEventListener('click', () => {
      switchMode(true);
      window.showView('overview');
    });
  }
  for (const trigger of document.querySelectorAll('[data-compose]')) {
    trigger.addEventListener('click', () => {
      switchMode(false);
      window.showView('send');
      document.querySelector(COMPOSER_TEXT)?.focus();
    });
  }

  const overlayOpen = () =>
    Boolean(document.querySelector('dialog[open]'))
    || Array.from(document.querySelectorAll('[popover]')).some((popover) => popover.matches(':popover-open'));

  window.addEventListener('norvi:gdt-open', (event) => {
    const covered = overlayOpen();
    window.showView('send', !covered);
    if (event.detail?.focusEditor !== true || overlayOpen() || drafts.blocked()) {
      return;
    }
    const editor = Array.from(document.querySelectorAll(COMPOSER_TEXT)).find((area) => !area.disabled);
    editor?.focus({ preventScroll: true });
  });

  const main = document.querySelector('.main-content');
  if (main) {
    headerObserver = new MutationObserver(normalizeChanged);
    headerObserver.observe(main, {
      childList: true,
      subtree: true,
      characterData: true,
      attributes: true,
      attributeFilter: ['hidden', 'class', 'data-tone', 'data-completed-overview'],
    });
  }
  // Rules of the style that depend on the window's size may display an element otherwise.
  window.addEventListener('resize', forgetDisplay);
  normalize();

  if (new URLSearchParams(window.location.search).get('mode') === 'dashboard') {
    setMode(true);
    showView('overview');
  } else if (native) {
    setMode(false);
  }
})();
