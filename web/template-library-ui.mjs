// The machinery the recall and the patient-selection template libraries share: one template cache
// per session hub and kind, the loading and saving protocol against the version read, the editor
// form, the editor dialog and the library panel with its list. Each kind describes its paths,
// rules and texts (recall-templates-ui.mjs, patient-selection-templates-ui.mjs). A conflict never
// overwrites: the edits stay in the form and saving stays locked until the editor is opened again
// on a reloaded document. Nothing here is retried.
import { element, option } from './dom-element.mjs';
import { definitionsFor, toDisplay, toWire } from './message-placeholders.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import { createSmsMeter } from './sms-meter.mjs';
import * as pageGlobals from './page-globals.mjs';

const CONTEXT_CHECK_MS = 250;
const CAPABILITY = 'templates';
const NAME_LIMIT = 80;
const SUBJECT_LIMIT = 160;
const TEXT_LIMIT = Object.freeze({ sms: 3500, email: 10_000 });
const CHANNEL_LABELS = Object.freeze({ sms: 'SMS', email: 'E-Mail' });
const USE_LABELS = Object.freeze({ manual: 'Manuell auswählbar', default: 'Als Standard verwenden', type: 'Für einen Recalltyp' });
const CONFLICT = /409|conflict|version|site_settings_forbidden/i;

const errorText = (error) => {
  if (typeof error === 'string') return error;
  return [error?.code, error?.error, error?.message, error?.text].filter((part) => typeof part === 'string').join(' ') ||
    String(error);
};
const lowerGerman = (text) => text.toLocaleLowerCase('de-DE');
const capability = (api) => practiceCapability(api, CAPABILITY);
const newId = () => globalThis.crypto.randomUUID();

// ---- cache ---------------------------------------------------------------------------------------

const caches = new WeakMap();

function fingerprint(api) {
  const context = practiceContextFor(api);
  return JSON.stringify([api.actor ?? null, api.identity ?? null, context.siteRequired, context.site?.id ?? null,
    context.bsnr ?? null, context.changing === true, capability(api).state]);
}

function createCache(api, kind) {
  const taken = { actor: api.actor, identity: api.identity, ready: api.ready, print: fingerprint(api) };
  const cache = {
    kind,
    data: null,
    pending: null,
    saves: 0,
    ended: false,
    current: () => !cache.ended && api.actor === taken.actor && api.identity === taken.identity && api.ready === taken.ready &&
      fingerprint(api) === taken.print,
  };
  return cache;
}

// The kind's current cache for this session hub, a new one when the last stopped being current.
export function templateCache(api, kind) {
  let entry = caches.get(api);
  if (!entry) {
    entry = new Map();
    caches.set(api, entry);
    // A connection change ends the caches of the kinds that say so.
    api.onConnection?.(() => {
      for (const cache of entry.values()) if (cache.kind.endsOnConnection) cache.ended = true;
    });
  }
  const cache = entry.get(kind.key);
  if (cache?.current()) return cache;
  const fresh = createCache(api, kind);
  entry.set(kind.key, fresh);
  return fresh;
}

function requireCurrent(api, cache) {
  if (!cache.current()) throw new Error(cache.kind.codes.contextChanged);
  if (capability(api).state === 'unavailable') throw new Error('template_capability_unavailable');
}

export function loadTemplates(api, cache, { fresh = false } = {}) {
  requireCurrent(api, cache);
  if (cache.pending) return cache.pending;
  if (!fresh && cache.kind.reusesData && cache.data) return Promise.resolve(cache.data);
  const saves = cache.saves;
  const pending = (async () => {
    await api.ready;
    requireCurrent(api, cache);
    if (!api.actor?.groupId) throw new Error(cache.kind.codes.contextChanged);
    const document = cache.kind.checkDocument(await api.request(cache.kind.path));
    requireCurrent(api, cache);
    if (cache.kind.countsSaves && cache.saves !== saves) throw new Error(cache.kind.codes.changed);
    cache.data = document;
    return document;
  })();
  cache.pending = pending;
  const clear = () => {
    if (cache.pending === pending) cache.pending = null;
  };
  pending.then(clear, clear);
  return pending;
}

// Sends the complete new list with the version the editor was opened with; answers the new
// document. The kind's `listWithSaved` refuses what must not be sent.
async function saveTemplate(api, cache, version, templates, template) {
  requireCurrent(api, cache);
  const list = cache.kind.listWithSaved(templates, template);
  const document = cache.kind.checkDocument(await api.request(cache.kind.path, { version, templates: list }));
  requireCurrent(api, cache);
  cache.data = document;
  if (cache.kind.countsSaves) cache.saves += 1;
  window.dispatchEvent(new CustomEvent(cache.kind.event, { detail: { api, version: document.version } }));
  return document;
}

