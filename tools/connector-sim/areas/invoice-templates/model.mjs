// The invoice templates a practice keeps on the server: one mail template per document type and
// the SMS that carries a protected PDF's password, kept for the practice as a whole and for each
// of its sites, each scope with its own version. Each read carries what the client needs to
// preview them: the practice's layout and its values, the text the server adds about opening the
// protected PDF, a signature, and sample payment data with a real Girocode.
import { TestInputError } from '../../fault-boundary.mjs';
import { DOCUMENT_LABELS } from '../invoices/document-types.mjs';
import { girocodeDataUrl } from './girocode.mjs';
import { mailTemplatesAccepted, smsTemplateAccepted, worstCaseParts } from './rules.mjs';

// The server's own defaults, written as the server keeps them.
const DEFAULT_TEMPLATES = Object.entries(DOCUMENT_LABELS).map(([documentType, label]) => ({
  documentType,
  subject: documentType === 'invoice' ? 'Ihre Rechnung {{rechnungsnummer}}' : `${label} zu Ihrer Rechnung {{rechnungsnummer}}`,
  text: `Guten Tag {{empfaenger}},\n\nanbei erhalten Sie ${documentType === 'invoice' ? 'Ihre Rechnung' : `die ${label} zu Ihrer Rechnung`} {{rechnungsnummer}}.`,
}));
const DEFAULT_SMS = '{{praxis}}: Passwort für {{dokumentart}} {{rechnungsnummer}}: {{passwort}}';

const LAYOUT_HEADER = '{{KV_GRUPPE}}\n{{ORT_NAME}}\n{{ORT_STRASSE}} {{ORT_HAUSNUMMER}}\n{{ORT_PLZ}} {{ORT_ORT}}\nTel. {{ORT_TELEFON}} · {{ORT_EMAIL}}';
const LAYOUT_FOOTER = 'Mit freundlichen Grüßen\n{{ORT_NAME}}';
const THEME = { accentColor: '#c9f0df', headingColor: '#0b2d5b', textColor: '#143252', backgroundColor: '#ffffff', font: 'arial' };

const instructions = (label) => `Die ${label} ist als PDF angehängt und mit einem Passwort geschützt. `
  + 'Das Passwort erhalten Sie per SMS an Ihre hinterlegte Mobilnummer.';

function fault(message) {
  throw new TestInputError(`scenario: ${message}`);
}

const scopeKey = (groupId, siteId) => JSON.stringify([groupId, siteId ?? null]);

// scenario.invoiceTemplates: {groupId: {available?, smsTemplateAvailable?, smsSender?, signature?,
// payment? (sample payment data, or null for none), templates?, sms?}}; every practice not named
// gets the defaults. The templates and SMS seed the practice and each of its sites alike.
function practiceSettings(given, practice) {
  const settings = {
    available: given?.available ?? true,
    smsTemplateAvailable: given?.smsTemplateAvailable ?? true,
    smsSender: given?.smsSender ?? null,
    signature: given?.signature ?? 'Ihr Praxisteam',
    payment: given?.payment === undefined ? {
      payee: practice.name.slice(0, 70),
      iban: 'DE89370400440532013000',
      bic: 'COBADEFFXXX',
      amountEuro: '125.50',
      remittance: 'Rechnung BEISPIEL-2026-0042',
    } : given.payment,
  };
  const templates = given?.templates ?? DEFAULT_TEMPLATES;
  const sms = given?.sms ?? DEFAULT_SMS;
  if (!mailTemplatesAccepted(templates) || !smsTemplateAccepted(sms)) {
    fault(`invoiceTemplates of ${practice.id} holds an invalid template`);
  }
  // A document without an amount carries no Girocode.
  const qrDataUrl = settings.payment === null || settings.payment.amountEuro === null ? null : girocodeDataUrl(settings.payment);
  return { ...settings, qrDataUrl, templates, sms };
}

