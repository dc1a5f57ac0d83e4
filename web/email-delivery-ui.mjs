// The part of the e-mail settings that reaches the outside world of mail: the state of the
// practice address on the service's mail domain (register, deregister), the check of an own SMTP
// login, real test mails under a kept send id, and the five newest test mails. Every action works
// on the settings as last loaded or saved and is locked while the form holds unsaved edits.
// A test mail is recorded in the desktop shell's attempt journal before it leaves and stays there
// until its result is final, so that after a restart the same address gets the same send id and
// no second mail goes out. The tables and code helpers are pure; nothing touches the page at import.
import {
  attemptJournal, journalFailure, JOURNAL_UNAVAILABLE, JOURNAL_UNREADABLE, practiceScopeHash, testMailJournalRecord,
  testMailRecordMatches,
} from './attempt-journal.mjs';
import { element } from './dom-element.mjs';
import { praxisMailDomain } from './email-core.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';

const CODE = /^[a-z][a-z0-9_]{2,63}$/;

const REJECTIONS = Object.freeze({
  email_status_update_required: 'Zum Prüfen der Ordalo-Adresse den Ordalo Server aktualisieren.',
  mail_login_required: 'Für diese Praxis fehlt die Mailfreigabe. Bitte den Praxiszugang unter Abo & Guthaben bestätigen.',
  mail_cloud_unavailable: 'Der Ordalo-Maildienst antwortet gerade nicht. Bitte später neu laden.',
  practice_site_required: 'Zum Prüfen der Adresse zuerst eine Betriebsstätte auswählen.',
  practice_site_scope_invalid: 'Die Betriebsstätte konnte nicht bestätigt werden. Bitte erneut auswählen.',
  t2med_session_required: 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
  mail_not_enabled: 'Der Ordalo-Mailversand ist für diese Praxis noch nicht freigeschaltet.',
  mail_input_invalid: 'Die gespeicherte Wunschadresse ist ungültig. Bitte prüfen und speichern.',
  email_site_required: 'Für die E-Mail-Einstellungen zuerst eine Betriebsstätte auswählen.',
  email_site_scope_invalid: 'Die Betriebsstätte konnte nicht bestätigt werden. Bitte erneut auswählen.',
  email_site_scope_unavailable: 'Die Betriebsstätte ist für E-Mails gerade nicht verfügbar. Bitte neu laden.',
  email_context_invalid: 'Die Praxisdaten aus T2med sind für E-Mails unvollständig. Bitte neu laden.',
  kv_scope_unverified: 'Die Praxiszuordnung konnte nicht bestätigt werden. Bitte neu anmelden.',
});

const TLS = ['Sichere Verbindung zum Mailserver fehlgeschlagen', 'Server und Verschlüsselung prüfen.', 'error'];
const CONNECTION = ['Mailserver nicht erreichbar', 'Verbindung und Serveradresse prüfen.', 'error'];
const DNS = ['Mailserver-Adresse nicht gefunden', 'Serveradresse prüfen.', 'error'];
const TEST_DATA = 'Testmaildaten ungültig';

