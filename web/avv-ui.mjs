// The settings category "Datenschutz & AVV": the practice's personal data-processing agreement
// per site (prepared by the practice server for the entered details, shown in a sandboxed frame,
// accepted as exactly that snapshot), the archive of accepted agreements with their verified PDF,
// and the restore of the practice access by a mailed code. Every answer is bound to the context it
// was asked in; an acceptance whose answer is lost stays "unknown" and is never sent again.
import { acceptedAvvVersions, avvSites } from './avv-core.mjs';
import { element } from './dom-element.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';

const PATHS = Object.freeze({
  context: '/v1/t2med/avv/context',
  prepare: '/v1/t2med/avv/prepare',
  accept: '/v1/t2med/avv/accept',
  challenge: '/v1/t2med/avv/access-challenge',
  confirm: '/v1/t2med/avv/access-confirm',
  download: '/v1/t2med/avv/download',
});
const ROLE = 'Vertretungsberechtigte Person';
const REQUEST_LIMIT_MS = 30_000;
const MAX_BASE64 = 33_554_432;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const DIGEST = /^[0-9a-f]{64}$/i;
const BASE64 = /^([A-Za-z0-9+/]{4})*([A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const HEAD_TAG = /<head(?:\s[^>]*)?>/i;
export const PREVIEW_POLICY = '<meta http-equiv="Content-Security-Policy" content="default-src \'none\'; style-src \'unsafe-inline\'; script-src \'none\'; form-action \'none\'; base-uri \'none\'; frame-src \'none\'; connect-src \'none\'">';
const OUTDATED = ['avv_document_expired', 'avv_version_changed', 'avv_actor_changed', 'avv_document_missing', 'avv_scope_invalid', 'avv_integrity_failed'];
const PDF_CHECK_CODES = ['avv_pdf_invalid', 'avv_pdf_too_large', 'avv_pdf_hash_mismatch'];

const FIELDS = Object.freeze([
  { key: 'legalName', label: 'Vollständige Firmierung / Name des Vertragspartners', type: 'text', maxLength: 200, required: true },
  { key: 'legalAddress', label: 'Vertragsanschrift (aus der Betriebsstätte, bei Bedarf berichtigen)', type: 'text', maxLength: 200, required: true },
  { key: 'representative', label: 'Vertretungsberechtigte Person', type: 'text', maxLength: 200, required: true },
  { key: 'email', label: 'E-Mail für Vertragsfragen', type: 'email', maxLength: 254, required: true },
  { key: 'phone', label: 'Telefon (optional)', type: 'tel', maxLength: 80, required: false },
]);

const TEXT = Object.freeze({
  loadingVersion: 'Aktuelle Vertragsfassung wird geladen …',
  noVersion: 'Aktuelle Vertragsfassung nicht verfügbar.',
  notLoaded: 'Praxisdaten noch nicht geladen.',
  loading: 'Zentralen AVV-Status laden …',
  unavailable: 'AVV-Status nicht verfügbar. Bitte den Status erneut prüfen. Falls das Problem bleibt, wenden Sie sich an Ihren Administrator.',
  loginRequired: 'Praxiszugang für den AVV erforderlich.',
  confirmed: 'Aktuelle Fassung zentral bestätigt.',
  confirmedSandbox: 'Aktuelle Fassung als nicht bindende Testannahme zentral bestätigt.',
  unknownFound: 'Noch keine bestätigte Annahme für diese Dokument-ID gefunden. Prüfen Sie den Status später erneut.',
  loaded: 'Zentraler AVV-Status geladen.',
  accessProduction: 'Die Mailbestätigung aus der Ersteinrichtung wird normalerweise automatisch übernommen. Hier fehlt ein gültiger gespeicherter Praxiszugang oder er ist abgelaufen. Mit einem neuen Code können Sie ihn wiederherstellen. Die Anforderung sendet eine echte E-Mail an die hinterlegte Praxisadresse.',
  accessSandbox: 'Die Mailbestätigung aus der Ersteinrichtung wird normalerweise automatisch übernommen. Hier fehlt ein gültiger gespeicherter Sandbox-Praxiszugang oder er ist abgelaufen. Fordern Sie nur zur Wiederherstellung einen neuen Code an.',
  chooseSite: 'Betriebsstätte auswählen …',
  siteExplicit: 'Bitte die Betriebsstätte ausdrücklich auswählen.',
  checkDetails: 'Vertragsangaben für die gewählte Betriebsstätte prüfen.',
  edited: 'Angaben geändert. Für diese Angaben bitte eine neue AVV-Fassung anzeigen.',
  required: 'Bitte alle Pflichtangaben ausfüllen.',
  preparing: 'Vertragsfassung zentral vorbereiten …',
  prepared: 'Vertragsfassung zentral gespeichert. Lesen Sie das vollständige Dokument vor der Annahme.',
  prepareFailed: 'Vertragsfassung nicht bestätigt. Prüfen Sie Betriebsstätte, Pflichtangaben und Server. Eine vorhandene Fassung bleibt unverändert.',
  accepting: 'Annahme zentral speichern …',
  accepted: 'AVV-Annahme zentral bestätigt.',
  acceptedSandbox: 'Nicht bindende Testannahme zentral bestätigt.',
  outdated: 'Diese Fassung konnte nicht angenommen werden. Bitte den Status prüfen und eine aktuelle AVV-Fassung erneut anzeigen.',
  accessExpired: 'Praxiszugang abgelaufen. Bitte den Praxiszugang bestätigen und den Status erneut prüfen.',
  acceptUnknown: 'Annahme nicht bestätigt. Bitte „Status prüfen“ verwenden. Die Annahme wird nicht automatisch wiederholt.',
  changed: 'Praxis-/Anmeldekontext geändert. Zentralen Status neu laden.',
  readyFailed: 'Praxisdaten nicht verfügbar. Bitte Verbindung und Anmeldung prüfen.',
  codeRequested: 'Code angefordert. Bitte in der hinterlegten Praxis-Mailbox nachsehen und den Code eingeben.',
  codeRequestFailed: 'Codeanforderung nicht bestätigt. Prüfen Sie die Praxis-Mailbox. Es erfolgt keine automatische erneute Anforderung.',
  accessFailed: 'Praxiszugang nicht bestätigt. Code und Gültigkeit prüfen.',
  downloading: 'PDF laden und Integrität prüfen …',
  archiveExpired: 'Praxiszugang zum AVV-Archiv abgelaufen.',
  choosing: 'Speicherort für die PDF auswählen …',
  saveCancelled: 'Speichern abgebrochen. Die PDF bleibt im Lizenzserver verfügbar.',
  saved: 'PDF erfolgreich gespeichert.',
  destinationExists: 'Die Datei existiert bereits und wurde nicht verändert. Bitte erneut herunterladen und einen anderen Dateinamen wählen.',
  saveFailed: 'PDF konnte nicht gespeichert werden. Bitte Speicherort und Schreibrechte prüfen und erneut herunterladen.',
  pdfUnverified: 'PDF konnte nicht sicher geprüft werden. Es wurde keine Datei gespeichert. Bitte den Status prüfen und erneut bewusst herunterladen.',
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const codeOf = (error) => String(error?.message ?? error ?? '');
const fail = (code) => {
  throw new Error(code);
};

// The preview document: the server's agreement with a policy that allows no script, request or
// form, set right after its head tag (or at its start when it has none).
export function previewDocument(html) {
  const head = HEAD_TAG.exec(html);
  if (!head) return PREVIEW_POLICY + html;
  const end = head.index + head[0].length;
  return html.slice(0, end) + PREVIEW_POLICY + html.slice(end);
}

export function siteText(site) {
  return (site?.name || 'Betriebsstätte') + (site?.bsnr ? ` · BSNR ${site.bsnr}` : '');
}

export function siteAddress(site) {
  const join = (parts, separator) => parts.filter((part) => typeof part === 'string' && part.trim() !== '').join(separator);
  return join([join([site?.street, site?.house_number], ' '), join([site?.postal_code, site?.city], ' ')], ', ');
}

const acceptedAtText = (value) => new Intl.DateTimeFormat('de-DE', {
  dateStyle: 'medium', timeStyle: 'short', timeZone: 'Europe/Berlin',
}).format(new Date(value));

function hexOf(buffer) {
  return [...new Uint8Array(buffer)].map((byte) => byte.toString(16).padStart(2, '0')).join('');
}

// The PDF of a download answer, checked in the page before the native side sees it.
async function verifiedPdf(answer, item, site) {
  const valid = isObject(answer) && answer.mime === 'application/pdf' &&
    (answer.fileName === 'NORVI-AVV.pdf' || answer.fileName === 'Ordalo-AVV.pdf') &&
    typeof answer.sha256 === 'string' && DIGEST.test(answer.sha256) &&
    typeof answer.base64 === 'string' && answer.base64 !== '' && answer.base64.length <= MAX_BASE64 && BASE64.test(answer.base64) &&
    (!site || (answer.id === item.id.toLowerCase() && answer.siteId === site.id && answer.bsnr === site.bsnr));
  if (!valid) fail('avv_pdf_invalid');
  const binary = atob(answer.base64);
  if (btoa(binary) !== answer.base64 || !binary.startsWith('%PDF-')) fail('avv_pdf_invalid');
  if (!globalThis.crypto?.subtle) fail('avv_pdf_invalid');
  const bytes = Uint8Array.from(binary, (character) => character.charCodeAt(0));
  const digest = hexOf(await crypto.subtle.digest('SHA-256', bytes));
  if (digest !== answer.sha256.toLowerCase()) fail('avv_pdf_invalid');
}

// ---- the panel's elements -----------------------------------------------------------------------
// Built once per mount; the mount keeps the state that drives them.
function avvLayout() {
  const form = element('form', 'avv-settings');
  form.autocomplete = 'off';
  form.noValidate = true;
  const intro = element('div', 'avv-intro');
  const metadata = element('p', 'avv-metadata', TEXT.loadingVersion);
  intro.append(metadata);
  const status = element('p', 'avv-status');
  status.id = 'avv-status';
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  status.setAttribute('aria-atomic', 'true');
  const check = element('button', 'avv-check', 'Status prüfen');
  check.type = 'button';
  check.dataset.uiVariant = 'secondary';

  const archiveSection = element('section', 'avv-archive');
  const archiveList = element('ul', 'avv-archive-list');
  const archiveNote = element('p', 'avv-archive-note ui-supporting');
  archiveSection.append(element('h3', null, 'Gespeicherte AVV'), archiveList, archiveNote);

  const access = element('section', 'avv-access');
  access.hidden = true;
  const accessText = element('p', 'ui-supporting');
  const requestCode = element('button', null, 'Bestätigungscode per E-Mail anfordern');
  requestCode.type = 'button';
  requestCode.dataset.uiVariant = 'secondary';
  const codeField = element('div', 'avv-field');
  const codeLabel = element('label', null, 'Bestätigungscode');
  const code = element('input');
  Object.assign(code, { id: 'avv-code', inputMode: 'numeric', autocomplete: 'one-time-code', maxLength: 12 });
  codeLabel.htmlFor = code.id;
  codeField.append(codeLabel, code);
  codeField.hidden = true;
  const confirmCode = element('button', null, 'Praxiszugang bestätigen');
  confirmCode.type = 'button';
  confirmCode.hidden = true;
  access.append(element('h3', null, 'Praxiszugang wiederherstellen'), accessText, requestCode, codeField, confirmCode);

  const siteField = element('div', 'avv-field avv-site-field');
  const siteLabel = element('label', null, 'Betriebsstätte');
  const siteSelect = element('select');
  siteSelect.id = 'avv-site';
  siteLabel.htmlFor = siteSelect.id;
  const siteDetails = element('p', 'ui-supporting');
  siteDetails.id = 'avv-site-details';
  siteField.append(siteLabel, siteSelect, siteDetails);
  const reason = element('p', 'avv-accept-reason');
  reason.id = 'avv-accept-reason';

  const fieldset = element('fieldset', 'avv-details');
  fieldset.append(element('legend', null, 'Betriebsstätte und Vertragsangaben'));
  const inputs = {};
  for (const field of FIELDS) {
    const wrapper = element('div', 'avv-field');
    const label = element('label', null, field.label);
    const input = element('input');
    Object.assign(input, { id: `avv-${field.key}`, type: field.type, maxLength: field.maxLength, required: field.required });
    label.htmlFor = input.id;
    wrapper.append(label, input);
    fieldset.append(wrapper);
    inputs[field.key] = input;
  }
  fieldset.append(element('p', 'ui-supporting', 'Praxisdaten prüfen. Ihre Vertretungsberechtigung bestätigen Sie bei der Annahme.'));
  const show = element('button', 'avv-show', 'AVV anzeigen');
  show.type = 'submit';
  show.dataset.uiVariant = 'primary';

  const result = element('section', 'avv-result');
  result.hidden = true;
  const resultTitle = element('h3');
  resultTitle.id = 'avv-result-title';
  const resultText = element('p', 'ui-supporting');
  const frameHost = element('div', 'avv-preview-host');
  const proof = element('details', 'avv-proof');
  const digestLine = element('p', 'avv-digest');
  proof.append(element('summary', null, 'Technische Nachweise'), digestLine);
  const tickLabel = element('label', 'avv-verified-label');
  const tick = element('input');
  Object.assign(tick, { type: 'checkbox', id: 'avv-verified' });
  const tickText = element('span');
  tickLabel.append(tick, tickText);
  const acceptButton = element('button', 'avv-accept');
  acceptButton.type = 'button';
  acceptButton.dataset.uiVariant = 'primary';
  result.append(resultTitle, resultText, frameHost, proof, tickLabel, acceptButton);

  form.append(intro, status, check, archiveSection, access, siteField, reason, fieldset, show, result);
  return {
    form, metadata, status, check, archiveList, archiveNote, access, accessText, requestCode, codeField, code, confirmCode,
    siteField, siteSelect, siteDetails, reason, fieldset, inputs, show,
    result, resultTitle, resultText, frameHost, digestLine, tickLabel, tick, tickText, acceptButton,
  };
}

function showStatus(status, text, state = 'info') {
  status.textContent = text;
  status.dataset.state = state;
  status.classList.toggle('ui-visually-hidden', state === 'info');
}

// ---- the context and its requests ---------------------------------------------------------------
const archiveAllowed = (api) => practiceCapability(api, 'avvArchive').state !== 'unavailable';
function acceptAllowed(api) {
  const current = practiceContextFor(api);
  return practiceCapability(api, 'avvAccept').state === 'available' && !(current.siteRequired && !current.site);
}

function actorKeyOf(actor) {
  if (!actor?.userId || !actor?.groupId) return '';
  return JSON.stringify([actor.licenseId ?? '', actor.groupId, actor.userId, actor.username ?? '', actor.stationId ?? '']);
}
// The actor, the practice's site and the capabilities the panel was bound to; empty when signed out.
function contextKeyOf(api) {
  const actor = actorKeyOf(api.actor);
  if (!actor) return '';
  const current = practiceContextFor(api);
  return JSON.stringify([actor, current.siteRequired, current.site?.id ?? '', current.site?.bsnr ?? current.bsnr ?? '',
    practiceCapability(api, 'avvArchive').state, practiceCapability(api, 'avvAccept').state]);
}
const connectionKeyOf = (record) => (record
  ? JSON.stringify([record.address ?? '', record.serverId ?? '', record.id ?? '', record.licenseId ?? '']) : '');

// A status check needs the desktop, the bound context of a signed-in actor, a connection and no site change.
function statusCheckPossible(api, boundKey, connected) {
  return api.native === true && contextKeyOf(api) !== '' && contextKeyOf(api) === boundKey && connected &&
    practiceContextFor(api).changing !== true;
}

// Every request: the binding (`active`), the path's permission, 30 s at most, the binding again.
async function requestWithin(api, path, data, active) {
  if (!active()) fail('avv_context_changed');
  const allowed = path === PATHS.context ? archiveAllowed(api) || acceptAllowed(api)
    : path === PATHS.download ? archiveAllowed(api) : acceptAllowed(api);
  if (!allowed) fail('avv_scope_invalid');
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('avv_timeout')), REQUEST_LIMIT_MS);
  });
  let answer;
  try {
    answer = await Promise.race([api.request(path, data), limit]);
  } finally {
    clearTimeout(timer);
  }
  if (!active()) fail('avv_context_changed');
  return answer;
}

