// The channel cards of the practice start panel as a table: the SMS card from the practice start
// state, the e-mail card from the e-mail settings and address status, the invoice card from the
// invoice options. The module mounts nothing without a document, so node imports it as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { channelStatusModel } from '../../../web/live-onboarding-ui.mjs';

const card = (key, input) => channelStatusModel(input).find((record) => record.key === key);
const pick = ({ status, text, action }) => ({ status, text, action });
const ADMINISTRATOR = 'Rechnungsversand ist gerade nicht verfügbar; bitte wenden Sie sich an Ihren Administrator.';
const notReady = (inside) => `Rechnungsversand noch nicht bereit (${inside}); prüfen Sie die Einstellungen unter Rechnungen.`;

test('three records in the order sms, email, invoice, each with all five fields', () => {
  const records = channelStatusModel();
  assert.deepEqual(records.map((record) => record.key), ['sms', 'email', 'invoice']);
  assert.deepEqual(records.map((record) => record.title), ['Direkter SMS-Versand', 'E-Mail-Adresse / Versandweg', 'Rechnungsversand']);
  for (const record of records) assert.deepEqual(Object.keys(record), ['key', 'title', 'status', 'text', 'action']);
});

test('SMS card', () => {
  const cases = [
    [{ smsEffective: true, smsEnabled: false }, 'ready', 'SMS-Versand ist freigegeben; prüfen Sie vor jeder Nachricht Empfänger, Einwilligung und Guthaben.'],
    [{ smsEnabled: false, smsReason: 'sms_dispatch_paused' }, 'paused',
      'SMS für diese Praxis an allen Arbeitsplätzen pausiert, auch automatische SMS und Rechnungspasswörter; prüfen Sie Einstellungen → SMS, E-Mail bleibt unverändert.'],
    [{ smsEnabled: false, smsReason: 'sms_sender_required' }, 'blocked', 'SMS-Absender fehlt; speichern Sie ihn unter Einstellungen → SMS.'],
    [{ smsEnabled: false, smsReason: 'production_ack_unknown' }, 'blocked',
      'Bestätigung der SMS-Freigabe unklar; lassen Sie den bestehenden Vorgang durch Ihren Administrator prüfen.'],
    // Listed for the readiness texts, but not among the card's own twelve.
    [{ smsEnabled: false, smsReason: 'production_grant_invalid' }, 'blocked',
      'SMS-Freigabe ungültig; bitte lassen Sie den Status unter Einstellungen → SMS durch Ihren Administrator prüfen.'],
    [{ smsEnabled: false, smsReason: 'no_such_reason' }, 'blocked',
      'SMS-Bereitschaft nicht bestätigt; bitte lassen Sie den Status unter Einstellungen → SMS durch Ihren Administrator prüfen.'],
    [{ smsEnabled: false, smsReason: null }, 'blocked',
      'SMS-Bereitschaft nicht bestätigt; bitte lassen Sie den Status unter Einstellungen → SMS durch Ihren Administrator prüfen.'],
    [{ smsEnabled: true, smsEffective: false }, 'unknown', 'SMS-Freigabe noch nicht bestätigt; prüfen Sie den Status unter Einstellungen → SMS.'],
    [null, 'unknown', 'SMS-Freigabe noch nicht bestätigt; prüfen Sie den Status unter Einstellungen → SMS.'],
  ];
  for (const [state, status, text] of cases) {
    assert.deepEqual(pick(card('sms', { state })), { status, text, action: 'SMS-Einstellungen öffnen' }, JSON.stringify(state));
  }
});