// code → [label, detail, kind]; every entry is final but `unknown` and `submitting`.
const DELIVERIES = Object.freeze({
  accepted: ['Vom Mailserver angenommen', 'SMTP-Annahme ist noch kein Zustellnachweis. Bitte Posteingang und Spam-Ordner prüfen.', 'success'],
  smtp_rejected: ['Vom Mailserver abgelehnt', 'Absender- oder SMTP-Einstellungen prüfen.', 'error'],
  smtp_4xx_rejected: ['Vom Mailserver vorübergehend abgelehnt', 'Der Mailserver meldet eine vorübergehende SMTP-Ablehnung. Einstellungen und Providerlimit prüfen; nicht automatisch erneut senden.', 'error'],
  smtp_5xx_rejected: ['Vom Mailserver dauerhaft abgelehnt', 'Der Mailserver meldet eine dauerhafte SMTP-Ablehnung. Absender, Domainfreigabe und Empfänger prüfen.', 'error'],
  smtp_auth_error: ['SMTP-Anmeldung fehlgeschlagen', 'SMTP-Benutzer, Passwort und Absenderberechtigung prüfen.', 'error'],
  mail_login_required: ['Ordalo-Mailfreigabe nicht angemeldet', 'Unter Abo & Guthaben bzw. Mailversand zuerst die Ordalo-Mailfreigabe anmelden.', 'error'],
  mail_not_reserved: ['Ordalo-Absender nicht freigeschaltet', 'Die Adresse in den E-Mail-Einstellungen erneut registrieren oder die KV-Zuordnung prüfen.', 'error'],
  mail_not_enabled: ['Ordalo-Mailversand nicht freigegeben', 'Der zentrale Mailversand ist noch nicht aktiviert. Bitte die Versandfreigabe prüfen.', 'error'],
  mail_busy: ['Versand läuft bereits', 'Bitte kurz warten und den Verlauf aktualisieren.', 'warning'],
  mail_rate_limited: ['Zu viele Testmails', 'Bitte kurz warten, bevor eine weitere Testmail gestartet wird.', 'error'],
  mail_input_invalid: [TEST_DATA, 'Absender, Empfänger oder Mail-Einstellungen prüfen.', 'error'],
  mail_local_renderer_invalid: ['Lokaler Mailrenderer fehlerhaft', 'Die E-Mail konnte nicht aufgebaut werden. Bitte das Mail-Layout prüfen. Falls das Problem bleibt, wenden Sie sich an Ihren Administrator.', 'error'],
  mail_cloud_renderer_invalid: ['Zentrale Mailprüfung fehlerhaft', 'Die Anfrage erreicht den Maildienst, scheitert dort aber beim Aufbau der Mail. Bitte das Mail-Layout prüfen.', 'error'],
  mail_request_invalid: [TEST_DATA, 'Die zentrale Mailprüfung konnte die Anfrage nicht lesen.', 'error'],
  mail_request_fields_invalid: [TEST_DATA, 'Diese E-Mail-Funktion ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.', 'error'],
  mail_prefix_invalid: ['Absender ungültig', 'Die Ordalo-Absenderadresse ist ungültig oder nicht zulässig.', 'error'],
  mail_recipient_invalid: ['Empfänger ungültig', 'Die eingegebene Testadresse wurde zentral als ungültig abgelehnt.', 'error'],
  mail_test_invalid: ['Testmodus ungültig', 'Die Testmail wurde mit einem ungültigen Teststatus übermittelt.', 'error'],
  mail_layout_invalid: ['Mail-Layout ungültig', 'Der gespeicherte Kopf/Fuß der Mail ist nicht gültig. Layout bitte neu speichern.', 'error'],
  mail_layout_values_invalid: ['Mail-Daten ungültig', 'Die Praxisdaten für die Platzhalter konnten nicht verarbeitet werden.', 'error'],
  mail_id_invalid: ['Testmail-ID ungültig', 'Bitte die Seite neu laden und die Testmail erneut starten.', 'error'],
  mail_id_conflict: ['Testmail bereits anders verwendet', 'Diese Versand-ID wurde bereits mit anderen Maildaten verwendet. Bitte eine neue Testmail starten.', 'error'],
  mail_logo_invalid: ['Praxislogo ungültig', 'Das gespeicherte Praxislogo ist beschädigt oder passt nicht zum Dateityp. Logo entfernen oder erneut als PNG, JPEG oder WebP hochladen.', 'error'],
  mail_reply_to_required: ['Antwortadresse fehlt', 'Für den Versand über die Ordalo-Adresse bitte eine gültige Praxis-E-Mail als Antwortadresse (Reply-To) hinterlegen und speichern.', 'error'],
  mail_cloud_unavailable: ['Ordalo-Maildienst nicht erreichbar', 'Der zentrale Maildienst konnte den Versand nicht annehmen. Nicht automatisch erneut senden.', 'error'],
  rejected: ['Nicht angenommen', 'Der Mailserver hat die Testmail abgelehnt. Absender- oder SMTP-Einstellungen prüfen.', 'error'],
  tls_error: TLS,
  smtp_tls_error: TLS,
  connection_error: CONNECTION,
  smtp_connection_error: CONNECTION,
  dns_error: DNS,
  smtp_dns_error: DNS,
  unknown: ['Ergebnis unklar – nicht erneut senden', 'Nicht automatisch erneut senden. Bitte zuerst den Mailverlauf prüfen.', 'warning'],
  submitting: ['Versand läuft / Ergebnis noch offen', 'Nicht erneut senden. Bitte zuerst den Mailverlauf prüfen.', 'warning'],
});
const OPEN_RESULTS = new Set(['unknown', 'submitting']);

