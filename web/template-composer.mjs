// The template composer at the top of a sending dialog: the choice between the practice's saved
// templates and an own text for this one send, the read-only fields while a template is in use,
// the notice when the saved templates changed, and the hand-over of what the dialog must send.
// The recall composer (`kind.key` "recall") resolves the template per recipient by recall type;
// the patient-selection composer has one template for all and a one-patient form that asks
// before a template replaces typed text. Both check the template document afresh before handing
// a template over, so that a send never rests on an outdated version.
import { element, option } from './dom-element.mjs';
import { toDisplay, toWire } from './message-placeholders.mjs';
import { selectPatientSelectionTemplate } from './patient-selection-template-core.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { practiceCapability, practiceContextFor, practiceScopeLabel } from './practice-context.mjs';
import { isRecallTypeId, recallSmsWithSignature, selectRecallTemplate } from './recall-template-core.mjs';
import { analyzeSms } from './sms-core.mjs';
import { createSmsMeter } from './sms-meter.mjs';
import { libraryError, loadTemplates, sampleText, templateCache } from './template-library-ui.mjs';
import * as pageGlobals from './page-globals.mjs';

const AUTO = 'auto';
const CUSTOM = 'custom';
const CHANGED_BY_EVENT = 'Gespeicherte Vorlagen geändert. Ihr Text bleibt erhalten. Vorlagen neu laden und Vorschau erneut prüfen.';
const CHANGED_AT_INPUT = 'Vorlagenstand geändert. Vorlagen neu laden und Vorschau erneut prüfen.';
const SINGLE_LOAD_FAILED = 'Vorlagen konnten nicht geladen werden. Bitte erneut laden.';
const UNKNOWN_TYPE = 'Ohne bekannten Recalltyp';
const REPLACE_OWN_TEXT = Object.freeze({
  title: 'Eigenen Text ersetzen?',
  message: 'Die gewählte Vorlage ersetzt Betreff und Nachricht in dieser E-Mail.',
  confirmLabel: 'Vorlage übernehmen',
});
const BUILT_IN_RECALL = 'Allgemeiner Recalltext';

const blank = (text) => text.trim() === '';
const fail = (code) => Promise.reject(new Error(code));

// A button of the action row; `uiAction` gives it the shell's action icon, `iconOnly` leaves the
// words to its accessible name and tooltip.
function actionButton(text, role, { uiAction, iconOnly = false, ariaLabel } = {}) {
  const button = uiAction
    ? pageGlobals.actionButtons().actionButton(uiAction, iconOnly ? { ariaLabel: text, title: text } : { label: text, ariaLabel })
    : element('button', 'ghost-button', text);
  button.type = 'button';
  button.classList.add('rt-composer-action');
  button.dataset.composerAction = role;
  return button;
}

// The block's elements: the choice, its help and detail lines, and the action row.
function buildBlock({ single, recall, label: choiceLabel }) {
  const section = element('section', 'recall-template-composer');
  const label = element('label', 'ui-field rt-composer-choice');
  const select = element('select');
  label.append(element('span', null, single ? 'Vorlage' : choiceLabel), select);
  const help = element('p', 'ui-supporting rt-composer-help');
  help.setAttribute('role', 'status');
  const detail = element('p', 'ui-supporting rt-composer-detail');
  const row = element('div', 'rt-composer-actions');
  const own = actionButton('Für diesen Versand anpassen', 'custom');
  const edit = actionButton('Vorlage bearbeiten', 'edit', { uiAction: 'edit', iconOnly: single });
  const saveAs = recall ? null : actionButton('Als Vorlage speichern', 'save', { uiAction: 'save', iconOnly: single });
  const reload = actionButton('Neu laden', 'reload', {
    uiAction: 'refresh', iconOnly: single, ariaLabel: recall ? 'Vorlagen neu laden' : undefined,
  });
  row.append(...[own, edit, saveAs, reload].filter(Boolean));
  section.append(label, help, ...(recall ? [detail] : []), row);
  return { section, select, help, detail, own, edit, saveAs, reload };
}

