// What the server takes as a practice's mail layout: exactly the members siteId (a text of at most
// 128 characters), practiceLogo (empty, or a PNG, JPEG or WebP logo of at most 256 KiB as a base64
// data URL whose bytes begin with their format's signature), header and footer (texts of at most
// 2000 characters without control characters but tab, line feed and carriage return, whose
// double-brace placeholders, blanks allowed inside the braces, name one of the eight layout
// values, with no other brace) and theme (four colours as # and six hexadecimal digits and one of
// four fonts); members left out take the defaults.
const MEMBERS = new Set(['siteId', 'practiceLogo', 'header', 'footer', 'theme']);
const THEME_COLOURS = ['accentColor', 'headingColor', 'textColor', 'backgroundColor'];
const FONTS = new Set(['arial', 'verdana', 'trebuchet', 'georgia']);
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const LAYOUT_VALUES = new Set(['KV_GRUPPE', 'ORT_NAME', 'ORT_STRASSE', 'ORT_HAUSNUMMER', 'ORT_PLZ', 'ORT_ORT', 'ORT_TELEFON', 'ORT_EMAIL']);
const PLACEHOLDER = /\{\{ *([A-Z_]+) *\}\}/g;
const CONTROL_BUT_LINE_BREAKS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/u;
const MAX_SITE_ID = 128;
const MAX_TEXT = 2000;

const MAX_LOGO_BYTES = 256 * 1024;
const LOGO = /^data:(image\/(?:png|jpeg|webp));base64,([A-Za-z0-9+/]*={0,2})$/;
const SIGNATURES = {
  'image/png': (bytes) => bytes.subarray(0, 8).equals(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10])),
  'image/jpeg': (bytes) => bytes.subarray(0, 3).equals(Buffer.from([0xff, 0xd8, 0xff])),
  'image/webp': (bytes) => bytes.toString('latin1', 0, 4) === 'RIFF' && bytes.toString('latin1', 8, 12) === 'WEBP',
};

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function logoFits(value) {
  if (value === '') return true;
  const found = typeof value === 'string' ? LOGO.exec(value) : null;
  if (!found || found[2].length % 4 === 1) return false;
  const bytes = Buffer.from(found[2], 'base64');
  return bytes.length <= MAX_LOGO_BYTES && SIGNATURES[found[1]](bytes);
}

function textFits(value) {
  if (typeof value !== 'string' || value.length > MAX_TEXT || CONTROL_BUT_LINE_BREAKS.test(value)) return false;
  const names = [...value.matchAll(PLACEHOLDER)].map((match) => match[1]);
  return names.every((name) => LAYOUT_VALUES.has(name)) && !/[{}]/.test(value.replace(PLACEHOLDER, ''));
}

function themeFits(theme) {
  if (theme === undefined) return true;
  if (!isObject(theme)) return false;
  const keys = Object.keys(theme);
  if (!keys.every((key) => THEME_COLOURS.includes(key) || key === 'font')) return false;
  return THEME_COLOURS.every((key) => theme[key] === undefined || (typeof theme[key] === 'string' && COLOUR.test(theme[key])))
    && (theme.font === undefined || FONTS.has(theme.font));
}

export function mailLayoutAccepted(layout) {
  if (!isObject(layout) || !Object.keys(layout).every((key) => MEMBERS.has(key))) return false;
  const { siteId = '', practiceLogo = '', header = '', footer = '', theme } = layout;
  return typeof siteId === 'string' && siteId.length <= MAX_SITE_ID && textFits(header) && textFits(footer)
    && themeFits(theme) && logoFits(practiceLogo);
}
