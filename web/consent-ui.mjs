// The practice's rule for missing patient consent: the settings panel "Freigaben"
// (#consent-settings) that reads and saves it on the practice server, the page global
// NORVIConsent with the mode in force, and the functions with which the sending views classify a
// recipient's consent and review a selection before it is prepared. Nothing here touches the
// page at import, so the rules load in node as well.
import { element } from './dom-element.mjs';
import { settingState, showSavedNotice } from './settings-binding.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

export const consentModes = Object.freeze(['strict', 'allow_missing', 'ask_missing']);

const SETTINGS_PATH = '/v1/t2med/consent-settings';

const CONSENT_TEXTS = Object.freeze({
  consent_review_required:
    'Fehlende Einwilligung zuerst für diese Auswahl ausdrücklich bestätigen und die Vorschau erneut prüfen.',
  consent_denied: 'Kein positiver T2med-Eintrag. Dieser Empfänger bleibt gesperrt.',
  consent_missing: 'Die Einwilligung fehlt. Die aktuelle Einstellung verlangt eine hinterlegte Zustimmung.',
});

const refusal = (code) => new Error(code);
const isPresent = (value) => value !== undefined && value !== null && value !== '';

export function validateConsentSettings(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value) ||
      !Number.isSafeInteger(value.version) || value.version < 0 || !consentModes.includes(value.mode)) {
    throw refusal('consent_settings_invalid');
  }
  return { version: value.version, mode: value.mode };
}

export function consentState(value) {
  if (value === true || value === 'allowed') return 'allowed';
  if (value === false || value === 'not_allowed') return 'denied';
  if (value === null || value === undefined || value === 'unknown') return 'missing';
  return 'invalid';
}

const consentGlobal = () => pageGlobals.consent();

export function consentMode() {
  const mode = consentGlobal()?.mode;
  return consentModes.includes(mode) ? mode : 'strict';
}

export function consentSelectable(value, mode = consentMode()) {
  const state = consentState(value);
  return state === 'allowed' || (state === 'missing' && (mode === 'allow_missing' || mode === 'ask_missing'));
}

const codeOf = (error) => (typeof error === 'string' ? error : (error?.code || error?.message));

export function consentError(error) {
  const code = codeOf(error);
  return Object.hasOwn(CONSENT_TEXTS, code) ? CONSENT_TEXTS[code] : null;
}

export function consentBinding(context) {
  const panel = consentGlobal();
  return JSON.stringify([context?.actor, context?.identity, panel ? panel.snapshot() : null]);
}

export function consentCheckPending() {
  return consentGlobal()?.snapshot().busy === true;
}

// The line that names one recipient in the review dialog.
function reviewRow(recipient) {
  const value = [recipient?.number, recipient?.invoiceNumber, recipient?.id, recipient?.invoiceId].find(isPresent);
  return {
    label: isPresent(recipient?.invoiceId) ? 'Rechnung' : 'Patient',
    value: value === undefined ? 'Ausgewählter Empfänger' : String(value),
  };
}

const defaultConfirm = (options) => pageGlobals.dialogs().confirm(options);

