// Invoice payment data: the refusals of the payment check, the EPC payload with its BIC rule and
// byte limit, the plain-text block, and the header check of the QR image on synthetic PNG bytes.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  INVOICE_PAYMENT_CID,
  INVOICE_PAYMENT_QR_OPTIONS,
  MAX_INVOICE_PAYMENT_QR_BYTES,
  buildEpcPayload,
  invoicePaymentPlainText,
  validateInvoicePayment,
  validateInvoicePaymentQrDataUrl,
} from '../../../web/invoice-payment.mjs';

const INVALID = { message: 'mail_invoice_payment_invalid' };

const payment = (changes = {}) => ({
  payee: 'Praxis Dr. Beispiel',
  iban: 'DE89370400440532013000',
  bic: '',
  amountEuro: '12.50',
  remittance: 'Rechnung 2027-0042',
  ...changes,
});

describe('validateInvoicePayment', () => {
  test('accepts sound data and returns a copy with the five fields in order', () => {
    const input = payment({ bic: 'COBADEFFXXX' });
    const checked = validateInvoicePayment(input);
    assert.notEqual(checked, input);
    assert.deepEqual(Object.keys(checked), ['payee', 'iban', 'bic', 'amountEuro', 'remittance']);
    assert.deepEqual(checked, input);
    assert.deepEqual(validateInvoicePayment(Object.assign(Object.create(null), payment())), payment());
  });

  const accepted = [
    ['a German IBAN of 22 characters', { iban: 'DE89370400440532013000' }],
    ['a Norwegian IBAN of 15 characters', { iban: 'NO9386011117947' }],
    ['a Maltese IBAN of 31 characters', { iban: 'MT84MALT011000012345MTLCAST001S' }],
    ['an IBAN of 32 characters', { iban: 'LC55HEMM000100010012001200023015' }],
    ['an IBAN of 33 characters, beyond exact floating-point numbers', { iban: 'RU0304452522540817810538091310419' }],
    ['a BIC of 8 characters', { bic: 'COBADEFF' }],
    ['a BIC of 11 characters with digits', { bic: 'DEUTDEDB110' }],
    ['one cent', { amountEuro: '0.01' }],
    ['nine nines with two decimals', { amountEuro: '999999999.99' }],
    ['no amount', { amountEuro: null }],
    ['a payee of 70 characters with umlauts', { payee: 'Zahnärztliche Gemeinschaftspraxis Müller & Söhne '.padEnd(70, 'ä') }],
    ['a remittance of 140 code points in 280 UTF-16 units', { remittance: '😀'.repeat(140) }],
  ];
  for (const [name, changes] of accepted) {
    test(`accepts ${name}`, () => {
      assert.deepEqual(validateInvoicePayment(payment(changes)), payment(changes));
    });
  }

  const refused = [
    ['a German IBAN with a wrong check digit', { iban: 'DE88370400440532013000' }],
    ['a long IBAN with one wrong character', { iban: 'RU0304452522540817810538091310418' }],
    ['an IBAN with blanks', { iban: 'DE89 3704 0044 0532 0130 00' }],
    ['an IBAN in lower case', { iban: 'de89370400440532013000' }],
    ['a German IBAN of 21 characters with sound check digits', { iban: 'DE5137040044053201300' }],
    ['a German IBAN of 23 characters with sound check digits', { iban: 'DE543704004405320130001' }],
    ['a US-style number with sound check digits', { iban: 'US1602100002112345678901' }],
    ['an IBAN with a line feed after it', { iban: 'DE89370400440532013000\n' }],
    ['an IBAN that is no text', { iban: 89370400440532013000 }],
    ['a BIC of 9 characters', { bic: 'COBADEFFX' }],
    ['a BIC of 10 characters', { bic: 'COBADEFFXX' }],
    ['a BIC with a lower-case letter', { bic: 'COBADEfF' }],
    ['a BIC with a digit in the bank code', { bic: 'COB4DEFF' }],
    ['a BIC of null', { bic: null }],
    ['zero with two decimals', { amountEuro: '0.00' }],
    ['a leading zero before other digits', { amountEuro: '012.50' }],
    ['one decimal', { amountEuro: '12.5' }],
    ['a decimal comma', { amountEuro: '12,50' }],
    ['ten integer digits', { amountEuro: '1000000000.00' }],
    ['an amount as a number', { amountEuro: 12.5 }],
    ['an empty amount', { amountEuro: '' }],
    ['a payee with a leading blank', { payee: ' Praxis' }],
    ['a payee with a trailing blank', { payee: 'Praxis ' }],
    ['a payee with a tab', { payee: 'Praxis\tBeispiel' }],
    ['a payee with a zero-width character', { payee: 'Praxis\u200bBeispiel' }],
    ['a payee with a line separator', { payee: 'Praxis\u2028Beispiel' }],
    ['a payee with a lone surrogate', { payee: 'Praxis \ud83d Beispiel' }],
    ['a payee of 71 characters', { payee: 'P'.repeat(71) }],
    ['an empty payee', { payee: '' }],
    ['a remittance of 141 code points', { remittance: 'R'.repeat(141) }],
    ['a remittance with a line feed', { remittance: 'Rechnung\n42' }],
  ];
  for (const [name, changes] of refused) {
    test(`refuses ${name}`, () => {
      assert.throws(() => validateInvoicePayment(payment(changes)), INVALID);
    });
  }

  test('refuses anything but a plain object with exactly the five data fields', () => {
    const { remittance, ...missing } = payment();
    const withGetter = payment();
    Object.defineProperty(withGetter, 'iban', { get: () => 'DE89370400440532013000', enumerable: true });
    const withSymbol = { ...payment(), [Symbol('extra')]: 1 };
    class Payment {
      constructor() { Object.assign(this, payment()); }
    }
    const shapes = [
      ['an extra key', { ...payment(), note: 'x' }],
      ['a missing key', missing],
      ['a getter for iban', withGetter],
      ['a symbol key', withSymbol],
      ['a class instance', new Payment()],
      ['an array', Object.assign([], payment())],
      ['null', null],
      ['a text', 'DE89370400440532013000'],
    ];
    for (const [name, value] of shapes) {
      assert.throws(() => validateInvoicePayment(value), INVALID, name);
    }
    assert.equal(remittance, 'Rechnung 2027-0042');
  });
});

