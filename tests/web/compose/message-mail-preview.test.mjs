// The mail preview in Chromium (tests/web-pages/mail-preview.html on the product's modules): the
// frame's sandbox and policy, nothing loaded from the network even from the page's own origin,
// the height that follows the mail's body, the disposal by clear, a new render and the dialog's
// close, and the logo creation on the engine's own canvas.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowserHost } from '../support/browser-host.mjs';
import { openPage } from '../support/chromium.mjs';
import { screenshot } from '../support/page-tools.mjs';
import { LOGO_DATA_URL, QR_DATA_URL, mail, paymentMail } from '../support/mail-samples.mjs';

const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";

let host;
let opened;
// The addresses the browser host answered.
const answered = [];
before(async () => {
  host = await startBrowserHost({ assets: 'web+web-pages' });
  opened = await openPage(host, 'mail-preview.html', { context: { viewport: { width: 900, height: 1000 } } });
  opened.page.on('response', (response) => answered.push(response.url()));
  await opened.page.waitForSelector('body[data-ready="true"]', { state: 'attached' });
});
afterEach(async () => {
  await fixture('clear');
  opened.tripwire.assertClean();
});
after(async () => {
  await opened?.browser.close();
  await host?.close();
});

const fixture = (name, ...args) => opened.page.evaluate(([name, args]) => window.mailFixture[name](...args), [name, args]);
const state = () => fixture('state');
// The frame is as tall as the body plus its own border.
const waitForFittedHeight = () => opened.page.waitForFunction(() => {
  const { frameHeight, bodyHeight, frameBorder } = window.mailFixture.state();
  return bodyHeight > 0 && frameHeight === Math.ceil(bodyHeight) + frameBorder;
});

describe('the frame', () => {
  test('is sandboxed without scripts, sends no referrer, and its head starts with the policy', async () => {
    await fixture('open', mail());
    const frame = await opened.page.$eval('.message-mail-preview-frame', (element) => ({
      sandbox: element.getAttribute('sandbox'),
      referrer: element.referrerPolicy,
      title: element.title,
      tabIndex: element.tabIndex,
      srcdoc: element.srcdoc,
      wrapper: {
        role: element.parentElement.getAttribute('role'),
        label: element.parentElement.getAttribute('aria-label'),
        tabIndex: element.parentElement.tabIndex,
      },
    }));
    assert.equal(frame.sandbox, 'allow-same-origin');
    assert.equal(frame.referrer, 'no-referrer');
    assert.equal(frame.title, 'E-Mail im Praxislayout');
    assert.equal(frame.tabIndex, -1);
    assert.deepEqual(frame.wrapper, { role: 'group', label: 'Persönliche E-Mail-Vorschau', tabIndex: 0 });
    assert.ok(frame.srcdoc.startsWith('<!DOCTYPE html>\n<html lang="de">\n'
      + `<head><meta http-equiv="Content-Security-Policy" content="${POLICY}">`
      + '<style>html{overflow:hidden}body{overflow-wrap:anywhere}</style>\n<meta charset="utf-8">'), frame.srcdoc.slice(0, 300));
  });

  test('loads nothing from the network, not even from the page\'s own origin', async () => {
    await fixture('open', mail({ practiceLogo: LOGO_DATA_URL }));
    await waitForFittedHeight();
    const probe = `${host.url}/mail-probe.png`;
    const stopped = ['image', 'sheet'].map((kind) =>
      opened.page.waitForEvent('requestfailed', (request) => request.url() === `${probe}?${kind}`));
    await fixture('loadIntoMail', probe);
    // The engine stopped both before they left; no answer can follow.
    assert.deepEqual((await Promise.all(stopped)).map((request) => request.failure().errorText), ['csp', 'csp']);
    const probes = (list) => list.filter((url) => url.startsWith(probe));
    assert.deepEqual(probes(answered), []);
    // The same address from the page itself reaches the host, which knows no such file.
    assert.equal(await fixture('loadIntoPage', probe), 'error');
    assert.deepEqual(probes(answered), [`${probe}?page`]);
    // What the page reported: the two refusals of the frame's policy (Chromium adds, for each, that
    // the sandbox let no script run in the mail), and the page's own 404.
    await fixture('clear');
    const reported = opened.tripwire.take();
    const refusal = (kind) => reported.some((problem) => problem.includes(`Loading the ${kind} '${probe}?`)
      && problem.includes('violates the following Content Security Policy directive'));
    assert.ok(refusal('image') && refusal('stylesheet'), reported.join('\n'));
    assert.ok(reported.every((problem) => problem.includes(probe)
      || problem.startsWith("console error: Blocked script execution in 'about:srcdoc' because the document's frame is sandboxed")), reported.join('\n'));
  });

  test('the data images of the mail load under that policy', async () => {
    await fixture('open', paymentMail({}, { practiceLogo: LOGO_DATA_URL, invoicePaymentQrDataUrl: QR_DATA_URL }));
    await waitForFittedHeight();
    const images = await opened.page.$eval('.message-mail-preview-frame', (frame) =>
      [...frame.contentDocument.images].map((image) => [image.alt, image.naturalWidth]));
    assert.deepEqual(images, [
      ['Praxislogo', 72],
      ['Girocode für die Übernahme der Zahlungsdaten in Ihre Banking-App', 164],
      ['Ordalo', 24],
    ]);
  });
});

