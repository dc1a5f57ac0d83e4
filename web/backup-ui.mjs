// The panel "Sicherung & Wiederherstellung" in the settings category "Sicherungen": the state of
// the practice server's backups, creating one, and restoring one after the server inspected it
// and the user typed the confirmation word. The server makes, keeps, inspects and restores the
// backups; the panel only asks and shows. The summary rules and the formatting are plain
// functions that load without a page.
import { button, element } from './dom-element.mjs';
import { practiceCapability, practiceCapabilityReason } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATHS = Object.freeze({
  status: '/v1/t2med/backups/status',
  create: '/v1/t2med/backups/create',
  inspect: '/v1/t2med/backups/inspect',
  restore: '/v1/t2med/backups/restore',
});
export const RESTORE_WORD = 'WIEDERHERSTELLEN';
const REFRESH_INTERVAL_MS = 30_000;
const FEATURE_LABEL = 'Sicherung und Wiederherstellung';

const TEXTS = Object.freeze({
  noConnection: 'Sicherung ist ohne Serververbindung nicht verfügbar.',
  loading: 'Sicherungsstatus wird geladen …',
  notManageable: 'Die Sicherungsverwaltung ist für diese Sitzung nicht verfügbar. Bitte wenden Sie sich an Ihren ' +
    'Administrator.',
  loadFailed: 'Sicherung nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  ready: 'Bereit · kein Sicherungspasswort erforderlich.',
  creating: 'Sicherung wird erstellt und geprüft …',
  inspecting: 'Sicherung wird geprüft …',
  inspected: 'Sicherung ist lesbar und gehört zu dieser T2med-Installation.',
  passwordNeeded: 'Diese ältere Sicherung ist noch verschlüsselt. Bitte das damalige Passwort eingeben und erneut ' +
    'prüfen. Neue Sicherungen benötigen kein Passwort.',
  restoring: 'Wiederherstellung läuft …',
  unclearRestore: ' Bei unklarem Ergebnis zuerst neu anmelden und Einstellungen prüfen.',
  // A reply without `restored` true is no success: the user must not take it for one.
  notRestored: 'Wiederherstellung nicht bestätigt.',
});

const VAULT_SENTENCES = Object.freeze({
  scope_changed: 'Die Praxiszuordnung hat sich geändert. Vor weiteren Vollsicherungen muss die Servereinrichtung ' +
    'dafür geprüft werden.',
  access_required: 'Für die zentrale Schlüsselsicherung bitte die Praxiszuordnung prüfen.',
  not_enabled: 'Die zentrale Schlüsselsicherung ist auf dem Lizenzserver noch nicht eingerichtet.',
  pending: 'Die zentrale Schlüsselsicherung wird vorbereitet.',
});

const timeFormat = new Intl.DateTimeFormat('de-DE', { dateStyle: 'short', timeStyle: 'medium' });

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// An ISO 8601 time in the workstation's local time, or "—" without one.
export function backupTime(value) {
  if (typeof value !== 'string' || value === '') return '—';
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? '—' : timeFormat.format(date);
}

// Whole kilobytes, rounded up, at least one.
export function backupSizeKb(bytes) {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return '—';
  return String(Math.max(1, Math.ceil(bytes / 1024)));
}

export function backupEntryLabel(backup) {
  return `${backupTime(backup?.createdAt)} · ${backupSizeKb(backup?.sizeBytes)} KB`;
}

function badgeOf(status) {
  const attempt = isObject(status.lastAttempt) ? status.lastAttempt : null;
  const success = isObject(status.lastSuccess) ? status.lastSuccess : null;
  const backups = Array.isArray(status.backups) ? status.backups : [];
  if (status.automatic?.running === true || attempt?.status === 'running') {
    return { badge: 'Läuft', state: 'running', tone: 'info',
      time: attempt?.status === 'running' ? backupTime(attempt.startedAt) : '' };
  }
  if (attempt?.status === 'failed') {
    return { badge: 'Fehlgeschlagen', state: 'failed', tone: 'error',
      time: backupTime(attempt.finishedAt ?? attempt.startedAt) };
  }
  if (success) {
    return success.available === false
      ? { badge: 'Datei fehlt', state: 'failed', tone: 'error', time: backupTime(success.finishedAt) }
      : { badge: 'Erfolgreich', state: 'success', tone: 'ready', time: backupTime(success.finishedAt) };
  }
  if (backups.length > 0) {
    return { badge: 'Vorhanden', state: 'neutral', tone: 'neutral', time: backupTime(backups[0]?.createdAt) };
  }
  return { badge: 'Noch keine Sicherung', state: 'neutral', tone: 'neutral', time: '' };
}