function validItem(item, sites, isSandbox) {
  return isObject(item) && item.accepted === true && typeof item.id === 'string' && UUID.test(item.id) &&
    sites.some((site) => site.id === item.siteId) && typeof item.sha256 === 'string' && DIGEST.test(item.sha256) &&
    typeof item.sandbox === 'boolean' && item.sandbox === isSandbox &&
    typeof item.acceptedAt === 'string' && !Number.isNaN(Date.parse(item.acceptedAt));
}

function validAcceptance(answer, snap, sites, isSandbox) {
  return validItem(answer, sites, isSandbox) && answer.id === snap.id && answer.siteId === snap.siteId &&
    answer.sha256.toLowerCase() === snap.sha256.toLowerCase() && answer.sandbox === snap.sandbox;
}

// A failed acceptance: an outdated snapshot is to be prepared anew, an expired access to be restored
// first; any other outcome stays open ("unknown") and is not sent again. Answers the status text.
function refusedAcceptance(snap, error) {
  const text = codeOf(error);
  if (OUTDATED.some((outdated) => text.includes(outdated))) {
    snap.state = 'prepared';
    snap.dirty = true;
    return TEXT.outdated;
  }
  if (text.includes('avv_login_required')) {
    snap.state = 'prepared';
    return TEXT.accessExpired;
  }
  return TEXT.acceptUnknown;
}

