// Mail inputs of the renderer's tests, in node and in the page: a practice's layout values, a
// payment with and without an amount, and the two images (tests/fixtures/mail/) as data URLs.
import { readFileSync } from 'node:fs';

const image = (name) =>
  `data:image/png;base64,${readFileSync(new URL(`../../fixtures/mail/${name}`, import.meta.url)).toString('base64')}`;

// A 72 × 72 PNG logo and a 164 × 164 PNG in the shape of a Girocode (not a readable one).
export const LOGO_DATA_URL = image('practice-logo.png');
export const QR_DATA_URL = image('girocode.png');

export const LAYOUT_VALUES = Object.freeze({
  KV_GRUPPE: 'Hausarztpraxis Dr. Beispiel',
  ORT_NAME: 'Praxis am Stadtpark',
  ORT_STRASSE: 'Parkstraße',
  ORT_HAUSNUMMER: '12',
  ORT_PLZ: '10115',
  ORT_ORT: 'Berlin',
  ORT_TELEFON: '030 123456',
  ORT_EMAIL: 'kontakt@praxis-am-stadtpark.example',
});

export const PAYMENT = Object.freeze({
  payee: 'Hausarztpraxis Dr. Beispiel',
  iban: 'DE89370400440532013000',
  bic: 'COBADEFFXXX',
  amountEuro: '125.50',
  remittance: 'Rechnung BEISPIEL-2026-0042',
});

export const mail = (changes = {}) => ({
  subject: 'Ihre Rechnung vom 12.10.2026',
  text: 'Guten Tag Frau Beispiel,\n\nanbei erhalten Sie Ihre Rechnung.\r\nBei Fragen rufen Sie uns gern an.',
  senderName: 'Praxis am Stadtpark',
  layoutValues: { ...LAYOUT_VALUES },
  ...changes,
});

export const paymentMail = (payment = {}, changes = {}) => mail({ invoicePayment: { ...PAYMENT, ...payment }, ...changes });