export function createInvoiceTemplates(scenario, { practices, smsSettings }) {
  const settingsOf = new Map();
  const scopes = new Map();
  // Saves that answer the version they were sent with and store nothing.
  let unconfirmedSaves = 0;

  function settings(groupId) {
    if (!settingsOf.has(groupId)) {
      const practice = practices.practice(groupId);
      settingsOf.set(groupId, practiceSettings(scenario.invoiceTemplates?.[groupId], practice));
    }
    return settingsOf.get(groupId);
  }

  for (const groupId of Object.keys(scenario.invoiceTemplates ?? {})) {
    if (!practices.practice(groupId)) fault(`invoiceTemplates names unknown practice ${groupId}`);
    settings(groupId);
  }

  function scope(groupId, siteId) {
    const key = scopeKey(groupId, siteId);
    if (!scopes.has(key)) {
      const { templates, sms } = settings(groupId);
      scopes.set(key, { version: 0, templates: templates.map((entry) => ({ ...entry })), sms });
    }
    return scopes.get(key);
  }

  // The practice's SMS sender name; without one, its name as a sender would carry it.
  function smsSenderOf(groupId, siteId) {
    const given = settings(groupId).smsSender;
    if (given) return given;
    const stored = smsSettings.sender({ groupId, siteId }).name;
    return stored || practices.practice(groupId).name.replace(/[^A-Za-z0-9]/gu, '').slice(0, 11) || 'Praxis';
  }

  function layoutValues(groupId, siteId) {
    const practice = practices.practice(groupId);
    const site = (siteId && practices.site(groupId, siteId)) || practice.sites[0];
    return {
      KV_GRUPPE: practice.name,
      ORT_NAME: site?.name ?? practice.name,
      // The site's own address data; what T2med does not hold stays empty.
      ORT_STRASSE: site?.address.street ?? '',
      ORT_HAUSNUMMER: site?.address.houseNumber ?? '',
      ORT_PLZ: site?.address.postalCode ?? '',
      ORT_ORT: site?.address.city ?? '',
      ORT_TELEFON: site?.phone ?? '',
      ORT_EMAIL: site?.address.email ?? '',
    };
  }

  function documentOf(groupId, siteId) {
    const given = settings(groupId);
    if (!given.available) return { available: false };
    const held = scope(groupId, siteId);
    const practice = practices.practice(groupId);
    const preview = {
      senderName: practice.name,
      instructionsByType: Object.fromEntries(Object.entries(DOCUMENT_LABELS).map(([type, label]) => [type, instructions(label)])),
      signature: given.signature,
      layout: { siteId: siteId ?? '', practiceLogo: '', header: LAYOUT_HEADER, footer: LAYOUT_FOOTER, theme: { ...THEME } },
      layoutValues: layoutValues(groupId, siteId),
      ...(given.payment === null ? {} : { invoicePayment: { ...given.payment }, invoicePaymentQrDataUrl: given.qrDataUrl }),
    };
    return {
      available: true,
      version: held.version,
      practiceName: practice.name,
      templates: held.templates.map((entry) => ({ ...entry })),
      smsTemplateAvailable: given.smsTemplateAvailable,
      ...(given.smsTemplateAvailable ? { sms: held.sms, smsDefault: DEFAULT_SMS, smsSender: smsSenderOf(groupId, siteId) } : {}),
      preview,
    };
  }

  // {document} when stored (or answered unconfirmed), {conflict}, {invalid} or {unavailable}.
  function write(groupId, siteId, { version, templates, sms }) {
    const given = settings(groupId);
    if (!given.available) return { unavailable: true };
    const held = scope(groupId, siteId);
    const checked = mailTemplatesAccepted(templates);
    const storedSms = sms === undefined ? held.sms : smsTemplateAccepted(sms);
    if (!checked || storedSms === null) return { invalid: true };
    if (sms !== undefined && (!given.smsTemplateAvailable || worstCaseParts(storedSms, smsSenderOf(groupId, siteId)) !== 1)) {
      return { invalid: true };
    }
    if (held.version !== version) return { conflict: true };
    if (unconfirmedSaves > 0) {
      unconfirmedSaves -= 1;
      return { document: documentOf(groupId, siteId) };
    }
    held.version += 1;
    held.templates = checked;
    held.sms = storedSms;
    return { document: documentOf(groupId, siteId) };
  }

  return {
    read: documentOf,
    write,
    // The next `count` saves are answered with the stored document, its version unchanged.
    answerUnconfirmed(count = 1) {
      unconfirmedSaves = count;
    },
    // Someone else saves the scope meanwhile: the invoice's subject changes and the version grows.
    changeElsewhere(groupId, siteId, subject) {
      const held = scope(groupId, siteId);
      held.templates = held.templates.map((entry) => (entry.documentType === 'invoice' ? { ...entry, subject } : entry));
      held.version += 1;
      return { version: held.version };
    },
    stored: () => Object.fromEntries(Array.from(scopes, ([key, held]) => [key, { ...held }])),
  };
}