function detailOf(status) {
  const success = isObject(status.lastSuccess) ? status.lastSuccess : null;
  if (status.lastAttempt?.status === 'failed') {
    return `Letzte erfolgreiche Sicherung: ${backupTime(success?.finishedAt)}. Bitte Serververbindung und freien ` +
      'Speicher prüfen.';
  }
  if (success?.available === false) {
    return 'Die zuletzt erstellte Datei ist im Serverordner nicht mehr vorhanden. Bitte eine neue Sicherung erstellen.';
  }
  if (success) {
    const kind = success.kind === 'automatic' ? 'automatisch' : success.kind === 'safety' ? 'Rückfallsicherung' : 'manuell';
    return `Geprüft · ${kind}`;
  }
  if (Array.isArray(status.backups) && status.backups.length > 0) {
    return 'Vorhandene Datei · vor Wiederherstellung prüfen.';
  }
  return 'Die erste Sicherung wird nach dem Dienststart automatisch erstellt.';
}

// The next time is the server's `nextAt` as given: the server runs the schedule and knows it.
function scheduleOf(automatic) {
  if (automatic?.enabled !== true) {
    return 'Automatische Sicherung: Status nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.';
  }
  const zone = automatic.timeZone ? ` · ${automatic.timeZone}` : '';
  let prefix = 'Nächste Sicherung: ';
  if (automatic.lastError === 'server_busy') prefix = 'Server beschäftigt · erneuter Versuch: ';
  else if (automatic.pending === true) prefix = 'Nächster Versuch: ';
  return `Automatisch jede Nacht um ${automatic.time} Uhr (Serverzeit${zone}). ${prefix}${backupTime(automatic.nextAt)}.`;
}

function fullBackupOf(status) {
  if (status.fullSnapshotEnabled !== true) return null;
  const snapshot = status.lastSuccess?.fullSnapshot;
  const first = isObject(snapshot)
    ? `Vollständige verschlüsselte Betriebssicherung: ${snapshot.name} · ` +
      `${snapshot.available === false ? 'Datei fehlt' : backupTime(snapshot.createdAt)}. `
    : 'Zusätzlich wird eine vollständige verschlüsselte Betriebssicherung erstellt. ';
  const vault = status.recoveryVault;
  const vaultSentence = vault?.state === 'protected'
    ? `Schlüssel zentral gesichert (${backupTime(vault.confirmedAt)}). Bei einer Wiederherstellung wird der ` +
      'Schlüssel automatisch über die T2med-Praxiszuordnung abgerufen.'
    : (Object.hasOwn(VAULT_SENTENCES, vault?.state ?? '') ? VAULT_SENTENCES[vault.state]
      : 'Die zentrale Schlüsselsicherung ist derzeit nicht bestätigt.');
  return `${first}${vaultSentence} Für eine vollständige Wiederherstellung die Serververwaltung verwenden. Die ` +
    'Sicherungsdatei zusätzlich in Ihrer geschützten Praxissicherung aufbewahren.';
}

// What the summary shows for a backup status; `full` is null when the full-backup line is hidden.
export function backupSummary(status) {
  const given = isObject(status) ? status : {};
  return { ...badgeOf(given), detail: detailOf(given), schedule: scheduleOf(given.automatic), full: fullBackupOf(given) };
}

export function inspectionLine(inspection) {
  return `Geprüft: ${backupTime(inspection?.createdAt)} · ${inspection?.records} Einträge. Bestehende Einstellungen ` +
    'des gesamten Praxisservers werden ersetzt, auch für andere Praxen. Neuere Versandnachweise bleiben erhalten. ' +
    'Erinnerungen werden deaktiviert. Alle Benutzer müssen sich neu anmelden. Vorher wird automatisch eine ' +
    'Rückfallsicherung erstellt.';
}

export function createMessage(reply) {
  const kept = `${reply?.name}. Für Schutz vor Serverausfall zusätzlich in Ihrer geschützten Praxissicherung aufbewahren.`;
  return isObject(reply?.fullSnapshot)
    ? `Vollständige verschlüsselte Betriebssicherung erstellt und geprüft: ${reply.fullSnapshot.name}. ` +
      `Portabler Export: ${kept}`
    : `Sicherung erstellt und geprüft: ${kept}`;
}

// A rejection as the request gave it: the native side's string, or the page's error code.
const errorText = (error) => (typeof error === 'string' ? error : String(error?.message ?? error));

// ---- the panel ---------------------------------------------------------------------------------

