// The templates for messages to patient selections (patient lists and combined searches): the
// recall template rules without recall types and with only the personal and practice
// placeholders, their built-in texts, the choice for a send, and the list a save sends. Pure.
import { CHANNELS, validateTemplateList } from './recall-template-core.mjs';

const INVALID = 'selection_template_invalid';
export const SELECTION_PLACEHOLDERS = Object.freeze(['anrede', 'vorname', 'nachname', 'signatur', 'praxis']);

const builtIn = (channel, subject, text) => Object.freeze({
  id: null, name: 'Standardtext', channel, recallTypeId: null, isDefault: false, subject, text,
});

export const PATIENT_SELECTION_TEMPLATE_DEFAULTS = Object.freeze({
  sms: builtIn('sms', '', 'Guten Tag {{anrede}}, bitte melden Sie sich bei unserer Praxis.'),
  email: builtIn('email', 'Nachricht von {{praxis}}', 'Guten Tag {{vorname}} {{nachname}},\n\nbitte melden Sie sich bei ' +
    'unserer Praxis.'),
});

export function validatePatientSelectionTemplates(list) {
  const templates = validateTemplateList(list, { placeholders: SELECTION_PLACEHOLDERS, code: INVALID });
  if (templates.some((template) => template.recallTypeId !== null)) throw new Error(INVALID);
  return templates;
}

export function selectPatientSelectionTemplate(list, channel, choice = 'auto') {
  const templates = validatePatientSelectionTemplates(list);
  if (!CHANNELS.includes(channel)) throw new Error(INVALID);
  if (choice === 'auto') {
    return templates.find((template) => template.channel === channel && template.isDefault) ??
      { ...PATIENT_SELECTION_TEMPLATE_DEFAULTS[channel] };
  }
  const chosen = templates.find((template) => template.id === choice && template.channel === channel);
  if (!chosen) throw new Error('selection_template_not_found');
  return chosen;
}

// The complete list a save sends: the saved template at the end; a new default takes the flag
// from every other template of its channel.
export function selectionListWithSaved(list, template) {
  const others = list.filter((entry) => entry.id !== template.id).map((entry) => (
    template.isDefault && entry.channel === template.channel && entry.isDefault ? { ...entry, isDefault: false } : entry));
  return validatePatientSelectionTemplates([...others, template]);
}
