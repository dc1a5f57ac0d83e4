// The simulator's e-mail area, run directly without a network: versioned mail settings per
// practice and per bound site, the password stored but never shown, the address registration per
// prefix, the SMTP check, and test mails sent once per id.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { practiceModel } from '../web/support/practice-model.mjs';
import { praxisMailDomain } from '../../web/email-core.mjs';

const TOKEN = 'e'.repeat(64);
const STATION = { id: 'AP_EMPFANG', name: 'Empfang', server: 't2med.praxis.local' };
const LAYOUT = { header: '{{ORT_NAME}}', footer: 'Gruß', siteId: 'bs_markt', practiceLogo: '' };
const scenario = {
  practices: [{
    id: 'praxis_nord',
    name: 'Praxis Nord',
    sites: [
      { id: 'bs_markt', name: 'Markt', bsnr: '011111100', phone: '040 1' },
      { id: 'bs_hafen', name: 'Hafen', bsnr: '011111200', street: 'Kai', houseNumber: '3', postalCode: '20457', city: 'Hamburg', email: 'hafen@nord.example' },
    ],
  }],
  users: [{ userId: 'u_weber', username: 'dr.weber', password: 'x', practices: ['praxis_nord'] }],
  email: {
    praxis_nord: {
      prefix: 'nord', replyTo: 'info@nord.example', emailTheme: false, layout: { ...LAYOUT, site_id: 'bs_hafen' },
      sites: { bs_markt: { street: 'Markt', house_number: '1', postal_code: '20095', city: 'Hamburg' } },
      outcomes: { 'kaputt.example': 'smtp_auth_error' },
      history: [{ test: false, state: 'accepted', errorCode: null, createdAt: '2026-01-01T10:00:00Z', to: 'p@example.org' }],
    },
  },
};
const PATH = '/v1/t2med/email-settings';
const SMTP = { host: '', port: 587, username: '', fromAddress: '' };

function server() {
  const model = practiceModel(scenario, { tokens: [TOKEN] });
  const session = (siteId = null) =>
    model.world.sessions.issue({ token: TOKEN, userId: 'u_weber', groupId: 'praxis_nord', siteId, station: STATION }).id;
  const call = (method, target, body, sessionId) => model.call(method, target, body, { session: sessionId });
  return { model, session, call };
}

const body = (changes) => ({
  version: 0, mode: 'norvi', prefix: 'nord', senderName: 'Praxis Nord', replyTo: 'info@nord.example', smtp: SMTP, password: '',
  layout: LAYOUT, ...changes,
});

test('settings: the legacy layout key, a site-bound record, versions, strict bodies, the password never shown', () => {
  const { session, call } = server();
  const practice = session();
  const read = call('GET', PATH, undefined, practice);
  assert.equal(read.status, 200);
  assert.deepEqual(read.body.layout, { ...LAYOUT, site_id: 'bs_hafen' });
  assert.equal(Object.hasOwn(read.body, 'mailLayout'), false);
  assert.equal(Object.hasOwn(read.body, 'bsnr'), false);
  assert.deepEqual(call('GET', PATH, undefined, session('bs_markt')).body.site, {
    id: 'bs_markt', name: 'Markt', practiceName: 'Praxis Nord', phone: '040 1',
    street: 'Markt', house_number: '1', postal_code: '20095', city: 'Hamburg', email: '',
  });
  assert.equal(call('GET', PATH, undefined, session('bs_markt')).body.bsnr, '011111100');
  assert.deepEqual(call('GET', PATH, undefined, session('bs_hafen')).body.site, {
    id: 'bs_hafen', name: 'Hafen', practiceName: 'Praxis Nord', phone: '',
    street: 'Kai', house_number: '3', postal_code: '20457', city: 'Hamburg', email: 'hafen@nord.example',
  }, 'without mail data of its own, the site\'s address as T2med keeps it');

  const smtp = { host: 'mail.nord.example', port: 465, username: 'praxis', fromAddress: 'praxis@nord.example' };
  const stored = call('POST', PATH, body({ mode: 'smtp', smtp, password: 'geheim' }), practice);
  assert.equal(stored.status, 200);
  assert.equal(stored.body.hasPassword, true);
  assert.equal(JSON.stringify(stored.body).includes('geheim'), false);
  assert.deepEqual(call('POST', PATH, body({ mode: 'smtp', smtp }), practice), { status: 409, body: { error: 'email_settings_conflict' } });
  // An empty password keeps the stored one; clearPassword removes it.
  assert.equal(call('POST', PATH, body({ version: 1, mode: 'smtp', smtp }), practice).body.hasPassword, true);
  assert.equal(call('POST', PATH, body({ version: 2, mode: 'smtp', smtp, clearPassword: true }), practice).body.hasPassword, false);
  const refused = [
    // [body, the field at fault; none where the model refuses what fits the shape]
    [body({ version: 3, theme: {} }), '/theme'],
    [body({ version: 3, layout: { ...LAYOUT, theme: { font: 'arial' } } })],
    [body({ version: 3, prefix: 'A' }), ''],
    [body({ version: 3, mode: 'smtp', smtp: SMTP }), ''],
    [body({ version: 3, replyTo: 'kein' }), ''],
    [body({ version: 3, password: 'x', clearPassword: true }), ''],
    [body({ version: 3, mailLayout: LAYOUT }), ''],
    [body({ version: 3, layout: { ...LAYOUT, header: '{{UNBEKANNT}}' } }), ''],
    [(({ layout, ...rest }) => rest)(body({ version: 3 })), ''],
  ];
  for (const [wrong, field] of refused) {
    const expected = { error: 'email_settings_invalid', ...(field === undefined ? {} : { field }) };
    assert.deepEqual(call('POST', PATH, wrong, practice), { status: 400, body: expected }, JSON.stringify(wrong));
  }
});

