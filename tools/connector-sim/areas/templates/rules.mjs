// What the practice server takes as the compose view's template list: at most 100 templates
// {id, name, text} with unique ids; an id of 1 to 80 letters, digits, underscores and hyphens; a
// name of at most 80 characters that is not blank (stored trimmed); a text of at most 4000
// characters that is not blank, whose placeholders in single braces each name one of the
// compose view's ten, with no other brace. Other members of a template are not stored.
const MAX_TEMPLATES = 100;
const ID = /^[A-Za-z0-9_-]{1,80}$/;
const MAX_NAME = 80;
const MAX_TEXT = 4000;
export const COMPOSE_PLACEHOLDERS = Object.freeze([
  'Anrede', 'Vorname', 'Nachname', 'Praxis', 'Telefon', 'Datum', 'Uhrzeit', 'Terminliste', 'NaechsterTermin', 'Signatur',
]);
const PLACEHOLDER = /\{([^{}]+)\}/g;

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const filled = (value, max) => typeof value === 'string' && value.trim() !== '' && value.length <= max;

function placeholdersKnown(text) {
  const names = [...text.matchAll(PLACEHOLDER)].map((match) => match[1]);
  return names.every((name) => COMPOSE_PLACEHOLDERS.includes(name)) && !/[{}]/.test(text.replace(PLACEHOLDER, ''));
}

// The list as the server stores it, or null when it refuses the list.
export function composeTemplatesAccepted(list) {
  if (!Array.isArray(list) || list.length > MAX_TEMPLATES) return null;
  const stored = [];
  for (const template of list) {
    if (!isObject(template) || typeof template.id !== 'string' || !ID.test(template.id)) return null;
    if (!filled(template.name, MAX_NAME) || !filled(template.text, MAX_TEXT)) return null;
    if (!placeholdersKnown(template.text)) return null;
    stored.push({ id: template.id, name: template.name.trim(), text: template.text });
  }
  return new Set(stored.map((template) => template.id)).size === stored.length ? stored : null;
}
