// The German texts of the template libraries' failures: the message templates (whose 409 reaches
// the page as the proxy's general sentence), and the recall and patient-list libraries' tables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { templateError } from '../../../web/message-templates-ui.mjs';
import { patientSelectionTemplateError } from '../../../web/patient-selection-templates-ui.mjs';
import { recallTemplateError } from '../../../web/recall-templates-ui.mjs';

const CONFLICT = 'Vorlagen wurden inzwischen geändert. Ihr Entwurf bleibt erhalten. Bewusst neu laden, bevor Sie weiter speichern.';
const GENERIC = 'Vorlage nicht gespeichert. Name (max. 80 Zeichen), Text (max. 4000 Zeichen), Platzhalter und Verbindung prüfen. ' +
  'Ihr Entwurf bleibt erhalten.';
const api = { siteSettingsError: (error) => (String(error.message).includes('site_settings_conflict') ? 'Site-Text' : undefined) };

test('message templates: conflicts by code, word or the proxy\'s 409 sentence; the site text first', () => {
  const cases = [
    ['Daten wurden zwischenzeitlich geändert. Bitte neu laden.', CONFLICT],
    ['templates_conflict', CONFLICT],
    ['Stand veraltet', CONFLICT],
    ['Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.', GENERIC],
    ['Name und Text prüfen (max. 80 / 4000 Zeichen).', GENERIC],
    ['site_settings_conflict', 'Site-Text'],
  ];
  for (const [message, text] of cases) assert.equal(templateError(api, new Error(message)), text, message);
});

test('recall and patient-list libraries: the first row that matches', () => {
  const cases = [
    ['recall_template_context_changed', 'Benutzer oder Praxis geändert. Vorlagen erneut öffnen.', 'Benutzer oder Praxis geändert. Vorlagen erneut öffnen.'],
    ['recall_template_version_conflict', 'Vorlagen wurden inzwischen geändert. Ihr Text bleibt erhalten. Vorlagen neu laden und erneut prüfen.',
      'Vorlagen wurden geändert. Der weitere Versand wurde angehalten. Vorlagen neu laden und Vorschau erneut prüfen.'],
    ['recall_template_duplicate_override', 'Pro Kanal ist ein Standard und pro Recalltyp eine Zuordnung möglich. Bestehende Zuordnung zuerst ändern.',
      'Patientenlisten-Vorlagen nicht verfügbar. Verbindung prüfen und erneut laden oder ausdrücklich „Eigener Text“ wählen.'],
    ['selection_template_invalid', 'Recall-Vorlagen nicht verfügbar. Verbindung prüfen und erneut laden oder ausdrücklich „Eigener Text“ wählen.',
      'Name, Betreff, Textlänge und erlaubte Platzhalter prüfen. Der Entwurf bleibt erhalten.'],
    ['recall_template_not_found', 'Die gewählte Recall-Vorlage ist nicht mehr verfügbar. Vorlagen neu laden und neu auswählen.',
      'Die gewählte Vorlage ist nicht mehr verfügbar. Vorlagen neu laden und neu auswählen.'],
  ];
  for (const [code, recall, selection] of cases) {
    assert.equal(recallTemplateError(new Error(code), api), recall, code);
    assert.equal(patientSelectionTemplateError(new Error(code), api), selection, code);
  }
});
