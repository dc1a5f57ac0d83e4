// SMS signatures: the settings panel "SMS-Signatur" (#signature-settings) with the practice's
// standard signature and the signed-in user's personal one, each saved with its own version, and
// the page global NORVISignature through which the composers learn the signature in force.
import { element, settingsPanelFrame } from './dom-element.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import { showSavedNotice } from './settings-binding.mjs';
import { createSmsMeter } from './sms-meter.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/signature-settings';
const MAX_LENGTH = 500;

const TEXT = Object.freeze({
  signedOut: 'Zuerst anmelden und verbinden.',
  unavailable: 'Signatur nicht verfügbar. Bitte Verbindung prüfen.',
  saved: 'Signatur gespeichert.',
  notSaved: 'Nicht gespeichert. Nur Klartext verwenden. Bei parallelen Änderungen erst neu laden. Ihr Entwurf bleibt erhalten.',
});

const isText = (value) => typeof value === 'string' && value.length <= MAX_LENGTH;
const isVersion = (value) => Number.isSafeInteger(value) && value >= 0;

function signatureRecord(value) {
  const practice = value?.practice;
  const personal = value?.personal;
  if (!isText(practice?.text) || !isVersion(practice.version) || !isText(personal?.text) ||
      !isVersion(personal.version) || typeof personal.override !== 'boolean' || !isText(value.effective)) {
    throw new Error('signature_settings_invalid');
  }
  return Object.freeze({
    practice: Object.freeze({ text: practice.text, version: practice.version }),
    personal: Object.freeze({ text: personal.text, version: personal.version, override: personal.override }),
    effective: value.effective,
  });
}

function textField(id, label) {
  const field = element('label', 'ui-field signature-field');
  const area = element('textarea');
  area.id = id;
  area.rows = 2;
  area.maxLength = MAX_LENGTH;
  area.placeholder = 'Zum Beispiel: Ihr Praxisteam';
  area.disabled = true;
  field.append(element('span', null, label), area);
  const meter = createSmsMeter({ text: '' });
  return { field, area, meter };
}

function saveButton(label) {
  const button = pageGlobals.actionButtons().actionButton('save', { label, variant: 'primary', disabled: true });
  // The label changes while saving; the icon stays.
  const text = document.createTextNode(label);
  button.replaceChildren(button.firstChild, text);
  return { button, text, label };
}

function buildPanel() {
  const { section, heading, scope, readOnly } = settingsPanelFrame('signature-settings', 'SMS-Signatur', 'signature');
  const help = element('p', 'ui-supporting',
    'Wird bei neuen Nachrichten automatisch angehängt und bei Zeichen, SMS-Teilen und Kosten mitgezählt. ' +
    'In Vorlagen kann {Signatur} die Position bestimmen.');
  const practice = textField('signature-practice', 'Standardsignatur');
  const savePractice = saveButton('Standardsignatur speichern');
  const practiceActions = element('div', 'settings-save-actions');
  practiceActions.append(savePractice.button);
  const override = element('label', 'ui-switch-label signature-override');
  const checkbox = element('input');
  checkbox.type = 'checkbox';
  checkbox.id = 'signature-override';
  checkbox.disabled = true;
  override.append(checkbox, element('span', null, 'Persönliche Signatur verwenden'));
  const personal = textField('signature-personal', 'Persönlich für den angemeldeten T2med-Benutzer');
  const reload = pageGlobals.actionButtons().actionButton('refresh', { label: 'Neu laden', ariaLabel: 'Signaturen neu laden', variant: 'secondary' });
  const savePersonal = saveButton('Meine Signatur speichern');
  const personalActions = element('div', 'settings-save-actions');
  personalActions.append(reload, savePersonal.button);
  const plain = element('p', 'ui-supporting',
    'Nur Klartext, maximal 500 Zeichen. Wer eine leere persönliche Signatur aktiviert, verwendet keine Signatur.');
  const status = element('p', 'signature-status');
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  section.append(heading, scope, readOnly, help, practice.field, practice.meter.element, practiceActions, override,
    personal.field, personal.meter.element, personalActions, plain, status);
  return { section, scope, readOnly, practice, personal, checkbox, reload, savePractice, savePersonal, status };
}

