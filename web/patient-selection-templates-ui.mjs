// The patient-list template library: per channel one default and any number of templates to
// choose when sending to a patient list or a combined search. Always read afresh; a load that
// overlaps a save through the same cache fails rather than revive the older list.
import {
  PATIENT_SELECTION_TEMPLATE_DEFAULTS,
  selectionListWithSaved,
  validatePatientSelectionTemplates,
} from './patient-selection-template-core.mjs';
import { mountTemplateComposer } from './template-composer.mjs';
import { libraryError, mountTemplateLibrary, openTemplateEditorDialog } from './template-library-ui.mjs';

const has = (...parts) => (text) => parts.some((part) => text.includes(part));

function checkSelectionDocument(answer) {
  const sound = answer !== null && typeof answer === 'object' && Number.isSafeInteger(answer.version) && answer.version >= 0 &&
    typeof answer.practiceName === 'string';
  if (!sound) throw new Error('selection_templates_invalid');
  return {
    version: answer.version,
    practiceName: answer.practiceName,
    templates: validatePatientSelectionTemplates(answer.templates),
  };
}

export const SELECTION_KIND = Object.freeze({
  key: 'selection',
  path: '/v1/t2med/patient-selection/templates',
  event: 'norvi-patient-selection-templates-changed',
  guard: 'patient-selection-templates',
  area: 'patientLists',
  uses: ['manual', 'default'],
  usesTypes: false,
  meter: false,
  reusesData: false,
  endsOnConnection: false,
  countsSaves: true,
  lockFields: true,
  defaults: PATIENT_SELECTION_TEMPLATE_DEFAULTS,
  listWithSaved: selectionListWithSaved,
  checkDocument: checkSelectionDocument,
  codes: {
    contextChanged: 'selection_template_context_changed',
    changed: 'selection_template_changed',
    notFound: 'selection_template_not_found',
  },
  errors: [
    [has('context_changed', 'session_required'), 'Benutzer oder Praxis geändert. Vorlagen erneut öffnen.'],
    [has('409', 'conflict', 'version', 'selection_template_changed'),
      'Vorlagen wurden geändert. Der weitere Versand wurde angehalten. Vorlagen neu laden und Vorschau erneut prüfen.'],
    [has('not_found'), 'Die gewählte Vorlage ist nicht mehr verfügbar. Vorlagen neu laden und neu auswählen.'],
    [has('invalid'), 'Name, Betreff, Textlänge und erlaubte Platzhalter prüfen. Der Entwurf bleibt erhalten.'],
  ],
  texts: {
    feature: 'Patientenlisten-Vorlagen',
    unavailable: 'Patientenlisten-Vorlagen nicht verfügbar. Verbindung prüfen und erneut laden oder ausdrücklich „Eigener ' +
      'Text“ wählen.',
    headingNew: 'Neue Patientenlisten-Vorlage',
    headingEdit: 'Patientenlisten-Vorlage bearbeiten',
    headingView: 'Patientenlisten-Vorlage ansehen',
    dialogHeading: 'Patientenlisten-Vorlage',
    save: 'Vorlage speichern',
    saved: 'Vorlage gespeichert.',
    discard: 'Ungespeicherte Änderungen dieser Vorlage verwerfen?',
    help: {
      default: 'Wird für diesen Kanal automatisch in Patientenlisten verwendet.',
      manual: 'Wird nur verwendet, wenn Sie diese Vorlage beim Versand auswählen.',
    },
    note: 'Platzhalter werden erst beim Versand persönlich ersetzt. Keine Patientendaten, Diagnosen oder Befunde in ' +
      'Vorlagen speichern.',
    actionsLabel: 'Aktionen für Patientenlisten-Vorlagen',
    reload: 'Patientenlisten-Vorlagen neu laden',
    create: 'Neue Vorlage',
    listLabel: 'Patientenlisten-Vorlagen',
    editorLabel: 'Patientenlisten-Vorlage',
    startNote: 'Vorlagen öffnen oder neu laden.',
    loading: 'Patientenlisten-Vorlagen werden geladen …',
    loaded: 'Je Kanal kann eine Vorlage als Standard dienen. Weitere Vorlagen sind beim Versand frei auswählbar.',
    pick: 'Links eine Vorlage auswählen oder eine neue Vorlage anlegen.',
    pickReadOnly: 'Eine Vorlage aus der Liste ansehen.',
    noMatch: 'Keine passenden Vorlagen.',
    none: 'Noch keine Patientenlisten-Vorlagen. Automatisch wird der allgemeine Nachrichtentext verwendet.',
    connectionChanged: 'Verbindung geändert. Vorlagen neu laden.',
  },
});

export const patientSelectionTemplateError = (error, api) => libraryError(SELECTION_KIND, error, api);

export const mountPatientSelectionTemplates = (container, api) => mountTemplateLibrary(container, api, SELECTION_KIND);

export const openPatientSelectionTemplateEditor = (api, options = {}) =>
  openTemplateEditorDialog(api, SELECTION_KIND, options);

const SELECTION_COMPOSER = Object.freeze({
  kind: SELECTION_KIND,
  openEditor: openPatientSelectionTemplateEditor,
  texts: {
    label: 'Patientenlisten-Vorlage',
    auto: 'Praxisstandard',
    custom: 'Eigener Text für diesen Versand. Gespeicherte Vorlagen bleiben unverändert.',
    loading: 'Vorlagen werden geladen …',
  },
});

// The template choice of the patient-selection dialog: options {channel, text, subject, single,
// initialText, initialSubject, confirm, onChange, isCurrent}; returns {input, setDisabled,
// destroy, refresh}.
export const mountPatientSelectionTemplateComposer = (form, api, options) =>
  mountTemplateComposer(form, api, SELECTION_COMPOSER, options);
