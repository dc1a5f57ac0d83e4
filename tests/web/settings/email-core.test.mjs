// The mail renderer: golden HTML of six mails (tests/fixtures/mail/*.html; ORDALO_UPDATE_GOLDEN=1
// writes them anew, then look at the difference), the re-render of a rendered text, escaping in
// every slot, the refusals of themes, layouts, logos and mail inputs, the plain-text part, the
// address checks, and the logo loop on a canvas of our own.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { invoicePaymentPlainText } from '../../../web/invoice-payment.mjs';
import {
  PRACTICE_LOGO_MAX_BYTES,
  PRACTICE_LOGO_MAX_PIXELS,
  PRACTICE_LOGO_UPLOAD_MAX_BYTES,
  canonicalPracticeLogo,
  defaultMailLayout,
  defaultMailTheme,
  mailFontOptions,
  mailLayoutPlaceholders,
  normalizePracticeLogo,
  praxisMailDomain,
  renderMailLayout,
  renderMailTextAlternative,
  renderPracticeMail,
  renderPracticeMailPreview,
  siteMailSender,
  uniqueMailAddresses,
  validMailAddress,
  validPracticeLogo,
  validateMailLayout,
  validateMailTheme,
  validatePracticeMail,
} from '../../../web/email-core.mjs';
import { LAYOUT_VALUES, LOGO_DATA_URL, PAYMENT, QR_DATA_URL, mail, paymentMail } from '../support/mail-samples.mjs';

const refusal = (code) => ({ message: code });

describe('golden mails', () => {
  const cases = [
    ['no-logo-no-payment', mail()],
    ['data-logo', mail({
      layout: {
        practiceLogo: LOGO_DATA_URL,
        theme: { accentColor: '#F2C14E', headingColor: '#3A2E1F', font: 'georgia' },
      },
    })],
    ['cid-logo', mail({ practiceLogo: LOGO_DATA_URL, practiceLogoCid: true })],
    ['payment-data-qr', paymentMail({}, { invoicePaymentQrDataUrl: QR_DATA_URL })],
    ['payment-cid-qr', paymentMail({ bic: '' })],
    ['payment-no-amount', paymentMail({ amountEuro: null }, { invoicePaymentQrDataUrl: null })],
  ];
  for (const [name, input] of cases) {
    test(name, () => {
      const golden = new URL(`../../fixtures/mail/${name}.html`, import.meta.url);
      const { html } = renderPracticeMail(input);
      if (process.env.ORDALO_UPDATE_GOLDEN === '1') writeFileSync(golden, html);
      assert.equal(html, readFileSync(golden, 'utf8'));
    });
  }

  test('without a logo the header has no right cell; a cid logo refers to the attachment', () => {
    assert.doesNotMatch(renderPracticeMail(mail()).html, /Praxislogo/);
    const cid = renderPracticeMail(mail({ practiceLogo: LOGO_DATA_URL, practiceLogoCid: true }));
    assert.match(cid.html, /<img src="cid:norvi-practice-logo" width="72" height="72" alt="Praxislogo"/);
    assert.doesNotMatch(cid.html, /data:image\/png/);
    assert.equal(cid.layout, '', 'no layout was given');
  });

  test('the QR image comes as data, by content id, or not at all without an amount', () => {
    assert.ok(renderPracticeMail(paymentMail({}, { invoicePaymentQrDataUrl: QR_DATA_URL })).html.includes(`<img src="${QR_DATA_URL}" width="180" height="180"`));
    assert.match(renderPracticeMail(paymentMail()).html, /<img src="cid:norvi-invoice-payment" width="180" height="180"/);
    const withoutAmount = renderPracticeMail(paymentMail({ amountEuro: null })).html;
    assert.doesNotMatch(withoutAmount, /Girocode für/);
    assert.match(withoutAmount, /Höhe des Betrags bitte dem beigefügten Dokument entnehmen\./);
    assert.match(withoutAmount, /<p [^>]*>Für dieses Dokument wird kein Girocode bereitgestellt\. Prüfen Sie die Angaben vor der Freigabe einer Überweisung\.<\/p>/);
  });

  test('a payment block sits right after the text, and its body wraps anywhere', () => {
    const { html, text } = renderPracticeMail(paymentMail());
    assert.match(html, /<body style="overflow-wrap:anywhere;word-break:break-word;margin:0;/);
    assert.match(html, /Bei Fragen rufen Sie uns gern an\.<\/div><div style="margin-top:24px;padding:18px;[^"]*"><h2 [^>]*>Zahlungsdaten<\/h2>/);
    assert.equal(text, `${mail().text}\n\n${invoicePaymentPlainText(PAYMENT)}`);
    assert.doesNotMatch(renderPracticeMail(mail()).html, /overflow-wrap/);
  });

  test('the preview carries the logo as data and the product mark as an inline SVG', () => {
    const html = renderPracticeMailPreview(mail({ practiceLogo: LOGO_DATA_URL, practiceLogoCid: true }));
    assert.ok(html.includes(`<img src="${LOGO_DATA_URL}" width="72"`));
    assert.doesNotMatch(html, /cid:/);
    const mark = /<img src="data:image\/svg\+xml;base64,([^"]+)" width="16" height="16" alt="Ordalo"/.exec(html);
    assert.ok(mark, 'the brand line shows the mark as data');
    const svg = atob(mark[1]);
    assert.match(svg, /<rect width="24" height="24" rx="6" fill="#0b2d5b"\/>/);
    assert.match(svg, /stroke="#34d399" stroke-width="3" stroke-linecap="round"/);
    for (const [x, top] of [[6, 11], [12, 8], [18, 5]]) {
      assert.ok(svg.includes(`<line x1="${x}" y1="16" x2="${x}" y2="${top}"/>`), `bar at x ${x}`);
    }
  });
});

