// The settings category "E-Mail" (#email-settings): how the practice's mails leave the practice
// server (the service's address or an own mail server), under which sender and reply address,
// and how the mail layout looks, with a live preview in a sandboxed frame. Sender and layout are
// saved independently: each save sends the other half as stored, and puts the user's unsaved
// edits of the other half back afterwards. The pure helpers touch no page, so node imports them.
import { button, element } from './dom-element.mjs';
import {
  PRACTICE_LOGO_UPLOAD_MAX_BYTES,
  canonicalPracticeLogo,
  defaultMailTheme,
  mailFontOptions,
  normalizePracticeLogo,
  praxisMailDomain,
  siteMailSender,
  validateMailTheme,
} from './email-core.mjs';
import { mountMailDelivery } from './email-delivery-ui.mjs';
import { mailPreviewDocument } from './message-mail-preview.mjs';
import { toDisplay, toWire } from './message-placeholders.mjs';
import { dismissNotification, notify } from './notifications.mjs';
import { mountPlaceholderChips } from './placeholder-chips.mjs';
import { practiceCapability, practiceCapabilityReason, practiceContextFor } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const PATH = '/v1/t2med/email-settings';
const COLOUR = /^#[0-9a-fA-F]{6}$/;
const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/webp'];
const MIN_CONTRAST = 4.5;

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string' && value !== '';

// ---- pure helpers -------------------------------------------------------------------------------

const layoutOf = ({ header, footer, siteId, practiceLogo, theme }) => ({ header, footer, siteId, practiceLogo, theme });

export function freshLayout() {
  return layoutOf({
    header: [
      '{{KV_GRUPPE}}',
      '{{ORT_NAME}}',
      '{{ORT_STRASSE}} {{ORT_HAUSNUMMER}}',
      '{{ORT_PLZ}} {{ORT_ORT}}',
      'Tel. {{ORT_TELEFON}} · {{ORT_EMAIL}}',
    ].join('\n'),
    footer: ['Mit freundlichen Grüßen', '{{ORT_NAME}}'].join('\n'),
    siteId: '',
    practiceLogo: '',
    theme: { ...defaultMailTheme },
  });
}

// The stored layout of a record: the first of `mailLayout` and `layout` that is an object.
const storedLayout = (record) => [record?.mailLayout, record?.layout].find(isPlainObject) ?? null;

function themeOrDefault(theme) {
  try {
    return validateMailTheme(theme);
  } catch {
    return { ...defaultMailTheme };
  }
}

// A stored logo that is no valid logo data URL counts as none, as a stored theme that does not
// validate counts as the default: the thumbnail would otherwise request its text as an address,
// and the preview could not render the layout at all.
export function applyLayout(record) {
  const stored = storedLayout(record) ?? {};
  const fresh = freshLayout();
  return layoutOf({
    header: typeof stored.header === 'string' ? stored.header : fresh.header,
    footer: typeof stored.footer === 'string' ? stored.footer : fresh.footer,
    siteId: [stored.siteId, stored.site_id].find((value) => typeof value === 'string') ?? '',
    practiceLogo: canonicalPracticeLogo(stored.practiceLogo ?? '') || '',
    theme: themeOrDefault(record?.emailTheme === true ? stored.theme : undefined),
  });
}

export function defaultSiteId(group, sites) {
  if (sites.some((site) => site.id === group?.billing_site_id)) return group.billing_site_id;
  return sites[0]?.id ?? '';
}

// Placeholder → the site's fields that may fill it, in order, and the word shown without one.
const SITE_VALUES = [
  ['ORT_NAME', ['name'], 'Behandlungsort'],
  ['ORT_STRASSE', ['street', 'postanschrift_strasse'], 'Straße'],
  ['ORT_HAUSNUMMER', ['house_number', 'houseNumber', 'postanschrift_hausnummer'], 'Hausnummer'],
  ['ORT_PLZ', ['postal_code', 'postalCode', 'postanschrift_plz'], 'PLZ'],
  ['ORT_ORT', ['city', 'postanschrift_ort'], 'Ort'],
  ['ORT_TELEFON', ['phone', 'telefon_nummer'], 'Telefon'],
  ['ORT_EMAIL', ['email'], 'E-Mail-Adresse'],
];

export function siteValue(site, group) {
  const values = { KV_GRUPPE: isText(group?.name) ? group.name : 'Ihre KV-Gruppe' };
  for (const [name, fields, fallback] of SITE_VALUES) {
    values[name] = fields.map((field) => site?.[field]).find(isText) ?? fallback;
  }
  return values;
}

function luminance(hex) {
  const channels = [1, 3, 5].map((at) => Number.parseInt(hex.slice(at, at + 2), 16) / 255)
    .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * channels[0] + 0.7152 * channels[1] + 0.0722 * channels[2];
}

function contrastRatio(one, other) {
  const [lighter, darker] = [luminance(one), luminance(other)].sort((a, b) => b - a);
  return (lighter + 0.05) / (darker + 0.05);
}

export function checkTheme(theme) {
  let normalised = null;
  try {
    normalised = validateMailTheme(theme);
  } catch {
    return {
      valid: false,
      theme: null,
      message: 'Bitte die markierten Farbwerte korrigieren. Die Vorschau zeigt den letzten gültigen Stand.',
    };
  }
  const heading = contrastRatio(normalised.headingColor, normalised.backgroundColor);
  const text = contrastRatio(normalised.textColor, normalised.backgroundColor);
  const valid = heading >= MIN_CONTRAST && text >= MIN_CONTRAST;
  const verdict = valid ? 'Kontrast ausreichend. '
    : 'Nicht gut lesbar: Mindestens 4,5:1 zum Mail-Hintergrund erforderlich. ';
  return {
    valid,
    theme: normalised,
    message: `${verdict}Überschriften/Praxisdaten: ${heading.toFixed(2)}:1 · Nachrichtentext: ${text.toFixed(2)}:1.`,
  };
}

// ---- texts ---------------------------------------------------------------------------------------

