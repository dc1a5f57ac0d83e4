// The practice-wide SMS dispatch switch: the settings panel "SMS-Versand" (#sms-dispatch-settings)
// that reads and saves the switch on the practice server, and the page global NORVISmsDispatch.
// The controller confirms a write only by reading it back; a write whose outcome is unclear is
// never repeated. Nothing here touches the page at import, so the rules load in node as well.
import { element } from './dom-element.mjs';
import { smsDispatchStatus } from './onboarding-state.mjs';
import { settingState, showSavedNotice } from './settings-binding.mjs';
import * as pageGlobals from './page-globals.mjs';
import { practiceCapabilityReason } from './practice-context.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/sms-dispatch-settings';

const TEXT = Object.freeze({
  signedOut: 'Zuerst anmelden und verbinden.',
  changed: 'Praxis, Anmeldung oder Server geändert. Einstellungen neu laden.',
  signInForPractice: 'Zuerst für die gewählte Praxis anmelden.',
  loading: 'SMS-Einstellung wird geladen …',
  unavailable: 'Diese Einstellung ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  unconfirmed: 'SMS-Einstellung nicht bestätigt. Verbindung prüfen und neu laden.',
  confirmOn: 'Einschalten bestätigen …',
  pausing: 'SMS-Versand wird pausiert …',
  cancelled: 'Einschalten abgebrochen.',
  saving: 'Wird gespeichert …',
  savedOn: 'SMS-Einstellung gespeichert.',
  savedPause: 'SMS-Pause gespeichert.',
  conflict: 'Zwischenzeitlich geändert. Neu laden und den gespeicherten Stand prüfen; nicht erneut speichern.',
  unclear: 'Speicherergebnis unklar. Neu laden und den gespeicherten Stand prüfen. Es wird nicht automatisch erneut gespeichert.',
  notConfirmed: 'Bestätigung nicht verfügbar. Neu laden und erneut bewusst entscheiden.',
  notReady: 'Schalter eingeschaltet, Versand noch nicht bereit.',
  active: 'SMS-Versand aktiv.',
});

const SWITCH_ON = Object.freeze({
  title: 'SMS-Versand einschalten?',
  message: 'Gilt für alle Betriebsstätten und Arbeitsplätze der Praxis. Aktive Regeln können automatisch SMS ' +
    'auslösen, einschließlich Passwort-SMS für Rechnungen.',
  note: 'E-Mail bleibt unverändert. Empfänger-, Einwilligungs-, Freigabe- und Guthabenprüfungen gelten weiterhin. ' +
    'Bereits übermittelte SMS lassen sich durch Pausieren nicht zurückholen.',
  confirmLabel: 'SMS-Versand einschalten',
});
const SAVED_DETAIL = 'Gilt für alle Arbeitsplätze dieser Praxis. E-Mail bleibt unverändert. Keine Zustellgarantie; ' +
  'die Guthabenprüfung gilt weiterhin.';

// Codes of the server's readiness that explain a refused write on their own.
const DISPATCH_CODES = [
  'production_access_unavailable', 'production_account_unavailable', 'production_avv_required',
  'onboarding_registration_required', 'sms_dispatch_paused', 'production_dispatch_disabled',
  'production_dispatch_unauthorized', 'production_source_unverified', 'production_credential_unavailable',
  'production_credential_invalid', 'production_grant_requires_review', 'production_bootstrap_disabled',
  'production_bootstrap_configuration_invalid', 'production_bootstrap_registration_not_ready',
  'production_bootstrap_avv_required', 'production_bootstrap_approval_required', 'production_bootstrap_review_required',
  'production_bootstrap_expired', 'production_bootstrap_evidence_mismatch', 'production_bootstrap_credential_mismatch',
  'production_grant_invalid', 'production_grant_not_ready', 'production_delivery_unknown', 'production_ack_unknown',
  'production_ack_invalid', 'production_claim_changed', 'patient_group_mapping_unavailable', 'sms_sender_required',
  'sms_dispatch_status_changed',
].map((code) => [code, new RegExp(`\\b${code}\\b`)]);

