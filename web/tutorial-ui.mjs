// The guided tour of the workspace: a help button in the sidebar footer, an offer of the tour
// when the practice server asks for it, and thirteen steps that open each area in turn, dim the
// page, cut holes around the element the step is about, its side-menu entry and its settings tab,
// and show a card beside them. The tour only opens views and settings tabs; it sends nothing,
// changes no setting and starts no payment. Whether a user finished or postponed it is kept per
// user on the practice server. Before the practice start is complete the help button offers a
// short setup help instead.
import { element, plainButton } from './dom-element.mjs';
import { composeText, editedField, isVisible, pageMarksWork, popoverOpen } from './page-checks.mjs';
import { practiceCapability, practiceCapabilityReason } from './practice-context.mjs';
import {
  acceptTutorial,
  readTutorial,
  shouldOfferTutorial,
  tutorialAction,
  tutorialBinding,
} from './tutorial-state.mjs';
import {
  buildTourFrame, centreCard, placeTourStep, setHidden, stopListening, stopWatching, watchTourStep, WINDOW_INSET,
} from './tutorial-frame.mjs';
import * as pageGlobals from './page-globals.mjs';

const TOUR_PATH = '/v1/t2med/tutorial';
const READ_TIMEOUT_MS = 10_000;
const WRITE_TIMEOUT_MS = 12_000;
const STEP_POLL_MS = 80;
const STEP_WAIT_MS = 2_400;
const WATCHED_ATTRIBUTES = ['class', 'hidden', 'open', 'data-state', 'aria-busy'];

const step = (view, tab, navigation, finishHere, location, title, target, text) =>
  Object.freeze({ view, tab, navigation, finishHere, location, title, target, text });

export const TUTORIAL_STEPS = Object.freeze([
  step('overview', null, true, false, 'Seitenmenü → Übersicht', 'Ihre Praxisübersicht', '#overview-view h1',
    'Über das Seitenmenü wechseln Sie zwischen den Bereichen Ihrer Praxis. Der hervorgehobene Eintrag zeigt Ihnen, wo Sie sich gerade befinden.'),
  step('rules', null, true, false, 'Seitenmenü → Terminerinnerungen', 'Erinnerungen planen', '#rules-view h1',
    'Unter „Terminerinnerungen“ im Seitenmenü legen Sie Texte und Zeitpunkte fest. Eine Regel allein erteilt keine Versandfreigabe. Beachten Sie den angezeigten Betriebsstatus.'),
  step('templates', null, true, false, 'Seitenmenü → Vorlagen', 'Texte wiederverwenden', '#templates-view h1',
    'Unter „Vorlagen“ im Seitenmenü verwalten Sie wiederkehrende Texte. Platzhalter ergänzen die Nachricht; vor dem Versand prüfen Sie den vollständigen Text.'),
  step('history', null, true, false, 'Seitenmenü → Versandverlauf', 'Versand nachvollziehen', '#history-view h1',
    'Unter „Versandverlauf“ prüfen Sie Nachrichten und Versandstatus. Eine Anbieterannahme ist noch kein Zustellnachweis. Filter helfen Ihnen, fehlgeschlagene oder noch offene Zustellungen zu finden.'),
  step('patients', null, true, false, 'Seitenmenü → Patientenlisten', 'Kontaktdaten im Blick', '#patients-view h1',
    'Patientenlisten helfen Ihnen, fehlende Kontaktdaten und Einwilligungen nachzupflegen. Gespeicherte Suchen laden Sie bewusst. Die Tour lädt keine Patientenliste und führt keine Suche aus.'),
  step('recalls', null, true, false, 'Seitenmenü → Recalls', 'An fällige Kontrollen erinnern', '#recalls-view h1',
    'Hier finden Sie den Bereich für Recall-Erinnerungen. Prüfen Sie Auswahl, Kontakt und Freigaben, bevor Sie eine Nachricht vorbereiten. Die Tour startet keinen Recallversand.'),
  step('invoices', null, true, false, 'Seitenmenü → Rechnungen', 'Rechnungen digital versenden', '#invoices-view h1',
    'Hier bereiten Sie den Rechnungsversand vor. Prüfen Sie Rechnung, Empfänger und Versandweg; ein abweichender Rechnungsempfänger wird berücksichtigt. Die Tour wählt keine Rechnung aus und versendet nichts.'),
  step('settings', 'email', true, false, 'Seitenmenü → Einstellungen → E-Mail', 'E-Mail einrichten', '#settings-email .settings-category-heading',
    'Öffnen Sie „Einstellungen“ im Seitenmenü und dann „E-Mail“. Absender und Mailgestaltung richten Sie hier getrennt ein. Speichern, Verbindungsprüfung und Testmail sind jeweils bewusste Aktionen.'),
  step('billing', null, true, false, 'Seitenmenü → Abo & Guthaben', 'SMS-Guthaben prüfen', '#billing-view h1',
    'Unter „Abo & Guthaben“ im Seitenmenü sehen Sie Ihr SMS-Guthaben. Aufladungen und Zahlungsfreigaben bestätigen Sie separat.'),
  step('billing', null, false, false, 'Dashboard → Zur Nachricht oben rechts', 'Zur Nachricht wechseln', '.dashboard-message-action[data-compose]',
    'Über „Zur Nachricht“ oben rechts öffnen Sie das kompakte Nachrichtenfenster. Mit „Weiter“ zeigt Ihnen die Tour dieses Fenster; es wird keine Nachricht gesendet.'),
  step('send', null, true, false, 'Nachrichtenfenster', 'Eine SMS vorbereiten', '#send-view .ad-composer textarea',
    'Prüfen Sie Patient, Empfänger, Nachricht und SMS-Teile. Erst „SMS senden“ und Ihre Bestätigung lösen einen Versand aus. In dieser Tour bleibt das Nachrichtenfeld unverändert.'),
  step('send', null, false, false, 'Nachrichtenfenster → Dashboard', 'Zurück ins Dashboard', '.topbar [data-dashboard]',
    'Mit „Dashboard“ oben rechts gelangen Sie zurück zu den Praxisfunktionen. Mit „Weiter“ führt Sie die Tour wieder in die Übersicht.'),
  step('overview', null, false, true, 'Dashboard → Übersicht', 'Sie sind wieder im Dashboard', '#overview-view h1',
    'Sie kennen jetzt die Bereiche im Seitenmenü und den Wechsel zur Nachricht. Mit „Fertig“ beenden Sie die Tour hier in der Übersicht. Über „Hilfe“ und „Tour starten“ können Sie sie jederzeit wiederholen.'),
]);

