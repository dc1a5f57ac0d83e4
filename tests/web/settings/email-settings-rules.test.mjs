// The pure rules of the e-mail settings: the default layout, the placeholder values of a site, the
// contrast check of the mail theme, and the texts of address rejections and test-mail results.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { applyLayout, checkTheme, defaultSiteId, freshLayout, siteValue } from '../../../web/email-ui.mjs';
import { deliveryMessage, deliveryStatus, errorCode, rejectionText } from '../../../web/email-delivery-ui.mjs';
import { defaultMailTheme } from '../../../web/email-core.mjs';

const theme = (changes) => ({ ...defaultMailTheme, ...changes });
const FIX = 'Bitte die markierten Farbwerte korrigieren. Die Vorschau zeigt den letzten gültigen Stand.';

describe('layout', () => {
  test('the default layout: five header lines, two footer lines, no site, no logo, the default theme', () => {
    assert.deepEqual(freshLayout(), {
      header: '{{KV_GRUPPE}}\n{{ORT_NAME}}\n{{ORT_STRASSE}} {{ORT_HAUSNUMMER}}\n{{ORT_PLZ}} {{ORT_ORT}}\nTel. {{ORT_TELEFON}} · {{ORT_EMAIL}}',
      footer: 'Mit freundlichen Grüßen\n{{ORT_NAME}}',
      siteId: '',
      practiceLogo: '',
      theme: { ...defaultMailTheme },
    });
    assert.notEqual(freshLayout().theme, freshLayout().theme, 'each draft owns its theme');
  });

  test('a record applied: the layout key, the legacy site id, the theme only when the server takes one', () => {
    const custom = theme({ headingColor: '#112233' });
    const cases = [
      [{ emailTheme: true, mailLayout: { header: 'K', footer: 'F', siteId: 'a', practiceLogo: '', theme: custom } },
        { header: 'K', footer: 'F', siteId: 'a', practiceLogo: '', theme: custom }],
      [{ emailTheme: true, layout: { header: 'K', site_id: 'b', theme: { font: 'nope' } } },
        { ...freshLayout(), header: 'K', siteId: 'b' }],
      [{ emailTheme: false, mailLayout: { theme: custom, practiceLogo: 7 } }, freshLayout()],
      [{ emailTheme: true, mailLayout: 'kaputt', layout: { footer: 'Alt' } }, { ...freshLayout(), footer: 'Alt' }],
      [{}, freshLayout()],
    ];
    for (const [record, expected] of cases) assert.deepEqual(applyLayout(record), expected, JSON.stringify(record));
  });

  test('a stored logo: only a valid logo data URL is kept, in canonical form; anything else is no logo', () => {
    // The PNG signature and the IHDR chunk's start, 16 bytes, once without and once with padding.
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUg==';
    const cases = [
      ['a PNG data URL', png, png],
      ['the same bytes without padding', 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUg', png],
      ['a file name', 'praxis-logo.png', ''],
      ['an address', 'https://example.com/logo.png', ''],
      ['a PNG claim over JPEG bytes', 'data:image/png;base64,/9j/4AAQSkZJRg==', ''],
      ['an SVG data URL', 'data:image/svg+xml;base64,PHN2Zy8+', ''],
      ['no text', null, ''],
      ['none', '', ''],
    ];
    for (const [name, stored, logo] of cases) {
      assert.equal(applyLayout({ mailLayout: { practiceLogo: stored } }).practiceLogo, logo, name);
    }
  });

  test('the default site: the billing site when allowed, else the first, else none', () => {
    const sites = [{ id: 'a' }, { id: 'b' }];
    assert.equal(defaultSiteId({ billing_site_id: 'b' }, sites), 'b');
    assert.equal(defaultSiteId({ billing_site_id: 'x' }, sites), 'a');
    assert.equal(defaultSiteId(null, []), '');
  });
});

describe('siteValue', () => {
  test('fallback words without a site or group', () => {
    assert.deepEqual(siteValue(undefined, undefined), {
      KV_GRUPPE: 'Ihre KV-Gruppe', ORT_NAME: 'Behandlungsort', ORT_STRASSE: 'Straße', ORT_HAUSNUMMER: 'Hausnummer',
      ORT_PLZ: 'PLZ', ORT_ORT: 'Ort', ORT_TELEFON: 'Telefon', ORT_EMAIL: 'E-Mail-Adresse',
    });
  });

  test('the first present field wins; empty or non-text fields count as absent', () => {
    const site = {
      name: 'Praxis Mitte', street: '', postanschrift_strasse: 'Postweg', house_number: 4, houseNumber: '4a',
      postanschrift_hausnummer: '9', postalCode: '68159', postanschrift_plz: '00000', postanschrift_ort: 'Mannheim',
      phone: null, telefon_nummer: '0621 1', email: 'mitte@example.org',
    };
    assert.deepEqual(siteValue(site, { name: 'Hausarztpraxis' }), {
      KV_GRUPPE: 'Hausarztpraxis', ORT_NAME: 'Praxis Mitte', ORT_STRASSE: 'Postweg', ORT_HAUSNUMMER: '4a',
      ORT_PLZ: '68159', ORT_ORT: 'Mannheim', ORT_TELEFON: '0621 1', ORT_EMAIL: 'mitte@example.org',
    });
    assert.deepEqual(
      siteValue({ street: 'Erste', postanschrift_strasse: 'Zweite', house_number: '1', houseNumber: '2', city: 'A', postanschrift_ort: 'B', phone: '1', telefon_nummer: '2', postal_code: '1', postalCode: '2' }, { name: '' }),
      { KV_GRUPPE: 'Ihre KV-Gruppe', ORT_NAME: 'Behandlungsort', ORT_STRASSE: 'Erste', ORT_HAUSNUMMER: '1', ORT_PLZ: '1', ORT_ORT: 'A', ORT_TELEFON: '1', ORT_EMAIL: 'E-Mail-Adresse' },
    );
  });
});

describe('checkTheme', () => {
  test('contrast of heading and text against the background, ratios with two decimals', () => {
    const cases = [
      [theme({}), true, 'Kontrast ausreichend. Überschriften/Praxisdaten: 13.63:1 · Nachrichtentext: 13.06:1.'],
      [theme({ textColor: '#767676' }), true, 'Kontrast ausreichend. Überschriften/Praxisdaten: 13.63:1 · Nachrichtentext: 4.54:1.'],
      [theme({ textColor: '#777777' }), false,
        'Nicht gut lesbar: Mindestens 4,5:1 zum Mail-Hintergrund erforderlich. Überschriften/Praxisdaten: 13.63:1 · Nachrichtentext: 4.48:1.'],
      [theme({ headingColor: '#ffffff', accentColor: '#ffffff' }), false,
        'Nicht gut lesbar: Mindestens 4,5:1 zum Mail-Hintergrund erforderlich. Überschriften/Praxisdaten: 1.00:1 · Nachrichtentext: 13.06:1.'],
      // The accent colour is not checked.
      [theme({ accentColor: '#ffffff' }), true, 'Kontrast ausreichend. Überschriften/Praxisdaten: 13.63:1 · Nachrichtentext: 13.06:1.'],
    ];
    for (const [given, valid, message] of cases) {
      const result = checkTheme(given);
      assert.deepEqual({ valid: result.valid, message: result.message }, { valid, message }, JSON.stringify(given));
    }
  });

  test('upper-case hex comes back lower-case; a malformed colour leaves no theme', () => {
    assert.equal(checkTheme(theme({ headingColor: '#0B2D5B' })).theme.headingColor, '#0b2d5b');
    for (const bad of ['#12345', '0b2d5b', '#0b2d5g', '']) {
      assert.deepEqual(checkTheme(theme({ textColor: bad })), { valid: false, theme: null, message: FIX }, bad);
    }
  });
});

const REJECTIONS = {
  email_status_update_required: 'Zum Prüfen der Ordalo-Adresse den Ordalo Server aktualisieren.',
  mail_login_required: 'Für diese Praxis fehlt die Mailfreigabe. Bitte den Praxiszugang unter Abo & Guthaben bestätigen.',
  mail_cloud_unavailable: 'Der Ordalo-Maildienst antwortet gerade nicht. Bitte später neu laden.',
  practice_site_required: 'Zum Prüfen der Adresse zuerst eine Betriebsstätte auswählen.',
  practice_site_scope_invalid: 'Die Betriebsstätte konnte nicht bestätigt werden. Bitte erneut auswählen.',
  t2med_session_required: 'Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
  mail_not_enabled: 'Der Ordalo-Mailversand ist für diese Praxis noch nicht freigeschaltet.',
  mail_input_invalid: 'Die gespeicherte Wunschadresse ist ungültig. Bitte prüfen und speichern.',
  email_site_required: 'Für die E-Mail-Einstellungen zuerst eine Betriebsstätte auswählen.',
  email_site_scope_invalid: 'Die Betriebsstätte konnte nicht bestätigt werden. Bitte erneut auswählen.',
  email_site_scope_unavailable: 'Die Betriebsstätte ist für E-Mails gerade nicht verfügbar. Bitte neu laden.',
  email_context_invalid: 'Die Praxisdaten aus T2med sind für E-Mails unvollständig. Bitte neu laden.',
  kv_scope_unverified: 'Die Praxiszuordnung konnte nicht bestätigt werden. Bitte neu anmelden.',
};

// code → label, detail, kind, final.
const DELIVERIES = [
  ['accepted', 'Vom Mailserver angenommen', 'SMTP-Annahme ist noch kein Zustellnachweis. Bitte Posteingang und Spam-Ordner prüfen.', 'success', true],
  ['smtp_rejected', 'Vom Mailserver abgelehnt', 'Absender- oder SMTP-Einstellungen prüfen.', 'error', true],
  ['smtp_4xx_rejected', 'Vom Mailserver vorübergehend abgelehnt', 'Der Mailserver meldet eine vorübergehende SMTP-Ablehnung. Einstellungen und Providerlimit prüfen; nicht automatisch erneut senden.', 'error', true],
  ['smtp_5xx_rejected', 'Vom Mailserver dauerhaft abgelehnt', 'Der Mailserver meldet eine dauerhafte SMTP-Ablehnung. Absender, Domainfreigabe und Empfänger prüfen.', 'error', true],
  ['smtp_auth_error', 'SMTP-Anmeldung fehlgeschlagen', 'SMTP-Benutzer, Passwort und Absenderberechtigung prüfen.', 'error', true],
  ['mail_login_required', 'Ordalo-Mailfreigabe nicht angemeldet', 'Unter Abo & Guthaben bzw. Mailversand zuerst die Ordalo-Mailfreigabe anmelden.', 'error', true],
  ['mail_not_reserved', 'Ordalo-Absender nicht freigeschaltet', 'Die Adresse in den E-Mail-Einstellungen erneut registrieren oder die KV-Zuordnung prüfen.', 'error', true],
  ['mail_not_enabled', 'Ordalo-Mailversand nicht freigegeben', 'Der zentrale Mailversand ist noch nicht aktiviert. Bitte die Versandfreigabe prüfen.', 'error', true],
  ['mail_busy', 'Versand läuft bereits', 'Bitte kurz warten und den Verlauf aktualisieren.', 'warning', true],
  ['mail_rate_limited', 'Zu viele Testmails', 'Bitte kurz warten, bevor eine weitere Testmail gestartet wird.', 'error', true],
  ['mail_input_invalid', 'Testmaildaten ungültig', 'Absender, Empfänger oder Mail-Einstellungen prüfen.', 'error', true],
  ['mail_local_renderer_invalid', 'Lokaler Mailrenderer fehlerhaft', 'Die E-Mail konnte nicht aufgebaut werden. Bitte das Mail-Layout prüfen. Falls das Problem bleibt, wenden Sie sich an Ihren Administrator.', 'error', true],
  ['mail_cloud_renderer_invalid', 'Zentrale Mailprüfung fehlerhaft', 'Die Anfrage erreicht den Maildienst, scheitert dort aber beim Aufbau der Mail. Bitte das Mail-Layout prüfen.', 'error', true],
  ['mail_request_invalid', 'Testmaildaten ungültig', 'Die zentrale Mailprüfung konnte die Anfrage nicht lesen.', 'error', true],
  ['mail_request_fields_invalid', 'Testmaildaten ungültig', 'Diese E-Mail-Funktion ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.', 'error', true],
  ['mail_prefix_invalid', 'Absender ungültig', 'Die Ordalo-Absenderadresse ist ungültig oder nicht zulässig.', 'error', true],
  ['mail_recipient_invalid', 'Empfänger ungültig', 'Die eingegebene Testadresse wurde zentral als ungültig abgelehnt.', 'error', true],
  ['mail_test_invalid', 'Testmodus ungültig', 'Die Testmail wurde mit einem ungültigen Teststatus übermittelt.', 'error', true],
  ['mail_layout_invalid', 'Mail-Layout ungültig', 'Der gespeicherte Kopf/Fuß der Mail ist nicht gültig. Layout bitte neu speichern.', 'error', true],
  ['mail_layout_values_invalid', 'Mail-Daten ungültig', 'Die Praxisdaten für die Platzhalter konnten nicht verarbeitet werden.', 'error', true],
  ['mail_id_invalid', 'Testmail-ID ungültig', 'Bitte die Seite neu laden und die Testmail erneut starten.', 'error', true],
  ['mail_id_conflict', 'Testmail bereits anders verwendet', 'Diese Versand-ID wurde bereits mit anderen Maildaten verwendet. Bitte eine neue Testmail starten.', 'error', true],
  ['mail_logo_invalid', 'Praxislogo ungültig', 'Das gespeicherte Praxislogo ist beschädigt oder passt nicht zum Dateityp. Logo entfernen oder erneut als PNG, JPEG oder WebP hochladen.', 'error', true],
  ['mail_reply_to_required', 'Antwortadresse fehlt', 'Für den Versand über die Ordalo-Adresse bitte eine gültige Praxis-E-Mail als Antwortadresse (Reply-To) hinterlegen und speichern.', 'error', true],
  ['mail_cloud_unavailable', 'Ordalo-Maildienst nicht erreichbar', 'Der zentrale Maildienst konnte den Versand nicht annehmen. Nicht automatisch erneut senden.', 'error', true],
  ['rejected', 'Nicht angenommen', 'Der Mailserver hat die Testmail abgelehnt. Absender- oder SMTP-Einstellungen prüfen.', 'error', true],
  ['tls_error', 'Sichere Verbindung zum Mailserver fehlgeschlagen', 'Server und Verschlüsselung prüfen.', 'error', true],
  ['smtp_tls_error', 'Sichere Verbindung zum Mailserver fehlgeschlagen', 'Server und Verschlüsselung prüfen.', 'error', true],
  ['connection_error', 'Mailserver nicht erreichbar', 'Verbindung und Serveradresse prüfen.', 'error', true],
  ['smtp_connection_error', 'Mailserver nicht erreichbar', 'Verbindung und Serveradresse prüfen.', 'error', true],
  ['dns_error', 'Mailserver-Adresse nicht gefunden', 'Serveradresse prüfen.', 'error', true],
  ['smtp_dns_error', 'Mailserver-Adresse nicht gefunden', 'Serveradresse prüfen.', 'error', true],
  ['unknown', 'Ergebnis unklar – nicht erneut senden', 'Nicht automatisch erneut senden. Bitte zuerst den Mailverlauf prüfen.', 'warning', false],
  ['submitting', 'Versand läuft / Ergebnis noch offen', 'Nicht erneut senden. Bitte zuerst den Mailverlauf prüfen.', 'warning', false],
];

describe('address and test-mail texts', () => {
  test('every rejection row, and the code for any other', () => {
    for (const [code, text] of Object.entries(REJECTIONS)) assert.equal(rejectionText(code), text, code);
    assert.equal(rejectionText('mail_prefix_taken'), 'Bitte Einstellungen prüfen (Fehlercode: mail_prefix_taken).');
  });

  test('every delivery row with its kind and finality; unlisted codes are the unclear entry', () => {
    for (const [code, label, detail, kind, final] of DELIVERIES) {
      assert.deepEqual(deliveryStatus(code), { label, detail, kind, final }, code);
      assert.equal(deliveryMessage(code), `${label}. ${detail}`, code);
    }
    for (const other of ['sent', '', null, undefined, 'toString']) {
      assert.deepEqual(deliveryStatus(other), deliveryStatus('unknown'), String(other));
    }
  });

  test('a code is a snake_case word after a leading "Error:" and blanks', () => {
    const cases = [
      ['mail_id_conflict', 'mail_id_conflict'],
      [new Error('smtp_auth_error'), 'smtp_auth_error'],
      ['  Error: mail_busy ', 'mail_busy'],
      ['Error:kv_scope_unverified', 'kv_scope_unverified'],
      ['Mailvorgang nicht abgeschlossen. Verlauf prüfen.', null],
      ['ab', null],
      [`a${'b'.repeat(63)}`, `a${'b'.repeat(63)}`],
      [`a${'b'.repeat(64)}`, null],
      ['Mail_busy', null],
      [undefined, null],
    ];
    for (const [given, code] of cases) assert.equal(errorCode(given), code, String(given));
  });
});