const TEXT = Object.freeze({
  unavailable: 'E-Mail-Einstellungen nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  reloaded: 'E-Mail-Einstellungen neu geladen.',
  replyRequired: 'Bitte die Antwortadresse Ihrer Praxis eintragen. Antworten auf Ordalo-Mails gehen an diese Adresse.',
  passwordLocal: 'SMTP-Passwort bitte direkt am Server über die lokale Verbindung hinterlegen.',
  notSaved: 'Nicht gespeichert. Felder und Verbindung prüfen; bei parallelen Änderungen neu laden.',
  addressUnchecked: 'Einstellungen gespeichert. Adressstatus konnte nicht geprüft werden; bitte neu laden.',
  logoRefused: 'Logo nicht übernommen. Erlaubt sind PNG, JPEG oder WebP bis 1 MiB.',
  themeHelp: 'Farben als # plus sechs Hex-Zeichen. Die Schrift gilt nur für die Mail.',
  themeOff: 'Eigene Farben und Schrift sind gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator. ' +
    'Kopf, Fuß, Logo und Betriebsstätte bleiben bearbeitbar.',
  previewBroken: 'Vorschau nicht verfügbar. Kopf, Fuß und Praxislogo prüfen.',
});

const LOGO_FAILURES = Object.freeze({
  practice_logo_too_large: 'Die Datei ist größer als 1 MiB.',
  practice_logo_compression_failed: 'Das Logo konnte nicht auf eine mailtaugliche Größe komprimiert werden.',
});

const PREVIEW_MAIL = Object.freeze({
  subject: 'Ihre Ordalo-Testmail',
  text: 'Diese Testmail bestätigt die technische Anbindung Ihrer Praxis.\n\nEs wurden keine Patientendaten versendet.\n' +
    'Bitte prüfen Sie auch den Spam-Ordner.',
});

const COLOUR_ROWS = [
  ['accentColor', 'Akzent'],
  ['headingColor', 'Überschriften & Praxisdaten'],
  ['textColor', 'Nachrichtentext'],
  ['backgroundColor', 'Mail-Hintergrund'],
];

// The sender fields in the order of the sender snapshot.
const SENDER_FIELDS = ['senderName', 'replyTo', 'prefix', 'host', 'username', 'fromAddress', 'password', 'port'];

// ---- building the panel --------------------------------------------------------------------------

function field(label, input, help) {
  const wrapper = element('label', 'ui-field email-field');
  const caption = element('span', 'email-field-label', label);
  wrapper.append(caption, input);
  if (help) wrapper.append(element('span', 'ui-supporting', help));
  return { wrapper, caption };
}

function input(id, type, maxLength, { required = false, pattern } = {}) {
  const node = element('input');
  node.id = id;
  node.type = type;
  node.maxLength = maxLength;
  node.autocomplete = type === 'password' ? 'new-password' : 'off';
  node.required = required;
  if (pattern) node.pattern = pattern;
  return node;
}


function routeButton(value, label, description, icon) {
  const node = button('', 'email-route', 'secondary');
  node.dataset.mailRoute = value;
  node.setAttribute('aria-pressed', 'false');
  if (typeof pageGlobals.heroicon() === 'function') node.append(pageGlobals.heroicon()(icon));
  const copy = element('span', 'email-route-copy');
  copy.append(element('strong', null, label), element('span', 'ui-supporting', description));
  node.append(copy);
  return node;
}

function buildSender(view) {
  const section = element('section', 'email-sender');
  const heading = element('h3', null, 'Absender und Versandweg');
  section.append(heading,
    element('p', 'ui-supporting', 'Ordalo-Adresse oder eigener Mailserver. Absender und Layout speichern Sie unabhängig voneinander.'));
  const routes = element('div', 'email-routes');
  routes.setAttribute('role', 'group');
  routes.setAttribute('aria-label', 'E-Mail-Versandweg');
  view.routes = [
    routeButton('norvi', 'Ordalo-Adresse', 'Einfacher Start über unsere Domain.', 'envelope'),
    routeButton('smtp', 'Eigener Mailserver', 'SMTP-Zugang Ihrer Praxis verwenden.', 'server-stack'),
  ];
  routes.append(...view.routes);

  view.senderName = input('email-sender-name', 'text', 80, { required: true });
  view.replyTo = input('email-reply-to', 'email', 254);
  const reply = field('', view.replyTo);
  view.replyCaption = reply.caption;
  view.prefix = input('email-prefix', 'text', 48, { required: true, pattern: '[a-z0-9][a-z0-9-]{1,46}[a-z0-9]' });
  view.prefixBlock = element('div', 'email-prefix-block');
  view.prefixBlock.id = 'email-prefix-block';
  view.prefixBlock.append(field('Wunschpräfix', view.prefix).wrapper,
    element('p', 'ui-supporting', `Neue Adressen enden auf @${praxisMailDomain}.`),
    element('p', 'ui-supporting', '3–48 Zeichen: Kleinbuchstaben, Ziffern und Bindestriche. Nach dem Speichern bieten wir ' +
      'die Registrierung an. Antworten gehen an die hinterlegte Praxisadresse; die Versandadresse ist kein Praxispostfach.'));

  view.host = input('email-smtp-host', 'text', 254, { required: true });
  view.port = element('select');
  view.port.id = 'email-smtp-port';
  for (const [value, label] of [['587', 'STARTTLS · Port 587'], ['465', 'TLS · Port 465']]) {
    const option = element('option', null, label);
    option.value = value;
    view.port.append(option);
  }
  view.username = input('email-smtp-username', 'text', 254, { required: true });
  view.fromAddress = input('email-smtp-from', 'email', 254, { required: true });
  view.password = input('email-smtp-password', 'password', 1024);
  view.passwordHelp = element('p', 'ui-supporting email-password-help');
  view.passwordHelp.id = 'email-password-help';
  view.passwordRemove = button('Gespeichertes Passwort entfernen', 'email-password-remove', 'text');
  view.smtpBlock = element('div', 'email-smtp-block');
  view.smtpBlock.id = 'email-smtp-block';
  view.smtpBlock.append(field('SMTP-Server', view.host).wrapper, field('Verschlüsselung', view.port).wrapper,
    field('SMTP-Benutzername', view.username).wrapper, field('Absender-E-Mail', view.fromAddress).wrapper,
    field('SMTP-Passwort', view.password).wrapper, view.passwordHelp, view.passwordRemove,
    element('p', 'ui-supporting', 'Der Ordalo Server verwendet TLS mit Zertifikatsprüfung. HTTPS schützt zusätzlich die ' +
      'Verbindung vom Arbeitsplatz zum Ordalo Server. Bei einer Änderung von Server, Port, Benutzername oder Absender ' +
      'bitte das Passwort erneut eingeben.'),
    element('p', 'ui-supporting', 'Das Passwort wird verschlüsselt auf dem Praxisserver gespeichert. Nach einem ' +
      'Serverwechsel erneut eingeben.'));

  view.senderSave = button('Absender speichern', 'email-sender-save', 'primary');
  view.senderActions = element('div', 'settings-save-actions email-sender-actions');
  view.senderActions.append(view.senderSave);
  section.append(routes,
    field('Absendername', view.senderName,
      'Für den Praxisversand gilt dieser Name. Beim Versand für eine Betriebsstätte gilt deren Name.').wrapper,
    reply.wrapper, view.prefixBlock, view.smtpBlock, view.senderActions);
  return section;
}

