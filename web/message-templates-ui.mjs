// The view "Vorlagen" (#templates-view): the practice's SMS templates listed and searched, one of
// them edited with chips and a local preview, saved, deleted or put into the compose view's
// message; the recall templates below. The SMS templates are the compose view's own list: the
// compose view loads them for its practice binding and hands the library what the two share as
// `composer`:
//   state                  the compose view's state; the library reads the binding, the list and
//                          its version, and after a save writes the list and version the server
//                          answered
//   templateBinding()      the binding the list belongs to; scoped() is true in a site's settings
//   draftLocked()          true while a send holds the compose view's draft
//   request(path, data), ask(options)
//   refresh(), fillOptions(), loadTemplates(force), loadConnection()
//   messageText(), takeTemplate(template), templatesSaved()   the compose view's message and notice
import { practicePhoneLock } from './compose-rules.mjs';
import { element } from './dom-element.mjs';
import { Samples, toDisplay, toWire } from './message-placeholders.mjs';
import { appointmentPlaceholderLock, templateBadge, templateControls, templateSaveHint } from './message-template-rules.mjs';
import { buildTemplatesView } from './message-templates-view.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import { mountRecallTemplates } from './recall-templates-ui.mjs';
import { placeholders as CATALOGUE, resolveText, validateTemplates } from './sms-core.mjs';
import * as pageGlobals from './page-globals.mjs';

// The library offers only what a saved template may hold; Praxis is kept for older texts only.
const TEMPLATE_CHIP_NAMES = Object.freeze(CATALOGUE.filter((name) => name !== 'Praxis'));
const APPOINTMENT_PLACEHOLDERS = /\{(Terminliste|NaechsterTermin)\}/;
const PHONE_PLACEHOLDER = '{Telefon}';
const TEXT = Object.freeze({
  templateConflict: 'Vorlagen wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Bewusst neu laden, bevor Sie weiter ' +
    'speichern.',
  templateFailed: 'Vorlage nicht gespeichert. Name (max. 80 Zeichen), Text (max. 4000 Zeichen), Platzhalter und Verbindung ' +
    'prüfen. Ihr Entwurf bleibt erhalten.',
});
const CHANGED_SENTENCE = 'Daten wurden zwischenzeitlich geändert. Bitte neu laden.';

const isBlank = (text) => typeof text !== 'string' || text.trim() === '';
const codeOf = (error) => (typeof error === 'string' ? error : error?.message ?? String(error));
const lowerGerman = (text) => text.toLocaleLowerCase('de-DE').trim();

export function templateError(api, error) {
  const site = api.siteSettingsError?.(error);
  if (site) return site;
  // /v1/templates has no error family in the proxy: its 409 arrives as the general sentence.
  const text = codeOf(error);
  return /409|conflict|version|Stand/i.test(text) || text === CHANGED_SENTENCE ? TEXT.templateConflict : TEXT.templateFailed;
}

// Builds the view and mounts its behaviour; returns what the compose view asks of the library.
export function mountMessageTemplates(root, { api, dialogs, ui, composer }) {
  const library = mountTemplateLibrary(buildTemplatesView(root, ui), { api, dialogs, ui, composer });
  mountRecallTemplates(root, api);
  root.dataset.ready = 'true';
  return library;
}

function scopeLabel(api) {
  const context = practiceContextFor(api);
  return practiceScopeLabel(context, context.siteRequired ? 'site' : 'practice');
}

// The message as a patient would read it, with sample values; without a practice phone the
// preview leaves {Telefon} open, as the composer would.
function showPreview(tv, wireText, phoneLock) {
  const samples = phoneLock === '' ? Samples : { ...Samples, Telefon: '' };
  const resolved = resolveText(wireText, samples);
  tv.bubble.textContent = isBlank(tv.text.value) ? 'Ihr Vorlagentext erscheint hier.' : resolved.text;
  tv.meter.update({ text: isBlank(tv.text.value) ? '' : resolved.text, missing: resolved.missing, example: true });
}

