// Readiness of the automatic e-mail and SMS dispatcher: turns the server's status record into one
// status per channel, says how long a server check counts as current, gives the German text of
// every reason code, renders the channel chips with their detail pop-ups, and remembers a
// just-finished practice setup so that checks made before it are not taken as final.
// Nothing here touches the page at import; the chips take their document from their container.

export const READINESS_MAX_AGE = 120000;

const CHANNELS = Object.freeze(['email', 'sms']);
const CHANNEL_TITLES = Object.freeze({ email: 'Automatische E-Mail', sms: 'Automatische SMS' });
const CHANNEL_CHIP_NAMES = Object.freeze({ email: 'E-Mail', sms: 'SMS' });
const STATE_LABELS = Object.freeze({
  ready: 'Bereit',
  paused: 'Ausgeschaltet',
  blocked: 'Blockiert',
  unknown: 'Status prüfen',
});
const STATE_TONES = Object.freeze({ ready: 'ready', paused: 'neutral', blocked: 'warning', unknown: 'neutral' });

const REASON_TABLE = [
  [['production_source_unverified', 'production_source_mismatch', 'source_release_unverified'], 'Freigabe der Termindaten fehlt. Bitte Status prüfen.'],
  [['production_dispatch_unauthorized', 'dispatch_not_authorized'], 'Versandfreigabe nicht bestätigt. Bitte Status prüfen lassen.'],
  [['dispatch_status_unavailable'], 'Status nicht bestätigt. Bitte Verbindung und Status prüfen.'],
  [['dispatch_status_changed'], 'Status nicht bestätigt. Bitte Status erneut prüfen.'],
  [['practice_scope_unverified'], 'Die Betriebsstätte konnte für den Versand nicht bestätigt werden.'],
  [['appointment_mapping_unavailable'], 'Ordnen Sie die Termintypen dieser Betriebsstätte zu.'],
  [['appointment_site_unverified'], 'Die Termine lassen sich im T2med-Kalender keiner eindeutigen Betriebsstätte zuordnen.'],
  [['server_update_required'], 'Für den Automatikstatus dieser Betriebsstätte ist ein Serverupdate erforderlich.'],
  [['dispatch_starting'], 'Die Versandbereitschaft wird geprüft.'],
  [['mail_settings_required'], 'E-Mail-Einstellungen fehlen. Bitte Versandweg und Absender prüfen.'],
  [['mail_password_required'], 'Passwort für den Mailserver fehlt. Bitte E-Mail-Einstellungen prüfen.'],
  [['mail_reply_to_required'], 'Antwortadresse fehlt. Bitte E-Mail-Einstellungen prüfen.'],
  [['mail_not_reserved'], 'E-Mail-Adresse nicht registriert. Bitte Registrierung in den E-Mail-Einstellungen prüfen.'],
  [['mail_not_enabled'], 'E-Mail-Adresse nicht freigegeben. Bitte Registrierung in den E-Mail-Einstellungen prüfen.'],
  [['mail_cloud_unavailable'], 'E-Mail-Verbindung nicht erreichbar. Bitte Verbindung und Status prüfen.'],
  [['production_credential_unavailable', 'production_credential_invalid'], 'Praxiszugang nicht bestätigt. Bitte bestehenden Zugang prüfen lassen.'],
  [['production_grant_invalid', 'production_grant_not_ready'], 'Versandfreigabe nicht bestätigt. Bitte bestehende Freigabe prüfen lassen.'],
  [['production_grant_requires_review'], 'Versandfreigabe muss geprüft werden. Bitte bestehenden Vorgang prüfen lassen.'],
  [['production_outcome_unknown'], 'Versandfreigabe unklar. Bitte bestehenden Vorgang prüfen lassen; keine neue Freigabe anfordern.'],
  [['mail_rate_limited'], 'E-Mail-Anfragen sind vorübergehend begrenzt. Bitte Status später prüfen.'],
  [['mail_prefix_taken'], 'E-Mail-Adresse bereits vergeben. Bitte Registrierung in den E-Mail-Einstellungen prüfen.'],
  [['mail_login_required'], 'Anmeldung für den Mailserver fehlt. Bitte E-Mail-Einstellungen prüfen.'],
  [['wallet_insufficient_balance', 'insufficient_balance'], 'SMS-Guthaben reicht nicht aus. Bitte Abo & Guthaben prüfen.'],
  [['wallet_payment_blocked'], 'Zahlungsstatus blockiert den Versand. Bitte Abo & Guthaben prüfen.'],
  [['production_dispatch_disabled'], 'Automatischer Versand ist ausgeschaltet.'],
  [['sms_dispatch_paused'], 'SMS-Versand ist in den SMS-Einstellungen ausgeschaltet.'],
  [['production_avv_required'], 'Die aktuelle Datenschutzvereinbarung fehlt. Bitte unter Abo & Guthaben prüfen.'],
  [['production_access_unavailable'], 'Praxiszugang nicht erreichbar. Bitte Verbindung und Praxiszugang prüfen.'],
  [['production_account_unavailable'], 'Das Versandkonto fehlt. Bitte Praxiszuordnung prüfen lassen.'],
  [['sms_sender_required'], 'SMS-Absender fehlt. Bitte in den SMS-Einstellungen prüfen.'],
  [['authorization_or_balance'], 'Versandfreigabe oder Guthaben nicht bestätigt. Bitte Status prüfen.'],
  [['mail_context_changed'], 'Der E-Mail-Versandweg hat sich geändert. Bitte E-Mail-Einstellungen und Status prüfen.'],
  [['mail_sender_required'], 'E-Mail-Absender fehlt. Bitte E-Mail-Einstellungen prüfen.'],
  [['mail_not_configured'], 'E-Mail-Versandweg fehlt. Bitte E-Mail-Einstellungen prüfen.'],
  [['mail_prefix_inactive'], 'Die E-Mail-Adresse ist abgemeldet. Bitte E-Mail-Einstellungen prüfen.'],
  [['mail_prefix_required'], 'Die E-Mail-Adresse fehlt. Bitte E-Mail-Einstellungen prüfen.'],
];
const REASON_TEXTS = new Map(REASON_TABLE.flatMap(([codes, text]) => codes.map((code) => [code, text])));
const UNCONFIRMED_TEXT = 'Voraussetzungen nicht bestätigt. Bitte Status prüfen lassen.';

