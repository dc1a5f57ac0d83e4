// Stand-in until the recall SMS dialog lands: the selection check the list shows, and a dialog
// that opens nothing. Replaced as a whole by the dialog module.
import { consentSelectable, consentState } from './consent-ui.mjs';

const present = (value) => value !== undefined && value !== null && value !== '';

export function recallSmsSelectionReason(recalls) {
  const list = Array.from(recalls ?? []);
  if (list.length === 0) return 'Für SMS bitte Recalls auswählen oder „Alle SMS-geeigneten“ nutzen.';
  if (list.length > 50_000) return 'Zu viele Recalls. Bitte die Liste über die Filter eingrenzen.';
  if (list.some((recall) => !present(recall.id) || !present(recall.patientId) || !present(recall.revision))) {
    return 'Die Auswahl ist nicht vollständig. Bitte die Recall-Liste neu laden.';
  }
  if (new Set(list.map((recall) => recall.patientId)).size !== list.length) {
    return 'Mehrere Recalls desselben Patienten ausgewählt. Bitte genau einen Recall pro Patient wählen; es wird nichts ' +
      'automatisch zusammengefasst.';
  }
  if (list.some((recall) => !consentSelectable(recall.consent))) {
    return list.some((recall) => consentState(recall.consent) === 'denied')
      ? 'SMS gesperrt: Benachrichtigungen sind in T2med nicht freigegeben.'
      : 'SMS gesperrt: Die Einwilligung fehlt oder ist nicht eindeutig. Auswahl und Einwilligungseinstellung prüfen.';
  }
  if (list.some((recall) => recall.mobileState !== 'available')) {
    return 'Für mindestens einen ausgewählten Recall fehlt eine eindeutige Mobilnummer. „Alle SMS-geeigneten“ wählt die ' +
      'passenden Recalls.';
  }
  if (list.some((recall) => recall.hasAppointment === true)) {
    return 'SMS gesperrt: Mindestens ein Recall hat bereits einen Termin. Bitte diesen Recall abwählen.';
  }
  if (list.some((recall) => !(recall.status === null || recall.status === undefined || [1, 2, 6].includes(recall.status)))) {
    return 'SMS gesperrt: Nur Recalls ohne Status oder mit „Noch nicht fällig“, „Fällig“ oder „Überschritten“ auswählen.';
  }
  return '';
}

export async function recallSmsDialog() {}