export function mountSignature({ root, api, dialogs }) {
  const view = buildPanel();
  const subscribers = new Set();
  let group = '';
  let loads = 0;
  let record = null;
  let recordActor = null;
  // The actor whose texts the fields hold.
  let fieldsActor = null;
  let savingScope = null;
  let message = TEXT.signedOut;

  const capability = () => practiceCapability(api, 'signature');
  const loaded = () => capability().state !== 'unavailable' && record !== null && recordActor === api.actor;

  function publish() {
    for (const callback of subscribers) callback(record);
  }

  function render() {
    const cap = capability();
    const available = cap.state === 'available';
    const ready = loaded();
    const saving = savingScope !== null;
    view.scope.textContent = practiceScopeLabel(practiceContextFor(api), 'site');
    const reason = available ? '' : practiceCapabilityReason(cap, 'Signaturen bearbeiten');
    view.readOnly.textContent = reason;
    view.readOnly.hidden = reason === '';
    for (const { area } of [view.practice, view.personal]) area.readOnly = !available;
    view.practice.area.disabled = saving || !ready;
    view.personal.area.disabled = saving || !ready || (available && !view.checkbox.checked);
    const editable = !saving && ready && available;
    view.checkbox.disabled = !editable;
    view.savePractice.button.disabled = !editable || view.practice.area.value === record.practice.text;
    view.savePersonal.button.disabled = !editable ||
      (view.personal.area.value === record.personal.text && view.checkbox.checked === record.personal.override);
    for (const [save, scope] of [[view.savePractice, 'practice'], [view.savePersonal, 'user']]) {
      save.text.textContent = savingScope === scope ? 'Wird gespeichert …' : save.label;
      save.button.setAttribute('aria-busy', String(savingScope === scope));
    }
    view.reload.disabled = saving || group === '' || cap.state === 'unavailable';
    view.practice.meter.update({ text: view.practice.area.value });
    view.personal.meter.update({ text: view.personal.area.value });
    view.status.textContent = message ?? (ready
      ? `Persönliche Einstellungen für ${api.actor.username || 'den angemeldeten Benutzer'}.` : '');
  }

  function fill(answer, scope) {
    if (scope !== 'user') view.practice.area.value = answer.practice.text;
    if (scope !== 'practice') {
      view.personal.area.value = answer.personal.text;
      view.checkbox.checked = answer.personal.override;
    }
  }

  async function load() {
    const number = ++loads;
    const actor = api.actor;
    if (actor !== fieldsActor || capability().state === 'unavailable') {
      view.practice.area.value = '';
      view.personal.area.value = '';
      view.checkbox.checked = false;
      fieldsActor = actor;
    }
    record = null;
    recordActor = null;
    publish();
    render();
    if (group === '' || api.native !== true || capability().state === 'unavailable') return;
    message = null;
    render();
    const current = () => number === loads && api.actor === actor;
    try {
      const answer = signatureRecord(await api.request(PATH));
      if (!current() || capability().state === 'unavailable') return;
      fill(answer);
      record = answer;
      recordActor = actor;
      publish();
    } catch {
      if (!current()) return;
      message = TEXT.unavailable;
    }
    render();
  }

  async function save(scope) {
    const target = scope === 'practice' ? view.savePractice : view.savePersonal;
    if (target.button.disabled || savingScope !== null || !record || capability().state !== 'available' ||
        recordActor !== api.actor) {
      return;
    }
    const body = scope === 'practice'
      ? { scope, version: record.practice.version, text: view.practice.area.value, override: false }
      : { scope, version: record.personal.version, text: view.personal.area.value, override: view.checkbox.checked };
    const number = loads;
    const actor = api.actor;
    const current = () => number === loads && api.actor === actor;
    savingScope = scope;
    render();
    let done = false;
    try {
      const answer = signatureRecord(await api.request(PATH, body));
      if (current()) {
        fill(answer, scope);
        // The other scope keeps the version it was read with, so its next save still meets a
        // change made elsewhere meanwhile.
        record = Object.freeze({
          practice: scope === 'practice' ? answer.practice : record.practice,
          personal: scope === 'user' ? answer.personal : record.personal,
          effective: answer.effective,
        });
        message = TEXT.saved;
        publish();
        done = true;
      }
    } catch (error) {
      if (current()) message = api.siteSettingsError?.(error) || TEXT.notSaved;
    } finally {
      savingScope = null;
      render();
    }
    if (!done || !current()) return;
    await showSavedNotice(() => dialogs.saved({
      title: scope === 'user' ? 'Persönliche Signatur gespeichert' : 'Standardsignatur gespeichert',
      message: 'Die Signatur wurde gespeichert.',
      detail: 'Die wirksame Signatur gilt für neue Nachrichten und ergänzt offene Signaturplatzhalter.',
    }));
    if (!target.button.disabled) target.button.focus();
  }

  const loadForActor = () => {
    group = api.actor?.groupId ?? '';
    return load();
  };

  for (const area of [view.practice.area, view.personal.area]) area.addEventListener('input', render);
  view.checkbox.addEventListener('change', render);
  view.savePractice.button.addEventListener('click', () => save('practice'));
  view.savePersonal.button.addEventListener('click', () => save('user'));
  view.reload.addEventListener('click', () => load());
  root.append(view.section);
  render();
  api.onConnection?.(loadForActor);
  Promise.resolve(api.ready).then(loadForActor, () => {});

  return Object.freeze({
    subscribe(callback) {
      subscribers.add(callback);
      callback(record);
      return () => subscribers.delete(callback);
    },
  });
}

mountView(['signature-settings'], (root, api) => {
  pageGlobals.publish('NORVISignature', mountSignature({ root, api, dialogs: pageGlobals.dialogs() }));
});
