// The workspace view "Terminerinnerungen": the appointment types with their reminder rules, one
// rule edited at a time in its card and saved on its own. The storage mode is decided once at
// start: per practice site (the session works on one site) or practice-wide. Every answer is
// dropped unless the context it was asked in is still current; a draft survives connection
// changes and is only saved on the connection and sign-in it belongs to.
//
// Outside the desktop shell the view builds its page and sends nothing: a browser preview has no
// safe way to reach the practice server.
(() => {
  'use strict';

  const view = document.getElementById('rules-view');
  if (!view) return;

  const FEATURE_LABELS = Object.freeze({
    reminders: 'Terminerinnerungen',
    reminderRules: 'Erinnerungsregeln bearbeiten',
    reminderPlanning: 'Planung prüfen',
    reminderForecast: 'Kostenprognose',
    reminderChanges: 'Änderungen und Absagen',
  });
  const FREE_TEXT = '__free_text__';
  const TEXTS = Object.freeze({
    notLoaded: 'Nicht geladen',
    loading: 'Terminerinnerungen werden geladen …',
    loaded: 'Terminerinnerungen aktualisiert.',
    chooseSite: 'Wählen Sie eine Betriebsstätte, um die Erinnerungsregeln zu laden.',
    siteRulesMissing: 'Die Regeln dieser Betriebsstätte sind nicht verfügbar. Prüfen Sie die Praxiszuordnung und die Version des Ordalo Servers.',
    rulesUnavailable: 'Erinnerungsregeln sind für diese Sitzung nicht verfügbar.',
    dirtyReload: 'Ungespeicherte Änderungen: zuerst speichern oder verwerfen. Die Regeln wurden nicht neu geladen.',
    foreignDraft: 'Dieser Entwurf gehört zu einer anderen Serververbindung oder Anmeldung. Zur ursprünglichen Verbindung zurückkehren oder Änderungen bewusst verwerfen.',
    reconnectFailed: 'Verbindung noch nicht verfügbar. Ihre ungespeicherten Änderungen bleiben erhalten.',
    saved: 'Erinnerung gespeichert.',
    removed: 'Erinnerung entfernt.',
    monthsGone: 'Kalendermonate sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator. Vorhandene Monatsregeln bleiben erhalten.',
    assignmentsMissing: 'Praxiszuordnung benötigt den aktuellen Client.',
    forecastMissing: 'Kostenprognose ist hier nicht verfügbar.',
    changesHint: 'Bei Verschiebung oder Löschung eines Termins, mit eigener Vorlage. Neue Ereignisse werden beim nächsten Hintergrundlauf eingeplant, frühestens ab Aktivierung der Regel.',
    changesOff: 'Änderungen und Absagen sind hier nicht freigegeben.',
    notEditable: 'Wählen Sie einen zur Bearbeitung freigegebenen Termintyp.',
    freeHelpTitle: 'Empfänger ins Feld Bemerkung',
    freeHelp: 'Für SMS genau eine gültige Handynummer, für E-Mail genau eine eindeutige E-Mail-Adresse eintragen. Namen sind nicht nötig. Beide Versandwege haben eigene allgemeine Vorlagen. Mehrdeutige Empfänger werden nicht benachrichtigt.',
    freeHint: 'Zum Beispiel: direkt nach Anlage bestätigen und 24 Stunden vor Terminbeginn erinnern. Änderungen werden erst beim Speichern übernommen.',
    freeIntro: 'Allgemeine SMS- und E-Mail-Vorlagen für Termine ohne Patientenzuordnung. Jede Regel hat einen eigenen Versandweg und Zeitpunkt und lässt sich einzeln aktivieren.',
    earlierRule: 'Für diese Bestandsregel sind Kanal, Zeitpunkt und Regelstatus für die Betriebsstätte freigegeben.',
  });
  const SECTIONS = Object.freeze([
    { key: 'reminders', title: 'Erinnerungen', hint: 'Vor Terminbeginn oder nach Anlage, mit frei wählbarem Abstand.',
      emptyAll: 'Keine Erinnerungen gespeichert.', emptyOne: 'Noch keine Erinnerung für diesen Termintyp.' },
    { key: 'changes', title: 'Verschiebungen & Absagen', hint: null,
      emptyAll: 'Keine Benachrichtigungen bei Verschiebung oder Absage gespeichert.',
      emptyOne: 'Noch keine Benachrichtigung bei Verschiebung oder Absage.' },
  ]);
  const TABS = Object.freeze([
    ['types', 'Termintypen'], ['free', 'Freitexttermine'], ['assignments', 'Praxiszuordnung'], ['forecast', 'Kostenprognose'],
  ]);
  const NO_FLAGS = Object.freeze({
    patientHintVerified: false, auditChanges: false, freeTextSms: false, freeTextEmail: false, calendarMonths: false,
    extendedPlaceholders: false, tenantRules: false, conditionalSave: false, changesWithoutPriorMessage: false,
  });
  const TOOLTIP_HIDE_MS = 120;
  const CONTEXT_CHECK_MS = 250;
  const RUNTIME_TICK_MS = 1000;
  const RUNTIME_READ_MS = 30000;
  const RUNTIME_PATH = '/v1/t2med/reminder-runtime/status';
  const EARLIER_STATUS_PATH = '/v1/t2med/reminder-rules/status';
  const EARLIER_IMPORT_PATH = '/v1/t2med/reminder-rules/import';
  const PLANNING_PATH = '/v1/reminders/preview';
  const COVERAGE_ROWS = Object.freeze([['typed', 'Freitext mit ursprünglichem Termintyp'], ['untyped', 'Freitext ohne Termintyp']]);
  const AUTOMATION_LABELS = Object.freeze({
    ready: ['Bereit', 'ready'], paused: ['Ausgeschaltet', 'neutral'], starting: ['Status wird geprüft', 'neutral'],
    blocked: ['Blockiert', 'warning'], needs_confirmation: ['Zuordnung erneut bestätigen', 'warning'],
  });

  const api = window.NORVI;
  const desktop = api?.native === true;
  const collator = new Intl.Collator('de-DE');
  const lower = (value) => String(value).toLocaleLowerCase('de-DE');
  let m = null; // the imported modules, by name

  // ---- state ---------------------------------------------------------------------------------------

  const state = {
    siteMode: false,
    types: [],
    saved: [],
    working: [],
    selected: '*',
    tab: 'types',
    editedId: null,
    openId: null,
    connected: false,
    loading: false,
    saving: false,
    dirty: false,
    reloadNeeded: false,
    flags: { ...NO_FLAGS },
    snapshot: null,
    earlier: null,
    calendar: null,
    unassigned: null,
    generation: 0,
    connection: null,
    draftKey: null,
    reconnectPending: false,
    fieldStates: new WeakMap(),
    ruleFeedback: { text: '', tone: '' },
    editor: null,
    addMenuOpen: false,
    lastContext: null,
    watchedKey: null,
    // The dispatcher status of the rule area.
    runtime: { value: null, stale: true, counter: 0, inFlight: null, owner: null, lastRead: 0, expiry: null },
    coverage: null,
    planningGeneration: 0,
    forecastConnected: false,
  };

  // ---- elements ------------------------------------------------------------------------------------

  const make = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const plainButton = (label, className, variant) => {
    const node = make('button', className, label);
    node.type = 'button';
    if (variant) node.dataset.uiVariant = variant;
    return node;
  };

  const ui = {};
  function buildPage() {
    ui.intro = view.querySelector('.page-intro') ?? make('div', 'page-intro');
    ui.heading = ui.intro.querySelector('h1');
    ui.heading.tabIndex = -1;
    ui.tabs = make('div', 'reminder-tabs');
    ui.tabs.setAttribute('role', 'tablist');
    ui.tabs.setAttribute('aria-label', 'Terminzuordnung');
    ui.tabButtons = new Map(TABS.map(([key, label]) => {
      const tab = plainButton(label, 'reminder-tab');
      tab.id = `reminder-scope-${key}`;
      tab.setAttribute('role', 'tab');
      tab.dataset.tab = key;
      ui.tabs.append(tab);
      return [key, tab];
    }));
    ui.pageStatus = make('p', 'reminder-page-status', TEXTS.notLoaded);
    ui.pageStatus.setAttribute('role', 'status');
    ui.message = make('p', 'ui-status reminder-page-message');
    ui.message.setAttribute('role', 'status');
    ui.message.hidden = true;
    ui.details = make('details', 'reminder-technical');
    ui.details.append(make('summary', '', 'Technische Details'), make('code', 'reminder-error-code'));
    ui.details.hidden = true;
    ui.reload = window.NORVIUI.actionButton('refresh', {
      label: 'Neu laden', ariaLabel: 'Terminerinnerungen neu laden', id: 'reminder-reload', variant: 'secondary',
    });

    // Rule workspace: type browser and rule area.
    ui.workspace = make('div', 'reminder-workspace');
    ui.workspace.id = 'reminder-scope-panel';
    ui.workspace.setAttribute('role', 'tabpanel');
    ui.browser = make('section', 'reminder-type-browser');
    ui.browser.setAttribute('aria-label', 'Termintypen');
    ui.search = make('input', 'reminder-type-search');
    ui.search.type = 'search';
    ui.search.setAttribute('aria-label', 'Termintyp suchen');
    ui.search.placeholder = 'Termintyp suchen';
    const onlyLabel = make('label', 'reminder-check');
    ui.onlyWithRules = make('input');
    ui.onlyWithRules.type = 'checkbox';
    onlyLabel.append(ui.onlyWithRules, make('span', '', 'Nur mit Erinnerungen'));
    ui.selectionStatus = make('p', 'visually-hidden');
    ui.selectionStatus.setAttribute('role', 'status');
    ui.showSelection = plainButton('Auswahl anzeigen', 'reminder-show-selection', 'secondary');
    ui.showSelection.hidden = true;
    ui.typeList = make('ul', 'reminder-type-list');
    ui.browser.append(ui.search, onlyLabel, ui.selectionStatus, ui.showSelection, ui.typeList);
    ui.area = make('section', 'reminder-rule-area');
    ui.areaHeading = make('h2', 'reminder-area-heading');
    ui.areaHeading.tabIndex = -1;
    ui.areaLine = make('p', 'ui-supporting reminder-area-line');
    ui.unassignedChip = plainButton('', 'ui-status reminder-unassigned');
    ui.unassignedChip.id = 'reminder-unassigned';
    ui.unassignedChip.dataset.tone = 'error';
    ui.unassignedChip.hidden = true;
    ui.freeHelp = make('div', 'ui-notice reminder-free-help');
    ui.freeHelp.dataset.tone = 'info';
    ui.freeHelp.id = 'reminder-free-help';
    ui.freeHelp.append(make('strong', '', TEXTS.freeHelpTitle), make('p', '', TEXTS.freeHelp), make('p', 'ui-supporting', TEXTS.freeHint));
    ui.add = window.NORVIUI.actionButton('create', { label: 'Benachrichtigung hinzufügen', variant: 'secondary', className: 'reminder-add' });
    ui.addChoice = make('div', 'reminder-add-choice');
    ui.addChoice.id = 'reminder-add-choice';
    ui.addChoice.setAttribute('role', 'group');
    ui.addChoice.setAttribute('aria-label', 'Art der Benachrichtigung');
    ui.addReminder = plainButton('Erinnerung vor oder nach dem Termin', 'reminder-add-reminder', 'secondary');
    ui.addChange = plainButton('Bei Verschiebung oder Absage', 'reminder-add-change', 'secondary');
    ui.addCancel = plainButton('Abbrechen', 'reminder-add-cancel', 'secondary');
    ui.addChoice.append(make('p', '', 'Neue Benachrichtigung:'), ui.addReminder, ui.addChange, ui.addCancel);
    ui.addChoice.hidden = true;
    ui.feedback = make('p', 'ui-status reminder-rule-feedback');
    ui.feedback.setAttribute('role', 'status');
    ui.feedback.hidden = true;
    ui.cards = make('div', 'reminder-cards');
    ui.runtime = make('div', 'reminder-runtime');
    ui.runtime.setAttribute('role', 'status');
    ui.runtimeChips = make('div', 'reminder-runtime-chips');
    ui.consentLine = make('p', 'ui-supporting reminder-consent-review');
    ui.runtimeNotice = make('p', 'ui-notice reminder-runtime-notice');
    ui.runtimeNotice.dataset.tone = 'info';
    ui.coverageList = make('ul', 'reminder-coverage');
    ui.runtime.append(ui.runtimeChips, ui.consentLine, ui.runtimeNotice, ui.coverageList);
    const head = make('div', 'reminder-area-head');
    const headText = make('div', 'reminder-area-title');
    headText.append(ui.areaHeading, ui.areaLine, ui.unassignedChip, ui.runtime);
    head.append(headText, ui.add);
    ui.area.append(head, ui.addChoice, ui.freeHelp, ui.feedback, ui.cards);
    ui.workspace.append(ui.browser, ui.area);

    ui.assignmentPanel = make('div', 'reminder-assignment-panel');
    ui.assignmentPanel.id = 'reminder-assignment-panel';
    ui.assignmentPanel.setAttribute('role', 'tabpanel');
    ui.forecastPanel = make('div', 'reminder-forecast-panel');
    ui.forecastPanel.id = 'reminder-forecast-panel';
    ui.forecastPanel.setAttribute('role', 'tabpanel');
    ui.forecastNotice = make('p', 'ui-notice reminder-forecast-notice');
    buildPlanning();
    buildImportPanel();
    hostAssignments();
    hostForecast();
    for (const [key] of TABS) {
      const panel = { types: ui.workspace, free: ui.workspace, assignments: ui.assignmentPanel, forecast: ui.forecastPanel }[key];
      ui.tabButtons.get(key).setAttribute('aria-controls', panel.id);
    }

    ui.tooltip = make('div', 'reminder-type-tooltip');
    ui.tooltip.id = 'reminder-type-tooltip';
    ui.tooltip.setAttribute('role', 'tooltip');
    ui.tooltip.hidden = true;
    document.body.append(ui.tooltip);

    view.replaceChildren(ui.intro);
    window.NORVIPageHeader?.mount(view, {
      tabs: ui.tabs,
      actions: [ui.planning, ...(forecast ? [forecast.action] : []), ui.reload, ...(assignments ? assignments.actions : [])],
      status: [ui.pageStatus, ui.message, ...(assignments ? [assignments.pageStatus] : []), ...(forecast ? [forecast.pageStatus] : [])],
      notices: [ui.details],
      content: [ui.importPanel, ui.workspace, ui.assignmentPanel, ui.forecastNotice, ui.forecastPanel],
    });
    if (!ui.tabs.isConnected) ui.intro.after(ui.tabs);
    document.body.append(ui.planningHint);
  }

  // ---- planning check, earlier rules --------------------------------------------------------------

  function buildPlanning() {
    ui.planning = plainButton('Planung prüfen', 'reminder-planning', 'secondary');
    ui.planning.id = 'reminder-planning';
    ui.planningHint = make('div', 'reminder-planning-hint');
    ui.planningHint.id = 'reminder-planning-hint';
    ui.planningHint.setAttribute('role', 'tooltip');
    ui.planningHint.hidden = true;
    ui.planning.setAttribute('aria-describedby', ui.planningHint.id);
  }

  const planningShown = () => !state.siteMode && readable('reminderPlanning') && (state.tab === 'types' || state.tab === 'free');
  const planningAvailable = () => readable('reminderPlanning');
  const planningEnabled = () => state.connected && !state.dirty && !state.saving && !state.loading && planningAvailable();
  function planningHintText() {
    if (!planningAvailable()) return reason('reminderPlanning', 'Planung prüfen ist für diese Praxis noch nicht verfügbar.');
    if (state.saving) return 'Erinnerung wird gespeichert …';
    if (state.loading) return 'Terminerinnerungen werden geladen …';
    if (state.dirty) return 'Zuerst Änderungen speichern oder verwerfen.';
    if (state.connected) return 'Die Planung verwendet die gespeicherten Regeln.';
    return 'Zuerst mit T2med verbinden.';
  }
  function updatePlanning() {
    ui.planning.hidden = !planningShown();
    const enabled = planningEnabled();
    ui.planning.setAttribute('aria-disabled', String(!enabled));
    ui.planning.classList.toggle('is-disabled', !enabled);
    const text = planningHintText();
    ui.planningHint.textContent = text;
    ui.planning.title = text;
    if (ui.planning.hidden) ui.planningHint.hidden = true;
  }
  // Below the button, above it when there is more room there, always inside the window.
  function placePlanningHint() {
    if (ui.planning.hidden) return;
    ui.planningHint.hidden = false;
    const box = ui.planning.getBoundingClientRect();
    const tip = ui.planningHint.getBoundingClientRect();
    let top = box.bottom + 6;
    if (top + tip.height > window.innerHeight && box.top > window.innerHeight - box.bottom) top = box.top - tip.height - 6;
    top = Math.max(0, Math.min(top, window.innerHeight - tip.height));
    const left = Math.max(0, Math.min(box.left, window.innerWidth - tip.width));
    ui.planningHint.style.top = `${top}px`;
    ui.planningHint.style.left = `${left}px`;
  }
  const planningHintWanted = () => ui.planning.matches(':hover') || document.activeElement === ui.planning;

  async function checkPlanning() {
    if (!planningEnabled() || ui.planning.hidden) return;
    const generation = state.planningGeneration;
    const snapshot = capture();
    const current = () => generation === state.planningGeneration && !state.dirty && isCurrent(snapshot);
    try {
      const answer = await request(PLANNING_PATH, {});
      if (!current()) return;
      const jobs = Array.isArray(answer?.jobs) ? answer.jobs : [];
      const blocked = jobs.filter((job) => job?.status === 'blocked').length;
      setMessage(`Planung: ${jobs.length} Regelzuordnungen, ${blocked} gesperrt. Grundlage sind die gespeicherten zeitgesteuerten Erinnerungen. Änderungen und Absagen werden separat berücksichtigt.`, 'info');
    } catch {
      if (current()) setMessage('Planung nicht möglich. Verbindung und gespeicherte Regeln prüfen.', 'warning');
    }
  }

  function buildImportPanel() {
    ui.importPanel = make('section', 'ui-notice reminder-earlier-panel');
    ui.importPanel.id = 'reminder-earlier-panel';
    ui.importPanel.dataset.tone = 'info';
    ui.importText = make('p', '');
    ui.importButton = plainButton('Regeln deaktiviert übernehmen', 'reminder-earlier-import', 'secondary');
    ui.importPanel.append(make('h2', '', 'Frühere Regeln sind noch nicht zugeordnet'), ui.importText, ui.importButton);
    ui.importPanel.hidden = true;
  }
  function showImport(offer) {
    const allowed = offer?.importAllowed === true;
    ui.importText.textContent = allowed
      ? 'Frühere globale Regeln können einmalig für diese Praxis übernommen werden. Alle bleiben zunächst deaktiviert.'
      : 'Frühere globale Regeln lassen sich bei mehreren Praxen nicht eindeutig zuordnen. Bitte Regeln je Praxis neu einrichten.';
    ui.importButton.hidden = !allowed;
    ui.importPanel.hidden = false;
    queueLayout();
  }
  function hideImport() {
    ui.importPanel.hidden = true;
    queueLayout();
  }
  async function importEarlier() {
    if (state.dirty || state.saving || state.loading) {
      setMessage('Bitte Änderungen zuerst speichern oder verwerfen.', 'warning');
      return;
    }
    const snapshot = capture();
    const consent = await window.NORVIDialog.confirm({
      title: 'Frühere Regeln übernehmen?',
      message: 'Die bisherigen Regeln werden einmalig für diese Praxis kopiert und deaktiviert. Bestehende zugeordnete Regeln werden nicht überschrieben.',
      confirmLabel: 'Deaktiviert übernehmen',
    });
    if (!consent || !isCurrent(snapshot) || state.dirty || state.saving || state.loading || !writable('reminderRules')) return;
    try {
      await request(EARLIER_IMPORT_PATH, { confirmed: true });
      if (isCurrent(snapshot)) loadConnection(false, true);
    } catch {
      if (isCurrent(snapshot)) setMessage('Nicht übernommen. Möglicherweise bestehen bereits zugeordnete Regeln. Bitte neu laden.', 'error');
    }
  }

  // ---- dispatcher status ----------------------------------------------------------------------------

  const runtimeContext = () => ({ key: connectionKey(), actor: api.actor, identity: api.identity, context: context() });
  const sameRuntime = (a, b) => Boolean(a && b) && a.key === b.key && a.actor === b.actor && a.identity === b.identity && a.context === b.context;

  function loadRuntime(generation = state.generation, withImport = false) {
    const rt = state.runtime;
    const owner = runtimeContext();
    if (rt.inFlight && rt.inFlight.generation === generation && rt.inFlight.number === rt.counter && sameRuntime(rt.inFlight.owner, owner)) {
      return rt.inFlight.promise;
    }
    rt.owner = owner;
    rt.counter += 1;
    const number = rt.counter;
    rt.stale = true;
    if (withImport) hideImport();
    rt.lastRead = Date.now();
    const snapshot = capture();
    const current = () => isCurrent(snapshot) && generation === state.generation && number === rt.counter && sameRuntime(rt.owner, runtimeContext());
    const read = async () => {
      try {
        try {
          const value = await request(state.siteMode ? m.site.siteReminderData.statusPath : RUNTIME_PATH);
          if (current()) {
            rt.value = value;
            rt.stale = false;
          }
        } catch {
          if (current()) {
            rt.stale = true;
            if (state.siteMode) rt.value = null;
          }
        }
        if (withImport && !state.siteMode && state.flags.tenantRules) {
          try {
            const offer = await request(EARLIER_STATUS_PATH);
            if (current() && offer?.count !== 0) showImport(offer);
          } catch {
            if (current()) rt.stale = true;
          }
        }
      } finally {
        if (rt.inFlight?.number === number) rt.inFlight = null;
        if (current()) {
          renderRuntime();
          updateActions();
        }
      }
    };
    const promise = read();
    if (rt.counter === number) rt.inFlight = { owner, generation, number, promise };
    renderRuntime();
    return promise;
  }

  function clearRuntime() {
    const rt = state.runtime;
    rt.counter += 1;
    rt.value = null;
    rt.stale = true;
    rt.inFlight = null;
    renderRuntime();
  }

  function refreshRuntime() {
    if (!m) return;
    const rt = state.runtime;
    const owner = runtimeContext();
    if (!sameRuntime(owner, rt.owner)) {
      if (rt.owner?.key !== owner.key) state.editor?.invalidateMailLayout();
      rt.owner = owner;
      rt.counter += 1;
      rt.value = null;
      renderRuntime();
      rt.lastRead = 0;
    }
    if (document.body.classList.contains('auth-checking')) {
      rt.counter += 1;
      rt.value = null;
      renderRuntime();
      return;
    }
    if (document.visibilityState === 'visible' && visible() && state.connected && !state.loading && !state.saving &&
        Date.now() - rt.lastRead >= RUNTIME_READ_MS) {
      loadRuntime();
    }
  }

  // The practice-wide adapter: the dispatcher's chips; in the free-text tab a channel without an
  // enabled free-text rule is paused.
  function practiceStatus(value, { now, stale, notBefore, loading, freeTab, rules }) {
    if (loading) return ['email', 'sms'].map((channel) => m.readiness.dispatchChannelStatus(channel, 'unknown', 'Die Versandbereitschaft wird geprüft.'));
    const chips = m.readiness.dispatchReadiness(value ?? undefined, { now, stale, notBefore });
    if (!freeTab || !rules) return chips;
    return chips.map((chip) => (rules.some((rule) => isFree(rule) && rule.enabled === true && (rule.channel ?? 'sms') === chip.key) ? chip
      : m.readiness.dispatchChannelStatus(chip.key, 'paused', 'Für diesen Kanal ist keine Freitextregel aktiviert.', chip.checkedAt)));
  }

  // Checks made before a practice setup that finished in this window are not taken as final. A
  // page whose storage refuses (even its lookup throws) has no such time.
  function setupFinishedAt(now) {
    try {
      return m.readiness.setupCompletedAt(window.sessionStorage, api.actor?.groupId, now);
    } catch {
      return null;
    }
  }

  const replaced = (chip, state, label, tone, text) => ({ ...chip, state, label, tone, text, reason: undefined });

  function chipsForType(chips, selectedUnconfirmed) {
    const selected = state.selected;
    if (state.tab !== 'types' || selected === '*') return chips;
    if (unassignedRuleTypes()?.includes(selected)) {
      return chips.map((chip) => replaced(chip, 'not_applicable', 'Keine Zuordnung', 'neutral', 'Dieser Termintyp ist noch keiner Betriebsstätte zugeordnet.'));
    }
    if (selectedUnconfirmed) {
      return chips.map((chip) => (chip.state === 'ready' ? replaced(chip, 'unknown', 'Status prüfen', 'neutral', 'Die Regel ist für den automatischen Versand nicht bestätigt.') : chip));
    }
    if (state.connected && !state.reloadNeeded && readable('reminderRules')) {
      const candidates = state.saved.filter((rule) => rule.enabled === true && (!isChange(rule) || changeRulesUsable()) &&
        (rule.typeId === selected || rule.typeId === '*'));
      return chips.map((chip) => (candidates.some((rule) => (rule.channel ?? 'sms') === chip.key) ? chip
        : replaced(chip, 'not_applicable', 'Keine aktive Regel', 'neutral', 'Für diesen Termintyp ist auf diesem Versandweg keine Regel aktiviert.')));
    }
    return chips.map((chip) => (chip.state === 'ready' ? replaced(chip, 'unknown', 'Status prüfen', 'neutral', 'Der Regelstand für diesen Termintyp ist nicht bestätigt.') : chip));
  }

  // Types with rules but no site, as the status of this BSNR lists them; or none known.
  function unassignedRuleTypes() {
    const value = state.runtime.value;
    if (value && value.bsnr === context()?.bsnr && Array.isArray(value.unassignedRuleTypeIds)) return value.unassignedRuleTypeIds;
    if (state.siteMode && state.snapshot?.version === 0) return [];
    return null;
  }

  function renderRuntime() {
    if (!m || !ui.runtime) return;
    const rt = state.runtime;
    const now = Date.now();
    const notBefore = setupFinishedAt(now);
    const loading = state.loading || Boolean(rt.inFlight && rt.inFlight.number === rt.counter);
    const freeTab = state.tab === 'free';
    let chips;
    let notice = null;
    let checkedAt = null;
    let coverage = null;
    let coverageState = null;
    if (state.siteMode) {
      const out = m.site.siteReminderData.status(rt.value, {
        bsnr: context()?.bsnr ?? null, loading, freeTextTab: freeTab, selectedTypeId: state.selected,
        rules: state.snapshot ? state.snapshot.rules : null, now, stale: rt.stale, notBefore,
      });
      chips = freeTab ? out.chips : chipsForType(out.chips, out.selectedUnconfirmed);
      ({ notice } = out);
      checkedAt = out.checkedAt ?? null;
      coverage = out.coverage ?? null;
      coverageState = out.coverageState ?? null;
    } else {
      const rules = state.connected ? state.saved : null;
      chips = practiceStatus(rt.value, { now, stale: rt.stale, notBefore, loading, freeTab, rules });
      if (!freeTab) chips = chipsForType(chips, false);
      if (state.connected && !loading && state.coverage && sameRuntime(state.coverage.owner, runtimeContext())) coverage = state.coverage.value;
    }
    m.readiness.renderDispatchReadiness(ui.runtimeChips, chips, { rowClass: 'reminder-runtime-row', badgeClass: 'reminder-runtime-chip', textClass: 'detail-meta' });
    const review = rt.value?.consentReviewRequired;
    ui.consentLine.hidden = !(Number.isSafeInteger(review) && review > 0);
    if (!ui.consentLine.hidden) {
      ui.consentLine.textContent = `${m.quantity.quantityLabel(review, 'Erinnerung benötigt', 'Erinnerungen benötigen')} eine Prüfung der Zustimmung.`;
    }
    ui.runtimeNotice.textContent = notice ?? '';
    ui.runtimeNotice.hidden = !notice;
    renderCoverage(freeTab ? coverage : null, coverageState);
    clearTimeout(rt.expiry);
    rt.expiry = null;
    if (document.visibilityState === 'visible') {
      const delay = m.readiness.dispatchExpiryDelay([rt.value?.readiness?.checkedAt, checkedAt, ...chips.map((chip) => chip.checkedAt)], now);
      if (delay !== null) rt.expiry = setTimeout(() => renderRuntime(), delay);
    }
    queueLayout();
  }

  function renderCoverage(coverage, automationState) {
    const rows = coverage ? COVERAGE_ROWS.filter(([key]) => typeof coverage[key] === 'boolean') : [];
    ui.coverageList.hidden = rows.length === 0;
    ui.coverageList.replaceChildren(...rows.map(([key, label]) => {
      const row = make('li', 'reminder-coverage-row');
      row.append(make('span', 'reminder-coverage-label', label));
      if (coverage[key]) {
        const [text, tone] = AUTOMATION_LABELS[automationState] ?? ['Zugeordnet', 'neutral'];
        const badge = make('span', 'ui-status', text);
        badge.dataset.tone = tone;
        row.append(badge);
        return row;
      }
      const badge = make('span', 'ui-status', 'Praxiszuordnung fehlt');
      badge.dataset.tone = 'warning';
      const link = plainButton('Praxiszuordnung öffnen', 'reminder-coverage-link');
      link.setAttribute('aria-label', `${label}: Praxiszuordnung öffnen`);
      link.addEventListener('click', () => openAssignmentTab(key === 'typed'));
      row.append(badge, link);
      return row;
    }));
  }

  // From an assignment answer of the practice: whether free-text appointments with and without
  // an original type have an owner of this practice.
  function takeCoverage(answer, owner) {
    if (!sameRuntime(owner, runtimeContext())) return;
    const groupId = api.actor?.groupId;
    const licenseId = api.identity?.licenseId;
    const groups = answer?.groups;
    const sound = answer && String(answer.groupId) === String(groupId) && (licenseId === undefined || licenseId === null ||
      String(answer.licenseId) === String(licenseId)) && answer.mappingValid === true && answer.singleGroupFallback === true &&
      Array.isArray(groups) && groups.length === 1 && String(groups[0]?.id) === String(groupId) && Array.isArray(groups[0].sites) &&
      Array.isArray(answer.types) && Array.isArray(answer.assignments);
    let value = null;
    if (sound) {
      const siteIds = new Set(groups[0].sites.map((site) => String(site?.id)));
      const owned = (entry) => entry && String(entry.groupId) === String(groupId) && siteIds.has(String(entry.siteId));
      const fallback = typeof answer.defaultSiteId === 'string' && siteIds.has(answer.defaultSiteId);
      value = {
        typed: fallback ? answer.types.length > 0 : answer.assignments.some(owned),
        untyped: answer.freeTextDefault === null ? fallback : Boolean(owned(answer.freeTextDefault)),
      };
    }
    state.coverage = value ? { owner, value } : null;
    renderRuntime();
  }

  // ---- assignment and forecast ----------------------------------------------------------------------

  let assignments = null;
  let forecast = null;

  function siteScope() {
    const ctx = context();
    const scope = {
      licenseId: api.identity?.licenseId, epoch: api.identity?.epoch, userId: api.actor?.userId, groupId: api.actor?.groupId,
      siteId: ctx?.site?.id, bsnr: ctx?.bsnr, canEdit: writable('reminderAssignments'),
    };
    if (!readable('reminderAssignments') || Object.values(scope).some((value) => value === undefined || value === null)) return null;
    return scope;
  }

  function hostAssignments() {
    if (!window.NORVIAppointmentAssignments) {
      ui.assignmentPanel.append(make('p', 'ui-notice', TEXTS.assignmentsMissing));
      return;
    }
    assignments = window.NORVIAppointmentAssignments.create({
      request: async (path, data) => {
        if (data ? !writable('reminderAssignments') : !readable('reminderAssignments')) throw new Error('appointment_assignment_unavailable');
        const owner = runtimeContext();
        const answer = await request(path, data);
        if (!state.siteMode) takeCoverage(answer, owner);
        return answer;
      },
      identity: () => {
        if (!state.siteMode) return connectionKey();
        const scope = siteScope();
        return scope ? JSON.stringify(scope) : null;
      },
      scope: state.siteMode ? () => siteScope() : null,
      onDirtyChange: () => updateActions(),
      onSaved: state.siteMode ? () => loadConnection() : null,
    });
    ui.assignmentPanel.append(assignments.element);
  }

  function openAssignmentTab(unassignedOnly) {
    if (unassignedOnly) assignments?.showUnassigned();
    selectTab('assignments');
  }

  function forecastAvailable() {
    if (!forecast || !readable('reminderForecast')) return false;
    if (!state.siteMode) return true;
    const { calendar } = state;
    return calendar?.state === 'available' && calendar.forecastVerified === true && calendar.types.length > 0;
  }

  function hostForecast() {
    if (!window.NORVIForecast) return;
    forecast = window.NORVIForecast.create({
      request: async (path, data) => {
        if (!readable('reminderForecast')) throw new Error('forecast_unavailable');
        if (state.siteMode && data && Array.isArray(data.rules) && data.rules.length === 0 && !state.snapshot) {
          throw new Error('forecast_rules_unavailable');
        }
        const snapshot = capture();
        const answer = await request(path, data);
        if (!isCurrent(snapshot) || (state.siteMode && data && answer?.bsnr !== snapshot.context.bsnr)) throw new Error('forecast_context_changed');
        return answer;
      },
      quantityLabel: (...args) => m.quantity.quantityLabel(...args),
      getRules: () => state.saved.filter((rule) => !isFree(rule) && (rule.channel ?? 'sms') === 'sms' && !isChange(rule) &&
        (!state.siteMode || state.calendar?.types?.some((type) => type.id === rule.typeId))),
      getTypes: () => (state.siteMode ? state.calendar?.types ?? [] : state.types),
      getGroupId: () => api.actor?.groupId ?? null,
      loadComparison: () => import('./forecast-comparison.mjs'),
    });
    ui.forecastPanel.append(forecast.element);
  }

  function forecastNoticeText() {
    if (!forecast) return TEXTS.forecastMissing;
    if (!readable('reminderForecast')) return reason('reminderForecast', 'Kostenprognose nicht verfügbar.');
    if (state.siteMode) return m.site.siteReminderData.forecastNotice(state.calendar);
    return 'Kostenprognose nicht verfügbar.';
  }

  // The forecast is connected while available and the view connected; in site mode only while its
  // tab is shown in a visible view.
  function syncForecast() {
    const available = forecastAvailable();
    const inTab = state.tab === 'forecast';
    ui.forecastPanel.hidden = !inTab || !available;
    ui.forecastNotice.hidden = !inTab || available;
    ui.forecastNotice.textContent = available ? '' : forecastNoticeText();
    if (forecast) forecast.action.hidden = !inTab || !available;
    if (forecast) forecast.pageStatus.hidden = !inTab || !available;
    const connected = available && state.connected && (!state.siteMode || (inTab && visible()));
    if (forecast && connected !== state.forecastConnected) {
      state.forecastConnected = connected;
      forecast.setConnected(connected);
    }
  }

  function syncAssignmentConnection() {
    if (!assignments || !state.siteMode) return;
    if (state.tab === 'assignments' && state.connected && visible() && readable('reminderAssignments')) assignments.connect();
  }

  // ---- context -------------------------------------------------------------------------------------

  const context = () => (desktop ? api.practiceContext : null);
  const capability = (key) => context()?.capabilities?.[key] ?? null;
  function readable(key) {
    const ctx = context();
    if (!ctx || ctx.changing) return false;
    const given = capability(key)?.state;
    return given === undefined || given === 'available' || given === 'readonly';
  }
  function writable(key) {
    const ctx = context();
    const given = capability(key)?.state;
    return readable(key) && !ctx.readOnly && (given === undefined || given === 'available');
  }
  const reason = (key, fallback) => (m.context?.practiceCapabilityReason(capability(key), FEATURE_LABELS[key]) || fallback);

  function connectionKey() {
    const connection = state.connection ?? {};
    const identity = api.identity ?? {};
    const actor = api.actor ?? {};
    const ctx = context() ?? {};
    const text = (value) => value ?? '';
    return JSON.stringify([
      connection.id ?? 'local', text(connection.address), text(connection.serverId),
      connection.licenseId ?? text(identity.licenseId),
      connection.authenticationEpoch ?? identity.epoch ?? 0,
      text(actor.userId), text(actor.groupId), ctx.site?.id ?? text(actor.siteId), text(ctx.bsnr),
    ]);
  }

  const capture = () => ({ generation: state.generation, context: context(), key: connectionKey(), actor: api.actor });
  const isCurrent = (snapshot) => snapshot.generation === state.generation && snapshot.context === context() &&
    snapshot.actor === api.actor && snapshot.key === connectionKey() && !context()?.changing &&
    !document.body.classList.contains('auth-checking');

  function request(path, data) {
    if (context()?.changing) return Promise.reject(new Error('practice_session_changing'));
    return api.request(path, data);
  }

  const visible = () => !view.hidden && view.classList.contains('active-view');

  // ---- derived values ------------------------------------------------------------------------------

  const isFree = (rule) => rule.typeId === FREE_TEXT;
  const isChange = (rule) => rule.trigger === 'on_move' || rule.trigger === 'on_delete';
  const typeName = (id) => (id === '*' ? 'Alle Termintypen' : state.types.find((type) => type.id === id)?.name ?? id);
  const earlierRules = () => state.earlier ?? [];
  const editedRule = () => state.working.find((rule) => rule.id === state.editedId) ?? null;
  const savedOf = (rule) => state.saved.find((candidate) => candidate.id === rule.id) ?? null;
  const changeRulesUsable = () => !state.siteMode && state.flags.auditChanges && readable('reminderChanges');
  const freeTextOffered = () => state.flags.freeTextSms;

  function leadInvalid(rule) {
    if (rule.id !== state.editedId || !state.editor) return false;
    const lead = state.editor.leadText();
    return !/^[0-9]+$/.test(lead) || Number(lead) > 1440;
  }
  function changed(rule) {
    const saved = savedOf(rule);
    return !saved || m.editor.ruleFingerprint(saved) !== m.editor.ruleFingerprint(rule) || leadInvalid(rule) ||
      state.fieldStates.get(rule)?.removing === true;
  }
  const computeDirty = () => Boolean(editedRule() && changed(editedRule()));

  function counts() {
    const byType = new Map();
    for (const rule of [...state.working, ...earlierRules()]) byType.set(rule.typeId, (byType.get(rule.typeId) ?? 0) + 1);
    let all = 0;
    for (const [id, count] of byType) if (id !== FREE_TEXT) all += count;
    byType.set('*', all);
    return byType;
  }

  function canEditType(typeId, rule) {
    if (!state.connected || state.loading || state.saving || state.reloadNeeded || context()?.changing) return false;
    if (!writable('reminderRules') || !typeId) return false;
    if (typeId === FREE_TEXT && !freeTextOffered()) return false;
    if (rule && state.tab === 'types' && isChange(rule) && !changeRulesUsable()) return false;
    if (!state.siteMode) return true;
    if (!visible() || assignments?.isBusy() || assignments?.isDirty()) return false;
    return Boolean(state.snapshot?.canEdit && state.snapshot.typeIds.has(typeId));
  }

  const ruleOptions = () => ({
    freeText: state.flags.freeTextSms, freeTextEmail: state.flags.freeTextEmail, calendarMonths: state.flags.calendarMonths,
    extendedPlaceholders: state.flags.extendedPlaceholders,
  });
  const ruleCheck = (rule) => m.editor.ruleError(rule, {
    ...ruleOptions(), leadText: rule.id === state.editedId && state.editor ? state.editor.leadText() : undefined,
  });

  // ---- messages ------------------------------------------------------------------------------------

  function setMessage(text = '', tone = 'info', code = null) {
    ui.message.textContent = text;
    ui.message.dataset.tone = tone;
    ui.message.hidden = text === '' || state.tab === 'assignments' || state.tab === 'forecast';
    ui.details.querySelector('code').textContent = code ?? '';
    ui.details.hidden = !code;
  }
  function setRuleFeedback(text = '', tone = 'success') {
    state.ruleFeedback = { text, tone };
    ui.feedback.textContent = text;
    ui.feedback.dataset.tone = tone;
    ui.feedback.hidden = text === '';
  }

  function pageStatusText() {
    if (state.saving) return 'Wird gespeichert …';
    if (state.dirty) {
      const rule = editedRule();
      const where = isFree(rule) ? 'Freitexttermine' : typeName(rule.typeId);
      return `Ungespeicherte Änderungen · ${where}`;
    }
    if (state.loading) return 'Termintypen werden geladen …';
    if (!state.connected) return TEXTS.notLoaded;
    if (state.tab === 'free') {
      const count = state.working.filter(isFree).length;
      return `${m.quantity.quantityLabel(count, 'Erinnerung', 'Erinnerungen')} für Freitexttermine`;
    }
    const withRules = state.types.filter((type) => (counts().get(type.id) ?? 0) > 0).length;
    return `${state.types.length} Termintypen · ${withRules} mit Erinnerung`;
  }

  // ---- tabs ----------------------------------------------------------------------------------------

  function selectTab(key, focus = false) {
    if (state.tab === key) return;
    if (key === 'assignments' || key === 'forecast') state.editor?.invalidateMailLayout();
    state.tab = key;
    if (key === 'free') closeAddMenu(false);
    render();
    syncAssignmentConnection();
    if (focus) ui.tabButtons.get(key).focus();
  }

  function renderTabs() {
    for (const [key, tab] of ui.tabButtons) {
      const selected = key === state.tab;
      tab.setAttribute('aria-selected', String(selected));
      tab.tabIndex = selected ? 0 : -1;
    }
    const rulesTab = state.tab === 'types' || state.tab === 'free';
    ui.workspace.hidden = !rulesTab;
    ui.assignmentPanel.hidden = state.tab !== 'assignments';
    syncForecast();
    for (const node of assignments ? [...assignments.actions, assignments.pageStatus] : []) node.hidden = state.tab !== 'assignments';
    ui.reload.hidden = state.tab === 'assignments';
    ui.pageStatus.hidden = !rulesTab && !state.dirty;
    ui.message.hidden = !rulesTab || ui.message.textContent === '';
    ui.workspace.setAttribute('aria-labelledby', `reminder-scope-${state.tab === 'free' ? 'free' : 'types'}`);
  }

  // ---- type browser --------------------------------------------------------------------------------

  let tooltipTimer = null;
  let tooltipEntry = null;
  function hideTooltip() {
    clearTimeout(tooltipTimer);
    tooltipTimer = null;
    tooltipEntry?.removeAttribute('aria-describedby');
    tooltipEntry = null;
    ui.tooltip.hidden = true;
  }
  // The tooltip never covers its entry: it is no taller than the larger room beside the entry
  // (below or above, less the gaps) and scrolls inside, so a very long name stays reachable and
  // the entry stays clickable.
  function placeTooltip(entry) {
    const box = entry.getBoundingClientRect();
    const room = Math.max(window.innerHeight - 8 - (box.bottom + 6), box.top - 6 - 8);
    ui.tooltip.style.setProperty('--reminder-tooltip-room', `${Math.max(0, Math.floor(room))}px`);
    const tip = ui.tooltip.getBoundingClientRect();
    ui.tooltip.style.left = `${Math.max(8, Math.min(box.left, window.innerWidth - tip.width - 8))}px`;
    const below = box.bottom + 6;
    const top = below + tip.height <= window.innerHeight - 8 ? below : box.top - tip.height - 6;
    ui.tooltip.style.top = `${Math.max(8, top)}px`;
  }
  function showTooltip(entry) {
    const name = entry.querySelector('.reminder-type-name');
    if (!name || name.scrollWidth - name.clientWidth <= 1) return;
    clearTimeout(tooltipTimer);
    tooltipEntry?.removeAttribute('aria-describedby');
    tooltipEntry = entry;
    ui.tooltip.textContent = name.textContent;
    ui.tooltip.hidden = false;
    entry.setAttribute('aria-describedby', ui.tooltip.id);
    placeTooltip(entry);
  }
  function hideTooltipSoon(entry) {
    if (entry !== tooltipEntry) return;
    clearTimeout(tooltipTimer);
    tooltipTimer = setTimeout(() => {
      if (document.activeElement === entry || ui.tooltip.matches(':hover')) return;
      hideTooltip();
    }, TOOLTIP_HIDE_MS);
  }

  function visibleTypes() {
    const count = counts();
    const needle = lower(ui.search.value.trim());
    const entries = state.connected ? [{ id: '*', name: 'Alle Termintypen' }, ...state.types] : [];
    return entries
      .filter((type) => lower(type.name).includes(needle) && (!ui.onlyWithRules.checked || (count.get(type.id) ?? 0) > 0))
      .sort((a, b) => (a.id === '*' ? -1 : b.id === '*' ? 1 : 0) ||
        Number((count.get(b.id) ?? 0) > 0) - Number((count.get(a.id) ?? 0) > 0) || collator.compare(a.name, b.name));
  }

  function renderTypes() {
    hideTooltip();
    const count = counts();
    const edited = editedRule();
    const pendingType = edited && state.dirty ? edited.typeId : null;
    const entries = visibleTypes();
    ui.browser.hidden = state.tab === 'free';
    ui.selectionStatus.textContent = `Ausgewählt: ${typeName(state.selected)}`;
    ui.showSelection.hidden = !state.connected || entries.some((type) => type.id === state.selected);
    if (entries.length === 0) {
      ui.typeList.replaceChildren(make('li', 'reminder-type-empty',
        state.types.length > 0 ? 'Kein passender Termintyp.' : 'Mit dem Server verbinden, um Termintypen zu laden.'));
      return;
    }
    ui.typeList.replaceChildren(...entries.map((type) => {
      const item = make('li');
      const entry = plainButton('', 'reminder-type-entry');
      const amount = count.get(type.id) ?? 0;
      const pending = pendingType === type.id;
      entry.dataset.typeId = type.id;
      entry.setAttribute('aria-pressed', String(type.id === state.selected));
      if (pending) entry.classList.add('pending');
      entry.setAttribute('aria-label', `${type.name}, ${amount} ${amount === 1 ? 'Erinnerung' : 'Erinnerungen'}` +
        (pending ? ', ungespeicherte Änderungen' : ''));
      entry.append(make('span', 'reminder-type-name', type.name), make('span', 'reminder-type-count', String(amount)));
      entry.addEventListener('click', () => chooseType(type.id, entry));
      entry.addEventListener('pointerenter', () => showTooltip(entry));
      entry.addEventListener('focus', () => showTooltip(entry));
      entry.addEventListener('pointerleave', () => hideTooltipSoon(entry));
      entry.addEventListener('blur', () => hideTooltipSoon(entry));
      item.append(entry);
      return item;
    }));
  }

  function chooseType(id, entry) {
    state.selected = id;
    setRuleFeedback('');
    render();
    ui.areaHeading.focus({ preventScroll: true });
    const chosen = [...ui.typeList.querySelectorAll('.reminder-type-entry')].find((node) => node.dataset.typeId === id) ?? entry;
    chosen?.scrollIntoView({ block: 'nearest' });
  }

  // ---- rule area -----------------------------------------------------------------------------------

  function unassignedCount() {
    const list = unassignedRuleTypes();
    if (!list) return null;
    return list.filter((id) => typeof id === 'string' && (state.selected === '*' || id === state.selected)).length;
  }

  function renderHead() {
    const free = state.tab === 'free';
    ui.freeHelp.hidden = !free;
    const chip = free ? null : unassignedCount();
    ui.unassignedChip.hidden = !chip;
    if (chip) {
      ui.unassignedChip.textContent = chip === 1 ? 'Praxiszuordnung für 1 Termintyp mit Regel fehlt'
        : `Praxiszuordnung für ${chip} Termintypen mit Regeln fehlt`;
    }
    if (free) {
      ui.areaHeading.textContent = 'Freitexttermine';
      ui.areaLine.textContent = TEXTS.freeIntro;
      return;
    }
    const known = state.types.some((type) => type.id === state.selected) || state.selected === '*';
    ui.areaHeading.textContent = state.selected === '*' ? 'Alle Termintypen' : known ? typeName(state.selected) : 'Termintyp auswählen';
    let line = state.selected === '*' ? 'Übersicht der Regeln für alle Termintypen.' : 'Regeln für den ausgewählten Termintyp.';
    const verifiedKnown = state.connected && !state.reloadNeeded && readable('reminderRules');
    const globalRule = state.working.some((rule) => rule.typeId === '*');
    if (state.selected !== '*' && known && verifiedKnown && !chip &&
        ![...state.working, ...earlierRules()].some((rule) => rule.typeId === state.selected)) {
      line = `Für diesen Termintyp ist keine ${globalRule ? 'eigene ' : ''}Benachrichtigung gespeichert.` +
        (globalRule ? ' Globale Regeln finden Sie unter „Alle Termintypen“.' : '');
    }
    if (state.selected !== '*' && state.unassigned?.has(state.selected)) line += ' Noch keiner Betriebsstätte zugeordnet.';
    ui.areaLine.textContent = line;
  }

  function selectionEditable() {
    return canEditType(state.tab === 'free' ? FREE_TEXT : state.selected);
  }

  function areaNotice() {
    const free = state.tab === 'free';
    if (free && !freeTextOffered()) {
      return state.siteMode && state.calendar?.state === 'no_assignments'
        ? 'Ordnen Sie dieser Betriebsstätte unter „Praxiszuordnung“ einen Termintyp zu oder legen Sie einen Standard für typenlose Freitexttermine fest.'
        : 'Freitextregeln sind hier nicht verfügbar. Prüfen Sie die Version des Ordalo Servers und die Praxiszuordnung.';
    }
    if (state.siteMode && !free && !state.snapshot && !state.earlier) return 'Die Erinnerungsregeln dieser Betriebsstätte sind hier nicht einsehbar.';
    const noSelection = !free && state.selected !== '*' && !state.types.some((type) => type.id === state.selected);
    if ((free && !state.working.some(isFree)) || noSelection) {
      if (state.siteMode && !selectionEditable()) return 'Für diese Auswahl sind keine Regeln gespeichert.';
      return free ? 'Noch keine Erinnerung. Fügen Sie Ihre erste allgemeine Vorlage hinzu und wählen Sie den Zeitpunkt.'
        : 'Wählen Sie links einen Termintyp aus.';
    }
    return null;
  }

  function renderCards() {
    state.editor = null;
    const notice = areaNotice();
    if (notice !== null) {
      ui.cards.replaceChildren(make('p', 'reminder-empty', notice));
      return;
    }
    const nodes = [];
    if (state.siteMode && state.snapshot && (!state.snapshot.canEdit || context()?.readOnly)) {
      nodes.push(make('p', 'ui-notice reminder-read-only',
        reason('reminderRules', 'Für diese Betriebsstätte haben Sie Leserechte für Erinnerungsregeln.')));
    }
    if (state.tab === 'free') {
      nodes.push(...state.working.filter(isFree).map((rule) => card(rule, false)));
      ui.cards.replaceChildren(...nodes);
      return;
    }
    const all = state.selected === '*';
    const inSelection = (rule) => !isFree(rule) && (all || rule.typeId === state.selected);
    const earlier = earlierRules().filter(inSelection);
    const working = state.working.filter(inSelection);
    for (const section of SECTIONS) {
      const wanted = (rule) => (section.key === 'changes') === isChange(rule);
      const block = make('section', `reminder-section reminder-section-${section.key}`);
      const hint = section.hint ?? (changeRulesUsable() ? TEXTS.changesHint : reason('reminderChanges', TEXTS.changesOff));
      block.append(make('h3', '', section.title), make('p', 'ui-supporting', hint));
      const cards = [...earlier.filter(wanted).map((rule) => card(rule, true)), ...working.filter(wanted).map((rule) => card(rule, false))];
      block.append(...(cards.length ? cards : [make('p', 'reminder-empty', all ? section.emptyAll : section.emptyOne)]));
      nodes.push(block);
    }
    ui.cards.replaceChildren(...nodes);
  }

  function summaryTitle(rule, withType) {
    const timing = isChange(rule) ? `${rule.channel === 'email' ? 'E-Mail' : 'SMS'} · ${rule.trigger === 'on_move' ? 'Termin verschoben' : 'Termin gelöscht'}`
      : m.editor.reminderTimingLabel(rule, { channel: true });
    if (!withType) return timing;
    const name = rule.typeId === '*' ? 'Alle Termintypen' : rule.typeLabel ?? typeName(rule.typeId);
    return `${name} · ${timing}`;
  }

  function card(rule, earlier) {
    const node = make('details', 'reminder-card');
    node.dataset.ruleId = rule.id;
    const summary = make('summary', 'reminder-card-summary');
    const title = make('span', 'reminder-card-title', summaryTitle(rule, state.tab === 'types' && state.selected === '*'));
    const badge = make('span', 'ui-status reminder-state', rule.enabled ? 'Aktiviert' : 'Pausiert');
    badge.dataset.tone = rule.enabled ? 'info' : 'neutral';
    const changeBadge = make('span', 'ui-status reminder-change');
    changeBadge.dataset.tone = 'warning';
    changeBadge.hidden = true;
    summary.append(title, badge, changeBadge);
    node.append(summary);
    const edited = !earlier && rule.id === state.editedId;
    node.open = edited || (!earlier && rule.id === state.openId);
    summary.addEventListener('click', (event) => {
      if (state.editedId !== null && !edited) event.preventDefault();
    });
    node.addEventListener('toggle', () => {
      // A redraw may have replaced the card before its toggle arrived: the new card holds the state.
      if (!node.isConnected) return;
      if (node.open) {
        state.openId = rule.id;
        for (const other of ui.cards.querySelectorAll('.reminder-card[open]')) if (other !== node) other.open = false;
        if (edited) state.editor?.reloadMailLayout();
      } else if (state.openId === rule.id && !edited) {
        state.openId = null;
      }
      if (!node.open && edited) state.editor?.invalidateMailLayout();
    });
    if (earlier) {
      node.append(make('p', 'reminder-card-body', TEXTS.earlierRule));
      return node;
    }
    if (edited) {
      node.append(editorFor(rule, node));
      refreshCard(node, rule);
      return node;
    }
    const terms = make('dl', 'reminder-card-body');
    const term = (label, value) => terms.append(make('dt', '', label), make('dd', '', value));
    if (!isFree(rule)) term('Buchungsart', { all: 'Alle Buchungsarten', practice: 'Praxis', online: 'Online' }[rule.bookingSource ?? 'all'] ?? rule.bookingSource);
    if (isChange(rule)) {
      term('Gilt für', rule.notifyWithoutPriorMessage ? 'Alle Termine, auch ohne vorherige Ordalo-Nachricht'
        : 'Nur Termine, zu denen Ordalo schon eine Nachricht gesendet hat');
    }
    if (rule.channel === 'email') term('E-Mail-Betreff', m.placeholders.toDisplay(String(rule.subject ?? ''), 'messages').text);
    term('Nachrichtentext', m.placeholders.toDisplay(String(rule.text ?? ''), 'messages').text);
    node.append(terms);
    if (canEditType(rule.typeId)) {
      const edit = window.NORVIUI.actionButton('edit', {
        label: 'Bearbeiten', ariaLabel: `Bearbeiten: ${summaryTitle(rule, false)}`, variant: 'secondary', className: 'reminder-edit',
        disabled: state.editedId !== null,
      });
      edit.addEventListener('click', () => startEdit(rule));
      node.append(edit);
    }
    return node;
  }

  function startEdit(rule) {
    if (state.editedId !== null) return;
    if (!isFree(rule) && state.tab === 'types' && state.selected !== '*') state.selected = rule.typeId;
    state.editedId = rule.id;
    state.openId = rule.id;
    setRuleFeedback('');
    render();
    state.editor?.focus();
  }

  function editorFor(rule, node) {
    const filled = { ...rule, channel: rule.channel ?? 'sms', bookingSource: rule.bookingSource ?? 'all' };
    const editor = m.editor.createPracticeRuleEditor(filled, {
      existing: Boolean(savedOf(rule)),
      typeName: rule.typeId === '*' ? 'Kontrolle' : typeName(rule.typeId),
      onSave: (replacement) => saveChanges(replacement),
      onDiscard: () => discardEdit(),
      onChange: (draft, fieldState) => editorChanged(rule, draft, fieldState),
      patientHintAvailable: state.flags.patientHintVerified,
      calendarMonthsAvailable: state.flags.calendarMonths,
      freeTextEmailAvailable: state.flags.freeTextEmail,
      extendedPlaceholders: state.flags.extendedPlaceholders,
      priorMessageOptional: state.flags.changesWithoutPriorMessage,
      fieldState: state.fieldStates.get(rule) ?? {},
      loadMailLayout: () => loadMailLayout(node),
    });
    state.editor = editor;
    const validation = make('p', 'reminder-validation');
    validation.id = `rule-validation-${rule.id}`;
    validation.setAttribute('aria-live', 'polite');
    const described = [validation.id, ...(state.tab === 'free' ? [ui.freeHelp.id] : [])];
    for (const control of editor.form.querySelectorAll('input, select, textarea')) {
      const own = control.getAttribute('aria-describedby');
      const extra = control.matches('textarea') ? described : [validation.id];
      control.setAttribute('aria-describedby', [own, ...extra].filter(Boolean).join(' '));
    }
    editor.setCanSave(state.dirty && canEditType(rule.typeId, rule));
    editor.setState({ saving: state.saving, needsReload: state.reloadNeeded, message: state.editorMessage?.text ?? '', tone: state.editorMessage?.tone ?? '' });
    const box = make('div', 'reminder-editor-box');
    box.append(editor.form, validation);
    return box;
  }

  // The card's live summary, badges and check result.
  function refreshCard(node, rule) {
    const title = node.querySelector('.reminder-card-title');
    title.textContent = summaryTitle(rule, false);
    const badge = node.querySelector('.reminder-state');
    badge.textContent = rule.enabled ? 'Aktiviert' : 'Pausiert';
    badge.dataset.tone = rule.enabled ? 'info' : 'neutral';
    const failed = ruleCheck(rule);
    const changeText = !savedOf(rule) ? 'Neu' : changed(rule) ? 'Geändert' : '';
    const badgeText = [changeText, failed ? 'Prüfen' : ''].filter(Boolean).join(' · ');
    const changeBadge = node.querySelector('.reminder-change');
    changeBadge.textContent = badgeText;
    changeBadge.hidden = badgeText === '';
    node.classList.toggle('rule-invalid', Boolean(failed));
    const validation = node.querySelector('.reminder-validation');
    if (validation) validation.textContent = failed ? failed.message : '';
    for (const control of node.querySelectorAll('input, select, textarea')) {
      if (control.labels?.[0]?.textContent === 'Vorlauf in Minuten') continue;
      const name = control.labels?.[0]?.textContent ?? '';
      control.setAttribute('aria-invalid', String(Boolean(failed) && failed.field === name));
    }
  }

  function editorChanged(rule, draft, fieldState) {
    if (state.saving || state.loading || !state.working.includes(rule)) return;
    const before = [m.editor.ruleFingerprint(rule), leadInvalid(rule), state.fieldStates.get(rule)?.removing === true];
    state.fieldStates.set(rule, fieldState);
    if (Object.hasOwn(rule, 'channel') || draft.channel !== 'sms') rule.channel = draft.channel;
    if (Object.hasOwn(rule, 'bookingSource') || draft.bookingSource !== 'all') rule.bookingSource = draft.bookingSource;
    rule.enabled = draft.enabled;
    rule.trigger = draft.trigger;
    rule.minutes = Number.isNaN(draft.minutes) ? null : draft.minutes;
    rule.text = draft.text;
    if (Object.hasOwn(draft, 'subject')) rule.subject = draft.subject;
    else delete rule.subject;
    if (Object.hasOwn(draft, 'months')) rule.months = Number.isNaN(draft.months) ? null : draft.months;
    else delete rule.months;
    if (draft.notifyWithoutPriorMessage === true) rule.notifyWithoutPriorMessage = true;
    else delete rule.notifyWithoutPriorMessage;
    const after = [m.editor.ruleFingerprint(rule), leadInvalid(rule), fieldState.removing === true];
    if (before.some((value, index) => value !== after[index])) markDirty();
    const node = ui.cards.querySelector(`.reminder-card[data-rule-id="${CSS.escape(rule.id)}"]`);
    if (node) refreshCard(node, rule);
  }

  function markDirty() {
    state.planningGeneration += 1;
    forecast?.invalidate();
    setMessage('');
    updateActions();
    renderTypes();
  }

  // ---- add flow ------------------------------------------------------------------------------------

  function closeAddMenu(focus) {
    if (!state.addMenuOpen) return;
    state.addMenuOpen = false;
    ui.addChoice.hidden = true;
    ui.add.setAttribute('aria-expanded', 'false');
    if (focus) ui.add.focus();
  }

  function addRule(change) {
    const free = state.tab === 'free';
    if (!selectionEditable() || state.editedId !== null || (change && !changeRulesUsable())) return;
    closeAddMenu(false);
    const typeId = free ? FREE_TEXT : state.selected;
    const rule = change
      ? m.editor.newChangeRule(typeId, { priorMessageOptional: state.flags.changesWithoutPriorMessage })
      : m.editor.newPracticeRule(typeId);
    state.working.push(rule);
    state.editedId = rule.id;
    state.openId = rule.id;
    state.dirty = true;
    setMessage('');
    render();
    state.editor?.focusText();
  }

  // ---- actions and render --------------------------------------------------------------------------

  function updateActions() {
    state.dirty = computeDirty();
    ui.reload.disabled = state.loading || state.saving;
    ui.pageStatus.textContent = pageStatusText();
    ui.pageStatus.hidden = !(state.tab === 'types' || state.tab === 'free') && !state.dirty;
    const edited = editedRule();
    state.editor?.setCanSave(Boolean(edited) && state.dirty && canEditType(edited.typeId, edited));
    const free = state.tab === 'free';
    setButtonLabel(ui.add, free ? 'Erinnerung hinzufügen' : 'Benachrichtigung hinzufügen');
    const addBlocked = state.editedId !== null || !selectionEditable();
    ui.add.disabled = addBlocked;
    ui.add.title = addBlocked && state.editedId === null ? reason('reminderRules', TEXTS.notEditable) : '';
    if (addBlocked || free) closeAddMenu(false);
    ui.addChange.disabled = !changeRulesUsable();
    ui.addChange.title = changeRulesUsable() ? '' : reason('reminderChanges', TEXTS.changesOff);
    updatePlanning();
    queueLayout();
  }

  function setButtonLabel(button, label) {
    const text = [...button.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '');
    if (text) text.textContent = label;
    else button.append(label);
  }

  function render() {
    state.editor?.invalidateMailLayout();
    renderTabs();
    state.dirty = computeDirty();
    renderTypes();
    renderHead();
    renderCards();
    renderRuntime();
    updateActions();
  }

  function focusRuleContent() {
    if (!visible() || ui.workspace.hidden || ui.workspace.inert) return;
    const open = ui.cards.querySelector('.reminder-card[open] > summary');
    (open ?? ui.areaHeading).focus();
  }

  function setBusy(busy) {
    ui.workspace.inert = busy;
    ui.tabs.inert = busy;
    ui.workspace.setAttribute('aria-busy', String(busy));
  }

  // ---- loading -------------------------------------------------------------------------------------

  async function loadConnection(discard = false, showConfirmation = false) {
    if (!desktop || state.loading || state.saving) return;
    if (state.dirty && !discard) {
      setMessage(TEXTS.dirtyReload, 'warning');
      return;
    }
    if (!readable('reminders') || (state.siteMode && !context()?.bsnr)) {
      state.connected = false;
      setMessage(reason('reminders', TEXTS.chooseSite), 'warning');
      render();
      return;
    }
    state.loading = true;
    let stage = 'Erinnerungsfunktionen';
    if (state.siteMode) setRuleFeedback('');
    setMessage(TEXTS.loading, 'info');
    setBusy(true);
    clearRuntime();
    updateActions();
    const snapshot = capture();
    let loaded = false;
    let summaryFailed = false;
    try {
      if (state.siteMode) {
        const site = m.site.siteReminderData;
        const [types, rules, status, calendar] = await Promise.allSettled([
          request(m.revision.practiceReminderData.catalogPath),
          readable('reminderRules') ? request(site.rulePath) : Promise.reject(new Error('not_readable')),
          request(site.statusPath),
          readable('reminderForecast') ? request(site.calendarPath) : Promise.reject(new Error('not_readable')),
        ]);
        if (!isCurrent(snapshot)) return;
        const model = site.load({ types, rules, status, calendar }, snapshot.context.bsnr);
        Object.assign(state, {
          types: model.types, snapshot: model.snapshot, earlier: model.legacyRules, calendar: model.calendar,
          unassigned: model.unassignedTypeIds, flags: model.capabilities,
        });
        adoptRules(model.rules);
        const rt = state.runtime;
        Object.assign(rt, { value: status.status === 'fulfilled' ? status.value : null, stale: status.status !== 'fulfilled',
          owner: runtimeContext(), lastRead: Date.now() });
        const anyRules = model.snapshot || model.legacyRules;
        setMessage(anyRules ? (showConfirmation ? TEXTS.loaded : '') : reason('reminderRules', TEXTS.siteRulesMissing),
          anyRules ? 'success' : 'warning');
      } else {
        const data = m.revision.practiceReminderData;
        let summary;
        try {
          summary = await request(data.summaryPath);
        } catch (error) {
          summaryFailed = true;
          throw error;
        }
        if (!isCurrent(snapshot)) return;
        const flags = data.practiceCapabilities(summary);
        stage = 'Termintypen';
        const types = await request(data.catalogPath);
        if (!isCurrent(snapshot)) return;
        stage = 'Erinnerungsregeln';
        const rulesReadable = readable('reminderRules');
        const rules = rulesReadable ? await request(data.rulesPath) : [];
        if (!isCurrent(snapshot)) return;
        const checked = data.load({ types, rules, summary });
        state.types = checked.types;
        state.flags = flags;
        adoptRules(checked.rules);
        setMessage(rulesReadable ? (showConfirmation ? TEXTS.loaded : '') : reason('reminderRules', TEXTS.rulesUnavailable),
          rulesReadable ? 'success' : 'warning');
      }
      state.connected = true;
      state.draftKey = snapshot.key;
      if (state.selected !== '*' && !state.types.some((type) => type.id === state.selected)) state.selected = '*';
      loaded = true;
      forecast?.syncTypes();
      if (!state.siteMode) loadRuntime(state.generation, state.flags.tenantRules);
    } catch (error) {
      if (!isCurrent(snapshot)) return;
      let failure = error;
      const groupId = api.actor?.groupId;
      if (!state.siteMode && summaryFailed && groupId) {
        try {
          const table = await request('/v1/t2med/appointment-assignments');
          if (isCurrent(snapshot) && m.feedback.practiceHasNoAssignedTypes(table, groupId)) failure = new Error('calendar_group_not_configured');
        } catch {
          // The probe only refines the text; its own failure changes nothing.
        }
        if (!isCurrent(snapshot)) return;
      }
      state.connected = false;
      const feedback = m.feedback.requestFeedback(failure, { feature: 'Terminerinnerungen', stage });
      setMessage(feedback.text, feedback.tone, feedback.code);
    } finally {
      state.loading = false;
      setBusy(false);
      if (loaded && isCurrent(snapshot)) render();
      else updateActions();
      syncForecast();
      syncAssignmentConnection();
      if (state.reconnectPending) {
        state.reconnectPending = false;
        reconnect();
      }
    }
  }

  function adoptRules(rules) {
    state.saved = rules.map((rule) => ({ ...rule }));
    state.working = rules.map((rule) => ({ ...rule }));
    state.editedId = null;
    state.dirty = false;
    state.reloadNeeded = false;
    state.editorMessage = null;
    state.fieldStates = new WeakMap();
  }

  async function reloadRules() {
    const snapshot = capture();
    const dirty = state.dirty;
    const edited = state.editedId;
    if (dirty) {
      const consent = await window.NORVIDialog.confirm({
        title: 'Änderungen verwerfen?',
        message: 'Beim Neuladen gehen die ungespeicherten Änderungen an der Erinnerung verloren.',
        confirmLabel: 'Verwerfen und neu laden',
      });
      if (!consent) return;
    }
    if (!isCurrent(snapshot) || state.editedId !== edited || state.dirty !== dirty) return;
    loadConnection(dirty, true);
  }

  // ---- connection changes ----------------------------------------------------------------------------

  function changeConnection(connection) {
    if (state.siteMode && connection === state.connection && context() === state.lastContext) return;
    state.lastContext = context();
    state.generation += 1;
    state.planningGeneration += 1;
    clearRuntime();
    state.coverage = null;
    hideImport();
    state.flags = { ...state.flags, calendarMonths: false };
    state.editor?.invalidateMailLayout();
    state.connected = false;
    state.connection = connection ?? null;
    state.watchedKey = connectionKey();
    if (state.siteMode) {
      Object.assign(state, { snapshot: null, earlier: null, calendar: null, unassigned: null });
      if (!state.dirty && !state.saving && !state.loading) {
        Object.assign(state, { types: [], saved: [], working: [], editedId: null });
      }
      setMessage('');
      render();
      assignments?.disconnect();
    }
    syncForecast();
    if (connection) {
      updateActions();
      if (!state.siteMode && readable('reminderAssignments')) assignments?.connect(connectionKey());
      if (state.loading || state.saving) {
        state.reconnectPending = true;
        return;
      }
      reconnect();
      return;
    }
    state.reconnectPending = false;
    assignments?.disconnect();
    if (!state.dirty && !state.saving && !state.loading) {
      Object.assign(state, { types: [], saved: [], working: [], editedId: null, selected: '*' });
    }
    render();
  }

  async function reconnect() {
    if (!state.connection || state.saving || state.loading) {
      state.reconnectPending = Boolean(state.connection);
      return;
    }
    if (state.siteMode && (!visible() || !readable('reminders'))) return;
    if (!state.dirty) {
      loadConnection();
      return;
    }
    if (state.draftKey !== connectionKey()) {
      state.connected = false;
      setMessage(TEXTS.foreignDraft, 'warning');
      render();
      return;
    }
    if (state.siteMode) {
      state.connected = Boolean(state.snapshot) && readable('reminderRules');
      render();
      return;
    }
    const snapshot = capture();
    try {
      const summary = await request(m.revision.practiceReminderData.summaryPath);
      if (!isCurrent(snapshot)) return;
      const flags = m.revision.practiceReminderData.practiceCapabilities(summary);
      if (state.working.some(isFree) && !flags.freeTextSms) throw new Error('reminder_free_text_unavailable');
      state.flags = flags;
      state.connected = true;
      setMessage('');
      render();
      syncForecast();
      loadRuntime();
    } catch {
      if (!isCurrent(snapshot)) return;
      state.connected = false;
      clearRuntime();
      setMessage(TEXTS.reconnectFailed, 'warning');
      render();
    }
  }

  // ---- save and discard ------------------------------------------------------------------------------

  function revealError(error) {
    const rule = error.rule;
    state.tab = isFree(rule) ? 'free' : 'types';
    if (!isFree(rule)) state.selected = rule.typeId;
    ui.search.value = '';
    state.openId = rule.id;
    render();
    const node = ui.cards.querySelector(`.reminder-card[data-rule-id="${CSS.escape(rule.id)}"]`);
    if (node) node.open = true;
    if (error.field === 'Vorlauf in Minuten') state.editor?.openLead();
    const controls = node ? [...node.querySelectorAll('input, select, textarea')] : [];
    const target = error.field === 'Abstand'
      ? controls.find((control) => !control.disabled && control.getAttribute('aria-invalid') === 'true')
      : controls.find((control) => control.labels?.[0]?.textContent === error.field);
    const focused = target ?? node?.querySelector('summary');
    focused?.focus({ preventScroll: true });
    focused?.scrollIntoView({ block: error.field === 'Abstand' ? 'start' : 'center' });
    setMessage(error.message, 'error');
  }

  function showSaveFailure(error) {
    const { reloadNeeded, message } = m.revision.classifySaveError(error, { siteMode: state.siteMode });
    if (reloadNeeded) state.reloadNeeded = true;
    state.editorMessage = { text: message, tone: 'error' };
    setMessage(message, 'error');
    state.editor?.setState({ saving: false, needsReload: state.reloadNeeded, message, tone: 'error' });
  }

  async function saveChanges(replacement) {
    if (state.saving || state.loading || !state.connected || !state.dirty || state.reloadNeeded || !writable('reminderRules')) return;
    const snapshot = capture();
    const edited = editedRule();
    if (state.draftKey !== snapshot.key || !isCurrent(snapshot) || !edited || !canEditType(edited.typeId, edited)) return;
    let changes;
    if (replacement === null) {
      changes = new Map([[edited.id, null]]);
    } else {
      const failed = ruleCheck(replacement);
      if (failed) {
        revealError(new m.editor.RuleSaveError(edited, failed.field, failed.message));
        return;
      }
      changes = new Map([[edited.id, m.editor.reminderRulePayload(replacement)]]);
    }
    state.saving = true;
    setBusy(true);
    state.editor?.setState({ saving: true });
    updateActions();
    try {
      let answer;
      if (state.siteMode) {
        const body = m.site.siteReminderData.save(state.snapshot, changes, edited.typeId);
        if (!isCurrent(snapshot) || !writable('reminderRules')) return;
        const posted = await request(m.site.siteReminderData.rulePath, body);
        if (!isCurrent(snapshot)) return;
        const next = m.site.siteReminderData.confirmSave(posted, changes, state.snapshot, snapshot.context.bsnr);
        state.snapshot = next;
        answer = next.rules;
      } else {
        answer = await savePractice(changes, snapshot);
        if (answer === undefined) return;
      }
      adoptRules(answer);
      if (replacement === null) state.openId = null;
      state.saving = false;
      setMessage('');
      setRuleFeedback(replacement === null ? TEXTS.removed : TEXTS.saved, 'success');
      forecast?.invalidate();
      render();
      focusRuleContent();
    } catch (error) {
      if (!isCurrent(snapshot)) return;
      if (error?.message === 'reminder_months_unavailable') {
        state.saving = false;
        const rule = state.working.find((candidate) => Object.hasOwn(candidate, 'months'));
        if (rule) revealError(new m.editor.RuleSaveError(rule, 'Abstand', TEXTS.monthsGone));
        else setMessage(TEXTS.monthsGone, 'error');
        return;
      }
      state.saving = false;
      showSaveFailure(error);
    } finally {
      state.saving = false;
      setBusy(false);
      if (isCurrent(snapshot)) state.editor?.setState({ saving: false, needsReload: state.reloadNeeded, message: state.editorMessage?.text ?? '', tone: state.editorMessage?.tone ?? '' });
      updateActions();
      if (state.reconnectPending) {
        state.reconnectPending = false;
        reconnect();
      }
    }
  }

  // The merged list as the server stored it; undefined when the context moved meanwhile.
  async function savePractice(changes, snapshot) {
    const data = m.revision.practiceReminderData;
    let latest = await request(data.rulesPath);
    if (!isCurrent(snapshot)) return undefined;
    let merged = data.save({ rules: state.saved }, changes, latest);
    if (!merged.alreadyApplied && merged.rules.some((rule) => Object.hasOwn(rule, 'months'))) {
      const flags = data.practiceCapabilities(await request(data.summaryPath));
      if (!isCurrent(snapshot)) return undefined;
      state.flags = { ...state.flags, calendarMonths: flags.calendarMonths, conditionalSave: flags.conditionalSave };
      if (!flags.calendarMonths) throw new Error('reminder_months_unavailable');
      latest = await request(data.rulesPath);
      if (!isCurrent(snapshot)) return undefined;
      merged = data.save({ rules: state.saved }, changes, latest);
    }
    if (merged.alreadyApplied) return merged.rules;
    const body = await data.postBody(latest, merged.rules, state.flags.conditionalSave);
    if (!isCurrent(snapshot) || !writable('reminderRules')) return undefined;
    const answer = await request(data.rulesPath, body);
    if (!isCurrent(snapshot)) return undefined;
    return data.confirmSave(answer, changes, merged.rules);
  }

  function discardEdit() {
    if (state.editedId === null || state.saving || state.loading) return;
    const reload = state.reloadNeeded || !state.connected;
    state.working = state.saved.map((rule) => ({ ...rule }));
    state.editedId = null;
    state.reloadNeeded = false;
    state.editorMessage = null;
    state.dirty = false;
    setMessage('');
    setRuleFeedback('');
    render();
    focusRuleContent();
    if (reload) loadConnection(true);
  }

  // ---- mail layout -----------------------------------------------------------------------------------

  async function loadMailLayout(node) {
    const snapshot = capture();
    const current = () => isCurrent(snapshot) && state.connected && state.draftKey === connectionKey() &&
      node.isConnected && node.open && !ui.workspace.hidden && visible();
    if (!current()) throw new Error('reminder_mail_preview_context_changed');
    const groupId = api.actor?.groupId;
    if (!state.siteMode) {
      const [settings, profile] = await Promise.all([request('/v1/t2med/email-settings'), request('/v1/t2med/practice')]);
      if (!current()) throw new Error('reminder_mail_preview_context_changed');
      return m.preview.reminderMailPreviewDesign(settings, profile, groupId);
    }
    const settings = await request('/v1/t2med/email-settings');
    const siteId = snapshot.context.site?.id ?? api.actor?.siteId;
    const site = settings?.site;
    if (!current() || settings?.bsnr !== snapshot.context.bsnr || site?.id !== siteId) throw new Error('email_site_scope_invalid');
    const layout = settings.layout?.siteId === siteId ? settings.layout : { ...m.email.defaultMailLayout, siteId };
    return m.preview.reminderMailPreviewDesign({ ...settings, layout },
      { groups: [{ id: groupId, name: site.practiceName, site_ids: [siteId] }], sites: [site] }, groupId, { activeSiteId: siteId });
  }

  // ---- layout containment --------------------------------------------------------------------------

  let layoutFrame = null;
  function queueLayout() {
    if (layoutFrame !== null) return;
    layoutFrame = requestAnimationFrame(() => {
      layoutFrame = null;
      applyLayout();
    });
  }

  const outerHeight = (node) => {
    const style = getComputedStyle(node);
    return node.getBoundingClientRect().height + parseFloat(style.marginTop) + parseFloat(style.marginBottom);
  };
  const shown = (node) => !node.hidden && getComputedStyle(node).display !== 'none';

  function applyLayout() {
    if (!document.body.classList.contains('dashboard-mode') || !visible()) {
      view.classList.remove('rules-contained');
      return;
    }
    const panels = new Set([ui.workspace, ui.assignmentPanel, ui.forecastPanel]);
    const content = ui.workspace.parentElement;
    const main = view.closest('.main-content');
    let available = window.innerHeight - view.getBoundingClientRect().top -
      (main ? parseFloat(getComputedStyle(main).paddingBottom) : 0);
    const viewChildren = [...view.children].filter(shown);
    for (const child of viewChildren) {
      if (child !== content && !panels.has(child)) available -= outerHeight(child);
    }
    // The view is a grid too: its own row gaps take height as well.
    available -= (parseFloat(getComputedStyle(view).rowGap) || 0) * Math.max(0, viewChildren.length - 1);
    if (content && content !== view) {
      const style = getComputedStyle(content);
      const inner = [...content.children].filter(shown);
      for (const child of inner) if (!panels.has(child)) available -= outerHeight(child);
      available -= parseFloat(style.marginTop) + parseFloat(style.marginBottom) + parseFloat(style.paddingTop) +
        parseFloat(style.paddingBottom) + (parseFloat(style.rowGap) || 0) * Math.max(0, inner.length - 1);
    }
    const fontSize = parseFloat(getComputedStyle(view).fontSize);
    const contained = window.innerWidth >= 1000 && available >= Math.max(224, 14 * fontSize);
    view.classList.toggle('rules-contained', contained);
    view.style.setProperty('--rules-available', `${Math.floor(available)}px`);
  }

  // ---- wiring --------------------------------------------------------------------------------------

  function wire() {
    ui.tabs.addEventListener('click', (event) => {
      const tab = event.target.closest?.('[role="tab"]');
      if (tab) selectTab(tab.dataset.tab);
    });
    ui.tabs.addEventListener('keydown', (event) => {
      const keys = [...ui.tabButtons.keys()].filter((key) => !ui.tabButtons.get(key).hidden && !ui.tabButtons.get(key).disabled);
      const at = keys.indexOf(state.tab);
      const target = { ArrowLeft: keys[(at - 1 + keys.length) % keys.length], ArrowRight: keys[(at + 1) % keys.length],
        Home: keys[0], End: keys.at(-1) }[event.key];
      if (!target) return;
      event.preventDefault();
      selectTab(target, true);
      ui.tabButtons.get(target).focus();
    });
    ui.search.addEventListener('input', () => renderTypes());
    ui.onlyWithRules.addEventListener('change', () => renderTypes());
    ui.showSelection.addEventListener('click', () => {
      ui.search.value = '';
      ui.onlyWithRules.checked = false;
      renderTypes();
      ui.typeList.querySelector('[aria-pressed="true"]')?.focus();
    });
    ui.reload.addEventListener('click', () => reloadRules());
    ui.add.setAttribute('aria-controls', ui.addChoice.id);
    ui.add.addEventListener('click', () => {
      if (state.tab === 'free') {
        addRule(false);
        return;
      }
      if (state.addMenuOpen) {
        closeAddMenu(false);
        return;
      }
      state.addMenuOpen = true;
      ui.addChoice.hidden = false;
      ui.add.setAttribute('aria-expanded', 'true');
      [ui.addReminder, ui.addChange, ui.addCancel].find((choice) => !choice.disabled)?.focus();
    });
    ui.addReminder.addEventListener('click', () => addRule(false));
    ui.addChange.addEventListener('click', () => addRule(true));
    ui.addCancel.addEventListener('click', () => closeAddMenu(true));
    ui.addChoice.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') closeAddMenu(true);
    });
    ui.unassignedChip.addEventListener('click', () => openAssignmentTab(true));
    ui.planning.addEventListener('click', () => checkPlanning());
    for (const event of ['pointerenter', 'focus']) ui.planning.addEventListener(event, () => placePlanningHint());
    for (const event of ['pointerleave', 'blur']) {
      ui.planning.addEventListener(event, () => {
        if (!planningHintWanted()) ui.planningHint.hidden = true;
      });
    }
    ui.importButton.addEventListener('click', () => importEarlier());
    ui.tooltip.addEventListener('pointerleave', () => tooltipEntry && hideTooltipSoon(tooltipEntry));
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') hideTooltip();
    });
    window.addEventListener('resize', () => {
      hideTooltip();
      if (planningHintWanted()) placePlanningHint();
      queueLayout();
    });
    document.addEventListener('scroll', (event) => {
      if (planningHintWanted()) placePlanningHint();
      if (ui.tooltip.hidden || ui.tooltip.contains(event.target)) return;
      if (tooltipEntry && document.activeElement === tooltipEntry) placeTooltip(tooltipEntry);
      else hideTooltip();
    }, true);
    const sizes = new ResizeObserver(() => queueLayout());
    const headerBlocks = [...view.querySelectorAll(':scope > .page-actions, :scope > .page-notices')];
    for (const node of [ui.intro, ui.tabs, ui.message, ui.details, ...headerBlocks]) sizes.observe(node);

    let wasVisible = visible();
    const observer = new MutationObserver(() => {
      const now = visible();
      if (now === wasVisible) return;
      wasVisible = now;
      if (now) {
        if (state.siteMode && state.connection && !state.loading && !state.saving && state.editedId === null) {
          loadConnection();
        } else refreshRuntime();
        state.editor?.reloadMailLayout();
        syncAssignmentConnection();
      } else {
        hideTooltip();
        state.editor?.invalidateMailLayout();
      }
      syncForecast();
      queueLayout();
    });
    observer.observe(view, { attributes: true, attributeFilter: ['class', 'hidden'] });
    const bodyObserver = new MutationObserver(() => {
      if (document.body.classList.contains('auth-checking')) state.editor?.invalidateMailLayout();
      refreshRuntime();
      queueLayout();
    });
    bodyObserver.observe(document.body, { attributes: true, attributeFilter: ['class'] });
    document.addEventListener('visibilitychange', () => {
      render();
      refreshRuntime();
    });
    const runtimeTimer = setInterval(() => refreshRuntime(), RUNTIME_TICK_MS);
    window.addEventListener('pagehide', () => {
      clearInterval(runtimeTimer);
      clearTimeout(state.runtime.expiry);
      state.runtime.counter += 1;
      observer.disconnect();
      bodyObserver.disconnect();
      sizes.disconnect();
      state.generation += 1;
    }, { once: true });
  }

  async function start() {
    const [feedback, quantity, readiness] = await Promise.all([import('./request-feedback.mjs'), import('./quantity-label.mjs'),
      import('./dispatch-readiness.mjs')]);
    if (desktop) {
      await Promise.resolve(api.ready).catch(() => null);
      if (api.setupRequired) return;
    }
    state.siteMode = desktop && api.practiceContext?.siteRequired === true;
    const [editor, , placeholders, revision, preview, email, site, practiceContext] = await Promise.all([
      import('./reminder-practice-editor.mjs'), import('./appointment-time.mjs'), import('./message-placeholders.mjs'),
      import('./reminder-rule-revision.mjs'), import('./reminder-mail-preview.mjs'), import('./email-core.mjs'),
      state.siteMode ? import('./practice-reminders-ui.mjs') : null, desktop ? import('./practice-context.mjs') : null,
    ]);
    m = { feedback, quantity, readiness, editor, placeholders, revision, preview, email, site, context: practiceContext };
    buildPage();
    wire();
    window.NORVIDrafts?.register('reminders', () => state.dirty || state.saving || state.loading ||
      Boolean(assignments?.isDirty() || assignments?.isBusy()));
    render();
    view.dataset.ready = 'true';
    if (!desktop) return;
    api.onConnection((connection) => changeConnection(connection));
    const connection = await Promise.resolve(api.ready).catch(() => null);
    changeConnection(connection);
    // A switch of practice, site or user within the page announces no new connection; the key
    // tells it, checked every 250 ms while the page is shown.
    const watch = setInterval(() => {
      if (document.visibilityState !== 'visible' || connectionKey() === state.watchedKey) return;
      changeConnection(state.connection);
    }, CONTEXT_CHECK_MS);
    window.addEventListener('pagehide', () => clearInterval(watch), { once: true });
  }

  start();
})();