const MISSING_CHECK_TEXT = 'Aktuelle Prüfung fehlt. Bitte Status prüfen.';
const STALE_TEXT = 'Status veraltet oder nicht verfügbar. Bitte Status prüfen.';
const CHANNEL_OFF_TEXT = 'Dieser automatische Versandkanal ist ausgeschaltet.';
const READY_TEXT = 'Versandfreigabe aktuell bestätigt. Empfänger und Zustimmung werden vor jeder Nachricht geprüft.';
const OUTDATED_CHECK_TEXT = 'Die letzte Serverprüfung ist veraltet. Bitte Status prüfen.';
const DISPATCH_OFF_TEXT = 'Automatischer Versand ist ausgeschaltet.';

const SETUP_MARK_KEY = 'ordalo-setup-completed';
const SETUP_MARK_MAX_AGE = 900000;

// Detail pop-ups keep this distance from the window's edges and from their chip.
const VIEWPORT_MARGIN = 12;
const DETAIL_GAP = 8;

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isCode = (value) => typeof value === 'string' && value !== '';

// Date, `T`, time with seconds, optional fraction, then `Z` or an offset written +hh:mm or +hhmm.
const TIME_STAMP = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:Z|([+-])(\d{2}):?(\d{2}))$/;

// Milliseconds since the epoch of a time stamp, or null when it is none or names no real time
// (31 February, hour 24, an offset beyond 23:59).
function checkTime(value) {
  const match = typeof value === 'string' ? TIME_STAMP.exec(value) : null;
  if (!match) return null;
  const [year, month, day, hour, minute, second] = match.slice(1, 7).map(Number);
  const milliseconds = Number((match[7] ?? '').padEnd(3, '0').slice(0, 3));
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, milliseconds);
  const real = date.getUTCFullYear() === year && date.getUTCMonth() === month - 1
    && date.getUTCDate() === day && date.getUTCHours() === hour
    && date.getUTCMinutes() === minute && date.getUTCSeconds() === second;
  if (!real) return null;
  if (match[8] === undefined) return date.getTime();
  const offsetHours = Number(match[9]);
  const offsetMinutes = Number(match[10]);
  if (offsetHours > 23 || offsetMinutes > 59) return null;
  const offset = (offsetHours * 60 + offsetMinutes) * 60000;
  return date.getTime() - (match[8] === '+' ? offset : -offset);
}

