// The payload of the Girocode the server draws for an invoice's payment data: the EPC QR code of
// a SEPA credit transfer (EPC069-12, version 002, UTF-8). The server draws it only from payment
// data that it can vouch for: exactly {payee, iban, bic, amountEuro, remittance}; payee (1 to 70
// code points) and remittance (1 to 140) as plain text, trimmed, without control or format
// characters, line or paragraph separators or lone surrogates; an IBAN of a country it knows, of
// that country's length, with valid check digits; a BIC of 8 or 11 characters, or none for an
// IBAN of the European Economic Area; an amount in euros with a point and two decimals, at most
// 999999999.99 and more than zero. The payload holds at most 331 bytes.
import { TestInputError } from '../../fault-boundary.mjs';

// How the image is drawn: error correction "M", a quiet zone of 4 modules, 4 pixels per module.
export const GIROCODE_DRAWING = Object.freeze({ errorCorrectionLevel: 'M', margin: 4, scale: 4 });

const IBAN_LENGTHS = Object.freeze({
  AD: 24, AE: 23, AL: 28, AT: 20, AZ: 28, BA: 20, BE: 16, BG: 22, BH: 22, BI: 27, BR: 29, BY: 28, CH: 21, CR: 22, CY: 28,
  CZ: 24, DE: 22, DJ: 27, DK: 18, DO: 28, EE: 20, EG: 29, ES: 24, FI: 18, FK: 18, FO: 18, FR: 27, GB: 22, GE: 22, GI: 23,
  GL: 18, GR: 27, GT: 28, HN: 28, HR: 21, HU: 28, IE: 22, IL: 23, IQ: 23, IS: 26, IT: 27, JO: 30, KW: 30, KZ: 20, LB: 28,
  LC: 32, LI: 21, LT: 20, LU: 20, LV: 21, LY: 25, MC: 27, MD: 24, ME: 22, MK: 19, MN: 20, MR: 27, MT: 31, MU: 30, NI: 28,
  NL: 18, NO: 15, OM: 23, PK: 24, PL: 28, PS: 29, PT: 25, QA: 29, RO: 24, RS: 22, RU: 33, SA: 24, SC: 31, SD: 18, SE: 24,
  SI: 19, SK: 24, SM: 27, SO: 23, ST: 25, SV: 28, TL: 23, TN: 24, TR: 26, UA: 29, VA: 22, VG: 24, XK: 20, YE: 30,
});
// The countries whose IBAN goes into the payload without a BIC.
const WITHOUT_BIC = new Set(['AT', 'BE', 'BG', 'CY', 'CZ', 'DE', 'DK', 'EE', 'ES', 'FI', 'FR', 'GR', 'HR', 'HU', 'IE', 'IS',
  'IT', 'LI', 'LT', 'LU', 'LV', 'MT', 'NL', 'NO', 'PL', 'PT', 'RO', 'SE', 'SI', 'SK']);
const MEMBERS = ['payee', 'iban', 'bic', 'amountEuro', 'remittance'];
const IBAN = /^[A-Z]{2}[0-9]{2}[A-Z0-9]{11,30}$/;
const BIC = /^[A-Z]{6}[A-Z0-9]{2}(?:[A-Z0-9]{3})?$/;
const AMOUNT = /^(?:0|[1-9][0-9]{0,8})\.[0-9]{2}$/;
const NOT_PLAIN = /[\p{Cc}\p{Cf}\u2028\u2029]/u;
const MAX_PAYLOAD_BYTES = 331;

function plainText(value, maxCodePoints) {
  if (typeof value !== 'string' || value !== value.trim() || !value.isWellFormed() || NOT_PLAIN.test(value)) return false;
  const length = [...value].length;
  return length >= 1 && length <= maxCodePoints;
}

// ISO 13616: the first four characters moved to the end, letters as 10 to 35, modulo 97 is 1.
function checkDigitsHold(iban) {
  const digits = [...`${iban.slice(4)}${iban.slice(0, 4)}`].map((character) => Number.parseInt(character, 36)).join('');
  return [...digits].reduce((rest, digit) => (rest * 10 + Number(digit)) % 97, 0) === 1;
}

function refusal(payment) {
  if (payment === null || typeof payment !== 'object' || Object.getPrototypeOf(payment) !== Object.prototype) return 'not an object';
  if (Reflect.ownKeys(payment).length !== MEMBERS.length || !MEMBERS.every((key) => Object.hasOwn(payment, key))) return 'members';
  const { payee, iban, bic, amountEuro, remittance } = payment;
  if (!plainText(payee, 70) || !plainText(remittance, 140)) return 'payee or remittance';
  if (typeof iban !== 'string' || !IBAN.test(iban) || IBAN_LENGTHS[iban.slice(0, 2)] !== iban.length || !checkDigitsHold(iban)) {
    return 'IBAN';
  }
  if (bic === '' ? !WITHOUT_BIC.has(iban.slice(0, 2)) : !(typeof bic === 'string' && BIC.test(bic))) return 'BIC';
  if (typeof amountEuro !== 'string' || !AMOUNT.test(amountEuro) || amountEuro === '0.00') return 'amount';
  return null;
}

// The payload text, eleven lines; throws for payment data the server does not draw.
export function epcPayload(payment) {
  const refused = refusal(payment);
  if (refused) throw new TestInputError(`payment data without a Girocode: ${refused}`);
  const { payee, iban, bic, amountEuro, remittance } = payment;
  const payload = ['BCD', '002', '1', 'SCT', bic, payee, iban, `EUR${amountEuro}`, '', '', remittance].join('\n');
  if (Buffer.byteLength(payload, 'utf8') > MAX_PAYLOAD_BYTES) throw new TestInputError('payment data without a Girocode: too long');
  return payload;
}