function field(className, labelText, control) {
  const label = element('label', className);
  label.append(element('span', null, labelText), control);
  return label;
}

function buildPanel() {
  const section = element('section', 'backup-settings');
  const heading = element('div', 'backup-heading');
  heading.append(pageGlobals.heroicon()('shield-check'), element('h3', null, 'Sicherung & Wiederherstellung'));
  const intro = element('p', 'ui-supporting',
    'Einstellungen, Vorlagen und SMS-Verlauf mit einem Klick auf dem Praxisserver sichern.');
  const status = element('p', 'backup-status');
  status.id = 'backup-status';
  status.setAttribute('role', 'status');
  const adminHint = element('p', 'ui-supporting', 'In der Ordalo Serververwaltung können berechtigte Personen ' +
    'Sicherungen erstellen, prüfen und wiederherstellen.');

  const summary = element('div', 'backup-summary');
  summary.setAttribute('role', 'status');
  const badge = element('span', 'ui-status');
  const time = element('span', 'backup-summary-time');
  const detail = element('p', 'backup-summary-detail');
  const schedule = element('p', 'backup-summary-schedule');
  const head = element('div', 'backup-summary-head');
  head.append(element('strong', null, 'Letzte Sicherung'), badge, time);
  summary.append(head, detail, schedule);

  const storageWarning = element('p', 'ui-notice', 'Die Sicherungsdatei ist nicht verschlüsselt und enthält ' +
    'Patientendaten und SMS-Texte. Nur im geschützten Serverordner oder in Ihrer geschützten Praxissicherung ' +
    'aufbewahren.');
  storageWarning.dataset.tone = 'warning';
  const fullLine = element('p', 'ui-supporting backup-full');

  const actions = element('div', 'backup-actions');
  const create = pageGlobals.actionButtons().actionButton('create', { label: 'Sicherung erstellen', variant: 'primary' });
  const reload = pageGlobals.actionButtons().actionButton('refresh', {
    label: 'Neu laden', variant: 'secondary', ariaLabel: 'Sicherungen neu laden',
  });
  actions.append(create, reload);
  const location = element('p', 'ui-supporting backup-location');

  const restore = element('details', 'backup-restore');
  const disclosure = element('summary', null, 'Sicherung wiederherstellen');
  const select = element('select');
  select.setAttribute('aria-label', 'Sicherung auf dem Praxisserver');
  const password = element('input');
  password.type = 'password';
  password.autocomplete = 'off';
  password.maxLength = 256;
  password.setAttribute('aria-label', 'Passwort der älteren Sicherung');
  const passwordField = field('backup-field', 'Nur für diese ältere, verschlüsselte Sicherung: Passwort eingeben',
    password);
  const inspect = button('Sicherung prüfen', 'ghost-button');
  const inspection = element('p', 'backup-inspection');
  const confirmation = element('input');
  confirmation.type = 'text';
  confirmation.autocomplete = 'off';
  confirmation.spellcheck = false;
  confirmation.placeholder = RESTORE_WORD;
  confirmation.setAttribute('aria-label', 'Wiederherstellung bestätigen');
  const confirmationField = field('backup-field', `Zur Bestätigung ${RESTORE_WORD} eingeben`, confirmation);
  const restoreButton = button('Wiederherstellen', 'ghost-button', 'danger');
  const restoreBody = element('div', 'backup-restore-body');
  restore.append(disclosure, restoreBody);
  restoreBody.append(
    element('p', 'ui-supporting', 'Für einen Umzug: Sicherungsdatei in den unten genannten Ordner des neuen Servers ' +
      'kopieren und „Neu laden“ wählen. T2med-Lizenz und KV-Gruppen müssen übereinstimmen.'),
    field('backup-field', 'Sicherung auf diesem Server', select),
    passwordField,
    inspect,
    inspection,
    confirmationField,
    restoreButton,
  );
  for (const control of [create, reload, disclosure, select, inspect, restoreButton]) {
    control.setAttribute('aria-describedby', 'backup-status');
  }

  section.append(heading, intro, status, adminHint, summary, storageWarning, fullLine, actions, location, restore);
  return {
    section, intro, status, adminHint, summary, badge, time, detail, schedule, storageWarning, fullLine, actions,
    create, reload, location, restore, select, password, passwordField, inspect, inspection, confirmation,
    confirmationField, restoreButton,
  };
}

