// The Girocode of the sample payment data, as the practice server makes it: the EPC payload of
// the client's own payment module drawn by the npm package `qrcode` with the client's QR
// parameters, as a PNG data URL. Drawn synchronously, so the model can seed it.
import { createRequire } from 'node:module';
import { buildEpcPayload, INVOICE_PAYMENT_QR_OPTIONS } from '../../../../web/invoice-payment.mjs';

const require = createRequire(import.meta.url);
const QRCode = require('qrcode');
const pngRenderer = require('qrcode/lib/renderer/png');
const { PNG } = require('pngjs');

export function girocodeDataUrl(payment) {
  const { errorCorrectionLevel, margin, scale } = INVOICE_PAYMENT_QR_OPTIONS;
  const symbol = QRCode.create(buildEpcPayload(payment), { errorCorrectionLevel });
  const png = PNG.sync.write(pngRenderer.render(symbol, { margin, scale }));
  return `data:image/png;base64,${png.toString('base64')}`;
}