const UNAVAILABLE = /(?:connector_update_required|404|not_found|not found|unsupported)/i;
// A user who may not turn the switch: the session's guard refuses before asking, or the server
// does. The panel then says so in the words of the practice context for a feature not available.
const NOT_PERMITTED = /\b(?:multi_practice_feature_unavailable|sms_dispatch_scope_forbidden)\b/;
const NOT_PERMITTED_TEXT = practiceCapabilityReason({ state: 'unavailable', reason: 'multi_practice_feature_unavailable' },
  'SMS-Versand ein- und ausschalten');
const CONFLICT = /409|conflict|version|readback/i;
const REASON_CODE = /^[a-z][a-z0-9_]*$/;

const refusal = (code) => new Error(code);
const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

export function validateSmsDispatch(value) {
  const valid = isObject(value) && Number.isSafeInteger(value.version) && value.version >= 0 &&
    typeof value.enabled === 'boolean' && typeof value.effective === 'boolean' &&
    !(value.effective && !value.enabled) &&
    (value.reason === null || (typeof value.reason === 'string' && REASON_CODE.test(value.reason))) &&
    value.scope === 'kv';
  if (!valid) throw refusal('sms_dispatch_response_invalid');
  return { version: value.version, enabled: value.enabled, effective: value.effective, reason: value.reason, scope: 'kv' };
}

const errorText = (error) => {
  if (typeof error === 'string') return error;
  const parts = [error?.code, error?.error, error?.message].filter((part) => typeof part === 'string' && part !== '');
  return parts.length > 0 ? parts.join(' ') : String(error);
};

function writeFailureText(error, mayHaveWritten) {
  const text = errorText(error);
  const code = DISPATCH_CODES.find(([, word]) => word.test(text))?.[0];
  if (code) return `Nicht gespeichert. ${smsDispatchStatus(code).text} Einstellung neu laden.`;
  if (CONFLICT.test(text)) return TEXT.conflict;
  return mayHaveWritten ? TEXT.unclear : TEXT.notConfirmed;
}

