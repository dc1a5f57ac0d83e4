// The view "Praxisübersicht": credit, the messaging of the last 30 days, the seven-day trend, the
// reminder rules and the automatic sending, the delivery distribution and the 14-day reminder
// outlook; for a practice that has sent nothing yet, its open start steps or first steps instead.
// It re-reads while visible (the figures every 5 s, the rest at their own maximum ages), always in
// the background once loaded so shown figures stay until new ones arrive, one read at a time, and
// drops every answer that belongs to an earlier user, practice, site or connection.
import { element } from './dom-element.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { practiceCapabilityReason, practiceContextFor } from './practice-context.mjs';
import {
  dispatchExpiryDelay, dispatchReadiness, renderDispatchReadiness, setupCompletedAt,
} from './dispatch-readiness.mjs';
import {
  formatWalletBalance, isOldConnector, outlookProjection, overviewFirstSteps, overviewPracticeStatus, overviewPresentation,
  validateSetup,
} from './cockpit-state.mjs';
import { overviewReadKeys, overviewWithheldCapability, readOverviewData } from './cockpit-data.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const POLL_MS = 5_000;
const MAX_AGES = Object.freeze({ statistics: 5_000, runtime: 30_000, rules: 30_000, wallet: 60_000, outlook: 600_000 });
// Right after a finished practice setup the dispatcher's checks change quickly.
const RUNTIME_MAX_AGE_AFTER_SETUP = 10_000;
const START_SNAPSHOT_MAX_AGE = 60_000;
const CODE = /^[a-z][a-z0-9_]{2,63}$/;
const STALE = ' · Veraltet';
const ADMIN_TEXT = 'Diese Funktion ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';
const OUTLOOK_TEXTS = Object.freeze({
  outlook_site_unsupported: 'Die Versandvorschau ist für einzelne Betriebsstätten noch nicht verfügbar.',
  outlook_connector_update_required: 'Für die Versandvorschau den Ordalo Server aktualisieren.',
  outlook_too_large: 'Zu viele Termine für die Vorschau. Bitte wenden Sie sich an den Ordalo-Support.',
});
const OUTLOOK_FALLBACK = 'Versandvorschau gerade nicht verfügbar.';
// The label of the view "rules", with which the shell words why it is unavailable; the keys a
// practice may not read are all reminder reads.
const REMINDERS_LABEL = 'Terminerinnerungen';
const STEP_BADGES = Object.freeze({ ready: ['Bestätigt', 'ready'], missing: ['Offen', 'warning'], open: ['Nicht bestätigt', 'neutral'] });
const DISTRIBUTION = Object.freeze([
  ['Zugestellt', 'delivered', 'delivered'], ['Nicht zugestellt', 'failed', 'failed'], ['Offen', 'pending', 'pending'],
  ['Unklar', 'unknown', 'unknown'], ['Nicht gesendet', 'notSent', 'not-sent'],
]);

const BERLIN = 'Europe/Berlin';
const NUMBER = new Intl.NumberFormat('de-DE');
const PERCENT = new Intl.NumberFormat('de-DE', { style: 'percent', maximumFractionDigits: 1 });
const SHORT_TIME = new Intl.DateTimeFormat('de-DE', { timeZone: BERLIN, dateStyle: 'short', timeStyle: 'short' });
const MEDIUM_TIME = new Intl.DateTimeFormat('de-DE', { timeZone: BERLIN, dateStyle: 'short', timeStyle: 'medium' });
const TREND_WEEKDAY = new Intl.DateTimeFormat('de-DE', { timeZone: BERLIN, weekday: 'short' });
const UTC_WEEKDAY = new Intl.DateTimeFormat('de-DE', { timeZone: 'UTC', weekday: 'short' });
const LONG_DAY = new Intl.DateTimeFormat('de-DE', { timeZone: 'UTC', weekday: 'long', day: '2-digit', month: '2-digit' });
const ISO_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:\d\d)$/;

const number = (value) => NUMBER.format(value);
const instant = (text, format) => (typeof text === 'string' && ISO_TIME.test(text) && !Number.isNaN(Date.parse(text))
  ? format.format(new Date(text)) : 'Nicht verfügbar');
const noon = (date) => new Date(`${date}T12:00:00Z`);
const dayMonth = (date) => `${date.slice(8, 10)}.${date.slice(5, 7)}.`;
const staleMark = (entry) => (entry?.stale ? STALE : '');
// A cache entry's value when it is neither stale nor failed.
const freshValue = (entry) => (entry && !entry.stale && !entry.error ? entry.value ?? null : null);

function icon(name) {
  return typeof pageGlobals.heroicon() === 'function' ? pageGlobals.heroicon()(name) : element('span');
}

function paragraph(className, text) {
  return element('p', className, text);
}

// ---- structure ----------------------------------------------------------------------------------

function cockpitLink(text, target, tab, onOpen) {
  const anchor = element('a', 'cockpit-link', text);
  anchor.href = `#${target}`;
  anchor.dataset.view = target;
  if (tab) anchor.dataset.tab = tab;
  anchor.addEventListener('click', onOpen);
  return anchor;
}

function card(title, iconName, className) {
  // The credit card is dark: it keeps the view's own panel frame, the others the design system's.
  const frame = className === 'cockpit-wallet' ? 'panel' : 'panel ui-panel';
  const article = element('article', `${frame} cockpit-card ${className}`);
  const label = element('div', 'cockpit-metric-label');
  const heading = element('h2', '', title);
  label.append(icon(iconName), heading);
  const value = paragraph('cockpit-number', '—');
  const hint = paragraph('cockpit-support cockpit-hint', 'Noch nicht geladen');
  article.append(label, value, hint);
  return { article, value, hint };
}

function panel(title, className) {
  const section = element('section', `panel ui-panel cockpit-panel ${className}`);
  section.append(element('h2', '', title));
  const body = element('div', 'cockpit-panel-body');
  section.append(body);
  return { section, body };
}

