// The recall SMS dialog's pure parts: the selection check, first hit wins, and money shown from
// micro-euro.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatMicroEuro, recallSmsSelectionReason } from '../../../web/recall-sms-ui.mjs';

const fit = (changes = {}) => ({
  id: 'r1', patientId: 'p1', revision: 0, consent: 'allowed', mobileState: 'available', hasAppointment: false, status: 2, ...changes,
});
const second = (changes = {}) => fit({ id: 'r2', patientId: 'p2', ...changes });

const CASES = [
  ['empty', [], 'Für SMS bitte Recalls auswählen oder „Alle SMS-geeigneten“ nutzen.'],
  ['50,001 recalls', Array.from({ length: 50_001 }, (_, index) => fit({ id: `r${index}`, patientId: `p${index}` })),
    'Zu viele Recalls. Bitte die Liste über die Filter eingrenzen.'],
  ['a missing revision, before a duplicate patient', [fit({ revision: null }), second({ patientId: 'p1' })],
    'Die Auswahl ist nicht vollständig. Bitte die Recall-Liste neu laden.'],
  ['two recalls of one patient', [fit(), second({ patientId: 'p1', consent: 'not_allowed' })],
    'Mehrere Recalls desselben Patienten ausgewählt. Bitte genau einen Recall pro Patient wählen; es wird nichts automatisch zusammengefasst.'],
  ['a denied consent beside a missing one', [fit({ consent: null }), second({ consent: 'not_allowed' })],
    'SMS gesperrt: Benachrichtigungen sind in T2med nicht freigegeben.'],
  ['a missing consent under the strict policy', [fit({ consent: 'unknown' })],
    'SMS gesperrt: Die Einwilligung fehlt oder ist nicht eindeutig. Auswahl und Einwilligungseinstellung prüfen.'],
  ['an ambiguous mobile number, before an appointment', [fit({ mobileState: 'ambiguous' }), second({ hasAppointment: true })],
    'Für mindestens einen ausgewählten Recall fehlt eine eindeutige Mobilnummer. „Alle SMS-geeigneten“ wählt die passenden Recalls.'],
  ['an appointment', [fit(), second({ hasAppointment: true, status: 4 })],
    'SMS gesperrt: Mindestens ein Recall hat bereits einen Termin. Bitte diesen Recall abwählen.'],
  ['status 3 (Erinnert)', [fit({ status: 3 })],
    'SMS gesperrt: Nur Recalls ohne Status oder mit „Noch nicht fällig“, „Fällig“ oder „Überschritten“ auswählen.'],
  ['statuses null, 1, 2 and 6', [fit({ status: null }), second({ status: 1 }), fit({ id: 'r3', patientId: 'p3', status: 6 })], ''],
];

for (const [name, recalls, reason] of CASES) {
  test(`selection check: ${name}`, () => {
    assert.equal(recallSmsSelectionReason(recalls), reason);
  });
}

test('micro-euro as euro amounts with 2 to 6 fraction digits, exactly', () => {
  const shown = [79_000n, 237_000n, 1_000_000n, 1n, 123_456_789_012_345n].map((micro) => formatMicroEuro(micro).replace(/\s/g, ' '));
  assert.deepEqual(shown, ['0,079 €', '0,237 €', '1,00 €', '0,000001 €', '123.456.789,012345 €']);
});
