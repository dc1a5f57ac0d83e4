// The recall template library (per channel a default, per recall type an override) and the
// "Vorlagen" view's frame: the tabs Nachrichten, Recalls, Patientenlisten and Rechnungen around
// the compose view's message templates, the recall and patient-list libraries and the invoice
// template panel.
import { element } from './dom-element.mjs';
import { mountInvoiceTemplates } from './invoice-templates-ui.mjs';
import { mountPatientSelectionTemplates } from './patient-selection-templates-ui.mjs';
import { RECALL_TEMPLATE_DEFAULTS, recallListWithSaved, validateRecallTemplates } from './recall-template-core.mjs';
import { mountTemplateComposer } from './template-composer.mjs';
import { libraryError, mountTemplateLibrary, openTemplateEditorDialog } from './template-library-ui.mjs';
import * as pageGlobals from './page-globals.mjs';

const has = (...parts) => (text) => parts.some((part) => text.includes(part));

function checkRecallDocument(answer) {
  const sound = answer !== null && typeof answer === 'object' && Number.isSafeInteger(answer.version) && answer.version >= 0 &&
    Array.isArray(answer.templates) && Array.isArray(answer.types) &&
    answer.types.every((type) => typeof type?.id === 'string' && typeof type?.name === 'string');
  if (!sound) throw new Error('recall_templates_invalid');
  return { version: answer.version, templates: validateRecallTemplates(answer.templates), types: answer.types };
}

export const RECALL_KIND = Object.freeze({
  key: 'recall',
  path: '/v1/t2med/recall-templates',
  event: 'norvi-recall-templates-changed',
  guard: 'recall-templates',
  area: 'recalls',
  uses: ['manual', 'default', 'type'],
  usesTypes: true,
  meter: true,
  reusesData: true,
  endsOnConnection: true,
  countsSaves: false,
  lockFields: false,
  defaults: RECALL_TEMPLATE_DEFAULTS,
  listWithSaved: recallListWithSaved,
  checkDocument: checkRecallDocument,
  codes: { contextChanged: 'recall_template_context_changed', changed: 'recall_template_changed', notFound: 'recall_template_not_found' },
  errors: [
    [has('context_changed', 'session_required'), 'Benutzer oder Praxis geändert. Vorlagen erneut öffnen.'],
    [has('409', 'conflict', 'version', 'recall_template_changed'),
      'Vorlagen wurden inzwischen geändert. Ihr Text bleibt erhalten. Vorlagen neu laden und erneut prüfen.'],
    [has('not_found'), 'Die gewählte Recall-Vorlage ist nicht mehr verfügbar. Vorlagen neu laden und neu auswählen.'],
    [has('recall_template_invalid'),
      'Vorlage nicht gespeichert. Name, Textlänge, Betreff und erlaubte Platzhalter prüfen. Ihr Entwurf bleibt erhalten.'],
    [has('duplicate', 'default', 'override'),
      'Pro Kanal ist ein Standard und pro Recalltyp eine Zuordnung möglich. Bestehende Zuordnung zuerst ändern.'],
  ],
  texts: {
    feature: 'Recall-Vorlagen',
    unavailable: 'Recall-Vorlagen nicht verfügbar. Verbindung prüfen und erneut laden oder ausdrücklich „Eigener Text“ wählen.',
    headingNew: 'Neue Recall-Vorlage',
    headingEdit: 'Recall-Vorlage bearbeiten',
    headingView: 'Recall-Vorlage ansehen',
    dialogHeading: 'Recall-Vorlage',
    save: 'Recall-Vorlage speichern',
    saved: 'Recall-Vorlage gespeichert.',
    discard: 'Ungespeicherte Änderungen dieser Recall-Vorlage verwerfen?',
    help: {
      default: 'Wird automatisch verwendet, wenn dem Recalltyp keine eigene Vorlage zugeordnet ist.',
      type: 'Wird für diesen Recalltyp automatisch verwendet. Andere Recalltypen behalten ihren Standard.',
      manual: 'Wird nur verwendet, wenn Sie diese Vorlage beim Versand auswählen.',
    },
    note: '',
    actionsLabel: 'Aktionen für Recall-Vorlagen',
    reload: 'Recall-Vorlagen neu laden',
    create: 'Neue Recall-Vorlage',
    listLabel: 'Recall-Vorlagen',
    editorLabel: 'Recall-Vorlage',
    startNote: 'Vorlagen öffnen oder neu laden.',
    loading: 'Recall-Vorlagen werden geladen …',
    loaded: 'Ohne Zuordnung zum Recalltyp gilt der Standard für den Kanal. Ohne Standard gilt der allgemeine Recalltext.',
    pick: 'Links eine Recall-Vorlage zum Bearbeiten auswählen oder eine neue Vorlage anlegen.',
    pickReadOnly: 'Eine Recall-Vorlage aus der Liste ansehen.',
    noMatch: 'Keine passenden Vorlagen. Filter oder Suche ändern.',
    none: 'Noch keine Recall-Vorlagen. Automatisch wird der allgemeine Recalltext verwendet.',
    connectionChanged: 'Verbindung geändert. Recall-Vorlagen neu laden.',
  },
});

export const recallTemplateError = (error, api) => libraryError(RECALL_KIND, error, api);

export const openRecallTemplateEditor = (api, options = {}) => openTemplateEditorDialog(api, RECALL_KIND, options);