describe('rendering again', () => {
  const cases = [
    ['with an amount and a data QR', paymentMail({}, { invoicePaymentQrDataUrl: QR_DATA_URL })],
    ['with an amount and no QR value', paymentMail({ bic: '' })],
    ['without an amount', paymentMail({ amountEuro: null }, { invoicePaymentQrDataUrl: null })],
  ];
  for (const [name, input] of cases) {
    test(`a rendered text renders to the same mail, ${name}`, () => {
      const first = renderPracticeMail(input);
      const again = renderPracticeMail({ ...input, text: first.text });
      assert.deepEqual(again, first);
      assert.equal(renderPracticeMail({ ...input, text: again.text }).text, first.text);
    });
  }

  test('a text that holds the payment block without the blank line keeps it', () => {
    const block = invoicePaymentPlainText(PAYMENT);
    const { text } = renderPracticeMail(paymentMail({}, { text: `Guten Tag,\n${block}` }));
    assert.equal(text, `Guten Tag,\n${block}\n\n${block}`);
  });
});

describe('escaping', () => {
  const tag = (slot) => `<b class="x" title='${slot}'>${slot} & Co</b>`;
  const escaped = (slot) => `&lt;b class=&quot;x&quot; title=&#39;${slot}&#39;&gt;${slot} &amp; Co&lt;/b&gt;`;
  const input = paymentMail(
    { payee: tag('payee'), remittance: tag('remittance') },
    {
      subject: tag('subject'),
      text: `${tag('text')}\r\nzweite Zeile`,
      senderName: tag('sender'),
      layout: { header: '{{KV_GRUPPE}}', footer: 'Gruß\n{{ORT_NAME}}' },
      layoutValues: { KV_GRUPPE: tag('header'), ORT_NAME: tag('footer') },
    },
  );

  test('an HTML tag in every slot shows as text', () => {
    for (const html of [renderPracticeMail(input).html, renderPracticeMailPreview(input)]) {
      assert.doesNotMatch(html, /<b[ >]/, 'no tag of the input is markup');
      for (const slot of ['subject', 'text', 'header', 'footer', 'payee', 'remittance']) {
        assert.ok(html.includes(escaped(slot)), `${slot} escaped`);
      }
      // The sender stands in the header and in the brand line.
      assert.equal(html.split(escaped('sender')).length - 1, 2);
      assert.ok(html.includes(`${escaped('text')}<br>zweite Zeile`), 'CR LF becomes <br>');
      assert.ok(html.includes('Gruß<br>'), 'a line feed of the layout becomes <br>');
    }
  });

  test('the layout texts and values are escaped when the layout is rendered', () => {
    const { header, footer } = renderMailLayout({ header: 'A & {{KV_GRUPPE}}', footer: '' }, { KV_GRUPPE: '<i>"x"</i>' });
    assert.equal(header, 'A &amp; &lt;i&gt;&quot;x&quot;&lt;/i&gt;');
    assert.equal(footer, '');
  });
});