export async function reviewMissingConsent(context, recipients, { current = () => true, confirm = defaultConfirm } = {}) {
  const actor = context?.actor;
  const identity = context?.identity;
  const binding = consentBinding(context);
  const mode = consentMode();
  const valid = () => current() === true && context?.actor === actor && context?.identity === identity &&
    consentBinding(context) === binding;
  if (!valid()) throw refusal('consent_review_required');

  const states = Array.from(recipients ?? [], (recipient) => consentState(recipient?.consent));
  if (states.some((state) => state === 'denied' || state === 'invalid')) throw refusal('consent_denied');
  const missing = Array.from(recipients ?? []).filter((_, at) => states[at] === 'missing');
  if (missing.length === 0 || mode === 'allow_missing') return false;
  if (mode === 'strict') throw refusal('consent_missing');

  let answer;
  try {
    answer = await confirm({
      title: 'Fehlende Einwilligung prüfen',
      message: `Bei ${missing.length} ausgewählten Empfängern ist keine Zustimmung hinterlegt. ` +
        'Möchten Sie die Vorschau für genau diese Auswahl trotzdem vorbereiten?',
      rows: missing.map(reviewRow),
      note: 'Negative T2med-Einträge bleiben gesperrt. T2med wird nicht verändert. Diese Bestätigung gilt nur für ' +
        'diese Auswahl und diesen Entwurf; sie ist kein Einwilligungsnachweis.',
      confirmLabel: 'Für diese Auswahl bestätigen',
    });
  } catch {
    answer = false;
  }
  if (!valid() || answer !== true) throw refusal('consent_review_required');
  return true;
}

// ---- the controller: load and save of the practice's setting ----------------------------------

const errorText = (error) => {
  if (typeof error === 'string') return error;
  const parts = [error?.code, error?.message].filter((part) => typeof part === 'string' && part !== '');
  return parts.length > 0 ? parts.join(' ') : String(error);
};

const ALLOW_MISSING_WARNING = Object.freeze({
  title: 'Fehlende Zustimmung zulassen?',
  message: 'Gilt auch für laufende Automatik dieser Praxis. Dadurch können neue SMS und E-Mails einschließlich ' +
    'Rechnungen und Passwort-SMS ausgelöst werden.',
  note: 'Sie ändern die Versandregel; dadurch wird keine Einwilligung nachgewiesen oder in T2med eingetragen. ' +
    'Negative T2med-Einträge bleiben gesperrt.',
  confirmLabel: 'Fehlende zulassen',
});

