// Placeholder chips: one button per placeholder of a message area that inserts it into the text
// field that last had focus, at its selection, only when the field's maximum length allows it.
// A chip that is unavailable for a reason stays focusable and shows why.
import { definitionsFor } from './message-placeholders.mjs';

const UNAVAILABLE_TEXT = 'Dieser Platzhalter ist gerade nicht verfügbar.';

// Numbers the description ids of each mounted group, so two groups on a page never share one.
let groupCount = 0;

const selectionPosition = (position, length) => (Number.isInteger(position) ? position : length);

// Whether `text` may replace the selection of `field` without passing its maximum length.
export function insertionFits(field, text) {
  const limit = field.maxLength;
  if (!Number.isInteger(limit) || limit < 0) return true;
  const { length } = field.value;
  const selected = selectionPosition(field.selectionEnd, length) - selectionPosition(field.selectionStart, length);
  return length - selected + text.length <= limit;
}

function insertAtSelection(field, text) {
  const { length } = field.value;
  const start = selectionPosition(field.selectionStart, length);
  const end = selectionPosition(field.selectionEnd, length);
  if (Number.isInteger(field.selectionStart)) {
    field.setRangeText(text, start, end, 'end');
  } else {
    // Fields without a selection (e-mail inputs among them) take the text at their end.
    field.value += text;
  }
  field.dispatchEvent(new field.ownerDocument.defaultView.Event('input', { bubbles: true }));
  field.focus();
}

function reasonFrom(value) {
  if (value === true) return UNAVAILABLE_TEXT;
  if (typeof value === 'string' && value.trim() !== '') return value.trim();
  return null;
}

function reasonLookup(unavailable) {
  if (typeof unavailable === 'function') return (name, definition) => reasonFrom(unavailable(name, definition));
  if (unavailable && typeof unavailable === 'object') {
    return (name) => (Object.hasOwn(unavailable, name) ? reasonFrom(unavailable[name]) : null);
  }
  return () => null;
}

export function mountPlaceholderChips({
  area,
  fields = [],
  names,
  unavailable,
  disabled = false,
  readOnly = false,
  insertValue,
  onInsert,
  className = '',
  documentRef = globalThis.document,
} = {}) {
  if (typeof documentRef?.createElement !== 'function') {
    throw new TypeError('placeholder_document_invalid');
  }
  const definitions = definitionsFor(area)
    .filter((definition) => !Array.isArray(names) || names.includes(definition.name));
  const targets = [...fields].filter(Boolean);
  const make = (tag, classNames, text) => {
    const node = documentRef.createElement(tag);
    node.className = classNames;
    if (text !== undefined) node.textContent = text;
    return node;
  };

  groupCount += 1;
  const idPrefix = `nv-placeholder-chips-${groupCount}`;
  const group = make('div', ['ui-placeholder-chips', ...className.split(/\s+/)].filter(Boolean).join(' '));
  group.setAttribute('role', 'group');
  group.setAttribute('aria-label', 'Platzhalter einfügen');
  const descriptions = make('div', 'ui-placeholder-descriptions');

  const state = { disabled: Boolean(disabled), readOnly: Boolean(readOnly), reasonOf: reasonLookup(unavailable), target: targets[0] ?? null };
  const chips = definitions.map((definition, index) => {
    const button = make('button', 'ui-placeholder-chip', definition.display);
    button.type = 'button';
    button.setAttribute('aria-label', `${definition.display} einfügen`);
    button.dataset.placeholder = definition.name;
    const description = make('span', 'ui-placeholder-description ui-supporting');
    description.id = `${idPrefix}-description-${index + 1}`;
    descriptions.append(description);
    return { definition, button, description, reason: null };
  });
  group.append(...chips.map((chip) => chip.button), descriptions);

  function refresh() {
    for (const chip of chips) {
      const { definition, button, description } = chip;
      chip.reason = state.reasonOf(definition.name, definition);
      button.disabled = state.disabled || state.readOnly;
      if (chip.reason === null) {
        button.removeAttribute('aria-disabled');
        button.removeAttribute('aria-describedby');
      } else {
        button.setAttribute('aria-disabled', 'true');
        button.setAttribute('aria-describedby', description.id);
      }
      description.textContent = chip.reason ?? '';
      const sample = `{${definition.display}} · Beispiel: ${definition.sample}`;
      button.title = chip.reason === null ? sample : `${sample} · Nicht verfügbar: ${chip.reason}`;
    }
    descriptions.hidden = chips.every((chip) => chip.reason === null);
  }

  // The reason shown is that of the chip the pointer or the focus reached last; once the pointer
  // has left, that of the focused chip.
  const shown = { hovered: null, focused: null };
  function showReason() {
    const visible = shown.hovered ?? shown.focused;
    for (const chip of chips) {
      chip.description.classList.toggle('ui-placeholder-description-visible', chip === visible);
    }
  }

  function insert(chip) {
    const field = state.target;
    if (chip.button.disabled || chip.reason !== null || field === null) return;
    const { name } = chip.definition;
    onInsert?.(name, chip.definition, field);
    if (field.disabled || field.readOnly) return;
    const token = `{${chip.definition.display}}`;
    const text = insertValue ? (insertValue(name, chip.definition) ?? token) : token;
    if (insertionFits(field, text)) insertAtSelection(field, text);
  }

  for (const chip of chips) {
    chip.button.addEventListener('click', () => insert(chip));
    chip.button.addEventListener('pointerenter', () => { shown.hovered = chip; showReason(); });
    chip.button.addEventListener('pointerleave', () => { shown.hovered = null; showReason(); });
    chip.button.addEventListener('focus', () => {
      shown.focused = chip;
      shown.hovered = null;
      showReason();
    });
    chip.button.addEventListener('blur', () => { shown.focused = null; showReason(); });
  }

  const focusListeners = targets.map((field) => {
    const listener = () => { state.target = field; };
    field.addEventListener('focus', listener);
    return { field, listener };
  });

  refresh();
  return {
    node: group,
    element: group,
    setDisabled(value) {
      state.disabled = Boolean(value);
      refresh();
    },
    setReadOnly(value) {
      state.readOnly = Boolean(value);
      refresh();
    },
    setUnavailable(value) {
      state.reasonOf = reasonLookup(value);
      refresh();
    },
    destroy() {
      for (const { field, listener } of focusListeners) field.removeEventListener('focus', listener);
      group.remove();
    },
  };
}