describe('the height', () => {
  test('follows the body as it grows and as the window narrows', async () => {
    await fixture('open', paymentMail({}, { invoicePaymentQrDataUrl: QR_DATA_URL }));
    await waitForFittedHeight();
    const first = await state();
    assert.ok(first.frameHeight > 600, `${first.frameHeight} px`);
    await fixture('grow', 400);
    await waitForFittedHeight();
    assert.equal((await state()).frameHeight, first.frameHeight + 400);
    // A narrower dialog wraps the text onto more lines.
    await opened.page.setViewportSize({ width: 420, height: 1000 });
    await waitForFittedHeight();
    assert.ok((await state()).frameHeight > first.frameHeight + 400);
    await opened.page.setViewportSize({ width: 900, height: 1000 });
  });
});

describe('disposal', () => {
  test('a new render replaces the preview; clear removes it with its observer', async () => {
    await fixture('open', mail());
    await waitForFittedHeight();
    await fixture('open', mail({ subject: 'Zweite Vorschau' }));
    await waitForFittedHeight();
    assert.deepEqual(await state().then(({ wrappers, observing }) => ({ wrappers, observing })), { wrappers: 1, observing: 1 });
    const subject = await opened.page.$eval('.message-mail-preview-frame', (frame) => frame.contentDocument.querySelector('h1').textContent);
    assert.equal(subject, 'Zweite Vorschau');
    await fixture('clear');
    assert.deepEqual(await state(), {
      wrappers: 0, observing: 0, pendingFrames: 0, frameHeight: null, bodyHeight: null, frameBorder: null,
    });
  });

  test('clear cancels the frame callback the size observer asked for', async () => {
    await fixture('open', mail());
    await waitForFittedHeight();
    assert.deepEqual(await fixture('clearWhileFramePending'), { pendingBefore: 1, pendingAfter: 0, observing: 0 });
    assert.equal((await state()).wrappers, 0);
  });

  test('closing the dialog disposes the preview', async () => {
    await fixture('open', mail());
    await waitForFittedHeight();
    await fixture('close');
    await opened.page.waitForFunction(() => window.mailFixture.state().wrappers === 0);
    const after = await state();
    assert.deepEqual({ observing: after.observing, pendingFrames: after.pendingFrames }, { observing: 0, pendingFrames: 0 });
  });

  test('a failing render keeps the shown preview', async () => {
    await fixture('open', mail());
    const failure = await opened.page.evaluate(() => {
      try {
        window.mailFixture.open({ subject: 'x' });
        return null;
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(failure, 'mail_input_invalid');
    assert.equal((await state()).wrappers, 1);
  });
});

describe('logo creation on the engine\'s canvas', () => {
  const cases = [
    ['a wide PNG', { type: 'image/png', width: 2400, height: 800 }, { width: 1200, height: 400 }],
    ['a noisy PNG that must shrink', { type: 'image/png', width: 480, height: 480, noise: true }, null],
    ['a JPEG', { type: 'image/jpeg', width: 1600, height: 1200 }, { width: 1200, height: 900 }],
    ['a WebP', { type: 'image/webp', width: 1000, height: 1500 }, { width: 800, height: 1200 }],
    ['the WebP sample', { type: 'image/webp', sample: true }, { width: 300, height: 200 }],
  ];
  for (const [name, image, size] of cases) {
    test(name, async () => {
      assert.equal(await fixture('canvasEncodes', image.type), image.type, 'Chromium encodes the type');
      const logo = await fixture('logo', image);
      assert.equal(logo.error, undefined);
      assert.equal(logo.prefix, `data:${image.type};base64`);
      assert.ok(logo.bytes <= 225_280, `${logo.bytes} bytes`);
      if (size) {
        assert.deepEqual({ width: logo.width, height: logo.height }, size);
      } else {
        assert.ok(logo.uploadBytes > 225_280, `the upload has ${logo.uploadBytes} bytes`);
        assert.ok(logo.width < image.width && logo.width === logo.height, `${logo.width} × ${logo.height}`);
      }
    });
  }
});

test('screenshot: the preview of an invoice mail with logo and payment block', async () => {
  await fixture('open', paymentMail({}, { practiceLogo: LOGO_DATA_URL, invoicePaymentQrDataUrl: QR_DATA_URL }));
  await waitForFittedHeight();
  await opened.page.setViewportSize({ width: 900, height: Math.ceil((await state()).frameHeight) + 120 });
  await waitForFittedHeight();
  await screenshot(opened.page, 'mail-preview-payment');
});
