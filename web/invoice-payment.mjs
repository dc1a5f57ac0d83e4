// The bank details of an invoice mail: checks the payment data and the QR image the practice
// server sends with each invoice preview, builds the EPC payload ("Girocode") the image must
// encode, and writes the plain-text payment block. Every refusal is one code, so that no view
// shows a payment block or QR image from data that failed any check.

const INVALID = 'mail_invoice_payment_invalid';

export const INVOICE_PAYMENT_CID = 'norvi-invoice-payment';
export const MAX_INVOICE_PAYMENT_QR_BYTES = 65536;
export const INVOICE_PAYMENT_QR_OPTIONS = Object.freeze({
  errorCorrectionLevel: 'M',
  margin: 4,
  scale: 4,
  type: 'png',
});

// IBAN length by country; an IBAN of a country not listed is refused.
const IBAN_LENGTHS = Object.freeze({
  AD: 24, AE: 23, AL: 28, AT: 20, AZ: 28, BA: 20, BE: 16, BG: 22, BH: 22, BI: 27,
  BR: 29, BY: 28, CH: 21, CR: 22, CY: 28, CZ: 24, DE: 22, DJ: 27, DK: 18, DO: 28,
  EE: 20, EG: 29, ES: 24, FI: 18, FK: 18, FO: 18, FR: 27, GB: 22, GE: 22, GI: 23,
  GL: 18, GR: 27, GT: 28, HN: 28, HR: 21, HU: 28, IE: 22, IL: 23, IQ: 23, IS: 26,
  IT: 27, JO: 30, KW: 30, KZ: 20, LB: 28, LC: 32, LI: 21, LT: 20, LU: 20, LV: 21,
  LY: 25, MC: 27, MD: 24, ME: 22, MK: 19, MN: 20, MR: 27, MT: 31, MU: 30, NI: 28,
  NL: 18, NO: 15, OM: 23, PK: 24, PL: 28, PS: 29, PT: 25, QA: 29, RO: 24, RS: 22,
  RU: 33, SA: 24, SC: 31, SD: 18, SE: 24, SI: 19, SK: 24, SM: 27, SO: 23, ST: 25,
  SV: 28, TL: 23, TN: 24, TR: 26, UA: 29, VA: 22, VG: 24, XK: 20, YE: 30,
});

// The European Economic Area: an IBAN of these countries may go into an EPC payload without a BIC.
const BIC_OPTIONAL_COUNTRIES = Object.freeze([
  'AT', 'BE', 'BG', 'CY', 'CZ', 'DE', 'DK', 'EE', 'ES', 'FI', 'FR', 'GR', 'HR', 'HU', 'IE',
  'IS', 'IT', 'LI', 'LT', 'LU', 'LV', 'MT', 'NL', 'NO', 'PL', 'PT', 'RO', 'SE', 'SI', 'SK',
]);

const PAYMENT_FIELDS = Object.freeze(['payee', 'iban', 'bic', 'amountEuro', 'remittance']);
const IBAN_SHAPE = /^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$/;
const BIC_SHAPE = /^(?:[A-Z]{6}[A-Z0-9]{2}(?:[A-Z0-9]{3})?)?$/;
const AMOUNT_SHAPE = /^(?:0|[1-9][0-9]{0,8})\.[0-9]{2}$/;
const NOT_PLAIN_TEXT = /[\p{Cc}\p{Cf}\u2028\u2029]/u;
const MAX_EPC_PAYLOAD_BYTES = 331;

const QR_PREFIX = 'data:image/png;base64,';
const QR_BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const MAX_QR_DATA_URL_LENGTH = QR_PREFIX.length + 4 * Math.ceil(MAX_INVOICE_PAYMENT_QR_BYTES / 3);
const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
const PNG_HEADER_BYTES = 24;
const QR_MIN_PIXELS = 84;
const QR_MAX_PIXELS = 308;

const utf8 = new TextEncoder();

function refuse() {
  throw new Error(INVALID);
}

// The values of exactly these own data properties of a plain object, or null. Symbol keys count
// as keys, and an accessor is refused rather than run.
function plainRecordValues(value, fields) {
  if (value === null || typeof value !== 'object') return null;
  const prototype = Object.getPrototypeOf(value);
  if (prototype !== Object.prototype && prototype !== null) return null;
  if (Reflect.ownKeys(value).length !== fields.length) return null;
  const values = {};
  for (const field of fields) {
    const descriptor = Object.getOwnPropertyDescriptor(value, field);
    if (!descriptor || !('value' in descriptor)) return null;
    values[field] = descriptor.value;
  }
  return values;
}

