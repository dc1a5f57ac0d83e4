// The workspace view "Versandverlauf": the practice's latest messages with what is known of their
// acceptance, delivery and chart documentation, filtered and counted in the page. While an
// accepted SMS is still open and the view is shown, it re-reads the history every 15 s; a final
// delivery report stays visible, marked as not current, when a later read no longer confirms it.
// Every answer belongs to one owner (user, practice, sign-in, connection) and one view epoch;
// the owner is checked on every animation frame, so a change empties the view before a row of
// the previous owner can show.
import { element } from './dom-element.mjs';
import {
  channelFilters, deliveryFilters, deliveryLabel, deliveryNotice, deliveryPresentation, deliveryState,
  deliveryStatistics, finalDelivery, historyCostMicroEuro, historyDeliveryReport, isMail, isRealSms,
  mailFailureHelp, matchesChannel, matchesDeliveryFilter, normalizeHistory, reportOutdated, retainFinalReports,
  validProviderMessageId,
} from './history-delivery.mjs';
import { practiceContextFor } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/message-history';
const REFRESH_MS = 15000;

const MISSING_SNAPSHOT = 'Damals nicht gespeichert';
const NOT_GIVEN = 'Nicht angegeben';
const NOT_STORED = 'Historisch nicht gespeichert';
const OTHER_ROUTE = 'Anderer Versandweg · keine Patienten-SMS';

const TEXTS = Object.freeze({
  empty: 'Zuerst anmelden oder Versandverlauf neu laden.',
  loading: 'Versandverlauf wird geladen …',
  refreshing: 'Zustellstatus wird aktualisiert …',
  notLoaded: 'Versandverlauf nicht geladen.',
  notLoadedHelp: 'Verbindung und Anmeldung prüfen, anschließend „Neu laden“ wählen. Wenn das Problem bleibt, ' +
    'wenden Sie sich an Ihren Administrator.',
  noEntries: 'Noch keine Nachrichten gespeichert.',
  noEntriesHelp: 'Versandaufträge und ihr bestätigter oder unklarer Status erscheinen hier.',
  noMatch: 'Keine passenden Nachrichten.',
  noMatchHelp: 'Suche oder Zeitraum anpassen.',
  focusMissing: 'Der zugehörige Auftrag ist in den 100 neuesten Einträgen dieser Praxis nicht verfügbar.',
  searchHelp: 'Suche berücksichtigt Patient, Nummer, Empfänger, Betreff, Nachricht, Status und Absender. Der ' +
    'SMS-Zustellfilter gilt nur für echte SMS.',
  safety: 'E-Mail-Annahme ist kein Zustellnachweis. Bei unklarem Ergebnis nicht erneut senden.',
  mailNote: 'Die Annahme durch den Mailserver ist kein Zustellnachweis. Bei unklarem Ergebnis nicht erneut senden.',
});

const SYNC_TEXTS = Object.freeze({
  readFailed: 'Neu laden fehlgeschlagen. Angezeigter Stand kann veraltet sein. Verbindung prüfen und neu laden.',
  partial: 'Zustellabgleich teilweise fehlgeschlagen. Letzte bekannte Berichte können veraltet sein.',
  unavailable: 'Zustellabgleich nicht verfügbar. Status je Nachricht beachten.',
  outdated: 'Einzelne Zustellberichte sind veraltet. Abgleich nicht aktuell.',
  running: 'Offene und unbekannte SMS-Zustellstatus werden im sichtbaren Versandverlauf alle 15 Sekunden geprüft. ' +
    'Neue Berichte können verzögert eintreffen.',
});

const ACCEPTANCE = Object.freeze({
  accepted: 'Vom SMS-Anbieter angenommen',
  not_submitted: 'Nicht versendet · Voraussetzungen prüfen',
  rejected: 'Nicht angenommen',
  outcome_unknown: 'Ergebnis unklar · nicht erneut senden',
  unknown: 'Ergebnis unklar · nicht erneut senden',
  sending: 'Ergebnis ausstehend/unklar · nicht erneut senden',
  submitting: 'Ergebnis ausstehend/unklar · nicht erneut senden',
});

