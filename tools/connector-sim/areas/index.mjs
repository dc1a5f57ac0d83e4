// The areas of the practice server, in the order their models are seeded: an area may read the
// models of those above it. Adding an area is adding its folder and one line here.
import avv from './avv/area.mjs';
import backups from './backups/area.mjs';
import chartPreferences from './chart-preferences/area.mjs';
import cockpit from './cockpit/area.mjs';
import combinedSearches from './combined-searches/area.mjs';
import devices from './devices/area.mjs';
import email from './email/area.mjs';
import gdt from './gdt/area.mjs';
import history from './history/area.mjs';
import invoiceTemplates from './invoice-templates/area.mjs';
import invoices from './invoices/area.mjs';
import messages from './messages/area.mjs';
import onboarding from './onboarding/area.mjs';
import patientSelection from './patient-selection/area.mjs';
import patients from './patients/area.mjs';
import practices from './practices/area.mjs';
import recallTemplates from './recall-templates/area.mjs';
import recalls from './recalls/area.mjs';
import readiness from './readiness/area.mjs';
import reminders from './reminders/area.mjs';
import sessions from './sessions/area.mjs';
import settings from './settings/area.mjs';
import smsSettings from './sms-settings/area.mjs';
import templates from './templates/area.mjs';
import tutorials from './tutorials/area.mjs';
import wallet from './wallet/area.mjs';

export const areas = [
  devices,
  practices,
  sessions,
  patients,
  combinedSearches,
  messages,
  history,
  gdt,
  settings,
  smsSettings,
  email,
  chartPreferences,
  templates,
  reminders,
  invoiceTemplates,
  invoices,
  recallTemplates,
  patientSelection,
  recalls,
  backups,
  tutorials,
  wallet,
  onboarding,
  readiness,
  avv,
  cockpit,
];