const TEXT = Object.freeze({
  title: 'Ordalo kennenlernen',
  preparing: 'Die Tour wird vorbereitet.',
  offer: 'Ein kurzer Rundgang führt Sie von oben nach unten durch das Seitenmenü. Anschließend wechseln Sie zur Nachricht und zurück ins Dashboard.',
  brand: 'Ordalo · Rundgang',
  note: 'Die Tour versendet nichts und verändert keine Einstellungen oder Zahlungen.',
  blockedTitle: 'Bitte zuerst offenen Vorgang abschließen',
  blockedMessage: 'Bitte zuerst offene Dialoge, Entwürfe und laufende Vorgänge abschließen. Ihr aktueller Entwurf bleibt erhalten.',
  blockedStatus: 'Bitte zuerst offene Dialoge und Entwürfe abschließen. Danach die Tour über Hilfe starten.',
  opening: 'Bereich wird geöffnet …',
  missing: 'Dieser Bereich ist noch nicht verfügbar. Sie können zurückgehen, die Tour schließen oder den Bereich erneut prüfen.',
  noRoom: 'Für die Markierung ist hier zu wenig Platz. Vergrößern Sie das Fenster oder scrollen Sie. Der Schritt bleibt verfügbar.',
  saving: 'Tourstatus wird gespeichert …',
  unconfirmed: 'Der Tourstatus wurde nicht bestätigt. Es wird nichts automatisch erneut gesendet. Schließen Sie die Tour; beim nächsten Verbinden wird der gespeicherte Stand geprüft.',
  signInFirst: 'Zuerst in Ordalo anmelden.',
  help: 'Hilfe',
  startTour: 'Tour starten',
  setupHelp: 'Einrichtungshilfe',
});

const STORAGE_NOTES = Object.freeze({
  legacy: 'Der Tourstatus kann derzeit nicht gespeichert werden. Bitte wenden Sie sich an Ihren Administrator. Sie können die Tour jederzeit manuell öffnen.',
  unavailable: 'Der Tourstatus ist nicht verfügbar. Dieser Rundgang wird nicht als abgeschlossen gespeichert.',
  repeat: 'Sie wiederholen die bereits abgeschlossene Tour. Ihr Abschluss bleibt erhalten.',
  saves: 'Nur „Später“, „Überspringen“ oder „Fertig“ speichern Ihren Tourstatus.',
});