// A check counts as current from its time until READINESS_MAX_AGE later; never before it.
const isCurrent = (time, now) => time !== null && now - time >= 0 && now - time <= READINESS_MAX_AGE;

export function dispatchReason(code) {
  return REASON_TEXTS.get(code) ?? UNCONFIRMED_TEXT;
}

export function dispatchChannelStatus(channel, state, text, checkedAt = null) {
  const known = Object.hasOwn(STATE_LABELS, state) ? state : 'unknown';
  return {
    key: channel,
    title: CHANNEL_TITLES[channel],
    state: known,
    label: STATE_LABELS[known],
    text,
    tone: STATE_TONES[known],
    checkedAt,
  };
}

// The dispatcher's own flags, read when the record does not come from a verified site status.
function dispatcherRunning(record) {
  return record.automaticDelivery === true && record.mode === 'enabled'
    && record.configured === true && record.initialized === true
    && record.managerStopped === false && record.stopped !== true
    && !record.managerError && !record.workerError && !record.lastError;
}

function channelReadiness(record, channel, { now, stale, notBefore }) {
  const readiness = isRecord(record.readiness) ? record.readiness : null;
  const entry = readiness && isRecord(readiness[channel]) ? readiness[channel] : {};
  const overallTime = checkTime(readiness?.checkedAt);
  const channelTime = checkTime(entry.checkedAt);
  const siteReason = isCode(record.siteReason) ? record.siteReason : null;
  const siteEvidence = record.siteEvidence === true;
  const superseded = (time) => typeof notBefore === 'number' && time < notBefore;
  const bothFresh = isCurrent(overallTime, now) && isCurrent(channelTime, now);

  let state = 'unknown';
  let text = siteReason ? dispatchReason(siteReason) : MISSING_CHECK_TEXT;
  if (stale) {
    text = STALE_TEXT;
  } else if (bothFresh && (superseded(overallTime) || superseded(channelTime))) {
    text = dispatchReason('dispatch_starting');
  } else if (bothFresh) {
    const { reason } = entry;
    if (reason === 'dispatch_status_unavailable' || reason === 'dispatch_status_changed') {
      text = dispatchReason(reason);
    } else if (entry.state === 'paused' || reason === 'sms_dispatch_paused') {
      state = 'paused';
      text = isCode(reason) ? dispatchReason(reason) : CHANNEL_OFF_TEXT;
    } else if (entry.state === 'blocked') {
      state = 'blocked';
      text = dispatchReason(reason);
    } else if (entry.state === 'unknown' && isCode(reason)) {
      text = dispatchReason(reason);
    } else if (entry.state === 'ready' && reason === null && (siteEvidence || dispatcherRunning(record))) {
      state = 'ready';
      text = READY_TEXT;
    }
  } else if (siteEvidence && overallTime !== null && !isCurrent(overallTime, now)) {
    text = OUTDATED_CHECK_TEXT;
  } else if (!readiness && record.automaticDelivery === false) {
    state = 'paused';
    text = DISPATCH_OFF_TEXT;
  }

  const status = dispatchChannelStatus(channel, state, text, channelTime === null ? null : entry.checkedAt);
  if (state !== 'ready') {
    const reason = [entry.reason, siteReason].find((code) => REASON_TEXTS.get(code) === text);
    if (reason !== undefined) status.reason = reason;
  }
  return status;
}