const CHECK_TEXTS = Object.freeze({
  ok: 'Bericht abgefragt',
  unavailable: 'Zustellabgleich fehlgeschlagen',
  not_found: 'Zustellbericht nicht gefunden',
});

const DOCUMENTATION = Object.freeze({
  documented: 'In T2med dokumentiert',
  skipped: 'Ohne Akteneintrag',
  blocked: 'Akteneintrag blockiert',
  unknown: 'Akteneintrag unklar – Akte prüfen',
  pending: 'Akteneintrag ausstehend/unklar – Akte prüfen',
});

const KINDS = Object.freeze({
  appointment_reminder: 'Terminerinnerung',
  recall: 'Recall',
  invoice: 'Rechnung',
  patient_selection: 'Patientenauswahl',
});

const ISO_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const timeFormat = new Intl.DateTimeFormat('de-DE', { dateStyle: 'medium', timeStyle: 'short' });
const rateFormat = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });
const euroFormat = new Intl.NumberFormat('de-DE', { minimumFractionDigits: 3, maximumFractionDigits: 6 });
const countFormat = new Intl.NumberFormat('de-DE');

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const filled = (value) => (typeof value === 'string' && value.trim() !== '') || Number.isFinite(value);
const nonBlank = (value) => typeof value === 'string' && value.trim() !== '';

// ---- labels --------------------------------------------------------------------------------------

export const missingSnapshot = (entry) => entry?.historySnapshotMissing === true;
const missingValue = (entry) => (missingSnapshot(entry) ? MISSING_SNAPSHOT : NOT_GIVEN);

export function patientName(entry) {
  const name = entry?.patient?.name;
  if (nonBlank(name)) return name;
  return missingSnapshot(entry) ? MISSING_SNAPSHOT : 'Ohne gespeicherte Patientenzuordnung';
}

export function patientNumber(entry) {
  const number = entry?.patient?.number;
  return filled(number) ? String(number) : missingValue(entry);
}

// The name with " · #" and the number when one is known.
function patientLine(entry) {
  const number = entry?.patient?.number;
  return filled(number) ? `${patientName(entry)} · #${number}` : patientName(entry);
}

const isOtherRoute = (entry) => !isMail(entry) && !isRealSms(entry);

export function kindLabel(entry) {
  if (isOtherRoute(entry)) return OTHER_ROUTE;
  const channel = isMail(entry) ? 'E-Mail' : 'SMS';
  let kind = null;
  if (entry.test === true) kind = 'Testnachricht';
  else if (entry.kind === 'appointment_reminder') kind = KINDS.appointment_reminder;
  else if (entry.kind === 'recall' || (isObject(entry.context) && entry.context.recall != null)) kind = KINDS.recall;
  else if (entry.kind === 'invoice') kind = KINDS.invoice;
  else if (entry.kind === 'patient_selection' || filled(entry.selectionFingerprint)) kind = KINDS.patient_selection;
  else if (filled(entry.quoteId)) kind = 'Einzelnachricht';
  return kind ? `${kind} · ${channel}` : channel;
}

export function documentationLabel(entry) {
  if (missingSnapshot(entry)) return MISSING_SNAPSHOT;
  const documentation = isObject(entry?.documentation) ? entry.documentation : {};
  if (documentation.skipped === true) return DOCUMENTATION.skipped;
  return Object.hasOwn(DOCUMENTATION, documentation.status) ? DOCUMENTATION[documentation.status] : 'Aktenstatus unklar';
}

export function costLabel(entry) {
  const micro = historyCostMicroEuro(entry?.costMicroEuro);
  if (micro === null) return missingSnapshot(entry) ? MISSING_SNAPSHOT : 'Nicht ausgewiesen';
  return `${euroFormat.format(micro / 1_000_000)} € netto`;
}

export function historyTime(value) {
  const time = typeof value === 'string' ? new Date(value) : null;
  return time && !Number.isNaN(time.getTime()) ? timeFormat.format(time) : 'Nicht verfügbar';
}

