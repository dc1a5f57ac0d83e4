// The practice start panel of the credit view: how far the practice's start has come (practice
// access and data-processing agreement, technical setup), the next step as its one primary
// action, the sync that finishes the technical setup, the way from the setup-only workspace into
// the full one, and below it the cards of the three sending channels with the state of the
// automatic sending. It is the page's one source of the practice start state: it publishes
// `window.NORVIPracticeStart` and fires `norvi:practice-start` at every render.
//
// The panel works practice-wide, in the setup-only workspace, or not at all: for a session bound
// to one practice site it stays hidden and silent. Every answer carries the run it started with
// and is dropped when the session changed meanwhile.
import { dispatchReadiness, renderDispatchReadiness, setupCompletedAt } from './dispatch-readiness.mjs';
import { element, plainButton } from './dom-element.mjs';
import { practiceOverviewStatus, practiceStartStep, readPracticeStart, smsDispatchStatus } from './onboarding-state.mjs';
import { practiceContextFor, walletDataPolicy } from './practice-context.mjs';
import * as pageGlobals from './page-globals.mjs';

const PATHS = Object.freeze({
  status: '/v1/t2med/onboarding/status',
  sync: '/v1/t2med/onboarding/sync',
  emailSettings: '/v1/t2med/email-settings',
  emailStatus: '/v1/t2med/email/status',
  invoiceOptions: '/v1/t2med/invoices/options',
  runtime: '/v1/t2med/reminder-runtime/status',
});
const TICK_MS = 1_000;
const RUNTIME_REREAD_MS = 30_000;
const CHECK = 'Status prüfen';

// ---- channel cards: the pure model ---------------------------------------------------------------

