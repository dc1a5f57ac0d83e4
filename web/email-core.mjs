// The practice's e-mail as the patient receives it: the mail layout and theme with their checks,
// the practice logo (its canonical data URL and its creation from an upload), the checks of a
// mail input and the renderer of the HTML and plain-text parts. The practice server renders and
// sends the real mails in this same layout; the views render it here for previews and checks.
// Pure apart from `normalizePracticeLogo`, which draws on a canvas of the document it is given.
import {
  INVOICE_PAYMENT_CID,
  buildEpcPayload,
  invoicePaymentPlainText,
  validateInvoicePayment,
  validateInvoicePaymentQrDataUrl,
} from './invoice-payment.mjs';

export { praxisMailDomain } from './praxis-mail-domain.mjs';

const fail = (code) => {
  throw new Error(code);
};

const deepFreeze = (value) => {
  for (const member of Object.values(value)) {
    if (member && typeof member === 'object') deepFreeze(member);
  }
  return Object.freeze(value);
};

const isPlainObject = (value) => {
  if (value === null || typeof value !== 'object') return false;
  const prototype = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
};

const hasOnlyKeys = (value, fields) => Object.keys(value).every((key) => fields.includes(key));

// ---------------------------------------------------------------------------------------------
// Theme and layout

export const mailFontOptions = deepFreeze({
  arial: { label: 'Arial', stack: 'Arial,sans-serif' },
  verdana: { label: 'Verdana', stack: 'Verdana,Geneva,sans-serif' },
  trebuchet: { label: 'Trebuchet MS', stack: 'Trebuchet MS,Arial,sans-serif' },
  georgia: { label: 'Georgia', stack: 'Georgia,Times New Roman,serif' },
});

export const defaultMailTheme = deepFreeze({
  accentColor: '#c9f0df',
  headingColor: '#0b2d5b',
  textColor: '#143252',
  backgroundColor: '#ffffff',
  font: 'arial',
});

export const mailLayoutPlaceholders = deepFreeze({
  KV_GRUPPE: 'Praxis',
  ORT_NAME: 'Behandlungsort',
  ORT_STRASSE: 'Straße',
  ORT_HAUSNUMMER: 'Hausnummer',
  ORT_PLZ: 'PLZ',
  ORT_ORT: 'Ort',
  ORT_TELEFON: 'Telefon',
  ORT_EMAIL: 'E-Mail',
});

export const defaultMailLayout = deepFreeze({
  siteId: '',
  practiceLogo: '',
  header: '{{KV_GRUPPE}}\n{{ORT_NAME}}\n{{ORT_STRASSE}} {{ORT_HAUSNUMMER}}\n{{ORT_PLZ}} {{ORT_ORT}}\nTel. {{ORT_TELEFON}} · {{ORT_EMAIL}}',
  footer: 'Mit freundlichen Grüßen\n{{ORT_NAME}}',
  theme: defaultMailTheme,
});

const THEME_FIELDS = Object.keys(defaultMailTheme);
const THEME_COLOURS = ['accentColor', 'headingColor', 'textColor', 'backgroundColor'];
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const LAYOUT_FIELDS = Object.keys(defaultMailLayout);
const MAX_SITE_ID_LENGTH = 128;
const MAX_LAYOUT_TEXT_LENGTH = 2000;
// Control characters but tab, line feed and carriage return.
const LAYOUT_TEXT_CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;
const LINE_CONTROLS = /[\u0000-\u001F\u007F]/;
// A layout placeholder: upper-case letters and underscores in double braces, blanks allowed inside.
const LAYOUT_PLACEHOLDER = /\{\{[ \t]*([A-Z_]+)[ \t]*\}\}/g;

export function validateMailTheme(theme) {
  if (theme === undefined) return { ...defaultMailTheme };
  if (!isPlainObject(theme) || !hasOnlyKeys(theme, THEME_FIELDS)) fail('email_theme_invalid');
  const merged = { ...defaultMailTheme, ...theme };
  for (const field of THEME_COLOURS) {
    if (typeof merged[field] !== 'string' || !COLOUR.test(merged[field])) fail('email_theme_invalid');
    merged[field] = merged[field].toLowerCase();
  }
  if (typeof merged.font !== 'string' || !Object.hasOwn(mailFontOptions, merged.font)) fail('email_theme_invalid');
  return merged;
}