function legend() {
  const list = element('ul', 'cockpit-legend');
  list.setAttribute('aria-label', 'Versandkanäle');
  list.append(element('li', 'cockpit-key-sms', 'SMS'), element('li', 'cockpit-key-email', 'E-Mail'));
  return list;
}

function tableDetails(caption, headings) {
  const details = element('details', 'cockpit-table ui-details');
  const summary = element('summary', '', 'Tageswerte als Tabelle');
  const table = element('table');
  const head = element('thead');
  const row = element('tr');
  for (const heading of headings) {
    const cell = element('th', '', heading);
    cell.scope = 'col';
    row.append(cell);
  }
  head.append(row);
  const body = element('tbody');
  table.append(element('caption', '', caption), head, body);
  details.append(summary, table);
  return { details, summary, body };
}

// The view's elements in the view's page frame; the elements the renders fill come back.
function buildCockpit(view, link) {
  const callout = view.querySelector('#practice-overview-status');
  const siteNotice = view.querySelector('#practice-site-notice');
  const host = view.querySelector('#practice-cockpit, #cockpit-root, #cockpit-ui') ?? element('div');
  if (!host.isConnected) {
    if (callout) callout.after(host);
    else view.append(host);
  }
  view.querySelector('.workspace-grid')?.remove();
  host.id = 'practice-cockpit';
  host.classList.add('cockpit');
  host.setAttribute('aria-label', 'Praxiskennzahlen und Erinnerungen');
  host.replaceChildren();

  const toolbar = element('div', 'cockpit-toolbar');
  const periodLabel = paragraph('cockpit-period', 'Letzte 30 Tage · aktuelle Praxis');
  const reloadButton = element('button', 'ghost-button cockpit-reload', 'Neu laden');
  reloadButton.type = 'button';
  reloadButton.setAttribute('aria-label', 'Übersicht neu laden');
  reloadButton.prepend(icon('arrow-path'));
  toolbar.append(periodLabel, reloadButton);

  const announcement = paragraph('cockpit-announcement', 'Zuerst anmelden.');
  announcement.setAttribute('role', 'status');
  announcement.setAttribute('aria-live', 'polite');

  const welcome = element('section', 'panel ui-panel cockpit-welcome');
  welcome.setAttribute('aria-label', 'Praxisübersicht');
  welcome.hidden = true;
  const welcomeHeading = element('h2');
  const welcomeLine = paragraph('cockpit-support');
  const checklist = element('ol', 'cockpit-checklist');
  welcome.append(welcomeHeading, welcomeLine, checklist);

  const walletCard = card('SMS-Guthaben', 'document-text', 'cockpit-wallet');
  const walletStatus = paragraph('cockpit-wallet-status');
  walletStatus.hidden = true;
  walletCard.article.append(walletStatus, link('Abo & Guthaben öffnen', 'billing'));
  const smsCard = card('SMS versendet', 'chat-bubble-left-right', 'cockpit-sms');
  const emailCard = card('E-Mails versendet', 'envelope', 'cockpit-email');
  const rateCard = card('SMS-Zustellquote', 'shield-check', 'cockpit-rate');
  const rateLine = paragraph('cockpit-support cockpit-report', 'Letzter gespeicherter Zustellstand');
  rateCard.article.append(rateLine, link('Berichte im Versandverlauf prüfen', 'history'));
  const cards = element('div', 'cockpit-cards');
  cards.append(walletCard.article, smsCard.article, emailCard.article, rateCard.article);

  const notices = element('div', 'cockpit-notices');

  const trend = panel('Versand im Verlauf', 'cockpit-trend');
  const trendEmpty = paragraph('cockpit-support', 'Trend noch nicht verfügbar.');
  const trendShown = element('div', 'cockpit-trend-content');
  const trendLine = paragraph('cockpit-support');
  const trendChart = element('div', 'cockpit-chart cockpit-chart-week');
  trendChart.setAttribute('aria-hidden', 'true');
  const trendTable = tableDetails('Angenommene Nachrichten je Kalendertag', ['Datum', 'SMS', 'E-Mail']);
  trendShown.append(trendLine, legend(), trendChart, trendTable.details);
  trendShown.hidden = true;
  trend.body.append(trendEmpty, trendShown);

  const reminders = panel('Erinnerungen & Automatik', 'cockpit-reminders');
  const rulesBlock = element('div', 'cockpit-rules');
  const workerGroup = element('div', 'cockpit-worker');
  workerGroup.setAttribute('role', 'group');
  workerGroup.setAttribute('aria-label', 'Automatischer Versand');
  const chips = element('div', 'cockpit-chips');
  const workerDetails = element('div', 'cockpit-worker-details');
  workerGroup.append(element('h3', '', 'Automatischer Versand'), chips, workerDetails);
  reminders.body.append(rulesBlock, workerGroup, link('Erinnerungen & Automatik ansehen', 'rules'));

  const delivery = panel('SMS-Zustellung', 'cockpit-delivery');
  const deliveryContent = element('div', 'cockpit-delivery-content');
  delivery.body.append(deliveryContent, link('Versandverlauf öffnen', 'history'));

  const outlook = panel('Versandvorschau', 'cockpit-outlook');
  const outlookContent = element('div', 'cockpit-outlook-content');
  const outlookTable = tableDetails('Voraussichtliche Erinnerungen je Kalendertag', ['Datum', 'SMS', 'SMS-Teile', 'E-Mail']);
  outlook.body.append(outlookContent, link('Terminerinnerungen ansehen', 'rules'));

  const grid = element('div', 'cockpit-grid');
  grid.append(trend.section, reminders.section, delivery.section, outlook.section);

  const footer = paragraph('cockpit-footer', 'Versand der letzten 30 Tage · Guthaben aktuell');

  host.append(toolbar, announcement, welcome, cards, notices, grid, footer);
  pageGlobals.pageHeader()?.mount(view, {
    actions: [toolbar],
    status: [periodLabel],
    notices: [siteNotice, callout, announcement, notices].filter(Boolean),
    content: [host],
  });
  return {
    callout, host, periodLabel, reloadButton, announcement, welcome, welcomeHeading, welcomeLine, checklist,
    walletCard, walletStatus, smsCard, emailCard, rateCard, rateLine, notices,
    trendEmpty, trendShown, trendLine, trendChart, trendTable, rulesBlock, chips, workerDetails,
    deliveryContent, outlookContent, outlookTable, footer,
  };
}