// The code of a failed request, or null when the failure arrived as a sentence.
export function errorCode(error) {
  const raw = typeof error === 'string' ? error : typeof error?.message === 'string' ? error.message : '';
  const stripped = raw.trim().replace(/^Error:/, '').trim();
  return CODE.test(stripped) ? stripped : null;
}

export function rejectionText(code) {
  return Object.hasOwn(REJECTIONS, code) ? REJECTIONS[code] : `Bitte Einstellungen prüfen (Fehlercode: ${code}).`;
}

export function deliveryStatus(code) {
  const key = typeof code === 'string' && Object.hasOwn(DELIVERIES, code) ? code : 'unknown';
  const [label, detail, kind] = DELIVERIES[key];
  return { label, detail, kind, final: !OPEN_RESULTS.has(key) };
}

export function deliveryMessage(code) {
  const { label, detail } = deliveryStatus(code);
  return `${label}. ${detail}`;
}

const isDelivery = (code) => Object.hasOwn(DELIVERIES, code);
const ADDRESS_STATES = new Set(['reserved', 'inactive', 'not_reserved']);
const NOTICE_PREFIX = 'ordalo:mail-address-notice:';
// Acknowledged address notices, also when local storage fails.
const acknowledgedNotices = new Set();

const STATUS_LINES = Object.freeze({
  inactive: 'Deregistriert · Versand deaktiviert',
  not_reserved: 'Noch nicht registriert',
  checking: 'Registrierung wird geprüft …',
});

const DATE_TIME = new Intl.DateTimeFormat('de-DE', { dateStyle: 'medium', timeStyle: 'short' });
const JOURNAL_TEXT = 'Gespeicherter Versandversuch kann nicht sicher gelesen werden. Versandverlauf und Verbindung prüfen; ' +
  'Versand bleibt gesperrt.';
const OTHER_ADDRESS_TEXT = 'Für eine andere Adresse zuerst die offene Testmail im Mailverlauf prüfen und verwerfen.';

// The attempt journal of the desktop shell; a page without the desktop bridge sends nothing.
const shellJournal = (api) => (api?.native === true && pageGlobals.bridge()
  ? attemptJournal(pageGlobals.bridge().core.invoke) : null);

function noticeAcknowledged(key) {
  if (acknowledgedNotices.has(key)) return true;
  try {
    return globalThis.localStorage.getItem(key) === '1';
  } catch {
    return false;
  }
}

function acknowledgeNotice(key) {
  acknowledgedNotices.add(key);
  try {
    globalThis.localStorage.setItem(key, '1');
  } catch {
    // The set keeps the notice hidden for the life of the page.
  }
}