// A prepared snapshot: exactly the requested document, not accepted, of the context's version and mode.
function validPrepared(answer, id, site, version, isSandbox) {
  return isObject(answer) && answer.id === id && answer.siteId === site.id && answer.accepted === false &&
    answer.version === version && answer.sandbox === isSandbox && typeof answer.sha256 === 'string' &&
    DIGEST.test(answer.sha256) && typeof answer.html === 'string' && HEAD_TAG.test(answer.html);
}

// The sites of a context answer; where the practice needs a site, exactly the bound one.
function checkContext(answer, bound, api) {
  if (!isObject(answer) || answer.ready !== true || !['sandbox', 'production'].includes(answer.mode) ||
    typeof answer.version !== 'string' || answer.version === '') fail('avv_context_invalid');
  const found = avvSites(answer.profile, api.actor);
  // The session hub's actor carries no licence; the identity names the licence it signed in with.
  const licenseId = api.actor?.licenseId ?? api.identity?.licenseId;
  if (licenseId && answer.profile.licenseId !== licenseId) fail('avv_context_invalid');
  if (bound.site) {
    const required = bound.site;
    if (answer.siteId !== required.id || answer.bsnr !== required.bsnr || found.length !== 1 ||
      found[0].id !== required.id || found[0].bsnr !== required.bsnr || !Array.isArray(answer.items)) fail('avv_context_invalid');
  }
  return found;
}

