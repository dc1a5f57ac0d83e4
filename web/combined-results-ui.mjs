// The tab "Kombinierte Suche" of the patient lists: the signed-in T2med user's saved combined
// searches in a combo box; choosing one runs it through the practice server into a short-lived
// result whose hits the user filters, selects per channel and hands, with the result's id, to the
// patient-selection message dialog. A server that cannot run searches gets the names only.
// Nothing touches the page at import, so `channelReason` loads in node as well.
import { consentMode, consentSelectable, consentState } from './consent-ui.mjs';
import { button, element } from './dom-element.mjs';
import { listWindow } from './list-window.mjs';
import { practiceContextFor } from './practice-context.mjs';

const PATHS = Object.freeze({
  options: '/v1/t2med/combined-searches/options',
  names: '/v1/t2med/combined-searches',
  execute: '/v1/t2med/combined-searches/execute',
});
const NAMED_LIST_LIMIT = 1000;
const NAME_LIMIT = 200;
const RESULT_LIMIT = 5000;
const FILTER_LIMIT = 100;
// The longest delay a page timer keeps.
const TIMER_LIMIT_MS = 2_147_483_647;
const MAIL_ADDRESS = /^[^\s@<>]+@[^\s@<>]+\.[^\s@<>]+$/;
const OPTION_ID = 'combined-search-name-option-';

const TEXTS = Object.freeze({
  start: 'Gespeicherte Suche auswählen.',
  loadingOptions: 'Gespeicherte Suchen werden geladen …',
  chooseSearch: 'Suche auswählen. Die Treffer werden automatisch geladen.',
  noSearches: 'Für Ihren T2med-Benutzer sind keine gespeicherten Suchen vorhanden.',
  namesOnly: ' gespeicherte Suchen · nur Suchnamen, keine Patiententreffer. Die Ausführung ist gerade nicht ' +
    'verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  running: 'Suche wird in T2med ausgeführt …',
  done: 'Suche abgeschlossen. Patienten auswählen und den gewünschten Kanal vorbereiten.',
  expired: 'Die Treffer sind abgelaufen. Bitte die Suche erneut ausführen.',
  interrupted: 'Abruf unterbrochen. Gespeicherte Suche auswählen.',
  sessionReload: 'Sitzung geändert. Gespeicherte Suchen werden neu geladen.',
  sessionChanged: 'Sitzung oder Verbindung geändert. Bitte erneut anmelden und die Suchen neu laden.',
  noHits: 'Keine passenden Patienten. Filter anpassen oder Suche erneut ausführen.',
  noNames: 'Keine passenden gespeicherten Suchen.',
  resetChoice: 'Auswahl zurücksetzen',
  context: 'Angemeldete Praxis',
  allPractices: 'Alle berechtigten Praxen und Betriebsstätten',
});

