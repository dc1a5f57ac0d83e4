// The simulator's invoice templates, run directly without a network: the document per practice
// and per bound site, versioned saves that refuse a moved version and a body that strays from
// {version, templates, sms?}, the scripted save that answers an unchanged version, and the
// Girocode of the sample payment data read back with a QR decoder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import jsQR from 'jsqr';
import { PNG } from 'pngjs';
import { buildEpcPayload, validateInvoicePaymentQrDataUrl } from '../../web/invoice-payment.mjs';
import { validateInvoiceMailTemplates } from '../../web/invoice-template-core.mjs';
import { practiceModel, unfit } from '../web/support/practice-model.mjs';

const TOKEN = 'e'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const PATH = '/v1/t2med/invoices/templates';
const SITE_PATH = '/v1/t2med/site-settings/invoice-templates';
const scenario = {
  practices: [
    {
      id: 'praxis_nord',
      name: 'Praxis Nord',
      sites: [
        { id: 'bs_markt', name: 'Markt', bsnr: '011111100' },
        { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200', canEdit: false },
      ],
    },
    { id: 'praxis_sued', name: 'Praxis Süd', sites: [{ id: 'bs_sued', name: 'Süd', bsnr: '022222200' }] },
  ],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord', 'praxis_sued'] }],
  smsSettings: { praxis_nord: { sender: 'PraxisNord' } },
  invoiceTemplates: {
    praxis_sued: {
      smsTemplateAvailable: false,
      payment: {
        payee: 'Praxis Süd – Gemeinschaftspraxis Dr. Öztürk & Kollegen',
        iban: 'DE89370400440532013000',
        bic: '',
        amountEuro: '999999999.99',
        remittance: 'Rechnung R-2026-0042 · Behandlung 12.10.2026 · Müller',
      },
    },
  },
};

function server() {
  const model = practiceModel(scenario, { tokens: [TOKEN] });
  const session = (groupId, siteId = null) =>
    model.world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId, siteId, station: STATION }).id;
  const call = (method, target, body, sessionId) => model.call(method, target, body, { session: sessionId });
  return { model, session, call };
}

const saveOf = (document, changes = {}) => ({ version: document.version, templates: document.templates, ...changes });

test('the document: four templates in type order, the SMS with its sender, the preview with a valid Girocode', () => {
  const { session, call } = server();
  const { status, body } = call('GET', PATH, undefined, session('praxis_nord'));
  assert.equal(status, 200);
  assert.equal(body.available, true);
  assert.equal(body.version, 0);
  assert.deepEqual(validateInvoiceMailTemplates(body.templates), body.templates);
  assert.equal(body.smsTemplateAvailable, true);
  assert.equal(body.sms, body.smsDefault);
  assert.equal(body.smsSender, 'PraxisNord');
  assert.deepEqual(Object.keys(body.preview.instructionsByType), ['invoice', 'payment_reminder', 'dunning_1', 'dunning_2']);
  assert.equal(validateInvoicePaymentQrDataUrl(body.preview.invoicePaymentQrDataUrl), body.preview.invoicePaymentQrDataUrl);

  const sued = call('GET', PATH, undefined, session('praxis_sued')).body;
  assert.equal(sued.smsTemplateAvailable, false);
  assert.equal('sms' in sued || 'smsSender' in sued, false);
});

test('the Girocode decodes to the EPC payload of the sample payment data', () => {
  const { session, call } = server();
  for (const groupId of ['praxis_nord', 'praxis_sued']) {
    const { preview } = call('GET', PATH, undefined, session(groupId)).body;
    const png = PNG.sync.read(Buffer.from(preview.invoicePaymentQrDataUrl.split(',')[1], 'base64'));
    const decoded = jsQR(new Uint8ClampedArray(png.data), png.width, png.height);
    assert.ok(decoded, `a readable code for ${groupId}`);
    assert.equal(new TextDecoder().decode(new Uint8Array(decoded.binaryData)), buildEpcPayload(preview.invoicePayment));
  }
});