// The archive's record of the snapshot itself: same document, site, mode and hash.
const archivedSnapshot = (archive, snapshot) => archive.find((item) => item.id === snapshot.id && item.siteId === snapshot.siteId &&
  item.sandbox === snapshot.sandbox && item.sha256.toLowerCase() === snapshot.sha256.toLowerCase());

const confirmedStatus = (isSandbox) => [isSandbox ? TEXT.confirmedSandbox : TEXT.confirmed, 'success'];

// The status after a load: access needed, the current version confirmed, an acceptance still open, or loaded.
function loadedStatus(answer, acceptedNow, isSandbox, snapshot) {
  if (answer.loginRequired === true) return [TEXT.loginRequired];
  if (acceptedNow) return confirmedStatus(isSandbox);
  if (snapshot?.state === 'unknown') return [TEXT.unknownFound];
  return [TEXT.loaded];
}

// The native save's answer: cancelled in the dialog, or saved as a PDF; anything else is unconfirmed.
function savedPdfStatus(saved) {
  if (saved?.saved === false && saved.fileName === null) return [TEXT.saveCancelled, 'notice'];
  if (saved?.saved !== true || typeof saved.fileName !== 'string' || !saved.fileName.toLowerCase().endsWith('.pdf')) {
    fail('avv_save_unconfirmed');
  }
  return [TEXT.saved, 'success'];
}

// A failed download: a file that already exists, a save that failed after the check, or a PDF not checked.
function downloadFailureStatus(error, checked) {
  const text = codeOf(error);
  if (text === 'avv_destination_exists') return [TEXT.destinationExists, 'notice'];
  if (checked && !PDF_CHECK_CODES.some((pdfCode) => text.includes(pdfCode))) return [TEXT.saveFailed, 'error'];
  return [TEXT.pdfUnverified, 'error'];
}

// The archived PDF: requested, checked in the page, then saved through the desktop's dialog, each
// step only while the context holds (`active`). Answers 'loginRequired' when the access has expired.
async function savePdf(api, item, bound, { request, active, setStatus }) {
  let checked = false;
  try {
    const answer = await request(PATHS.download, { id: item.id }, bound);
    if (answer?.loginRequired === true) return 'loginRequired';
    await verifiedPdf(answer, item, bound.site);
    checked = true;
    if (!active()) return '';
    if (typeof api.saveAvvPdf !== 'function') fail('avv_save_unavailable');
    setStatus(TEXT.choosing, 'notice');
    const saved = await api.saveAvvPdf({ base64: answer.base64, sha256: answer.sha256 });
    if (!active()) return '';
    setStatus(...savedPdfStatus(saved));
  } catch (error) {
    if (active()) setStatus(...downloadFailureStatus(error, checked));
  }
  return '';
}

// ---- drawing ------------------------------------------------------------------------------------
function archiveRow(item, sites, download) {
  const row = element('li', 'avv-archive-row');
  const time = acceptedAtText(item.acceptedAt);
  const itemSite = sites.find((entry) => entry.id === item.siteId);
  const evidence = element('details', 'avv-archive-proof');
  evidence.append(element('summary', null, 'Technische Nachweise'),
    element('p', 'avv-digest', `Dokument-ID ${item.id} · SHA-256 ${item.sha256}`));
  const button = element('button', 'avv-download', 'PDF herunterladen');
  button.type = 'button';
  button.dataset.uiVariant = 'secondary';
  button.setAttribute('aria-label', `PDF herunterladen: ${item.legalName || 'AVV'}, ${time}`);
  button.addEventListener('click', () => download(item));
  row.append(
    element('strong', 'avv-archive-name', item.legalName || 'Vertragspartner'),
    element('p', 'ui-supporting', `${item.sandbox ? 'Nicht bindende Testannahme bestätigt' : 'Annahme bestätigt'} · ${time} · ${item.version ? `Fassung ${item.version}` : 'Archivfassung'}`),
    element('p', 'ui-supporting', `${siteText(itemSite)} · ${item.representative ?? ''}`),
    evidence, button);
  return row;
}