// The placeholder chips redraw on every call, so they hear only of changes (`drawn.chipState`).
function updateChips(chips, drawn, { disabled, appointmentCapability, phoneLock }) {
  const chipState = JSON.stringify([disabled, appointmentCapability, phoneLock]);
  if (chipState === drawn.chipState) return;
  drawn.chipState = chipState;
  chips.setDisabled(disabled);
  const reasons = appointmentCapability ? {}
    : { Terminliste: appointmentPlaceholderLock(), NaechsterTermin: appointmentPlaceholderLock() };
  if (phoneLock !== '') reasons.Telefon = phoneLock;
  chips.setUnavailable(reasons);
}

// The editor's heading, badge, save label, buttons and hint for the moment's facts.
function showEditorState(tv, facts) {
  tv.heading.textContent = facts.canEdit ? 'Vorlage bearbeiten' : 'Vorlage ansehen';
  const [label, state, tone] = templateBadge(facts);
  tv.badge.textContent = label;
  tv.badge.dataset.state = state;
  tv.badge.dataset.tone = tone;
  const saveLabel = Array.from(tv.save.childNodes).find((node) => node.nodeType === Node.TEXT_NODE);
  const wanted = facts.saving ? 'Wird gespeichert …' : 'Vorlage speichern';
  if (saveLabel && saveLabel.data !== wanted) saveLabel.data = wanted;
  const disabled = templateControls(facts);
  tv.save.disabled = disabled.save;
  tv.discard.disabled = disabled.discard;
  tv.discard.hidden = disabled.discardHidden;
  tv.use.disabled = disabled.use;
  tv.remove.disabled = disabled.remove;
  tv.reload.disabled = disabled.reload;
  tv.create.disabled = disabled.create;
  const hint = facts.hasOrigin ? templateSaveHint(facts) : '';
  tv.hint.textContent = hint;
  tv.hint.hidden = hint === '';
}

// One template of the library as a button: its name and the start of its text.
function templateRow(template, { edit, pressed, icon }) {
  const row = element('button', 'ad-template-row');
  row.type = 'button';
  row.dataset.templateId = template.id;
  row.setAttribute('aria-pressed', String(pressed));
  row.setAttribute('aria-label', `${edit ? 'Bearbeiten: ' : 'Ansehen: '}${template.name}`);
  row.title = `${template.name} · ${template.text}`;
  const copy = element('span', 'ad-template-row-copy');
  copy.append(element('strong', null, template.name), element('small', null, `SMS · ${template.text.slice(0, 140)}`));
  row.append(copy, icon(edit ? 'pencil-square' : 'document-text'));
  return row;
}

function emptyListText({ edit, anyTemplates, connected }) {
  if (anyTemplates) return 'Keine Treffer. Suchbegriff ändern.';
  if (!connected) return 'Noch nicht verbunden. Unter Einstellungen mit der Praxis verbinden.';
  return edit ? 'Noch keine Vorlagen. Mit „Neue Vorlage“ beginnen.' : 'Noch keine Vorlagen.';
}