export function createConsentController({ api, onChange, saved, confirm } = {}) {
  const setting = settingState(api, 'Zuerst anmelden und verbinden.');
  const { matches } = setting;
  let reloadQueued = false;
  // The epoch the running load or save started with; a later one means its answer will be dropped.
  let workEpoch = 0;
  const readyBinding = () => !setting.busy && !setting.blocked && setting.state !== null && matches(setting.stateBinding);

  function snapshot() {
    const ready = readyBinding();
    return {
      mode: ready ? setting.state.mode : 'strict',
      version: ready ? setting.state.version : null,
      group: setting.group,
      epoch: setting.epoch,
      busy: setting.busy,
      blocked: setting.blocked,
      readyBinding: ready,
      message: setting.message,
      state: setting.state ? { ...setting.state } : null,
    };
  }

  const notify = () => onChange?.(snapshot());

  // A reload asked for while a load ran starts once that load has finished.
  function settle() {
    setting.busy = false;
    notify();
    if (reloadQueued) {
      reloadQueued = false;
      queueMicrotask(() => load());
    }
  }

  function invalidate(text = 'Praxis, Anmeldung oder Server geändert. Einstellung neu laden.') {
    setting.drop(text);
    notify();
  }

  async function load() {
    if (setting.busy) return false;
    const { started, binding, current } = setting.begin();
    if (api?.native !== true || !matches(binding)) {
      invalidate('Zuerst für die gewählte Praxis anmelden.');
      return false;
    }
    setting.busy = true;
    workEpoch = started;
    setting.blocked = true;
    setting.message = 'Einwilligungseinstellung wird geladen …';
    notify();
    try {
      const record = validateConsentSettings(await api.request(SETTINGS_PATH));
      if (!current()) return false;
      setting.keep(record, binding, 'Gespeicherter Stand geladen.');
      return true;
    } catch (error) {
      if (current()) {
        setting.message = /404|not_found|unsupported|connector_update_required/i.test(errorText(error))
          ? 'Diese Einstellung ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.'
          : 'Einstellung nicht bestätigt. Verbindung prüfen und neu laden.';
      }
      return false;
    } finally {
      settle();
    }
  }

  async function change(mode) {
    if (!consentModes.includes(mode) || !readyBinding() || mode === setting.state.mode) return false;
    const { started, binding, current } = setting.watch(setting.stateBinding);
    const before = setting.state;
    setting.busy = true;
    workEpoch = started;
    setting.message = 'Wird gespeichert …';
    notify();
    let savedNow = false;
    try {
      if (mode === 'allow_missing') {
        const answer = await confirm?.(ALLOW_MISSING_WARNING);
        if (!current()) return false;
        if (answer !== true) {
          setting.message = 'Änderung abgebrochen.';
          return false;
        }
      }
      const written = validateConsentSettings(await api.request(SETTINGS_PATH, { version: before.version, mode }));
      if (!current()) return false;
      const readBack = validateConsentSettings(await api.request(SETTINGS_PATH));
      if (!current()) return false;
      if (!(written.version > before.version && written.mode === mode &&
            readBack.version === written.version && readBack.mode === mode)) {
        throw refusal('consent_readback_conflict');
      }
      setting.state = readBack;
      setting.stateBinding = binding;
      setting.message = 'Einwilligungseinstellung gespeichert.';
      savedNow = true;
    } catch (error) {
      if (current()) {
        setting.blocked = true;
        setting.message = /conflict|version|409|readback/i.test(errorText(error))
          ? 'Zwischenzeitlich geändert. Neu laden und gespeicherten Stand prüfen.'
          : 'Speicherergebnis unklar. Neu laden; nicht automatisch erneut speichern.';
      }
      return false;
    } finally {
      settle();
    }
    if (!savedNow || !current()) return false;
    await showSavedNotice(() => saved?.({
      title: 'Einwilligungseinstellung gespeichert',
      message: 'Gilt für alle Arbeitsplätze dieser Praxis. Negative T2med-Einträge bleiben gesperrt. ' +
        'T2med bleibt unverändert.',
    }));
    return current();
  }

  function setGroup(groupId) {
    if (setting.choose(groupId)) invalidate();
    // Work that started before an invalidation ends unused; the load follows it.
    if (setting.busy) {
      if (workEpoch !== setting.epoch) reloadQueued = true;
      return;
    }
    load();
  }

  return { snapshot, load, change, invalidate, setGroup };
}

// ---- the panel ---------------------------------------------------------------------------------

const MODE_LABELS = Object.freeze({
  strict: 'Nicht senden (Standard)',
  allow_missing: 'Senden auch ohne Eintrag',
  ask_missing: 'Vor manuellem Versand nachfragen',
});

const MODE_HELP = Object.freeze({
  strict: 'SMS und E-Mails werden nur bei einem positiven T2med-Eintrag vorbereitet.',
  allow_missing: 'Bei dieser Einstellung versendet auch die Automatik SMS und E-Mails ohne dokumentierte Zustimmung.',
  ask_missing: 'Bei manuellem Versand muss die fehlende Zustimmung für die jeweilige Auswahl bestätigt werden. ' +
    'Automatische Sendungen ohne Eintrag bleiben gesperrt.',
});

