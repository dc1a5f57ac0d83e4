// The Girocode of payment data, as the practice server makes it: the EPC payload (epc-payload.mjs)
// drawn by the npm package `qrcode` as a PNG data URL. Drawn synchronously, so the model can seed it.
import { createRequire } from 'node:module';
import { epcPayload, GIROCODE_DRAWING } from './epc-payload.mjs';

const require = createRequire(import.meta.url);
const QRCode = require('qrcode');
const pngRenderer = require('qrcode/lib/renderer/png');
const { PNG } = require('pngjs');

export function girocodeDataUrl(payment) {
  const { errorCorrectionLevel, margin, scale } = GIROCODE_DRAWING;
  const symbol = QRCode.create(epcPayload(payment), { errorCorrectionLevel });
  const png = PNG.sync.write(pngRenderer.render(symbol, { margin, scale }));
  return `data:image/png;base64,${png.toString('base64')}`;
}