function editor(id, label, help) {
  const area = element('textarea', 'email-layout-text');
  area.id = id;
  area.rows = 6;
  area.maxLength = 2000;
  area.spellcheck = true;
  const wrapper = element('div', 'email-editor');
  const caption = element('label', 'email-field-label', label);
  caption.htmlFor = id;
  wrapper.append(caption, element('span', 'email-text-only', 'Nur Text'), element('p', 'ui-supporting', help), area);
  return { wrapper, area };
}

function buildTheme(view) {
  const set = element('fieldset', 'ui-fieldset email-theme');
  set.append(element('legend', null, 'Farben und Schrift'),
    element('p', 'ui-supporting', 'Gestalten Sie die Mail passend zu Ihrer Praxis. Änderungen erscheinen direkt in der ' +
      'Vorschau und werden mit „Layout speichern“ übernommen.'));
  view.themeHelp = element('p', 'ui-supporting email-theme-help');
  set.append(view.themeHelp);
  view.colours = COLOUR_ROWS.map(([key, label]) => {
    const row = element('div', 'email-colour-row');
    const picker = element('input');
    picker.type = 'color';
    picker.setAttribute('aria-label', `${label} (Farbwähler)`);
    const hex = input(`email-colour-${key}`, 'text', 7);
    hex.placeholder = '#123456';
    hex.spellcheck = false;
    const caption = element('label', 'email-field-label', label);
    caption.htmlFor = hex.id;
    const error = element('p', 'email-colour-error');
    error.hidden = true;
    row.append(caption, picker, hex, error);
    set.append(row);
    return { key, label, picker, hex, error };
  });
  view.font = element('select');
  view.font.id = 'email-font';
  for (const [value, { label }] of Object.entries(mailFontOptions)) {
    const option = element('option', null, label);
    option.value = value;
    view.font.append(option);
  }
  view.themeReset = button('Farben und Schrift zurücksetzen', 'email-theme-reset', 'text');
  view.contrast = element('p', 'email-contrast');
  view.contrast.id = 'email-contrast';
  view.contrast.setAttribute('role', 'status');
  set.append(field('Schrift in der Mail', view.font).wrapper, view.themeReset, view.contrast);
  return set;
}

function buildLogo(view) {
  const block = element('section', 'email-logo');
  view.logoFile = element('input');
  view.logoFile.type = 'file';
  view.logoFile.id = 'email-logo-file';
  view.logoFile.accept = LOGO_TYPES.join(',');
  view.logoFile.className = 'email-logo-file';
  view.logoChoose = element('label', 'email-logo-choose', 'Bild auswählen');
  view.logoChoose.htmlFor = view.logoFile.id;
  view.logoChoose.tabIndex = 0;
  view.logoChoose.setAttribute('role', 'button');
  view.logoChoose.dataset.uiVariant = 'secondary';
  view.logoThumb = element('img', 'email-logo-thumb');
  view.logoThumb.alt = 'Vorschau des Praxislogos';
  view.logoThumb.width = 40;
  view.logoThumb.height = 40;
  view.logoStatus = element('p', 'ui-supporting email-logo-status');
  view.logoStatus.id = 'email-logo-status';
  view.logoRemove = button('Logo entfernen', 'email-logo-remove', 'text');
  // The label opens the file choice like a button: by Enter and space too.
  view.logoChoose.addEventListener('keydown', (event) => {
    if ((event.key === 'Enter' || event.key === ' ') && !view.logoFile.disabled) {
      event.preventDefault();
      view.logoFile.click();
    }
  });
  const row = element('div', 'email-logo-row');
  row.append(view.logoChoose, view.logoFile, view.logoThumb, view.logoStatus, view.logoRemove);
  block.append(element('h4', null, 'Praxislogo im Kopf'),
    element('p', 'ui-supporting', 'Optional: PNG, JPEG oder WebP bis 1 MiB. Das Logo wird automatisch auf maximal 1200 ' +
      'Pixel und eine mailtaugliche Größe komprimiert.'),
    row,
    element('p', 'ui-supporting', 'Ihr Logo wird in der E-Mail-Vorlage gespeichert; der feste Ordalo-Hinweis bleibt erhalten.'));
  return block;
}