// The line under the archive: why it is empty or may be incomplete; empty when nothing needs saying.
function archiveNoteText(archiveCapability, mayAccept, context, shownCount) {
  if (archiveCapability.state === 'unavailable') return practiceCapabilityReason(archiveCapability, 'AVV-Archiv');
  if (!context) return 'Archivstatus noch nicht bestätigt.';
  if (context.loginRequired === true) {
    return mayAccept ? 'Bitte zuerst den Praxiszugang bestätigen.'
      : 'Der Praxiszugang für das AVV-Archiv fehlt oder ist abgelaufen. Bitte wenden Sie sich an Ihre Praxisverwaltung.';
  }
  if (shownCount > 0) {
    return context.hasMore === true ? 'Die Liste berücksichtigt die jüngsten Annahmen der Praxis. Ältere Dokumente können fehlen.' : '';
  }
  return context.hasMore === true ? 'Unter den jüngsten Annahmen liegt kein Dokument für diese Auswahl vor.'
    : 'Keine zentral bestätigte Annahme für diese Auswahl vorhanden.';
}

function showArchiveNote(archiveNote, note) {
  archiveNote.textContent = note;
  archiveNote.hidden = note === '';
}

function drawSnapshot(ui, snapshot, acceptedNow) {
  const { result, frameHost, resultTitle, resultText, digestLine, tickText, acceptButton, tickLabel } = ui;
  result.hidden = snapshot === null || acceptedNow;
  if (snapshot === null) {
    frameHost.replaceChildren();
    return;
  }
  const isSandbox = snapshot.sandbox === true;
  const accepted = snapshot.state === 'accepted';
  resultTitle.textContent = accepted
    ? (isSandbox ? 'Nicht bindende Testannahme zentral bestätigt' : 'AVV-Annahme zentral bestätigt') : 'Vertragsfassung zur Annahme';
  if (accepted) resultTitle.dataset.accepted = 'true';
  else delete resultTitle.dataset.accepted;
  resultText.textContent = snapshot.state === 'unknown'
    ? 'Die Annahme wurde nicht bestätigt. Bitte „Status prüfen“ verwenden. Keine automatische Wiederholung; Dokument-ID und Hash bleiben für den Abgleich erhalten.'
    : accepted ? 'Genau diese Fassung und ihre Annahme sind zentral gespeichert. Die PDF finden Sie im Annahmeverlauf.'
      : snapshot.dirty ? 'Die Angaben wurden geändert. Die angezeigte Fassung bleibt unverändert. Mit „AVV anzeigen“ erstellen Sie eine neue Fassung für die geänderten Angaben.'
        : 'Lesen Sie die vollständige Fassung einschließlich Anlagen. Mit der Checkbox und der Annahmeaktion bestätigen Sie genau dieses zentral gespeicherte Dokument.';
  digestLine.textContent = `Fassung ${snapshot.version} · Dokument-ID ${snapshot.id} · SHA-256 der Vertragsfassung ${snapshot.sha256}`;
  tickText.textContent = isSandbox
    ? 'Ich bestätige meine Vertretungsberechtigung und möchte diese vollständige AVV-Fassung als nicht bindende Testannahme speichern.'
    : 'Ich bin zur Vertretung des genannten Vertragspartners berechtigt und nehme diese vollständige AVV-Fassung verbindlich an.';
  acceptButton.textContent = isSandbox ? 'AVV-Testannahme speichern' : 'AVV verbindlich annehmen';
  tickLabel.hidden = accepted;
  acceptButton.hidden = accepted;
}

// The agreement in a frame that runs nothing and loads nothing.
function showPreview(frameHost, html) {
  const frame = element('iframe', 'avv-preview');
  frame.title = 'Vollständige zentral gespeicherte AVV-Vertragsfassung';
  frame.setAttribute('sandbox', '');
  frame.referrerPolicy = 'no-referrer';
  frame.srcdoc = previewDocument(html);
  frameHost.replaceChildren(frame);
}

function acceptReasonText(capability) {
  return capability.reason === 'multi_practice_feature_unavailable'
    ? 'Die AVV-Annahme ist für diese Betriebsstätte in den Einstellungen gesperrt. Wenden Sie sich für die Annahme an die Praxisverwaltung.'
    : practiceCapabilityReason(capability, 'AVV annehmen') || 'Die Berechtigung zur Vertragsannahme konnte nicht bestätigt werden.';
}

// The controls for a given state of the panel: what may be edited, chosen, shown, ticked and sent.
function setControls(ui, api, state) {
  const { accepted, available, busy, snapshot, siteCount, connected } = state;
  const { reason, fieldset, siteSelect, check, show, tick, requestCode, code } = ui;
  const mayAccept = acceptAllowed(api);
  const unknown = snapshot?.state === 'unknown';
  const contextKey = contextKeyOf(api);
  reason.textContent = mayAccept ? '' : acceptReasonText(practiceCapability(api, 'avvAccept'));
  reason.hidden = mayAccept || accepted;
  for (const input of Object.values(ui.inputs)) input.readOnly = !mayAccept;
  fieldset.disabled = accepted || !mayAccept || busy || !available || unknown;
  fieldset.hidden = accepted;
  siteSelect.disabled = busy || !available || siteCount <= 1 || unknown;
  ui.siteField.hidden = accepted && siteCount <= 1;
  ui.siteDetails.hidden = accepted;
  check.disabled = busy;
  const checkPossible = api.native === true && contextKey !== '' && connected && (archiveAllowed(api) || mayAccept);
  check.setAttribute('aria-disabled', String(!checkPossible));
  show.disabled = accepted || busy || (mayAccept && (!available || unknown || !state.siteChosen));
  show.setAttribute('aria-disabled', String(show.disabled || !mayAccept));
  show.hidden = accepted;
  tick.disabled = !(mayAccept && available && snapshot?.state === 'prepared' && !snapshot.dirty && !busy);
  if (tick.disabled) tick.checked = false;
  ui.acceptButton.disabled = !(tick.checked && !tick.disabled);
  ui.form.setAttribute('aria-busy', String(busy));
  // The access section and the downloads.
  const sectionShown = state.context?.loginRequired === true && mayAccept && !accepted;
  ui.access.hidden = !sectionShown;
  requestCode.disabled = !sectionShown || busy || !connected || state.boundKey !== contextKey;
  ui.confirmCode.disabled = requestCode.disabled || !state.challenged || code.value.trim() === '';
  code.disabled = busy;
  for (const button of ui.archiveList.querySelectorAll('.avv-download')) {
    button.disabled = busy || !available || !archiveAllowed(api);
  }
}