function buildPanel() {
  const section = element('section', 'panel consent-settings');
  const heading = element('h3', null, 'Zustimmung aus T2med');
  const help = element('p', 'ui-supporting',
    'Diese Regel gilt für SMS und E-Mails an allen Arbeitsplätzen Ihrer Praxis, auch für die laufende Automatik.');
  const field = element('label', 'consent-field');
  const select = element('select');
  select.id = 'consent-mode';
  for (const mode of consentModes) {
    const option = element('option', null, MODE_LABELS[mode]);
    option.value = mode;
    select.append(option);
  }
  select.setAttribute('aria-describedby', 'consent-mode-help consent-help');
  field.append(element('span', null, 'Wenn in T2med kein Eintrag vorliegt'), select);
  const modeHelp = element('p', 'ui-notice');
  modeHelp.id = 'consent-mode-help';
  const fixedHelp = element('p', 'ui-supporting',
    'Ein negativer T2med-Eintrag bleibt bei jeder Auswahl gesperrt. Die Einstellung ändert keine Patientendaten ' +
    'und ist kein Einwilligungsnachweis.');
  fixedHelp.id = 'consent-help';
  const status = element('p', 'consent-status');
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  const reload = pageGlobals.actionButtons().actionButton('refresh', {
    label: 'Neu laden', variant: 'secondary', ariaLabel: 'Freigaben neu laden',
  });
  const save = pageGlobals.actionButtons().actionButton('save', { label: 'Einwilligungseinstellung speichern', variant: 'primary' });
  const actions = element('div', 'consent-actions');
  actions.append(reload, save);
  section.append(heading, help, field, modeHelp, fixedHelp, status, actions);
  return { section, select, modeHelp, status, reload, save };
}

export function mountConsent({ root, api }) {
  const view = buildPanel();
  const subscribers = new Set();
  let last = null;
  let announced = null;

  const showModeHelp = () => {
    view.modeHelp.textContent = MODE_HELP[view.select.value] ?? MODE_HELP.strict;
    view.modeHelp.dataset.tone = view.select.value === 'allow_missing' ? 'warning' : 'neutral';
  };
  const showSaveState = () => {
    view.save.disabled = !last.readyBinding || view.select.value === last.mode;
  };

  function render(snapshot) {
    last = snapshot;
    if (!snapshot.busy) view.select.value = snapshot.mode;
    view.select.disabled = !snapshot.readyBinding;
    view.reload.disabled = snapshot.busy || !api?.actor;
    view.section.setAttribute('aria-busy', String(snapshot.busy));
    view.status.textContent = snapshot.message;
    showModeHelp();
    showSaveState();
    // Subscribers and the page event hear of changes that matter to a send path only.
    const key = JSON.stringify([snapshot.mode, snapshot.version, snapshot.group, snapshot.epoch, snapshot.readyBinding]);
    if (key === announced) return;
    announced = key;
    for (const callback of subscribers) callback(snapshot);
    window.dispatchEvent(new CustomEvent('norvi:consent-settings-changed', {
      detail: { groupId: snapshot.group, mode: snapshot.mode },
    }));
  }

  const controller = createConsentController({
    api,
    onChange: render,
    saved: (options) => pageGlobals.dialogs()?.saved(options),
    confirm: (options) => pageGlobals.dialogs().confirm(options),
  });

  view.select.addEventListener('change', () => {
    showModeHelp();
    showSaveState();
  });
  view.save.addEventListener('click', () => {
    const chosen = view.select.value;
    // The select shows a new mode only once the server has confirmed it.
    view.select.value = last.mode;
    showModeHelp();
    controller.change(chosen);
  });
  view.reload.addEventListener('click', () => controller.load());

  root.replaceChildren(view.section);
  controller.invalidate();
  // A new session loads the setting of its practice again; the end of one leaves it blocked.
  api?.onConnection?.((connection) => {
    controller.invalidate();
    if (connection) controller.setGroup(api.actor?.groupId ?? '');
  });

  return {
    setGroup: (groupId) => controller.setGroup(groupId),
    snapshot: () => controller.snapshot(),
    get mode() {
      return controller.snapshot().mode;
    },
    get readyBinding() {
      return controller.snapshot().readyBinding;
    },
    subscribe(callback) {
      subscribers.add(callback);
      callback(controller.snapshot());
      return () => subscribers.delete(callback);
    },
  };
}

mountView(['consent-settings'], (root, api) => {
  const panel = mountConsent({ root, api });
  pageGlobals.publish('NORVIConsent', panel);
  Promise.resolve(api.ready).then(() => panel.setGroup(api.actor?.groupId ?? ''), () => {});
});