// The local day of a date field: from its first to its last millisecond.
export function dayBounds(value) {
  const parts = ISO_DATE.exec(value ?? '');
  if (!parts) return null;
  const [year, month, day] = parts.slice(1).map(Number);
  return { start: new Date(year, month - 1, day).getTime(), end: new Date(year, month - 1, day, 23, 59, 59, 999).getTime() };
}

export function inDateRange(entry, from, to) {
  const start = dayBounds(from)?.start;
  const end = dayBounds(to)?.end;
  if (start === undefined && end === undefined) return true;
  const time = typeof entry.createdAt === 'string' ? Date.parse(entry.createdAt) : Number.NaN;
  if (Number.isNaN(time)) return false;
  return (start === undefined || time >= start) && (end === undefined || time <= end);
}

function searchText(entry) {
  return [
    entry.patient?.name, entry.patient?.number, entry.patient?.mobile, entry.recipient, entry.subject, entry.text,
    entry.sender, entry.actor?.username, kindLabel(entry), deliveryLabel(entry), documentationLabel(entry),
    historyTime(entry.createdAt),
  ].filter(filled).join(' ').toLocaleLowerCase('de-DE');
}

const rowKey = (entry) => JSON.stringify([entry.transport ?? null, entry.id ?? null]);

// An accepted real SMS whose delivery can still change and that the provider knows by an id.
function deliveryOpen(entry) {
  const state = deliveryState(entry);
  return isRealSms(entry) && entry.state === 'accepted' && (state === 'pending' || state === 'unknown') &&
    (validProviderMessageId(entry.providerMessageId) || validProviderMessageId(entry.delivery?.providerMessageId));
}

// ---- the rows ------------------------------------------------------------------------------------

function badge(entry) {
  const { label, tone } = deliveryPresentation(entry);
  const node = element('span', 'ui-status history-badge', label);
  node.dataset.tone = tone === 'success' ? 'ready' : tone;
  return node;
}

function cell(className, label, ...content) {
  const node = element('div', `history-cell ${className}`);
  node.append(element('span', 'history-cell-label', label), ...content);
  return node;
}

function timeCell(entry) {
  const time = element('time', 'history-cell-time', historyTime(entry.createdAt));
  if (typeof entry.createdAt === 'string') time.dateTime = entry.createdAt;
  return cell('history-time', 'Zeitpunkt', time);
}

function detail(label, value) {
  const node = element('div', 'history-detail');
  node.append(element('span', 'history-cell-label', label),
    element('span', 'history-detail-value', filled(value) ? String(value) : NOT_GIVEN));
  return node;
}

function messageBlock(label, text, missingText) {
  const block = element('div', 'history-message');
  if (filled(text)) block.append(element('span', 'history-cell-label', label), element('p', 'history-text', text));
  else block.append(element('p', 'history-text history-text-missing', missingText));
  return block;
}

// The line under an SMS badge: the check of a report that is not current, else the open state.
function smsStatusLine(entry) {
  const check = CHECK_TEXTS[historyDeliveryReport(entry)?.checkState];
  const failedCheck = check && check !== CHECK_TEXTS.ok ? check : '';
  if (reportOutdated(entry)) {
    if (finalDelivery(entry)) {
      return `${failedCheck ? `${failedCheck} · ` : ''}Letzter bekannter Bericht · Abgleich nicht aktuell`;
    }
    return failedCheck || 'Abgleich nicht aktuell';
  }
  const state = deliveryState(entry);
  return state === 'pending' || state === 'unknown' ? deliveryLabel(entry) : '';
}

function acceptanceText(entry) {
  if (!isRealSms(entry)) return 'Kein echter SMS-Transport';
  if (entry.state === 'accepted' && !validProviderMessageId(entry.providerMessageId) && !historyDeliveryReport(entry)) {
    return 'Versandannahme nicht ausreichend belegt';
  }
  return ACCEPTANCE[entry.state] ?? ACCEPTANCE.unknown;
}

