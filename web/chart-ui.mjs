// The practice's default for documenting sent SMS in the patient's T2med chart: the settings
// panel in the category "Dokumentation" and the page global NORVIChart, through which the
// composer learns the default and whether the T2med session can write to the chart.
import { element } from './dom-element.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const WATCH_INTERVAL_MS = 30_000;
const EMPTY_RECORD = Object.freeze({ version: 0, enabled: false });
const SIGNED_OUT = Object.freeze({ authenticated: false });

const settingsPath = (group) => `/v1/t2med/chart-settings?group=${encodeURIComponent(group)}`;

// Only a record the page can send back counts; anything else is a failed read or save.
function chartSetting(value) {
  if (value === null || typeof value !== 'object' || !Number.isSafeInteger(value.version) || value.version < 0 ||
      typeof value.enabled !== 'boolean') {
    throw new Error('chart_settings_invalid');
  }
  return { version: value.version, enabled: value.enabled };
}

function buildPanel() {
  const section = element('section', 'panel chart-settings');
  const heading = element('div', 'chart-heading');
  heading.append(pageGlobals.heroicon()('document-text'), element('h2', null, 'Dokumentation in T2med'));
  const toggle = element('label', 'chart-toggle');
  const checkbox = element('input');
  checkbox.type = 'checkbox';
  checkbox.disabled = true;
  toggle.append(checkbox, element('span', null, 'Gesendete SMS standardmäßig in der Patientenakte dokumentieren'));
  const status = element('p', 'chart-status', 'Zuerst mit der Praxis verbinden.');
  status.setAttribute('role', 'status');
  const actions = element('div', 'settings-save-actions');
  const save = pageGlobals.actionButtons().actionButton('save', {
    label: 'Einstellung speichern', variant: 'primary', disabled: true,
  });
  // The label changes while saving; the icon stays.
  const label = document.createTextNode('Einstellung speichern');
  save.replaceChildren(save.firstChild, label);
  actions.append(save);
  section.append(
    heading,
    toggle,
    element('p', 'chart-help', 'Für die Praxis gespeichert. Die Dokumentation kann pro Nachricht abgewählt werden.'),
    status,
    element('p', 'chart-help', 'Für die Dokumentation wird dieselbe T2med-Anmeldung wie im Client verwendet.'),
    actions,
  );
  return { section, checkbox, status, save, label };
}

export function mountChart({ root, api }) {
  const view = buildPanel();
  const subscribers = new Set();
  let group = '';
  let record = EMPTY_RECORD;
  let status = SIGNED_OUT;
  let busy = false;
  let epoch = 0;
  let boundActor = null;

  const authenticated = () => status?.authenticated === true;

  function render(message) {
    view.checkbox.disabled = !group || busy || !authenticated() || boundActor !== api.actor;
    view.save.disabled = view.checkbox.disabled || view.checkbox.checked === record.enabled;
    view.save.setAttribute('aria-busy', String(busy));
    view.label.textContent = busy ? 'Wird gespeichert …' : 'Einstellung speichern';
    view.status.textContent = message ?? (authenticated()
      ? `Aktenspeicherung als ${status.username} · dieselbe T2med-Sitzung wie im Client.`
      : 'Eine gültige Anmeldung im Client ist erforderlich.');
    const shown = { groupId: group, enabled: record.enabled, authenticated: authenticated() };
    for (const callback of subscribers) callback({ ...shown });
  }

  async function setGroup(groupId) {
    epoch += 1;
    const started = epoch;
    const actor = api.actor;
    group = typeof groupId === 'string' ? groupId : '';
    boundActor = null;
    record = EMPTY_RECORD;
    view.checkbox.checked = false;
    status = SIGNED_OUT;
    render();
    if (!group || api.native !== true) return;
    const current = () => epoch === started && api.actor === actor;
    try {
      const setting = chartSetting(await api.request(settingsPath(group)));
      if (!current()) return;
      const answer = await api.chartStatus(group);
      if (!current()) return;
      record = setting;
      view.checkbox.checked = setting.enabled;
      status = answer ?? SIGNED_OUT;
      boundActor = actor;
      render();
    } catch {
      if (!current()) return;
      group = '';
      render('Dokumentation nicht geladen. Bitte die Verbindung prüfen. Falls das Problem bleibt, wenden Sie sich ' +
        'an Ihren Administrator.');
    }
  }

  async function save() {
    if (!group || busy || !authenticated() || boundActor !== api.actor) return;
    busy = true;
    const started = epoch;
    const actor = api.actor;
    const enabled = view.checkbox.checked;
    const current = () => epoch === started && api.actor === actor;
    render();
    let saved = false;
    try {
      const answer = chartSetting(await api.request(settingsPath(group), { version: record.version, enabled }));
      if (current()) {
        record = answer;
        view.checkbox.checked = answer.enabled;
        view.status.textContent = 'Dokumentationseinstellung gespeichert.';
        saved = true;
      }
    } catch {
      // The box keeps the user's choice; the user reloads by choosing the practice again.
      if (current()) {
        view.status.textContent = 'Nicht gespeichert. Ihr Entwurf bleibt erhalten. Einstellung neu laden; ' +
          'möglicherweise wurde sie zwischenzeitlich geändert.';
      }
    }
    busy = false;
    render(view.status.textContent);
    if (!saved || !current()) return;
    try {
      await pageGlobals.dialogs()?.saved({
        title: 'Dokumentationseinstellung gespeichert',
        message: record.enabled
          ? 'Die Dokumentation gesendeter SMS ist standardmäßig ausgewählt.'
          : 'Die Dokumentation gesendeter SMS ist standardmäßig abgewählt.',
        detail: 'Gilt für diese Praxis. Pro Nachricht können Sie die Auswahl ändern.',
      });
    } catch {
      // The dialog only confirms what the status line already says.
    }
    if (!view.save.disabled) view.save.focus();
  }

  // The T2med session can end while the panel stands; only a visible page asks after it.
  async function watch() {
    if (!group || busy || !authenticated() || boundActor !== api.actor || document.hidden) return;
    const started = epoch;
    const actor = api.actor;
    const current = () => epoch === started && api.actor === actor;
    try {
      const answer = await api.chartStatus(group);
      if (!current()) return;
      status = answer ?? SIGNED_OUT;
      render();
    } catch {
      if (!current()) return;
      status = SIGNED_OUT;
      render('T2med-Sitzung nicht erreichbar. Erneut anmelden.');
    }
  }

  view.checkbox.addEventListener('change', () => render(view.status.textContent));
  view.save.addEventListener('click', save);
  root.append(view.section);
  setInterval(watch, WATCH_INTERVAL_MS);

  return Object.freeze({
    subscribe(callback) {
      subscribers.add(callback);
      callback({ groupId: group, enabled: record.enabled, authenticated: authenticated() });
      return () => subscribers.delete(callback);
    },
    setGroup,
  });
}

mountView(['documentation-settings', 'settings-view'], (root, api) => {
  const chart = mountChart({ root, api });
  pageGlobals.publish('NORVIChart', chart);
  Promise.resolve(api.ready).then(() => {
    if (api.siteSettings !== undefined && api.actor) chart.setGroup(api.actor.groupId);
  }, () => {});
});