const FAILURES = Object.freeze([
  [['login', 't2med_session_required', 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
    'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
  [['kv_scope_unverified'], 'Praxiszuordnung nicht bestätigt. Bitte erneut anmelden und die Zuordnung in T2med prüfen.'],
  [['combined_results_limit'],
    'Zu viele Treffer oder laufende Ergebnisse. Suche bitte in T2med eingrenzen und erneut ausführen.'],
  [['combined_results_unsupported'],
    'Diese gespeicherte Suche wird für Patientenlisten nicht unterstützt. Bitte eine andere Suche auswählen.'],
  [['combined_results_changed'], 'Die Patienten haben sich geändert. Bitte die Suche erneut ausführen.'],
  [['combined_results_expired'], TEXTS.expired],
  [['combined_results_input_invalid'], 'Suchauswahl prüfen und erneut ausführen.'],
]);
const RUN_FAILED = 'Abruf nicht möglich. T2med-Verbindung und Serverversion prüfen; Suche bei Bedarf erneut ausführen.';
// The answers of a server that has no options path yet.
const MISSING_ENDPOINT = Object.freeze(['not_found', 'route_not_found', 'endpoint_not_found',
  'combined_results_connector_update_required', '404']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isFilled = (value) => typeof value === 'string' && value.trim() !== '';
const codeOf = (error) => (typeof error === 'string' ? error : String(error?.code || error?.message || ''));
// Unicode's own lowercasing is German's too (only Lithuanian, Turkish and Azeri have rules of their
// own), and the locale-aware call costs four times as much over thousands of hits.
const lower = (value) => value.toLowerCase();
const clockFormat = new Intl.DateTimeFormat('de-DE', { hour: '2-digit', minute: '2-digit' });

function failureText(error) {
  const code = codeOf(error);
  return FAILURES.find(([codes]) => codes.includes(code))?.[1] ?? RUN_FAILED;
}

function endpointMissing(error) {
  return MISSING_ENDPOINT.includes(codeOf(error)) || error?.status === 404 || error?.statusCode === 404;
}

// ---- the answers' checks -------------------------------------------------------------------------

function namedList(value, limit = NAMED_LIST_LIMIT) {
  if (!Array.isArray(value) || value.length > limit) return false;
  const valid = value.every((entry) => isObject(entry) && isFilled(entry.id) && isFilled(entry.name) &&
    entry.name.length <= NAME_LIMIT);
  return valid && new Set(value.map((entry) => entry.id)).size === value.length;
}

const validOptions = (options) => isObject(options) && options.readOnly === true && namedList(options.searches) &&
  namedList(options.physicianGroups);

const validNames = (list) => isObject(list) && list.readOnly === true && namedList(list.items) &&
  list.total === list.items.length;

const validKvGroup = (group, actorGroup) => isObject(group) && isFilled(group.id) && group.id === actorGroup &&
  isFilled(group.name) && group.name.length <= NAME_LIMIT;

function validHit(hit) {
  return isObject(hit) && isFilled(hit.id) && Number.isSafeInteger(hit.revision) && hit.revision >= 0 &&
    typeof hit.firstName === 'string' && typeof hit.lastName === 'string' &&
    (typeof hit.number === 'string' || typeof hit.number === 'number') &&
    ['allowed', 'not_allowed', 'unknown'].includes(hit.consent);
}

export function validResult(result, now = Date.now()) {
  if (!isObject(result) || result.readOnly !== true || !isFilled(result.resultId) || !isFilled(result.searchName)) return false;
  const { items } = result;
  if (!Array.isArray(items) || items.length > RESULT_LIMIT || !items.every(validHit)) return false;
  if (new Set(items.map((hit) => hit.id)).size !== items.length || result.total !== items.length) return false;
  const expiresAt = typeof result.expiresAt === 'string' ? Date.parse(result.expiresAt) : Number.NaN;
  return Number.isSafeInteger(result.excluded) && result.excluded >= 0 && expiresAt > now;
}

// ---- the hits ------------------------------------------------------------------------------------

const blockText = (hit) => (hit.blockReason === 'deceased' ? 'Verstorben – keine Nachricht möglich'
  : 'Nachrichtenvorbereitung in der gewählten Betriebsstätte nicht verfügbar');

// "" or why the hit cannot get a message on the channel ("sms" or "email") under the consent rule
// `mode`. Reading the rule in force costs more than the rest, so a pass over many hits reads it
// once and hands it in.
export function channelReason(hit, channel, mode = consentMode()) {
  if (hit.dispatchEligible === false) return blockText(hit);
  const reasons = [];
  if (!consentSelectable(hit.consent, mode)) {
    reasons.push(consentState(hit.consent) === 'denied' ? 'Kein positiver T2med-Eintrag' : 'Benachrichtigungsfreigabe unbekannt');
  }
  if (channel === 'sms') {
    if (hit.mobileState === 'ambiguous') reasons.push('Mehrere Mobilnummern');
    else if (hit.mobileState !== 'available' || !isFilled(hit.mobile)) reasons.push('Keine eindeutige Mobilnummer');
  } else if (hit.emailCount > 1 || hit.emailState === 'ambiguous') {
    reasons.push('Mehrere E-Mail-Adressen');
  } else if (!(hit.emailCount === 1 && hit.emailState === 'available' && typeof hit.email === 'string' &&
      MAIL_ADDRESS.test(hit.email))) {
    reasons.push('Keine gültige eindeutige E-Mail-Adresse');
  }
  return reasons.join(' · ');
}

const selectable = (hit, mode = consentMode()) => hit.dispatchEligible !== false && consentSelectable(hit.consent, mode);
const hitName = (hit) => [hit.salutation, hit.firstName, hit.lastName].filter(isFilled).join(' ');
const hitNumber = (hit) => String(hit.number);

// ---- the panel -----------------------------------------------------------------------------------

function buildPanel(panel) {
  const form = element('form', 'combined-search-form');
  form.noValidate = true;
  const context = element('p', 'combined-search-context', TEXTS.context);
  const reload = button('Neu laden', 'combined-search-reload');
  reload.setAttribute('aria-label', 'Gespeicherte Suchen neu laden');

  const comboField = element('div', 'combined-search-field');
  const comboLabel = element('label', 'ui-field-label', 'Gespeicherte Suche');
  comboLabel.htmlFor = 'combined-search-name';
  const combo = element('div', 'combined-search-combo');
  const input = element('input', 'combined-search-name');
  Object.assign(input, { id: 'combined-search-name', type: 'text', autocomplete: 'off', spellcheck: false,
    placeholder: 'Suche auswählen oder Namen eingeben' });
  const list = element('ul', 'combined-search-options');
  list.id = 'combined-search-name-options';
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Gespeicherte Suchen');
  list.hidden = true;
  input.setAttribute('role', 'combobox');
  input.setAttribute('aria-autocomplete', 'list');
  input.setAttribute('aria-expanded', 'false');
  input.setAttribute('aria-controls', list.id);
  const toggle = button('', 'combined-search-toggle');
  toggle.setAttribute('aria-label', 'Gespeicherte Suchen anzeigen');
  toggle.tabIndex = -1;
  combo.append(input, toggle, list);
  comboField.append(comboLabel, combo);
  form.append(context, reload, comboField);

  const status = element('p', 'combined-search-status', TEXTS.start);
  status.setAttribute('role', 'status');
  const names = element('ul', 'combined-search-names');
  names.hidden = true;

  const results = element('section', 'combined-results');
  results.setAttribute('aria-label', 'Treffer der kombinierten Suche');
  results.hidden = true;
  const heading = element('h2', 'combined-results-heading');
  const help = element('p', 'ui-supporting combined-results-help');
  const filter = element('input', 'combined-results-filter');
  Object.assign(filter, { type: 'search', maxLength: FILTER_LIMIT, autocomplete: 'off' });
  filter.setAttribute('aria-label', 'Treffer nach Name oder Patientennummer filtern');
  filter.placeholder = 'Treffer nach Name oder Patientennummer filtern';
  const selectAll = button('Alle markieren', 'combined-select-all');
  const selectSms = button('Alle SMS-geeigneten', 'combined-select-sms');
  const selectEmail = button('Alle E-Mail-geeigneten', 'combined-select-email');
  const clear = button('Auswahl aufheben', 'combined-select-none');
  const prepareSms = button('SMS vorbereiten', 'combined-prepare-sms', 'primary');
  const prepareEmail = button('E-Mail vorbereiten', 'combined-prepare-email');
  const tools = element('div', 'combined-results-tools');
  tools.append(selectAll, selectSms, selectEmail, clear, prepareSms, prepareEmail);
  const note = element('p', 'ui-supporting combined-selection-note');
  note.setAttribute('aria-live', 'polite');
  const hits = element('ul', 'combined-result-list');
  const footer = element('p', 'combined-results-footer');
  results.append(heading, help, filter, tools, note, hits, footer);

  panel.replaceChildren(form, status, names, results);
  return {
    form, context, reload, input, toggle, list, status, names, results, heading, help, filter, selectAll, selectSms,
    selectEmail, clear, prepareSms, prepareEmail, note, hits, footer,
  };
}

function hitRow(hit, checked, onToggle) {
  const row = element('li', 'combined-result-row');
  const blocked = !selectable(hit);
  row.classList.toggle('is-blocked', blocked);
  const box = element('input');
  box.type = 'checkbox';
  box.checked = checked;
  box.disabled = blocked;
  box.setAttribute('aria-label', `Patient ${hitNumber(hit)}: ${hit.lastName}, ${hit.firstName} auswählen`);
  box.addEventListener('change', () => onToggle(hit, box));
  const who = element('div', 'combined-result-patient');
  // A long name is cut after two lines; the whole name is in its title.
  const name = element('strong', 'combined-result-name', hitName(hit));
  name.title = hitName(hit);
  who.append(name, element('small', '', `Pat. #${hitNumber(hit)}`));
  if (hit.dispatchEligible === false) who.append(element('span', 'combined-result-block', blockText(hit)));
  const channels = element('div', 'combined-result-channels');
  for (const [channel, label, address] of [['sms', 'SMS: ', hit.mobile], ['email', 'E-Mail: ', hit.email]]) {
    const line = element('p', `combined-result-${channel}`, label + (isFilled(address) ? address : 'Nicht hinterlegt'));
    if (hit.dispatchEligible !== false) {
      const reason = channelReason(hit, channel);
      line.append(element('small', reason ? 'combined-result-reason' : 'combined-result-fit', reason || 'Für diesen Kanal geeignet'));
    }
    channels.append(line);
  }
  row.append(box, who, channels);
  return row;
}

// Of up to 5,000 hits only those near the view are drawn. `hits()` are the hits the window stands
// for (the result as filtered); the rows in the document are kept with their checkboxes, by hit id.
// `render(result)` draws the hits anew when the result or the filter changed; otherwise the drawn
// rows take the selection as it stands.
function drawnHits(ui, { chosen, locked, toggleHit, shownHits }) {
  const drawn = { result: null, filter: null, hits: [], rows: new Map() };
  const empty = element('li', 'combined-results-empty', TEXTS.noHits);
  const hitWindow = listWindow({
    body: ui.hits,
    count: () => drawn.hits.length,
    keyAt: (index) => drawn.hits[index].id,
    draw: (index) => {
      const hit = drawn.hits[index];
      const row = hitRow(hit, chosen(hit.id), toggleHit);
      const box = row.querySelector('input[type="checkbox"]');
      drawn.rows.set(hit.id, { hit, box });
      box.disabled ||= locked();
      return [row];
    },
    dropped: (id) => drawn.rows.delete(id),
  });
  function render(result) {
    const filter = ui.filter.value.trim();
    if (result !== drawn.result || filter !== drawn.filter) {
      Object.assign(drawn, { result, filter, hits: result === null ? [] : shownHits() });
      hitWindow.reset();
      if (result !== null && drawn.hits.length === 0) ui.hits.append(empty);
      else empty.remove();
      return;
    }
    for (const { hit, box } of drawn.rows.values()) {
      box.checked = chosen(hit.id);
      box.disabled = !selectable(hit) || locked();
    }
  }
  return { render, hits: () => drawn.hits };
}

// Which actions the selection allows, and the note under it.
function showControls(ui, { shown, chosen, mode, locked, busy, comboOff, readOnly }) {
  // Each channel's reasons are read once: with every hit chosen, that is thousands of hits.
  const smsBlocked = chosen.some((hit) => channelReason(hit, 'sms', mode) !== '');
  const emailBlocked = chosen.some((hit) => channelReason(hit, 'email', mode) !== '');
  ui.reload.disabled = locked;
  ui.reload.textContent = busy ? 'Bitte warten …' : 'Neu laden';
  ui.input.disabled = comboOff;
  ui.toggle.disabled = comboOff;
  ui.filter.disabled = locked;
  ui.selectAll.disabled = locked || !shown.some((hit) => selectable(hit, mode));
  ui.selectSms.disabled = locked || !shown.some((hit) => channelReason(hit, 'sms', mode) === '');
  ui.selectEmail.disabled = locked || !shown.some((hit) => channelReason(hit, 'email', mode) === '');
  ui.clear.disabled = locked || chosen.length === 0;
  ui.prepareSms.disabled = locked || readOnly || chosen.length === 0 || smsBlocked;
  ui.prepareEmail.disabled = locked || readOnly || chosen.length === 0 || emailBlocked;
  ui.note.textContent = (`${chosen.length} ausgewählt · Gesamtauswahl gilt für ` +
    `${ui.filter.value.trim() ? 'die gefilterten' : 'alle geladenen'} Treffer. ` +
    (smsBlocked ? 'SMS gesperrt: Gründe stehen bei den ausgewählten Patienten. ' : '') +
    (emailBlocked ? 'E-Mail gesperrt: Gründe stehen bei den ausgewählten Patienten.' : '')).trimEnd();
}

// The result's heading, its help line (count, validity, scope) and its footer.
function showResultLines(ui, result, { wide, shown }) {
  const until = clockFormat.format(new Date(result.expiresAt));
  ui.heading.textContent = result.searchName;
  ui.help.textContent = `${result.total} Treffer` +
    (!wide && result.excluded > 0 ? ` · ${result.excluded} weitere T2med-Treffer hier nicht verfügbar` : '') +
    ` · gültig bis ${until}. E-Mail-Format ist kein Zustellnachweis.` +
    (wide ? ' Absender und Abrechnung richten sich nach der gewählten Betriebsstätte.' : '');
  ui.footer.textContent = `${shown} von ${result.total} Treffern · vollständig angezeigt`;
}

// The hits whose name or number holds the filter text.
function filteredHits(result, filterText) {
  const wanted = lower(filterText.trim());
  return (result?.items ?? []).filter((hit) =>
    wanted === '' || lower(`${hit.firstName} ${hit.lastName} ${hitNumber(hit)}`).includes(wanted));
}

// Refuses options that are malformed or name a KV group other than the signed-in practice.
function checkOptions(options, groupId) {
  if (!validOptions(options)) throw new Error('invalid');
  if (options.kvGroup !== undefined && !validKvGroup(options.kvGroup, groupId)) throw new Error('kv_scope_unverified');
}

const contextLine = (options) => (Array.isArray(options.practiceGroups) ? TEXTS.allPractices
  : options.kvGroup ? `Praxis: ${options.kvGroup.name}` : TEXTS.context);

// The session a result belongs to: licence, practice, site, user and identity.
function sessionKey(api) {
  const actor = api?.actor ?? null;
  return JSON.stringify([actor?.licenseId ?? null, actor?.groupId ?? null, actor?.siteId ?? null,
    actor?.siteBsnr ?? null, actor?.userId ?? null, api?.identity ?? null]);
}

// The session a fetch or the loaded options were taken in, and whether it still holds.
const takeSnapshot = (api) => ({ actor: api?.actor ?? null, ready: api?.ready, key: sessionKey(api) });
const sameSession = (api, snapshot) => snapshot !== null && snapshot.actor === (api?.actor ?? null) &&
  snapshot.ready === api?.ready && snapshot.key === sessionKey(api);

function showStatus(ui, text, tone = 'neutral') {
  ui.status.textContent = text;
  ui.status.dataset.tone = tone;
}

// The older server: the names of the saved searches, without running them.
async function loadNames(api, ui, valid) {
  const list = await api.request(PATHS.names, null);
  if (!valid()) return;
  if (!validNames(list)) throw new Error('invalid');
  ui.names.replaceChildren(...list.items.map((item) => element('li', '', item.name)));
  ui.names.hidden = false;
  showStatus(ui, `${list.total}${TEXTS.namesOnly}`);
}

// The combo box of the saved searches: a text field that filters them in a popup list, with the
// arrow keys, Enter and Escape, and an entry that resets the choice.
function searchCombo(ui, { savedSearches, chosen, disabled, choose }) {
  let popup = { open: false, entries: [], active: -1 };

  function fillPopup(text) {
    const searches = savedSearches();
    const wanted = lower(text.trim());
    const found = searches.filter((search) => lower(search.name).includes(wanted));
    const entries = found.map((search) => ({ search }));
    if (wanted === '' && chosen()) entries.push({ search: null });
    const chosenAt = entries.findIndex((entry) => entry.search && entry.search.id === chosen()?.id);
    popup = { open: true, entries, active: wanted !== '' && found.length > 0 ? 0 : chosenAt };
    renderPopup();
  }

  function openPopup() {
    if (disabled()) return;
    ui.input.focus();
    ui.input.select();
    fillPopup('');
  }

  function closePopup() {
    popup = { open: false, entries: [], active: -1 };
    renderPopup();
  }

  function renderPopup() {
    const { open, entries, active } = popup;
    ui.list.hidden = !open;
    ui.input.setAttribute('aria-expanded', String(open));
    const options = entries.map((entry, index) => {
      const option = element('li', 'combined-search-option', entry.search ? entry.search.name : TEXTS.resetChoice);
      option.id = `${OPTION_ID}${index}`;
      option.setAttribute('role', 'option');
      option.setAttribute('aria-selected', String(Boolean(entry.search && entry.search.id === chosen()?.id)));
      option.classList.toggle('is-active', index === active);
      option.addEventListener('mousedown', (event) => event.preventDefault());
      option.addEventListener('click', () => choose(entry.search));
      return option;
    });
    if (open && entries.length === 0) ui.list.replaceChildren(element('li', 'combined-search-empty', TEXTS.noNames));
    else ui.list.replaceChildren(...options);
    if (open && active >= 0) {
      ui.input.setAttribute('aria-activedescendant', options[active].id);
      options[active].scrollIntoView?.({ block: 'nearest' });
    } else {
      ui.input.removeAttribute('aria-activedescendant');
    }
  }

  function comboKey(event) {
    const { open, entries, active } = popup;
    if (event.key === 'Escape' && open) {
      event.preventDefault();
      closePopup();
    } else if (event.key === 'Enter') {
      event.preventDefault();
      if (open && active >= 0) choose(entries[active].search);
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!open) {
        openPopup();
        return;
      }
      const last = entries.length - 1;
      const next = event.key === 'ArrowDown' ? Math.min(active + 1, last) : active < 0 ? last : Math.max(active - 1, 0);
      popup = { ...popup, active: next };
      renderPopup();
    }
  }

  ui.input.addEventListener('click', () => {
    if (!popup.open) openPopup();
  });
  ui.input.addEventListener('input', () => {
    if (!disabled()) fillPopup(ui.input.value);
  });
  ui.input.addEventListener('keydown', comboKey);
  // Leaving the field shows the chosen search again, whatever was typed.
  ui.input.addEventListener('blur', () => {
    closePopup();
    ui.input.value = chosen()?.name ?? '';
  });
  ui.toggle.addEventListener('mousedown', (event) => event.preventDefault());
  ui.toggle.addEventListener('click', () => (popup.open ? closePopup() : openPopup()));
  return { close: closePopup, isOpen: () => popup.open };
}

export function mountCombinedResults(api, panel, openDialog, onState = () => {}) {
  const ui = buildPanel(panel);
  const state = {
    busy: false, locked: false, active: false, epoch: 0, options: null, optionsSnapshot: null, optionsRequested: false,
    chosen: null, executionKey: null, result: null, timer: null, selection: new Set(),
  };
  const native = () => api?.native === true;
  const matches = (snapshot) => sameSession(api, snapshot);

  // ---- status and result -----------------------------------------------------------------------------

  function forgetResult(text) {
    clearTimeout(state.timer);
    state.timer = null;
    state.result = null;
    state.selection.clear();
    if (text) showStatus(ui, text);
  }

  const unexpired = () => state.result !== null && Date.parse(state.result.expiresAt) > Date.now();

  function reset(text = TEXTS.start) {
    state.epoch += 1;
    Object.assign(state, { busy: false, locked: false, optionsRequested: false, executionKey: null, options: null,
      optionsSnapshot: null, chosen: null });
    forgetResult();
    ui.names.replaceChildren();
    ui.names.hidden = true;
    ui.context.textContent = TEXTS.context;
    ui.input.value = '';
    closePopup();
    showStatus(ui, text);
    redraw();
  }

  // Before every selection action: the session unchanged and the result still valid.
  function checkUnexpired() {
    if (!matches(state.optionsSnapshot)) {
      reset(TEXTS.sessionChanged);
      return false;
    }
    if (!unexpired()) {
      forgetResult(TEXTS.expired);
      redraw();
      return false;
    }
    return true;
  }

  // ---- the frame of every fetch ------------------------------------------------------------------------

  async function run(task) {
    if (state.busy || !state.active || !native()) return;
    state.epoch += 1;
    const epoch = state.epoch;
    const snapshot = takeSnapshot(api);
    state.busy = true;
    redraw();
    const valid = () => epoch === state.epoch && state.active && matches(snapshot);
    try {
      await api.ready;
      if (!api.actor?.groupId) throw new Error('login');
      await task(valid, snapshot);
    } catch (error) {
      if (valid()) showStatus(ui, failureText(error), 'error');
    } finally {
      if (epoch === state.epoch) {
        if (matches(snapshot)) {
          if (state.result !== null && !unexpired()) forgetResult(TEXTS.expired);
          state.busy = false;
          redraw();
        } else {
          reset(TEXTS.sessionChanged);
        }
      }
    }
  }

  function loadOptions() {
    if (state.busy || !state.active || !native()) return;
    state.optionsRequested = true;
    Object.assign(state, { executionKey: null, options: null, optionsSnapshot: null, chosen: null });
    forgetResult();
    ui.input.value = '';
    ui.names.replaceChildren();
    ui.names.hidden = true;
    showStatus(ui, TEXTS.loadingOptions);
    run(async (valid, snapshot) => {
      let options;
      try {
        options = await api.request(PATHS.options, null);
      } catch (error) {
        if (!endpointMissing(error)) throw error;
        await loadNames(api, ui, valid);
        return;
      }
      if (!valid()) return;
      checkOptions(options, api.actor.groupId);
      state.options = options;
      state.optionsSnapshot = snapshot;
      ui.context.textContent = contextLine(options);
      showStatus(ui, options.searches.length > 0 ? TEXTS.chooseSearch : TEXTS.noSearches);
    });
  }

  function execute() {
    if (state.busy || !state.active || !state.options || !state.chosen || !matches(state.optionsSnapshot)) return;
    const physicianGroupIds = state.options.physicianGroups.map((group) => group.id);
    const key = JSON.stringify([state.chosen.id, physicianGroupIds]);
    if (key === state.executionKey) return;
    state.executionKey = key;
    forgetResult(TEXTS.running);
    const searchId = state.chosen.id;
    run(async (valid) => {
      const result = await api.request(PATHS.execute, { searchId, physicianGroupIds });
      if (!valid()) return;
      if (!validResult(result)) throw new Error('invalid');
      state.result = result;
      ui.filter.value = '';
      showStatus(ui, TEXTS.done);
      const left = Math.min(Math.max(Date.parse(result.expiresAt) - Date.now(), 0), TIMER_LIMIT_MS);
      state.timer = setTimeout(() => {
        if (state.result !== result || state.busy) return;
        forgetResult(TEXTS.expired);
        redraw();
      }, left);
    });
  }

  function choose(entry) {
    closePopup();
    if (state.busy || !state.active) return;
    if (!matches(state.optionsSnapshot)) {
      reset(TEXTS.sessionChanged);
      return;
    }
    if (entry === null) {
      Object.assign(state, { chosen: null, executionKey: null });
      forgetResult(TEXTS.start);
      ui.input.value = '';
      redraw();
      return;
    }
    if (state.chosen?.id === entry.id && state.result === null) state.executionKey = null;
    state.chosen = entry;
    ui.input.value = entry.name;
    execute();
    redraw();
  }

  // ---- selection and hand-over ----------------------------------------------------------------------

  const shownHits = () => filteredHits(state.result, ui.filter.value);
  const chosenHits = () => (state.result?.items ?? []).filter((hit) => state.selection.has(hit.id) &&
    hit.dispatchEligible !== false);

  function selectionAction(change) {
    if (!checkUnexpired()) return;
    change();
    redraw();
  }

  function toggleHit(hit, box) {
    selectionAction(() => {
      if (box.checked && selectable(hit)) state.selection.add(hit.id);
      else state.selection.delete(hit.id);
    });
  }

  // `fits(hit, mode)` under the consent rule in force.
  const selectWhere = (fits) => selectionAction(() => {
    const mode = consentMode();
    state.selection = new Set(hitList.hits().filter((hit) => fits(hit, mode)).map((hit) => hit.id));
  });

  async function openChannel(channel) {
    if (!checkUnexpired()) return;
    const chosen = chosenHits();
    const mode = consentMode();
    if (chosen.length === 0 || chosen.some((hit) => channelReason(hit, channel, mode) !== '')) return;
    const result = state.result;
    state.locked = true;
    try {
      await run(async (valid) => {
        const items = chosen.map(({ id, revision, number, consent }) => ({ id, revision, number, consent }));
        await openDialog(api, {
          resultId: result.resultId, items, channel, isCurrent: () => valid() && state.result === result,
        });
        if (valid() && state.result === result && unexpired()) state.selection.clear();
      });
    } finally {
      state.locked = false;
      redraw();
    }
  }

  // ---- the combo box ------------------------------------------------------------------------------------

  const comboDisabled = () => state.busy || !native() || !state.options || state.options.searches.length === 0;

  const combo = searchCombo(ui, {
    savedSearches: () => state.options?.searches ?? [],
    chosen: () => state.chosen,
    disabled: comboDisabled,
    choose: (search) => choose(search),
  });
  const closePopup = () => combo.close();

  // ---- drawing -----------------------------------------------------------------------------------------

  const hitsLocked = () => state.busy || !native();
  const hitList = drawnHits(ui, {
    chosen: (id) => state.selection.has(id), locked: hitsLocked, toggleHit, shownHits: () => shownHits(),
  });

  function renderResult() {
    const result = state.result;
    ui.results.hidden = result === null;
    hitList.render(result);
    if (result === null) return;
    showResultLines(ui, result, { wide: Array.isArray(state.options?.practiceGroups), shown: hitList.hits().length });
  }

  const renderControls = () => showControls(ui, {
    shown: hitList.hits(), chosen: chosenHits(), mode: consentMode(), locked: hitsLocked(), busy: state.busy,
    comboOff: comboDisabled(), readOnly: practiceContextFor(api)?.readOnly === true,
  });

  function redraw() {
    if (ui.input.disabled && combo.isOpen()) closePopup();
    renderResult();
    renderControls();
    if (document.activeElement !== ui.input) ui.input.value = state.chosen?.name ?? '';
    onState(state.busy, state.locked);
  }

  function setActive(active) {
    const next = active === true;
    if (next === state.active) return;
    state.active = next;
    if (!next) {
      if (state.busy) {
        state.epoch += 1;
        Object.assign(state, { busy: false, executionKey: null, chosen: null });
        forgetResult();
        if (!state.options) state.optionsRequested = false;
        showStatus(ui, TEXTS.interrupted);
      }
      closePopup();
      redraw();
      return;
    }
    if (state.options && !matches(state.optionsSnapshot)) reset(TEXTS.sessionReload);
    if (!state.optionsRequested) loadOptions();
    redraw();
  }

  // ---- wiring ----------------------------------------------------------------------------------------

  ui.form.addEventListener('submit', (event) => event.preventDefault());
  ui.reload.addEventListener('click', loadOptions);
  ui.filter.addEventListener('input', () => selectionAction(() => state.selection.clear()));
  ui.selectAll.addEventListener('click', () => selectWhere(selectable));
  ui.selectSms.addEventListener('click', () => selectWhere((hit, mode) => channelReason(hit, 'sms', mode) === ''));
  ui.selectEmail.addEventListener('click', () => selectWhere((hit, mode) => channelReason(hit, 'email', mode) === ''));
  ui.clear.addEventListener('click', () => selectionAction(() => state.selection.clear()));
  ui.prepareSms.addEventListener('click', () => openChannel('sms'));
  ui.prepareEmail.addEventListener('click', () => openChannel('email'));
  window.addEventListener('norvi:consent-settings-changed', () => {
    state.selection.clear();
    redraw();
  });

  redraw();
  return Object.freeze({
    reset,
    setActive,
    get busy() {
      return state.busy;
    },
    get locked() {
      return state.locked;
    },
  });
}