function reportTime(entry, member) {
  const value = historyDeliveryReport(entry)?.[member];
  return typeof value === 'string' ? historyTime(value) : missingValue(entry);
}

function mailParts(entry) {
  const help = mailFailureHelp(entry);
  const known = nonBlank(entry.patient?.name);
  const who = known
    ? cell('history-recipient', 'Patient', element('strong', null, patientLine(entry)))
    : cell('history-recipient', 'Empfänger', element('strong', null, nonBlank(entry.recipient) ? entry.recipient : NOT_STORED));
  const below = help?.reason ?? (entry.state === 'accepted' ? 'Kein Zustellnachweis' : '');
  const status = cell('history-state', 'Status', badge(entry));
  if (below) status.append(element('small', 'history-status-line', below));
  const details = [
    ...(known ? [detail('Patient', patientLine(entry))] : []),
    detail('Empfänger', entry.recipient),
    detail('Betreff', nonBlank(entry.subject) ? entry.subject : NOT_STORED),
    detail('Zeitpunkt', historyTime(entry.createdAt)),
    detail('Mitarbeiter', entry.actor?.username),
    detail('Absender', nonBlank(entry.sender) ? entry.sender : NOT_STORED),
    detail('Versandstatus', deliveryLabel(entry)),
    detail('Aktenstatus', documentationLabel(entry)),
    ...(help ? [detail('Grund', help.reason), detail('Nächster Schritt', help.nextStep)] : []),
  ];
  return {
    summary: [who, timeCell(entry), status],
    details,
    message: messageBlock('Nachricht', entry.text, 'Nachrichtentext historisch nicht gespeichert.'),
    note: TEXTS.mailNote,
  };
}

function smsParts(entry) {
  const status = cell('history-state', 'Zustellstatus', badge(entry));
  const below = smsStatusLine(entry);
  if (below) status.append(element('small', 'history-status-line', below));
  const check = historyDeliveryReport(entry)?.checkState;
  const details = [
    detail('Patient', patientLine(entry)),
    detail('Telefon', filled(entry.patient?.mobile) ? entry.patient.mobile : missingValue(entry)),
    detail('Zeitpunkt', historyTime(entry.createdAt)),
    detail('Mitarbeiter', filled(entry.actor?.username) ? entry.actor.username : missingValue(entry)),
    detail('Absender', filled(entry.sender) ? entry.sender : missingValue(entry)),
    detail('SMS-Teile', Number.isSafeInteger(entry.segments) ? countFormat.format(entry.segments) : missingValue(entry)),
    detail('Kosten', costLabel(entry)),
    detail('Aktenstatus', documentationLabel(entry)),
    detail('Versandannahme', acceptanceText(entry)),
    detail('Zustellstatus', deliveryLabel(entry)),
    detail('Zustellbericht vom', reportTime(entry, 'providerStatusAt')),
    detail('Zuletzt geprüft', reportTime(entry, 'checkedAt')),
    detail('Statusabgleich', CHECK_TEXTS[check] ?? 'Kein gültiger Zustellbericht vorhanden'),
  ];
  return {
    summary: [cell('history-recipient', 'Patient', element('strong', null, patientLine(entry))), timeCell(entry), status],
    details,
    message: messageBlock('Nachricht', entry.text, missingSnapshot(entry) ? MISSING_SNAPSHOT : 'Keine Nachricht hinterlegt.'),
    note: deliveryNotice(entry),
  };
}

export function renderRow(entry) {
  const parts = isMail(entry) ? mailParts(entry) : smsParts(entry);
  const row = element('details', 'history-row');
  row.dataset.key = rowKey(entry);
  row.dataset.state = deliveryState(entry);
  if (entry.deliveryStale === true) row.dataset.stale = 'true';
  const summary = element('summary', 'history-summary');
  summary.append(...parts.summary, cell('history-kind', 'Art', element('span', null, kindLabel(entry))));
  const details = element('div', 'history-details');
  details.append(...parts.details, parts.message);
  if (parts.note) details.append(element('p', 'ui-supporting history-row-note', parts.note));
  row.append(summary, details);
  return row;
}

