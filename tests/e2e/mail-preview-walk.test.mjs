// The mail preview in the real window (WebKitGTK): the frame follows the mail's height, the
// preview of an invoice mail with its payment block (screenshots in test-artifacts/e2e/), and
// what the engine's canvas writes when a logo is made: PNG and JPEG, and WebP only when the
// canvas can encode it; else the logo creation ends as failed instead of returning PNG bytes.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startWalk } from './support/webdriver.mjs';
import { LOGO_DATA_URL, QR_DATA_URL, paymentMail } from '../web/support/mail-samples.mjs';

let walk;
before(async () => {
  walk = await startWalk({ assets: 'web+web-pages', page: 'mail-preview.html' });
  await walk.waitFor(() => walk.execute('return document.body.dataset.ready === "true"'), { what: 'the fixture' });
});
after(() => walk?.close());

// Runs an asynchronous call of the fixture and waits for its outcome.
async function call(name, ...args) {
  await walk.execute('window.mailFixture.start(...arguments)', [name, ...args]);
  return walk.waitFor(() => walk.execute('return window.mailFixture.outcome'), { what: `${name}` });
}

const fitted = () => walk.waitFor(() => walk.execute(`
  const { frameHeight, bodyHeight, frameBorder } = window.mailFixture.state();
  return bodyHeight > 0 && frameHeight === Math.ceil(bodyHeight) + frameBorder ? frameHeight : 0;`), { what: 'the fitted height' });

test('the preview of an invoice mail fits its height as the body grows', async () => {
  await walk.execute('window.mailFixture.open(arguments[0])', [
    paymentMail({}, { practiceLogo: LOGO_DATA_URL, invoicePaymentQrDataUrl: QR_DATA_URL }),
  ]);
  const height = await fitted();
  const images = await walk.execute(`return [...document.querySelector('.message-mail-preview-frame')
    .contentDocument.images].map((image) => image.naturalWidth);`);
  // WebKit gives an SVG the size it is drawn at as its natural width.
  assert.deepEqual([images[0], images[1], images[2] > 0], [72, 164, true], 'logo, Girocode and mark load as data');
  await walk.saveScreenshot('mail-preview-payment-top');
  await walk.execute('document.getElementById("mail-dialog").scrollTop = 1e6');
  await walk.saveScreenshot('mail-preview-payment-bottom');
  await walk.execute('window.mailFixture.grow(300)');
  assert.equal(await fitted(), height + 300);
  await walk.execute('window.mailFixture.close()');
  await walk.waitFor(() => walk.execute('return window.mailFixture.state().wrappers === 0'), { what: 'the disposal' });
});

test('logo creation on the engine\'s canvas', async (t) => {
  for (const type of ['image/png', 'image/jpeg']) {
    const { value } = await call('logo', { type, width: 1600, height: 1200 });
    assert.equal(value.error, undefined, type);
    assert.deepEqual([value.prefix, value.width, value.height], [`data:${type};base64`, 1200, 900]);
  }
  const { value: webpEncoding } = await call('canvasEncodes', 'image/webp');
  const { value: webp } = await call('logo', { type: 'image/webp', sample: true });
  t.diagnostic(`canvas asked for image/webp writes ${webpEncoding}; the WebP logo: ${webp.error ?? webp.prefix}`);
  if (webpEncoding === 'image/webp') {
    assert.deepEqual([webp.prefix, webp.width, webp.height], ['data:image/webp;base64', 300, 200]);
  } else {
    assert.equal(webp.error, 'practice_logo_compression_failed');
  }
});