// A page whose storage refuses (even its lookup throws) only loses the shorter re-reads after setup.
function completedSetupAt(groupId, now) {
  try {
    return setupCompletedAt(window.sessionStorage, groupId, now());
  } catch {
    return null;
  }
}

// ---- context and reads --------------------------------------------------------------------------

function takeSnapshot(api, connection) {
  const actor = api?.actor ?? null;
  const identity = api?.identity ?? null;
  const practice = api ? practiceContextFor(api) : null;
  return {
    actor,
    identity,
    connection,
    practice,
    stamp: JSON.stringify([actor?.userId, actor?.username, actor?.groupId, identity?.licenseId, identity?.epoch,
      connection?.id, connection?.address, connection?.licenseId, connection?.authenticationEpoch]),
    locked: document.body.classList.contains('auth-checking') || api?.setupRequired === true || practice?.changing === true,
  };
}
const same = (one, other) => Boolean(one && other) && one.actor === other.actor && one.identity === other.identity
  && one.connection === other.connection && one.practice === other.practice
  && one.stamp === other.stamp && one.locked === other.locked;

function entryAfterFailure(key, error, previous) {
  const old = key === 'statistics' && isOldConnector(error);
  const message = (typeof error?.message === 'string' ? error.message : String(error)).replace(/^Error: /, '');
  return {
    value: key === 'wallet' || old ? null : previous?.value ?? null,
    stale: true,
    error: true,
    old,
    code: CODE.test(message) ? message : null,
  };
}

function storeResults(cache, keys, results) {
  results.forEach((result, index) => {
    const key = keys[index];
    cache[key] = result.status === 'fulfilled'
      ? { value: result.value, stale: false, error: false, old: false, code: null }
      : entryAfterFailure(key, result.reason, cache[key]);
  });
}

// The practice start's own status check, when it is recent and belongs to this very context.
function setupEntry(api, snapshot, now) {
  let start;
  try {
    start = pageGlobals.practiceStart()?.statusSnapshot;
  } catch {
    return null;
  }
  if (!start || start.actor !== api?.actor || start.identity !== api?.identity || !snapshot?.connection) return null;
  const { id, address, authenticationEpoch } = snapshot.connection;
  if (start.connection !== JSON.stringify([id, address, authenticationEpoch])) return null;
  const age = now() - start.checkedAt;
  if (!Number.isFinite(start.checkedAt) || age < 0 || age > START_SNAPSHOT_MAX_AGE) return null;
  try {
    return { value: validateSetup(start.value), stale: false, error: false };
  } catch {
    return null;
  }
}

// ---- render -------------------------------------------------------------------------------------

// A read in the background keeps the shown figures and only marks the view busy.
function showBackgroundRead({ host, reloadButton }) {
  host.setAttribute('aria-busy', 'true');
  reloadButton.setAttribute('aria-disabled', 'true');
}

function announcementText(canRead, { loading, background, loadedOnce, cache }) {
  if (!canRead) return 'Zuerst anmelden und mit der Praxis verbinden.';
  if (loading && !background) return 'Kennzahlen werden geladen. Vorherige Werte sind veraltet.';
  if (cache.statistics?.old) return 'Kennzahlen sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';
  if (Object.values(cache).some((entry) => entry.error)) {
    return 'Nicht alle Daten konnten geladen werden. Veraltete Werte sind gekennzeichnet; bitte neu laden.';
  }
  return loadedOnce ? 'Kennzahlen geladen.' : 'Kennzahlen noch nicht geladen.';
}

// The toolbar, the busy mark and the announcement, which only screen readers hear while all is well.
function renderStatus(ui, canRead, state) {
  const { loading, background, loadedOnce, cache } = state;
  const foreground = loading && !background;
  ui.host.setAttribute('aria-busy', String(loading));
  ui.reloadButton.disabled = foreground || !canRead;
  ui.reloadButton.setAttribute('aria-disabled', String(loading || !canRead));

  const stats = cache.statistics?.value ?? null;
  ui.periodLabel.textContent = stats
    ? `Letzte 30 Tage · ${instant(stats.period.from, SHORT_TIME)} – ${instant(stats.period.to, SHORT_TIME)} · Europe/Berlin`
    : 'Letzte 30 Tage · aktuelle Praxis';

  ui.announcement.textContent = announcementText(canRead, state);
  const quiet = canRead && !foreground && loadedOnce && !cache.statistics?.old
    && !Object.values(cache).some((entry) => entry.error);
  ui.announcement.classList.toggle('cockpit-sr-only', quiet);
}

function renderCallout(callout, cache, snapshot, setup, mode) {
  if (!callout) return;
  const text = callout.querySelector('p');
  if (snapshot?.practice?.siteRequired === true || (snapshot?.actor && !setup)) {
    const runtime = cache.runtime;
    const smsSwitch = { value: runtime?.value?.smsSwitch ?? null, stale: runtime?.stale === true, error: runtime?.error === true };
    const status = overviewPracticeStatus(cache.wallet, smsSwitch);
    callout.dataset.state = status.state;
    const title = callout.querySelector('strong');
    if (title) title.textContent = status.title;
    if (text) {
      text.textContent = status.text;
      text.hidden = status.text === '';
    }
  } else if (text) {
    text.hidden = false;
  }
  callout.hidden = mode !== 'metrics';
}

