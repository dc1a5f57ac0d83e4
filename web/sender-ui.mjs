// The SMS sender name: the settings panel "SMS-Absender" (#sender-settings) that reads and saves
// the practice's (or, in a site's workspace, the site's) sender on the practice server, and the
// page global NORVISender. The SMS category's shared reload button reloads the sender and the
// dispatch switch together.
import { element, settingsPanelFrame } from './dom-element.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import { MAX_SENDER_NAME_LENGTH, validateSenderName } from './sender-name.mjs';
import { showSavedNotice } from './settings-binding.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/sender-settings';

const TEXT = Object.freeze({
  signedOut: 'Zuerst anmelden und verbinden.',
  shown: 'Absendername wird am Patienten-Handy angezeigt.',
  none: 'Noch kein Absendername eingerichtet. Vor dem Live-Versand festlegen.',
  invalid: 'Bitte nur Buchstaben A–Z/a–z und Ziffern verwenden, mindestens einen Buchstaben.',
  invalidOnSave: 'Ungültiger Absendername.',
  unavailable: 'Absender nicht verfügbar. Bitte Verbindung prüfen.',
  removed: 'Absender entfernt. Vor dem Live-Versand neu festlegen.',
  notSaved: 'Nicht gespeichert. Verbindung und Zeichen prüfen. Bei parallelen Änderungen erst neu laden. ' +
    'Der Entwurf bleibt erhalten.',
});

function senderRecord(value) {
  if (value === null || typeof value !== 'object' || !Number.isSafeInteger(value.version) || value.version < 0 ||
      typeof value.name !== 'string' || value.name.length > MAX_SENDER_NAME_LENGTH) {
    throw new Error('sender_settings_invalid');
  }
  return { version: value.version, name: value.name };
}

const isValid = (value) => {
  try {
    validateSenderName(value);
    return true;
  } catch {
    return false;
  }
};

function buildPanel(sharedReload) {
  const { section, heading, scope, readOnly } = settingsPanelFrame('sender-settings-panel', 'SMS-Absender', 'sender');
  const field = element('label', 'ui-field sender-field');
  const input = element('input');
  input.id = 'sender-name';
  input.type = 'text';
  input.maxLength = MAX_SENDER_NAME_LENGTH;
  input.placeholder = 'Zum Beispiel PraxisBDorf';
  input.autocomplete = 'off';
  input.spellcheck = false;
  input.disabled = true;
  input.setAttribute('aria-describedby', 'sender-count sender-help');
  field.append(element('span', null, 'Absendername'), input);
  const count = element('p', 'ui-supporting sender-count');
  count.id = 'sender-count';
  const help = element('p', 'ui-supporting',
    'Maximal 11 Zeichen: A–Z, a–z und Ziffern; mindestens ein Buchstabe. Keine Leerzeichen, Umlaute oder ' +
    'Sonderzeichen. Dieser Name ist keine SMS-Signatur.');
  help.id = 'sender-help';
  const note = element('p', 'ui-supporting',
    'Auf SMS mit einem Absendernamen können Patienten nicht direkt antworten. Die Anzeige kann je Zielland und Netz ' +
    'abweichen.');
  const status = element('p', 'sender-status');
  status.id = 'sender-status';
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  const actions = element('div', 'settings-save-actions');
  const save = pageGlobals.actionButtons().actionButton('save', { label: 'Absender speichern', variant: 'primary', disabled: true });
  // The label changes while saving; the icon stays.
  const saveLabel = document.createTextNode('Absender speichern');
  save.replaceChildren(save.firstChild, saveLabel);
  const reload = sharedReload ?? pageGlobals.actionButtons().actionButton('refresh', {
    label: 'Neu laden', ariaLabel: 'SMS-Absender neu laden', variant: 'secondary',
  });
  actions.append(...(sharedReload ? [save] : [reload, save]));
  section.append(heading, scope, readOnly, field, count, help, note, status, actions);
  return { section, scope, readOnly, input, count, status, save, saveLabel, reload };
}