const SETUP_HELP = Object.freeze({
  title: 'Praxisstart: So richten Sie Ordalo ein',
  message: 'Unter „Abo & Guthaben“ führt Sie der Praxisstart durch die Einrichtung Ihrer Praxis.',
  rows: [
    { label: '1. Praxiszugang & AVV', value: 'Bestätigen Sie Ihren Zugang per E-Mail und prüfen Sie die persönliche AVV.' },
    { label: '2. Einrichtung abschließen', value: 'Prüfen Sie den Praxisstatus und danach jeden benötigten Versandweg.' },
  ],
  detail: 'Die vollständige Produkttour steht nach Abschluss des Praxisstarts bereit.',
  note: 'Diese Hilfe ändert keine Einstellungen und aktiviert weder Versand noch Zahlungen.',
  confirmLabel: 'Zum Praxisstart',
});

const TEXT_BUTTONS = Object.freeze({
  later: 'Später',
  start: TEXT.startTour,
  back: 'Zurück',
  skip: 'Überspringen',
  close: 'Tour schließen',
  next: 'Weiter',
  finish: 'Fertig',
  retry: 'Bereich erneut prüfen',
});

// ---- small helpers -------------------------------------------------------------------------------

const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};
const setAttribute = (node, name, value) => {
  if (value === null) {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  } else if (node.getAttribute(name) !== value) {
    node.setAttribute(name, value);
  }
};

const enabledVisible = (nodes) => nodes.filter((node) => !node.disabled && isVisible(node));

// Tab and Shift+Tab move among the given buttons only; without any, `fallback` keeps the focus.
function cycleFocus(event, buttons, fallback) {
  event.preventDefault();
  if (buttons.length === 0) {
    fallback?.focus({ preventScroll: true });
    return null;
  }
  const at = buttons.indexOf(document.activeElement);
  const next = event.shiftKey
    ? buttons[at <= 0 ? buttons.length - 1 : at - 1]
    : buttons[at === -1 || at === buttons.length - 1 ? 0 : at + 1];
  next.focus({ preventScroll: true });
  return next;
}

// A promise that fails with "tutorial_timeout" unless `work` settles within `ms`; `onTimer` gets
// the timer, for a caller that may stop waiting earlier.
function withTimeout(work, ms, timers, onTimer) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('tutorial_timeout')), ms);
    timers.add(timer);
  });
  onTimer?.(timer);
  return Promise.race([Promise.resolve().then(work), limit]).finally(() => {
    clearTimeout(timer);
    timers.delete(timer);
  });
}

// A server without the tour endpoint answers 404.
function isMissingEndpoint(error) {
  if (error?.status === 404) return true;
  const text = String(error?.message ?? error ?? '');
  return /\b404\b/.test(text) || text.includes('not_found');
}

// ---- the page around the tour ----------------------------------------------------------------

// The navigation's own check may hold the tour back; a check that throws does.
function navigationAllows(canStart) {
  const check = typeof canStart === 'function' ? canStart : pageGlobals.tutorialNavigation()?.canStart;
  if (typeof check !== 'function') return true;
  try {
    return check() === true;
  } catch {
    return false;
  }
}

// Open dialogs, drafts, edits, running work or the navigation keep the tour away; `own` is the
// tour's dialog, which does not count.
function pageBusy(own, helpButton, tracked, canStart) {
  const drafts = pageGlobals.drafts();
  if (drafts) {
    try {
      if (typeof drafts.blocked !== 'function' || drafts.blocked() !== false) return true;
    } catch {
      return true;
    }
  }
  if (Array.from(document.querySelectorAll('dialog[open]')).some((dialog) => dialog !== own)) return true;
  if (Array.from(document.querySelectorAll('[aria-modal="true"]')).some((node) => !own?.contains(node))) return true;
  if (popoverOpen() || composeText()) return true;
  if (!drafts && Array.from(document.querySelectorAll('.ad-template-editor')).some(isVisible)) return true;
  if (pageMarksWork([own, helpButton])) return true;
  if (!drafts && Array.from(tracked).some((field) => field.isConnected)) return true;
  return !navigationAllows(canStart);
}

function clickTab(key) {
  try {
    document.getElementById(`settings-tab-${key}`)?.click();
  } catch {
    // A tab that fails to open leaves the step to report its missing element.
  }
}

function showView(view) {
  try {
    pageGlobals.showView()?.(view);
  } catch {
    // As above: the step waits for its element and reports when it does not appear.
  }
}

// The view, settings tab and scroll positions that closing the tour returns to.
function rememberPlace() {
  const active = document.querySelector('.view.active-view');
  const view = active?.id?.endsWith('-view') ? active.id.slice(0, -'-view'.length) : 'send';
  const tab = document.querySelector('.category-nav [role="tab"][aria-selected="true"]')?.dataset.settingsTab ?? null;
  const scrolled = document.querySelectorAll('#main-content, .main-content, .view, .settings-content, .sidebar, .category-nav');
  return {
    view,
    tab,
    window: { left: window.scrollX, top: window.scrollY },
    scrolls: Array.from(new Set(scrolled), (node) => ({ node, left: node.scrollLeft, top: node.scrollTop })),
  };
}