function buildLayout(view) {
  const section = element('section', 'email-layout');
  section.append(element('p', 'eyebrow', 'E-Mail-Layout'), element('h3', null, 'Kopf und Fuß selbst gestalten'),
    element('p', 'ui-supporting', 'Nur Text bleibt gut lesbar und sicher. Platzhalter werden beim Versand aus der ' +
      'ausgewählten Betriebsstätte gefüllt.'));
  const header = editor('email-layout-header', 'Kopf', 'Wird oberhalb des Nachrichtentextes angezeigt.');
  const footer = editor('email-layout-footer', 'Fuß', 'Wird unterhalb des Nachrichtentextes angezeigt.');
  view.header = header.area;
  view.footer = footer.area;
  view.headerChips = mountPlaceholderChips({ area: 'mailLayout', fields: [view.header] });
  view.footerChips = mountPlaceholderChips({ area: 'mailLayout', fields: [view.footer] });
  header.wrapper.append(view.headerChips.element);
  footer.wrapper.append(view.footerChips.element);

  view.site = element('select');
  view.site.id = 'email-site';
  const fresh = freshLayout();
  const standard = element('section', 'email-standard');
  view.layoutReset = button('Auf Standard zurücksetzen', 'email-layout-reset');
  standard.append(element('h4', null, 'Standardlayout'),
    element('pre', 'email-standard-text', `${toDisplay(fresh.header, 'mailLayout').text}\n\n${toDisplay(fresh.footer, 'mailLayout').text}`),
    element('p', 'ui-supporting', 'Der Standard verwendet alle verfügbaren Ortsdaten und lässt den festen Ordalo-Hinweis ' +
      'außerhalb des editierbaren Fußes.'),
    view.layoutReset);
  const fixed = element('p', 'ui-supporting email-fixed-note');
  fixed.append(element('strong', null, 'Fester Hinweis'),
    ' „Mit Ordalo gesendet“ wird immer ergänzt und kann nicht entfernt werden.');

  view.frame = element('iframe', 'email-preview-frame');
  view.frame.id = 'email-preview-frame';
  view.frame.setAttribute('sandbox', '');
  view.frame.title = 'Lokale Vorschau des E-Mail-Layouts';
  view.frame.referrerPolicy = 'no-referrer';
  const preview = element('section', 'email-preview');
  preview.append(element('h4', null, 'So erscheint das Layout'),
    element('p', 'ui-supporting', 'Ihre Änderungen erscheinen sofort. Die Vorschau bleibt lokal und lädt keine Inhalte aus dem Internet.'),
    view.frame);

  view.layoutSave = button('Layout speichern', 'email-layout-save', 'primary');
  view.layoutStatus = element('p', 'ui-supporting email-layout-status');
  view.layoutStatus.id = 'email-layout-status';
  view.layoutStatus.setAttribute('role', 'status');
  const actions = element('div', 'settings-save-actions');
  actions.append(view.layoutSave);
  view.layoutSection = section;
  section.append(header.wrapper, footer.wrapper, buildTheme(view), buildLogo(view),
    field('Betriebsstätte für Platzhalter', view.site,
      'Adresse, Telefon und E-Mail Ihrer Vorlage stammen von der ausgewählten Betriebsstätte.').wrapper,
    standard, fixed, preview, actions, view.layoutStatus);
  return section;
}

function buildPanel(root) {
  const view = {};
  view.readOnly = element('p', 'ui-notice email-readonly');
  view.readOnly.dataset.tone = 'info';
  view.readOnly.hidden = true;
  view.reload = button('Neu laden', 'email-reload');
  view.reload.id = 'email-settings-reload';
  view.reload.setAttribute('aria-label', 'E-Mail-Einstellungen neu laden');
  view.form = element('form', 'email-settings-form');
  view.form.id = 'email-settings-form';
  view.form.noValidate = true;
  view.test = button('Testmail senden', 'email-test-send', 'primary');
  view.test.id = 'email-test-send';
  view.test.title = 'Sendet eine echte Mail ohne Patientendaten.';
  const testBlock = element('section', 'email-test');
  const testRow = element('div', 'email-test-row');
  testRow.append(view.test);
  testBlock.append(element('h3', null, 'Testmail'), testRow);
  view.form.append(buildSender(view), buildLayout(view), testBlock);
  const top = element('div', 'email-top');
  top.append(view.readOnly, view.reload);
  root.append(top, view.form, element('p', 'ui-supporting', 'Testmails werden erst nach Ihrer Bestätigung gesendet.'));
  return view;
}

// ---- showing the layout and its preview ----------------------------------------------------------

function siteOptions(api, record, sites) {
  const options = sites.map((site) => {
    const name = isText(site.name) ? site.name : 'Betriebsstätte';
    const bsnr = site.bsnr ?? (practiceContextFor(api).siteRequired ? record?.bsnr : undefined);
    const option = element('option', null, isText(bsnr) ? `${name} · BSNR\u00a0${bsnr}` : name);
    option.value = site.id;
    return option;
  });
  if (options.length === 0) {
    const none = element('option', null, 'Keine verfügbaren Betriebsstätten vom Server geladen');
    none.value = '';
    none.disabled = true;
    options.push(none);
  }
  return options;
}

// Without a draft the fields show the fresh layout.
function showLayoutFields(view, draft) {
  const layout = draft ?? freshLayout();
  view.header.value = toDisplay(layout.header, 'mailLayout').text;
  view.footer.value = toDisplay(layout.footer, 'mailLayout').text;
  for (const colour of view.colours) colour.hex.value = layout.theme[colour.key] ?? '';
  view.font.value = layout.theme.font;
  view.site.value = layout.siteId;
  view.logoFile.value = '';
}

function markColours(colours) {
  for (const colour of colours) {
    const valid = COLOUR.test(colour.hex.value);
    colour.hex.setAttribute('aria-invalid', String(!valid));
    colour.error.hidden = valid;
    colour.error.textContent = valid ? '' : `${colour.label}: Bitte # und sechs Hex-Zeichen (0–9, A–F) eingeben.`;
    // Only a changed value is written: an engine may announce every write as an edit.
    if (valid && colour.picker.value !== colour.hex.value.toLowerCase()) colour.picker.value = colour.hex.value.toLowerCase();
  }
}