// Untrimmed text, control and format characters, line separators and lone surrogates are refused.
function isPlainText(value, maxCodePoints) {
  if (typeof value !== 'string' || value !== value.trim() || !value.isWellFormed()) return false;
  if (NOT_PLAIN_TEXT.test(value)) return false;
  const codePoints = [...value].length;
  return codePoints >= 1 && codePoints <= maxCodePoints;
}

// ISO 13616 MOD 97-10, reduced one digit at a time so that no number grows beyond two digits.
function hasValidCheckDigits(iban) {
  const rearranged = iban.slice(4) + iban.slice(0, 4);
  let remainder = 0;
  for (const character of rearranged) {
    // Base 36 reads digits as themselves and letters as A = 10 … Z = 35.
    for (const digit of String(Number.parseInt(character, 36))) {
      remainder = (remainder * 10 + Number(digit)) % 97;
    }
  }
  return remainder === 1;
}

function isValidIban(iban) {
  if (typeof iban !== 'string' || !IBAN_SHAPE.test(iban)) return false;
  const country = iban.slice(0, 2);
  if (!Object.hasOwn(IBAN_LENGTHS, country) || IBAN_LENGTHS[country] !== iban.length) return false;
  return hasValidCheckDigits(iban);
}

function isValidAmount(amount) {
  return amount === null || (typeof amount === 'string' && AMOUNT_SHAPE.test(amount) && amount !== '0.00');
}

export function validateInvoicePayment(payment) {
  const values = plainRecordValues(payment, PAYMENT_FIELDS);
  if (!values) refuse();
  const { payee, iban, bic, amountEuro, remittance } = values;
  if (!isPlainText(payee, 70) || !isPlainText(remittance, 140)) refuse();
  if (!isValidIban(iban)) refuse();
  if (typeof bic !== 'string' || !BIC_SHAPE.test(bic)) refuse();
  if (!isValidAmount(amountEuro)) refuse();
  return { payee, iban, bic, amountEuro, remittance };
}

export function buildEpcPayload(payment) {
  const { payee, iban, bic, amountEuro, remittance } = validateInvoicePayment(payment);
  if (bic === '' && !BIC_OPTIONAL_COUNTRIES.includes(iban.slice(0, 2))) refuse();
  const payload = [
    'BCD', '002', '1', 'SCT', bic, payee, iban,
    amountEuro === null ? '' : `EUR${amountEuro}`,
    '', '', remittance,
  ].join('\n');
  if (utf8.encode(payload).length > MAX_EPC_PAYLOAD_BYTES) refuse();
  return payload;
}

export function invoicePaymentPlainText(payment) {
  const { payee, iban, bic, amountEuro, remittance } = validateInvoicePayment(payment);
  const lines = ['Zahlungsdaten', `Empfänger: ${payee}`, `IBAN: ${iban}`];
  if (bic !== '') lines.push(`BIC: ${bic}`);
  lines.push(amountEuro === null
    ? 'Höhe des Betrags bitte dem beigefügten Dokument entnehmen.'
    : `Betrag (EUR): ${amountEuro.replace('.', ',')}`);
  lines.push(`Verwendungszweck: ${remittance}`);
  if (amountEuro === null) lines.push('Für dieses Dokument wird kein Girocode bereitgestellt.');
  return lines.join('\n');
}

const readUint32 = (bytes, offset) =>
  ((bytes.charCodeAt(offset) << 24) | (bytes.charCodeAt(offset + 1) << 16)
    | (bytes.charCodeAt(offset + 2) << 8) | bytes.charCodeAt(offset + 3)) >>> 0;

// Reads only the PNG header: signature, IHDR and a square size; the server made the image.
export function validateInvoicePaymentQrDataUrl(value) {
  if (typeof value !== 'string' || value.length > MAX_QR_DATA_URL_LENGTH) refuse();
  if (!value.startsWith(QR_PREFIX)) refuse();
  const base64 = value.slice(QR_PREFIX.length);
  if (!QR_BASE64.test(base64) || base64.length % 4 !== 0) refuse();
  // A binary string: one character per byte.
  const bytes = atob(base64);
  if (bytes.length < PNG_HEADER_BYTES || bytes.length > MAX_INVOICE_PAYMENT_QR_BYTES) refuse();
  if (PNG_SIGNATURE.some((byte, index) => bytes.charCodeAt(index) !== byte)) refuse();
  if (bytes.slice(12, 16) !== 'IHDR') refuse();
  const width = readUint32(bytes, 16);
  const height = readUint32(bytes, 20);
  if (width !== height || width < QR_MIN_PIXELS || width > QR_MAX_PIXELS) refuse();
  // Padding bits other than zero decode too; only the canonical text encodes back to itself.
  if (btoa(bytes) !== base64) refuse();
  return value;
}