export function dispatchReadiness(record, { now = Date.now(), stale = false, notBefore = null } = {}) {
  const source = isRecord(record) ? record : {};
  return CHANNELS.map((channel) => channelReadiness(source, channel, { now, stale, notBefore }));
}

const automationReason = (automation) => {
  if (isCode(automation.reason)) return automation.reason;
  if (automation.state === 'starting') return 'dispatch_starting';
  return checkTime(automation.checkedAt) === null ? 'server_update_required' : null;
};

// A site's status counts only for the site in view; a status for another site, or read without a
// nine-digit BSNR, gives no channel entries at all, so that another site's ready channel never
// shows as ready here.
export function siteDispatchRuntime(status, bsnr) {
  const site = isRecord(status) ? status : {};
  const verified = typeof bsnr === 'string' && /^[0-9]{9}$/.test(bsnr)
    && site.available === true && site.bsnr === bsnr;
  const automation = verified && isRecord(site.patientAutomation) ? site.patientAutomation : null;

  let siteReason = 'practice_scope_unverified';
  if (verified) siteReason = automation ? automationReason(automation) : 'server_update_required';

  const checkedAt = automation && checkTime(automation.checkedAt) !== null ? automation.checkedAt : null;
  const readyChannels = Array.isArray(automation?.channels) ? automation.channels : [];
  const channelStatus = isRecord(automation?.channelStatus) ? automation.channelStatus : {};
  const channelEntry = (channel) => {
    const entry = channelStatus[channel];
    const takenOver = checkedAt !== null && isRecord(entry) && checkTime(entry.checkedAt) !== null
      && Object.hasOwn(STATE_LABELS, entry.state)
      && (entry.state === 'ready') === readyChannels.includes(channel);
    return takenOver ? { state: entry.state, reason: entry.reason, checkedAt: entry.checkedAt } : null;
  };

  return {
    siteEvidence: true,
    siteReason,
    readiness: { checkedAt, email: channelEntry('email'), sms: channelEntry('sms') },
    smsSwitch: verified && typeof site.smsDispatchEnabled === 'boolean' ? site.smsDispatchEnabled : null,
  };
}

// Milliseconds until the earliest valid check time stops counting as current, or null.
export function dispatchExpiryDelay(checkTimes, now) {
  const delays = (Array.isArray(checkTimes) ? checkTimes : [])
    .map(checkTime)
    .filter((time) => time !== null)
    .map((time) => time + READINESS_MAX_AGE + 1 - now)
    .filter((delay) => delay > 0);
  return delays.length ? Math.min(...delays) : null;
}

export function markSetupCompleted(storage, groupId, now) {
  try {
    storage.setItem(SETUP_MARK_KEY, JSON.stringify({ groupId, at: now }));
  } catch {
    // A full or refused storage only costs the grace period after setup.
  }
}

export function setupCompletedAt(storage, groupId, now) {
  try {
    const mark = JSON.parse(storage.getItem(SETUP_MARK_KEY));
    if (!isRecord(mark) || groupId == null || mark.groupId !== groupId) return null;
    const { at } = mark;
    if (!Number.isFinite(at) || at > now || now - at > SETUP_MARK_MAX_AGE) return null;
    return at;
  } catch {
    return null;
  }
}

// Chips ------------------------------------------------------------------------------------------

const chipRows = new WeakMap();
let detailCount = 0;