function wireControls(ui, { chooseSite, edited, prepare, refresh, accept, load }) {
  ui.siteSelect.addEventListener('change', () => chooseSite({ byUser: true }));
  for (const input of Object.values(ui.inputs)) input.addEventListener('input', edited);
  ui.form.addEventListener('submit', prepare);
  ui.tick.addEventListener('change', refresh);
  ui.acceptButton.addEventListener('click', accept);
  ui.check.addEventListener('click', () => load());
  ui.code.addEventListener('input', refresh);
}

// ---- the site and its details -------------------------------------------------------------------
function clearFields(inputs) {
  for (const input of Object.values(inputs)) input.value = '';
}

// The contract details prefilled from the chosen site; the representative is always typed.
function fillSiteDetails(inputs, siteDetails, site) {
  clearFields(inputs);
  if (site) {
    const address = siteAddress(site);
    inputs.legalName.value = site.name ?? '';
    inputs.legalAddress.value = address && site.country ? `${address}, ${site.country}` : address;
    inputs.email.value = site.email ?? '';
    inputs.phone.value = site.phone ?? '';
    siteDetails.textContent = `${site.bsnr ? `BSNR ${site.bsnr}` : 'BSNR nicht hinterlegt'} · ${address || 'Adresse nicht hinterlegt'}`;
  } else {
    siteDetails.textContent = TEXT.siteExplicit;
  }
}

// With several sites the choice starts empty, so that the site is chosen on purpose.
function siteOptions(sites) {
  const options = [];
  if (sites.length > 1) options.push(new Option(TEXT.chooseSite, ''));
  for (const site of sites) {
    options.push(new Option([siteText(site), siteAddress(site)].filter(Boolean).join(' · '), site.id));
  }
  return options;
}

const detailsOf = (inputs) => ({ ...Object.fromEntries(FIELDS.map(({ key }) => [key, inputs[key].value.trim()])), role: ROLE });

function showCodeEntry(ui, shown) {
  ui.codeField.hidden = !shown;
  ui.confirmCode.hidden = !shown;
}

// The loaded version and its mode, in the intro and in the access section.
function showVersion(ui, version, isSandbox) {
  ui.metadata.textContent = `Aktuelle Fassung ${version} · ${isSandbox ? 'Sandbox · nicht bindende Testannahme' : 'Produktiv · verbindliche Annahme'}`;
  ui.accessText.textContent = isSandbox ? TEXT.accessSandbox : TEXT.accessProduction;
}

// What a context change leaves of the panel: no sites, details, code or version.
function clearPanel(ui) {
  ui.siteSelect.replaceChildren();
  ui.siteDetails.textContent = '';
  clearFields(ui.inputs);
  ui.tick.checked = false;
  ui.code.value = '';
  showCodeEntry(ui, false);
  ui.access.hidden = true;
  ui.metadata.textContent = TEXT.noVersion;
}

// ---- the access restore -------------------------------------------------------------------------
// A code mailed to the practice on request, confirmed once; the challenge is the section's own.
// The panel lends its binding, its requests, its busy state and its status line.
function accessRestore(ui, panel) {
  const { requestCode, code, confirmCode } = ui;
  let challenge = null;

  async function askCode() {
    if (requestCode.disabled) return;
    const bound = panel.binding();
    challenge = null;
    code.value = '';
    showCodeEntry(ui, false);
    panel.start();
    try {
      const answer = await panel.request(PATHS.challenge, {}, bound);
      if (typeof answer?.challengeId !== 'string' || answer.challengeId === '') fail('avv_challenge_invalid');
      challenge = { challengeId: answer.challengeId };
      showCodeEntry(ui, true);
      panel.setStatus(TEXT.codeRequested, 'notice');
    } catch {
      if (panel.isCurrent(bound)) panel.setStatus(TEXT.codeRequestFailed, 'error');
    } finally {
      if (panel.settle(bound) && challenge) code.focus();
    }
  }

  async function confirmAccess() {
    if (confirmCode.disabled || !challenge) return;
    const bound = panel.binding();
    const typed = code.value.trim();
    code.value = '';
    panel.start();
    let restored = false;
    try {
      const answer = await panel.request(PATHS.confirm, { challengeId: challenge.challengeId, code: typed }, bound);
      if (answer?.authenticated !== true) fail('avv_access_unconfirmed');
      challenge = null;
      showCodeEntry(ui, false);
      restored = true;
    } catch {
      if (panel.isCurrent(bound)) panel.setStatus(TEXT.accessFailed, 'error');
    } finally {
      panel.settle(bound);
    }
    if (restored && panel.isCurrent(bound)) await panel.load();
  }

  requestCode.addEventListener('click', askCode);
  confirmCode.addEventListener('click', confirmAccess);
  return {
    challenged: () => challenge !== null,
    forget: () => {
      challenge = null;
    },
  };
}

// ---- the saved notice ---------------------------------------------------------------------------
// Shown once per accepted document while its context holds; `close` ends only this view's notice.
function savedNotices(archiveList) {
  const shown = new Set();
  let open = false;
  async function show(snap, current) {
    const dialogs = pageGlobals.dialogs();
    if (shown.has(snap.id) || typeof dialogs?.alert !== 'function' || !current()) return;
    shown.add(snap.id);
    const awaiting = pageGlobals.practiceStart()?.awaitingAvv === true;
    open = true;
    const confirmed = await dialogs.alert(savedNoticeDialog(snap, awaiting)).finally(() => {
      open = false;
    });
    if (confirmed && current() && pageGlobals.practiceStart()?.awaitingAvv === true) {
      pageGlobals.practiceStart().resume?.();
    }
    focusFirstDownload(archiveList);
  }
  const close = () => {
    if (open) pageGlobals.dialogs()?.cancelAll?.();
  };
  return { show, close };
}