const isLayoutText = (value) =>
  typeof value === 'string' && value.length <= MAX_LAYOUT_TEXT_LENGTH && !LAYOUT_TEXT_CONTROLS.test(value);

// Every placeholder names one of the eight, and no brace stands outside a placeholder.
function hasValidPlaceholders(text) {
  for (const [, name] of text.matchAll(LAYOUT_PLACEHOLDER)) {
    if (!Object.hasOwn(mailLayoutPlaceholders, name)) return false;
  }
  return !/[{}]/.test(text.replace(LAYOUT_PLACEHOLDER, ''));
}

export function validateMailLayout(layout) {
  if (layout !== undefined && (!isPlainObject(layout) || !hasOnlyKeys(layout, LAYOUT_FIELDS))) {
    fail('email_layout_invalid');
  }
  const merged = { ...defaultMailLayout, ...layout };
  if (typeof merged.siteId !== 'string' || merged.siteId.length > MAX_SITE_ID_LENGTH) fail('email_layout_invalid');
  if (!isLayoutText(merged.header) || !isLayoutText(merged.footer)) fail('email_layout_invalid');
  const theme = validateMailTheme(merged.theme);
  const practiceLogo = canonicalPracticeLogo(merged.practiceLogo);
  if (practiceLogo === false) fail('mail_logo_invalid');
  if (!hasValidPlaceholders(merged.header) || !hasValidPlaceholders(merged.footer)) {
    fail('email_layout_placeholder_invalid');
  }
  return { siteId: merged.siteId, practiceLogo, header: merged.header, footer: merged.footer, theme };
}

// ---------------------------------------------------------------------------------------------
// Text

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };
const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (character) => HTML_ESCAPES[character]);
const withLineBreaks = (html) => html.replace(/\r?\n/g, '<br>');

// The value of one of the eight layout placeholders; any other name, a missing or a non-text
// value is the empty string.
const layoutValue = (values, name) => (Object.hasOwn(mailLayoutPlaceholders, name) && isPlainObject(values)
  && Object.hasOwn(values, name) && typeof values[name] === 'string' ? values[name] : '');

// Fills a validated layout text: its own characters and the values both escaped.
function fillLayoutHtml(text, values) {
  let html = '';
  let position = 0;
  for (const match of text.matchAll(LAYOUT_PLACEHOLDER)) {
    html += escapeHtml(text.slice(position, match.index)) + escapeHtml(layoutValue(values, match[1]));
    position = match.index + match[0].length;
  }
  return html + escapeHtml(text.slice(position));
}

export function renderMailLayout(layout, values) {
  const checked = validateMailLayout(layout);
  return {
    layout: checked,
    header: fillLayoutHtml(checked.header, values),
    footer: fillLayoutHtml(checked.footer, values),
  };
}

// The plain-text part of a mail: header, text and footer, each only when not blank. Placeholders
// of unknown names are left empty rather than refused, since this text is never shown as HTML.
export function renderMailTextAlternative({ text, layout } = {}, values) {
  const source = isPlainObject(layout) ? { ...defaultMailLayout, ...layout } : defaultMailLayout;
  const fill = (value) => (typeof value === 'string'
    ? value.replace(LAYOUT_PLACEHOLDER, (whole, name) => layoutValue(values, name)) : '');
  const parts = [fill(source.header).trimStart(), typeof text === 'string' ? text : '', fill(source.footer)];
  return parts.filter((part) => part.trim() !== '').join('\n\n');
}

export function siteMailSender(name) {
  if (typeof name !== 'string') return '';
  return name.trim().slice(0, 80).trimEnd();
}

const MAX_MAIL_ADDRESS_LENGTH = 254;
const MAIL_ADDRESS = /^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,63}$/;