// Below the chip when the detail then ends 12 px above the window's bottom, else above it; always
// 12 px inside the left, right and top edges. The visible width and height of the document are
// the viewport a fixed element is placed in.
function placeDetail(chip) {
  const viewport = chip.detail.ownerDocument.documentElement;
  const button = chip.button.getBoundingClientRect();
  const detail = chip.detail.getBoundingClientRect();
  const left = Math.max(VIEWPORT_MARGIN, Math.min(button.left, viewport.clientWidth - detail.width - VIEWPORT_MARGIN));
  const below = button.bottom + DETAIL_GAP;
  const top = below + detail.height <= viewport.clientHeight - VIEWPORT_MARGIN
    ? below
    : Math.max(VIEWPORT_MARGIN, button.top - detail.height - DETAIL_GAP);
  chip.detail.style.left = `${left}px`;
  chip.detail.style.top = `${top}px`;
}

const detailOpen = (chip) => chip.detail.matches(':popover-open');

function openDetail(chip) {
  if (!chip.detail.isConnected) return;
  if (!detailOpen(chip)) chip.detail.showPopover();
  placeDetail(chip);
}

function closeDetail(chip) {
  chip.pinned = false;
  if (detailOpen(chip)) chip.detail.hidePopover();
}

function createChip(document) {
  const row = document.createElement('div');
  const button = document.createElement('button');
  button.type = 'button';
  const detail = document.createElement('div');
  detail.id = `dispatch-detail-${++detailCount}`;
  detail.setAttribute('role', 'tooltip');
  detail.popover = 'manual';
  button.setAttribute('aria-describedby', detail.id);
  row.append(button, detail);
  const chip = { row, button, detail, pinned: false };

  button.addEventListener('pointerenter', () => openDetail(chip));
  button.addEventListener('focus', () => openDetail(chip));
  button.addEventListener('click', () => {
    if (chip.pinned) {
      closeDetail(chip);
    } else {
      chip.pinned = true;
      openDetail(chip);
    }
  });
  button.addEventListener('pointerleave', () => {
    if (!chip.pinned && document.activeElement !== button) closeDetail(chip);
  });
  button.addEventListener('blur', () => closeDetail(chip));
  button.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || !detailOpen(chip)) return;
    closeDetail(chip);
    event.preventDefault();
    event.stopPropagation();
  });
  return chip;
}

function updateChip(chip, status, { rowClass, badgeClass, textClass }) {
  const { row, button, detail } = chip;
  const label = status.label;
  row.className = ['dispatch-channel', rowClass].filter(Boolean).join(' ');
  row.dataset.channel = status.key;
  row.dataset.state = status.state;
  button.className = [badgeClass, 'ui-status', 'ui-status-action', 'dispatch-chip'].filter(Boolean).join(' ');
  button.dataset.tone = status.state === 'blocked' ? 'error' : status.tone;
  const chipName = CHANNEL_CHIP_NAMES[status.key] ?? status.title;
  button.textContent = `${chipName} · ${label === STATE_LABELS.paused ? 'Aus' : label}`;
  button.setAttribute('aria-label', `${status.title}: ${label}. Details anzeigen.`);
  detail.className = [textClass, 'dispatch-chip-tooltip'].filter(Boolean).join(' ');
  detail.textContent = `${status.title}: ${label}. ${status.text}`;
}

export function renderDispatchReadiness(container, statuses, options = {}) {
  container.classList.add('dispatch-chips');
  if (!chipRows.has(container)) chipRows.set(container, new Map());
  const chips = chipRows.get(container);
  const shown = (Array.isArray(statuses) ? statuses : []).filter(isRecord).map((status) => {
    if (!chips.has(status.key)) chips.set(status.key, createChip(container.ownerDocument));
    const chip = chips.get(status.key);
    updateChip(chip, status, options);
    return chip;
  });
  if (shown.some((chip) => chip.row.parentNode !== container)) {
    container.replaceChildren(...shown.map((chip) => chip.row));
  }
  for (const chip of shown) {
    if (detailOpen(chip)) placeDetail(chip);
  }
}