// The theme's help line, the marked colour fields and the contrast verdict of the theme check.
function showThemeCheck(view, check, { editable, loaded }) {
  view.themeHelp.textContent = editable ? TEXT.themeHelp : TEXT.themeOff;
  markColours(view.colours);
  view.contrast.hidden = !editable || !loaded;
  view.contrast.textContent = editable ? check.message : '';
  view.contrast.toggleAttribute('data-invalid', editable && !check.valid);
}

function previewSender(api, view, record) {
  if (practiceContextFor(api).siteRequired) return siteMailSender(record?.site?.name);
  return view.senderName.value.trim() || view.prefix.value.trim() || 'Ihre Praxis';
}

// A new document reloads the frame, so the same one is not set again.
function setDocument(frame, html) {
  if (frame.srcdoc !== html) frame.srcdoc = html;
}

function showPreview(view, api, { record, draft, group, sites, check, editable }) {
  if (record === null) {
    setDocument(view.frame, '');
    return;
  }
  if (editable && !check.valid && check.theme === null) return;
  const senderName = previewSender(api, view, record);
  if (senderName === '') {
    setDocument(view.frame, '');
    return;
  }
  const site = sites.find((candidate) => candidate.id === draft.siteId) ??
    sites.find((candidate) => candidate.id === defaultSiteId(group, sites));
  try {
    // A frame of a fixed height: it keeps its scroll bars.
    setDocument(view.frame, mailPreviewDocument({
      ...PREVIEW_MAIL,
      senderName,
      layout: { ...draft, theme: editable ? check.theme : themeOrDefault(undefined) },
      layoutValues: siteValue(site, group),
    }, { scrolls: true }));
  } catch {
    view.contrast.hidden = false;
    view.contrast.textContent = TEXT.previewBroken;
  }
}

// ---- showing the controls ------------------------------------------------------------------------

function showAccess(view, capability) {
  const reason = capability.state === 'available' ? '' : practiceCapabilityReason(capability, 'E-Mail-Einstellungen');
  view.readOnly.textContent = reason;
  view.readOnly.hidden = reason === '';
  if (capability.state !== 'available') view.form.dataset.readonly = 'true';
  else delete view.form.dataset.readonly;
}

// `off` locks every field; `themeOff` also holds while the server offers no own colours and font.
function disableFields(view, { off, themeOff, noSites }) {
  for (const node of [view.senderName, view.replyTo, view.prefix, view.host, view.port, view.username,
    view.fromAddress, view.password, view.passwordRemove, view.header, view.footer, view.site, view.layoutReset,
    view.logoRemove, ...view.routes]) {
    node.disabled = off;
  }
  for (const node of [view.font, view.themeReset, ...view.colours.flatMap((colour) => [colour.hex, colour.picker])]) {
    node.disabled = themeOff;
  }
  view.site.disabled = off || noSites;
  view.headerChips.setDisabled(off);
  view.footerChips.setDisabled(off);
}

function showLogo(view, logo, { off, busy }) {
  view.logoFile.disabled = off || busy;
  view.logoChoose.setAttribute('aria-disabled', String(view.logoFile.disabled));
  view.logoChoose.setAttribute('aria-busy', String(busy));
  view.logoRemove.disabled = off || !logo;
  view.logoThumb.hidden = logo === '';
  if (logo === '') view.logoThumb.removeAttribute('src');
  else if (view.logoThumb.getAttribute('src') !== logo) view.logoThumb.src = logo;
  view.logoStatus.textContent = logo === '' ? 'Noch kein Praxislogo ausgewählt.' : 'Praxislogo ausgewählt.';
}

function passwordHelpText(removePassword, hasPassword) {
  if (removePassword) return 'Das gespeicherte Passwort wird beim Speichern entfernt.';
  return hasPassword ? 'Passwort gespeichert. Leer lassen, um es unverändert zu behalten.'
    : 'Noch kein SMTP-Passwort gespeichert.';
}

// The pressed route shows its own block; only a stored password on the own mail server can be removed.
function showRoute(view, route, { hasPassword, removePassword }) {
  for (const node of view.routes) node.setAttribute('aria-pressed', String(node.dataset.mailRoute === route));
  view.prefixBlock.hidden = route !== 'norvi';
  view.smtpBlock.hidden = route !== 'smtp';
  view.replyCaption.textContent = route === 'norvi' ? 'Antwortadresse Ihrer Praxis' : 'Antwortadresse Ihrer Praxis (optional)';
  view.passwordHelp.textContent = passwordHelpText(removePassword, hasPassword);
  view.passwordRemove.hidden = !(route === 'smtp' && hasPassword);
  view.passwordRemove.textContent = removePassword ? 'Entfernen zurücknehmen' : 'Gespeichertes Passwort entfernen';
}

function setBusyLabel(node, running, label) {
  node.textContent = running ? 'Wird gespeichert …' : label;
  node.setAttribute('aria-busy', String(running));
}

function layoutStatusText({ loaded, saving, layoutChanged }) {
  if (!loaded) return 'Layout nicht geladen.';
  if (saving !== null) return 'Einstellungen werden gespeichert …';
  return layoutChanged ? 'Ungespeicherte Layoutänderungen.' : 'Layout gespeichert.';
}

// While a half saves, its button says so and the layout's status line tells of the saving.
function showSaving(view, state) {
  setBusyLabel(view.senderSave, state.saving === 'sender', 'Absender speichern');
  setBusyLabel(view.layoutSave, state.saving === 'layout', 'Layout speichern');
  view.layoutStatus.textContent = layoutStatusText(state);
}

// The site of the draft does not count: the standard layout holds for any site.
function showLayoutReset(reset, draft) {
  const standard = draft !== null && JSON.stringify({ ...draft, siteId: '' }) === JSON.stringify(freshLayout());
  reset.toggleAttribute('data-standard', standard);
  reset.title = standard ? 'Das Standardlayout ist bereits aktiv'
    : 'Kopf, Fuß, Logo, Farben und Schrift auf Standard zurücksetzen';
}