export function validMailAddress(value) {
  return typeof value === 'string' && value.length <= MAX_MAIL_ADDRESS_LENGTH && MAIL_ADDRESS.test(value);
}

export function uniqueMailAddresses(list) {
  if (!Array.isArray(list)) return [];
  const addresses = list.filter((value) => typeof value === 'string').map((value) => value.trim());
  return [...new Set(addresses.filter(validMailAddress))];
}

// ---------------------------------------------------------------------------------------------
// Practice logo

export const PRACTICE_LOGO_UPLOAD_MAX_BYTES = 1_048_576;
export const PRACTICE_LOGO_MAX_PIXELS = 1200;
export const PRACTICE_LOGO_MAX_BYTES = 225_280;
// The largest logo a layout accepts; new ones are made smaller still (PRACTICE_LOGO_MAX_BYTES).
const LOGO_MAX_DECODED_BYTES = 262_144;
const LOGO_DATA_URL = /^data:(image\/png|image\/jpeg|image\/webp);base64,([A-Za-z0-9+/]*={0,2})$/;
const LOGO_SIGNATURES = {
  'image/png': (bytes) => bytes.startsWith('\x89PNG\r\n\x1a\n'),
  'image/jpeg': (bytes) => bytes.startsWith('\xff\xd8\xff'),
  'image/webp': (bytes) => bytes.slice(0, 4) === 'RIFF' && bytes.slice(8, 12) === 'WEBP',
};

export function canonicalPracticeLogo(value) {
  if (value === '') return '';
  if (typeof value !== 'string') return false;
  const parts = LOGO_DATA_URL.exec(value);
  if (!parts) return false;
  const [, type, base64] = parts;
  // No decoding of text that cannot fit the limit.
  if (base64.length % 4 === 1 || base64.length > 4 * Math.ceil(LOGO_MAX_DECODED_BYTES / 3)) return false;
  let bytes;
  try {
    // A binary string: one character per byte.
    bytes = atob(base64);
  } catch {
    return false;
  }
  if (bytes.length > LOGO_MAX_DECODED_BYTES || !LOGO_SIGNATURES[type](bytes)) return false;
  return `data:${type};base64,${btoa(bytes)}`;
}

export function validPracticeLogo(value) {
  return canonicalPracticeLogo(value) !== false;
}

const BASE64_SLICE_BYTES = 32_768;

// Bytes to standard base64; the binary string is built in slices, since one call with all
// arguments would overflow the engine's argument limit.
function base64OfBytes(bytes) {
  let binary = '';
  for (let start = 0; start < bytes.length; start += BASE64_SLICE_BYTES) {
    binary += String.fromCharCode(...bytes.subarray(start, start + BASE64_SLICE_BYTES));
  }
  return btoa(binary);
}

const LOGO_UPLOAD_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
const LOGO_SIZE_FACTORS = [1, 0.85, 0.7, 0.55, 0.4, 0.28];
const LOGO_QUALITIES = [0.86, 0.72, 0.58, 0.45];

const canvasBlob = (canvas, type, quality) =>
  new Promise((resolve) => canvas.toBlob(resolve, type, quality));

