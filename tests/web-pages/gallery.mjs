// The component gallery: puts the page in the window mode of its address (?mode=compose or
// dashboard, the default; ?surface=auth for the look of the start and login pages) and fills the
// parts that scripts build: action buttons, choice lists, the icon set and the launchers of
// dialogs and notices.
import { notify } from './notifications.mjs';

const ICONS = [
  'squares-2x2', 'chat-bubble-left-right', 'document-text', 'calendar-days', 'clock',
  'cog-6-tooth', 'server-stack', 'paper-airplane', 'plus', 'arrow-left', 'chevron-down',
  'shield-check', 'trash', 'arrow-path', 'user-circle', 'code-bracket', 'pencil-square',
  'x-mark', 'envelope', 'bell', 'arrow-right-start-on-rectangle', 'credit-card',
];

const PRACTICES = [
  'Hausarztpraxis am Dorfplatz', 'Praxis Dr. Müller', 'Zahnarztpraxis Lindenhof',
  'Kinderarztpraxis Sonnenschein', 'Orthopädie am Markt', 'Gemeinschaftspraxis Süd',
  'MVZ Nord',
];

const query = new URLSearchParams(window.location.search);
const mode = query.get('mode') === 'compose' ? 'compose-mode' : 'dashboard-mode';
document.body.classList.add(mode);
if (query.get('surface') === 'auth') {
  document.body.dataset.uiSurface = 'auth';
}

const { actionButton } = window.NORVIUI;
const actionRow = document.getElementById('action-buttons');
actionRow.append(
  actionButton('create', { label: 'Neu', variant: 'primary' }),
  actionButton('save', { label: 'Speichern', variant: 'primary', className: 'gallery-save' }),
  actionButton('sendEmail', { label: 'E-Mail senden' }),
  actionButton('message', { label: 'Nachricht', variant: 'text' }),
  actionButton('remove', { ariaLabel: 'Entfernen' }),
  actionButton('close', { label: 'Schließen', variant: 'danger' }),
);
document.getElementById('page-controls').append(
  actionButton('create', { label: 'Neue Regel', variant: 'primary' }),
  actionButton('refresh', { label: 'Aktualisieren', className: 'page-refresh-action' }),
);

const practiceOptions = (count) =>
  PRACTICES.slice(0, count).map((label, index) => ({
    value: `p${index + 1}`,
    label,
    bsnr: index % 2 === 0 ? `${123456780 + index}` : '',
    badge: index === 1 ? { text: 'Aktiv', tone: 'ready' } : index === 2 ? { text: 'Gesperrt', tone: 'unbekannt' } : undefined,
  }));

const six = window.NORVIDialog.choiceList({ name: 'practice-six', label: 'Praxis (sechs)', options: practiceOptions(6), value: 'p2' });
const seven = window.NORVIDialog.choiceList({ name: 'practice-seven', label: 'Praxis (sieben)', options: practiceOptions(7), value: 'p1' });
seven.element.classList.add('ui-choice-list--scroll');
six.element.classList.add('ui-choice-list--scroll');
document.getElementById('choice-six').append(six.element);
document.getElementById('choice-seven').append(seven.element);

const iconList = document.getElementById('icon-list');
for (const name of ICONS) {
  const item = document.createElement('li');
  const label = document.createElement('code');
  label.textContent = name;
  item.append(window.heroicon(name), label);
  iconList.append(item);
}

const launch = (host, label, run) => {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'ghost-button';
  button.textContent = label;
  button.addEventListener('click', run);
  host.append(button);
  return button;
};

const dialogs = document.getElementById('dialog-launchers');
launch(dialogs, 'Bestätigen', () => window.NORVIDialog.confirm({
  title: 'SMS senden?',
  message: 'Die Nachricht geht an Anna Beispiel.',
  rows: [
    { label: 'Empfänger', value: 'Anna Beispiel' },
    { label: 'Standort', value: 'Süd BSNR 123456789' },
    { label: 'Kosten', value: '0,18 €', total: true },
  ],
  detail: '2 SMS-Teile',
  note: 'Der Versand kann nicht zurückgenommen werden.',
  confirmLabel: 'SMS senden',
}));
launch(dialogs, 'Hinweis', () => window.NORVIDialog.alert('Die Verbindung zum Ordalo-Server wurde getrennt.'));
launch(dialogs, 'Gespeichert', () => window.NORVIDialog.saved({ message: 'Die Signatur wurde gespeichert.' }));
launch(dialogs, 'Auswählen', () => window.NORVIDialog.choose({
  title: 'Praxis und Standort wählen',
  message: 'Wählen Sie die Praxis, in der Sie arbeiten.',
  groups: [
    { name: 'practice', label: 'Praxis', value: 'p1', options: practiceOptions(3) },
    {
      name: 'site',
      label: 'Standort',
      value: '',
      options: [{ value: 's1', label: 'Standort Nord', bsnr: '987654321' }, { value: 's2', label: 'Standort Süd' }],
      visible: (values) => values.practice !== 'p3',
    },
  ],
  canConfirm: (values) => values.practice === 'p3' || values.site !== '',
}));
launch(dialogs, 'Mit Fortschritt', async () => {
  const handle = await window.NORVIDialog.confirm({ title: 'SMS senden?', message: 'Die Nachricht wird gesendet.', progress: true, progressTitle: 'SMS wird gesendet' });
  if (handle) {
    setTimeout(() => handle.done({ tone: 'success', title: 'SMS gesendet', message: 'Die Nachricht wurde an den Versand übergeben.' }), 1500);
  }
});

const notices = document.getElementById('notice-launchers');
const NOTICES = [
  ['success', 'Änderungen gespeichert.'],
  ['info', 'Vorlagen werden neu geladen.'],
  ['loading', 'Logo wird vorbereitet …'],
  ['warning', 'SMS-Versand ist pausiert.'],
  ['error', 'Anfrage fehlgeschlagen. Verbindung und Eingaben prüfen.'],
];
for (const [type, message] of NOTICES) {
  launch(notices, `Meldung: ${type}`, () => notify({ id: `gallery-${type}`, type, message }));
}

document.body.dataset.galleryReady = 'true';