function restorePlace(remembered) {
  showView(remembered.view);
  if (remembered.tab) clickTab(remembered.tab);
  for (const { node, left, top } of remembered.scrolls) {
    if (node.isConnected) node.scrollTo({ left, top, behavior: 'instant' });
  }
  window.scrollTo({ left: remembered.window.left, top: remembered.window.top, behavior: 'instant' });
}

// After the setup help: the practice start under „Abo & Guthaben“, its heading focused.
function openPracticeStart() {
  showView('billing');
  const heading = document.querySelector('#live-onboarding h2');
  if (isVisible(heading)) {
    if (!heading.hasAttribute('tabindex')) heading.tabIndex = -1;
    heading.scrollIntoView({ block: 'start', behavior: 'instant' });
    heading.focus({ preventScroll: true });
  }
}

// The dialog that NORVIDialog has just opened becomes the setup help: its class, and Tab kept
// among its buttons.
function fitSetupHelpDialog() {
  const dialogs = document.querySelectorAll('dialog.nv-dialog[open]');
  const dialog = dialogs[dialogs.length - 1];
  if (!dialog) return;
  dialog.classList.add('nv-setup-help');
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Tab') cycleFocus(event, enabledVisible(Array.from(dialog.querySelectorAll('button'))), null);
  });
}

// ---- help button -------------------------------------------------------------------------------

// The help button in the sidebar footer and the note that says why it is locked.
function buildHelpButton() {
  const node = plainButton(null, 'nv-tour-help');
  node.dataset.norviTourHelp = 'true';
  node.setAttribute('aria-haspopup', 'dialog');
  const label = element('span', 'nv-tour-help-label', TEXT.help);
  const action = element('span', 'nv-tour-help-action', TEXT.startTour);
  node.append(label, action);
  const note = element('p', 'ui-lock-description');
  note.id = 'sidebar-tour-lock';
  note.hidden = true;
  return { button: node, action, note };
}

// The help button's place, label and, while it may not act, the reason beside it.
function drawHelp(view) {
  const { help } = view;
  const footer = document.querySelector('.sidebar-footer');
  if (footer && (footer.firstElementChild !== help.button || help.button.nextElementSibling !== help.note)) {
    footer.prepend(help.button, help.note);
  }
  const shown = view.signedIn();
  const allowed = view.authenticated();
  const actionText = allowed && !view.practiceStartComplete() ? TEXT.setupHelp : TEXT.startTour;
  setHidden(help.button, !shown);
  setText(help.action, actionText);
  setAttribute(help.button, 'aria-label', `${TEXT.help}: ${actionText}`);
  if (allowed || !shown) {
    setAttribute(help.button, 'aria-disabled', null);
    setAttribute(help.button, 'aria-describedby', null);
    setAttribute(help.button, 'title', `${TEXT.help}: ${actionText}`);
    setText(help.note, '');
    setHidden(help.note, true);
    return;
  }
  const reason = practiceCapabilityReason(view.capability(), actionText) || TEXT.signInFirst;
  setAttribute(help.button, 'aria-disabled', 'true');
  setAttribute(help.button, 'aria-describedby', help.note.id);
  setAttribute(help.button, 'title', reason);
  setText(help.note, reason);
  setHidden(help.note, false);
}

// ---- the dialog --------------------------------------------------------------------------------

// The dialog: the frame around the step's element and the card beside it.
function buildDialog() {
  const dialog = element('dialog', 'nv-tour-dialog');
  dialog.setAttribute('aria-labelledby', 'nv-tour-title');
  dialog.setAttribute('aria-describedby', 'nv-tour-location nv-tour-copy');
  dialog.setAttribute('aria-modal', 'true');
  const { shade, mask, cutouts, highlights } = buildTourFrame();

  const card = element('div', 'nv-tour-card nv-tour-card-centred');
  card.tabIndex = -1;
  const progress = element('p', 'nv-tour-progress', TEXT.brand);
  const location = element('p', 'nv-tour-location');
  location.id = 'nv-tour-location';
  location.hidden = true;
  const title = element('h2', 'nv-tour-title', TEXT.title);
  title.id = 'nv-tour-title';
  const copy = element('p', 'nv-tour-copy');
  copy.id = 'nv-tour-copy';
  const note = element('p', 'nv-tour-note', TEXT.note);
  const status = element('p', 'nv-tour-status');
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  const actions = element('div', 'nv-tour-actions');
  card.append(progress, location, title, copy, note, status, actions);
  dialog.append(shade, mask, ...Object.values(highlights), card);
  return { dialog, shade, mask, cutouts, highlights, card, progress, location, title, copy, note, status, actions };
}