// The welcome's steps; the list is rebuilt only when they change. `firstSteps` is asked only
// for a practice past its setup.
function welcomeView({ welcomeHeading, welcomeLine, checklist }, link) {
  let checklistSignature = '';
  return (presentation, firstSteps) => {
    if (presentation.mode === 'metrics') return;
    const setupMode = presentation.mode === 'setup';
    welcomeHeading.textContent = setupMode ? 'Praxisstart fortsetzen' : 'Erste Schritte';
    welcomeLine.textContent = setupMode
      ? 'Öffnen Sie den nächsten Schritt, um die Einrichtung fortzusetzen.'
      : 'Richten Sie die Versandwege ein. Die Kennzahlen darunter füllen sich mit den ersten Nachrichten.';
    const items = setupMode
      ? presentation.steps.map((step) => {
        const [badge, tone] = STEP_BADGES[step.ready ? 'ready' : step.missing ? 'missing' : 'open'];
        return { key: step.key, label: step.label, ready: step.ready, badge, tone, hint: '', view: step.view, tab: step.tab };
      })
      : firstSteps();
    const signature = JSON.stringify(items);
    if (signature === checklistSignature) return;
    checklistSignature = signature;
    checklist.replaceChildren(...items.map((item) => {
      const entry = element('li', 'cockpit-step');
      entry.dataset.step = item.key;
      entry.dataset.ready = String(item.ready);
      const anchor = link(item.label, item.view, item.tab);
      const badge = element('span', 'ui-status', item.badge);
      badge.dataset.tone = item.tone;
      entry.append(anchor);
      if (item.hint) entry.append(paragraph('cockpit-support', item.hint));
      entry.append(badge);
      return entry;
    }));
  };
}

function renderWallet({ walletCard, walletStatus }, entry) {
  const wallet = entry?.value ?? null;
  let status = '';
  if (wallet?.paymentBlocked) status = 'Zahlungssperre';
  else if (wallet?.settings?.enabled) status = 'Automatisch nachladen aktiv';
  walletStatus.textContent = status;
  walletStatus.hidden = status === '';
  walletCard.article.dataset.mode = wallet?.loginRequired ? 'locked' : wallet?.mode ?? 'unknown';
  let value = '—';
  let hint = entry?.error ? 'Guthaben nicht geladen · Abo & Guthaben prüfen' : 'Guthaben aktuell · noch nicht geladen';
  if (wallet?.loginRequired) {
    value = 'Freigabe nötig';
    hint = 'Guthaben aktuell · unter Abo & Guthaben freigeben';
  } else if (wallet) {
    const balance = wallet.balanceMicroEuro;
    value = balance === null ? '—' : formatWalletBalance(balance);
    if (balance === null) hint = 'Guthaben in Abo & Guthaben prüfen';
    else hint = wallet.mode === 'sandbox' ? 'Sandbox · Testguthaben' : 'Aktuell · netto';
  }
  walletCard.value.textContent = value;
  walletCard.hint.textContent = hint + staleMark(entry);
}

function renderCards({ smsCard, emailCard, rateCard, rateLine }, entry) {
  const stats = entry?.value ?? null;
  const mark = staleMark(entry);
  smsCard.value.textContent = stats ? number(stats.sms.accepted) : '—';
  smsCard.hint.textContent = (stats ? 'Vom Anbieter angenommen · Nachrichten, keine SMS-Teile' : 'Noch nicht geladen') + mark;
  emailCard.value.textContent = stats ? number(stats.email.accepted) : '—';
  emailCard.hint.textContent = (stats ? 'Vom Mailserver angenommen · keine Zustellbestätigung' : 'Noch nicht geladen') + mark;
  rateCard.value.textContent = stats && stats.sms.final > 0 ? PERCENT.format(stats.sms.rate) : '—';
  rateCard.hint.textContent = (stats ? `${number(stats.sms.final)} finale Berichte` : 'Ohne finale Berichte keine Quote') + mark;
  rateLine.textContent = stats
    ? `Gespeicherter Stand: ${stats.sms.reportCheckedAt ? instant(stats.sms.reportCheckedAt, SHORT_TIME) : 'kein Bericht'}`
    : 'Letzter gespeicherter Zustellstand';
}

// The warning about failed and unclear results; it is replaced only when its text changes.
function noticesView(notices, link) {
  let noticesSignature = '';
  return (entry) => {
    const stats = entry?.value ?? null;
    const parts = [];
    if (stats?.sms.failed > 0) parts.push(`${number(stats.sms.failed)} SMS nicht zugestellt`);
    if (stats?.email.rejected > 0) parts.push(`${quantityLabel(stats.email.rejected, 'E-Mail', 'E-Mails', number)} abgelehnt`);
    if (stats && (stats.sms.unknown > 0 || stats.email.unknown > 0)) parts.push('Versandergebnisse unklar');
    const text = parts.length ? parts.join(' · ') + (entry.stale ? `${STALE}. ` : '. ') : '';
    if (text === noticesSignature) return;
    noticesSignature = text;
    if (!text) {
      notices.replaceChildren();
      return;
    }
    const notice = element('p', 'ui-notice cockpit-notice', text);
    notice.dataset.tone = 'warning';
    notice.append(link('Im Versandverlauf prüfen', 'history'));
    notices.replaceChildren(notice);
  };
}

const bar = (channel) => {
  const node = element('span', `cockpit-bar cockpit-bar-${channel}`);
  return node;
};
const setBar = (node, value, largest) => {
  node.style.height = `${(value / largest) * 100}%`;
};

