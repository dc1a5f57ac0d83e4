// The workspace view "Patientenlisten": page by page, the patients of the user's personal T2med
// scope whose mobile number, e-mail address or notification consent has a gap, within recent
// quarters or years (read only; contact data and consent are changed in T2med), and in a second
// tab the user's saved combined searches, whose hits go to the patient-selection dialog.
import { mountCombinedResults } from './combined-results-ui.mjs';
import { element } from './dom-element.mjs';
import { patientSelectionMessageDialog } from './patient-selection-message-ui.mjs';
import { quantityLabel } from './quantity-label.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/patient-lists';
const SEARCH_LIMIT = 100;
const DEFAULT_COUNT = 4;
const MAXIMUM_COUNT = Object.freeze({ quarters: 40, years: 10 });

const LIST_KINDS = Object.freeze([
  { value: 'missing_mobile', label: 'Keine Handynummer', countKey: 'missingMobile' },
  { value: 'missing_email', label: 'Keine gültige E-Mail', countKey: 'missingEmail' },
  { value: 'missing_consent', label: 'Keine Freigabe', countKey: 'missingConsent' },
  { value: 'any_missing', label: 'Alle Lücken', countKey: null },
]);

const TEXTS = Object.freeze({
  intro: 'Patienten gezielt finden, Kontaktdaten prüfen und Nachrichten vorbereiten.',
  start: 'Filter wählen und „Liste anzeigen“ anklicken.',
  changed: 'Filter geändert. Mit „Liste anzeigen“ neu suchen.',
  loading: 'Patienten werden in T2med gesucht …',
  connectionChanged: 'Verbindung geändert. Bitte die Liste im aktuellen Kontext neu laden.',
  combinedConnectionChanged: 'Verbindung geändert. Bitte erneut anmelden und die Suchen neu laden.',
  help: 'Die Liste berücksichtigt Behandlungsfälle im persönlichen T2med-Sichtbereich. Änderungen an ' +
    'Kontaktdaten und Freigaben bitte in T2med vornehmen.',
  note: ' „Keine Freigabe“ zeigt fehlende oder nicht erteilte Zustimmungen in T2med. Eine gesonderte ' +
    'E-Mail-Einwilligung ist damit nicht bestätigt. Eine gültige E-Mail-Schreibweise bestätigt keine ' +
    'Zustellbarkeit. Mehrere Mobilnummern gelten nicht als fehlend.',
  emptyTitle: 'Keine passenden Patienten',
  emptyText: 'Für diese Filter wurden keine Treffer gefunden. Zeitraum oder Suchbegriff anpassen.',
});

const NOT_AVAILABLE = 'Die persönliche Kontaktliste ist auf diesem Ordalo Server nicht verfügbar. Bitte ' +
  'Serverversion und Verbindung prüfen.';
