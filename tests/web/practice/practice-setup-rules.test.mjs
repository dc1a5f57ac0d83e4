// The practice setup page's error texts and remembered details, imported without a page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rememberedDetails, setupErrorText } from '../../../web/practice-setup.mjs';

const GENERAL = 'Dieser Schritt hat nicht geklappt. Bitte versuchen Sie es erneut. Bleibt der Fehler, wenden Sie sich an den Ordalo-Support.';
const LICENSE = 'Der Ordalo-Lizenzserver ist gerade nicht erreichbar. Bitte prüfen Sie die Internetverbindung des Servers und versuchen Sie es in einer Minute erneut.';
const SERVER = 'Der Ordalo Server antwortet nicht. Bitte prüfen Sie, ob der Server läuft, und versuchen Sie es erneut.';

test('setupErrorText folds, looks up and falls back', () => {
  const cases = [
    ['fetch failed', 'TypeError: fetch failed', LICENSE],
    ['ECONN', new Error('connect ECONNREFUSED 10.0.0.1:443'), LICENSE],
    ['ETIMEDOUT', { error: 'ETIMEDOUT' }, LICENSE],
    ['ENOTFOUND', 'getaddrinfo ENOTFOUND licence', LICENSE],
    ['licence server', 'license_server_unreachable', LICENSE],
    ['https required', 'LICENSE_SERVER_REQUIRES_HTTPS', LICENSE],
    ['registration status', 'registration_status_unavailable', LICENSE],
    ['undici', 'UND_ERR_SOCKET', LICENSE],
    ['certificate', 'bad Certificate chain', LICENSE],
    ['connector', 'connector_unreachable', SERVER],
    ['German', 'Der Ordalo Server ist nicht erreichbar.', SERVER],
    ['sending', 'error sending request for url', SERVER],
    ['refused', 'Connection refused', SERVER],
    ['timed out', 'operation timed out', SERVER],
    ['table code', new Error('practice_multiple'), 'Für diese Anmeldung ist keine eindeutige Praxis gewählt. Bitte wählen Sie in Ordalo zuerst die Praxis aus.'],
    ['table code in error member', { error: 'avv_version_changed' }, 'Es gibt eine neue Vertragsfassung. Sie wurde neu erstellt; bitte bestätigen Sie erneut.'],
    ['unknown code', 'billing_hold_active', `${GENERAL} (Fehlercode: billing_hold_active)`],
    ['unknown German sentence', 'Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.', GENERAL],
    ['code too short', 'ab', GENERAL],
    ['empty', new Error(''), GENERAL],
  ];
  for (const [name, error, text] of cases) assert.equal(setupErrorText(error), text, name);
});

test('remembered details hold for 720 hours and for the same licence and group only', () => {
  const details = { legalName: 'P', legalAddress: 'A', representative: 'R', email: 'e@x.de', phone: '', role: 'Vertretungsberechtigte Person' };
  const now = 1_800_000_000_000;
  const storage = (entry) => ({ getItem: () => JSON.stringify(entry) });
  const entry = (changes = {}) => ({ licenseId: 'L', groupId: 'g', savedAt: now - 1000, details, ...changes });
  assert.deepEqual(rememberedDetails(storage(entry()), 'L', 'g', now), details);
  const cases = [
    ['older than 720 h', entry({ savedAt: now - 720 * 3_600_000 - 1 })],
    ['another group', entry({ groupId: 'h' })],
    ['another licence', entry({ licenseId: 'M' })],
    ['a key missing', entry({ details: { ...details, phone: undefined } })],
    ['a value too long', entry({ details: { ...details, legalName: 'x'.repeat(501) } })],
    ['a key too many', entry({ details: { ...details, extra: '' } })],
  ];
  for (const [name, stored] of cases) assert.equal(rememberedDetails(storage(stored), 'L', 'g', now), null, name);
  assert.equal(rememberedDetails({ getItem: () => '{' }, 'L', 'g', now), null, 'not JSON');
});