export function createSmsDispatchController({ api, confirm, saved, onChange, onSaved, onInvalidated } = {}) {
  const setting = settingState(api, TEXT.signedOut);
  const { matches } = setting;
  let operation = 0;

  function snapshot() {
    return {
      state: setting.state ? { ...setting.state } : null,
      busy: setting.busy,
      blocked: setting.blocked,
      message: setting.message,
      readyBinding: !setting.blocked && !setting.busy && setting.state !== null && matches(setting.stateBinding),
    };
  }
  const notify = () => onChange?.(snapshot());

  function invalidate(text = TEXT.changed) {
    setting.drop(text);
    onInvalidated?.();
    notify();
  }

  // Only the newest operation ends the busy state; an older one finishing late changes nothing.
  function finish(number) {
    if (number === operation) setting.busy = false;
    notify();
  }

  async function load() {
    if (setting.busy) return false;
    const { binding, current } = setting.begin();
    const number = ++operation;
    setting.blocked = true;
    setting.message = TEXT.loading;
    if (api?.native !== true || setting.group === '' || !api?.actor || api.actor.groupId !== setting.group) {
      invalidate(TEXT.signInForPractice);
      return false;
    }
    setting.busy = true;
    notify();
    try {
      const record = validateSmsDispatch(await api.request(PATH));
      if (!current()) {
        invalidate();
        return false;
      }
      setting.keep(record, binding, '');
      return true;
    } catch (error) {
      if (current()) {
        setting.blocked = true;
        const text = errorText(error);
        if (NOT_PERMITTED.test(text)) setting.message = NOT_PERMITTED_TEXT;
        else setting.message = UNAVAILABLE.test(text) ? TEXT.unavailable : TEXT.unconfirmed;
      } else {
        invalidate();
      }
      return false;
    } finally {
      finish(number);
    }
  }

  async function ask(options) {
    try {
      return (await confirm?.(options)) === true;
    } catch {
      return false;
    }
  }

  async function change(enabled) {
    if (typeof enabled !== 'boolean' || setting.busy || setting.blocked || setting.state === null) return false;
    if (!matches(setting.stateBinding)) {
      invalidate();
      return false;
    }
    if (enabled === setting.state.enabled) return false;
    const { binding, current } = setting.watch(setting.stateBinding);
    const before = { ...setting.state };
    const number = ++operation;
    setting.busy = true;
    setting.message = enabled ? TEXT.confirmOn : TEXT.pausing;
    notify();
    let mayHaveWritten = false;
    try {
      if (enabled) {
        const agreed = await ask(SWITCH_ON);
        if (!current()) {
          invalidate();
          return false;
        }
        if (!agreed) {
          setting.message = TEXT.cancelled;
          return false;
        }
      }
      setting.message = TEXT.saving;
      notify();
      mayHaveWritten = true;
      const answer = validateSmsDispatch(await api.request(PATH, { version: before.version, enabled }));
      if (!current()) {
        invalidate();
        return false;
      }
      const readBack = validateSmsDispatch(await api.request(PATH));
      if (!current()) {
        invalidate();
        return false;
      }
      if (!(answer.enabled === enabled && answer.version > before.version &&
            readBack.version === answer.version && readBack.enabled === enabled)) {
        throw refusal('sms_dispatch_readback_conflict');
      }
      setting.state = readBack;
      setting.stateBinding = binding;
      setting.message = enabled ? TEXT.savedOn : TEXT.savedPause;
    } catch (error) {
      if (current()) {
        setting.state = before;
        setting.blocked = true;
        setting.message = writeFailureText(error, mayHaveWritten);
      } else {
        invalidate();
      }
      return false;
    } finally {
      finish(number);
    }
    try {
      await onSaved?.({ groupId: setting.group });
    } catch {
      // Listeners of the saved switch must not undo what the server confirmed.
    }
    if (!current()) return false;
    await showSavedNotice(() => saved?.({
      title: enabled ? 'SMS-Versand eingeschaltet' : 'SMS-Versand pausiert',
      message: setting.state.effective ? TEXT.active : smsDispatchStatus(setting.state.reason).text,
      detail: SAVED_DETAIL,
    }));
    return current();
  }

  function setGroup(groupId) {
    if (setting.choose(groupId)) invalidate();
    return setting.busy ? Promise.resolve(false) : load();
  }

  return { snapshot, load, change, invalidate, setGroup };
}

// ---- the panel ---------------------------------------------------------------------------------

function buildPanel(ownReload) {
  const section = element('section', 'sms-dispatch-control');
  section.id = 'sms-dispatch-control';
  const heading = element('h3', null, 'SMS-Versand');
  heading.id = 'sms-dispatch-heading';
  section.setAttribute('aria-labelledby', heading.id);
  const scope = element('p', 'ui-supporting');
  scope.id = 'sms-dispatch-scope';
  const label = element('label', 'ui-switch-label sms-dispatch-switch');
  const toggle = element('input');
  toggle.type = 'checkbox';
  toggle.id = 'sms-dispatch-enabled';
  toggle.setAttribute('role', 'switch');
  toggle.disabled = true;
  toggle.setAttribute('aria-describedby', 'sms-dispatch-help sms-dispatch-status');
  label.append(toggle, element('span', null, 'SMS-Versand erlauben'));
  const help = element('p', 'ui-supporting',
    'Pausieren stoppt neue SMS einschließlich Automatik und Rechnungspasswörtern per SMS. Bereits übermittelte SMS ' +
    'können noch ankommen. E-Mail bleibt unverändert.');
  help.id = 'sms-dispatch-help';
  const status = element('p', 'sms-dispatch-status');
  status.id = 'sms-dispatch-status';
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  section.append(heading, scope, label, help, status);
  let reload = null;
  if (ownReload) {
    reload = pageGlobals.actionButtons().actionButton('refresh', { label: 'Neu laden', ariaLabel: 'SMS-Versand neu laden', variant: 'secondary' });
    const actions = element('div', 'settings-save-actions');
    actions.append(reload);
    section.append(actions);
  }
  return { section, scope, toggle, status, reload };
}