// ---- the view ------------------------------------------------------------------------------------

function selectField(id, label, options) {
  const select = element('select');
  select.id = id;
  for (const { value, label: text } of options) {
    const option = element('option', null, text);
    option.value = value;
    select.append(option);
  }
  return { control: select, field: labelled(label, select) };
}

function inputField(id, label, type, placeholder) {
  const input = element('input');
  Object.assign(input, { id, type, autocomplete: 'off' });
  if (placeholder) input.placeholder = placeholder;
  return { control: input, field: labelled(label, input) };
}

function labelled(text, control) {
  const label = element('label', 'history-filter-field');
  label.append(element('span', 'history-filter-label', text), control);
  return label;
}

function buildView() {
  const intro = element('div', 'page-intro');
  const copy = element('div');
  // The shell fills the empty description of this view's header.
  copy.append(element('p', 'eyebrow', 'Status prüfen'), element('h1', null, 'Versandverlauf'), element('p', 'intro-copy'));
  intro.append(copy);

  const status = element('p', 'history-status');
  status.setAttribute('role', 'status');
  const reload = pageGlobals.actionButtons().actionButton('refresh', {
    label: 'Neu laden', variant: 'secondary', ariaLabel: 'Versandverlauf neu laden', className: 'history-reload',
  });

  const filters = element('form', 'history-filters');
  filters.setAttribute('aria-label', 'Versandverlauf filtern');
  filters.setAttribute('role', 'search');
  const search = inputField('history-search', 'Suche', 'search', 'Suchbegriff');
  const from = inputField('history-from', 'Von', 'date');
  const to = inputField('history-to', 'Bis', 'date');
  const delivery = selectField('history-delivery-filter', 'SMS-Zustellstatus', deliveryFilters);
  const channel = selectField('history-channel-filter', 'Kanal', channelFilters);
  const reset = element('button', 'history-filter-reset', 'Filter zurücksetzen');
  reset.type = 'button';
  reset.dataset.uiVariant = 'text';
  const resetHolder = element('div', 'history-filter-actions');
  resetHolder.append(reset);
  filters.append(search.field, from.field, to.field, delivery.field, channel.field, resetHolder);

  const stats = element('section', 'history-stats');
  stats.setAttribute('aria-label', 'SMS-Zustellstatistik');
  const rate = element('strong', 'history-rate');
  const finals = element('span', 'history-finals');
  const open = element('span', 'history-open');
  const figures = element('div', 'history-figures');
  figures.append(rate, finals, open);
  const notes = element('details', 'history-notes');
  const scope = element('p', 'history-scope');
  const quietSync = element('p', 'history-sync-quiet');
  notes.append(element('summary', null, 'Hinweise · keine Gesamtpraxisstatistik'), scope,
    element('p', 'history-search-help', TEXTS.searchHelp), quietSync);
  stats.append(figures, notes);

  const safety = element('p', 'ui-supporting history-safety', TEXTS.safety);
  const notice = element('p', 'ui-notice history-sync-notice');
  notice.dataset.tone = 'warning';
  notice.setAttribute('role', 'status');

  const list = element('section', 'history-table');
  list.setAttribute('aria-label', 'Gefilterter Versandverlauf');

  return {
    intro, status, reload, filters, search: search.control, from: from.control, to: to.control,
    delivery: delivery.control, channel: channel.control, reset, stats, rate, finals, open, notes, scope, quietSync,
    safety, notice, list,
  };
}

function emptyPanel(title, text) {
  const panel = element('div', 'panel empty-state history-empty');
  panel.append(element('strong', null, title), element('p', null, text));
  return panel;
}

function tableHead() {
  const head = element('div', 'history-table-head');
  head.setAttribute('aria-hidden', 'true');
  for (const label of ['Patient / Empfänger', 'Zeitpunkt', 'Status', 'Art']) head.append(element('span', null, label));
  return head;
}