// The kind's German text for an error: the shell's site-settings text first, then the kind's table.
export function libraryError(kind, error, api) {
  const site = api?.siteSettingsError?.(error);
  if (site) return site;
  const text = errorText(error);
  if (text === 'template_capability_unavailable') return practiceCapabilityReason(capability(api), kind.texts.feature);
  return kind.errors.find(([matches]) => matches(text))?.[1] ?? kind.texts.unavailable;
}

// ---- editor form ---------------------------------------------------------------------------------

function field(text, control) {
  const label = element('label', 'ui-field rt-field');
  label.append(element('span', null, text), control);
  return label;
}

// A wire text with every placeholder replaced by its sample value, as the meters count it.
export function sampleText(text, area) {
  let filled = text;
  for (const definition of definitionsFor(area, { includeLegacy: true })) {
    filled = filled.split(definition.wire).join(definition.sample);
  }
  return filled;
}

// The form of one template of `document`; `template` null for a new one, started from `seed` or
// the kind's built-in text of `channel`. Calls `onSaved` (template, document) after a save.
function createEditor(api, kind, { cache, document, template, channel = 'sms', seed = null, onSaved, onChange }) {
  const readOnly = capability(api).state !== 'available';
  const start = template ?? {
    ...kind.defaults[channel],
    id: newId(),
    name: '',
    ...(seed ? { text: seed.text ?? kind.defaults[channel].text, subject: channel === 'email' ? (seed.subject ?? '') : '' } : {}),
  };
  const id = start.id;
  let version = document.version;
  let templates = document.templates;
  let saving = false;
  let locked = false;
  let shownMeter = '';

  const form = element('form', 'rt-editor');
  form.noValidate = true;
  const heading = element('h3', 'rt-editor-heading');
  if (template === null) heading.textContent = kind.texts.headingNew;
  else heading.textContent = readOnly ? kind.texts.headingView : kind.texts.headingEdit;
  const name = element('input');
  name.maxLength = NAME_LIMIT;
  name.required = true;
  const channelChoice = element('select');
  channelChoice.append(option('sms', 'SMS'), option('email', 'E-Mail'));
  const use = element('select');
  use.append(...kind.uses.map((value) => option(value, USE_LABELS[value])));
  const type = element('select');
  const help = element('p', 'ui-supporting rt-help');
  const subject = element('input');
  subject.maxLength = SUBJECT_LIMIT;
  const text = element('textarea');
  text.rows = 8;
  text.required = true;
  const meter = kind.meter ? createSmsMeter({ channel: 'sms', example: true, describeProvisional: false }) : null;
  const chips = mountPlaceholderChips({ area: kind.area, fields: [text, subject], readOnly });
  const status = element('p', 'ui-supporting rt-status');
  status.setAttribute('role', 'status');
  const save = pageGlobals.actionButtons().actionButton('save', { label: kind.texts.save, variant: 'primary', type: 'submit' });

  const typeField = field('Recalltyp', type);
  const subjectField = field('Betreff', subject);
  form.append(heading, field('Vorlagenname', name), field('Kanal', channelChoice), field('Verwendung', use));
  if (kind.usesTypes) form.append(typeField);
  form.append(help, subjectField, field('Nachricht', text));
  if (meter) form.append(meter.element);
  form.append(chips.element);
  if (kind.texts.note) form.append(element('p', 'ui-supporting rt-note', kind.texts.note));
  form.append(status, save);

  const types = document.types ?? [];
  type.append(option('', 'Recalltyp wählen'), ...types.map((entry) => option(entry.id, entry.name)));
  if (start.recallTypeId !== null && !types.some((entry) => entry.id === start.recallTypeId)) {
    type.append(option(start.recallTypeId, `Nicht mehr verfügbarer Recalltyp · ${start.recallTypeId}`));
  }

  name.value = start.name;
  channelChoice.value = start.channel;
  if (start.recallTypeId !== null) use.value = 'type';
  else use.value = start.isDefault ? 'default' : 'manual';
  type.value = start.recallTypeId ?? '';
  subject.value = toDisplay(start.subject, kind.area).text;
  text.value = toDisplay(start.text, kind.area).text;

  function formTemplate() {
    const email = channelChoice.value === 'email';
    return {
      id,
      name: name.value.trim(),
      channel: channelChoice.value,
      recallTypeId: use.value === 'type' ? (type.value || null) : null,
      isDefault: use.value === 'default',
      subject: email ? toWire(subject.value, kind.area).text : '',
      text: toWire(text.value, kind.area).text,
    };
  }
  const origin = JSON.stringify(formTemplate());
  const dirty = () => JSON.stringify(formTemplate()) !== origin;

  function render() {
    const email = channelChoice.value === 'email';
    const typed = use.value === 'type';
    subjectField.hidden = !email;
    subject.required = email;
    text.maxLength = TEXT_LIMIT[channelChoice.value];
    typeField.hidden = !typed;
    type.required = typed;
    help.textContent = kind.texts.help[use.value];
    // The meter redraws its bars on every update, so only a changed text or channel reaches it.
    const metered = JSON.stringify([channelChoice.value, text.value]);
    if (meter && metered !== shownMeter) {
      shownMeter = metered;
      meter.update({ channel: channelChoice.value, text: sampleText(formTemplate().text, kind.area), example: true });
    }
    const current = cache.current();
    const inert = readOnly || saving || (kind.lockFields && locked) || !current;
    for (const control of [name, subject, text]) {
      control.readOnly = readOnly;
      control.disabled = !readOnly && inert;
    }
    for (const control of [channelChoice, use, type]) control.disabled = inert;
    chips.setReadOnly(readOnly);
    chips.setDisabled(inert);
    save.disabled = readOnly || saving || locked || !current;
    onChange?.();
  }

  async function submit() {
    if (saving || locked || readOnly || !cache.current()) return;
    if (!form.checkValidity() || name.value.trim() === '') {
      form.reportValidity();
      return;
    }
    saving = true;
    status.textContent = 'Vorlage wird gespeichert …';
    render();
    try {
      const saved = formTemplate();
      const document = await saveTemplate(api, cache, version, templates, saved);
      version = document.version;
      templates = document.templates;
      status.textContent = kind.texts.saved;
      saving = false;
      render();
      onSaved?.(document.templates.find((entry) => entry.id === saved.id) ?? saved, document);
    } catch (error) {
      if (CONFLICT.test(errorText(error)) || errorText(error).includes(kind.codes.changed)) locked = true;
      status.textContent = libraryError(kind, error, api);
      saving = false;
      render();
    }
  }

  form.addEventListener('input', render);
  form.addEventListener('change', render);
  form.addEventListener('submit', (event) => {
    event.preventDefault();
    submit();
  });
  render();
  return {
    element: form,
    focus: () => name.focus(),
    dirty: () => !readOnly && dirty(),
    saving: () => saving,
    locked: () => locked,
    render,
    destroy: () => chips.destroy(),
  };
}