test('address: registered per prefix, deregistered, and a new prefix tells the address changed', () => {
  const { session, call } = server();
  const practice = session();
  const address = (prefix) => `${prefix}@${praxisMailDomain}`;
  assert.deepEqual(call('POST', '/v1/t2med/email/status', {}, practice).body,
    { domainStatus: 'not_reserved', address: address('nord'), addressChanged: false });
  assert.deepEqual(call('POST', '/v1/t2med/email/verify', {}, practice).body,
    { domainStatus: 'reserved', address: address('nord'), addressChanged: false });
  call('POST', PATH, body({ prefix: 'nord-neu' }), practice);
  // Until the new prefix is registered the earlier address keeps sending.
  assert.deepEqual(call('POST', '/v1/t2med/email/status', {}, practice).body,
    { domainStatus: 'not_reserved', address: address('nord'), addressChanged: false });
  call('POST', '/v1/t2med/email/verify', {}, practice);
  assert.deepEqual(call('POST', '/v1/t2med/email/status', {}, practice).body,
    { domainStatus: 'reserved', address: address('nord-neu'), addressChanged: true });
  assert.equal(call('POST', '/v1/t2med/email/deactivate', {}, practice).body.domainStatus, 'inactive');
  assert.deepEqual(call('POST', '/v1/t2med/email/status', { extra: 1 }, practice),
    { status: 400, body: { error: 'mail_request_invalid', field: '/extra' } });
});

test('SMTP check only with host, user name and password stored', () => {
  const { session, call } = server();
  const practice = session();
  const smtp = { host: 'mail.nord.example', port: 587, username: 'praxis', fromAddress: 'praxis@nord.example' };
  call('POST', PATH, body({ mode: 'smtp', smtp }), practice);
  assert.deepEqual(call('POST', '/v1/t2med/email/verify', {}, practice), { status: 400, body: { error: 'mail_password_required' } });
  call('POST', PATH, body({ version: 1, mode: 'smtp', smtp, password: 'geheim' }), practice);
  assert.equal(call('POST', '/v1/t2med/email/verify', {}, practice).status, 200);
  assert.equal(call('GET', PATH, undefined, practice).body.smtpStatus, 'connected');
});

test('test mails: once per id, another recipient under the same id refused, outcomes per domain, history', () => {
  const { model, session, call } = server();
  const practice = session();
  const TEST = '/v1/t2med/email/test';
  const id = '0b8e6a52-6a43-4c1f-9a0e-6f0d2d7f7a11';
  assert.deepEqual(call('POST', TEST, { id, to: 'a@example.org' }, practice), { status: 400, body: { error: 'mail_not_reserved' } });
  call('POST', '/v1/t2med/email/verify', {}, practice);
  const other = '1b8e6a52-6a43-4c1f-9a0e-6f0d2d7f7a11';
  const first = call('POST', TEST, { id: other, to: 'a@example.org' }, practice);
  assert.deepEqual(first, { status: 200, body: { state: 'accepted', errorCode: null } });
  assert.deepEqual(call('POST', TEST, { id: other, to: 'a@example.org' }, practice), first);
  assert.deepEqual(call('POST', TEST, { id: other, to: 'b@example.org' }, practice), { status: 409, body: { error: 'mail_id_conflict' } });
  assert.deepEqual(call('POST', TEST, { id: '2b8e6a52-6a43-4c1f-9a0e-6f0d2d7f7a11', to: 'x@kaputt.example' }, practice).body,
    { state: 'failed', errorCode: 'smtp_auth_error' });
  assert.deepEqual(call('POST', TEST, { id: 'nope', to: 'a@example.org' }, practice),
    { status: 400, body: { error: 'mail_id_invalid', field: '/id' } });
  assert.deepEqual(call('POST', TEST, { id: other, to: 'kein' }, practice), { status: 400, body: { error: 'mail_recipient_invalid', field: '/to' } });
  assert.deepEqual(model.world.email.sent().map(({ to }) => to), ['a@example.org', 'x@kaputt.example']);
  const items = call('GET', '/v1/t2med/email/history', undefined, practice).body.items;
  assert.deepEqual(items.map(({ test: isTest, to }) => [isTest, to]),
    [[true, 'x@kaputt.example'], [true, 'a@example.org'], [false, 'p@example.org']]);
});