const RECALL_COMPOSER = Object.freeze({
  kind: RECALL_KIND,
  openEditor: openRecallTemplateEditor,
  texts: {
    label: 'Recall-Vorlage',
    auto: 'Automatisch je Recalltyp',
    custom: 'Dieser Text gilt nur für den aktuellen Versand. Ihre gespeicherten Vorlagen bleiben unverändert.',
    loading: 'Recall-Vorlagen werden geladen …',
  },
});

// The template choice of the recall dialogs: options {channel, items (with `typeId`), text,
// subject, onChange}; returns {input, setDisabled, destroy, refresh}.
export const mountRecallTemplateComposer = (form, api, options) => mountTemplateComposer(form, api, RECALL_COMPOSER, options);

// ---- the frame -----------------------------------------------------------------------------------

const TABS = [
  { key: false, label: 'Nachrichten', id: 'message-templates' },
  { key: true, label: 'Recalls', id: 'recall-templates' },
  { key: 'patients', label: 'Patientenlisten', id: 'patient-selection-templates' },
  { key: 'invoices', label: 'Rechnungen', id: 'invoice-templates' },
];

export function mountRecallTemplates(container, api) {
  const intro = container?.querySelector(':scope > .page-intro');
  if (!intro || container.dataset.templatesFrame === 'true') return undefined;
  container.dataset.templatesFrame = 'true';

  const messageActions = element('div', 'page-actions');
  messageActions.setAttribute('role', 'group');
  messageActions.setAttribute('aria-label', 'Aktionen für Nachrichtenvorlagen');
  messageActions.append(...intro.querySelectorAll('button, a[role="button"], a.button'));
  intro.remove();
  const rest = Array.from(container.childNodes);

  const tabList = element('div', 'rt-tabs');
  tabList.setAttribute('role', 'tablist');
  tabList.setAttribute('aria-label', 'Vorlagenbereich');
  const tabs = TABS.map((entry) => {
    const tab = element('button', 'rt-tab', entry.label);
    tab.type = 'button';
    tab.id = `${entry.id}-tab`;
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-controls', `${entry.id}-panel`);
    const panel = element('div', 'rt-panel');
    panel.id = `${entry.id}-panel`;
    panel.setAttribute('role', 'tabpanel');
    panel.setAttribute('aria-labelledby', tab.id);
    tabList.append(tab);
    return { ...entry, tab, panel };
  });
  const [messages, recalls, patients, invoices] = tabs;
  messages.panel.append(messageActions, ...rest);
  const recallLibrary = mountTemplateLibrary(recalls.panel, api, RECALL_KIND);
  const selectionLibrary = mountPatientSelectionTemplates(patients.panel, api);
  const invoicePanel = mountInvoiceTemplates(invoices.panel, api);
  container.replaceChildren(intro, tabList, ...tabs.map((entry) => entry.panel));

  const opened = new Set();
  function activate(key) {
    const chosen = tabs.find((entry) => entry.key === key) ?? messages;
    for (const entry of tabs) {
      const selected = entry === chosen;
      entry.tab.setAttribute('aria-selected', String(selected));
      entry.tab.tabIndex = selected ? 0 : -1;
      entry.panel.hidden = !selected;
    }
    const first = !opened.has(chosen.id);
    opened.add(chosen.id);
    if (chosen === recalls && !recallLibrary.loaded && !recallLibrary.loading) recallLibrary.load();
    if (chosen === patients && first) selectionLibrary.load();
    if (chosen === invoices && first) invoicePanel.ensureLoaded();
    pageGlobals.pageHeader()?.activate?.();
    return chosen;
  }

  for (const entry of tabs) entry.tab.addEventListener('click', () => activate(entry.key));
  tabList.addEventListener('keydown', (event) => {
    const index = tabs.findIndex((entry) => entry.tab === document.activeElement);
    if (index < 0) return;
    const moves = {
      ArrowRight: (index + 1) % tabs.length,
      ArrowLeft: (index + tabs.length - 1) % tabs.length,
      Home: 0,
      End: tabs.length - 1,
    };
    if (!(event.key in moves)) return;
    event.preventDefault();
    activate(tabs[moves[event.key]].key).tab.focus();
  });
  activate(false);

  pageGlobals.pageHeader()?.mount(container, {
    tabs: tabList,
    actions: [
      { element: messageActions, panel: messages.panel },
      { element: recallLibrary.actions, panel: recalls.panel },
      { element: selectionLibrary.actions, panel: patients.panel },
      { element: invoicePanel.actions, panel: invoices.panel },
    ],
    status: [
      { element: recallLibrary.status, panel: recalls.panel },
      { element: selectionLibrary.status, panel: patients.panel },
      { element: invoicePanel.status, panel: invoices.panel },
    ],
    content: tabs.map((entry) => entry.panel),
    // The libraries' status lines explain their rules in a sentence that wants the notice's width.
    statusIsNotice: (status) => status === recallLibrary.status || status === selectionLibrary.status,
  });

  const invoiceTemplates = Object.freeze({
    open() {
      if (pageGlobals.showView()?.('templates') === false) return;
      activate('invoices');
    },
  });
  pageGlobals.publish('NORVIInvoiceTemplates', invoiceTemplates);

  return {
    refresh() {
      recallLibrary.refresh();
      selectionLibrary.refresh();
      invoicePanel.refresh();
    },
    activate,
    destroy() {
      recallLibrary.destroy();
      selectionLibrary.destroy();
      invoicePanel.destroy();
      if (pageGlobals.invoiceTemplates() === invoiceTemplates) delete pageGlobals.invoiceTemplates();
    },
  };
}