// Asks before unsaved changes are dropped; true when there are none or the user agrees.
async function confirmDiscard(kind, editor) {
  if (!editor?.dirty()) return true;
  const agreed = await pageGlobals.dialogs().confirm({
    title: 'Änderungen verwerfen?',
    message: kind.texts.discard,
    confirmLabel: 'Änderungen verwerfen',
  });
  return agreed === true;
}

// ---- editor dialog -------------------------------------------------------------------------------

export function openTemplateEditorDialog(api, kind, { id, channel = 'sms', seed, onSaved, isCurrent } = {}) {
  const state = capability(api).state;
  if (state === 'unavailable' || (id === undefined && state !== 'available')) return;
  const cache = templateCache(api, kind);
  const current = () => cache.current() && (isCurrent ? isCurrent() !== false : true);
  if (!current()) return;

  const dialog = element('dialog', 'nv-dialog recall-template-dialog');
  const header = element('div', 'nv-dialog-header');
  header.append(element('h2', null, kind.texts.dialogHeading));
  const content = element('div', 'nv-dialog-content');
  const loading = element('p', 'ui-supporting', 'Vorlagen werden geladen …');
  loading.setAttribute('role', 'status');
  content.append(loading);
  const actions = element('div', 'nv-dialog-actions');
  const close = element('button', 'nv-dialog-secondary', 'Schließen');
  close.type = 'button';
  actions.append(close);
  dialog.append(header, content, actions);
  document.body.append(dialog);
  dialog.showModal();

  let editor = null;
  let closed = false;
  function end() {
    if (closed) return;
    closed = true;
    clearInterval(timer);
    editor?.destroy();
    if (dialog.open) dialog.close();
    dialog.remove();
  }
  async function requestClose() {
    if (editor?.saving()) return;
    if (!(await confirmDiscard(kind, editor))) return;
    end();
  }
  close.addEventListener('click', requestClose);
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    requestClose();
  });
  const timer = setInterval(() => {
    if (!current()) end();
    else close.disabled = editor?.saving() === true;
  }, CONTEXT_CHECK_MS);

  Promise.resolve().then(() => loadTemplates(api, cache, { fresh: true })).then((document) => {
    if (closed) return;
    const template = id === undefined ? null : document.templates.find((entry) => entry.id === id);
    if (template === undefined) throw new Error(kind.codes.notFound);
    editor = createEditor(api, kind, {
      cache, document, template, channel, seed,
      onSaved: (saved, stored) => {
        end();
        onSaved?.(saved, stored);
      },
    });
    content.replaceChildren(editor.element);
    editor.focus();
  }).catch((error) => {
    if (!closed) loading.textContent = libraryError(kind, error, api);
  });
  return { close: end };
}