// A logo data URL made from an uploaded image: scaled to `maxPixels` on its longer side, then
// made smaller and coarser in fixed steps until it fits `maxBytes`.
export async function normalizePracticeLogo(file, {
  maxBytes = PRACTICE_LOGO_MAX_BYTES,
  maxPixels = PRACTICE_LOGO_MAX_PIXELS,
  decodeImage = globalThis.createImageBitmap,
  documentRef = globalThis.document,
} = {}) {
  if (!(file?.size <= PRACTICE_LOGO_UPLOAD_MAX_BYTES)) fail('practice_logo_too_large');
  if (!LOGO_UPLOAD_TYPES.includes(file.type)) fail('practice_logo_type_invalid');
  if (typeof decodeImage !== 'function' || typeof documentRef?.createElement !== 'function') {
    fail('practice_logo_unsupported');
  }
  const image = await decodeImage(file);
  try {
    const scale = Math.min(1, maxPixels / Math.max(image.width, image.height));
    const width = Math.max(1, Math.round(image.width * scale));
    const height = Math.max(1, Math.round(image.height * scale));
    const canvas = documentRef.createElement('canvas');
    const context = canvas.getContext?.('2d');
    if (!context || typeof canvas.toBlob !== 'function') fail('practice_logo_unsupported');
    // PNG keeps an upload's transparency; WebP keeps its format; JPEG for JPEG uploads.
    const type = file.type === 'image/jpeg' ? 'image/jpeg' : file.type;
    const qualities = type === 'image/png' ? [undefined] : LOGO_QUALITIES;
    for (const factor of LOGO_SIZE_FACTORS) {
      canvas.width = Math.max(1, Math.round(width * factor));
      canvas.height = Math.max(1, Math.round(height * factor));
      context.imageSmoothingEnabled = true;
      context.imageSmoothingQuality = 'high';
      context.drawImage(image, 0, 0, canvas.width, canvas.height);
      for (const quality of qualities) {
        const blob = await canvasBlob(canvas, type, quality);
        // An engine that cannot encode the type hands back PNG; that is no logo of this type,
        // and no smaller size or quality would change it.
        if (!blob || blob.type !== type) fail('practice_logo_compression_failed');
        if (blob.size > maxBytes) continue;
        const logo = canonicalPracticeLogo(`data:${type};base64,${base64OfBytes(new Uint8Array(await blob.arrayBuffer()))}`);
        if (logo) return logo;
      }
    }
    return fail('practice_logo_compression_failed');
  } finally {
    image.close?.();
  }
}

// ---------------------------------------------------------------------------------------------
// Mail input

const MAIL_FIELDS = [
  'subject', 'text', 'senderName', 'layout', 'layoutValues', 'practiceLogo', 'practiceLogoCid',
  'invoicePayment', 'invoicePaymentQrDataUrl',
];

const isLineText = (value, maxLength) =>
  typeof value === 'string' && value.trim() !== '' && value.length <= maxLength && !LINE_CONTROLS.test(value);

const isMailText = (value) =>
  typeof value === 'string' && value.trim() !== '' && value.length <= 10_000 && !LAYOUT_TEXT_CONTROLS.test(value);

// A QR image only with payment data; without an amount there is no Girocode, so only null.
function checkPayment({ invoicePayment, invoicePaymentQrDataUrl }) {
  const payment = invoicePayment === undefined ? null : validateInvoicePayment(invoicePayment);
  if (payment?.amountEuro != null) buildEpcPayload(payment);
  if (invoicePaymentQrDataUrl === undefined) return;
  if (payment === null) fail('mail_invoice_payment_invalid');
  if (payment.amountEuro === null) {
    if (invoicePaymentQrDataUrl !== null) fail('mail_invoice_payment_invalid');
  } else {
    validateInvoicePaymentQrDataUrl(invoicePaymentQrDataUrl);
  }
}

// The layout a mail is rendered in: its own, else the default one with the given logo.
const mailLayoutOf = (input) => (input.layout !== undefined || input.practiceLogo === undefined
  ? input.layout
  : { practiceLogo: input.practiceLogo });

export function validatePracticeMail(input) {
  if (!isPlainObject(input) || !hasOnlyKeys(input, MAIL_FIELDS)) fail('mail_input_invalid');
  if (!isLineText(input.subject, 160) || !isMailText(input.text) || !isLineText(input.senderName, 80)) {
    fail('mail_input_invalid');
  }
  if (input.practiceLogoCid !== undefined && typeof input.practiceLogoCid !== 'boolean') fail('mail_input_invalid');
  checkPayment(input);
  validateMailLayout(mailLayoutOf(input));
  return input;
}

// The input with a trailing blank line and payment block taken off its text, so that a rendered
// text renders again to the same mail. Payment data that fails its check is left for the check.
function withoutPaymentEnding(input) {
  if (!isPlainObject(input) || input.invoicePayment === undefined || typeof input.text !== 'string') return input;
  let ending;
  try {
    ending = `\n\n${invoicePaymentPlainText(input.invoicePayment)}`;
  } catch {
    return input;
  }
  return input.text.endsWith(ending) ? { ...input, text: input.text.slice(0, -ending.length) } : input;
}