test('saves: the version grows, a moved version is refused, the SMS only where supported and only if it fits', () => {
  const { session, call } = server();
  const nord = session('praxis_nord');
  const read = call('GET', PATH, undefined, nord).body;
  const templates = read.templates.map((entry, index) => (index === 1 ? { ...entry, subject: 'Erinnerung {{rechnungsnummer}}' } : entry));
  const saved = call('POST', PATH, { version: 0, templates, sms: 'Passwort {{passwort}}' }, nord);
  assert.equal(saved.status, 200);
  assert.equal(saved.body.version, 1);
  assert.equal(saved.body.templates[1].subject, 'Erinnerung {{rechnungsnummer}}');
  assert.equal(saved.body.sms, 'Passwort {{passwort}}');
  assert.deepEqual(call('POST', PATH, saveOf(read), nord), { status: 409, body: { error: 'invoice_template_version_conflict' } });

  const invalid = { status: 400, body: { error: 'invoice_template_invalid' } };
  const refused = [
    ['three templates', saveOf(saved.body, { templates: saved.body.templates.slice(0, 3) }), unfit('invoice_template_invalid', '/templates')],
    ['an extra member', { ...saveOf(saved.body), practiceName: 'x' }, unfit('invoice_template_invalid', '/practiceName')],
    ['a template with an extra field', saveOf(saved.body, { templates: saved.body.templates.map((entry) => ({ ...entry, id: 1 })) }),
      unfit('invoice_template_invalid', '/templates/0/id')],
    ['two invoices', saveOf(saved.body, { templates: [saved.body.templates[0], ...saved.body.templates.slice(0, 3)] }), invalid],
    ['an SMS without a password', saveOf(saved.body, { sms: '{{praxis}} grüßt' }), invalid],
    ['an SMS too long in its longest case', saveOf(saved.body, { sms: `${'x'.repeat(130)} {{passwort}}` }), invalid],
  ];
  for (const [name, body, expected] of refused) assert.deepEqual(call('POST', PATH, body, nord), expected, name);
  const sued = session('praxis_sued');
  const suedDocument = call('GET', PATH, undefined, sued).body;
  assert.equal(call('POST', PATH, saveOf(suedDocument, { sms: 'Passwort {{passwort}}' }), sued).status, 400);
});

test('the site form: the bound site only, its own version, no save where the site is read-only', () => {
  const { session, call } = server();
  const markt = session('praxis_nord', 'bs_markt');
  const read = call('GET', `${SITE_PATH}?site=bs_markt`, undefined, markt).body;
  assert.equal(read.preview.layoutValues.ORT_NAME, 'Markt');
  assert.equal(call('POST', `${SITE_PATH}?site=bs_markt`, saveOf(read), markt).body.version, 1);
  assert.equal(call('GET', PATH, undefined, session('praxis_nord')).body.version, 0, 'the practice keeps its own version');
  assert.deepEqual(call('POST', `${SITE_PATH}?site=bs_markt`, saveOf(read), markt), { status: 409, body: { error: 'site_settings_conflict' } });
  assert.deepEqual(call('GET', `${SITE_PATH}?site=bs_hafen`, undefined, markt), { status: 403, body: { error: 'site_settings_forbidden' } });
  const hafen = session('praxis_nord', 'bs_hafen');
  const hafenDocument = call('GET', `${SITE_PATH}?site=bs_hafen`, undefined, hafen).body;
  assert.deepEqual(call('POST', `${SITE_PATH}?site=bs_hafen`, saveOf(hafenDocument), hafen), { status: 403, body: { error: 'site_settings_forbidden' } });
});

test('controls: an unconfirmed save answers the version it was sent with; a change elsewhere moves it', () => {
  const { model, session, call } = server();
  const nord = session('praxis_nord');
  const read = call('GET', PATH, undefined, nord).body;
  model.server.control('POST', '/__sim/invoice-templates/unconfirmed')({});
  const unconfirmed = call('POST', PATH, saveOf(read, { templates: read.templates.map((entry) => ({ ...entry, text: 'Neu' })) }), nord);
  assert.equal(unconfirmed.status, 200);
  assert.equal(unconfirmed.body.version, 0);
  assert.equal(unconfirmed.body.templates[0].text, read.templates[0].text, 'nothing stored');
  assert.deepEqual(model.server.control('POST', '/__sim/invoice-templates/change')({ groupId: 'praxis_nord', subject: 'Anders {{rechnungsnummer}}' }), { version: 1 });
  assert.equal(call('POST', PATH, saveOf(read), nord).status, 409);
});