// ---- library panel -------------------------------------------------------------------------------

export function mountTemplateLibrary(container, api, kind) {
  const actions = element('div', 'page-actions rt-actions');
  actions.setAttribute('role', 'group');
  actions.setAttribute('aria-label', kind.texts.actionsLabel);
  const reload = pageGlobals.actionButtons().actionButton('refresh', { label: 'Neu laden', ariaLabel: kind.texts.reload });
  const create = pageGlobals.actionButtons().actionButton('create', { label: kind.texts.create, variant: 'primary' });
  actions.append(create, reload);
  const scope = element('p', 'ui-supporting rt-scope');
  const status = element('p', 'ui-status rt-library-status');
  status.setAttribute('role', 'status');
  status.dataset.tone = 'neutral';

  const workspace = element('div', 'rt-workspace');
  const listColumn = element('section', 'panel rt-list-column');
  listColumn.setAttribute('aria-label', kind.texts.listLabel);
  const filter = element('select', 'rt-filter');
  filter.append(option('', 'SMS und E-Mail'), option('sms', 'SMS'), option('email', 'E-Mail'));
  const search = element('input', 'rt-search');
  search.type = 'search';
  search.placeholder = 'Name oder Text suchen';
  search.setAttribute('aria-label', 'Name oder Text suchen');
  const list = element('div', 'rt-list');
  listColumn.append(field('Kanal filtern', filter), search, list);
  const editorColumn = element('section', 'panel rt-editor-column');
  editorColumn.setAttribute('aria-label', kind.texts.editorLabel);
  const editorNote = element('p', 'ui-supporting rt-editor-note', kind.texts.startNote);
  editorColumn.append(editorNote);
  workspace.append(listColumn, editorColumn);
  container.append(scope, workspace);

  let cache = null;
  let data = null;
  let loads = 0;
  let loading = false;
  let editor = null;
  let editorId = null;
  let asking = false;
  let destroyed = false;

  const editable = () => capability(api).state === 'available';
  const reason = () => practiceCapabilityReason(capability(api), kind.texts.feature);
  function setStatus(text, tone = 'neutral') {
    status.textContent = text;
    status.dataset.tone = tone;
  }

  function closeEditor(note) {
    editor?.destroy();
    editor = null;
    editorId = null;
    editorNote.textContent = note;
    editorColumn.replaceChildren(editorNote);
  }

  function rowLine(template) {
    let use = template.isDefault ? 'Standard' : 'Manuell auswählbar';
    if (template.recallTypeId !== null) {
      const typeName = data.types?.find((entry) => entry.id === template.recallTypeId)?.name ?? 'Nicht mehr verfügbarer Typ';
      use = `Recalltyp: ${typeName}`;
    }
    return `${CHANNEL_LABELS[template.channel]} · ${use}`;
  }

  function renderList() {
    if (!data) {
      list.replaceChildren();
      return;
    }
    const needle = lowerGerman(search.value.trim());
    const shown = data.templates.filter((template) => (!filter.value || template.channel === filter.value) &&
      lowerGerman(`${template.name} ${template.text}`).includes(needle));
    const verb = editable() ? 'Bearbeiten: ' : 'Ansehen: ';
    const rows = shown.map((template) => {
      const row = element('button', 'rt-row');
      row.type = 'button';
      row.dataset.templateId = template.id;
      row.setAttribute('aria-label', `${verb}${template.name}`);
      row.setAttribute('aria-pressed', String(template.id === editorId));
      row.title = template.name;
      const copy = element('span', 'rt-row-copy');
      copy.append(element('strong', 'rt-row-name', template.name), element('small', 'rt-row-line', rowLine(template)));
      row.append(copy, pageGlobals.heroicon()(editable() ? 'pencil-square' : 'document-text'));
      row.addEventListener('click', () => openInline(template.id));
      return row;
    });
    if (rows.length === 0) {
      list.replaceChildren(element('p', 'ui-supporting rt-empty', data.templates.length > 0 ? kind.texts.noMatch : kind.texts.none));
    } else {
      list.replaceChildren(...rows);
    }
  }

  function updateControls() {
    const current = cache?.current() === true;
    reload.disabled = loading || capability(api).state === 'unavailable';
    create.disabled = loading || !current || !data || !editable() || editor?.saving() === true;
    for (const row of list.querySelectorAll('.rt-row')) row.disabled = editor?.saving() === true;
  }

  function reset() {
    loads += 1;
    loading = false;
    data = null;
    cache = null;
    closeEditor(kind.texts.startNote);
    renderList();
    setStatus(reason() || kind.texts.connectionChanged, 'warning');
    updateControls();
  }

  // Resets when the cache stopped being current; otherwise follows the capability.
  function check() {
    if (destroyed) return;
    // Written only when it changed: a rewrite repaints the line every 250 ms.
    const scopeText = practiceScopeLabel(practiceContextFor(api), 'site');
    if (scope.textContent !== scopeText) scope.textContent = scopeText;
    if (cache && !cache.current()) {
      reset();
      return;
    }
    if (!loading && !editable() && reason()) setStatus(reason(), 'warning');
    updateControls();
  }

  async function load() {
    if (loading || asking) return;
    asking = true;
    const agreed = await confirmDiscard(kind, editor);
    asking = false;
    if (!agreed || destroyed) return;
    if (capability(api).state === 'unavailable') {
      setStatus(reason(), 'warning');
      updateControls();
      return;
    }
    loads += 1;
    const mine = loads;
    loading = true;
    cache = templateCache(api, kind);
    closeEditor(kind.texts.startNote);
    setStatus(kind.texts.loading, 'info');
    updateControls();
    try {
      const document = await loadTemplates(api, cache, { fresh: true });
      if (mine !== loads) return;
      data = document;
      closeEditor(editable() ? kind.texts.pick : kind.texts.pickReadOnly);
      setStatus(reason() || kind.texts.loaded, reason() ? 'warning' : 'neutral');
    } catch (error) {
      if (mine !== loads) return;
      data = null;
      setStatus(libraryError(kind, error, api), 'error');
    } finally {
      if (mine === loads) {
        loading = false;
        renderList();
        updateControls();
      }
    }
  }

  async function openInline(id) {
    if (asking || loading || !data || !cache?.current() || editor?.saving()) return;
    if (id === undefined && !editable()) return;
    asking = true;
    const agreed = await confirmDiscard(kind, editor);
    asking = false;
    if (!agreed || !data || !cache?.current()) return;
    const template = id === undefined ? null : data.templates.find((entry) => entry.id === id) ?? null;
    if (id !== undefined && template === null) return;
    editor?.destroy();
    editorId = template?.id ?? null;
    editor = createEditor(api, kind, {
      cache,
      document: data,
      template,
      channel: filter.value || 'sms',
      onChange: updateControls,
      onSaved: (saved, document) => {
        data = document;
        closeEditor('Vorlage gespeichert. Zum Bearbeiten erneut auswählen.');
        renderList();
        updateControls();
      },
    });
    editorColumn.replaceChildren(editor.element);
    renderList();
    updateControls();
    editor.focus();
  }

  reload.addEventListener('click', load);
  create.addEventListener('click', () => openInline(undefined));
  filter.addEventListener('change', renderList);
  search.addEventListener('input', renderList);
  const timer = setInterval(check, CONTEXT_CHECK_MS);
  const unsubscribe = api.onConnection?.(() => queueMicrotask(check));
  pageGlobals.drafts()?.register(kind.guard, () => !destroyed && (editor?.dirty() === true || editor?.saving() === true));
  check();

  return {
    actions,
    status,
    scope,
    get loaded() {
      return data !== null;
    },
    get loading() {
      return loading;
    },
    refresh: check,
    load,
    destroy() {
      destroyed = true;
      clearInterval(timer);
      unsubscribe?.();
      editor?.destroy();
    },
  };
}