function buildControls(form, test, actions, managedPanel) {
  const register = element('button', 'email-register');
  register.type = 'button';
  register.dataset.uiVariant = 'secondary';
  const deregister = element('button', 'email-deregister', 'Adresse deregistrieren');
  deregister.type = 'button';
  deregister.dataset.uiVariant = 'secondary';
  actions.append(register, deregister);

  const statusLine = element('p', 'email-address-status ui-supporting');
  statusLine.id = 'email-address-status';
  statusLine.setAttribute('role', 'status');
  const notice = element('div', 'email-address-notice ui-notice');
  notice.dataset.tone = 'info';
  notice.hidden = true;
  const noticeText = element('p');
  const acknowledge = element('button', null, 'Verstanden');
  acknowledge.type = 'button';
  acknowledge.dataset.uiVariant = 'text';
  notice.append(noticeText, acknowledge);
  managedPanel.append(statusLine, notice);

  const address = element('input', 'email-test-address');
  address.id = 'email-test-address';
  address.type = 'email';
  address.maxLength = 254;
  address.autocomplete = 'off';
  address.placeholder = 'E-Mail-Adresse für die Testmail';
  address.setAttribute('aria-label', 'E-Mail-Adresse für die Testmail');
  test.before(address);

  const history = element('section', 'email-history');
  history.setAttribute('aria-labelledby', 'email-history-heading');
  const heading = element('h4', null, 'Verlauf');
  heading.id = 'email-history-heading';
  const refresh = element('button', 'email-history-refresh', 'Mailverlauf aktualisieren');
  refresh.type = 'button';
  refresh.dataset.uiVariant = 'text';
  const list = element('ul', 'email-history-list');
  list.id = 'email-history-list';
  history.append(heading,
    element('p', 'ui-supporting', 'Ihre fünf neuesten Testmails. Eine SMTP-Annahme ist noch kein Zustellnachweis.'),
    refresh, list);
  // A test mail of an earlier start whose result is still open.
  const pending = element('div', 'email-test-pending ui-notice');
  pending.dataset.tone = 'warning';
  pending.setAttribute('role', 'status');
  pending.hidden = true;
  const pendingText = element('p');
  const forget = element('button', 'email-test-forget', 'Offene Testmail verwerfen');
  forget.type = 'button';
  forget.dataset.uiVariant = 'text';
  pending.append(pendingText, forget);
  test.parentElement.after(pending, history);
  return { register, deregister, statusLine, notice, noticeText, acknowledge, address, refresh, list, pending, pendingText, forget };
}

function statusLine({ unsaved, status, earlierAddress, statusText, address }) {
  if (unsaved) return 'Änderungen noch nicht gespeichert.';
  if (status === 'reserved') {
    return earlierAddress ? 'Registriert · die bisherige Versandadresse ist aktiv.'
      : `Registriert · bereit für den Versand. ${address}`;
  }
  if (status === 'unknown') return statusText || 'Registrierungsstatus nicht verfügbar. Bitte neu laden.';
  return STATUS_LINES[status];
}

// The controls, the status line and the notices for the moment's state.
function renderControls(view, test, facts) {
  const { busy, unsaved, record, status, notice, openRecord, journalFault, readOnly, norvi, capability } = facts;
  const locked = busy || unsaved || record === null || readOnly;
  view.register.textContent = norvi
    ? (status === 'inactive' ? 'Adresse wieder registrieren' : 'Adresse registrieren')
    : 'Verbindung prüfen';
  view.register.hidden = norvi && status === 'reserved';
  view.register.disabled = locked;
  view.deregister.hidden = !(norvi && status === 'reserved');
  view.deregister.disabled = locked;
  test.disabled = locked || capability.state !== 'available' || (norvi && status !== 'reserved');
  test.title = practiceCapabilityReason(capability, 'Test-E-Mail senden') || 'Sendet eine echte Mail ohne Patientendaten.';
  view.address.disabled = busy || record === null || readOnly || capability.state !== 'available';
  view.refresh.disabled = busy || record === null || readOnly;
  view.statusLine.hidden = !norvi || record === null;
  view.statusLine.textContent = facts.statusLine;
  const showNotice = norvi && !unsaved && status === 'reserved' && notice !== null;
  view.notice.hidden = !showNotice;
  view.noticeText.textContent = showNotice
    ? `Ihre Versandadresse lautet jetzt ${notice.address}. Antworten gehen weiterhin an die hinterlegte Praxisadresse.` : '';
  view.pending.hidden = openRecord === null && journalFault === null;
  view.pendingText.textContent = journalFault !== null ? JOURNAL_TEXT : deliveryMessage('unknown');
  view.forget.hidden = journalFault === JOURNAL_UNAVAILABLE;
  view.forget.disabled = locked;
}

// The notice of a new sending address, once per practice, site and address until it is
// acknowledged; null when the answer brings none.
function changedAddressNotice(api, answer, managedAddress) {
  const licenseId = api.identity?.licenseId;
  const groupId = api.actor?.groupId;
  if (!(answer.addressChanged === true && answer.domainStatus === 'reserved' && answer.address === managedAddress &&
        licenseId && groupId)) return null;
  const siteId = practiceContextFor(api).site?.id ?? null;
  const key = NOTICE_PREFIX + JSON.stringify([licenseId, groupId, siteId, answer.address]);
  return noticeAcknowledged(key) ? null : { key, address: answer.address };
}