describe('buildEpcPayload', () => {
  test('joins the eleven lines without a final line feed', () => {
    assert.equal(
      buildEpcPayload(payment({ bic: 'COBADEFFXXX', amountEuro: '125.50' })),
      'BCD\n002\n1\nSCT\nCOBADEFFXXX\nPraxis Dr. Beispiel\nDE89370400440532013000\nEUR125.50\n\n\nRechnung 2027-0042',
    );
  });

  test('without a BIC only an IBAN of the European Economic Area is accepted', () => {
    const withoutBic = [
      ['DE89370400440532013000', true],
      ['NO9386011117947', true],
      ['CH9300762011623852957', false],
      ['GB29NWBK60161331926819', false],
    ];
    for (const [iban, accepted] of withoutBic) {
      const build = () => buildEpcPayload(payment({ iban }));
      if (accepted) {
        assert.match(build(), new RegExp(`\n${iban}\n`), iban);
      } else {
        assert.throws(build, INVALID, iban);
        assert.match(buildEpcPayload(payment({ iban, bic: 'UBSWCHZH80A' })), /^BCD\n/, `${iban} with a BIC`);
      }
    }
  });

  test('a payload of 331 UTF-8 bytes passes, one of 332 is refused', () => {
    // 69 bytes around the remittance, which adds 262 or 263 bytes of two-byte umlauts.
    const fits = buildEpcPayload(payment({ remittance: `${'ü'.repeat(130)}ab` }));
    assert.equal(Buffer.byteLength(fits), 331);
    assert.throws(() => buildEpcPayload(payment({ remittance: `${'ü'.repeat(131)}a` })), INVALID);
  });

  test('refuses data that fails the payment check', () => {
    assert.throws(() => buildEpcPayload(payment({ iban: 'DE88370400440532013000' })), INVALID);
  });
});

describe('invoicePaymentPlainText', () => {
  test('with an amount and a BIC', () => {
    assert.equal(
      invoicePaymentPlainText(payment({ bic: 'COBADEFFXXX', amountEuro: '1250.05' })),
      'Zahlungsdaten\nEmpfänger: Praxis Dr. Beispiel\nIBAN: DE89370400440532013000\nBIC: COBADEFFXXX\n'
        + 'Betrag (EUR): 1250,05\nVerwendungszweck: Rechnung 2027-0042',
    );
  });

  test('without an amount and without a BIC: the hint texts', () => {
    assert.equal(
      invoicePaymentPlainText(payment({ amountEuro: null })),
      'Zahlungsdaten\nEmpfänger: Praxis Dr. Beispiel\nIBAN: DE89370400440532013000\n'
        + 'Höhe des Betrags bitte dem beigefügten Dokument entnehmen.\nVerwendungszweck: Rechnung 2027-0042\n'
        + 'Für dieses Dokument wird kein Girocode bereitgestellt.',
    );
  });

  test('refuses data that fails the payment check', () => {
    assert.throws(() => invoicePaymentPlainText(payment({ payee: ' Praxis' })), INVALID);
  });
});