function mountTemplateLibrary(tv, { api, dialogs, ui, composer }) {
  const s = composer.state;
  const { scoped, templateBinding, draftLocked, request, ask, refresh, fillOptions, loadTemplates, loadConnection } = composer;
  const t = { editorId: null, origin: null, saving: false, dialogOpen: false, rendered: '', chipState: '' };
  const canEditTemplates = () => !scoped() || api.siteSettings?.canEdit === true;
  const templateConnected = () => s.group !== '' && s.access !== '' && s.templatesConnected === templateBinding();
  const busy = () => s.bindingLoading || s.templatesReloading || t.saving || t.dialogOpen;
  const originCurrent = () => t.origin !== null && t.origin.binding === templateBinding() && t.origin.version === s.templateVersion;
  const templateDirty = () => t.origin !== null && (tv.name.value !== t.origin.name || tv.text.value !== t.origin.text);
  const wireText = () => toWire(tv.text.value, 'messages').text;
  const appointmentLocked = () => !s.appointmentCapability && APPOINTMENT_PLACEHOLDERS.test(wireText());
  const phoneLock = () => practicePhoneLock(s.practiceValues);
  const phoneLocked = () => phoneLock() !== '' && wireText().includes(PHONE_PLACEHOLDER);
  const templateSnapshot = () => JSON.stringify([s.epoch, templateBinding(), t.origin, tv.name.value, tv.text.value,
    s.templateVersion]);
  const find = (id) => s.templates.find((template) => template.id === id);

  const chips = mountPlaceholderChips({ area: 'messages', fields: [tv.text], names: [...TEMPLATE_CHIP_NAMES] });
  tv.chipSlot.append(chips.element);

  const templateScopeLabel = () => scopeLabel(api);
  const closeEditor = () => Object.assign(t, { editorId: null, origin: null });

  function setTemplateEditor(template, text = '') {
    t.editorId = template?.id ?? null;
    tv.name.value = template?.name ?? '';
    const display = toDisplay(template?.text ?? text, 'messages').text;
    tv.text.value = display;
    t.origin = {
      name: template?.name ?? '', text: template ? display : '', binding: templateBinding(), version: s.templateVersion,
    };
    tv.status.textContent = '';
    updateTemplateDraft();
    renderList();
  }

  function updateTemplateDraft() {
    showPreview(tv, wireText(), phoneLock());
    updateTemplateControls();
  }

  // What the editor's rules read (message-template-rules.mjs), as the moment stands.
  function editorFacts() {
    return {
      canEdit: canEditTemplates(), busy: busy(), saving: t.saving, hasOrigin: t.origin !== null,
      originElsewhere: t.origin !== null && t.origin.binding !== templateBinding(),
      originStale: t.origin !== null && t.origin.version !== s.templateVersion,
      isNew: t.editorId === null, dirty: templateDirty(), connected: templateConnected(),
      appointmentLocked: appointmentLocked(), phoneLock: phoneLock(), phoneLocked: phoneLocked(),
      hasGroup: s.group !== '', hasAccess: s.access !== '', draftLocked: draftLocked(),
    };
  }

  function updateTemplateControls() {
    const facts = editorFacts();
    const editing = facts.hasOrigin;
    const edit = facts.canEdit;
    const isBusy = facts.busy;
    const connected = facts.connected;
    tv.editor.hidden = !editing;
    tv.empty.hidden = editing;
    for (const control of [tv.name, tv.text]) {
      control.readOnly = !edit;
      control.disabled = isBusy;
    }
    updateChips(chips, t, { disabled: isBusy || !edit, appointmentCapability: s.appointmentCapability, phoneLock: phoneLock() });
    showEditorState(tv, facts);
    const listKey = JSON.stringify([s.templates, tv.search.value, t.editorId, templateBinding(), edit, s.group]);
    if (listKey !== t.rendered) renderList();
    for (const row of tv.list.querySelectorAll('button')) row.disabled = isBusy || !connected;
  }

  function renderList() {
    const edit = canEditTemplates();
    t.rendered = JSON.stringify([s.templates, tv.search.value, t.editorId, templateBinding(), edit, s.group]);
    const needle = lowerGerman(tv.search.value);
    const shown = s.templates.filter((template) => lowerGerman(`${template.name} ${template.text}`).includes(needle));
    tv.count.textContent = `${shown.length} von ${s.templates.length} Vorlagen`;
    const rows = shown.map((template) => {
      const pressed = template.id === t.editorId && t.origin?.binding === templateBinding();
      const row = templateRow(template, { edit, pressed, icon: ui.heroicon });
      row.addEventListener('click', templateButton(() => openEditor(template)));
      return row;
    });
    const empty = emptyListText({ edit, anyTemplates: s.templates.length > 0, connected: s.group !== '' });
    tv.list.replaceChildren(...(rows.length > 0 ? rows : [element('p', 'ui-supporting ad-template-none', empty)]));
    updateTemplateControls();
  }

  async function confirmTemplateDiscard(message) {
    if (!templateDirty()) return true;
    if (t.dialogOpen) return false;
    const before = templateSnapshot();
    t.dialogOpen = true;
    updateTemplateControls();
    try {
      const agreed = await ask({ title: 'Änderungen verwerfen?', message, confirmLabel: 'Änderungen verwerfen' });
      return agreed && templateSnapshot() === before;
    } finally {
      t.dialogOpen = false;
      updateTemplateControls();
    }
  }

  function showTemplates() {
    pageGlobals.showView()?.('templates', false);
    tv.name.focus();
  }

  async function openEditor(template = null, text = '') {
    if ((template === null && !canEditTemplates()) || (!scoped() && draftLocked()) || busy()) return;
    if (template !== null && t.editorId === template.id && t.origin?.binding === templateBinding()) {
      showTemplates();
      return;
    }
    const before = templateSnapshot();
    if (!(await confirmTemplateDiscard('Zu einer anderen Vorlage wechseln und ungespeicherte Änderungen verwerfen?'))) return;
    if (templateSnapshot() !== before || s.bindingLoading || (template !== null && !find(template.id))) return;
    setTemplateEditor(template, text);
    showTemplates();
  }

  async function persist(list) {
    const refused = !canEditTemplates() || s.bindingLoading || s.templatesReloading || t.saving || !templateConnected() ||
      (!s.appointmentCapability && list.some((template) => APPOINTMENT_PLACEHOLDERS.test(template.text)));
    if (refused) throw new Error('template_save_refused');
    const { epoch } = s;
    const binding = templateBinding();
    const version = s.templateVersion;
    const checked = validateTemplates(list);
    s.bindingLoading = true;
    t.saving = true;
    refresh();
    try {
      const answer = await request(`/v1/templates?group=${encodeURIComponent(s.group)}`, { version, templates: checked });
      if (s.epoch !== epoch || templateBinding() !== binding) return false;
      s.templates = validateTemplates(answer?.templates);
      s.templateVersion = answer.version;
      fillOptions();
      composer.templatesSaved();
      return true;
    } catch (error) {
      if (s.epoch === epoch && templateBinding() === binding) s.templatesConnected = null;
      throw error;
    } finally {
      s.bindingLoading = false;
      t.saving = false;
      renderList();
      refresh();
      if (!scoped() && templateBinding() !== binding && s.connection) loadConnection();
    }
  }

  async function saveTemplate() {
    if (!canEditTemplates() || busy() || phoneLocked()) return;
    if (!templateConnected() || !originCurrent()) {
      tv.status.textContent = 'Vorlagenstand hat sich geändert. Den Entwurf sichern und Vorlagen neu laden.';
      return;
    }
    const origin = t.origin;
    const template = { id: t.editorId ?? globalThis.crypto.randomUUID(), name: tv.name.value, text: wireText() };
    try {
      const [checked] = validateTemplates([template]);
      const saved = await persist([...s.templates.filter((entry) => entry.id !== checked.id), checked]);
      // A save that finished under another binding or editor leaves the draft where it was.
      if (saved && t.origin === origin) {
        setTemplateEditor(find(checked.id));
        await dialogs.saved?.({ title: 'Vorlage gespeichert', message: templateScopeLabel() });
      }
    } catch (error) {
      tv.status.textContent = templateError(api, error);
      updateTemplateControls();
    }
  }

  async function removeTemplate() {
    const template = find(t.editorId);
    if (!template || !canEditTemplates() || busy() || templateDirty() || !templateConnected() ||
        t.origin?.binding !== templateBinding()) return;
    const before = templateSnapshot();
    t.dialogOpen = true;
    updateTemplateControls();
    let agreed;
    try {
      agreed = await ask({
        title: 'Vorlage löschen?', message: `Vorlage „${template.name}“ unwiderruflich löschen?`, confirmLabel: 'Vorlage löschen',
      });
    } finally {
      t.dialogOpen = false;
    }
    if (!agreed || templateSnapshot() !== before || s.bindingLoading) {
      updateTemplateControls();
      return;
    }
    try {
      if (await persist(s.templates.filter((entry) => entry.id !== template.id))) {
        closeEditor();
        renderList();
      }
    } catch (error) {
      tv.status.textContent = templateError(api, error);
      updateTemplateControls();
    }
  }

  async function discardTemplate() {
    if (busy()) return;
    const before = templateSnapshot();
    if (!(await confirmTemplateDiscard('Ungespeicherte Änderungen dieser Vorlage verwerfen?')) || templateSnapshot() !== before) {
      return;
    }
    closeEditor();
    tv.status.textContent = '';
    renderList();
  }

  async function reloadTemplates() {
    if (s.bindingLoading || s.templatesReloading || t.saving || s.group === '') return;
    if (!(await confirmTemplateDiscard('Vorlagen neu laden und ungespeicherte Änderungen verwerfen?'))) return;
    s.templatesReloading = true;
    refresh();
    try {
      await loadTemplates(true);
    } catch (error) {
      tv.status.textContent = templateError(api, error);
      if (scoped()) tv.footnote.textContent = templateError(api, error);
    } finally {
      s.templatesReloading = false;
      refresh();
    }
  }

  async function useSavedTemplate(template) {
    if (!template || draftLocked() || busy() || !templateConnected()) return;
    const before = composer.messageText();
    const { generation } = s;
    const snapshot = templateSnapshot();
    if (before.trim() !== '' && before !== template.text) {
      t.dialogOpen = true;
      updateTemplateControls();
      let agreed;
      try {
        agreed = await ask({
          title: 'Vorlage verwenden?', message: 'Aktuellen Nachrichtentext durch diese Vorlage ersetzen?', confirmLabel: 'Text ersetzen',
        });
      } finally {
        t.dialogOpen = false;
      }
      if (!agreed) {
        updateTemplateControls();
        return;
      }
    }
    const unchanged = s.generation === generation && templateSnapshot() === snapshot && composer.messageText() === before &&
      !busy() && !draftLocked() && find(template.id);
    if (!unchanged || pageGlobals.showView()?.('send') === false) return;
    composer.takeTemplate(template);
  }

  // Without a send attempt held, checked or unreadable in the practice-wide workspace.
  const templateButton = (action) => () => {
    if (!scoped() && (s.attempt !== null || s.statusCheck || s.storageUnreadable)) return;
    action();
  };
  for (const field of [tv.name, tv.text]) {
    field.addEventListener('input', () => {
      tv.status.textContent = '';
      updateTemplateDraft();
    });
  }
  tv.search.addEventListener('input', renderList);
  tv.save.addEventListener('click', templateButton(saveTemplate));
  tv.remove.addEventListener('click', templateButton(removeTemplate));
  tv.discard.addEventListener('click', templateButton(discardTemplate));
  tv.reload.addEventListener('click', templateButton(reloadTemplates));
  tv.create.addEventListener('click', templateButton(() => openEditor(null)));
  tv.use.addEventListener('click', templateButton(() => useSavedTemplate(find(t.editorId))));
  tv.footnote.textContent = 'Keine Patientendaten in Vorlagen speichern.';
  renderList();
  return {
    afterLoad(force) {
      if (force || !templateDirty()) closeEditor();
      tv.footnote.textContent = 'Keine Patientendaten in Vorlagen speichern.';
      renderList();
    },
    failed(text) {
      tv.footnote.textContent = text;
    },
    openEditor,
    updateTemplateControls,
    // An edit that leaving the page would lose: unsaved, or on its way to the server.
    unsaved: () => t.saving || templateDirty(),
    busy: () => t.saving || t.dialogOpen || templateDirty(),
  };
}
