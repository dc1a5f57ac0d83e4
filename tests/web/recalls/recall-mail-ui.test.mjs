// The recall e-mail dialog's selection check, first hit wins; no limit on the selection's size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { recallMailSelectionReason } from '../../../web/recall-mail-ui.mjs';

const fit = (changes = {}) => ({
  id: 'r1', patientId: 'p1', revision: 0, consent: 'allowed', emailPresent: true, hasAppointment: false, status: 2, ...changes,
});
const second = (changes = {}) => fit({ id: 'r2', patientId: 'p2', ...changes });

const CASES = [
  ['empty', [], 'Für E-Mail bitte Recalls auswählen oder „Alle E-Mail-geeigneten“ nutzen.'],
  ['a missing revision, before a duplicate patient', [fit({ revision: null }), second({ patientId: 'p1' })],
    'Die Auswahl ist nicht vollständig. Bitte die Recall-Liste neu laden.'],
  ['two recalls of one patient, before a denied consent', [fit(), second({ patientId: 'p1', consent: 'not_allowed' })],
    'Mehrere Recalls desselben Patienten ausgewählt. Bitte genau einen Recall pro Patient wählen.'],
  ['a denied consent, before a missing address', [fit({ emailPresent: false }), second({ consent: 'not_allowed' })],
    'E-Mail gesperrt: Benachrichtigungsfreigabe fehlt oder ist gesperrt. Auswahl und Einwilligungseinstellung prüfen.'],
  ['a missing consent under the strict policy', [fit({ consent: 'unknown' })],
    'E-Mail gesperrt: Benachrichtigungsfreigabe fehlt oder ist gesperrt. Auswahl und Einwilligungseinstellung prüfen.'],
  ['no unique valid address, before an appointment', [fit({ emailPresent: 'yes' }), second({ hasAppointment: true })],
    'Für mindestens einen ausgewählten Recall fehlt eine eindeutige gültige E-Mail-Adresse. „Alle E-Mail-geeigneten“ wählt die passenden Recalls.'],
  ['an appointment, before an unfit status', [fit(), second({ hasAppointment: true, status: 4 })],
    'E-Mail gesperrt: Mindestens ein Recall hat bereits einen Termin.'],
  ['status 3 (Erinnert)', [fit({ status: 3 })],
    'E-Mail gesperrt: Nur Recalls ohne Status oder mit „Noch nicht fällig“, „Fällig“ oder „Überschritten“ auswählen.'],
  ['statuses null, 1, 2 and 6', [fit({ status: null }), second({ status: 1 }), fit({ id: 'r3', patientId: 'p3', status: 6 })], ''],
  ['60,000 fit recalls', Array.from({ length: 60_000 }, (_, index) => fit({ id: `r${index}`, patientId: `p${index}` })), ''],
];

for (const [name, recalls, reason] of CASES) {
  test(`selection check: ${name}`, () => {
    assert.equal(recallMailSelectionReason(recalls), reason);
  });
}