describe('validateInvoicePaymentQrDataUrl', () => {
  const PREFIX = 'data:image/png;base64,';

  // A PNG header of the given size, padded with zero bytes to `bytes`.
  function png({ width = 308, height = width, bytes = 64, chunk = 'IHDR' } = {}) {
    const data = Buffer.alloc(bytes);
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]).copy(data, 0);
    data.writeUInt32BE(13, 8);
    data.write(chunk, 12, 'latin1');
    data.writeUInt32BE(width, 16);
    data.writeUInt32BE(height, 20);
    return data;
  }
  const dataUrl = (bytes) => `${PREFIX}${bytes.toString('base64')}`;

  test('the constants', () => {
    assert.equal(INVOICE_PAYMENT_CID, 'norvi-invoice-payment');
    assert.equal(MAX_INVOICE_PAYMENT_QR_BYTES, 65536);
    assert.deepEqual(INVOICE_PAYMENT_QR_OPTIONS, { errorCorrectionLevel: 'M', margin: 4, scale: 4, type: 'png' });
    assert.ok(Object.isFrozen(INVOICE_PAYMENT_QR_OPTIONS));
  });

  const accepted = [
    ['308 × 308', png({ width: 308 })],
    ['84 × 84', png({ width: 84 })],
    ['the header alone, 24 bytes', png({ bytes: 24 })],
    ['65,536 bytes', png({ bytes: 65536 })],
  ];
  for (const [name, bytes] of accepted) {
    test(`accepts ${name} and returns the value unchanged`, () => {
      const value = dataUrl(bytes);
      assert.equal(validateInvoicePaymentQrDataUrl(value), value);
    });
  }

  // The same 65 bytes (one padding character) with the two unused bits of the last character set.
  const canonical = png({ bytes: 65 }).toString('base64');
  const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  const lastData = canonical.length - 2;
  const strayBits = canonical.slice(0, lastData) + ALPHABET[ALPHABET.indexOf(canonical[lastData]) | 1] + '=';
  assert.equal(canonical.at(-1), '=');
  assert.notEqual(strayBits, canonical);
  assert.deepEqual(Buffer.from(strayBits, 'base64'), png({ bytes: 65 }));

  const jpeg = Buffer.alloc(64);
  Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46]).copy(jpeg);

  const refused = [
    ['309 × 309', dataUrl(png({ width: 309 }))],
    ['83 × 83', dataUrl(png({ width: 83 }))],
    ['84 × 85', dataUrl(png({ width: 84, height: 85 }))],
    ['a width beyond 31 bits', dataUrl(png({ width: 0xffffffff }))],
    ['65,537 bytes', dataUrl(png({ bytes: 65537 }))],
    ['23 bytes', dataUrl(png({ bytes: 24 }).subarray(0, 23))],
    ['a JPEG under the PNG prefix', dataUrl(jpeg)],
    ['a JPEG data URL', `data:image/jpeg;base64,${jpeg.toString('base64')}`],
    ['a chunk other than IHDR first', dataUrl(png({ chunk: 'IDAT' }))],
    ['padding bits that differ from the canonical encoding', `${PREFIX}${strayBits}`],
    ['a base64 length that is no multiple of 4', `${PREFIX}${canonical.slice(0, -1)}`],
    ['three padding characters', `${PREFIX}${png({ bytes: 61 }).toString('base64').slice(0, -3)}===`],
    ['padding in the middle', `${PREFIX}AA==${canonical}`],
    ['a line break inside the base64', `${PREFIX}${canonical.slice(0, 40)}\n${canonical.slice(40)}`],
    ['URL-safe base64', `${PREFIX}${png({ width: 255, bytes: 63 }).toString('base64url')}`],
    ['an upper-case prefix', `DATA:image/png;base64,${canonical}`],
    ['more characters than 65,536 bytes take', `${PREFIX}${'A'.repeat(87388)}`],
    ['a value that is no text', png()],
  ];
  for (const [name, value] of refused) {
    test(`refuses ${name}`, () => {
      assert.throws(() => validateInvoicePaymentQrDataUrl(value), INVALID);
    });
  }
});
