// SMS text analysis (GSM-7 or Unicode, units, parts, room left, price), the placeholder filling of
// the compose view and the check of its template list. Pure functions: no DOM, no server.

// The basic character set of the GSM 7-bit default alphabet in table order (0x00 to 0x7F) without
// the escape code 0x1B; 0x09 is the capital Ç and the Greek capitals are the Unicode Greek letters.
const GSM7_BASIC = new Set(
  '@£$¥èéùìòÇ\nØø\rÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ !"#¤%&\'()*+,-./0123456789:;<=>?'
  + '¡ABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÑÜ§¿abcdefghijklmnopqrstuvwxyzäöñüà',
);

// The extension table: each is sent as the escape code plus the character.
const GSM7_EXTENSION = new Set('\f^{}\\[~]|€');

const GSM7 = 'GSM-7';
export const UNICODE = 'Unicode';

// Units per part: one part alone, or each part of a multi-part message.
const CAPACITY = {
  [GSM7]: { single: 160, multi: 153 },
  [UNICODE]: { single: 70, multi: 67 },
};

const MAX_UNICODE_CHARACTERS = 8;

// The GSM-7 units of one character (a code point): 1 for the basic set, 2 for the extension set,
// null when the character has no GSM-7 form.
export function gsm7Units(character) {
  if (GSM7_BASIC.has(character)) return 1;
  if (GSM7_EXTENSION.has(character)) return 2;
  return null;
}

function capacityFor(encoding, parts) {
  return parts > 1 ? CAPACITY[encoding].multi : CAPACITY[encoding].single;
}

// Greedy filling of multi-part messages; a character never straddles two parts.
class PartFill {
  constructor(capacity) {
    this.capacity = capacity;
    this.parts = 1;
    this.fill = 0;
  }

  add(units) {
    if (this.fill + units > this.capacity) {
      this.parts += 1;
      this.fill = 0;
    }
    this.fill += units;
  }
}

const validPrice = (price) => Number.isSafeInteger(price) && price >= 0;

// One pass over the code points fills both encodings' parts at once, since whether the text is
// Unicode is known only at its end.
export function analyzeSms(text, { priceMilliEuro = null, maxParts = 3 } = {}) {
  let characters = 0;
  let gsmUnits = 0;
  let unicodeUnits = 0;
  const gsmFill = new PartFill(CAPACITY[GSM7].multi);
  const unicodeFill = new PartFill(CAPACITY[UNICODE].multi);
  const outside = new Set();
  let isUnicode = false;

  for (const character of text) {
    characters += 1;
    const units = gsm7Units(character);
    if (units === null) {
      isUnicode = true;
      if (outside.size < MAX_UNICODE_CHARACTERS) outside.add(character);
    } else if (!isUnicode) {
      gsmUnits += units;
      gsmFill.add(units);
    }
    // In a Unicode text a character above U+FFFF (most emojis) takes two UTF-16 units.
    unicodeUnits += character.length;
    unicodeFill.add(character.length);
  }

  const encoding = isUnicode ? UNICODE : GSM7;
  const units = isUnicode ? unicodeUnits : gsmUnits;
  const fill = isUnicode ? unicodeFill : gsmFill;
  const { single, multi } = CAPACITY[encoding];
  let parts = fill.parts;
  if (units === 0) parts = 0;
  else if (units <= single) parts = 1;

  let remaining = multi - fill.fill;
  if (parts === 0) remaining = single;
  else if (parts === 1) remaining = single - units;

  return {
    characters,
    units,
    encoding,
    parts,
    capacity: capacityFor(encoding, parts),
    remaining,
    unicodeCharacters: [...outside],
    exceedsLimit: parts > maxParts,
    priceMilliEuro: validPrice(priceMilliEuro) ? parts * priceMilliEuro : null,
  };
}

// The compose view's placeholders, in the order its templates offer them.
export const placeholders = Object.freeze([
  'Anrede', 'Vorname', 'Nachname', 'Praxis', 'Telefon', 'Datum', 'Uhrzeit', 'Terminliste',
  'NaechsterTermin', 'Signatur',
]);

const PLACEHOLDER = /\{([^{}]+)\}/g;
const INCOMPLETE = 'Unvollständiger Platzhalter';

const isFilled = (value) => typeof value === 'string' && value.trim() !== '';
const hasStrayBrace = (text) => /[{}]/.test(text.replace(PLACEHOLDER, ''));

// Fills the known placeholders that have a value; every other one stays in the text and is
// reported in `missing`, as is a brace left over once the placeholders are taken out.
export function resolveText(text, values = {}) {
  const source = typeof text === 'string' ? text : '';
  const missing = [];
  const filled = source.replace(PLACEHOLDER, (whole, name) => {
    const value = placeholders.includes(name) ? values?.[name] : undefined;
    if (isFilled(value)) return value;
    if (!missing.includes(name)) missing.push(name);
    return whole;
  });
  if (hasStrayBrace(filled)) missing.push(INCOMPLETE);
  return { text: filled, missing };
}

const TEMPLATE_ID = /^[A-Za-z0-9_-]{1,80}$/;
const MAX_TEMPLATES = 100;
const MAX_NAME = 80;
const MAX_TEXT = 4000;

const TOO_MANY = 'Maximal 100 Vorlagen erlaubt.';
const BAD_ENTRY = 'Name und Text prüfen (max. 80 / 4000 Zeichen).';
const BAD_PLACEHOLDER = 'Unbekannter oder unvollständiger Platzhalter.';
const DUPLICATE_ID = 'Doppelte Vorlagen-ID.';

const boundedText = (value, limit) => typeof value === 'string' && value.trim() !== '' && value.length <= limit;

function entryIsWellFormed(entry) {
  return typeof entry === 'object' && entry !== null
    && typeof entry.id === 'string' && TEMPLATE_ID.test(entry.id)
    && boundedText(entry.name, MAX_NAME)
    && boundedText(entry.text, MAX_TEXT);
}

function placeholdersAreKnown(text) {
  for (const [, name] of text.matchAll(PLACEHOLDER)) {
    if (!placeholders.includes(name)) return false;
  }
  return !hasStrayBrace(text);
}

// Checks the compose view's template list and returns it cleaned: {id, name trimmed, text} per
// entry; throws with the German text of the first fault.
export function validateTemplates(list) {
  if (!Array.isArray(list) || list.length > MAX_TEMPLATES) throw new Error(TOO_MANY);
  const cleaned = list.map((entry) => {
    if (!entryIsWellFormed(entry)) throw new Error(BAD_ENTRY);
    if (!placeholdersAreKnown(entry.text)) throw new Error(BAD_PLACEHOLDER);
    return { id: entry.id, name: entry.name.trim(), text: entry.text };
  });
  if (new Set(cleaned.map((entry) => entry.id)).size !== cleaned.length) throw new Error(DUPLICATE_ID);
  return cleaned;
}