export function mountBackups({ root, api }) {
  const view = buildPanel();
  let status = null;
  let owner = null;
  let busy = false;
  let inspected = null;
  let passwordNeeded = false;
  let generation = 0;
  let refreshing = false;

  const capability = () => practiceCapability(api, 'backup');
  const canRequest = () => api.native === true && Boolean(api.actor) && capability().state === 'available';
  const canManage = () => canRequest() && status !== null && owner === api.actor && status.canManage === true &&
    status.storage === 'sqlite';
  const currentFor = (asked, actor) => () => asked === generation && actor === api.actor && canRequest();
  const settingsHidden = () => {
    const settings = document.getElementById('settings-view');
    return !settings || settings.getClientRects().length === 0;
  };

  function showSummary(summary) {
    view.badge.textContent = summary.badge;
    view.badge.dataset.tone = summary.tone;
    view.badge.dataset.state = summary.state;
    view.time.textContent = summary.time;
    view.detail.textContent = summary.detail;
    view.schedule.textContent = summary.schedule;
    view.fullLine.textContent = summary.full ?? '';
  }
  const clearSummary = () => showSummary({
    badge: 'Status nicht verfügbar', tone: 'neutral', state: 'neutral', time: '', detail: '', schedule: '', full: null,
  });

  const restoreAllowed = (manage) => !busy && manage && inspected !== null && view.confirmation.value === RESTORE_WORD;

  function render(message) {
    const manage = canManage();
    for (const part of [view.intro, view.summary, view.storageWarning, view.actions, view.location, view.restore]) {
      part.hidden = !manage;
    }
    view.adminHint.hidden = manage || busy;
    view.fullLine.hidden = !(manage && status?.fullSnapshotEnabled === true);
    view.passwordField.hidden = !(manage && passwordNeeded);
    view.confirmationField.hidden = !(manage && inspected !== null);
    for (const control of [view.create, view.reload]) {
      control.disabled = busy;
      control.setAttribute('aria-disabled', String(busy || !manage));
    }
    for (const control of [view.select, view.password, view.confirmation]) control.disabled = busy || !manage;
    view.inspect.disabled = !(!busy && manage && view.select.value !== '' &&
      (!passwordNeeded || view.password.value !== ''));
    view.restoreButton.disabled = !restoreAllowed(manage);
    view.location.textContent = `Serverordner: ${status?.directory ?? '—'}`;
    view.section.setAttribute('aria-busy', String(busy));
    const reason = capability().reason;
    if (reason) view.status.textContent = practiceCapabilityReason(capability(), FEATURE_LABEL);
    else if (message !== undefined) view.status.textContent = message;
  }

  function discardInspection() {
    inspected = null;
    view.inspection.textContent = '';
    view.confirmation.value = '';
  }
  function forgetPassword() {
    view.password.value = '';
    passwordNeeded = false;
  }

  function fillSelection(backups) {
    view.select.replaceChildren(...(Array.isArray(backups) ? backups : []).filter(isObject).map((backup) => {
      const option = element('option', null, backupEntryLabel(backup));
      option.value = String(backup.id ?? '');
      option.title = String(backup.name ?? '');
      return option;
    }));
  }

  function accept(reply, actor, message) {
    status = isObject(reply) ? reply : {};
    owner = actor;
    if (!canManage()) {
      render(TEXTS.notManageable);
      return;
    }
    showSummary(backupSummary(status));
    fillSelection(status.backups);
    render(message ?? TEXTS.ready);
  }

  async function fullLoad(finalMessage) {
    generation += 1;
    const actor = api.actor;
    const current = currentFor(generation, actor);
    status = null;
    owner = null;
    discardInspection();
    forgetPassword();
    view.select.replaceChildren();
    clearSummary();
    if (!canRequest()) {
      render(TEXTS.noConnection);
      return;
    }
    render(TEXTS.loading);
    try {
      const reply = await api.request(PATHS.status);
      if (current()) accept(reply, actor, finalMessage);
    } catch {
      if (current()) render(TEXTS.loadFailed);
    }
  }

  async function create() {
    if (view.create.disabled || !canManage()) return;
    const current = currentFor(generation, api.actor);
    busy = true;
    render(TEXTS.creating);
    try {
      const reply = await api.request(PATHS.create, {});
      if (current()) fullLoad(createMessage(reply));
    } catch (error) {
      if (current()) render(errorText(error));
    } finally {
      busy = false;
      render();
    }
  }

  async function inspect() {
    if (view.inspect.disabled || !canManage()) return;
    const current = currentFor(generation, api.actor);
    const id = view.select.value;
    discardInspection();
    busy = true;
    render(TEXTS.inspecting);
    try {
      const reply = await api.request(PATHS.inspect, passwordNeeded ? { id, password: view.password.value } : { id });
      if (!current() || !canManage() || view.select.value !== id) return;
      inspected = isObject(reply) ? reply : {};
      view.inspection.textContent = inspectionLine(inspected);
      render(TEXTS.inspected);
    } catch (error) {
      if (!current()) return;
      const text = errorText(error);
      if (text.includes('backup_legacy_password_required')) {
        passwordNeeded = true;
        render(TEXTS.passwordNeeded);
      } else {
        view.password.value = '';
        render(text);
      }
    } finally {
      busy = false;
      render();
    }
  }

  async function restore() {
    if (view.restoreButton.disabled || !canManage()) return;
    const current = currentFor(generation, api.actor);
    const chosen = inspected;
    let confirmed = false;
    try {
      confirmed = await pageGlobals.dialogs().confirm({
        title: 'Sicherung wiederherstellen?',
        message: 'Die geprüfte Ordalo-Sicherung ersetzt die Einstellungen des gesamten Praxisservers.',
        note: 'T2med-Datenbank und Stripe-Abrechnung bleiben unverändert. Alle Ordalo-Benutzer werden abgemeldet. ' +
          'Vorher wird eine Rückfallsicherung erstellt.',
        confirmLabel: 'Wiederherstellen',
      });
    } catch {
      confirmed = false;
    }
    if (confirmed !== true || !current() || !canManage() || inspected !== chosen || !restoreAllowed(true)) return;
    busy = true;
    render(TEXTS.restoring);
    const request = {
      id: chosen.id,
      ...(passwordNeeded ? { password: view.password.value } : {}),
      fingerprint: chosen.fingerprint,
      confirmation: view.confirmation.value,
    };
    let restored = null;
    try {
      const reply = await api.request(PATHS.restore, request);
      if (!current()) return;
      view.password.value = '';
      discardInspection();
      if (reply?.restored === true) restored = reply;
      else render(TEXTS.notRestored + TEXTS.unclearRestore);
    } catch (error) {
      if (!current()) return;
      view.password.value = '';
      discardInspection();
      render(errorText(error) + TEXTS.unclearRestore);
    } finally {
      busy = false;
      render();
    }
    if (restored === null) return;
    try {
      await pageGlobals.dialogs().alert({
        title: 'Sicherung wiederhergestellt',
        message: 'Erinnerungen sind deaktiviert. Bitte erneut anmelden und Einstellungen prüfen.',
        note: `Rückfallsicherung: ${restored.safetyBackup}`,
        confirmLabel: 'Zur Anmeldung',
      });
    } catch {
      // Every session on the server has ended either way: the login page is the way on.
    }
    if (current()) window.location.replace('./login.html');
  }

  // The summary follows the server while the settings are on screen; the rest stays as loaded.
  async function refresh() {
    if (refreshing || busy || !canRequest() || document.hidden || settingsHidden()) return;
    refreshing = true;
    const actor = api.actor;
    const current = currentFor(generation, actor);
    try {
      const reply = await api.request(PATHS.status);
      if (!current()) return;
      if (reply?.canManage === true && reply.storage === 'sqlite') {
        if (canManage()) showSummary(backupSummary(reply));
        else accept(reply, actor);
        return;
      }
      status = null;
      view.select.replaceChildren();
      forgetPassword();
      discardInspection();
      clearSummary();
      render(TEXTS.notManageable);
    } catch {
      if (!current()) return;
      view.badge.textContent = 'Status nicht verfügbar';
      view.badge.dataset.state = 'failed';
      view.badge.dataset.tone = 'error';
      view.detail.textContent = 'Anzeige möglicherweise veraltet. Verbindung prüfen und neu laden.';
    } finally {
      refreshing = false;
    }
  }

  view.create.addEventListener('click', create);
  view.reload.addEventListener('click', () => {
    if (canManage()) fullLoad();
  });
  view.select.addEventListener('change', () => {
    forgetPassword();
    discardInspection();
    render();
  });
  view.password.addEventListener('input', () => {
    discardInspection();
    render();
  });
  view.confirmation.addEventListener('input', () => render());
  view.inspect.addEventListener('click', inspect);
  view.restoreButton.addEventListener('click', restore);

  root.append(view.section);
  clearSummary();
  render(TEXTS.noConnection);
  setInterval(refresh, REFRESH_INTERVAL_MS);
  document.addEventListener('visibilitychange', refresh);
  Promise.resolve(api.ready).then(() => fullLoad(), () => {});
  api.onConnection?.(() => fullLoad());
}

mountView(['backup-settings', 'settings-view'], (root, api) => mountBackups({ root, api }));