// Columns and rows stay bound to their date; only the dates that left or joined the week change.
function trendView({ trendEmpty, trendShown, trendLine, trendChart, trendTable }) {
  const trendDays = new Map();
  return (entry) => {
    const stats = entry?.value ?? null;
    trendEmpty.hidden = Boolean(stats);
    trendShown.hidden = !stats;
    if (!stats) return;
    trendLine.textContent = `Letzte 7 Tage · vom Anbieter angenommen${staleMark(entry)}`;
    const largest = Math.max(1, ...stats.daily.flatMap((day) => [day.sms, day.email]));
    const dates = new Set(stats.daily.map((day) => day.date));
    for (const [date, parts] of trendDays) {
      if (dates.has(date)) continue;
      if (parts.row.contains(document.activeElement)) trendTable.summary.focus();
      parts.column.remove();
      parts.row.remove();
      trendDays.delete(date);
    }
    for (const day of stats.daily) {
      let parts = trendDays.get(day.date);
      if (!parts) {
        const column = element('div', 'cockpit-column');
        column.dataset.date = day.date;
        const bars = element('div', 'cockpit-bars');
        const sms = bar('sms');
        const email = bar('email');
        bars.append(sms, email);
        column.append(bars, element('span', 'cockpit-column-label', TREND_WEEKDAY.format(noon(day.date))));
        const row = element('tr');
        row.dataset.date = day.date;
        const cells = [element('th', '', dayMonth(day.date)), element('td'), element('td')];
        cells[0].scope = 'row';
        row.append(...cells);
        parts = { column, sms, email, row, cells };
        trendDays.set(day.date, parts);
        trendChart.append(column);
        trendTable.body.append(row);
      }
      setBar(parts.sms, day.sms, largest);
      setBar(parts.email, day.email, largest);
      parts.cells[1].textContent = number(day.sms);
      parts.cells[2].textContent = number(day.email);
    }
  };
}

// `withheld` says why the rules are not read for this practice, or is null.
function renderRules(rulesBlock, entry, withheld) {
  const counts = entry?.value ?? null;
  const lines = [];
  if (counts) {
    lines.push(paragraph('cockpit-rules-total', `${number(counts.total)} ${counts.total === 1 ? 'aktive Regel' : 'aktive Regeln'}`));
    lines.push(paragraph('cockpit-support', `${number(counts.sms)} SMS · ${number(counts.email)} E-Mail${staleMark(entry)}`));
    if (counts.total === 0) lines.push(paragraph('cockpit-support', 'Keine aktive Erinnerungsregel.'));
  } else if (withheld) {
    lines.push(paragraph('cockpit-support', withheld));
  } else {
    lines.push(paragraph('cockpit-support', entry?.error ? 'Regeln nicht geladen.' : 'Regeln noch nicht geladen.'));
  }
  lines.push(paragraph('cockpit-support', 'Aktive Regeln und Versandfreigabe werden getrennt geprüft.'));
  rulesBlock.replaceChildren(...lines);
}

function renderDelivery(deliveryContent, entry) {
  const stats = entry?.value ?? null;
  if (!stats) {
    deliveryContent.replaceChildren(paragraph('cockpit-support', entry?.old ? ADMIN_TEXT : 'Zustellstand nicht verfügbar.'));
    return;
  }
  const list = element('ul', 'cockpit-distribution');
  for (const [label, key, className] of DISTRIBUTION) {
    const item = element('li', `cockpit-distribution-${className}`);
    item.append(element('span', '', label), element('strong', '', number(stats.sms[key])));
    list.append(item);
  }
  const report = stats.sms.reportCheckedAt ? instant(stats.sms.reportCheckedAt, SHORT_TIME) : 'Noch kein Bericht gespeichert';
  const lines = [
    list,
    paragraph('cockpit-support', `Letzter gespeicherter Zustellstand${staleMark(entry)} · ${report}`),
    paragraph('cockpit-support', 'Berichte im Versandverlauf aktualisieren. Offene und unklare Ergebnisse zählen nicht zur Quote.'),
  ];
  if (stats.sms.segments !== null) {
    lines.push(paragraph('cockpit-support', `${quantityLabel(stats.sms.segments, 'SMS-Teil', 'SMS-Teile', number)} · keine Nachrichtenanzahl`));
  }
  deliveryContent.replaceChildren(...lines);
}

// A blocked channel's text up to its advice, without its final mark.
const blockedText = (text) => text.split(' Bitte')[0].replace(/[.!]$/, '');

// The lines under the automatic sending's chips: what blocks it, its last check, the planned messages.
function workerDetailLines(value, channels, link) {
  const details = [];
  const blocked = [...new Set(channels.filter((channel) => channel.state === 'blocked').map((channel) => blockedText(channel.text)))];
  if (blocked.length) {
    const notice = element('p', 'ui-notice cockpit-blocked');
    notice.dataset.tone = 'warning';
    notice.append(element('strong', '', 'Blockiert'), ` ${blocked.join(' · ')} `, link('Automatik prüfen', 'rules'));
    details.push(notice);
  }
  const checkedAt = value?.readiness?.checkedAt;
  if (typeof checkedAt === 'string' && !Number.isNaN(Date.parse(checkedAt))) {
    details.push(paragraph('cockpit-support', `Letzte Prüfung: ${SHORT_TIME.format(new Date(checkedAt))}`));
  }
  if (value?.jobs?.pending > 0) {
    details.push(paragraph('cockpit-support', `${number(value.jobs.pending)} Nachrichten geplant · noch nicht gesendet`));
  }
  return details;
}

function outlookChart(days) {
  const chart = element('div', 'cockpit-chart cockpit-chart-outlook');
  chart.setAttribute('aria-hidden', 'true');
  const largest = Math.max(1, ...days.flatMap((day) => [day.sms, day.email]));
  for (const day of days) {
    const column = element('div', 'cockpit-column');
    column.dataset.date = day.date;
    const bars = element('div', 'cockpit-bars');
    const sms = bar('sms');
    const email = bar('email');
    setBar(sms, day.sms, largest);
    setBar(email, day.email, largest);
    bars.append(sms, email);
    const weekday = UTC_WEEKDAY.format(noon(day.date)).replace('.', '');
    column.append(bars, element('span', 'cockpit-column-label', `${weekday} ${Number(day.date.slice(8, 10))}.`));
    chart.append(column);
  }
  return chart;
}