// ---- reading and saving --------------------------------------------------------------------------

const refusal = (code) => new Error(code);

function text(value) {
  return typeof value === 'string' ? value : '';
}

function clearSenderFields(view) {
  for (const name of SENDER_FIELDS) view[name].value = name === 'port' ? '587' : '';
}

function showSenderValues(view, values) {
  SENDER_FIELDS.forEach((name, at) => {
    view[name].value = values[at];
  });
}

// The password is never read back: its field starts empty.
function showSender(view, answer) {
  const smtp = isPlainObject(answer.smtp) ? answer.smtp : {};
  view.senderName.value = text(answer.senderName);
  view.replyTo.value = text(answer.replyTo);
  view.prefix.value = text(answer.prefix);
  view.host.value = text(smtp.host);
  view.username.value = text(smtp.username);
  view.fromAddress.value = text(smtp.fromAddress);
  view.port.value = smtp.port === 465 ? '465' : '587';
  view.password.value = '';
}

// A workspace of several sites reads no practice; a failed read counts as none.
const readPractice = (api, context) => (context.siteRequired ? Promise.resolve(null)
  : api.request('/v1/t2med/practice').catch(() => null));

function scopedPractice(api, answer, context, actor) {
  const site = answer?.site;
  if (answer?.bsnr !== context.bsnr || !isPlainObject(site) || site.id !== context.site?.id ||
      practiceContextFor(api).site?.id !== site.id) {
    throw refusal('email_site_scope_invalid');
  }
  return { group: { id: actor.groupId, name: text(site.practiceName), site_ids: [site.id] }, sites: [site] };
}

function practiceSites(practice, actor) {
  const found = (Array.isArray(practice?.groups) ? practice.groups : []).find((entry) => entry?.id === actor.groupId) ?? null;
  const allowed = Array.isArray(found?.site_ids) ? found.site_ids : [];
  const list = (Array.isArray(practice?.sites) ? practice.sites : []).filter((site) => allowed.includes(site?.id));
  return { group: found, sites: list };
}

function confirmReload() {
  return pageGlobals.dialogs().confirm({
    title: 'Einstellungen neu laden?',
    message: 'Nicht gespeicherte Änderungen werden verworfen.',
    confirmLabel: 'Neu laden',
  });
}

function layoutBody(layout, editable) {
  const body = { header: layout.header, footer: layout.footer, siteId: layout.siteId, practiceLogo: layout.practiceLogo || '' };
  if (editable) body.theme = validateMailTheme(layout.theme);
  return body;
}

function storedLayoutBody({ record, group, sites, editable }) {
  const stored = storedLayout(record);
  const body = stored ? structuredClone(stored)
    : { ...freshLayout(), siteId: defaultSiteId(group, sites), practiceLogo: '' };
  if (!editable) delete body.theme;
  return body;
}

// The record to save: the half being saved from the form or the draft, the other half as stored.
function saveBody(kind, view, { record, route, removePassword, layoutKey, draft, group, sites, editable }) {
  const smtp = route === 'norvi' ? record.smtp : {
    host: view.host.value.trim(),
    port: Number(view.port.value),
    username: view.username.value.trim(),
    fromAddress: view.fromAddress.value.trim(),
  };
  const body = {
    version: record.version,
    mode: route,
    prefix: route === 'norvi' ? view.prefix.value : record.prefix,
    senderName: view.senderName.value.trim(),
    replyTo: view.replyTo.value.trim(),
    smtp,
    password: kind === 'sender' && route === 'smtp' ? view.password.value : '',
  };
  if (kind === 'sender' && route === 'smtp' && removePassword) body.clearPassword = true;
  if (kind === 'layout') {
    Object.assign(body, {
      mode: record.mode, prefix: record.prefix, senderName: record.senderName, replyTo: record.replyTo, smtp: record.smtp,
    });
  }
  body[layoutKey] = kind === 'layout' ? layoutBody(draft, editable) : storedLayoutBody({ record, group, sites, editable });
  return body;
}

function saveFailureText(error) {
  const message = String(error?.message ?? error);
  return message.includes('SMTP-Passwort bitte direkt am Server') ? TEXT.passwordLocal : TEXT.notSaved;
}

function announceSaved(kind, remains) {
  return pageGlobals.dialogs().saved({
    title: kind === 'layout' ? 'E-Mail-Layout gespeichert' : 'E-Mail-Absender gespeichert',
    message: kind === 'layout' ? 'Das E-Mail-Layout wurde gespeichert.' : 'Absender und Versandweg wurden gespeichert.',
    detail: remains ? 'Ihre weiteren ungespeicherten Änderungen bleiben erhalten.' : 'Speichern versendet keine Nachricht.',
  });
}

// The form never submits: Enter in a layout field saves the layout, the buttons save or reload.
function wireSaving(view, { save, reload }) {
  view.form.addEventListener('submit', (event) => event.preventDefault());
  view.layoutSection.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' && event.target instanceof HTMLInputElement && event.target.type !== 'file') {
      event.preventDefault();
      save('layout');
    }
  });
  view.senderSave.addEventListener('click', () => save('sender'));
  view.layoutSave.addEventListener('click', () => save('layout'));
  view.reload.addEventListener('click', () => reload());
}

// ---- the logo ------------------------------------------------------------------------------------

const chosenSiteId = (api) => practiceContextFor(api).site?.id ?? null;

function logoReadyText(logo) {
  const bytes = atob(logo.slice(logo.indexOf(',') + 1)).length;
  return `Praxislogo optimiert (${Math.round(bytes / 1024)} KiB). Bitte speichern.`;
}

const logoFailureText = (error) => LOGO_FAILURES[error?.message] ??
  'Das Logo konnte nicht verarbeitet werden. Bitte PNG, JPEG oder WebP verwenden.';

// ---- controls that hand on a choice or write the draft -------------------------------------------