// Escape closes; Tab stays among the card's buttons; a click beside them does nothing.
function wireDialog(record, onEscape) {
  const { dialog, card, actions } = record;
  dialog.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      onEscape();
    } else if (event.key === 'Tab') {
      const next = cycleFocus(event, enabledVisible(Array.from(actions.querySelectorAll('button'))), card);
      if (next) keepInsideCard(card, next);
    }
  });
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    onEscape();
  });
  dialog.addEventListener('click', (event) => {
    if (!(event.target instanceof Element) || !actions.contains(event.target)) {
      event.preventDefault();
      event.stopPropagation();
    }
  });
}

// The card scrolls so that a focused button stays 8 px inside it.
function keepInsideCard(card, focused) {
  const inner = card.getBoundingClientRect();
  const box = focused.getBoundingClientRect();
  if (box.bottom > inner.bottom - WINDOW_INSET) card.scrollTop += box.bottom - (inner.bottom - WINDOW_INSET);
  else if (box.top < inner.top + WINDOW_INSET) card.scrollTop -= (inner.top + WINDOW_INSET) - box.top;
}

// What the card says about saving the tour's outcome.
function storageNote(tour) {
  if (tour.storage === 'legacy') return STORAGE_NOTES.legacy;
  if (tour.storage !== 'available') return STORAGE_NOTES.unavailable;
  if (tour.tutorial?.status === 'completed') return STORAGE_NOTES.repeat;
  return STORAGE_NOTES.saves;
}

function setStatus(record, text) {
  setText(record.status, text);
}

// The forward button, disabled while it has the focus, hands the focus to the card.
function setNextEnabled(record, enabled) {
  const next = record.next;
  if (!next || next.disabled === !enabled) return;
  const hadFocus = document.activeElement === next;
  next.disabled = !enabled;
  if (!enabled && hadFocus) record.card.focus({ preventScroll: true });
}

// The tour's dialog: opened with a text, closed by Escape, its action row and its storage note.
function tourDialog(view) {
  const { tour } = view;

  function openDialog(text) {
    const parts = buildDialog();
    const record = {
      ...parts,
      generation: tour.generation,
      binding: tour.binding,
      focusBefore: document.activeElement,
      begun: false,
      persisted: false,
      index: -1,
      next: null,
      target: null,
      band: null,
      navItem: null,
      tab: null,
      remembered: null,
      resize: null,
      frame: 0,
      listening: false,
    };
    setText(parts.copy, text);
    tour.record = record;
    wireDialog(record, () => escape(record));
    document.body.append(parts.dialog);
    try {
      parts.dialog.showModal();
    } catch {
      view.closeTour(false);
      return null;
    }
    parts.card.focus({ preventScroll: true });
    return record;
  }

  function escape(record) {
    if (tour.record !== record) return;
    tour.handled = true;
    view.closeTour(true);
  }

  // Replaces the action row: [label, act, primary]; a button acts only while its dialog is the
  // open one and it is enabled.
  function setActions(record, rows) {
    const made = rows.map(([label, act, primary]) => {
      const node = plainButton(label, primary ? 'nv-tour-primary' : null);
      node.addEventListener('click', () => {
        if (tour.record === record && !node.disabled) act();
      });
      return node;
    });
    record.actions.replaceChildren(...made);
    return made;
  }

  function showStorageNote(record) {
    setText(record.note, storageNote(tour));
  }

  return { openDialog, setActions, showStorageNote };
}

// ---- steps -------------------------------------------------------------------------------------