function outlookRows(outlookTable, days) {
  outlookTable.body.replaceChildren(...days.map((day) => {
    const row = element('tr');
    const date = element('th', '', `${UTC_WEEKDAY.format(noon(day.date))} ${dayMonth(day.date)}`);
    date.scope = 'row';
    row.append(date, element('td', '', number(day.sms)), element('td', '', number(day.smsParts)), element('td', '', number(day.email)));
    return row;
  }));
}

// The 14-day outlook with its cost and how long the credit lasts; redrawn only when the outlook,
// the balance or the sending's activity changes. `channels` is asked only with a fresh runtime;
// `withheld` says why the outlook is not read for this practice, or is null.
function outlookView({ outlookContent, outlookTable }) {
  let outlookSignature = '';
  return (cache, channels, withheld) => {
    const entry = cache.outlook;
    const walletEntry = cache.wallet;
    const wallet = freshValue(walletEntry);
    const balance = wallet && !wallet.loginRequired ? wallet.balanceMicroEuro : null;
    const runtime = freshValue(cache.runtime);
    const inactive = Boolean(runtime)
      && channels().every((channel) => channel.state !== 'ready');
    const signature = JSON.stringify([entry ?? null, balance, inactive, withheld]);
    if (signature === outlookSignature) return;
    outlookSignature = signature;
    const value = entry?.value ?? null;
    if (!entry) {
      outlookContent.replaceChildren(paragraph('cockpit-support', withheld || 'Versandvorschau wird geladen …'));
      return;
    }
    if ((entry.error && !value) || value?.available === false) {
      const code = value?.available === false ? value.reason : entry.code;
      outlookContent.replaceChildren(paragraph('cockpit-support', OUTLOOK_TEXTS[code] ?? OUTLOOK_FALLBACK));
      return;
    }
    const { totals, undeliverable } = value;
    const lines = [
      paragraph('cockpit-support', `Heute und die nächsten 13 Tage · noch erwartet · automatische Terminerinnerungen${staleMark(entry)}`),
    ];
    if (inactive) {
      lines.push(paragraph('cockpit-support cockpit-inactive',
        'Der automatische Versand ist gerade nicht aktiv. Die Vorschau zeigt, was bei aktivem Versand hinausginge.'));
    }
    lines.push(legend(), outlookChart(value.days), paragraph('cockpit-outlook-total',
      `${quantityLabel(totals.sms, 'SMS', 'SMS', number)} (${quantityLabel(totals.smsParts, 'SMS-Teil', 'SMS-Teile', number)}) · `
      + quantityLabel(totals.email, 'E-Mail', 'E-Mails', number)));
    const projection = outlookProjection(value, { balanceMicroEuro: balance });
    if (totals.smsParts > 0 && projection) {
      lines.push(paragraph('cockpit-support', `Voraussichtlich ${formatWalletBalance(projection.costMicroEuro)} netto · geschätzt mit `
        + `${formatWalletBalance(projection.partMicroEuro)} je SMS-Teil`));
      if (projection.balanceKnown && projection.runsOutOn) {
        // The day ends with the dot of its month ("Freitag, 25.12."), which also ends the sentence.
        const warning = paragraph('cockpit-runs-out', `Guthaben reicht voraussichtlich bis ${LONG_DAY.format(noon(projection.runsOutOn))}`);
        warning.dataset.tone = 'warning';
        lines.push(warning);
      } else if (projection.balanceKnown) {
        lines.push(paragraph('cockpit-support',
          `Guthaben reicht für diesen Zeitraum, danach voraussichtlich ${formatWalletBalance(projection.remainingMicroEuro)} übrig.`));
      }
    }
    if (totals.sms === 0 && totals.email === 0) {
      lines.push(paragraph('cockpit-support', 'In den nächsten 14 Tagen sind keine automatischen Erinnerungen geplant.'));
    }
    const missing = undeliverable.recipient + undeliverable.consent + undeliverable.other;
    if (missing > 0) {
      const reasons = [
        [undeliverable.recipient, 'ohne Mobilnummer bzw. E-Mail-Adresse'], [undeliverable.consent, 'ohne Einwilligung'],
        [undeliverable.other, 'aus anderem Grund'],
      ].filter(([many]) => many > 0).map(([many, reason]) => `${number(many)} ${reason}`);
      const notice = paragraph('ui-notice cockpit-undeliverable',
        `${quantityLabel(missing, 'Erinnerung kann', 'Erinnerungen können', number)} nicht zugestellt werden: ${reasons.join(', ')}.`);
      notice.dataset.tone = 'warning';
      lines.push(notice);
    }
    outlookRows(outlookTable, value.days);
    lines.push(outlookTable.details);
    outlookContent.replaceChildren(...lines);
  };
}

function renderFooter(footer, entry) {
  const stats = entry?.value ?? null;
  footer.textContent = stats
    ? `${stats.mode === 'sandbox' ? 'Testdaten · ' : ''}Stand ${instant(stats.generatedAt, MEDIUM_TIME)}${staleMark(entry)}`
      + ' · Aktualisierung alle 5 Sekunden'
    : 'Versand der letzten 30 Tage · Guthaben aktuell';
}

// ---- lifecycle ----------------------------------------------------------------------------------

// Runs `step` on every animation frame while `running` holds.
function frameLoop(step, running) {
  let frame = null;
  const watch = () => {
    frame = null;
    if (!running()) return;
    step();
    frame = requestAnimationFrame(watch);
  };
  return {
    start() {
      if (frame === null && running()) frame = requestAnimationFrame(watch);
    },
    stop() {
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
    },
  };
}