function wireRoutes(routes, choose) {
  for (const node of routes) {
    node.addEventListener('click', () => {
      if (!node.disabled) choose(node.dataset.mailRoute);
    });
  }
}

// Each writes the draft the mount holds now; the form's own listener then refreshes the preview.
function wireDraftFields(view, currentDraft) {
  for (const [area, key] of [[view.header, 'header'], [view.footer, 'footer']]) {
    area.addEventListener('input', () => {
      const draft = currentDraft();
      if (!draft) return;
      draft[key] = toWire(area.value, 'mailLayout').text;
    });
  }
  for (const colour of view.colours) {
    colour.hex.addEventListener('input', () => {
      const draft = currentDraft();
      if (!draft) return;
      draft.theme[colour.key] = colour.hex.value;
    });
    colour.picker.addEventListener('input', () => {
      const draft = currentDraft();
      if (!draft) return;
      colour.hex.value = colour.picker.value;
      draft.theme[colour.key] = colour.picker.value;
    });
  }
  view.font.addEventListener('change', () => {
    const draft = currentDraft();
    if (!draft) return;
    draft.theme.font = view.font.value;
  });
  view.site.addEventListener('change', () => {
    const draft = currentDraft();
    if (!draft) return;
    draft.siteId = view.site.value;
  });
}

// ---- the panel -----------------------------------------------------------------------------------