// One test mail of the history: its outcome, when and to whom.
function historyRow(item) {
  const code = item.errorCode || item.state;
  const entry = deliveryStatus(code);
  const row = element('li', 'email-history-item');
  row.dataset.kind = entry.kind;
  const created = new Date(item.createdAt);
  const when = Number.isNaN(created.getTime()) ? '' : DATE_TIME.format(created);
  row.append(element('strong', null, entry.label),
    element('span', 'ui-supporting', `${when} · ${typeof item.to === 'string' ? item.to : ''}`),
    element('span', 'ui-supporting', entry.detail));
  return row;
}

function failureText(code) {
  if (code === null) return 'E-Mail-Aktion konnte nicht abgeschlossen werden. Bitte Verbindung prüfen.';
  const detail = isDelivery(code) && !Object.hasOwn(REJECTIONS, code) ? deliveryStatus(code).detail : rejectionText(code);
  return `E-Mail-Aktion nicht abgeschlossen. ${detail}`;
}

export function mountMailDelivery({ api, form, test, setStatus, actions, managedPanel, journal = shellJournal(api) }) {
  const view = buildControls(form, test, actions, managedPanel);
  const dialogs = () => pageGlobals.dialogs();
  let record = null;
  let busy = false;
  let unsaved = false;
  let generation = 0;
  let kept = null;
  let status = 'unknown';
  let statusText = '';
  let pendingCheck = Promise.resolve();
  let notice = null;
  let earlierAddress = false;
  // The journal's test mail whose result is open, as read at the last load (null without one), and
  // the journal's failure code when it could not be read; the read every test send waits for.
  let openRecord = null;
  let journalFault = null;
  let journalRead = Promise.resolve();

  const managedAddress = () => `${record?.prefix ?? ''}@${praxisMailDomain}`;
  const route = () => (record?.mode === 'smtp' ? 'smtp' : 'norvi');
  const readOnly = () => form.dataset.readonly === 'true';
  const testCapability = () => practiceCapability(api, 'emailTest');

  function render() {
    renderControls(view, test, {
      busy, unsaved, record, status, notice, openRecord, journalFault, readOnly: readOnly(), norvi: route() === 'norvi',
      capability: testCapability(), statusLine: statusLine({ unsaved, status, earlierAddress, statusText, address: managedAddress() }),
    });
  }

  function readJournal() {
    if (journal === null) return Promise.resolve();
    const number = generation;
    return journal.read('test-mail').then((found) => {
      if (number !== generation) return;
      openRecord = found;
      journalFault = null;
      render();
    }, (error) => {
      if (number !== generation) return;
      openRecord = null;
      journalFault = journalFailure(error);
      render();
    });
  }

  // Written before the request leaves; a final result removes it again.
  async function journalTest(request) {
    if (journal === null) return;
    await journal.store('test-mail', await testMailJournalRecord(request, await practiceScopeHash(api)));
  }

  function settleJournal(request) {
    if (openRecord?.id === request.id) openRecord = null;
    journal?.clear('test-mail', request.id).catch(() => {});
  }

  async function forgetOpenTest(current) {
    const agreed = await dialogs().confirm({
      title: 'Offene Testmail verwerfen?',
      message: 'Ob die letzte Testmail versendet wurde, ist nicht bestätigt. Bitte zuerst den Mailverlauf prüfen und eine ' +
        'bereits versendete Testmail nicht erneut senden.',
      note: 'Entfernt nur den Eintrag auf diesem Arbeitsplatz.',
      confirmLabel: 'Testmail verwerfen',
    });
    if (!agreed || !current()) return;
    if (journalFault === JOURNAL_UNREADABLE) await journal.discard();
    else if (openRecord !== null) await journal.clear('test-mail', openRecord.id);
    openRecord = null;
    journalFault = null;
  }

  function loadAddress() {
    const number = generation;
    status = 'checking';
    render();
    pendingCheck = api.request('/v1/t2med/email/status', {}).then((answer) => {
      if (number !== generation) return;
      status = ADDRESS_STATES.has(answer?.domainStatus) ? answer.domainStatus : 'unknown';
      earlierAddress = answer?.address !== managedAddress();
      if (answer) notice = changedAddressNotice(api, answer, managedAddress()) ?? notice;
      render();
    }, (error) => {
      if (number !== generation) return;
      status = 'unknown';
      const code = errorCode(error);
      statusText = code !== null && code !== 'email_status_unavailable' ? rejectionText(code) : '';
      render();
    });
    return pendingCheck;
  }

  async function loadHistory() {
    const number = generation;
    try {
      const answer = await api.request('/v1/t2med/email/history');
      if (number !== generation) return;
      const items = (Array.isArray(answer?.items) ? answer.items : []).filter((item) => item?.test === true).slice(0, 5);
      view.list.replaceChildren(...(items.length > 0 ? items.map(historyRow)
        : [element('li', 'email-history-empty ui-supporting', 'Noch keine Testmails versendet.')]));
    } catch {
      if (number !== generation) return;
      view.list.replaceChildren(element('li', 'email-history-empty ui-supporting', 'Verlauf derzeit nicht verfügbar.'));
    }
  }

  async function action(step) {
    if (busy || unsaved || record === null) return;
    const number = generation;
    busy = true;
    form.inert = true;
    render();
    try {
      await step(() => number === generation);
    } catch (error) {
      if (number === generation) setStatus(failureText(errorCode(error)), 'error');
    } finally {
      form.inert = false;
      if (number === generation) {
        busy = false;
        render();
      }
    }
  }

  const confirm = (title, message, confirmLabel) => dialogs().confirm({ title, message, confirmLabel });

  async function register(current) {
    const agreed = await confirm('Praxisadresse registrieren?',
      'Die gespeicherte Praxisadresse wird für den Versand aktiviert. Eine Testmail können Sie anschließend separat senden.',
      'Adresse registrieren');
    if (!agreed || !current()) return;
    setStatus('Adresse wird registriert …', 'loading');
    const answer = await api.request('/v1/t2med/email/verify', {});
    if (!current()) return;
    status = ADDRESS_STATES.has(answer?.domainStatus) ? answer.domainStatus : 'unknown';
    earlierAddress = typeof answer?.address === 'string' && answer.address !== managedAddress();
    render();
    setStatus(answer?.address === managedAddress() ? `Adresse registriert: ${answer.address}.` : 'Praxisadresse registriert.', 'success');
  }

  async function checkSmtp(current) {
    setStatus('SMTP-Anmeldung wird geprüft …', 'loading');
    await api.request('/v1/t2med/email/verify', {});
    if (current()) setStatus('SMTP-Verbindung und Anmeldung erfolgreich. Jetzt eine Testmail senden.', 'success');
  }

  async function deregister(current) {
    const agreed = await confirm('Praxisadresse deregistrieren?',
      'Die Praxisadresse wird für den Versand deaktiviert. Sie bleibt Ihrer Praxis zugeordnet und kann später wieder ' +
      'aktiviert werden. Bereits gestartete Sendungen können noch abgeschlossen werden.', 'Adresse deregistrieren');
    if (!agreed || !current()) return;
    setStatus('Adresse wird deregistriert …', 'loading');
    const answer = await api.request('/v1/t2med/email/deactivate', {});
    if (!current()) return;
    status = ADDRESS_STATES.has(answer?.domainStatus) ? answer.domainStatus : 'unknown';
    render();
    setStatus('Adresse deregistriert. Der Versand über diese Adresse ist deaktiviert.', 'success');
  }

  const testAllowed = () => testCapability().state === 'available' && (route() === 'smtp' || status === 'reserved');

  // The kept request is sent again under its id until a final result, so a mail whose outcome
  // stayed open is never sent a second time by the server.
  async function sendTest(current) {
    if (!testAllowed()) return;
    const to = view.address.value;
    if (to === '' || !view.address.checkValidity()) {
      view.address.reportValidity();
      setStatus('Bitte eine gültige Testadresse eingeben.', 'warning');
      return;
    }
    const agreed = await confirm('Testmail senden?', `Eine echte E-Mail ohne Patientendaten wird an ${to} gesendet.`, 'Testmail senden');
    if (!agreed || !current() || testCapability().state !== 'available') return;
    await journalRead;
    if (journalFault !== null) {
      setStatus(JOURNAL_TEXT, 'error');
      return;
    }
    // The open test mail of the journal is sent again under its id, to its own address only.
    if (openRecord !== null) {
      if (!await testMailRecordMatches(openRecord, to, await practiceScopeHash(api))) {
        setStatus(`${deliveryMessage('unknown')} ${OTHER_ADDRESS_TEXT}`, 'warning');
        return;
      }
      kept = { id: openRecord.id, to };
    } else if (kept === null || kept.to !== to) {
      kept = { id: globalThis.crypto.randomUUID(), to };
    }
    const request = kept;
    const drop = () => {
      if (kept === request) kept = null;
      settleJournal(request);
    };
    try {
      await journalTest(request);
    } catch (error) {
      // Nothing leaves that the journal did not take; test mails stay refused until the next load.
      journalFault = journalFailure(error);
      setStatus(JOURNAL_TEXT, 'error');
      return;
    }
    if (!current()) return;
    setStatus('Testmail wird versendet. Bitte nicht erneut auslösen …', 'loading');
    let answer;
    try {
      answer = await api.request('/v1/t2med/email/test', { id: request.id, to: request.to });
    } catch (error) {
      if (!current()) return;
      const code = errorCode(error);
      if (code !== null && isDelivery(code) && !OPEN_RESULTS.has(code)) {
        const entry = deliveryStatus(code);
        setStatus(deliveryMessage(code), entry.kind);
        if (entry.final) drop();
      } else if (code !== null) {
        setStatus(`Testmail nicht gesendet. ${rejectionText(code)}`, 'error');
        drop();
      } else {
        setStatus(deliveryMessage('unknown'), 'warning');
      }
      await loadHistory();
      return;
    }
    if (!current()) return;
    const shown = answer?.errorCode || answer?.state;
    const entry = deliveryStatus(shown);
    setStatus(deliveryMessage(shown), entry.kind);
    if (entry.final) drop();
    await loadHistory();
  }

  view.register.addEventListener('click', () => action(route() === 'smtp' ? checkSmtp : register));
  view.deregister.addEventListener('click', () => action(deregister));
  test.addEventListener('click', () => action(sendTest));
  view.forget.addEventListener('click', () => action(forgetOpenTest));
  view.refresh.addEventListener('click', () => {
    if (!busy && record !== null && !readOnly()) loadHistory();
  });
  view.acknowledge.addEventListener('click', () => {
    if (notice) acknowledgeNotice(notice.key);
    notice = null;
    render();
  });

  form.addEventListener('mail-settings-loaded', (event) => {
    record = event.detail;
    unsaved = false;
    kept = null;
    notice = null;
    earlierAddress = false;
    generation += 1;
    status = 'unknown';
    statusText = '';
    render();
    if (route() === 'norvi') loadAddress();
    else pendingCheck = Promise.resolve();
    journalRead = readJournal();
    loadHistory();
  });
  const markUnsaved = (event) => {
    if (event.target === view.address) return;
    unsaved = true;
    render();
  };
  form.addEventListener('input', markUnsaved);
  form.addEventListener('change', markUnsaved);
  form.addEventListener('click', (event) => {
    if (event.target instanceof Element && event.target.closest('[data-mail-route]')) markUnsaved(event);
  });

  api.onConnection?.(() => {
    generation += 1;
    record = null;
    busy = false;
    unsaved = false;
    kept = null;
    notice = null;
    openRecord = null;
    journalFault = null;
    status = 'unknown';
    form.inert = false;
    view.address.value = '';
    view.list.replaceChildren();
    render();
  });
  render();

  return {
    async afterSave() {
      await pendingCheck;
      if (route() === 'norvi' && (status === 'not_reserved' || status === 'inactive')) await action(register);
    },
  };
}