// Observes the view's and the page's state, listens to the page's events and follows the connection;
// returns what ends the observing, listening and subscription.
function watchCockpit(view, reloadButton, api, handlers) {
  const viewObserver = new MutationObserver(handlers.viewChanged);
  viewObserver.observe(view, { attributes: true, attributeFilter: ['class', 'hidden'] });
  const bodyObserver = new MutationObserver(handlers.bodyClass);
  bodyObserver.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  const listeners = [
    [document, 'visibilitychange', handlers.visibility],
    [window, 'focus', handlers.forcedRefresh],
    [window, 'norvi-history-changed', handlers.forcedRefresh],
    [window, 'norvi:practice-start', handlers.practiceStart],
    [window, 'norvi:sms-dispatch-changed', handlers.dispatchChanged],
    [reloadButton, 'click', handlers.reload],
  ];
  for (const [target, name, handler] of listeners) target.addEventListener(name, handler);
  // The connection comes from its subscription, or from `api.ready` when none came first.
  let connectionDelivered = false;
  const unsubscribe = api?.onConnection?.((next) => {
    connectionDelivered = true;
    handlers.connectionArrived(next);
  });
  Promise.resolve(api?.ready).then((next) => {
    if (!connectionDelivered && !handlers.disposed() && next) handlers.connectionArrived(next);
  }, () => {
    if (!handlers.disposed()) handlers.readyFailed();
  });
  return () => {
    if (typeof unsubscribe === 'function') unsubscribe();
    viewObserver.disconnect();
    bodyObserver.disconnect();
    for (const [target, name, handler] of listeners) target.removeEventListener(name, handler);
  };
}