export function mountSmsDispatch({ root, api, dialogs }) {
  const ownReload = !root.closest('#settings-sms') || !document.getElementById('sms-settings-reload');
  const view = buildPanel(ownReload);
  let last = null;
  // The dialog this panel opened and the session it was opened in; a stale binding closes it so
  // no decision is confirmed for another practice or user.
  let opened = null;
  let openedFor = null;
  const dialogOpen = () => opened?.isConnected === true && opened.open;

  function throughDialog(open) {
    return (options) => {
      const before = new Set(document.querySelectorAll('dialog.nv-dialog'));
      const answer = open(options);
      opened = Array.from(document.querySelectorAll('dialog.nv-dialog')).find((dialog) => !before.has(dialog)) ?? null;
      openedFor = [api?.actor, api?.identity];
      return answer;
    };
  }

  function render(snapshot) {
    last = snapshot;
    const record = snapshot.state;
    view.scope.textContent = api?.settingsScopeLabel?.('practice') || 'Gilt für die angemeldete Praxis.';
    view.toggle.checked = record?.enabled === true;
    view.toggle.disabled = !snapshot.readyBinding;
    if (view.reload) view.reload.disabled = snapshot.busy || !api?.actor;
    view.section.setAttribute('aria-busy', String(snapshot.busy));
    view.status.textContent = [
      snapshot.message,
      record?.enabled && !record.effective ? TEXT.notReady : '',
      record?.reason ? smsDispatchStatus(record.reason).text : '',
    ].filter(Boolean).join(' ');
  }

  const controller = createSmsDispatchController({
    api,
    confirm: throughDialog((options) => dialogs.confirm(options)),
    saved: throughDialog((options) => dialogs.saved(options)),
    onChange: render,
    onSaved: ({ groupId }) => window.dispatchEvent(new CustomEvent('norvi:sms-dispatch-changed', { detail: { groupId } })),
    onInvalidated: () => {
      if (dialogOpen()) dialogs.cancelAll();
      opened = null;
    },
  });

  view.toggle.addEventListener('click', async () => {
    const wanted = view.toggle.checked;
    // The switch shows what the server holds until a change is confirmed.
    view.toggle.checked = last?.state?.enabled === true;
    await controller.change(wanted);
    if (!view.toggle.disabled) view.toggle.focus();
  });
  view.reload?.addEventListener('click', () => controller.load());

  root.prepend(view.section);
  controller.invalidate(TEXT.signedOut);
  api?.onConnection?.(() => controller.invalidate());
  // A new actor or sign-in without a connection event still closes an open dialog at once.
  setInterval(() => {
    if (dialogOpen() && (api?.actor !== openedFor[0] || api?.identity !== openedFor[1])) controller.invalidate();
  }, 250);

  return Object.freeze({
    setGroup: (groupId) => controller.setGroup(groupId),
    reload: () => controller.load(),
    get readyBinding() {
      return controller.snapshot().readyBinding;
    },
  });
}

mountView(['sms-dispatch-settings', 'sender-settings'], (root, api) => {
  const panel = mountSmsDispatch({ root, api, dialogs: pageGlobals.dialogs() });
  pageGlobals.publish('NORVISmsDispatch', panel);
  Promise.resolve(api.ready).then(() => panel.setGroup(api.actor?.groupId ?? ''), () => {});
});