describe('theme', () => {
  test('defaults, the font table and lower-cased colours', () => {
    assert.deepEqual(validateMailTheme(), defaultMailTheme);
    assert.deepEqual(Object.keys(defaultMailTheme), ['accentColor', 'headingColor', 'textColor', 'backgroundColor', 'font']);
    assert.deepEqual(validateMailTheme({ accentColor: '#ABCDEF', font: 'verdana' }),
      { ...defaultMailTheme, accentColor: '#abcdef', font: 'verdana' });
    assert.deepEqual(Object.fromEntries(Object.entries(mailFontOptions).map(([key, { label, stack }]) => [key, [label, stack]])), {
      arial: ['Arial', 'Arial,sans-serif'],
      verdana: ['Verdana', 'Verdana,Geneva,sans-serif'],
      trebuchet: ['Trebuchet MS', 'Trebuchet MS,Arial,sans-serif'],
      georgia: ['Georgia', 'Georgia,Times New Roman,serif'],
    });
    assert.ok(Object.isFrozen(defaultMailTheme) && Object.isFrozen(mailFontOptions.arial));
  });

  const refused = [
    ['an extra key', { accentColor: '#ffffff', shadow: 'none' }],
    ['a colour of three hexadecimal digits', { textColor: '#fff' }],
    ['a colour without #', { textColor: 'ffffff' }],
    ['a named colour', { textColor: 'red' }],
    ['a font outside the four', { font: 'comic' }],
    ['an array', []],
    ['null', null],
  ];
  for (const [name, theme] of refused) {
    test(`refuses ${name}`, () => {
      assert.throws(() => validateMailTheme(theme), refusal('email_theme_invalid'));
      assert.throws(() => validateMailLayout({ theme }), refusal('email_theme_invalid'));
    });
  }
});

