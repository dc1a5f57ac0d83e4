// The live SMS meter shown under a message field: parts and characters, one bar per part, and
// notes on provisional numbers, Unicode and the part limit.
import { element } from './dom-element.mjs';
import { quantityLabel } from './quantity-label.mjs';
import { analyzeSms, UNICODE } from './sms-core.mjs';
import { smsPartProgress } from './sms-part-progress.mjs';

const NOTE_UNICODE = 'Unicode: Bis zu 70 Zeicheneinheiten in einer SMS, bei längeren Nachrichten bis zu 67 je Teil. Emojis können doppelt zählen.';
const NOTE_EXTENSION = 'Sonderzeichen können in der SMS-Länge doppelt zählen.';
const NOTE_EXAMPLE = 'Beispielrechnung: Die Anzeige basiert auf Beispielwerten.';
const NOTE_TOO_LONG = 'Nachricht überschreitet 3 SMS-Teile. Bitte den Text kürzen.';

// The state as the caller passed it, normalised. It is derived from the passed fields on every
// update, so `provisional` follows `missing` back to false once the values are there.
function normaliseState(passed) {
  const missing = Array.isArray(passed.missing)
    ? passed.missing.filter((name) => typeof name === 'string' && name.trim() !== '').map((name) => name.trim())
    : [];
  return {
    channel: passed.channel === undefined ? 'sms' : passed.channel,
    text: typeof passed.text === 'string' ? passed.text : '',
    example: passed.example === true,
    describeProvisional: passed.describeProvisional !== false,
    missing,
    provisional: passed.provisional === true || missing.length > 0,
  };
}

function summaryText(state, analysis, progress) {
  const flags = [];
  if (state.example) flags.push('Beispielrechnung');
  if (state.provisional) flags.push('vorläufig');
  const count = `${quantityLabel(analysis.parts, 'SMS-Teil', 'SMS-Teile')} · ${progress.used}/${progress.totalCapacity} Zeichen`;
  return [count, ...flags].join(' · ');
}

// [text, warning] per note, in the order they are read out.
function noteList(state, analysis) {
  const notes = [];
  if (state.provisional && state.describeProvisional) {
    notes.push([state.missing.length > 0
      ? `Vorläufig: fehlende Werte (${state.missing.join(', ')}) sind noch nicht eingesetzt.`
      : 'Vorläufig: Werte fehlen noch.', false]);
  }
  if (state.example) notes.push([NOTE_EXAMPLE, false]);
  if (analysis.encoding === UNICODE) notes.push([NOTE_UNICODE, false]);
  else if (analysis.units > analysis.characters) notes.push([NOTE_EXTENSION, false]);
  if (analysis.exceedsLimit) notes.push([NOTE_TOO_LONG, true]);
  return notes;
}

function partBar(units, capacity, index) {
  const bar = element('progress', 'ui-sms-meter-part');
  bar.max = capacity;
  bar.value = units;
  const label = `SMS-Teil ${index + 1}: ${units}/${capacity} Zeichen`;
  bar.setAttribute('aria-label', label);
  bar.setAttribute('aria-valuetext', label);
  bar.title = label;
  return bar;
}

export function createSmsMeter(options = {}) {
  const section = element('section', 'ui-sms-meter');
  section.setAttribute('aria-label', 'SMS-Zählung');
  const summary = element('p', 'ui-sms-meter-summary');
  const segments = element('div', 'ui-sms-meter-segments');
  segments.setAttribute('role', 'group');
  segments.setAttribute('aria-label', 'SMS-Teile');
  const notes = element('div', 'ui-sms-meter-notes');
  notes.setAttribute('aria-live', 'polite');
  section.append(summary, segments, notes);

  let passed = { ...options };
  let state = normaliseState(passed);
  // The live region is rewritten only when what it says changed, so a screen reader does not
  // announce the same note again on every keystroke.
  let spokenNotes = null;

  function render() {
    const analysis = analyzeSms(state.text);
    const progress = smsPartProgress(state.text, analysis);
    summary.textContent = summaryText(state, analysis, progress);
    Object.assign(section.dataset, {
      empty: String(state.text === ''),
      parts: String(analysis.parts),
      tone: analysis.exceedsLimit ? 'danger' : '',
      provisional: String(state.provisional),
      example: String(state.example),
    });
    section.hidden = state.channel !== 'sms';
    segments.replaceChildren(...progress.parts.map((units, index) => partBar(units, progress.capacity, index)));

    const noteEntries = noteList(state, analysis);
    const joined = noteEntries.map(([text]) => text).join('\n');
    if (joined !== spokenNotes) {
      spokenNotes = joined;
      notes.replaceChildren(...noteEntries.map(([text, warning]) =>
        element('p', warning ? 'ui-sms-meter-note ui-sms-meter-warning' : 'ui-sms-meter-note', text)));
    }
  }

  const meter = {
    element: section,
    node: section,
    update(fields = {}) {
      passed = { ...passed, ...fields };
      state = normaliseState(passed);
      render();
      return meter;
    },
    getState: () => ({ ...state, missing: [...state.missing] }),
  };
  render();
  return meter;
}

// Creates a meter and appends it to `parent` when there is one.
export function mountSmsMeter(parent, options = {}) {
  const meter = createSmsMeter(options);
  parent?.append(meter.element);
  return meter;
}