// Whose history the view shows: the signed-in user, the licence, the practice and the connection,
// with a stamp of the values that change without a new object.
function ownerOf(api, connection) {
  const actor = api.actor ?? null;
  const identity = api.identity ?? null;
  const practice = practiceContextFor(api);
  const stamp = JSON.stringify([actor?.userId, actor?.username, actor?.groupId, identity?.licenseId, identity?.epoch,
    connection?.id, connection?.address, connection?.licenseId, connection?.authenticationEpoch].map((value) => value ?? null));
  const locked = practice?.changing === true || document.body.classList.contains('auth-checking');
  return { actor, identity, practice, stamp, locked };
}

const same = (one, other) => Boolean(one && other) && one.actor === other.actor && one.identity === other.identity &&
  one.practice === other.practice && one.stamp === other.stamp && one.locked === other.locked;

const mayLoad = (owner) => nonBlank(owner.actor?.userId) && nonBlank(owner.actor?.groupId) && !owner.locked;

// The line about delivery reports: a notice when they cannot be trusted, else a quiet line.
function syncLine({ failed, entries, deliverySync }) {
  if (failed) return { text: SYNC_TEXTS.readFailed, notice: true };
  if (!entries.some(isRealSms)) return null;
  const sync = isObject(deliverySync) ? deliverySync : {};
  if (sync.failed === true) return { text: SYNC_TEXTS.partial, notice: true };
  if (sync.available !== true) return { text: SYNC_TEXTS.unavailable, notice: true };
  if (entries.some(reportOutdated)) return { text: SYNC_TEXTS.outdated, notice: true };
  return { text: SYNC_TEXTS.running, notice: false };
}

function renderStatistics(ui, base) {
  const counts = deliveryStatistics(base);
  ui.stats.hidden = false;
  ui.rate.textContent = `Bestätigte Zustellquote: ${counts.rate === null ? '—' : `${rateFormat.format(counts.rate * 100)} %`}`;
  ui.finals.textContent = `${counts.delivered} zugestellt / ${counts.final} finale Berichte (${counts.failed} nicht zugestellt)`;
  ui.open.textContent = `${counts.pending} offen · ${counts.unknown} unklar · ${counts.not_sent} nicht versendet`;
  ui.scope.textContent = `Basis: ${counts.real} echte SMS in ${base.length} Einträgen nach Suche/Datum/Kanal, vor ` +
    'Zustellstatusfilter. Max. 100 neueste Einträge. Sandbox und E-Mail ausgeschlossen.' +
    (counts.final === 0 ? ' Keine finalen Zustellberichte.' : '');
}