describe('layout', () => {
  test('defaults: five header lines, two footer lines, the eight placeholders', () => {
    assert.deepEqual(validateMailLayout(), { ...defaultMailLayout, theme: { ...defaultMailTheme } });
    assert.deepEqual(defaultMailLayout.header.split('\n'), [
      '{{KV_GRUPPE}}', '{{ORT_NAME}}', '{{ORT_STRASSE}} {{ORT_HAUSNUMMER}}', '{{ORT_PLZ}} {{ORT_ORT}}',
      'Tel. {{ORT_TELEFON}} · {{ORT_EMAIL}}',
    ]);
    assert.equal(defaultMailLayout.footer, 'Mit freundlichen Grüßen\n{{ORT_NAME}}');
    assert.deepEqual(mailLayoutPlaceholders, {
      KV_GRUPPE: 'Praxis', ORT_NAME: 'Behandlungsort', ORT_STRASSE: 'Straße', ORT_HAUSNUMMER: 'Hausnummer',
      ORT_PLZ: 'PLZ', ORT_ORT: 'Ort', ORT_TELEFON: 'Telefon', ORT_EMAIL: 'E-Mail',
    });
  });

  const refused = [
    ['a field outside the five', { header: '', preheader: 'x' }, 'email_layout_invalid'],
    ['a header of 2001 characters', { header: 'x'.repeat(2001) }, 'email_layout_invalid'],
    ['a header with a form feed', { header: 'Praxis\fam Park' }, 'email_layout_invalid'],
    ['a footer that is no text', { footer: 42 }, 'email_layout_invalid'],
    ['a site id of 129 characters', { siteId: 's'.repeat(129) }, 'email_layout_invalid'],
    ['a layout that is an array', [], 'email_layout_invalid'],
    ['a logo that is no logo', { practiceLogo: 'https://example.com/logo.png' }, 'mail_logo_invalid'],
    ['a name outside the eight', { header: '{{ORT_LAND}}' }, 'email_layout_placeholder_invalid'],
    ['a single brace', { footer: 'Gruß {ORT_NAME}' }, 'email_layout_placeholder_invalid'],
    ['a lower-case name', { header: '{{ort_name}}' }, 'email_layout_placeholder_invalid'],
    ['a brace left over', { header: '{{KV_GRUPPE}}}' }, 'email_layout_placeholder_invalid'],
  ];
  for (const [name, layout, code] of refused) {
    test(`refuses ${name}`, () => {
      assert.throws(() => validateMailLayout(layout), refusal(code));
      assert.throws(() => renderPracticeMail(mail({ layout })), refusal(code));
    });
  }

  test('accepts 2000 characters with tabs and line ends, and fills a placeholder with blanks inside', () => {
    assert.equal(validateMailLayout({ header: `a\tb\r\n${'x'.repeat(1995)}` }).header.length, 2000);
    const { header } = renderMailLayout({ header: 'Praxis: {{ KV_GRUPPE }}', footer: '{{\tORT_ORT\t}}' }, LAYOUT_VALUES);
    assert.equal(header, 'Praxis: Hausarztpraxis Dr. Beispiel');
    assert.equal(renderMailLayout({ footer: '{{ORT_ORT}}' }, {}).footer, '', 'a missing value is empty');
  });

  test('a header of blanks and line ends shows no header block; an empty footer no footer row', () => {
    const { html } = renderPracticeMail(mail({ layout: { header: ' {{ORT_NAME}} \n\n', footer: '{{ORT_NAME}}' }, layoutValues: {} }));
    assert.doesNotMatch(html, /margin-top:12px;font-size:13px/);
    assert.doesNotMatch(html, /border-top:1px solid #dfe7ec/);
    const filled = renderPracticeMail(mail({ layout: { header: '\n  {{ORT_NAME}}', footer: '' } })).html;
    assert.match(filled, /font-size:13px;line-height:1.6;color:#0b2d5b;">Praxis am Stadtpark<\/div>/, 'leading blanks removed');
  });

  test('the rendered mail returns the checked layout with its logo in canonical form', () => {
    // The PNG signature and the IHDR chunk's start, 16 bytes, written without padding.
    const unpadded = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUg';
    const { layout } = renderPracticeMail(mail({ layout: { practiceLogo: unpadded, theme: { textColor: '#AA0000' } } }));
    assert.equal(layout.practiceLogo, `${unpadded}==`);
    assert.equal(layout.theme.textColor, '#aa0000');
  });
});

describe('practice logo', () => {
  const bytes = (...values) => Buffer.from(values);
  const PNG = bytes(137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82);
  const JPEG = bytes(0xff, 0xd8, 0xff, 0xe0, 0, 16);
  const WEBP = Buffer.concat([Buffer.from('RIFF'), bytes(24, 0, 0, 0), Buffer.from('WEBPVP8 ')]);
  const url = (type, data) => `data:${type};base64,${data.toString('base64')}`;

  const accepted = [
    ['a PNG', url('image/png', PNG)],
    ['a JPEG', url('image/jpeg', JPEG)],
    ['a WebP', url('image/webp', WEBP)],
    ['256 KiB', url('image/png', Buffer.concat([PNG, Buffer.alloc(262_144 - PNG.length)]))],
  ];
  for (const [name, value] of accepted) {
    test(`${name} is a logo`, () => {
      assert.equal(canonicalPracticeLogo(value), value);
      assert.equal(validPracticeLogo(value), true);
    });
  }

  const refused = [
    ['PNG type without the PNG signature', url('image/png', JPEG)],
    ['WebP without WEBP in bytes 8 to 11', url('image/webp', Buffer.concat([Buffer.from('RIFF'), bytes(0, 0, 0, 0), Buffer.from('AVI ')]))],
    ['a GIF', url('image/gif', Buffer.from('GIF89a'))],
    ['more than 256 KiB', url('image/png', Buffer.concat([PNG, Buffer.alloc(262_145 - PNG.length)]))],
    ['a base64 length with a remainder of 1', `${url('image/png', PNG)}A`],
    ['three padding characters', `data:image/png;base64,${PNG.toString('base64').replace(/=*$/, '===')}`],
    ['no base64 marker', `data:image/png,${PNG.toString('base64')}`],
    ['a value that is no text', PNG],
  ];
  for (const [name, value] of refused) {
    test(`${name} is no logo`, () => {
      assert.equal(canonicalPracticeLogo(value), false);
      assert.equal(validPracticeLogo(value), false);
    });
  }

  test('the empty string is no logo but valid; other padding and stray bits give the same canonical URL', () => {
    assert.equal(canonicalPracticeLogo(''), '');
    assert.equal(validPracticeLogo(''), true);
    const canonical = url('image/png', PNG); // 16 bytes: "…Ug==" with two padding characters
    assert.equal(canonicalPracticeLogo(canonical.replace(/==$/, '')), canonical);
    assert.equal(canonicalPracticeLogo(canonical.replace(/g==$/, 'h==')), canonical, 'padding bits not zero');
  });

  test('the limits', () => {
    assert.equal(PRACTICE_LOGO_UPLOAD_MAX_BYTES, 1_048_576);
    assert.equal(PRACTICE_LOGO_MAX_PIXELS, 1200);
    assert.equal(PRACTICE_LOGO_MAX_BYTES, 225_280);
  });
});

describe('mail input', () => {
  const refused = [
    ['no object', 'Betreff'],
    ['an array', []],
    ['a field outside the mail input', { ...mail(), attachments: [] }],
    ['a subject with a line feed', mail({ subject: 'Ihre\nRechnung' })],
    ['a subject with a tab', mail({ subject: 'Ihre\tRechnung' })],
    ['a blank subject', mail({ subject: '  ' })],
    ['a subject of 161 characters', mail({ subject: 's'.repeat(161) })],
    ['a sender name of 81 characters', mail({ senderName: 'p'.repeat(81) })],
    ['a sender name with a DEL character', mail({ senderName: 'Praxis\u007f' })],
    ['a text of 10,001 characters', mail({ text: 't'.repeat(10_001) })],
    ['a text with a NUL', mail({ text: 'Guten\u0000Tag' })],
    ['a blank text', mail({ text: '\n\t ' })],
    ['practiceLogoCid that is no boolean', mail({ practiceLogoCid: 'yes' })],
  ];
  for (const [name, input] of refused) {
    test(`refuses ${name}`, () => {
      assert.throws(() => validatePracticeMail(input), refusal('mail_input_invalid'));
      assert.throws(() => renderPracticeMail(input), refusal('mail_input_invalid'));
    });
  }

  test('accepts the limits and returns the input itself', () => {
    const input = mail({ subject: 's'.repeat(160), senderName: 'p'.repeat(80), text: `\t${'t'.repeat(9997)}\r\n` });
    assert.equal(validatePracticeMail(input), input);
  });

  const paymentRefusals = [
    ['an amount and a QR value of null', paymentMail({}, { invoicePaymentQrDataUrl: null })],
    ['no amount and a QR image', paymentMail({ amountEuro: null }, { invoicePaymentQrDataUrl: QR_DATA_URL })],
    ['a QR value without payment data', mail({ invoicePaymentQrDataUrl: QR_DATA_URL })],
    ['a QR value that is a JPEG', paymentMail({}, { invoicePaymentQrDataUrl: LOGO_DATA_URL.replace('png', 'jpeg') })],
    ['a payment with a wrong IBAN', paymentMail({ iban: 'DE88370400440532013000' })],
    ['an amount whose EPC payload needs a BIC', paymentMail({ iban: 'CH9300762011623852957', bic: '' })],
    ['payment data of null', mail({ invoicePayment: null })],
  ];
  for (const [name, input] of paymentRefusals) {
    test(`refuses ${name}`, () => {
      assert.throws(() => validatePracticeMail(input), refusal('mail_invoice_payment_invalid'));
      assert.throws(() => renderPracticeMail(input), refusal('mail_invoice_payment_invalid'));
    });
  }

  test('accepts a payment without an amount and with no EPC payload to build', () => {
    const input = paymentMail({ iban: 'CH9300762011623852957', bic: '', amountEuro: null }, { invoicePaymentQrDataUrl: null });
    assert.equal(validatePracticeMail(input), input);
  });

  test('a bad logo without a layout is refused; with a layout the layout logo counts', () => {
    assert.throws(() => validatePracticeMail(mail({ practiceLogo: 'data:image/png;base64,AAAA' })), refusal('mail_logo_invalid'));
    assert.doesNotMatch(renderPracticeMail(mail({ layout: {}, practiceLogo: LOGO_DATA_URL })).html, /Praxislogo/);
  });
});

describe('plain-text part', () => {
  const cases = [
    ['the default layout', { text: 'Guten Tag.' }, LAYOUT_VALUES,
      'Hausarztpraxis Dr. Beispiel\nPraxis am Stadtpark\nParkstraße 12\n10115 Berlin\nTel. 030 123456 · kontakt@praxis-am-stadtpark.example'
      + '\n\nGuten Tag.\n\nMit freundlichen Grüßen\nPraxis am Stadtpark'],
    ['raw values, a name outside the eight empty, leading blanks removed',
      { text: 'Text', layout: { header: '\n  {{KV_GRUPPE}}{{ORT_LAND}} · {{ ORT_ORT }}', footer: '{{ORT_NAME}}' } },
      { KV_GRUPPE: '<Praxis & Co>', ORT_ORT: 'Berlin', ORT_LAND: 'DE' }, '<Praxis & Co> · Berlin\n\nText'],
    ['blank parts dropped', { text: ' \n ', layout: { header: '{{ORT_NAME}}', footer: 'Gruß' } }, {}, 'Gruß'],
    ['no values', { text: 'Nur Text', layout: { header: '{{KV_GRUPPE}}\n', footer: '' } }, undefined, 'Nur Text'],
  ];
  for (const [name, mailInput, values, expected] of cases) {
    test(name, () => {
      assert.equal(renderMailTextAlternative(mailInput, values), expected);
    });
  }
});

describe('addresses and sender', () => {
  const addresses = [
    ['info@praxis.de', true],
    ["o'brien+rechnung@praxis-am-park.berlin", true],
    ["a.!#$%&'*+/=?^_`{|}~-@x.de", true],
    ['info@sub.praxis.example', true],
    [`${'a'.repeat(64)}@${'b'.repeat(186)}.de`, true], // 254 characters
    [`${'a'.repeat(64)}@${'b'.repeat(187)}.de`, false],
    ['info@praxis', false],
    ['info@praxis.d', false],
    ['info@praxis.de1', false],
    ['info@-praxis.de', false],
    ['info@praxis-.de', false],
    ['in fo@praxis.de', false],
    ['info@@praxis.de', false],
    ['@praxis.de', false],
    ['info@praxis.de ', false],
    ['ärztin@praxis.de', false],
    [42, false],
  ];
  for (const [value, valid] of addresses) {
    const name = typeof value === 'string' && value.length > 40 ? `${value.length} characters` : JSON.stringify(value);
    test(`${name} is ${valid ? '' : 'not '}an address`, () => {
      assert.equal(validMailAddress(value), valid);
    });
  }

  test('uniqueMailAddresses trims, keeps valid ones once, in order', () => {
    assert.deepEqual(
      uniqueMailAddresses([' b@praxis.de', 'a@praxis.de', 'keine', 'b@praxis.de ', null, 7, 'a@praxis.de', 'c@praxis.de']),
      ['b@praxis.de', 'a@praxis.de', 'c@praxis.de'],
    );
    assert.deepEqual(uniqueMailAddresses(undefined), []);
  });

  test('siteMailSender trims and cuts to 80 characters', () => {
    assert.equal(siteMailSender('  Praxis am Park  '), 'Praxis am Park');
    assert.equal(siteMailSender(`  ${'x'.repeat(79)} yz`), `${'x'.repeat(79)}`, 'trimmed again after the cut');
    assert.equal(siteMailSender(undefined), '');
  });

  test('the managed addresses end in a mail domain', () => {
    assert.equal(validMailAddress(`praxis@${praxisMailDomain}`), true);
  });
});

describe('normalizePracticeLogo on a canvas of our own', () => {
  const SIGNATURES = {
    'image/png': Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    'image/jpeg': Buffer.from([0xff, 0xd8, 0xff, 0xe0]),
    'image/webp': Buffer.concat([Buffer.from('RIFF'), Buffer.alloc(4), Buffer.from('WEBP')]),
  };

  // A document whose canvas encodes `bytesFor(canvas, type, quality)` bytes of `encodes(type)`
  // and notes every encoding; an image that notes its release.
  function environment({ width = 800, height = 600, bytesFor = () => 1000, encodes = (type) => type, context = true } = {}) {
    const encodings = [];
    const image = { width, height, closed: 0, close() { this.closed += 1; } };
    const canvas = {
      width: 0,
      height: 0,
      getContext: () => (context ? { drawImage() {} } : null),
      toBlob(done, type, quality) {
        encodings.push({ width: this.width, height: this.height, type, quality });
        const size = bytesFor(this, type, quality);
        const signature = SIGNATURES[encodes(type)];
        done(new Blob([signature, Buffer.alloc(Math.max(0, size - signature.length))], { type: encodes(type) }));
      },
    };
    return {
      encodings,
      image,
      options: { decodeImage: async () => image, documentRef: { createElement: () => canvas } },
    };
  }
  const upload = (type, size = 5000) => ({ type, size });
  const decodedSize = (logo) => Buffer.from(logo.split(',')[1], 'base64').length;

  test('scales the longer side to 1200 pixels and takes the first encoding that fits', async () => {
    const env = environment({ width: 2400, height: 600, bytesFor: (canvas) => canvas.width * 200 });
    const logo = await normalizePracticeLogo(upload('image/png'), env.options);
    // 1200 × 200 bytes is too large; 0.85 gives 1020 × 255 → 204,000 bytes.
    assert.deepEqual(env.encodings.map(({ width, height }) => [width, height]), [[1200, 300], [1020, 255]]);
    assert.deepEqual(env.encodings.map(({ quality }) => quality), [undefined, undefined]);
    assert.match(logo, /^data:image\/png;base64,iVBORw0KGgo/);
    assert.equal(decodedSize(logo), 204_000);
    assert.equal(env.image.closed, 1);
  });

  test('JPEG and WebP try four qualities per size', async () => {
    for (const type of ['image/jpeg', 'image/webp']) {
      const env = environment({ bytesFor: (canvas, _type, quality) => (quality > 0.5 || canvas.width > 600 ? 300_000 : 1000) });
      const logo = await normalizePracticeLogo(upload(type), { ...env.options, maxPixels: 1000 });
      assert.ok(logo.startsWith(`data:${type};base64,`));
      // 800 × 600 stays; factors 1 and 0.85 are too wide, 0.7 gives 560 pixels at quality 0.45.
      assert.deepEqual(env.encodings.map(({ width, quality }) => [width, quality]), [
        [800, 0.86], [800, 0.72], [800, 0.58], [800, 0.45],
        [680, 0.86], [680, 0.72], [680, 0.58], [680, 0.45],
        [560, 0.86], [560, 0.72], [560, 0.58], [560, 0.45],
      ]);
    }
  });

  test('ends after 6 PNG or 24 JPEG encodings when none fits, and at least one pixel is drawn', async () => {
    for (const [type, count] of [['image/png', 6], ['image/jpeg', 24]]) {
      const env = environment({ width: 3, height: 1, bytesFor: () => PRACTICE_LOGO_MAX_BYTES + 1 });
      await assert.rejects(normalizePracticeLogo(upload(type), env.options), refusal('practice_logo_compression_failed'));
      assert.equal(env.encodings.length, count);
      assert.ok(env.encodings.every(({ width, height }) => width >= 1 && height === 1));
      assert.equal(env.image.closed, 1);
    }
  });

  test('a canvas that hands back PNG for WebP gives no WebP logo', async () => {
    const env = environment({ encodes: () => 'image/png' });
    await assert.rejects(normalizePracticeLogo(upload('image/webp'), env.options), refusal('practice_logo_compression_failed'));
    assert.equal(env.image.closed, 1);
  });

  test('maxBytes is the limit of the result', async () => {
    const env = environment({ bytesFor: (canvas) => canvas.width * 10 });
    const logo = await normalizePracticeLogo(upload('image/png'), { ...env.options, maxBytes: 5000 });
    assert.equal(decodedSize(logo), 4400); // 0.55 × 800
  });

  const refusals = [
    ['a file over 1 MiB', upload('image/png', PRACTICE_LOGO_UPLOAD_MAX_BYTES + 1), {}, 'practice_logo_too_large'],
    ['a GIF', upload('image/gif'), {}, 'practice_logo_type_invalid'],
    ['an SVG', upload('image/svg+xml'), {}, 'practice_logo_type_invalid'],
    ['no image decoding', upload('image/png'), { decodeImage: null }, 'practice_logo_unsupported'],
    ['no document', upload('image/png'), { documentRef: null }, 'practice_logo_unsupported'],
  ];
  for (const [name, file, options, code] of refusals) {
    test(`refuses ${name}`, async () => {
      const env = environment();
      await assert.rejects(normalizePracticeLogo(file, { ...env.options, ...options }), refusal(code));
      assert.equal(env.encodings.length, 0);
    });
  }

  test('a canvas without a 2-D context is unsupported, and the image is released', async () => {
    const env = environment({ context: false });
    await assert.rejects(normalizePracticeLogo(upload('image/png'), env.options), refusal('practice_logo_unsupported'));
    assert.equal(env.image.closed, 1);
  });
});