// The steps: each opens its area, waits for the element it is about and lays the frame around it.
function tourSteps(view) {
  const { tour, timers, contextChanged, practiceStartComplete, blocked } = view;

  function begin(record) {
    if (tour.record !== record) return;
    if (contextChanged(record) || !practiceStartComplete()) {
      view.closeTour(false);
      return;
    }
    if (blocked()) {
      setStatus(record, TEXT.blockedStatus);
      return;
    }
    record.remembered = rememberPlace();
    record.begun = true;
    showStep(record, 0);
  }

  function showStep(record, index) {
    if (tour.record !== record || contextChanged(record)) return;
    tour.stepToken += 1;
    const token = tour.stepToken;
    const stepInfo = TUTORIAL_STEPS[index];
    const last = index === TUTORIAL_STEPS.length - 1;
    record.index = index;
    stopWatching(record);
    record.target = null;
    record.band = null;
    centreCard(record);

    setText(record.progress, `Schritt ${index + 1} von ${TUTORIAL_STEPS.length}`);
    setText(record.title, stepInfo.title);
    setText(record.copy, stepInfo.text);
    setText(record.location, stepInfo.location);
    setHidden(record.location, false);
    view.showStorageNote(record);
    record.navItem = stepInfo.navigation
      ? document.querySelector(`.sidebar .nav-item[data-view="${stepInfo.view}"]`)
      : null;
    record.tab = stepInfo.tab ? document.getElementById(`settings-tab-${stepInfo.tab}`) : null;
    setStatus(record, TEXT.opening);

    const saves = tour.storage === 'available' && tour.tutorial?.status !== 'completed';
    const buttons = view.setActions(record, [
      [TEXT_BUTTONS.back, () => showStep(record, index - 1)],
      [saves ? TEXT_BUTTONS.skip : TEXT_BUTTONS.close, () => {
        tour.handled = true;
        view.persist(record, 'defer');
      }],
      [last ? TEXT_BUTTONS.finish : TEXT_BUTTONS.next,
        () => (last ? view.persist(record, 'complete') : showStep(record, index + 1)), true],
    ]);
    buttons[0].disabled = index === 0;
    record.next = buttons[2];
    record.next.disabled = true;

    showView(stepInfo.view);
    if (stepInfo.tab) clickTab(stepInfo.tab);
    record.card.focus({ preventScroll: true });
    waitForTarget(record, token, stepInfo, 0);
  }

  function waitForTarget(record, token, stepInfo, waited) {
    if (tour.record !== record || tour.stepToken !== token || contextChanged(record)) return;
    const area = document.getElementById(`${stepInfo.view}-view`);
    const target = document.querySelector(stepInfo.target);
    if (area?.classList.contains('active-view') && isVisible(target)) {
      record.target = target;
      setStatus(record, '');
      target.scrollIntoView({ block: 'center', inline: 'nearest', behavior: 'instant' });
      if (record.navItem && isVisible(record.navItem)) {
        record.navItem.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
      }
      watchTourStep(record, () => queueLayout(record));
      queueLayout(record);
      return;
    }
    if (waited >= STEP_WAIT_MS) {
      setStatus(record, TEXT.missing);
      const retry = plainButton(TEXT_BUTTONS.retry);
      retry.addEventListener('click', () => {
        if (tour.record === record && !retry.disabled) showStep(record, record.index);
      });
      record.actions.append(retry);
      return;
    }
    const timer = setTimeout(() => {
      timers.delete(timer);
      waitForTarget(record, token, stepInfo, waited + STEP_POLL_MS);
    }, STEP_POLL_MS);
    timers.add(timer);
  }

  function queueLayout(record) {
    if (record.frame || tour.record !== record) return;
    record.frame = requestAnimationFrame(() => {
      record.frame = 0;
      layout(record);
    });
  }

  function layout(record) {
    if (tour.record !== record) return;
    if (contextChanged(record)) {
      view.closeTour(false);
      return;
    }
    const placed = placeTourStep(record);
    setNextEnabled(record, placed === 'placed');
    if (placed === 'no-room') setStatus(record, TEXT.noRoom);
    else if (placed === 'placed' && record.status.textContent === TEXT.noRoom) setStatus(record, '');
  }

  return { begin };
}

// ---- saving and closing ------------------------------------------------------------------------

// Saving the outcome on the practice server, and closing the dialog with the way back.
function tourClosing(view) {
  const { api, tour, timers, current, contextChanged } = view;

  async function persist(record, action) {
    if (tour.record !== record || record.persisted || contextChanged(record)) return;
    record.persisted = true;
    const write = tour.storage === 'available' ? tutorialAction(tour.tutorial, action) : null;
    if (!write) {
      finish(record, action);
      return;
    }
    tour.storage = 'uncertain';
    const { generation, binding } = tour;
    const previous = tour.tutorial;
    stopWatching(record);
    centreCard(record);
    for (const node of record.actions.querySelectorAll('button')) node.disabled = true;
    setStatus(record, TEXT.saving);
    record.card.setAttribute('aria-busy', 'true');
    try {
      const reply = await withTimeout(() => api.request(TOUR_PATH, write), WRITE_TIMEOUT_MS, timers);
      if (!current(generation, binding)) return;
      tour.tutorial = acceptTutorial(previous, reply, action);
      tour.storage = 'available';
      if (tour.record === record) finish(record, action);
    } catch {
      if (!current(generation, binding) || tour.record !== record) return;
      record.card.removeAttribute('aria-busy');
      setStatus(record, TEXT.unconfirmed);
      const [only] = view.setActions(record, [[TEXT_BUTTONS.close, () => closeTour(true), true]]);
      record.next = only;
      record.card.focus({ preventScroll: true });
    }
  }

  function finish(record, action) {
    if (action === 'complete' && TUTORIAL_STEPS[record.index]?.finishHere) {
      closeTour(false);
      document.getElementById('main-content')?.focus({ preventScroll: true });
      return;
    }
    closeTour(true);
  }

  function closeTour(withReturn) {
    const record = tour.record;
    if (!record) return;
    tour.record = null;
    tour.stepToken += 1;
    stopWatching(record);
    stopListening(record);
    if (record.dialog.open) record.dialog.close();
    record.dialog.remove();
    if (!withReturn || contextChanged(record)) return;
    if (record.begun && record.remembered) restorePlace(record.remembered);
    const focus = record.focusBefore;
    if (focus instanceof HTMLElement && isVisible(focus) && !focus.disabled) focus.focus({ preventScroll: true });
  }

  return { persist, closeTour };
}

