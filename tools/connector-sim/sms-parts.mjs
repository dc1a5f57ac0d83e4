// How the practice server counts the parts of an SMS it sends and bills. A text that holds only
// characters of the GSM 7-bit default alphabet (3GPP TS 23.038) goes out in GSM-7: a character of
// its basic set takes one unit, one of its extension table two (the escape code and the
// character). Any other character sends the whole text as UCS-2, where a character takes its
// UTF-16 length (two units above U+FFFF). One part holds 160 GSM-7 or 70 UCS-2 units; a longer
// text is split into parts of 153 or 67 units, filled in order, and a character is never split
// between two parts. The server refuses a text of more than three parts.
export const MAX_SMS_PARTS = 3;

// The basic set, row by row of its 8 × 16 table; 0x1B, the escape code, has no character.
const BASIC_ROWS = [
  '@£$¥èéùìòÇ\nØø\rÅå',
  'Δ_ΦΓΛΩΠΨΣΘΞÆæßÉ',
  ' !"#¤%&\'()*+,-./',
  '0123456789:;<=>?',
  '¡ABCDEFGHIJKLMNO',
  'PQRSTUVWXYZÄÖÑÜ§',
  '¿abcdefghijklmno',
  'pqrstuvwxyzäöñüà',
];
const BASIC = new Set(BASIC_ROWS.join(''));
// The extension table: form feed, ^ { } \ [ ~ ] | and the euro sign.
const EXTENSION = new Set('\f^{}\\[~]|€');

const CAPACITY = {
  'GSM-7': { alone: 160, eachOfSeveral: 153 },
  Unicode: { alone: 70, eachOfSeveral: 67 },
};

// The GSM-7 units of one character: 1 (basic set), 2 (extension table), or null (none).
export function gsm7Units(character) {
  if (BASIC.has(character)) return 1;
  if (EXTENSION.has(character)) return 2;
  return null;
}

export const isGsm7Text = (text) => [...text].every((character) => gsm7Units(character) !== null);

// {encoding: "GSM-7" | "Unicode", units, parts}; the empty text takes no part.
export function smsParts(text) {
  const characters = [...text];
  const encoding = characters.every((character) => gsm7Units(character) !== null) ? 'GSM-7' : 'Unicode';
  const unitsOf = encoding === 'GSM-7' ? gsm7Units : (character) => character.length;
  const units = characters.reduce((sum, character) => sum + unitsOf(character), 0);
  const { alone, eachOfSeveral } = CAPACITY[encoding];
  if (units === 0) return { encoding, units, parts: 0 };
  if (units <= alone) return { encoding, units, parts: 1 };
  let parts = 1;
  let filled = 0;
  for (const character of characters) {
    const needed = unitsOf(character);
    if (filled + needed > eachOfSeveral) {
      parts += 1;
      filled = 0;
    }
    filled += needed;
  }
  return { encoding, units, parts };
}