test('e-mail card', () => {
  const OPEN = 'E-Mail-Einstellungen öffnen';
  const CHECK = 'Status prüfen';
  const norvi = { mode: 'norvi' };
  const smtp = (fields) => ({ mode: 'smtp', ...fields });
  const cases = [
    [norvi, { domainStatus: 'reserved' }, 'configured', 'E-Mail-Adresse registriert. Die Freigabe für automatische E-Mails wird separat geprüft.', OPEN],
    [smtp({ hasPassword: true, smtpStatus: 'connected' }), null, 'configured',
      'Eigener Mailserver eingerichtet. Die Freigabe für automatische E-Mails wird separat geprüft.', OPEN],
    [null, null, 'unknown', 'E-Mail-Status noch nicht geladen; wählen Sie „Status prüfen“.', CHECK],
    [{ error: 'unavailable' }, null, 'unknown', 'E-Mail-Status konnte nicht geladen werden; prüfen Sie die Verbindung und wählen Sie „Status prüfen“.', CHECK],
    [norvi, { error: 'mail_cloud_unavailable' }, 'unknown', 'Registrierung der gespeicherten E-Mail-Adresse noch nicht bestätigt; wählen Sie „Status prüfen“.', CHECK],
    [norvi, { domainStatus: 'inactive' }, 'paused', 'Ordalo-Adresse ist abgemeldet; registrieren Sie sie unter Einstellungen → E-Mail erneut.', OPEN],
    [norvi, { domainStatus: 'not_reserved' }, 'blocked', 'Ordalo-Adresse noch nicht registriert; wählen Sie unter Einstellungen → E-Mail „Adresse registrieren“.', OPEN],
    [smtp({ hasPassword: false, smtpStatus: 'connected' }), null, 'blocked',
      'Passwort für den eigenen Mailserver fehlt; ergänzen und speichern Sie es unter Einstellungen → E-Mail.', OPEN],
    [smtp({ hasPassword: true, smtpStatus: 'unverified' }), null, 'unknown', 'E-Mail-Verbindung noch nicht bestätigt; wählen Sie „Status prüfen“.', CHECK],
    // An error beside a reserved address keeps the address from counting as registered.
    [smtp({ hasPassword: true, smtpStatus: 'connected' }), { error: 'x' }, 'unknown', 'E-Mail-Verbindung noch nicht bestätigt; wählen Sie „Status prüfen“.', CHECK],
  ];
  for (const [emailSettings, emailStatus, status, text, action] of cases) {
    assert.deepEqual(pick(card('email', { emailSettings, emailStatus })), { status, text, action }, JSON.stringify([emailSettings, emailStatus]));
  }
  assert.equal(channelStatusModel({ emailSettings: norvi, emailStatus: { domainStatus: 'reserved' } }).some((record) => record.key === 'email' && record.status === 'ready'), false);
});

test('invoice card', () => {
  const OPEN = 'Rechnungseinstellungen öffnen';
  const blocked = (disabledReason) => ({ sendEnabled: false, disabledReason });
  const cases = [
    [{ sendEnabled: true, automaticAvailable: true }, 'ready',
      'Rechnungsversand ist eingerichtet; Einzelversand und Automatik stellen Sie unter Rechnungen ein.', OPEN],
    [{ sendEnabled: true, automaticAvailable: false }, 'ready',
      'Einzelversand von Rechnungen ist eingerichtet; prüfen Sie die Einstellungen unter Rechnungen.', OPEN],
    [blocked('Ordalo CONNECTOR veraltet'), 'blocked', ADMINISTRATOR, OPEN],
    [blocked('Bitte Server aktualisieren und die Seite neu laden.'), 'blocked', ADMINISTRATOR, OPEN],
    // "neu laden" before "aktualisieren" is no update hint.
    [blocked('Seite neu laden, dann aktualisieren'), 'blocked', notReady('Seite neu laden, dann aktualisieren'), OPEN],
    [blocked('Signatur fehlt!?'), 'blocked', notReady('Signatur fehlt'), OPEN],
    [blocked('PDF-Schutz fehlt.'), 'blocked', notReady('PDF-Schutz fehlt'), OPEN],
    [blocked(undefined), 'blocked', notReady('Voraussetzung noch nicht bestätigt'), OPEN],
    [{}, 'blocked', notReady('Voraussetzung noch nicht bestätigt'), OPEN],
    [{ error: 'unavailable' }, 'unknown',
      'Status des Rechnungsversands konnte nicht geladen werden; prüfen Sie die Verbindung und wählen Sie „Status prüfen“.', 'Status prüfen'],
    [null, 'unknown', 'Status des Rechnungsversands noch nicht geladen; wählen Sie „Status prüfen“.', 'Status prüfen'],
  ];
  for (const [invoiceOptions, status, text, action] of cases) {
    assert.deepEqual(pick(card('invoice', { invoiceOptions })), { status, text, action }, JSON.stringify(invoiceOptions));
  }
});