const SCOPE_UNCONFIRMED = 'Der persönliche T2med-Sichtbereich konnte nicht bestätigt werden. Bitte erneut anmelden.';
// A failed load by the code or the sentence the request gave.
const FAILURES = Object.freeze([
  [['patient_list_too_large', 'Zu viele Patienten. Bitte den Zeitraum eingrenzen.'],
    'Zu viele Patienten. Bitte den Zeitraum eingrenzen.'],
  [['patient_list_input_invalid', 'Filter und Zeitraum prüfen.'], 'Filter und Zeitraum prüfen.'],
  [['t2med_session_required', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
    'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
  [['patient_list_scope_invalid', 'KV-Zuordnung nicht verfügbar. Bitte erneut anmelden.', SCOPE_UNCONFIRMED],
    SCOPE_UNCONFIRMED],
  [['practice_site_required', 'practice_site_scope_invalid', 'patient_list_site_scope_unverified',
    'multi_practice_feature_unavailable'], NOT_AVAILABLE],
]);
const LOAD_FAILED = 'Patientenliste konnte nicht geladen werden. Bitte die Verbindung und den Zeitraum prüfen.';
const NOTICE_PATTERN = /nicht geladen|fehlgeschlagen|zuerst anmelden|bitte.*anmelden|geändert|nicht verfügbar|benötigt|gesperrt|nicht eindeutig|nicht bestätigt|betriebsstätte auswählen/i;

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const numberFormat = new Intl.NumberFormat('de-DE');
const clockFormat = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' });
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const text = (value) => (typeof value === 'string' ? value : '');

function failureText(error) {
  const given = typeof error === 'string' ? error : text(error?.code) || text(error?.message);
  const row = FAILURES.find(([matches]) => matches.some((match) => given === match || given.includes(match)));
  return row ? row[1] : LOAD_FAILED;
}

const germanDate = (iso) => {
  const parts = ISO_DATE.exec(text(iso));
  return parts ? `${parts[3]}.${parts[2]}.${parts[1]}` : '—';
};

function clockTime(iso) {
  const time = new Date(text(iso));
  return Number.isNaN(time.getTime()) ? '—' : clockFormat.format(time);
}

function chip(label, tone) {
  const node = element('span', 'ui-status patient-list-chip', label);
  node.dataset.tone = tone;
  return node;
}

function field(labelText, control) {
  const label = element('label', 'ui-field');
  label.append(element('span', 'ui-field-label', labelText), control);
  return label;
}

// ---- the cells of one patient row ----------------------------------------------------------------

function patientCell(row) {
  const cell = element('td', 'patient-list-name');
  const name = [text(row.lastName), text(row.firstName)].filter(Boolean).join(', ');
  cell.append(element('strong', '', name), element('small', '', `Pat. #${text(row.number) || String(row.number ?? '')}`));
  return cell;
}

function mobileCell(row) {
  const cell = element('td');
  if (row.mobileState === 'missing') cell.append(chip('Fehlt', 'neutral'));
  else if (row.mobileState === 'ambiguous') cell.textContent = `${row.mobileCount} Mobilnummern`;
  else cell.textContent = text(row.mobile);
  return cell;
}

function emailCell(row) {
  const cell = element('td', 'patient-list-email');
  if (row.emailState === 'available') {
    const extra = Number.isInteger(row.emailCount) && row.emailCount > 1 ? ` (+${row.emailCount - 1})` : '';
    cell.textContent = `${text(row.email)}${extra}`;
  } else if (row.emailState === 'invalid') {
    cell.textContent = 'Ungültiges Format';
  } else {
    cell.append(chip('Fehlt', 'neutral'));
  }
  return cell;
}

function consentCell(row) {
  const cell = element('td');
  if (row.consent === 'allowed') cell.append(chip('Freigegeben', 'ready'));
  else if (row.consent === 'not_allowed') cell.append(chip('Nicht freigegeben', 'error'));
  else cell.append(chip('Nicht hinterlegt', 'warning'));
  return cell;
}

function patientTable(items) {
  const table = element('table', 'ui-data-table ui-data-table-compact patient-list-table');
  table.append(element('caption', 'ui-table-caption', 'Patienten mit fehlenden Kontaktdaten oder Freigaben'));
  const headRow = element('tr');
  for (const heading of ['Patient', 'Mobilnummer', 'E-Mail', 'Benachrichtigung', 'Letzter Fallbeginn']) {
    const cell = element('th', '', heading);
    cell.scope = 'col';
    headRow.append(cell);
  }
  table.createTHead().append(headRow);
  const body = table.createTBody();
  for (const row of items.filter(isObject)) {
    const line = element('tr');
    line.append(patientCell(row), mobileCell(row), emailCell(row), consentCell(row),
      element('td', 'patient-list-date', germanDate(row.lastCaseStart)));
    body.append(line);
  }
  return table;
}

// ---- the view --------------------------------------------------------------------------------------

// The tab list and its two panels, the contact list's and the combined searches'.
function buildTabs() {
  const tabList = element('div', 'patient-list-tabs');
  tabList.setAttribute('role', 'tablist');
  tabList.setAttribute('aria-label', 'Patientenlisten');
  const tabs = [['patient-contacts-panel', 'Kontaktdaten & Freigaben'], ['patient-combined-panel', 'Kombinierte Suche']]
    .map(([panelId, label]) => {
      const panel = element('section', 'patient-list-panel');
      panel.id = panelId;
      panel.setAttribute('role', 'tabpanel');
      const tab = element('button', 'page-tab', label);
      tab.type = 'button';
      tab.id = `${panelId}-tab`;
      tab.setAttribute('role', 'tab');
      tab.setAttribute('aria-controls', panelId);
      panel.setAttribute('aria-labelledby', tab.id);
      tabList.append(tab);
      return { tab, panel };
    });
  return { tabList, tabs };
}

// The contact list's filter bar: how far back, in quarters or years, and an optional search.
function buildFilters() {
  const form = element('form', 'ui-filterbar patient-list-filters');
  const countInput = element('input');
  Object.assign(countInput, { type: 'number', name: 'count', step: '1', min: '1', max: String(MAXIMUM_COUNT.quarters) });
  countInput.value = String(DEFAULT_COUNT);
  countInput.required = true;
  const unitSelect = element('select');
  unitSelect.name = 'unit';
  for (const [value, label] of [['quarters', 'Quartale inkl. aktuellem'], ['years', 'Jahre rückblickend']]) {
    const option = element('option', '', label);
    option.value = value;
    unitSelect.append(option);
  }
  const searchInput = element('input');
  Object.assign(searchInput, { type: 'search', name: 'search', maxLength: SEARCH_LIMIT,
    placeholder: 'Name oder Patientennummer', autocomplete: 'off' });
  const submit = element('button', 'patient-list-submit', 'Liste anzeigen');
  submit.type = 'submit';
  submit.dataset.uiVariant = 'primary';
  form.append(field('Letzte', countInput), field('Zeitraum', unitSelect), field('Patient suchen (optional)', searchInput),
    submit);
  return { form, countInput, unitSelect, searchInput, submit };
}

function mountPatientLists(view, api) {
  const state = {
    listKind: LIST_KINDS[0].value,
    answer: null,
    page: 0,
    epoch: 0,
    busy: false,
    snapshot: null,
  };
  const native = api?.native === true;

  // Header.
  const intro = element('div', 'page-intro');
  const introCopy = element('div');
  introCopy.append(element('h1', '', 'Patientenlisten'), element('p', 'intro-copy', TEXTS.intro));
  intro.append(introCopy);

  // Tabs: the contact list and the combined searches.
  const { tabList, tabs } = buildTabs();
  const [contactsEntry, combinedEntry] = tabs;
  const contactsPanel = contactsEntry.panel;
  const combinedPanel = combinedEntry.panel;
  let activeTab = contactsEntry;

  // List kinds.
  const kindGroup = element('div', 'patient-list-kinds');
  kindGroup.setAttribute('role', 'group');
  kindGroup.setAttribute('aria-label', 'Patientenliste auswählen');
  const kindButtons = LIST_KINDS.map((kind) => {
    const button = element('button', 'select-list-item patient-list-kind', kind.label);
    button.type = 'button';
    button.dataset.filter = kind.value;
    button.addEventListener('click', () => {
      if (state.busy) return;
      state.listKind = kind.value;
      invalidate();
    });
    kindGroup.append(button);
    return { kind, button };
  });

  // Filters.
  const { form, countInput, unitSelect, searchInput, submit } = buildFilters();
  const help = element('p', 'ui-supporting patient-list-help', TEXTS.help);

  // The list, its footer and its notes.
  const region = element('div', 'patient-list-region');
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', 'Patientenliste, bei Bedarf horizontal verschieben');
  region.tabIndex = 0;
  const footer = element('div', 'patient-list-footer');
  const range = element('span', 'patient-list-range');
  const previous = element('button', 'patient-list-previous', 'Zurück');
  previous.type = 'button';
  previous.dataset.uiVariant = 'secondary';
  const next = element('button', 'patient-list-next', 'Weiter');
  next.type = 'button';
  next.dataset.uiVariant = 'secondary';
  const pager = element('div', 'patient-list-pager');
  pager.append(previous, next);
  footer.append(range, pager);
  const notes = element('p', 'ui-supporting patient-list-notes');
  contactsPanel.append(kindGroup, form, help, region, footer, notes);

  const status = element('p', 'patient-list-status');
  status.setAttribute('role', 'status');

  // The panel reports (busy, locked) while it mounts already, before `combined` holds it.
  let combined = null;
  combined = mountCombinedResults(api, combinedPanel, patientSelectionMessageDialog, () => renderControls());
  const combinedStatus = combinedPanel.querySelector('.combined-search-status');

  view.replaceChildren(intro, tabList, contactsPanel, combinedPanel, status);
  pageGlobals.pageHeader()?.mount(view, {
    tabs: tabList,
    status: [{ element: status, panel: contactsPanel }, { element: combinedStatus, panel: combinedPanel }],
    statusIsNotice: (entry) => NOTICE_PATTERN.test(entry.textContent),
    content: [contactsPanel, combinedPanel],
  });

  // ---- rendering -----------------------------------------------------------------------------------

  function showStatus(message, tone = 'neutral') {
    status.textContent = message;
    status.dataset.tone = tone;
  }

  function renderControls() {
    const locked = state.busy || !native;
    for (const { kind, button } of kindButtons) {
      button.disabled = locked;
      button.setAttribute('aria-pressed', String(kind.value === state.listKind));
      const count = kind.countKey && state.answer?.counts?.[kind.countKey];
      button.textContent = Number.isInteger(count) ? `${kind.label} · ${numberFormat.format(count)}` : kind.label;
    }
    for (const control of [countInput, unitSelect, searchInput, submit]) control.disabled = locked;
    const answer = state.answer;
    previous.disabled = locked || !answer || state.page === 0;
    next.disabled = locked || !answer || answer.hasMore !== true;
    for (const { tab, panel } of tabs) {
      tab.disabled = tabsLocked();
      const chosen = activeTab.tab === tab;
      tab.setAttribute('aria-selected', String(chosen));
      tab.tabIndex = chosen ? 0 : -1;
      panel.hidden = !chosen;
    }
    if (state.busy || combined?.busy) view.setAttribute('aria-busy', 'true');
    else view.removeAttribute('aria-busy');
  }

  function renderList() {
    const answer = state.answer;
    region.hidden = !answer;
    footer.hidden = !answer;
    notes.hidden = !answer;
    if (!answer) {
      region.replaceChildren();
      return;
    }
    const items = Array.isArray(answer.items) ? answer.items : [];
    if (items.length === 0) {
      const empty = element('div', 'panel empty-state patient-list-empty');
      empty.append(element('strong', '', TEXTS.emptyTitle), element('p', '', TEXTS.emptyText));
      region.replaceChildren(empty);
    } else {
      region.replaceChildren(patientTable(items));
    }
    const total = Number.isInteger(answer.total) ? answer.total : 0;
    const pageSize = Number.isInteger(answer.pageSize) ? answer.pageSize : 0;
    const first = items.length === 0 ? 0 : state.page * pageSize + 1;
    const last = items.length === 0 ? 0 : state.page * pageSize + items.length;
    range.textContent = `${quantityLabel(total, 'Patient', 'Patienten', (value) => numberFormat.format(value))} · ` +
      `${numberFormat.format(first)}–${numberFormat.format(last)}`;
    notes.textContent = [text(answer.scopeNote), text(answer.periodNote)].join(' ') + TEXTS.note;
  }

  function render() {
    renderList();
    renderControls();
  }

  // Tabs stay while the contact list loads or the combined panel's message dialog is open.
  function tabsLocked() {
    return state.busy || combined?.locked === true;
  }

  // The combined panel runs only while its tab is chosen and the view is shown.
  function viewShown() {
    if (!view.classList.contains('active-view')) return false;
    for (let node = view; node instanceof Element; node = node.parentElement) {
      if (node.hidden) return false;
    }
    return true;
  }

  const updateCombinedActive = () => combined.setActive(activeTab === combinedEntry && viewShown());

  function clearList() {
    state.answer = null;
    render();
  }

  // ---- the connection ------------------------------------------------------------------------------

  function snapshotKey() {
    const actor = api?.actor ?? null;
    const site = api?.siteSettings ?? null;
    return JSON.stringify([actor?.licenseId ?? null, actor?.groupId ?? null, actor?.userId ?? null,
      actor?.siteId ?? null, actor?.siteBsnr ?? null, site?.id ?? null, site?.bsnr ?? null, api?.identity ?? null]);
  }

  function takeSnapshot() {
    return { actor: api?.actor ?? null, siteSettings: api?.siteSettings ?? null, ready: api?.ready, key: snapshotKey() };
  }

  // `starting`: the session's start has just completed. A snapshot taken before (actor known,
  // site settings still on their way) completes then; that is no change of connection.
  function connectionChanged(starting = false) {
    const snapshot = takeSnapshot();
    if (snapshot.key === state.snapshot.key) return;
    const hadActor = starting !== true && Boolean(state.snapshot.actor);
    state.snapshot = snapshot;
    state.epoch += 1;
    state.busy = false;
    state.page = 0;
    clearList();
    combined.reset(TEXTS.combinedConnectionChanged);
    showStatus(hadActor ? TEXTS.connectionChanged : TEXTS.start);
  }

  // ---- actions -------------------------------------------------------------------------------------

  function invalidate() {
    state.epoch += 1;
    state.page = 0;
    clearList();
    showStatus(TEXTS.changed);
  }

  async function load(page) {
    if (state.busy || !native || api.siteSettingsChanging) return;
    state.epoch += 1;
    const epoch = state.epoch;
    const snapshot = takeSnapshot();
    const current = () => epoch === state.epoch && !api.siteSettingsChanging && snapshotKey() === snapshot.key;
    const request = {
      filter: state.listKind,
      unit: unitSelect.value,
      count: Number(countInput.value),
      search: searchInput.value.trim(),
      page,
    };
    state.busy = true;
    clearList();
    showStatus(TEXTS.loading);
    try {
      await api.ready;
      if (!api.actor?.groupId) throw new Error('t2med_session_required');
      const answer = await api.request(PATH, request);
      if (!current()) return;
      if (!isObject(answer) || answer.scope?.kind !== 't2med-user') throw new Error('multi_practice_feature_unavailable');
      state.answer = answer;
      state.page = page;
      const period = isObject(answer.period) ? answer.period : {};
      showStatus(`${germanDate(period.fromDate)} bis ${germanDate(period.toDate)} · ` +
        `${numberFormat.format(Number.isInteger(answer.total) ? answer.total : 0)} Treffer · Stand ` +
        `${clockTime(answer.generatedAt)}`);
    } catch (error) {
      if (!current()) return;
      state.answer = null;
      showStatus(failureText(error), 'error');
    } finally {
      if (epoch === state.epoch) {
        state.busy = false;
        if (snapshotKey() !== snapshot.key) showStatus(TEXTS.start);
        render();
      }
    }
  }

  function selectTab(entry) {
    if (tabsLocked() || entry === activeTab) return;
    activeTab = entry;
    state.epoch += 1;
    clearList();
    showStatus(TEXTS.start);
    updateCombinedActive();
  }

  // ---- wiring --------------------------------------------------------------------------------------

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    load(0);
  });
  previous.addEventListener('click', () => load(state.page - 1));
  next.addEventListener('click', () => load(state.page + 1));
  unitSelect.addEventListener('change', () => {
    const maximum = MAXIMUM_COUNT[unitSelect.value];
    countInput.max = String(maximum);
    if (Number(countInput.value) > maximum) countInput.value = String(maximum);
    invalidate();
  });
  countInput.addEventListener('input', invalidate);
  searchInput.addEventListener('input', invalidate);

  for (const entry of tabs) entry.tab.addEventListener('click', () => selectTab(entry));
  tabList.addEventListener('keydown', (event) => {
    const other = activeTab === contactsEntry ? combinedEntry : contactsEntry;
    const targets = { Home: contactsEntry, End: combinedEntry, ArrowLeft: other, ArrowRight: other };
    const target = targets[event.key];
    if (!target) return;
    event.preventDefault();
    if (target.tab.disabled) return;
    target.tab.click();
    target.tab.focus();
  });

  // Showing or hiding the view (its class or `hidden`, or an ancestor's) activates the panel anew.
  const visibility = new MutationObserver(updateCombinedActive);
  for (let node = view; node instanceof Element; node = node.parentElement) {
    visibility.observe(node, { attributes: true, attributeFilter: ['class', 'hidden'] });
  }

  state.snapshot = takeSnapshot();
  api?.onConnection?.(() => connectionChanged());
  const started = () => connectionChanged(true);
  Promise.resolve(api?.ready).then(started, started);
  showStatus(TEXTS.start);
  render();
}

mountView(['patients-view'], mountPatientLists, { needsApi: false });