export function mountEmailSettings({ root, api }) {
  const view = buildPanel(root);
  const setStatus = (message, type) => notify({ id: 'email', message, type });
  let record = null;
  let generation = 0;
  let route = 'norvi';
  let group = null;
  let sites = [];
  let draft = null;
  let layoutKey = 'layout';
  let removePassword = false;
  let saving = null;
  let layoutSnapshot = '';
  let senderSnapshot = '';
  let logoJob = null;
  let lastCheck = checkTheme(undefined);

  const capability = () => practiceCapability(api, 'email');
  const readOnly = () => capability().state !== 'available';
  const themeEditable = () => record?.emailTheme === true;
  const locked = () => saving !== null || record === null || readOnly();

  const senderValues = () => SENDER_FIELDS.map((name) => view[name].value);
  const senderState = (state = { route, removePassword, values: senderValues() }) =>
    JSON.stringify([state.route, state.removePassword, ...state.values]);
  const layoutChanged = () => draft !== null && JSON.stringify(draft) !== layoutSnapshot;
  const senderChanged = () => record !== null && senderState() !== senderSnapshot;

  // ---- drawing: the sites, the preview and the controls

  function syncSites() {
    view.site.replaceChildren(...siteOptions(api, record, sites));
    if (draft && !sites.some((site) => site.id === draft.siteId)) draft.siteId = defaultSiteId(group, sites);
    view.site.value = draft?.siteId ?? '';
  }

  function updatePreview() {
    const editable = themeEditable();
    lastCheck = checkTheme(draft?.theme);
    showThemeCheck(view, lastCheck, { editable, loaded: record !== null });
    showPreview(view, api, { record, draft, group, sites, check: lastCheck, editable });
    render();
  }

  function render() {
    showAccess(view, capability());
    const off = locked();
    disableFields(view, { off, themeOff: off || !themeEditable(), noSites: sites.length === 0 });
    showLogo(view, draft?.practiceLogo ?? '', { off, busy: logoJob !== null });
    showRoute(view, route, { hasPassword: record?.hasPassword === true, removePassword });

    view.senderSave.disabled = off || !senderChanged();
    view.layoutSave.disabled = off || !layoutChanged() || (themeEditable() && !lastCheck.valid);
    showSaving(view, { saving, loaded: record !== null, layoutChanged: layoutChanged() });
    view.reload.disabled = saving !== null || !api.actor?.groupId;
    showLayoutReset(view.layoutReset, draft);
  }

  // ---- load

  function forget() {
    record = null;
    group = null;
    sites = [];
    draft = null;
    layoutKey = 'layout';
    removePassword = false;
    logoJob = null;
    route = 'norvi';
    clearSenderFields(view);
    showLayoutFields(view, draft);
    syncSites();
    updatePreview();
  }

  function takeSnapshots() {
    layoutSnapshot = JSON.stringify(draft);
    senderSnapshot = senderState();
  }

  // Applies a record read or saved: route, sender fields, layout draft, snapshots.
  function fill(answer) {
    record = answer;
    route = answer.mode === 'smtp' ? 'smtp' : 'norvi';
    layoutKey = Object.hasOwn(answer, 'mailLayout') ? 'mailLayout' : 'layout';
    showSender(view, answer);
    removePassword = false;
    draft = applyLayout(answer);
    syncSites();
    showLayoutFields(view, draft);
    takeSnapshots();
    updatePreview();
    view.form.dispatchEvent(new CustomEvent('mail-settings-loaded', { detail: answer }));
  }

  async function load({ manual = false } = {}) {
    generation += 1;
    const number = generation;
    forget();
    const actor = api.actor;
    if (!actor?.groupId || api.native !== true || document.getElementById('settings-tab-email')?.hidden) return;
    // Without the feature (a workspace of several sites before one is chosen, for one) the panel
    // shows the reason and asks nothing: an answer for no site would only read as a failure.
    if (capability().state === 'unavailable') {
      render();
      return;
    }
    const context = practiceContextFor(api);
    const practiceRead = readPractice(api, context);
    try {
      const answer = await api.request(PATH);
      const practice = await practiceRead;
      if (number !== generation || api.actor !== actor) return;
      if (!isPlainObject(answer)) throw refusal('email_settings_invalid');
      ({ group, sites } = context.siteRequired ? scopedPractice(api, answer, context, actor) : practiceSites(practice, actor));
      fill(answer);
      if (manual) setStatus(TEXT.reloaded, 'success');
    } catch {
      if (number !== generation || api.actor !== actor) return;
      forget();
      setStatus(TEXT.unavailable, 'error');
    }
  }

  async function reload() {
    if (view.reload.disabled) return;
    if (record !== null && !(await confirmReload())) return;
    await load({ manual: true });
  }

  // ---- save

  function restoreSender(captured) {
    route = captured.route;
    removePassword = captured.removePassword;
    showSenderValues(view, captured.values);
  }

  async function save(kind) {
    const trigger = kind === 'layout' ? view.layoutSave : view.senderSave;
    if (saving !== null || record === null || readOnly() || trigger.disabled) return;
    if (kind === 'sender' && route === 'norvi' && view.replyTo.value.trim() === '') {
      setStatus(TEXT.replyRequired, 'error');
      view.replyTo.focus();
      return;
    }
    if (kind === 'layout' && themeEditable()) {
      const check = checkTheme(draft.theme);
      if (!check.valid) {
        updatePreview();
        setStatus(check.message, 'error');
        return;
      }
      draft.theme = check.theme;
    }
    const captured = {
      layout: structuredClone(draft), route, values: senderValues(), removePassword, generation, actor: api.actor,
    };
    const current = () => captured.generation === generation && captured.actor === api.actor;
    const body = saveBody(kind, view, { record, route, removePassword, layoutKey, draft, group, sites, editable: themeEditable() });
    saving = kind;
    render();
    setStatus(kind === 'layout' ? 'Layout wird gespeichert …' : 'Absender wird gespeichert …', 'loading');
    let remains = false;
    let saved = false;
    try {
      const answer = await api.request(PATH, body);
      if (!current()) return;
      if (!isPlainObject(answer)) throw refusal('email_settings_invalid');
      fill(answer);
      if (kind === 'sender') {
        draft = captured.layout;
        syncSites();
        showLayoutFields(view, draft);
        remains = layoutChanged();
      } else {
        remains = senderState(captured) !== senderSnapshot;
        restoreSender(captured);
      }
      saving = null;
      updatePreview();
      if (remains) view.form.dispatchEvent(new Event('input'));
      dismissNotification('email');
      saved = true;
    } catch (error) {
      if (!current()) return;
      view.password.value = '';
      setStatus(saveFailureText(error), 'error');
    } finally {
      body.password = '';
      if (current()) {
        saving = null;
        render();
      }
    }
    if (!saved || !current()) return;
    if (!trigger.disabled && !trigger.hidden) trigger.focus();
    await announceSaved(kind, remains);
    if (kind !== 'sender' || !current()) return;
    try {
      await delivery.afterSave();
    } catch {
      setStatus(TEXT.addressUnchecked, 'warning');
    }
  }

  // ---- logo

  async function uploadLogo(file) {
    if (!file || saving !== null || record === null || readOnly() || logoJob !== null) return;
    if (!LOGO_TYPES.includes(file.type) || file.size > PRACTICE_LOGO_UPLOAD_MAX_BYTES) {
      view.logoFile.value = '';
      setStatus(TEXT.logoRefused, 'error');
      return;
    }
    const job = { generation, actor: api.actor, site: chosenSiteId(api), draft };
    logoJob = job;
    render();
    setStatus('Praxislogo wird für den Mailversand optimiert …', 'loading');
    // A job whose panel, actor, site or draft moved on is dropped without a word.
    const current = () => logoJob === job && job.generation === generation && job.actor === api.actor &&
      job.site === chosenSiteId(api) && job.draft === draft;
    try {
      const logo = await normalizePracticeLogo(file);
      if (!current() || readOnly()) return;
      draft.practiceLogo = logo;
      updatePreview();
      setStatus(logoReadyText(logo), 'info');
    } catch (error) {
      if (!current()) return;
      view.logoFile.value = '';
      setStatus(logoFailureText(error), 'error');
    } finally {
      if (logoJob === job) {
        logoJob = null;
        render();
      }
    }
  }

  // ---- events

  wireDraftFields(view, () => draft);
  view.themeReset.addEventListener('click', () => {
    if (!draft || !themeEditable()) return;
    draft.theme = { ...defaultMailTheme };
    showLayoutFields(view, draft);
    updatePreview();
    view.form.dispatchEvent(new Event('input'));
  });
  view.layoutReset.addEventListener('click', () => {
    if (!draft) return;
    draft = { ...freshLayout(), siteId: defaultSiteId(group, sites) };
    showLayoutFields(view, draft);
    updatePreview();
    view.form.dispatchEvent(new Event('input'));
    setStatus('Standardlayout wiederhergestellt. Bitte speichern.', 'info');
  });
  view.logoFile.addEventListener('change', () => uploadLogo(view.logoFile.files?.[0]));
  view.logoRemove.addEventListener('click', () => {
    if (!draft) return;
    draft.practiceLogo = '';
    view.logoFile.value = '';
    updatePreview();
    setStatus('Praxislogo entfernt. Bitte speichern.', 'info');
  });

  wireRoutes(view.routes, (chosen) => {
    route = chosen;
    updatePreview();
  });
  view.password.addEventListener('input', () => {
    removePassword = false;
  });
  view.passwordRemove.addEventListener('click', () => {
    removePassword = !removePassword;
    view.password.value = '';
    view.form.dispatchEvent(new Event('input'));
  });
  // Every edit moves the draft or the sender state, and the sender name shows in the preview.
  view.form.addEventListener('input', () => updatePreview());
  view.form.addEventListener('change', () => updatePreview());
  wireSaving(view, { save, reload });

  const delivery = mountMailDelivery({
    api, form: view.form, test: view.test, setStatus, actions: view.senderActions, managedPanel: view.prefixBlock,
  });

  pageGlobals.drafts()?.register('email', () => saving !== null || (record !== null && (layoutChanged() || senderChanged())));
  api.onConnection?.(() => {
    generation += 1;
    saving = null;
    forget();
    dismissNotification('email');
  });
  forget();
  return { load, reload };
}

mountView(['email-settings'], (root, api) => {
  const panel = mountEmailSettings({ root, api });
  Promise.resolve(api.ready).then(() => panel.load(), () => {});
});