export function mountHistory(view, api) {
  const ui = buildView();
  const state = {
    entries: [],
    loading: false,
    refreshing: false,
    loaded: false,
    failed: false,
    deliverySync: null,
    timer: null,
    focusRequest: null,
    epoch: 0,
    owner: null,
    connection: null,
    frame: null,
  };

  // ---- owner ---------------------------------------------------------------------------------------

  const context = () => ownerOf(api, state.connection);
  const loadAllowed = (owner) => api.native === true && mayLoad(owner);

  function guard() {
    const now = context();
    if (!same(now, state.owner)) {
      state.focusRequest = null;
      clear();
      state.owner = now;
    }
    return loadAllowed(state.owner);
  }

  // ---- display helpers -----------------------------------------------------------------------------

  function showStatus(text, tone = 'neutral') {
    ui.status.textContent = text;
    ui.status.dataset.tone = tone;
  }

  function syncControls() {
    ui.reload.disabled = (state.loading && !state.refreshing) || !loadAllowed(context());
    if (state.loading) view.setAttribute('aria-busy', 'true');
    else view.removeAttribute('aria-busy');
  }

  const filtersSet = () => ui.search.value.trim() !== '' || ui.from.value !== '' || ui.to.value !== '' ||
    ui.delivery.value !== 'all' || ui.channel.value !== 'all';

  function resetFilters() {
    ui.search.value = '';
    ui.from.value = '';
    ui.to.value = '';
    ui.delivery.value = 'all';
    ui.channel.value = 'all';
    ui.delivery.disabled = false;
    ui.reset.hidden = true;
  }

  function showNotice(text) {
    ui.notice.textContent = text;
    ui.notice.hidden = text === '';
  }

  // ---- clear, load, refresh ------------------------------------------------------------------------

  function stopTimer() {
    if (state.timer !== null) clearTimeout(state.timer);
    state.timer = null;
  }

  function clear() {
    state.epoch += 1;
    stopTimer();
    Object.assign(state, {
      entries: [], loading: false, refreshing: false, loaded: false, failed: false, deliverySync: null, focusRequest: null,
    });
    resetFilters();
    ui.stats.hidden = true;
    ui.notes.open = false;
    ui.list.replaceChildren();
    showNotice('');
    showStatus(TEXTS.empty);
    syncControls();
  }

  function showFailure() {
    ui.stats.hidden = true;
    showNotice('');
    ui.list.replaceChildren(emptyPanel(TEXTS.notLoaded, TEXTS.notLoadedHelp));
    showStatus(TEXTS.notLoaded, 'error');
  }

  async function load(refresh = false) {
    if (!guard() || state.loading) return;
    stopTimer();
    const epoch = state.epoch;
    const owner = state.owner;
    state.loading = true;
    state.refreshing = refresh;
    showStatus(refresh ? TEXTS.refreshing : TEXTS.loading);
    syncControls();
    const current = () => guard() && state.epoch === epoch && state.owner === owner;
    try {
      const answer = await api.request(PATH);
      if (!current()) return;
      state.entries = retainFinalReports(normalizeHistory(answer), state.entries);
      state.loaded = true;
      state.failed = false;
      state.deliverySync = isObject(answer.deliverySync) ? answer.deliverySync : null;
      finishLoad();
      render();
      focusRequestedHistory();
    } catch {
      if (!current()) return;
      state.failed = true;
      state.focusRequest = null;
      finishLoad();
      if (state.loaded) render();
      else showFailure();
    } finally {
      if (state.epoch === epoch && state.owner === owner) {
        finishLoad();
        scheduleRefresh();
      }
    }
  }

  function finishLoad() {
    state.loading = false;
    state.refreshing = false;
    syncControls();
  }

  function refreshEligible() {
    return guard() && !state.loading && document.visibilityState === 'visible' &&
      view.classList.contains('active-view') && state.entries.some(deliveryOpen);
  }

  function scheduleRefresh() {
    if (!refreshEligible()) {
      stopTimer();
      return;
    }
    if (state.timer !== null) return;
    state.timer = setTimeout(() => {
      state.timer = null;
      if (refreshEligible()) load(true);
      else scheduleRefresh();
    }, REFRESH_MS);
  }

  // ---- render --------------------------------------------------------------------------------------

  function render() {
    if (!guard()) return;
    ui.reset.hidden = !filtersSet();
    if (!state.loaded) return;
    const openKeys = new Set([...ui.list.querySelectorAll('.history-row[open]')].map((row) => row.dataset.key));
    const focused = document.activeElement;
    const focusedRow = ui.list.contains(focused) ? focused.closest('.history-row') : null;
    const focusedKey = focusedRow && focused === focusedRow.querySelector('summary') ? focusedRow.dataset.key : null;

    const needle = ui.search.value.trim().toLocaleLowerCase('de-DE');
    const base = state.entries.filter((entry) => matchesChannel(entry, ui.channel.value) &&
      (needle === '' || searchText(entry).includes(needle)) && inDateRange(entry, ui.from.value, ui.to.value));
    const shown = base.filter((entry) => matchesDeliveryFilter(entry, ui.delivery.value));

    renderStatistics(ui, base);
    const sync = syncLine(state);
    showNotice(sync?.notice ? sync.text : '');
    ui.quietSync.textContent = sync && !sync.notice ? sync.text : '';
    ui.quietSync.hidden = !(sync && !sync.notice);

    if (state.entries.length === 0) {
      ui.list.replaceChildren(emptyPanel(TEXTS.noEntries, TEXTS.noEntriesHelp));
      showStatus(TEXTS.noEntries);
      return;
    }
    showStatus(`${shown.length} von ${state.entries.length} Einträgen`);
    if (shown.length === 0) {
      ui.list.replaceChildren(emptyPanel(TEXTS.noMatch, TEXTS.noMatchHelp));
    } else {
      const rows = shown.map((entry) => {
        const row = renderRow(entry);
        row.open = openKeys.has(row.dataset.key);
        return row;
      });
      ui.list.replaceChildren(tableHead(), ...rows);
    }
    if (focusedKey !== null) {
      const summary = [...ui.list.querySelectorAll('.history-row')].find((row) => row.dataset.key === focusedKey)
        ?.querySelector('summary');
      (summary ?? (ui.reload.disabled ? null : ui.reload))?.focus({ preventScroll: true });
    }
  }

  function focusRequestedHistory() {
    if (state.focusRequest === null || !view.classList.contains('active-view')) return;
    const id = state.focusRequest;
    state.focusRequest = null;
    const row = [...ui.list.querySelectorAll('.history-row')].find((candidate) => JSON.parse(candidate.dataset.key)[1] === id);
    if (!row) {
      showStatus(TEXTS.focusMissing, 'warning');
      return;
    }
    row.open = true;
    row.querySelector('summary').focus();
  }

  // ---- the owner on every frame --------------------------------------------------------------------

  function checkContext() {
    state.frame = null;
    if (!same(context(), state.owner)) guard();
    watchContext();
  }

  function watchContext() {
    if (state.frame === null && document.visibilityState === 'visible') state.frame = requestAnimationFrame(checkContext);
  }

  // ---- wiring --------------------------------------------------------------------------------------

  function filterChanged() {
    ui.reset.hidden = !filtersSet();
    render();
  }

  for (const control of [ui.search, ui.from, ui.to, ui.delivery]) control.addEventListener('input', filterChanged);
  ui.channel.addEventListener('input', () => {
    ui.delivery.value = 'all';
    ui.delivery.disabled = ui.channel.value === 'email';
    filterChanged();
  });
  ui.filters.addEventListener('submit', (event) => event.preventDefault());
  ui.reset.addEventListener('click', () => {
    resetFilters();
    render();
    ui.search.focus();
  });
  ui.reload.addEventListener('click', () => load());

  window.addEventListener('norvi-history-changed', () => load());
  window.addEventListener('norvi-history-focus', (event) => {
    if (typeof event.detail !== 'string' || !guard() || !view.classList.contains('active-view')) return;
    state.focusRequest = event.detail;
    resetFilters();
    if (state.loading) return;
    // Nothing read yet: the load focuses the entry once it has the rows.
    if (!state.loaded) {
      load();
      return;
    }
    render();
    focusRequestedHistory();
  });
  document.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest('.nav-item[data-view="history"]')) load();
  });
  document.addEventListener('visibilitychange', () => {
    scheduleRefresh();
    watchContext();
  });
  window.addEventListener('pagehide', () => {
    if (state.frame !== null) cancelAnimationFrame(state.frame);
    state.frame = null;
    clear();
  });
  const classes = new MutationObserver(() => scheduleRefresh());
  for (const target of [document.body, view]) classes.observe(target, { attributes: true, attributeFilter: ['class'] });

  api.onConnection?.((record) => {
    state.connection = record;
    state.focusRequest = null;
    clear();
    state.owner = context();
  });

  view.replaceChildren(ui.intro);
  pageGlobals.pageHeader()?.mount(view, {
    actions: [ui.reload],
    status: [ui.status],
    notices: [ui.notice],
    content: [ui.filters, ui.stats, ui.safety, ui.list],
  });
  state.owner = context();
  clear();
  watchContext();

  Promise.resolve(api.ready).then((connection) => {
    state.connection = connection ?? null;
    if (guard()) load();
  }, () => clear());
}

mountView(['history-view'], mountHistory);