const SMS_CHANNEL_HELP = Object.freeze({
  production_access_unavailable: 'Praxiszugang nicht erreichbar; prüfen Sie die Verbindung und bestätigen Sie nach einem Serverwechsel den bestehenden Zugang per E-Mail-Code.',
  production_account_unavailable: 'SMS-Konto fehlt; lassen Sie die Praxiszuordnung durch Ihren Administrator prüfen.',
  production_avv_required: 'AVV-Bestätigung fehlt; bestätigen Sie die aktuelle AVV unter Abo & Guthaben.',
  onboarding_registration_required: 'Praxiszuordnung fehlt. Lassen Sie den bestehenden Praxiszugang und die Zuordnung in T2med prüfen.',
  sms_sender_required: 'SMS-Absender fehlt; speichern Sie ihn unter Einstellungen → SMS.',
  sms_dispatch_status_changed: 'SMS-Status geändert; prüfen Sie den aktuellen Status unter Einstellungen → SMS.',
  sms_dispatch_paused: 'SMS für diese Praxis an allen Arbeitsplätzen pausiert, auch automatische SMS und Rechnungspasswörter; prüfen Sie Einstellungen → SMS, E-Mail bleibt unverändert.',
  production_dispatch_disabled: 'SMS-Versand ausgeschaltet; schalten Sie ihn bei Bedarf unter Einstellungen → SMS ein und prüfen Sie dort offene Voraussetzungen, E-Mail bleibt unverändert.',
  production_dispatch_unauthorized: 'SMS-Freigabe nicht bestätigt; lassen Sie die Freigabe durch Ihren Administrator prüfen.',
  production_source_unverified: 'T2med-Datenquelle für SMS nicht bestätigt; lassen Sie die Datenverbindung durch Ihren Administrator prüfen.',
  production_delivery_unknown: 'SMS-Freigabe unklar; lassen Sie den bestehenden Vorgang durch Ihren Administrator abgleichen, ohne eine neue Freigabe anzufordern.',
  production_ack_unknown: 'Bestätigung der SMS-Freigabe unklar; lassen Sie den bestehenden Vorgang durch Ihren Administrator prüfen.',
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const carriesError = (value) => isObject(value) && Object.hasOwn(value, 'error');

function smsChannelHelp(reason) {
  if (typeof reason === 'string' && Object.hasOwn(SMS_CHANNEL_HELP, reason)) return SMS_CHANNEL_HELP[reason];
  return `${smsDispatchStatus(reason).title}; bitte lassen Sie den Status unter Einstellungen → SMS durch Ihren Administrator prüfen.`;
}

function smsCard(state) {
  const card = (status, text) => ({ key: 'sms', title: 'Direkter SMS-Versand', status, text, action: 'SMS-Einstellungen öffnen' });
  if (state?.smsEffective === true) {
    return card('ready', 'SMS-Versand ist freigegeben; prüfen Sie vor jeder Nachricht Empfänger, Einwilligung und Guthaben.');
  }
  if (state?.smsEnabled === false) {
    return card(state.smsReason === 'sms_dispatch_paused' ? 'paused' : 'blocked', smsChannelHelp(state.smsReason));
  }
  return card('unknown', 'SMS-Freigabe noch nicht bestätigt; prüfen Sie den Status unter Einstellungen → SMS.');
}

function emailCard(settings, status) {
  const card = (state, text, action) => ({ key: 'email', title: 'E-Mail-Adresse / Versandweg', status: state, text, action });
  const open = 'E-Mail-Einstellungen öffnen';
  const norvi = settings?.mode === 'norvi';
  const configured = !carriesError(settings) && !carriesError(status) && (
    (norvi && status?.domainStatus === 'reserved')
    || (settings?.mode === 'smtp' && settings.hasPassword === true && settings.smtpStatus === 'connected'));
  if (configured) {
    return card('configured', norvi ? 'E-Mail-Adresse registriert. Die Freigabe für automatische E-Mails wird separat geprüft.'
      : 'Eigener Mailserver eingerichtet. Die Freigabe für automatische E-Mails wird separat geprüft.', open);
  }
  if (!settings) return card('unknown', 'E-Mail-Status noch nicht geladen; wählen Sie „Status prüfen“.', CHECK);
  if (carriesError(settings)) {
    return card('unknown', 'E-Mail-Status konnte nicht geladen werden; prüfen Sie die Verbindung und wählen Sie „Status prüfen“.', CHECK);
  }
  if (norvi && carriesError(status)) {
    return card('unknown', 'Registrierung der gespeicherten E-Mail-Adresse noch nicht bestätigt; wählen Sie „Status prüfen“.', CHECK);
  }
  if (norvi && status?.domainStatus === 'inactive') {
    return card('paused', 'Ordalo-Adresse ist abgemeldet; registrieren Sie sie unter Einstellungen → E-Mail erneut.', open);
  }
  if (norvi) {
    return card('blocked', 'Ordalo-Adresse noch nicht registriert; wählen Sie unter Einstellungen → E-Mail „Adresse registrieren“.', open);
  }
  if (settings.mode === 'smtp' && settings.hasPassword !== true) {
    return card('blocked', 'Passwort für den eigenen Mailserver fehlt; ergänzen und speichern Sie es unter Einstellungen → E-Mail.', open);
  }
  return card('unknown', 'E-Mail-Verbindung noch nicht bestätigt; wählen Sie „Status prüfen“.', CHECK);
}

// A reason that points at the server installation is for the administrator, not the practice.
const ADMINISTRATOR_REASON = [/connector/i, /aktualisieren.*neu laden/i];

function invoiceReason(reason) {
  const given = typeof reason === 'string' ? reason.replace(/[.!?]+$/, '') : '';
  return given.trim() === '' ? 'Voraussetzung noch nicht bestätigt' : given;
}

function invoiceCard(options) {
  const card = (status, text, action) => ({ key: 'invoice', title: 'Rechnungsversand', status, text, action });
  const open = 'Rechnungseinstellungen öffnen';
  if (options?.sendEnabled === true) {
    return card('ready', options.automaticAvailable === true
      ? 'Rechnungsversand ist eingerichtet; Einzelversand und Automatik stellen Sie unter Rechnungen ein.'
      : 'Einzelversand von Rechnungen ist eingerichtet; prüfen Sie die Einstellungen unter Rechnungen.', open);
  }
  if (carriesError(options)) {
    return card('unknown', 'Status des Rechnungsversands konnte nicht geladen werden; prüfen Sie die Verbindung und wählen Sie „Status prüfen“.', CHECK);
  }
  if (isObject(options)) {
    const reason = options.disabledReason;
    if (typeof reason === 'string' && ADMINISTRATOR_REASON.some((pattern) => pattern.test(reason))) {
      return card('blocked', 'Rechnungsversand ist gerade nicht verfügbar; bitte wenden Sie sich an Ihren Administrator.', open);
    }
    return card('blocked', `Rechnungsversand noch nicht bereit (${invoiceReason(reason)}); prüfen Sie die Einstellungen unter Rechnungen.`, open);
  }
  return card('unknown', 'Status des Rechnungsversands noch nicht geladen; wählen Sie „Status prüfen“.', CHECK);
}

export function channelStatusModel({ state = null, emailSettings = null, emailStatus = null, invoiceOptions = null } = {}) {
  return [smsCard(state), emailCard(emailSettings, emailStatus), invoiceCard(invoiceOptions)];
}

// ---- practice start: texts -----------------------------------------------------------------------

const STEPS = Object.freeze([
  { list: 'Praxiszugang & AVV', heading: 'Praxiszugang und AVV bestätigen' },
  { list: 'Einrichtung abschließen', heading: 'Einrichtung abschließen' },
]);
const NEXT_STEP = Object.freeze({ access: 0, avv: 0, technical: 1 });
const BADGES = Object.freeze({
  ready: ['Bereit', 'ready'],
  configured: ['Eingerichtet', 'neutral'],
  paused: ['Pausiert', 'neutral'],
  blocked: ['Voraussetzung offen', 'warning'],
  unknown: ['Status offen', 'neutral'],
});
const TEXT = Object.freeze({
  loading: 'Praxisstatus wird geladen.',
  syncing: 'Die Voraussetzungen zum Abschluss der Einrichtung werden geprüft …',
  sourceUnverified: 'Die T2med-Datenquelle ist für automatische Termin- und Recall-Funktionen noch nicht bestätigt. Der direkte SMS-Versand bleibt davon getrennt.',
  avvRequired: 'Bitte zuerst die persönliche Praxis-AVV bestätigen.',
  unconfirmed: 'Der Praxisstart ist noch nicht bestätigt. Status prüfen; keine zweite Registrierung, Aktivierung oder Zahlung starten.',
  syncSourceUnverified: 'Die T2med-Datenquelle ist für automatische Termin- und Recall-Funktionen noch nicht bestätigt. Der direkte SMS-Versand bleibt davon getrennt; bitte den Status der benötigten Funktion prüfen.',
  syncAccessRequired: 'Bitte den Praxiszugang unter Datenschutz & AVV bestätigen.',
  syncUnconfirmed: 'Der Abschluss der Einrichtung ist noch nicht bestätigt. Nicht erneut registrieren; bitte Status prüfen.',
  workspaceFailed: 'Der Arbeitsbereich konnte noch nicht freigeschaltet werden. Bitte Status prüfen und den Arbeitsbereich erneut öffnen.',
});

function sendingCopy(state) {
  if (state?.smsEnabled === false) return 'Der Versand ist derzeit deaktiviert. Es wurde keine Nachricht versendet.';
  if (state?.smsEnabled === true) {
    return 'Der einzelne Versand prüft weiterhin Empfänger, Einwilligung und verfügbares Guthaben. Es wurde keine Nachricht versendet.';
  }
  return 'Der Versandstatus ist derzeit nicht bestätigt. Es wurde keine Nachricht versendet.';
}

function statusCopy(state, setupOnly) {
  if (setupOnly && state?.registered === false) return 'Registrieren Sie die aktive Praxis mit einer bestätigten Kontakt-E-Mail.';
  if (setupOnly && state?.registrationKnown === false) {
    return 'Registrieren Sie die Praxis oder bestätigen Sie einen bestehenden Praxiszugang per E-Mail.';
  }
  const step = practiceStartStep(state);
  if (step === 'access') return 'Bestätigen Sie zuerst Ihren persönlichen Praxiszugang per E-Mail und anschließend die AVV.';
  if (step === 'avv') return 'Prüfen und bestätigen Sie die persönliche Praxis-AVV.';
  if (step === 'technical') return `Als Nächstes die Einrichtung abschließen. ${sendingCopy(state)}`;
  return `Einrichtung abgeschlossen. ${sendingCopy(state)}`;
}

const errorText = (error) => (typeof error?.message === 'string' ? error.message : String(error));

function failureText(error) {
  const text = errorText(error);
  if (text.includes('source_release_unverified')) return TEXT.sourceUnverified;
  if (text.includes('production_avv_required')) return TEXT.avvRequired;
  return TEXT.unconfirmed;
}

function syncText(answer, state, setupOnly) {
  const step = practiceStartStep(state);
  if (answer?.state === 'source_unverified') return TEXT.syncSourceUnverified;
  if (answer?.state === 'access_required') return TEXT.syncAccessRequired;
  if (answer?.state === 'completed' && answer.setupComplete === true && step === 'complete') return statusCopy(state, setupOnly);
  return TEXT.syncUnconfirmed;
}

// ---- the panel -----------------------------------------------------------------------------------

const setText = (node, text) => {
  if (node.textContent !== text) node.textContent = text;
};

const authChecking = () => document.body.classList.contains('auth-checking');

// Practice-wide, the setup-only workspace, or a session bound to one practice site.
function practiceMode(api) {
  if (api.setupRequired === true) return 'setup';
  return walletDataPolicy(practiceContextFor(api)).snapshotFirst ? 'site' : 'practice';
}

// The session the panel's answers belong to: who, on which connection, and whether the practice
// context or the login check is changing.
function actorKeyOf(api, connection) {
  const actor = api.actor ?? {};
  const identity = api.identity ?? {};
  return JSON.stringify([
    actor.licenseId, actor.groupId, actor.userId, actor.username, actor.stationId, identity.licenseId, identity.epoch,
    connection?.id, connection?.address, connection?.authenticationEpoch, practiceContextFor(api).changing, authChecking(),
  ].map((member) => member ?? null));
}

// The panel after the credit view's intro, and the way back from the AVV settings.
function buildPanel(host) {
  const panel = element('section', 'panel live-onboarding');
  panel.id = 'live-onboarding';
  panel.setAttribute('aria-label', 'Praxisstart');
  const title = element('h2');
  const next = element('h3');
  next.id = 'live-onboarding-next';
  const actions = element('div', 'live-onboarding-actions');
  const intro = element('p', 'chart-help');
  const details = element('details', 'live-onboarding-details ui-details');
  const steps = element('ol');
  steps.setAttribute('aria-label', 'Schritte zum Praxisstart');
  const statusLine = element('p', 'chart-help', TEXT.loading);
  statusLine.id = 'live-onboarding-status';
  statusLine.setAttribute('role', 'status');
  statusLine.setAttribute('aria-live', 'polite');
  details.append(element('summary', '', 'Praxisstatus und Schritte'), steps, statusLine);

  const channelsSection = element('section', 'live-onboarding-channels');
  const channelsHeading = element('h3', '', 'Versandkanäle');
  channelsHeading.id = 'live-onboarding-channels-title';
  channelsSection.setAttribute('aria-labelledby', channelsHeading.id);
  const grid = element('div', 'live-onboarding-channel-grid');
  const automaticDetails = element('details', 'live-onboarding-details ui-details');
  const automaticBox = element('div', 'live-onboarding-automatic');
  automaticBox.setAttribute('role', 'status');
  automaticBox.setAttribute('aria-label', 'Automatische Versandkanäle');
  const automaticNotice = element('div', 'live-onboarding-automatic-notice');
  automaticDetails.append(element('summary', '', 'Automatische Versandkanäle'), automaticBox, automaticNotice);
  channelsSection.append(channelsHeading, element('p', 'chart-help', 'Die Versandwege werden unabhängig vom Praxisstart geprüft.'),
    grid, automaticDetails);

  panel.append(title, next, actions, intro, details, channelsSection);
  const pageIntro = host.querySelector(':scope > .page-intro');
  if (pageIntro) pageIntro.after(panel);
  else host.prepend(panel);

  const buttons = {
    avv: plainButton('Praxiszugang & AVV bestätigen', 'ghost-button'),
    sync: plainButton('Einrichtung abschließen', 'ghost-button'),
    check: plainButton(CHECK, 'ghost-button'),
    register: plainButton('Praxis registrieren', 'ghost-button'),
    workspace: plainButton('Zum Nachrichtenfenster', 'ghost-button'),
  };
  const order = Object.values(buttons);
  actions.append(...order);

  const returnPanel = element('section', 'panel live-onboarding-return');
  returnPanel.setAttribute('aria-label', 'Geführter Praxisstart');
  returnPanel.hidden = true;
  const resumeButton = plainButton('Weiter zum Praxisstart', 'ghost-button');
  returnPanel.append(resumeButton);
  document.getElementById('settings-avv')?.prepend(returnPanel);

  return {
    panel, title, next, actions, intro, details, steps, statusLine, channelsSection, grid, automaticBox, automaticNotice,
    buttons, order, returnPanel, resumeButton,
  };
}

// The status callout of the practice overview follows the practice start.
function writeOverviewStatus(state) {
  const callout = document.getElementById('practice-overview-status');
  if (!callout) return;
  const overview = practiceOverviewStatus(state);
  if (callout.dataset.state !== overview.state) callout.dataset.state = overview.state;
  const strong = callout.querySelector('strong');
  const text = callout.querySelector('p');
  if (strong) setText(strong, overview.title);
  if (text) setText(text, overview.text);
}

function renderSteps(steps, state, step) {
  const nextIndex = state ? NEXT_STEP[step] : undefined;
  steps.replaceChildren(...STEPS.map((entry, index) => {
    const ready = index === 0 ? state?.avvAccepted === true : step === 'complete';
    const upcoming = nextIndex === index;
    const suffix = ready ? ' · bestätigt' : upcoming ? ' · als Nächstes' : ' · nicht bestätigt';
    const item = element('li', '', entry.list + suffix);
    item.dataset.ready = String(ready);
    if (upcoming) item.setAttribute('aria-current', 'step');
    return item;
  }));
}

function renderHeadings({ title, intro, next }, state, step) {
  const complete = step === 'complete';
  setText(title, complete ? 'Einrichtung abgeschlossen' : 'Praxisstart fortsetzen');
  setText(intro, !state ? 'Prüfen Sie den aktuellen Praxisstatus, bevor Sie die Einrichtung fortsetzen.'
    : state.registered === true ? 'Ihre Praxis ist registriert.' : 'Die Registrierung Ihrer Praxis ist noch nicht bestätigt.');
  setText(next, !state ? 'Praxisstatus prüfen' : complete ? 'Einrichtung abgeschlossen'
    : `Schritt ${NEXT_STEP[step] + 1} von ${STEPS.length} · ${STEPS[NEXT_STEP[step]].heading}`);
}

// The buttons the step allows, the one primary action first; a reordering keeps the focus.
function renderButtons({ buttons, order, actions }, { state, step, setupOnly, busy }) {
  const unregistered = setupOnly && state?.registered === false;
  const shown = {
    avv: Boolean(state) && !unregistered && (step === 'access' || step === 'avv'),
    sync: step === 'technical',
    check: true,
    register: setupOnly && (state?.registered === false || state?.registrationKnown === false),
    workspace: step === 'complete',
  };
  const primary = !state ? 'check' : unregistered ? 'register' : shown.avv ? 'avv' : shown.sync ? 'sync' : 'workspace';
  setText(buttons.workspace, setupOnly ? 'Arbeitsbereich öffnen' : 'Zum Nachrichtenfenster');
  for (const [key, node] of Object.entries(buttons)) {
    node.hidden = !shown[key];
    node.disabled = busy || (key === 'sync' && state?.avvAccepted !== true);
    node.className = key === primary ? 'primary-button' : 'ghost-button';
  }
  const wanted = [buttons[primary], ...order.filter((node) => node !== buttons[primary])];
  if (wanted.some((node, index) => actions.children[index] !== node)) {
    const focused = actions.contains(document.activeElement) ? document.activeElement : null;
    actions.append(...wanted);
    focused?.focus({ preventScroll: true });
  }
}

function openSettingsTab(tab) {
  pageGlobals.showView()?.('settings');
  document.querySelector(`[data-settings-tab="${tab}"]`)?.click();
}

function openChannel(key) {
  if (key === 'invoice') pageGlobals.showView()?.('invoices');
  else openSettingsTab(key === 'email' ? 'email' : 'sms');
}

// ---- channel cards -------------------------------------------------------------------------------

// `drawn` is what the cards are drawn with: the channel whose status is being read, whether the
// buttons wait, and what a click does with a card's key and its button's label.
function channelButton(key, label, { loadingChannel, disabled, onClick }) {
  const node = plainButton(loadingChannel === key ? 'Status wird geladen …' : label, 'ghost-button');
  node.disabled = disabled;
  node.addEventListener('click', () => onClick(key, label));
  return node;
}

function channelCard(record, open, drawn) {
  const card = element('article', 'live-onboarding-channel');
  Object.assign(card.dataset, { status: record.status, channel: record.key });
  const [badgeText, tone] = BADGES[record.status];
  const badge = element('span', 'ui-status', badgeText);
  badge.dataset.tone = tone;
  const head = element('div', 'live-onboarding-channel-head');
  head.append(element('h4', '', record.title), badge);
  const row = element('div', 'live-onboarding-channel-actions');
  row.append(channelButton(record.key, drawn.loadingChannel === record.key ? CHECK : record.action, drawn));
  if (drawn.loadingChannel === null && record.key !== 'sms' && record.action !== CHECK) row.append(channelButton(record.key, CHECK, drawn));
  const more = element('details', 'ui-details');
  more.open = open;
  more.append(element('summary', '', 'Details'), element('p', 'chart-help', record.text));
  card.append(head, row, more);
  return card;
}

function drawChannels(grid, records, drawn) {
  const cards = [...grid.children];
  const open = new Set(cards.filter((card) => card.querySelector('details')?.open).map((card) => card.dataset.channel));
  // A redraw keeps the focus on the same place of the same card.
  const focused = grid.contains(document.activeElement) ? document.activeElement : null;
  const focusCard = focused?.closest('.live-onboarding-channel')?.dataset.channel;
  const focusIndex = focused ? [...focused.closest('.live-onboarding-channel').querySelectorAll('button, summary')].indexOf(focused) : -1;
  grid.replaceChildren(...records.map((record) => channelCard(record, open.has(record.key), drawn)));
  if (focusCard) {
    const targets = grid.querySelectorAll(`[data-channel="${focusCard}"] button, [data-channel="${focusCard}"] summary`);
    targets[focusIndex]?.focus({ preventScroll: true });
  }
}

async function readEmail(api) {
  const emailSettings = await api.request(PATHS.emailSettings);
  const emailStatus = emailSettings?.mode === 'norvi' ? await api.request(PATHS.emailStatus, {}) : null;
  return { emailSettings, emailStatus };
}

// The e-mail and invoice status side by side, a failed read kept as unavailable. `keep` stores
// what was read while it is still wanted and says whether it was.
function readChannels(api, keep) {
  return Promise.all([
    readEmail(api).then(keep, () => keep({ emailSettings: { error: 'unavailable' } })),
    api.request(PATHS.invoiceOptions).then((invoiceOptions) => keep({ invoiceOptions }),
      () => keep({ invoiceOptions: { error: 'unavailable' } })),
  ]);
}

// One channel's status read again ("Status prüfen"), a failed read kept with its error.
async function readChannel(api, key, keep) {
  if (key === 'email') {
    let emailSettings;
    try {
      emailSettings = await api.request(PATHS.emailSettings);
    } catch (error) {
      keep({ emailSettings: { error: errorText(error) } });
      return;
    }
    if (!keep({ emailSettings, emailStatus: null }) || emailSettings?.mode !== 'norvi') return;
    try {
      const emailStatus = await api.request(PATHS.emailStatus, {});
      keep({ emailStatus });
    } catch (error) {
      keep({ emailStatus: { error: errorText(error) } });
    }
  } else {
    try {
      const invoiceOptions = await api.request(PATHS.invoiceOptions);
      keep({ invoiceOptions });
    } catch (error) {
      keep({ invoiceOptions: { error: errorText(error) } });
    }
  }
}

// The cards of the three sending channels. "Status prüfen" reads one channel again, `load()` all of
// them; `reset()` forgets what was read. `session` is the panel's: its run and whether a run is
// still current, its mode, state and busy flag, and its full render.
function channelCards(api, { channelsSection, grid }, automatic, session) {
  const { run, current, ensureActor, mode, state, busy, render } = session;
  let channels = { emailSettings: null, emailStatus: null, invoiceOptions: null };
  let channelGeneration = 0;
  let loadingChannel = null;

  function clickChannel(key, label) {
    ensureActor();
    if (loadingChannel !== null || mode() === 'site') return;
    if (key === 'sms' || label !== CHECK) openChannel(key);
    else checkChannel(key);
  }

  function renderChannels() {
    channelsSection.hidden = mode() !== 'practice';
    if (channelsSection.hidden) return;
    automatic.render();
    drawChannels(grid, channelStatusModel({ state: state(), ...channels }),
      { loadingChannel, disabled: busy() || loadingChannel !== null, onClick: clickChannel });
  }

  // What a read stores while `valid()` says it is still wanted.
  const keepWhile = (valid) => (read) => {
    const wanted = valid();
    if (wanted) Object.assign(channels, read);
    return wanted;
  };

  async function checkChannel(key) {
    const started = run();
    channelGeneration += 1;
    const generation = channelGeneration;
    loadingChannel = key;
    renderChannels();
    try {
      await readChannel(api, key, keepWhile(() => current(started) && generation === channelGeneration));
    } finally {
      // A later read of all channels voids this one's answers, not its end: the buttons free up.
      if (current(started)) {
        if (loadingChannel === key) loadingChannel = null;
        render();
      }
    }
  }

  async function loadChannels() {
    if (mode() !== 'practice') return;
    const started = run();
    channelGeneration += 1;
    const generation = channelGeneration;
    const valid = () => started === run() && generation === channelGeneration && !authChecking();
    channels = { emailSettings: null, emailStatus: null, invoiceOptions: null };
    renderChannels();
    await readChannels(api, keepWhile(valid));
    if (valid()) renderChannels();
  }

  return {
    render: renderChannels,
    load: loadChannels,
    reset() {
      channelGeneration += 1;
      channels = { emailSettings: null, emailStatus: null, invoiceOptions: null };
      loadingChannel = null;
    },
  };
}

// ---- automatic sending ---------------------------------------------------------------------------

function notBefore(api) {
  try {
    return setupCompletedAt(window.sessionStorage, api.actor?.groupId, Date.now());
  } catch {
    return null;
  }
}

// The automatic sending below the cards: the runtime status of each automatic channel and a
// notice for what is blocked. `run()` is the panel's current run, `mode()` and `actorKey()` the
// session's. `clear()` forgets what was read, `reset()` also the running read, `invalidate()`
// voids the running read's answer and draws the status anew.
function automaticSending(api, { automaticBox, automaticNotice }, { run, mode, actorKey }) {
  let runtime = null;
  let runtimeRead = null;
  let runtimeGeneration = 0;
  let runtimeStartedAt = -Infinity;
  let drawnAutomatic = null;

  function renderAutomatic() {
    const statuses = dispatchReadiness(runtime, { notBefore: notBefore(api) });
    const drawn = JSON.stringify(statuses);
    if (drawn === drawnAutomatic) return;
    drawnAutomatic = drawn;
    const blocked = statuses.filter((status) => status.state === 'blocked');
    renderDispatchReadiness(automaticBox,
      statuses.map((status) => (status.state === 'blocked' ? { ...status, label: 'Prüfung nötig', text: '' } : status)),
      { badgeClass: 'ui-status', textClass: 'chart-help' });
    automaticNotice.replaceChildren();
    if (blocked.length === 0) return;
    const texts = [...new Set(blocked.map((status) => status.text.split(' Bitte')[0].replace(/[.!]$/, '')))];
    const notice = element('div', 'ui-notice');
    notice.dataset.tone = 'warning';
    const check = plainButton('Automatik prüfen', 'ghost-button');
    check.addEventListener('click', () => pageGlobals.showView()?.('rules'));
    notice.append(element('strong', '', 'Blockiert'), element('span', '', ` ${texts.join(' · ')}`), check);
    automaticNotice.append(notice);
  }

  // Identical requesters share one read; a context or login-check change voids its answer.
  function readRuntime() {
    if (mode() !== 'practice') return Promise.resolve();
    const owner = actorKey();
    if (runtimeRead && runtimeRead.owner === owner && runtimeRead.run === run() && runtimeRead.generation === runtimeGeneration) {
      return runtimeRead.promise;
    }
    runtimeStartedAt = Date.now();
    runtime = null;
    renderAutomatic();
    const record = { owner, run: run(), generation: runtimeGeneration, actor: api.actor, identity: api.identity };
    const valid = () => record.run === run() && record.generation === runtimeGeneration && api.actor === record.actor
      && api.identity === record.identity && !authChecking();
    record.promise = api.request(PATHS.runtime).then((answer) => {
      if (valid()) runtime = answer;
    }, () => {
      if (valid()) runtime = null;
    }).then(() => {
      if (valid()) renderAutomatic();
    }).finally(() => {
      if (runtimeRead === record) runtimeRead = null;
    });
    runtimeRead = record;
    return record.promise;
  }

  return {
    render: renderAutomatic,
    read: readRuntime,
    due: () => Date.now() - runtimeStartedAt >= RUNTIME_REREAD_MS,
    reset() {
      runtimeRead = null;
      runtime = null;
    },
    clear() {
      runtime = null;
    },
    invalidate() {
      runtimeGeneration += 1;
      runtime = null;
      renderAutomatic();
    },
  };
}

// ---- the mount -----------------------------------------------------------------------------------

export function mountLiveOnboarding({ api = pageGlobals.api(), host = globalThis.document?.getElementById('billing-view') } = {}) {
  if (!api?.native || !host) return undefined;

  const ui = buildPanel(host);
  const { panel, details, statusLine, buttons, returnPanel, resumeButton } = ui;

  // ---- panel state -------------------------------------------------------------------------------

  let state = null;
  let checkedAt = null;
  let busy = false;
  let run = 0;
  let awaitingAvv = false;
  let pendingSmsRefresh = false;
  let connection = null;
  let actorKey = null;
  let lastActor = null;
  let lastIdentity = null;

  const viewShown = () => !host.hidden && host.classList.contains('active-view');
  const mode = () => practiceMode(api);
  const setStatus = (text) => setText(statusLine, text);
  const currentActorKey = () => actorKeyOf(api, connection);
  const sameContext = () => currentActorKey() === actorKey && api.actor === lastActor && api.identity === lastIdentity;
  const automatic = automaticSending(api, ui, { run: () => run, mode, actorKey: currentActorKey });
  const cards = channelCards(api, ui, automatic, {
    run: () => run, current, ensureActor, mode, state: () => state, busy: () => busy, render,
  });

  function resetContext() {
    run += 1;
    actorKey = currentActorKey();
    lastActor = api.actor;
    lastIdentity = api.identity;
    state = null;
    checkedAt = null;
    busy = false;
    cards.reset();
    automatic.reset();
    pendingSmsRefresh = false;
    awaitingAvv = false;
    setStatus(TEXT.loading);
    returnPanel.hidden = true;
    render();
  }

  function ensureActor() {
    if (!sameContext()) resetContext();
  }

  function current(value) {
    ensureActor();
    return value === run && mode() !== 'site';
  }

  // ---- render ------------------------------------------------------------------------------------

  function render() {
    const currentMode = mode();
    if (currentMode === 'site') {
      panel.hidden = true;
      returnPanel.hidden = true;
      return;
    }
    const setupOnly = currentMode === 'setup';
    const step = practiceStartStep(state);
    const complete = step === 'complete';
    const completedOverview = String(complete && !setupOnly);
    if (panel.getAttribute('data-completed-overview') !== completedOverview) {
      panel.setAttribute('data-completed-overview', completedOverview);
    }
    writeOverviewStatus(state);
    window.dispatchEvent(new CustomEvent('norvi:practice-start', { detail: { complete, active: !complete } }));
    panel.hidden = complete && !setupOnly && document.querySelector('.wallet-content') !== null;
    if (step === 'technical') details.open = true;
    renderSteps(ui.steps, state, step);
    renderHeadings(ui, state, step);
    renderButtons(ui, { state, step, setupOnly, busy });
    panel.setAttribute('aria-busy', String(busy));
    cards.render();
  }

  // ---- loading and actions -----------------------------------------------------------------------

  async function load(writeStatus = true) {
    const started = run;
    if (!current(started)) return;
    automatic.clear();
    cards.render();
    const answer = mode() === 'setup' ? await api.request(PATHS.status) : await readPracticeStart(api);
    if (!current(started)) return;
    if (!isObject(answer)) throw new Error('onboarding_status_unconfirmed');
    state = answer;
    checkedAt = Date.now();
    render();
    if (writeStatus) setStatus(statusCopy(state, mode() === 'setup'));
    await automatic.read();
  }

  // Runs one action at a time; a failure clears the state and says what to do next.
  async function action(work) {
    ensureActor();
    if (mode() === 'site' || busy) return;
    busy = true;
    render();
    const started = run;
    try {
      await work(started);
    } catch (error) {
      if (current(started)) {
        details.open = true;
        state = null;
        setStatus(failureText(error));
      }
    } finally {
      if (current(started)) {
        busy = false;
        render();
        if (pendingSmsRefresh) {
          pendingSmsRefresh = false;
          queueMicrotask(() => {
            if (current(started) && api.actor) requestSmsRefresh();
          });
        }
      }
    }
  }

  // The sync is sent once per click and never repeated by itself.
  async function sync(started) {
    setStatus(TEXT.syncing);
    const answer = await api.request(PATHS.sync, {});
    if (!current(started)) return;
    await load(false);
    if (!current(started)) return;
    setStatus(syncText(answer, state, mode() === 'setup'));
    if (practiceStartStep(state) !== 'complete') details.open = true;
  }

  async function openWorkspace(started) {
    try {
      await api.upgradePractice();
    } catch {
      if (current(started)) {
        details.open = true;
        setStatus(TEXT.workspaceFailed);
      }
    }
  }

  function resumeFlow() {
    if (mode() === 'site') return;
    awaitingAvv = false;
    returnPanel.hidden = true;
    pageGlobals.showView()?.('billing');
    action(() => load());
  }

  function requestSmsRefresh() {
    if (mode() === 'site') return;
    ensureActor();
    if (!api.actor) return;
    if (busy) pendingSmsRefresh = true;
    else pageGlobals.practiceStart()?.load?.();
  }

  // ---- automatic sending -------------------------------------------------------------------------

  function refreshAutomatic() {
    if (mode() === 'site') return;
    ensureActor();
    if (mode() === 'setup') return;
    if (authChecking()) {
      automatic.invalidate();
      return;
    }
    if (document.visibilityState !== 'visible' || !viewShown() || busy || !api.actor || !connection) return;
    automatic.render();
    if (automatic.due()) automatic.read();
  }

  // ---- the published object and the triggers ----------------------------------------------------

  const published = Object.freeze({
    get statusSnapshot() {
      if (mode() === 'site' || !state || !sameContext()) return null;
      return {
        value: state,
        checkedAt,
        actor: api.actor,
        identity: api.identity,
        connection: JSON.stringify([connection?.id, connection?.address, connection?.authenticationEpoch]),
      };
    },
    load: () => action(() => load()),
    root: panel,
    get complete() {
      return mode() !== 'site' && practiceStartStep(state) === 'complete';
    },
    get awaitingAvv() {
      return awaitingAvv;
    },
    resume: resumeFlow,
  });
  pageGlobals.publish('NORVIPracticeStart', published);

  buttons.avv.addEventListener('click', () => {
    ensureActor();
    if (busy || mode() === 'site') return;
    awaitingAvv = true;
    openSettingsTab('avv');
    returnPanel.hidden = false;
  });
  buttons.sync.addEventListener('click', () => action(sync));
  buttons.check.addEventListener('click', () => action(() => load()));
  buttons.register.addEventListener('click', () => window.location.replace('./practice-setup.html'));
  buttons.workspace.addEventListener('click', () => {
    if (mode() === 'setup') action(openWorkspace);
    else pageGlobals.showView()?.('send');
  });
  resumeButton.addEventListener('click', resumeFlow);

  let wasShown = viewShown();
  const hostObserver = new MutationObserver(() => {
    const shown = viewShown();
    if (shown && !wasShown && connection && mode() !== 'site' && !authChecking()) {
      ensureActor();
      pageGlobals.practiceStart()?.load?.();
      cards.load();
    }
    wasShown = shown;
  });
  hostObserver.observe(host, { attributes: true, attributeFilter: ['class', 'hidden'] });
  const bodyObserver = new MutationObserver(() => {
    if (mode() !== 'site') {
      refreshAutomatic();
      return;
    }
    ensureActor();
    if (!panel.hidden) render();
  });
  bodyObserver.observe(document.body, { attributes: true, attributeFilter: ['class'] });

  const onSmsDispatchChanged = () => requestSmsRefresh();
  window.addEventListener('norvi:sms-dispatch-changed', onSmsDispatchChanged);
  document.addEventListener('visibilitychange', refreshAutomatic);
  const timer = window.setInterval(refreshAutomatic, TICK_MS);
  const stopConnection = api.onConnection?.((next) => {
    connection = next;
    resetContext();
  });
  window.addEventListener('pagehide', () => {
    window.clearInterval(timer);
    hostObserver.disconnect();
    bodyObserver.disconnect();
    window.removeEventListener('norvi:sms-dispatch-changed', onSmsDispatchChanged);
    document.removeEventListener('visibilitychange', refreshAutomatic);
    stopConnection?.();
    run += 1;
  }, { once: true });

  Promise.resolve(api.ready).then((ready) => {
    connection = ready ?? null;
    actorKey = currentActorKey();
    if (mode() === 'site') {
      render();
      return;
    }
    if (!connection) return;
    if (mode() === 'setup') pageGlobals.showView()?.('billing');
    action(() => load());
    cards.load();
  }, () => {});

  render();
  return published;
}

if (typeof document !== 'undefined') mountLiveOnboarding();