// The recall template each recipient gets under the choice.
function recallTemplatesInUse(document, items, channel, choice) {
  if (choice !== AUTO) {
    const chosen = selectRecallTemplate(document.templates, channel, null, choice);
    return items.map(() => chosen);
  }
  // Resolved once per recall type: a selection may hold 50,000 recalls of a handful of types.
  const byType = new Map();
  return items.map((item) => {
    const typeId = isRecallTypeId(item?.typeId) ? item.typeId : null;
    if (!byType.has(typeId)) byType.set(typeId, selectRecallTemplate(document.templates, channel, typeId, AUTO));
    return byType.get(typeId);
  });
}

// Which template each recall type gets, counted.
function recallDetail(document, items, inUse, mixed) {
  const counts = new Map();
  items.forEach((item, index) => {
    const type = document.types.find((entry) => entry.id === item?.typeId)?.name ?? UNKNOWN_TYPE;
    const key = `${type} → ${inUse[index].id === null ? BUILT_IN_RECALL : inUse[index].name}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  });
  const lines = [...counts].map(([key, count]) => `${count} × ${key}`).join(' · ');
  return (mixed ? 'Verschiedene Texte · pro Patient vorbereitet. ' : '') + lines;
}

// The SMS the meter counts. A recall SMS is counted as the server sends it to a sample recipient,
// with the signature; when the recipients get different templates, the longest.
function meterText(state, { recall, area, text }) {
  const fill = (piece) => sampleText(piece, area);
  if (!recall) return fill(toWire(text, area).text);
  const texts = state.mixed ? [...new Set(state.inUse.map((template) => template.text))] : [toWire(text, area).text];
  const sent = texts.map((each) => {
    const message = recallSmsWithSignature(each, state.signature ?? '', fill);
    const { parts, units } = analyzeSms(message);
    return { message, parts, units };
  });
  const longer = (a, b) => a.parts > b.parts || (a.parts === b.parts && a.units > b.units);
  return sent.reduce((longest, each) => (longer(each, longest) ? each : longest)).message;
}

function showMeter(meter, state, { recall, area, text }) {
  if (state.sent !== null) {
    meter.update({ text: state.sent, example: false, provisional: false, missing: [], describeProvisional: true });
    return;
  }
  const noSignature = recall && blank(state.signature ?? '');
  meter.update({
    text: meterText(state, { recall, area, text }),
    example: true,
    provisional: !recall || state.mixed || noSignature,
    missing: noSignature ? ['Signatur'] : [],
    // Different texts per recall type are no missing values; the summary marks them provisional.
    describeProvisional: !recall || noSignature,
  });
}

// Which controls may act, for the moment's state and the templates capability.
function applyControls({ select, own, edit, saveAs, reload, chips, fields, text }, state, { recall, capability }) {
  const custom = state.choice === CUSTOM;
  const blocked = state.disabled || state.loading || state.confirming;
  const unavailable = capability === 'unavailable';
  select.disabled = blocked;
  if (recall) {
    own.disabled = blocked;
    edit.disabled = blocked || state.document === null || custom || unavailable;
    reload.disabled = blocked || unavailable;
    chips.setDisabled(state.disabled);
  } else {
    own.disabled = blocked || (state.document === null && !custom);
    edit.disabled = blocked || state.document === null || custom || state.changed;
    saveAs.disabled = blocked || capability !== 'available' || blank(text.value) || state.changed;
    reload.disabled = blocked || unavailable;
    chips.setDisabled(blocked || state.changed);
  }
  for (const field of fields) field.readOnly = !(custom && !state.disabled);
  text.required = custom || (state.document !== null && !state.mixed);
  select.value = state.choice;
}

// The choices: automatic, an own text, and the saved templates; answers the choice, back to
// automatic when the chosen template is gone.
function fillChoices(select, saved, autoLabel, choice) {
  select.replaceChildren(option(AUTO, autoLabel), option(CUSTOM, 'Eigener Text'),
    ...saved.map((template) => option(template.id, template.name)));
  const kept = [AUTO, CUSTOM].includes(choice) || saved.some((template) => template.id === choice) ? choice : AUTO;
  select.value = kept;
  return kept;
}

// A patient-selection composer opened with a text of its own starts on it; answers whether it did.
function takeInitialText(options, { text, subject, defaults, area }) {
  const initialText = options.initialText ?? '';
  const initialSubject = options.initialSubject ?? '';
  if (blank(initialText) && !(subject && !blank(initialSubject))) return false;
  text.value = toDisplay(options.initialText ?? defaults.text, area).text;
  if (subject) subject.value = toDisplay(options.initialSubject ?? defaults.subject, area).text;
  return true;
}

// What the dialog sends: an own text as typed, or the chosen template with its version (the
// built-in text where the recipients get different templates).
function ownTextResult(text, subject, area) {
  return {
    text: toWire(text.value, area).text,
    ...(subject ? { subject: toWire(subject.value, area).text } : {}),
  };
}

function templateChoiceResult(state, { ownResult, defaults, withSubject }) {
  const source = state.mixed ? { text: defaults.text, subject: defaults.subject } : ownResult();
  return {
    text: source.text,
    ...(withSubject ? { subject: source.subject } : {}),
    templateId: state.choice,
    templateVersion: state.document.version,
  };
}

// `composer`: {kind (the library's kind), texts, openEditor (api, options)}; see the two wrappers
// in recall-templates-ui.mjs and patient-selection-templates-ui.mjs.
export function mountTemplateComposer(form, api, composer, options = {}) {
  const { kind, texts } = composer;
  const recall = kind.key === 'recall';
  const { channel, items = [], text, subject = null, single = false, onChange, isCurrent } = options;
  const confirm = options.confirm ?? ((request) => pageGlobals.dialogs().confirm(request));
  const defaults = kind.defaults[channel];
  const cache = templateCache(api, kind);

  const state = {
    document: null,
    failed: null,
    loading: false,
    disabled: false,
    changed: false,
    notice: '',
    destroyed: false,
    loads: 0,
    mixed: false,
    inUse: [],
    sent: null,
    signature: null,
    choice: AUTO,
    confirming: false,
  };

  // ---- the block ---------------------------------------------------------------------------------
  const { section, select, help, detail, own, edit, saveAs, reload } = buildBlock({ single, recall, label: texts.label });
  form.prepend(section);

  const fields = [subject, text].filter(Boolean);
  const chips = mountPlaceholderChips({
    area: kind.area,
    fields,
    // A chip used on a template's text turns it into an own text first, keeping the focus.
    onInsert: () => {
      if (state.choice !== CUSTOM) useOwnText({ focus: false });
    },
  });
  const meter = channel === 'sms' ? createSmsMeter({ channel: 'sms', example: true }) : null;
  if (recall) section.append(chips.element, ...(meter ? [meter.element] : []));
  else form.append(chips.element, ...(meter ? [meter.element] : []));

  const valid = () => !state.destroyed && cache.current() && (isCurrent ? isCurrent() !== false : true);
  const contextError = () => kind.codes.contextChanged;
  const capabilityState = () => practiceCapability(api, 'templates').state;
  const templatesOf = (document) => document.templates.filter((template) => template.channel === channel);

  // ---- what is shown -----------------------------------------------------------------------------
  const recallInUse = (document) => recallTemplatesInUse(document, items, channel, state.choice);

  const subjectOf = (template) => template.subject || defaults.subject;
  const pairOf = (template) => JSON.stringify([subjectOf(template), template.text]);


  // A template's text and subject into the fields; none empties them.
  function fill(template) {
    text.value = template ? toDisplay(template.text, kind.area).text : '';
    if (subject) subject.value = template ? toDisplay(subjectOf(template), kind.area).text : '';
  }
  const clearFields = () => fill(null);

  const loadingText = () => (state.failed === null ? texts.loading : single ? SINGLE_LOAD_FAILED : libraryError(kind, state.failed, api));

  function showDocument() {
    const { document } = state;
    if (recall) {
      const inUse = recallInUse(document);
      state.inUse = inUse;
      state.mixed = new Set(inUse.map(pairOf)).size > 1;
      if (state.mixed) clearFields();
      else if (inUse.length > 0) fill(inUse[0]);
      else clearFields();
      detail.textContent = recallDetail(document, items, inUse, state.mixed);
      return practiceScopeLabel(practiceContextFor(api), 'site');
    }
    const template = selectPatientSelectionTemplate(document.templates, channel, state.choice);
    fill(template);
    if (template.id === null) return 'Allgemeiner Nachrichtentext · noch kein Praxisstandard gespeichert';
    return `${template.name} · ${state.choice === AUTO ? 'Praxisstandard' : 'Manuell ausgewählt'}`;
  }

  function show() {
    let line;
    if (state.choice === CUSTOM || state.document === null) {
      state.mixed = false;
      detail.textContent = '';
      if (state.choice !== CUSTOM) clearFields();
      line = state.choice === CUSTOM ? texts.custom : loadingText();
    } else {
      line = showDocument();
    }
    help.textContent = state.notice || line;
    text.placeholder = state.mixed ? 'Unterschiedliche Vorlagen je Recalltyp. Die persönliche Vorschau zeigt den Text je Patient.' : '';
    if (subject) subject.placeholder = state.mixed ? 'Persönlicher Betreff je Recalltyp' : '';
    updateMeter();
    updateControls();
  }

  const updateMeter = () => {
    if (meter) showMeter(meter, state, { recall, area: kind.area, text: text.value });
  };

  const updateControls = () => applyControls({ select, own, edit, saveAs, reload, chips, fields, text }, state,
    { recall, capability: capabilityState() });

  function rebuildSelect() {
    const saved = state.document ? templatesOf(state.document) : [];
    state.choice = fillChoices(select, saved, texts.auto, state.choice);
  }

  // ---- actions -----------------------------------------------------------------------------------
  function useOwnText({ focus = true } = {}) {
    if (blank(text.value)) text.value = toDisplay(defaults.text, kind.area).text;
    if (subject && blank(subject.value)) subject.value = toDisplay(defaults.subject, kind.area).text;
    choose(CUSTOM);
    if (focus) text.focus();
  }

  function choose(value) {
    state.choice = value;
    state.changed = false;
    state.notice = '';
    show();
    onChange?.();
  }

  const hasOwnContent = () => fields.some((field) => !blank(field.value));

  async function onSelect() {
    const next = select.value;
    if (single && state.choice === CUSTOM && next !== CUSTOM && hasOwnContent()) {
      select.value = state.choice;
      state.confirming = true;
      updateControls();
      let agreed = false;
      try {
        agreed = await confirm({ ...REPLACE_OWN_TEXT });
      } finally {
        state.confirming = false;
      }
      if (agreed === true && valid() && !state.disabled && !state.loading) choose(next);
      else updateControls();
      return;
    }
    if (next === CUSTOM) useOwnText({ focus: false });
    else choose(next);
  }

  function openEditor() {
    if (edit.disabled || !state.document) return;
    // The recall choice "auto" edits the first recipient's template; the built-in text a new one.
    const template = recall ? recallInUse(state.document)[0]
      : selectPatientSelectionTemplate(state.document.templates, channel, state.choice);
    openLibraryEditor({ id: template?.id ?? undefined });
  }

  function saveAsTemplate() {
    if (saveAs.disabled) return;
    openLibraryEditor({ seed: { text: toWire(text.value, kind.area).text, subject: subject ? toWire(subject.value, kind.area).text : '' } });
  }

  const openLibraryEditor = (what) => composer.openEditor(api, { ...what, channel, isCurrent: valid, onSaved: adoptOwnSave });

  // A save from this composer's own editor is no change made elsewhere: the composer takes the
  // saved document up (its choice kept, an own text untouched) instead of asking for a reload,
  // and the dialog hears that the text it would send may have changed. The saved-templates event
  // of that save has marked the composer changed just before.
  function adoptOwnSave() {
    if (!valid()) return;
    state.changed = false;
    state.notice = '';
    load(true);
  }

  // ---- loading -----------------------------------------------------------------------------------
  async function load(notify = false) {
    if (state.loading || !valid()) return;
    state.loads += 1;
    const mine = state.loads;
    state.loading = true;
    show();
    try {
      const document = await loadTemplates(api, cache, { fresh: true });
      if (mine !== state.loads || !valid()) return;
      state.document = document;
      state.failed = null;
      state.changed = false;
      state.notice = '';
      rebuildSelect();
      state.loading = false;
      show();
      if (notify) onChange?.();
    } catch (error) {
      if (mine !== state.loads || !valid()) return;
      state.failed = error;
      state.loading = false;
      show();
    } finally {
      if (mine === state.loads) state.loading = false;
      if (!state.destroyed) updateControls();
    }
  }

  function markChanged(notice) {
    state.changed = true;
    state.notice = notice;
    help.textContent = notice;
    updateControls();
  }

  function onTemplatesChanged(event) {
    const detail = event.detail ?? {};
    if ((detail.api !== undefined && detail.api !== api) || !valid()) return;
    if (!recall && state.choice === CUSTOM) return;
    if (detail.version === state.document?.version) return;
    markChanged(CHANGED_BY_EVENT);
    onChange?.();
  }

  // ---- hand-over ---------------------------------------------------------------------------------
  const ownResult = () => ownTextResult(text, subject, kind.area);
  const templateResult = () => templateChoiceResult(state, { ownResult, defaults, withSubject: Boolean(subject) });

  async function input() {
    if (!valid()) return fail(contextError());
    if (state.confirming) return fail(kind.codes.changed);
    if (state.choice === CUSTOM) return ownResult();
    if (state.changed) return fail(kind.codes.changed);
    const fresh = await loadTemplates(api, cache, { fresh: true });
    if (!valid()) return fail(contextError());
    if (state.document === null) {
      state.document = fresh;
      state.failed = null;
      if (recall) state.choice = AUTO;
      rebuildSelect();
      show();
    }
    if (state.changed || state.document.version !== fresh.version) {
      markChanged(CHANGED_AT_INPUT);
      if (!recall) onChange?.();
      return fail(kind.codes.changed);
    }
    return templateResult();
  }

  // ---- wiring ------------------------------------------------------------------------------------
  function onFieldInput() {
    if (state.choice !== CUSTOM) {
      useOwnText();
      return;
    }
    updateMeter();
    updateControls();
    onChange?.();
  }

  if (!recall && takeInitialText(options, { text, subject, defaults, area: kind.area })) state.choice = CUSTOM;

  select.addEventListener('change', onSelect);
  own.addEventListener('click', () => useOwnText());
  edit.addEventListener('click', openEditor);
  saveAs?.addEventListener('click', saveAsTemplate);
  reload.addEventListener('click', () => load(true));
  for (const field of fields) field.addEventListener('input', onFieldInput);
  window.addEventListener(kind.event, onTemplatesChanged);
  const unsubscribe = recall ? pageGlobals.signature()?.subscribe((record) => {
    state.signature = record?.effective ?? null;
    if (!state.destroyed) updateMeter();
  }) : null;

  rebuildSelect();
  show();
  load();

  return {
    input,
    setDisabled(flag) {
      state.disabled = flag === true;
      updateControls();
    },
    refresh: (notify) => load(notify === true),
    // The meter counts `message`, an SMS as the server prepared it, instead of its estimate from
    // the text and sample values; null returns it to the estimate.
    countSent(message) {
      state.sent = typeof message === 'string' ? message : null;
      if (!state.destroyed) updateMeter();
    },
    destroy() {
      if (state.destroyed) return;
      state.destroyed = true;
      window.removeEventListener(kind.event, onTemplatesChanged);
      for (const field of fields) field.removeEventListener('input', onFieldInput);
      unsubscribe?.();
      chips.destroy();
    },
  };
}