export function mountSender({ root, api, dialogs }) {
  const shared = document.getElementById('sms-settings-reload');
  const view = buildPanel(shared);
  let group = '';
  let loads = 0;
  let record = null;
  let recordActor = null;
  let saving = false;
  let reloading = false;
  let message = TEXT.signedOut;

  const capability = () => practiceCapability(api, 'sender');
  const scopeText = () => practiceScopeLabel(practiceContextFor(api), 'site');
  const loaded = () => capability().state !== 'unavailable' && record !== null && recordActor === api.actor;

  function statusText(value, valid) {
    if (message !== null) return message;
    if (capability().state === 'unavailable') return '';
    if (!valid) return TEXT.invalid;
    if (!record) return '';
    return value === '' ? TEXT.none : TEXT.shown;
  }

  function render() {
    const cap = capability();
    const value = view.input.value;
    const valid = isValid(value);
    view.scope.textContent = scopeText();
    const reason = cap.state === 'available' ? '' : practiceCapabilityReason(cap, 'SMS-Absender bearbeiten');
    view.readOnly.textContent = reason;
    view.readOnly.hidden = reason === '';
    view.input.setAttribute('aria-invalid', String(!valid));
    view.input.disabled = saving || !loaded();
    view.input.readOnly = cap.state !== 'available';
    view.count.textContent = `${value.length} / ${MAX_SENDER_NAME_LENGTH} Zeichen`;
    view.save.disabled = saving || !loaded() || cap.state !== 'available' || !valid || value === record.name;
    view.save.setAttribute('aria-busy', String(saving));
    view.saveLabel.textContent = saving ? 'Wird gespeichert …' : 'Absender speichern';
    view.reload.disabled = saving || reloading || group === '' || (!shared && cap.state === 'unavailable');
    view.status.textContent = statusText(value, valid);
  }

  async function load() {
    const number = ++loads;
    record = null;
    recordActor = null;
    view.input.value = '';
    if (group !== '') message = null;
    render();
    if (group === '' || api.native !== true || capability().state === 'unavailable') return;
    const actor = api.actor;
    const current = () => number === loads && api.actor === actor;
    try {
      const answer = senderRecord(await api.request(PATH));
      if (!current() || capability().state === 'unavailable') return;
      record = answer;
      recordActor = actor;
      view.input.value = answer.name;
    } catch {
      if (!current()) return;
      message = TEXT.unavailable;
    }
    render();
  }

  async function save() {
    if (view.save.disabled || saving || !record || capability().state !== 'available' || recordActor !== api.actor) return;
    const name = view.input.value;
    if (!isValid(name)) {
      message = TEXT.invalidOnSave;
      render();
      return;
    }
    const number = loads;
    const actor = api.actor;
    const current = () => number === loads && api.actor === actor;
    saving = true;
    render();
    let done = false;
    try {
      const answer = senderRecord(await api.request(PATH, { version: record.version, name }));
      if (current()) {
        record = answer;
        view.input.value = answer.name;
        message = answer.name === '' ? TEXT.removed : `Absender gespeichert. ${scopeText()}`;
        window.dispatchEvent(new Event('norvi-sender-changed'));
        done = true;
      }
    } catch (error) {
      if (current()) message = api.siteSettingsError?.(error) || TEXT.notSaved;
    } finally {
      saving = false;
      render();
    }
    if (!done || !current()) return;
    const removed = record.name === '';
    await showSavedNotice(() => dialogs.saved({
      title: 'SMS-Absender gespeichert',
      message: removed ? 'Der SMS-Absender wurde entfernt.' : 'Der SMS-Absender wurde gespeichert.',
      detail: removed ? 'Vor dem Live-Versand einen Absender festlegen.' : scopeText(),
    }));
    if (!view.save.disabled) view.save.focus();
  }

  // The shared button reloads the sender and the dispatch switch; an unsaved name is only
  // discarded when the user agrees.
  async function reloadAll() {
    if (view.reload.disabled) return;
    const number = loads;
    const actor = api.actor;
    if (view.input.value !== (record?.name ?? '')) {
      let agreed = false;
      try {
        agreed = await dialogs.confirm({
          title: 'SMS-Absender neu laden?',
          message: 'Die ungespeicherte Änderung am SMS-Absender wird verworfen.',
          confirmLabel: 'Neu laden',
        });
      } catch {
        agreed = false;
      }
      if (agreed !== true) return;
    }
    if (number !== loads || api.actor !== actor) return;
    reloading = true;
    render();
    try {
      await Promise.all([load(), pageGlobals.smsDispatch()?.reload()]);
    } finally {
      reloading = false;
      render();
    }
  }

  view.input.addEventListener('input', () => {
    message = null;
    render();
  });
  view.save.addEventListener('click', save);
  view.reload.addEventListener('click', shared ? reloadAll : load);
  root.append(view.section);
  render();

  return Object.freeze({
    setGroup(groupId) {
      group = typeof groupId === 'string' ? groupId : '';
      return load();
    },
  });
}

mountView(['sender-settings'], (root, api) => {
  const sender = mountSender({ root, api, dialogs: pageGlobals.dialogs() });
  pageGlobals.publish('NORVISender', sender);
  Promise.resolve(api.ready).then(() => sender.setGroup(api.actor?.groupId ?? ''), () => {});
});