// ---------------------------------------------------------------------------------------------
// Rendering

// The product mark of the brand line for local previews, where no attachment exists.
const PRODUCT_MARK_DATA_URL = `data:image/svg+xml;base64,${btoa(
  '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">'
  + '<rect width="24" height="24" rx="6" fill="#0b2d5b"/>'
  + '<g stroke="#34d399" stroke-width="3" stroke-linecap="round">'
  + '<line x1="6" y1="16" x2="6" y2="11"/><line x1="12" y1="16" x2="12" y2="8"/><line x1="18" y1="16" x2="18" y2="5"/>'
  + '</g></svg>',
)}`;

const PRESENTATION_TABLE = 'role="presentation" width="100%" cellpadding="0" cellspacing="0" border="0"';
const WRAPPING = 'overflow-wrap:anywhere;word-break:break-word;';

function logoCell(source) {
  return `<td align="right" valign="top" width="84" style="width:84px;padding-left:18px;text-align:right;vertical-align:top;">`
    + `<img src="${escapeHtml(source)}" width="72" height="72" alt="Praxislogo" style="display:block;width:72px;height:72px;object-fit:contain;border:0;border-radius:8px;margin-left:auto;">`
    + '</td>';
}

function headerRow({ senderName, header, logoSource, theme }) {
  const heading = escapeHtml(theme.headingColor);
  const headerLines = header.trimStart();
  return `<tr><td style="padding:24px 28px;border-bottom:3px solid ${escapeHtml(theme.accentColor)};">`
    + `<table ${PRESENTATION_TABLE} style="width:100%;"><tr>`
    + '<td valign="top" style="vertical-align:top;">'
    + `<div style="font-size:18px;line-height:1.3;font-weight:bold;color:${heading};">${escapeHtml(senderName)}</div>`
    + (headerLines === ''
      ? ''
      : `<div style="margin-top:12px;font-size:13px;line-height:1.6;color:${heading};">${withLineBreaks(headerLines)}</div>`)
    + '</td>'
    + (logoSource ? logoCell(logoSource) : '')
    + '</tr></table></td></tr>\n';
}

const paymentEntry = (label, value, first) =>
  `<div${first ? '' : ' style="margin-top:12px;"'}>`
  + `<strong style="display:block;font-size:12px;">${escapeHtml(label)}</strong>`
  + `<span style="user-select:all;-webkit-user-select:all;${WRAPPING}">${escapeHtml(value)}</span></div>`;

const PAYMENT_NOTE = 'margin:12px 0 0;font-size:12px;';

function paymentBlock(payment, qrDataUrl) {
  const entries = [['Empfänger', payment.payee], ['IBAN', payment.iban]];
  if (payment.bic !== '') entries.push(['BIC', payment.bic]);
  entries.push(['Betrag (EUR)', payment.amountEuro === null
    ? 'Höhe des Betrags bitte dem beigefügten Dokument entnehmen.'
    : payment.amountEuro.replace('.', ',')]);
  entries.push(['Verwendungszweck', payment.remittance]);
  const girocode = payment.amountEuro === null
    ? `<p style="${PAYMENT_NOTE}">Für dieses Dokument wird kein Girocode bereitgestellt. Prüfen Sie die Angaben vor der Freigabe einer Überweisung.</p>`
    : `<img src="${escapeHtml(qrDataUrl ?? `cid:${INVOICE_PAYMENT_CID}`)}" width="180" height="180" alt="Girocode für die Übernahme der Zahlungsdaten in Ihre Banking-App" style="display:block;width:180px;max-width:100%;height:auto;aspect-ratio:1/1;margin-top:12px;border:0;">`
      + `<p style="${PAYMENT_NOTE}">Die Zahlungsdaten können Sie mit Ihrer Banking-App übernehmen. Prüfen Sie die Angaben vor der Freigabe einer Überweisung.</p>`;
  return '<div style="margin-top:24px;padding:18px;border:1px solid #dfe7ec;border-radius:8px;">'
    + '<h2 style="margin:0 0 16px;font-size:18px;">Zahlungsdaten</h2>'
    + entries.map(([label, value], index) => paymentEntry(label, value, index === 0)).join('')
    + girocode
    + '</div>';
}