function savedNoticeDialog(snap, awaiting) {
  return {
    title: snap.sandbox ? 'AVV-Testannahme gespeichert' : 'AVV erfolgreich gespeichert',
    ...(snap.sandbox ? { badge: 'Sandbox · nicht bindend' } : {}),
    message: 'Ihre Annahme wurde vom Lizenzserver bestätigt. Die Vertragsfassung und der Annahmenachweis sind zentral gespeichert.',
    detail: 'Die PDF finden Sie unter „Gespeicherte AVV“ und können sie jederzeit herunterladen.',
    confirmLabel: awaiting ? 'Weiter zum Praxisstart' : 'Verstanden',
  };
}

// After the notice the first download has the focus, unless another dialog is open.
function focusFirstDownload(archiveList) {
  if (!document.querySelector('.nv-dialog[open]')) {
    [...archiveList.querySelectorAll('.avv-download')].find((button) => !button.disabled && button.offsetParent !== null)?.focus();
  }
}

export function mountAvvSettings({ api = pageGlobals.api(), host = globalThis.document?.getElementById('avv-settings') } = {}) {
  if (!host || !api || host.dataset.avvMounted === 'true') return undefined;
  host.dataset.avvMounted = 'true';
  const ui = avvLayout();
  host.append(ui.form);
  const { form, metadata, status, archiveList, archiveNote, access, siteSelect, siteDetails, inputs, show, frameHost, tick,
    acceptButton } = ui;

  // ---- state ----------------------------------------------------------------------------------
  let context = null;
  let sites = [];
  let archive = [];
  let snapshot = null;
  let epoch = 0;
  let editGeneration = 0;
  let busy = false;
  let connected = false;
  let boundKey = '';
  let connectionKey = '';
  let connectionSeen = false;
  const notices = savedNotices(archiveList);

  const practice = () => practiceContextFor(api);
  const capability = (feature) => practiceCapability(api, feature);
  const mayArchive = () => archiveAllowed(api);
  const mayAccept = () => acceptAllowed(api);
  const sandbox = () => context?.mode === 'sandbox';
  const contextKey = () => contextKeyOf(api);
  const binding = () => ({
    epoch, key: contextKey(), connectionKey, site: practice().siteRequired ? practice().site : null,
  });
  const isCurrent = (bound) => bound.epoch === epoch && boundKey === bound.key && contextKey() === bound.key &&
    connectionKey === bound.connectionKey && connected && api.native === true;
  const isActive = (bound) => isCurrent(bound) && practice().changing !== true;

  const request = (path, data, bound) => requestWithin(api, path, data, () => isActive(bound));

  const setStatus = (text, state) => showStatus(status, text, state);
  const chosenSite = () => sites.find((site) => site.id === siteSelect.value) ?? null;
  const contextAvailable = () => context !== null && context.loginRequired !== true && sites.length > 0;
  function currentAcceptance() {
    const site = chosenSite();
    if (!context || context.loginRequired === true || !site) return null;
    return archive.find((item) => item.siteId === site.id &&
      (item.version === context.version || acceptedAvvVersions.includes(item.version))) ?? null;
  }
  // An action's start: the panel is busy until the action settles.
  function begin(text, draw = refresh) {
    busy = true;
    if (text !== undefined) setStatus(text);
    draw();
  }
  // An action's end: the panel is free again only while the context it started in holds.
  function settle(bound, draw = render) {
    if (!isCurrent(bound)) return false;
    busy = false;
    draw();
    return true;
  }
  const restore = accessRestore(ui, {
    binding, request, isCurrent, setStatus, load, start: () => begin(), settle: (bound) => settle(bound, refresh),
  });

  // ---- rendering ------------------------------------------------------------------------------
  function renderArchive() {
    const site = chosenSite();
    const shown = mayArchive() ? archive.filter((item) => !site || item.siteId === site.id) : [];
    archiveList.replaceChildren(...shown.map((item) => archiveRow(item, sites, download)));
    showArchiveNote(archiveNote, archiveNoteText(capability('avvArchive'), mayAccept(), context, shown.length));
  }

  const renderSnapshot = () => drawSnapshot(ui, snapshot, currentAcceptance() !== null);

  function refresh() {
    setControls(ui, api, {
      busy, context, snapshot, connected, boundKey, siteCount: sites.length, challenged: restore.challenged(),
      accepted: currentAcceptance() !== null, available: contextAvailable(), siteChosen: chosenSite() !== null,
    });
  }

  function render() {
    renderArchive();
    renderSnapshot();
    refresh();
  }

  // ---- the site and its details --------------------------------------------------------------
  function chooseSite({ byUser }) {
    editGeneration += 1;
    fillSiteDetails(inputs, siteDetails, chosenSite());
    snapshot = null;
    tick.checked = false;
    render();
    if (byUser) setStatus(...(currentAcceptance() ? confirmedStatus(sandbox()) : [TEXT.checkDetails]));
  }

  function rebuildSites() {
    const previous = siteSelect.value;
    siteSelect.replaceChildren(...siteOptions(sites));
    const keep = sites.some((site) => site.id === previous) ? previous : sites.length === 1 ? sites[0].id : '';
    siteSelect.value = keep;
    if (keep !== previous || (keep === '' && siteDetails.textContent === '')) chooseSite({ byUser: false });
  }

  // ---- load ---------------------------------------------------------------------------------
  async function load() {
    if (busy || !statusCheckPossible(api, boundKey, connected)) {
      refresh();
      return;
    }
    if (!mayArchive() && !mayAccept()) {
      renderArchive();
      setStatus(practiceCapabilityReason(capability('avvArchive'), 'AVV-Status prüfen'), 'unavailable');
      refresh();
      return;
    }
    const bound = binding();
    begin(TEXT.loading);
    let settled = null;
    try {
      const answer = await request(PATHS.context, undefined, bound);
      const found = checkContext(answer, bound, api);
      if (snapshot && (snapshot.sandbox !== (answer.mode === 'sandbox') || snapshot.version !== answer.version)) {
        snapshot.dirty = true;
        tick.checked = false;
      }
      context = answer;
      sites = found;
      archive = mayArchive() && answer.loginRequired !== true && Array.isArray(answer.items)
        ? answer.items.filter((item) => validItem(item, sites, sandbox())) : [];
      if (snapshot && archivedSnapshot(archive, snapshot)) {
        if (snapshot.state === 'unknown') settled = snapshot;
        snapshot.state = 'accepted';
      }
      showVersion(ui, answer.version, sandbox());
      rebuildSites();
      render();
      setStatus(...loadedStatus(answer, currentAcceptance() !== null, sandbox(), snapshot));
    } catch {
      if (isActive(bound)) {
        context = null;
        archive = [];
        access.hidden = true;
        metadata.textContent = TEXT.noVersion;
        setStatus(TEXT.unavailable, 'unavailable');
      }
    } finally {
      settle(bound);
    }
    if (settled && isCurrent(bound)) notices.show(settled, () => isCurrent(bound));
  }

  // ---- prepare and accept -------------------------------------------------------------------
  function edited() {
    editGeneration += 1;
    tick.checked = false;
    if (snapshot) snapshot.dirty = true;
    setStatus(TEXT.edited);
    renderSnapshot();
    refresh();
  }

  async function prepare(event) {
    event.preventDefault();
    if (show.disabled || !mayAccept()) return;
    if (!form.checkValidity()) {
      form.reportValidity();
      return;
    }
    const bound = binding();
    const generation = editGeneration;
    const site = chosenSite();
    const details = detailsOf(inputs);
    if (!site || FIELDS.some(({ key, required }) => required && details[key] === '')) {
      setStatus(TEXT.required, 'error');
      return;
    }
    tick.checked = false;
    begin(TEXT.preparing);
    const id = crypto.randomUUID();
    try {
      const answer = await request(PATHS.prepare, { id, siteId: site.id, details }, bound);
      if (generation !== editGeneration) return;
      if (!validPrepared(answer, id, site, context?.version, sandbox())) fail('avv_snapshot_invalid');
      snapshot = { ...answer, state: 'prepared', dirty: false };
      showPreview(frameHost, answer.html);
      setStatus(TEXT.prepared);
    } catch {
      if (isCurrent(bound) && generation === editGeneration) setStatus(TEXT.prepareFailed, 'error');
    } finally {
      settle(bound);
    }
  }

  async function accept() {
    if (acceptButton.disabled || !mayAccept() || !contextAvailable() || snapshot?.state !== 'prepared' || snapshot.dirty || !tick.checked || busy) return;
    const bound = binding();
    const snap = snapshot;
    // From here on the outcome is open until the server confirms it or a later load finds it.
    snap.state = 'unknown';
    tick.checked = false;
    begin(TEXT.accepting, render);
    let confirmed = false;
    try {
      const answer = await request(PATHS.accept, { id: snap.id, sha256: snap.sha256, accepted: true, authorityConfirmed: true }, bound);
      if (snapshot !== snap) return;
      if (answer?.loginRequired === true) fail('avv_login_required');
      if (!validAcceptance(answer, snap, sites, sandbox())) fail('avv_accept_unconfirmed');
      snap.state = 'accepted';
      archive = [{ ...answer, version: snap.version }, ...archive.filter((item) => item.id !== answer.id)];
      setStatus(snap.sandbox ? TEXT.acceptedSandbox : TEXT.accepted, 'success');
      confirmed = true;
    } catch (error) {
      if (isCurrent(bound) && snapshot === snap) {
        const text = refusedAcceptance(snap, error);
        if (text === TEXT.accessExpired) {
          context = { ...context, loginRequired: true };
          archive = [];
        }
        setStatus(text, 'error');
      }
    } finally {
      settle(bound);
    }
    if (confirmed && isCurrent(bound)) notices.show(snap, () => isCurrent(bound));
  }

  // ---- download ---------------------------------------------------------------------------------
  async function download(item) {
    const bound = binding();
    if (busy || !contextAvailable() || boundKey !== contextKey() || !connected || api.native !== true || !mayArchive() ||
      !archive.includes(item) || !isActive(bound) || (bound.site && item.siteId !== bound.site.id)) return;
    begin(TEXT.downloading);
    try {
      const saving = await savePdf(api, item, bound, { request, active: () => isActive(bound), setStatus });
      if (saving === 'loginRequired') {
        context = { ...context, loginRequired: true };
        archive = [];
        setStatus(TEXT.archiveExpired, 'unavailable');
      }
    } finally {
      settle(bound);
    }
  }

  // ---- context changes ------------------------------------------------------------------------
  function reset() {
    // Only the view's own saved notice is closed; another view's dialog stays.
    notices.close();
    epoch += 1;
    editGeneration += 1;
    busy = false;
    context = null;
    sites = [];
    archive = [];
    snapshot = null;
    restore.forget();
    clearPanel(ui);
    render();
  }

  function connectionChanged(record) {
    const key = contextKey();
    const nextConnection = connectionKeyOf(record);
    const changed = key !== boundKey || (connectionSeen && nextConnection !== connectionKey);
    connectionSeen = true;
    connected = record !== null && record !== undefined;
    if (changed || !connected) {
      reset();
      boundKey = key;
      setStatus(TEXT.changed);
    }
    connectionKey = nextConnection;
    if (connected && (changed || context === null)) load();
    else refresh();
  }

  wireControls(ui, { chooseSite, edited, prepare, refresh, accept, load });
  globalThis.addEventListener?.('pagehide', () => {
    reset();
    connected = false;
  });

  boundKey = contextKey();
  setStatus(TEXT.notLoaded);
  render();
  api.onConnection?.(connectionChanged);
  Promise.resolve(api.ready).then(
    (record) => connectionChanged(record),
    () => {
      reset();
      connected = false;
      setStatus(TEXT.readyFailed, 'unavailable');
    },
  );
  return { reload: () => load() };
}

if (globalThis.document) mountAvvSettings();
