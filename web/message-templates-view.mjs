// The elements of the view "Vorlagen" (#templates-view) as the template library fills them: the
// page intro with its two buttons, the footnote, the library with search, count and list, and the
// editor with its actions, fields, chips, local preview and status line. Only builds;
// message-templates-ui.mjs owns the behaviour.
import { element } from './dom-element.mjs';
import { createSmsMeter } from './sms-meter.mjs';

function labelled(text, control, className = 'ui-field') {
  const label = element('label', className);
  label.append(element('span', null, text), control);
  return label;
}

export function buildTemplatesView(root, ui) {
  const intro = element('div', 'page-intro');
  const introText = element('div');
  introText.append(element('h1', null, 'Vorlagen'), element('p', 'intro-copy', 'Wiederkehrende Texte für SMS und E-Mail verwalten.'));
  const reload = ui.actionButton('refresh', { label: 'Neu laden', ariaLabel: 'Nachrichtenvorlagen neu laden' });
  const create = ui.actionButton('create', { label: 'Neue Vorlage', variant: 'primary' });
  intro.append(introText, create, reload);
  const footnote = element('p', 'ui-supporting ad-template-footnote');

  const workspace = element('div', 'ad-template-workspace');
  const library = element('section', 'panel ad-template-library');
  library.setAttribute('aria-label', 'Vorlagen auswählen');
  const search = element('input', 'ad-template-search');
  search.id = 'template-search';
  search.type = 'search';
  search.placeholder = 'Name oder Text suchen';
  search.setAttribute('aria-label', 'Vorlagen durchsuchen');
  const count = element('p', 'ui-supporting ad-template-count');
  count.setAttribute('aria-live', 'polite');
  const list = element('div', 'ad-template-list');
  list.id = 'template-list';
  library.append(search, count, list);

  const column = element('div', 'ad-template-column');
  const empty = element('div', 'panel ad-template-empty');
  empty.append(element('strong', null, 'Vorlage auswählen'),
    element('p', null, 'Links eine Vorlage zum Bearbeiten auswählen oder eine neue Vorlage anlegen.'));

  const editor = element('section', 'panel ad-template-editor');
  editor.id = 'template-editor';
  editor.setAttribute('aria-label', 'Vorlage bearbeiten');
  editor.hidden = true;
  const head = element('div', 'ad-template-head');
  const heading = element('h2', null, 'Vorlage bearbeiten');
  const badge = element('span', 'ui-status ad-template-badge');
  head.append(heading, badge);
  const use = ui.actionButton('message', { label: 'Verwenden', variant: 'secondary' });
  const remove = ui.actionButton('remove', { label: 'Löschen', variant: 'danger' });
  const discard = ui.actionButton('close', { label: 'Verwerfen', variant: 'text' });
  const save = ui.actionButton('save', { label: 'Vorlage speichern', variant: 'primary' });
  const actions = element('div', 'ad-template-actions');
  actions.append(use, remove, discard, save);
  const hint = element('p', 'ui-supporting ad-template-hint');
  const name = element('input');
  name.id = 'template-name';
  name.maxLength = 80;
  const text = element('textarea');
  text.id = 'template-text';
  text.rows = 4;
  text.maxLength = 4000;
  const chipSlot = element('div', 'ad-template-chips');
  chipSlot.append(element('span', 'ui-supporting', 'Platzhalter einfügen'));
  const preview = element('section', 'ad-template-preview');
  preview.setAttribute('aria-label', 'Lokale Vorlagenvorschau');
  const bubble = element('p', 'ad-preview-bubble');
  bubble.id = 'template-preview';
  const meter = createSmsMeter({ channel: 'sms', example: true, describeProvisional: false });
  meter.element.id = 'template-preview-meta';
  preview.append(element('h3', null, 'Vorschau mit Beispielwerten'),
    element('p', 'ui-supporting', 'Nur lokale, erfundene Werte. Keine Patientendaten und kein Versand.'), bubble, meter.element);
  const status = element('p', 'ui-supporting ad-template-status-line');
  status.id = 'template-status';
  status.setAttribute('role', 'status');
  editor.append(head, actions, hint, labelled('Name', name), labelled('Text mit Platzhaltern', text), chipSlot, preview, status);
  column.append(empty, editor);
  workspace.append(library, column);
  root.replaceChildren(intro, footnote, workspace);
  return {
    reload, create, footnote, search, count, list, empty, editor, heading, badge, use, remove, discard, save, hint, name, text,
    chipSlot, bubble, meter, status,
  };
}