// ---- the tour ------------------------------------------------------------------------------------

let mounted = null;

export function mountTutorial({ api = pageGlobals.api(), canStart } = {}) {
  if (mounted) return mounted.handle;
  if (typeof api?.request !== 'function' || !document.body) return null;

  const tour = {
    tutorial: null,
    storage: 'loading',
    binding: null,
    generation: 0,
    requested: false,
    handled: false,
    record: null,
    setupHelp: null,
    loadTimer: null,
    stepToken: 0,
    destroyed: false,
  };
  let readySettled = false;
  let connection = null;
  let connectionSeen = false;
  const tracked = new Set();
  const timers = new Set();

  // ---- conditions --------------------------------------------------------------------------------

  const capability = () => practiceCapability(api, 'tour');
  const signedIn = () => readySettled && Boolean(connection) && tutorialBinding(api) !== null &&
    !document.body.classList.contains('auth-checking');
  const authenticated = () => signedIn() && capability().state === 'available';
  const practiceStartComplete = () => pageGlobals.practiceStart()?.complete === true;
  const help = buildHelpButton();
  const blocked = () => pageBusy(tour.record?.dialog ?? null, help.button, tracked, canStart);

  const current = (generation, binding) => !tour.destroyed && generation === tour.generation &&
    binding === tour.binding && tutorialBinding(api) === binding && authenticated();

  function contextChanged(record) {
    return record.generation !== tour.generation || record.binding !== tour.binding ||
      tutorialBinding(api) !== record.binding || !authenticated();
  }

  // The tour's parts reach each other through it, each by the name of what it offers.
  const view = { api, tour, timers, help, capability, signedIn, authenticated, practiceStartComplete, blocked, current, contextChanged };
  Object.assign(view, tourDialog(view), tourSteps(view), tourClosing(view));
  const { openDialog, setActions, showStorageNote, begin, persist, closeTour } = view;
  const refreshHelp = () => drawHelp(view);

  // ---- context -----------------------------------------------------------------------------------

  function syncContext(force = false) {
    const binding = tutorialBinding(api);
    const lostWhileOpen = (tour.record || tour.setupHelp) && !authenticated();
    if (force || binding !== tour.binding || lostWhileOpen) {
      if (tour.setupHelp) {
        tour.setupHelp = null;
        pageGlobals.dialogs()?.cancelAll();
      }
      tour.generation += 1;
      tour.binding = binding;
      closeTour(false);
      tour.tutorial = null;
      tour.storage = 'loading';
      tour.requested = false;
      tour.handled = false;
      stopLoadTimer();
    }
    refreshHelp();
  }

  function stopLoadTimer() {
    if (tour.loadTimer !== null) {
      clearTimeout(tour.loadTimer);
      timers.delete(tour.loadTimer);
      tour.loadTimer = null;
    }
  }

  // ---- server state ------------------------------------------------------------------------------

  async function load() {
    tour.requested = true;
    const { generation, binding } = tour;
    let tutorial = null;
    let storage;
    try {
      const reply = await withTimeout(() => api.request(TOUR_PATH), READ_TIMEOUT_MS, timers, (timer) => {
        tour.loadTimer = timer;
      });
      tutorial = readTutorial(reply);
      storage = 'available';
    } catch (error) {
      storage = isMissingEndpoint(error) ? 'legacy' : 'unavailable';
    }
    if (!current(generation, binding)) return;
    tour.loadTimer = null;
    tour.tutorial = tutorial;
    tour.storage = storage;
    considerOffer();
  }

  function considerOffer() {
    if (tour.destroyed) return;
    syncContext();
    if (!authenticated()) return;
    if (!tour.requested) {
      load();
      return;
    }
    if (!tour.record && !tour.handled && practiceStartComplete() && tour.storage === 'available' &&
        shouldOfferTutorial(tour.tutorial) && !blocked()) {
      tour.handled = true;
      const record = openDialog(TEXT.offer);
      if (!record) return;
      showStorageNote(record);
      setActions(record, [
        [TEXT_BUTTONS.later, () => persist(record, 'defer')],
        [TEXT_BUTTONS.start, () => begin(record), true],
      ]);
    }
  }

  // ---- start and setup help ----------------------------------------------------------------------

  async function start() {
    syncContext();
    if (tour.destroyed || tour.record || tour.setupHelp || !authenticated()) return false;
    if (blocked()) {
      pageGlobals.dialogs()?.alert({ title: TEXT.blockedTitle, message: TEXT.blockedMessage })?.catch?.(() => {});
      return false;
    }
    if (!practiceStartComplete()) {
      runSetupHelp();
      return false;
    }
    tour.handled = true;
    const record = openDialog(TEXT.preparing);
    if (!record) return false;
    begin(record);
    return true;
  }

  async function runSetupHelp() {
    const request = { generation: tour.generation, binding: tour.binding };
    tour.setupHelp = request;
    let approved = false;
    try {
      const answer = pageGlobals.dialogs().confirm(SETUP_HELP);
      fitSetupHelpDialog();
      approved = (await answer) === true;
    } catch {
      approved = false;
    }
    if (approved && tour.setupHelp === request) {
      syncContext();
      if (tour.generation === request.generation && tour.binding === request.binding &&
          tutorialBinding(api) === request.binding && !practiceStartComplete() && !blocked()) {
        openPracticeStart();
      }
    }
    if (tour.setupHelp === request) tour.setupHelp = null;
  }

  // ---- events ------------------------------------------------------------------------------------

  const onHelpClick = () => {
    if (authenticated()) start();
  };
  const onPageChange = () => {
    refreshHelp();
    considerOffer();
  };
  const onInput = (event) => {
    const field = editedField(event.target);
    if (field && !tour.record?.dialog.contains(field) && !help.button.contains(field)) tracked.add(field);
  };
  const onPracticeStart = (event) => {
    if (event?.detail?.complete === false) closeTour(false);
    considerOffer();
  };

  help.button.addEventListener('click', onHelpClick);
  document.addEventListener('input', onInput, true);
  document.addEventListener('change', onInput, true);
  window.addEventListener('norvi:practice-start', onPracticeStart);
  const observer = new MutationObserver(onPageChange);
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
  const unsubscribe = typeof api.onConnection === 'function'
    ? api.onConnection((next) => {
      connection = next ?? null;
      connectionSeen = true;
      if (tour.destroyed) return;
      syncContext(true);
      considerOffer();
    })
    : null;
  Promise.resolve(api.ready).then((value) => {
    if (!connectionSeen) connection = value ?? null;
    return false;
  }, () => true).then((failed) => {
    readySettled = true;
    if (tour.destroyed) return;
    syncContext(failed);
    considerOffer();
  });

  const handle = Object.freeze({
    start,
    close() {
      tour.handled = true;
      if (tour.setupHelp) {
        tour.setupHelp = null;
        pageGlobals.dialogs()?.cancelAll();
      }
      closeTour(true);
    },
    clearDrafts(root) {
      if (!(root instanceof Element)) return;
      for (const field of Array.from(tracked)) {
        if (field === root || root.contains(field) || !field.isConnected) tracked.delete(field);
      }
      considerOffer();
    },
    destroy() {
      if (tour.destroyed) return;
      if (tour.setupHelp) {
        tour.setupHelp = null;
        pageGlobals.dialogs()?.cancelAll();
      }
      closeTour(false);
      tour.destroyed = true;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
      observer.disconnect();
      help.button.removeEventListener('click', onHelpClick);
      document.removeEventListener('input', onInput, true);
      document.removeEventListener('change', onInput, true);
      window.removeEventListener('norvi:practice-start', onPracticeStart);
      if (typeof unsubscribe === 'function') unsubscribe();
      help.button.remove();
      help.note.remove();
      if (pageGlobals.tutorial() === handle) delete pageGlobals.tutorial();
      mounted = null;
    },
  });
  mounted = { handle };
  pageGlobals.publish('NORVITutorial', handle);
  refreshHelp();
  // The mount mark that page tests wait for.
  help.button.dataset.ready = 'true';
  return handle;
}

// In node (tests of the tour's rules) there is no page to mount on.
if (typeof document !== 'undefined') {
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', () => mountTutorial(), { once: true });
  } else {
    mountTutorial();
  }
}