function mountCockpit({ view, api = pageGlobals.api(), showView = (name) => pageGlobals.showView()?.(name), now = () => Date.now() }) {
  const link = (text, target, tab = null) => cockpitLink(text, target, tab, openTarget);
  const ui = buildCockpit(view, link);
  const { host, reloadButton } = ui;
  const renderWelcome = welcomeView(ui, link);
  const renderNotices = noticesView(ui.notices, link);
  const renderTrend = trendView(ui);
  const renderOutlook = outlookView(ui);

  // ---- state -----------------------------------------------------------------------------------

  let cache = {};
  const lastRead = new Map();
  let loading = false;
  let background = false;
  let loadedOnce = false;
  let inFlight = null;
  let refreshRequested = false;
  let pollTimer = null;
  let workerTimer = null;
  let generation = 0;
  let lastSnapshot = null;
  let disposed = false;
  let connection = null;
  let shownReady = [];

  const completedAt = () => completedSetupAt(lastSnapshot?.actor?.groupId ?? null, now);

  const snapshotNow = () => takeSnapshot(api, connection);
  const eligible = (snapshot) => Boolean(api?.native) && Boolean(snapshot?.actor && snapshot.identity && snapshot.connection)
    && !snapshot.locked && !disposed;
  const visible = () => !document.hidden && !view.hidden && view.classList.contains('active-view');

  function clearTimers() {
    clearTimeout(pollTimer);
    clearTimeout(workerTimer);
    pollTimer = null;
    workerTimer = null;
  }

  function invalidate(snapshot = snapshotNow()) {
    generation += 1;
    cache = {};
    loading = false;
    background = false;
    loadedOnce = false;
    inFlight = null;
    refreshRequested = false;
    lastRead.clear();
    clearTimers();
    lastSnapshot = snapshot;
    render();
  }

  function guard() {
    const snapshot = snapshotNow();
    if (!same(snapshot, lastSnapshot)) invalidate(snapshot);
    return eligible(lastSnapshot);
  }

  function maxAge(key) {
    return key === 'runtime' && completedAt() !== null ? RUNTIME_MAX_AGE_AFTER_SETUP : MAX_AGES[key];
  }

  // ---- reads -----------------------------------------------------------------------------------

  function read(keys, inBackground) {
    if (!guard() || !visible() || inFlight) return inFlight?.promise;
    clearTimeout(pollTimer);
    pollTimer = null;
    const snapshot = lastSnapshot;
    const started = generation;
    const token = {};
    inFlight = token;
    loading = true;
    background = inBackground;
    if (!inBackground) for (const entry of Object.values(cache)) entry.stale = true;
    const at = now();
    for (const key of keys) lastRead.set(key, at);
    if (inBackground) showBackgroundRead(ui);
    else render();
    const current = () => !disposed && generation === started && same(snapshotNow(), snapshot);
    const readKey = async (key) => {
      if (!current()) throw new Error('cockpit_context_changed');
      if (!visible()) throw new Error('cockpit_not_visible');
      return readOverviewData(api, key, snapshot.practice);
    };
    token.promise = Promise.allSettled(keys.map(readKey)).then((results) => {
      const hidden = results.some((result) => result.status === 'rejected' && result.reason?.message === 'cockpit_not_visible');
      if (!guard() || generation !== started || lastSnapshot !== snapshot || hidden) return;
      storeResults(cache, keys, results);
      loadedOnce = true;
    }).finally(() => {
      if (inFlight !== token) return;
      inFlight = null;
      loading = false;
      background = false;
      if (same(snapshotNow(), snapshot)) render();
      if (refreshRequested) {
        refreshRequested = false;
        refreshLive(true);
      } else {
        schedulePoll();
      }
    });
    return token.promise;
  }

  async function load() {
    if (!guard() || !visible()) return;
    if (inFlight) {
      const snapshot = lastSnapshot;
      await inFlight.promise;
      if (same(snapshotNow(), snapshot)) await load();
      return;
    }
    await read(overviewReadKeys(lastSnapshot.practice), false);
  }

  function refreshLive(force = false) {
    if (!guard() || !visible()) return;
    if (inFlight) {
      if (force && loadedOnce) refreshRequested = true;
      return;
    }
    if (!loadedOnce) {
      load();
      return;
    }
    const at = now();
    const due = overviewReadKeys(lastSnapshot.practice).filter((key) => (key === 'statistics' && force)
      || !lastRead.has(key) || at - lastRead.get(key) >= maxAge(key));
    if (due.length) read(due, true);
    else schedulePoll();
  }

  function schedulePoll() {
    clearTimeout(pollTimer);
    pollTimer = null;
    if (!disposed && visible() && eligible(lastSnapshot)) pollTimer = setTimeout(() => refreshLive(false), POLL_MS);
  }

  // ---- render ----------------------------------------------------------------------------------

  function openTarget(event) {
    event.preventDefault();
    if (!guard()) return;
    const { view: target, tab } = event.currentTarget.dataset;
    if (showView(target) === false) return;
    if (tab) document.querySelector(`[data-settings-tab="${CSS.escape(tab)}"]`)?.click();
  }

  // The channels of the automatic sending; checks made before a just-finished setup do not count.
  function readinessChannels(snapshot, duringForegroundRead) {
    const entry = cache.runtime;
    const stale = Boolean(entry?.stale || entry?.error || duringForegroundRead);
    return dispatchReadiness(entry?.value ?? null, { now: now(), stale, notBefore: snapshot?.actor ? completedAt() : null });
  }

  function renderWorker() {
    clearTimeout(workerTimer);
    workerTimer = null;
    const value = cache.runtime?.value ?? null;
    const channels = readinessChannels(lastSnapshot, loading && !background);
    renderDispatchReadiness(ui.chips, channels);
    shownReady = channels.filter((channel) => channel.tone === 'ready').map((channel) => channel.key);
    ui.workerDetails.replaceChildren(...workerDetailLines(value, channels, link));
    const readiness = value?.readiness;
    const delay = dispatchExpiryDelay([readiness?.checkedAt, readiness?.sms?.checkedAt, readiness?.email?.checkedAt], now());
    if (delay !== null && !document.hidden) {
      workerTimer = setTimeout(() => {
        if (guard()) renderWorker();
      }, delay);
    }
  }

  // Why `key` is not read for the practice in view, in the shell's words; null when it is read or
  // nothing can be read yet.
  function withheldText(snapshot, key) {
    const capability = eligible(snapshot) ? overviewWithheldCapability(snapshot.practice, key) : null;
    return capability ? practiceCapabilityReason(capability, REMINDERS_LABEL) : null;
  }

  function render() {
    const snapshot = lastSnapshot;
    const canRead = eligible(snapshot);
    renderStatus(ui, canRead, { loading, background, loadedOnce, cache });

    const setup = setupEntry(api, snapshot, now);
    const presentation = canRead ? overviewPresentation({ statistics: cache.statistics, setup }) : { mode: 'metrics', steps: [] };
    host.dataset.presentation = presentation.mode;
    ui.welcome.hidden = presentation.mode === 'metrics';
    renderCallout(ui.callout, cache, snapshot, setup, presentation.mode);
    renderWelcome(presentation, () => overviewFirstSteps({ channels: readinessChannels(snapshot, false), rules: cache.rules }));
    renderWallet(ui, cache.wallet);
    renderCards(ui, cache.statistics);
    renderNotices(cache.statistics);
    renderTrend(cache.statistics);
    renderRules(ui.rulesBlock, cache.rules, withheldText(snapshot, 'rules'));
    renderDelivery(ui.deliveryContent, cache.statistics);
    renderWorker();
    renderOutlook(cache, () => readinessChannels(lastSnapshot, false), withheldText(snapshot, 'outlook'));
    renderFooter(ui.footer, cache.statistics);
  }

  // ---- lifecycle -------------------------------------------------------------------------------

  function readyChannelLost() {
    if (!shownReady.length) return false;
    const channels = readinessChannels(lastSnapshot, false);
    return shownReady.some((key) => channels.find((channel) => channel.key === key)?.state !== 'ready');
  }

  const frames = frameLoop(() => {
    if (guard()) {
      if (!loadedOnce && !inFlight) load();
      if (!loading && readyChannelLost()) renderWorker();
    }
  }, () => !disposed && visible());

  let wasVisible = false;
  function viewChanged() {
    const shown = visible();
    if (shown && !wasVisible) {
      guard();
      if (lastSnapshot.practice?.siteRequired === true) lastRead.delete('wallet');
      refreshLive(true);
      frames.start();
    } else if (shown) {
      if (!loadedOnce) load();
    } else {
      clearTimeout(pollTimer);
      pollTimer = null;
    }
    wasVisible = shown;
  }

  function connectionArrived(next) {
    connection = next;
    const snapshot = snapshotNow();
    if (same(snapshot, lastSnapshot)) {
      if (!loadedOnce && !inFlight) load();
    } else {
      invalidate(snapshot);
      load();
    }
  }

  const stopWatching = watchCockpit(view, reloadButton, api, {
    viewChanged,
    bodyClass: () => {
      const before = generation;
      guard();
      if (generation !== before) load();
    },
    visibility: () => {
      frames.stop();
      guard();
      clearTimers();
      if (!visible()) return;
      renderWorker();
      refreshLive(true);
      frames.start();
    },
    forcedRefresh: () => refreshLive(true),
    practiceStart: () => {
      guard();
      render();
    },
    dispatchChanged: (event) => {
      if (!guard() || event.detail?.groupId !== lastSnapshot.actor?.groupId) return;
      lastRead.delete('runtime');
      refreshLive(true);
    },
    reload: () => {
      if (guard()) load();
    },
    connectionArrived,
    readyFailed: () => invalidate(),
    disposed: () => disposed,
  });

  function dispose() {
    if (disposed) return;
    disposed = true;
    clearTimers();
    frames.stop();
    stopWatching();
    invalidate();
    host.replaceChildren();
  }
  window.addEventListener('pagehide', dispose, { once: true });

  invalidate();
  viewChanged();
  return Object.freeze({ load, invalidate: () => invalidate(), dispose });
}

// The overview mounts without the page API as well: it then shows its own state for that.
mountView(['overview-view'], (view, api) => mountCockpit({ view, api }), { needsApi: false });