function mailDocument({ subject, text, senderName, header, footer, theme, logoSource, markSource, payment }) {
  const heading = escapeHtml(theme.headingColor);
  const textColour = escapeHtml(theme.textColor);
  const bodyStyle = `${payment ? WRAPPING : ''}margin:0;padding:0;background:#f4f7f9;`
    + `font-family:${escapeHtml(mailFontOptions[theme.font].stack)};color:${textColour};`;
  return '<!DOCTYPE html>\n<html lang="de">\n<head>\n<meta charset="utf-8">\n'
    + '<meta name="viewport" content="width=device-width, initial-scale=1">\n</head>\n'
    + `<body style="${bodyStyle}">\n`
    + `<table ${PRESENTATION_TABLE} style="width:100%;"><tr><td style="padding:28px 12px;">\n`
    + `<table ${PRESENTATION_TABLE} align="center" style="width:100%;max-width:580px;margin:0 auto;`
    + `background:${escapeHtml(theme.backgroundColor)};border:1px solid #dfe7ec;border-radius:12px;">\n`
    + headerRow({ senderName, header, logoSource, theme })
    + '<tr><td style="padding:28px;">'
    + `<h1 style="margin:0 0 20px;font-size:22px;line-height:1.35;color:${heading};">${escapeHtml(subject)}</h1>`
    + `<div style="font-size:15px;line-height:1.7;color:${textColour};">${withLineBreaks(escapeHtml(text))}</div>`
    + (payment ? paymentBlock(payment.data, payment.qrDataUrl) : '')
    + '</td></tr>\n'
    + (footer === ''
      ? ''
      : `<tr><td style="padding:16px 28px 20px;font-size:12px;line-height:1.7;color:${textColour};border-top:1px solid #dfe7ec;">${withLineBreaks(footer)}</td></tr>\n`)
    + '<tr><td style="padding:10px 28px;background:#f6faf8;font-family:Arial,sans-serif;font-size:12px;line-height:18px;color:#617387;border-radius:0 0 12px 12px;">'
    + `<img src="${escapeHtml(markSource)}" width="16" height="16" alt="Ordalo" style="width:16px;height:16px;position:relative;top:3px;margin-right:9px;border:0;">`
    + `Mit Ordalo gesendet · Nachricht von ${escapeHtml(senderName)}</td></tr>\n`
    + '</table>\n</td></tr></table>\n</body>\n</html>\n';
}

function renderMail(input, { preview }) {
  const mail = validatePracticeMail(withoutPaymentEnding(input));
  const { layout, header, footer } = renderMailLayout(mailLayoutOf(mail), mail.layoutValues);
  const payment = mail.invoicePayment === undefined
    ? null
    : { data: validateInvoicePayment(mail.invoicePayment), qrDataUrl: mail.invoicePaymentQrDataUrl ?? null };
  const logoSource = layout.practiceLogo !== '' && mail.practiceLogoCid === true && !preview
    ? 'cid:norvi-practice-logo'
    : layout.practiceLogo;
  const html = mailDocument({
    subject: mail.subject,
    text: mail.text,
    senderName: mail.senderName,
    header,
    footer,
    theme: layout.theme,
    logoSource,
    markSource: preview ? PRODUCT_MARK_DATA_URL : 'cid:norvi-logo',
    payment,
  });
  return {
    subject: mail.subject,
    text: payment ? `${mail.text}\n\n${invoicePaymentPlainText(payment.data)}` : mail.text,
    layout: mail.layout === undefined ? '' : layout,
    html,
  };
}

export function renderPracticeMail(input) {
  return renderMail(input, { preview: false });
}

// For a local preview: every image is carried as data, so the preview needs no attachment.
export function renderPracticeMailPreview(input) {
  return renderMail(input, { preview: true }).html;
}
