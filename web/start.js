// The start page: reads the platform, checks the saved connection to the practice's Ordalo
// server or finds and trusts a new one, and then routes to the login or the registration.
// Every server operation is a desktop command; the page keeps only the keychain flag.
'use strict';

(() => {
  const bridge = window.__ORDALO__;
  const native = Boolean(bridge && bridge.core && typeof bridge.core.invoke === 'function');
  const invoke = (name, args = {}) => bridge.core.invoke(name, args);

  const PLATFORMS = ['windows', 'macos', 'linux'];
  const KEYCHAIN_KEY = 'norvi.keychain-help.v1';
  const REGISTRATION_PATH = '/v1/registration/connector-status';
  // The longest native text the page passes on as a reason.
  const REASON_LIMIT = 600;

  const CREDENTIAL_TEXTS = [
    'Gespeicherte Verbindung konnte nicht gelesen werden.',
    'System-Zugangsspeicher nicht verfügbar.',
    'Zugangsspeicher gesperrt.',
  ];

  const CONNECTION_TEXTS = new Map([
    ['Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.',
      'Bitte eine private IPv4-Adresse eingeben, z. B. 192.168.178.65.'],
    ['Das Serverzertifikat hat sich geändert. Verbindung gesperrt; bitte durch Ihre IT prüfen lassen.',
      'Das Serverzertifikat hat sich geändert. Wurde der Ordalo Server neu installiert, suchen Sie den Server erneut und bestätigen Sie das neue Zertifikat. Sonst bitte durch Ihre IT prüfen lassen.'],
    ['Bitte diesem Server einmal ausdrücklich vertrauen.',
      'Bitte prüfen Sie Ihren Praxisserver und bestätigen Sie das Vertrauen.'],
    ['Serverzertifikat oder Erreichbarkeit konnte nicht bestätigt werden.',
      'Die sichere Verbindung zum Ordalo Server konnte nicht bestätigt werden. Bitte wenden Sie sich an Ihren Administrator.'],
    ['Server gefunden, aber keine lokale Zugangsberechtigung verfügbar. Gerätefreigabe ist erforderlich.',
      'Ordalo Server gefunden; die Gerätefreigabe fehlt. Bitte wenden Sie sich an Ihren Administrator.'],
    ['Geräteverbindung abgelehnt. Connectorstatus und Geräteanzahl prüfen.',
      'Dieser Arbeitsplatz wurde vom Ordalo Server abgelehnt. Bitte wenden Sie sich an Ihren Administrator.'],
    ['Geräteverbindung nicht bestätigt. Bitte erneut suchen.',
      'Geräteverbindung nicht bestätigt. Bitte erneut nach dem Ordalo Server suchen.'],
    ['Zugangsberechtigung ungültig. Server erneut verbinden.',
      'Zugangsberechtigung ungültig. Server erneut verbinden.'],
    ['Bitte erneut mit Ihrem T2med-Benutzer anmelden.',
      'Bitte erneut mit Ihrem T2med-Benutzer anmelden.'],
  ]);
  // Native texts outside the table that still tell the user something useful.
  const REASON_WORDS = ['Systemfehler', 'LAN-', 'Serveradresse', 'Serverprüfung', 'Lokales Netzwerk'];

  const $ = (id) => document.getElementById(id);
  const startup = $('startup');
  const connectionCard = $('connection-step').closest('section');
  const manualDisclosure = document.querySelector('.manual-server');
  const footer = startup.querySelector(':scope > footer');
  const servers = $('servers');
  const retry = $('credential-retry');
  const installConfirm = $('desktop-install-confirm');
  const installPortable = $('desktop-install-portable');

  let busy = false;
  let searchOnBoot = false;
  let credentialBlocked = false;
  let platform = '';
  let linuxChoice = false;
  let installationPending = false;

  // ---- small helpers ---------------------------------------------------------------------------

  const controls = (disabled) => {
    for (const id of ['search', 'manual-search', 'server-address']) {
      $(id).disabled = disabled;
    }
  };
  const status = (text) => {
    $('status').textContent = text;
  };
  const failure = (text) => {
    $('error').textContent = text;
    $('error').hidden = false;
  };
  const hideFailure = () => {
    $('error').hidden = true;
  };
  const installationButtons = (disabled) => {
    installConfirm.disabled = disabled;
    installPortable.disabled = disabled;
  };
  const leave = (address) => window.location.replace(address);

  // A rejection is the native text itself, or an error object that carries it.
  const rejectionText = (error) => (typeof error === 'string' ? error : error && error.message);
  const rejectionCode = (error) => {
    if (typeof error === 'string') {
      return error;
    }
    return error && (error.error || error.message);
  };
  const isCredentialError = (error) => CREDENTIAL_TEXTS.includes(rejectionText(error));
  const withinReasonLimit = (text) => typeof text === 'string' && text.length <= REASON_LIMIT;

  function connectionError(error) {
    const text = rejectionText(error);
    if (CONNECTION_TEXTS.has(text)) {
      return CONNECTION_TEXTS.get(text);
    }
    if (withinReasonLimit(text) && REASON_WORDS.some((word) => text.includes(word))) {
      return `Verbindung zum Ordalo Server nicht hergestellt. Grund: ${text}`;
    }
    return 'Verbindung zum Ordalo Server nicht hergestellt. Bitte wenden Sie sich an Ihren Administrator.';
  }

  // ---- the macOS keychain note -----------------------------------------------------------------

  function keychainExplained() {
    try {
      return window.localStorage.getItem(KEYCHAIN_KEY) === '1';
    } catch {
      return false;
    }
  }
  function rememberKeychainExplanation() {
    try {
      window.localStorage.setItem(KEYCHAIN_KEY, '1');
    } catch {
      // Without storage the note shows again at the next start.
    }
  }
  function forgetKeychainExplanation() {
    try {
      window.localStorage.removeItem(KEYCHAIN_KEY);
    } catch {
      // Nothing remembered, nothing to forget.
    }
  }

  // ---- views -----------------------------------------------------------------------------------

  function credentialView(blocked) {
    credentialBlocked = blocked;
    $('search').hidden = blocked;
    manualDisclosure.hidden = blocked;
    retry.hidden = !blocked;
    $('keychain-help').hidden = !(blocked && platform === 'macos');
    if (blocked) {
      $('connection-step').textContent = 'Sicherer Zugriff';
      $('connection-title').textContent = 'Verbindung sicher öffnen';
      $('intro').textContent = platform === 'macos'
        ? 'Ordalo prüft im macOS-Schlüsselbund, ob bereits eine Serververbindung gespeichert ist.'
        : 'Der geschützte Zugang zur Serververbindung ist noch nicht verfügbar.';
    } else {
      $('connection-step').textContent = 'Einmal verbinden';
      $('connection-title').textContent = 'Verbinden wir Ihre Praxis.';
    }
  }

  function installationView(show) {
    installationPending = show;
    $('desktop-install').hidden = !show;
    connectionCard.id = 'connection-card';
    for (const part of [connectionCard, $('setup-steps'), manualDisclosure, footer]) {
      part.hidden = show;
    }
  }

  // The registration state could not be confirmed: both ways on stay open.
  function unconfirmed() {
    status('Server verbunden. Praxisstatus noch nicht bestätigt.');
    failure('Bitte keine erneute Registrierung oder Buchung durchführen. Bestehende Praxis: mit Ihrem T2med-Benutzer anmelden und den Praxiszugang unter Abo & Guthaben bestätigen. Eine neue Praxis können Sie ausdrücklich einrichten.');
    const login = document.createElement('button');
    login.type = 'button';
    login.dataset.uiVariant = 'primary';
    login.textContent = 'Bestehende Praxis · Anmelden';
    login.addEventListener('click', () => leave('./login.html'));
    const setup = document.createElement('button');
    setup.type = 'button';
    setup.dataset.uiVariant = 'secondary';
    setup.textContent = 'Neue Praxis einrichten';
    setup.addEventListener('click', () => leave('./setup.html?guided=1'));
    servers.replaceChildren(login, setup);
  }

  // ---- routing ---------------------------------------------------------------------------------

  // Routes a saved or fresh connection. Credential-store failures go on to the caller.
  async function go(connection) {
    if (connection && connection.deviceLoginFirst) {
      status('Server sicher verbunden. Melden Sie sich jetzt mit Ihrem T2med-Benutzer an.');
      leave('./login.html');
      return;
    }
    status('Praxisregistrierung wird beim Lizenzserver geprüft …');
    let registration;
    try {
      registration = await invoke('connector_request', { path: REGISTRATION_PATH, data: null });
    } catch (error) {
      if (rejectionCode(error) === 't2med_session_required') {
        leave('./login.html');
        return;
      }
      if (isCredentialError(error)) {
        throw error;
      }
      unconfirmed();
      return;
    }
    if (registration && registration.registered === true) {
      leave('./login.html');
      return;
    }
    const groups = registration && registration.groups;
    const allMissing = Array.isArray(groups) && groups.length > 0 &&
      groups.every((group) => group && group.known && group.registrationState === 'missing');
    if (allMissing) {
      leave('./setup.html?guided=1');
      return;
    }
    unconfirmed();
  }

  // ---- start routine ---------------------------------------------------------------------------

  function credentialFailure() {
    if (platform === 'macos') {
      forgetKeychainExplanation();
    }
    credentialView(true);
    retry.textContent = 'Erneut versuchen';
    if (!platform) {
      status('Die App-Informationen konnten nicht geladen werden.');
      failure('Bitte den App-Status erneut prüfen. Ihre gespeicherte Verbindung bleibt unverändert.');
      return;
    }
    status('Der Zugriff auf die gespeicherte Verbindung ist noch nicht möglich.');
    failure(platform === 'macos'
      ? 'Bitte erlauben Sie Ordalo den Schlüsselbundzugriff und versuchen Sie es erneut. Eine gespeicherte Verbindung wird nicht gelöscht; eine neue Serversuche ist dafür nicht erforderlich.'
      : 'Bitte den System-Zugangsspeicher entsperren und erneut versuchen. Eine gespeicherte Verbindung wird nicht gelöscht.');
  }

  // Offers the per-user installation on Linux; answers whether the offer is shown.
  async function offerInstallation() {
    let linux;
    try {
      linux = await invoke('linux_desktop_status');
    } catch {
      linux = { available: true };
    }
    if (!linux || linux.available !== true || linux.runningInstalled === true) {
      return false;
    }
    const installed = linux.installed === true;
    installationView(true);
    installationButtons(false);
    installConfirm.textContent = installed ? 'Ordalo öffnen' : 'Ordalo installieren';
    $('desktop-install-status').textContent = installed
      ? 'Ordalo ist bereits im Anwendungsmenü eingerichtet. Öffnen Sie die installierte App.'
      : 'Die Einrichtung benötigt keine Administratorrechte.';
    installConfirm.focus();
    return true;
  }

  async function checkSavedConnection(userInitiated) {
    if (!platform) {
      const desktop = await invoke('desktop_status');
      if (!desktop || !PLATFORMS.includes(desktop.platform)) {
        throw 'desktop_platform_unavailable';
      }
      platform = desktop.platform;
    }
    if (platform === 'linux' && !linuxChoice && await offerInstallation()) {
      return;
    }
    if (platform === 'macos' && !userInitiated && !keychainExplained()) {
      retry.textContent = 'Weiter';
      credentialView(true);
      status('Mit „Weiter“ startet die Prüfung.');
      return;
    }
    if (platform === 'macos') {
      status('Geschützte Serververbindung wird geöffnet. Bitte eine mögliche macOS-Abfrage bestätigen.');
    }
    const saved = await invoke('connector_status');
    if (platform === 'macos') {
      rememberKeychainExplanation();
    }
    credentialView(false);
    $('intro').textContent = 'Verbinden Sie diesen Arbeitsplatz einmalig mit Ihrem Ordalo Server im Praxisnetz.';
    if (!saved) {
      status('Noch keine Verbindung gespeichert. Mit „Server suchen“ finden Sie Ordalo auf diesem PC und im Praxisnetz.');
      searchOnBoot = true;
      return;
    }
    $('intro').textContent = 'Ihre gespeicherte Serververbindung und der Praxiszugang werden automatisch geprüft.';
    try {
      await invoke('chart_status', { groupId: '', logout: false });
      await go(saved);
    } catch (error) {
      if (isCredentialError(error)) {
        throw error;
      }
      status('Ordalo Server über die gespeicherte Verbindung nicht erreichbar.');
      failure('Bitte wenden Sie sich an Ihren Administrator; die gespeicherte Verbindung bleibt erhalten.');
    }
  }

  async function boot(userInitiated = false) {
    busy = true;
    searchOnBoot = false;
    controls(true);
    hideFailure();
    retry.disabled = true;
    startup.setAttribute('aria-busy', 'true');
    try {
      if (!native) {
        status('Diese Einrichtung ist für die Ordalo-App vorgesehen.');
        failure('Bitte den installierten Ordalo-Client öffnen. Es werden keine Zugangsschlüssel im Browser abgefragt.');
      } else {
        await checkSavedConnection(userInitiated);
      }
    } catch {
      credentialFailure();
    } finally {
      busy = false;
      controls(!native || credentialBlocked || installationPending);
      retry.disabled = !native;
      startup.setAttribute('aria-busy', 'false');
    }
    if (searchOnBoot && native) {
      await search();
    }
  }

  // ---- search, address check and connect -------------------------------------------------------

  function beginLookup(text) {
    busy = true;
    controls(true);
    servers.replaceChildren();
    hideFailure();
    status(text);
  }
  function endLookup() {
    busy = false;
    if (native) {
      controls(false);
    }
  }

  async function search() {
    if (busy) {
      return;
    }
    beginLookup('Server wird gesucht …');
    try {
      const found = await invoke('discover_connectors');
      const candidates = Array.isArray(found) ? found : [];
      if (candidates.length === 0) {
        status('Kein Ordalo Server im Praxisnetz gefunden.');
        failure('Prüfen Sie, ob der Server läuft und Sie im gleichen Praxisnetz sind, oder geben Sie seine IP-Adresse manuell ein.');
      } else {
        status('Wählen Sie Ihren Praxisserver; Ordalo merkt sich die Verbindung für diesen Benutzer.');
        await offerAll(candidates);
      }
    } catch (error) {
      const reason = withinReasonLimit(error) ? ` Grund: ${error}` : '';
      failure(`Suche nach dem Ordalo Server nicht möglich. Sie können seine IP-Adresse manuell eingeben.${reason}`);
    } finally {
      endLookup();
    }
  }

  async function checkAddress(event) {
    event.preventDefault();
    if (busy || !native) {
      return;
    }
    const address = $('server-address').value.trim();
    beginLookup('Serveradresse wird geprüft …');
    try {
      const found = await invoke('discover_connector_at', { address });
      const candidates = Array.isArray(found) ? found : [];
      if (candidates.length === 0) {
        status('An dieser Adresse wurde kein Ordalo Server bestätigt.');
        failure('Bitte IP-Adresse, VPN-Verbindung und die Serverfreigabe prüfen lassen. Die gespeicherte Verbindung bleibt erhalten.');
      } else {
        status('Server gefunden. Prüfen Sie die Adresse und bestätigen Sie die Verbindung.');
        await offerAll(candidates);
      }
    } catch (error) {
      status('Serveradresse konnte nicht bestätigt werden.');
      failure(connectionError(error));
    } finally {
      endLookup();
    }
  }

  const OFFER_LOOK = {
    rowClass: 'server',
    labelClass: 'server-label',
    buttonClass: null,
    changedNote: 'Das Zertifikat dieses Servers hat sich geändert. Das ist normal, wenn der Ordalo Server neu installiert wurde. Ist das nicht der Fall, bitte nicht bestätigen und Ihre IT fragen. Neuer Fingerabdruck (SHA-256):',
    confirmButton: 'Neues Zertifikat bestätigen und verbinden',
    firstTrustNote: 'Erstvertrauen: Prüfen Sie, ob dies Ihr Praxisserver ist. Sein Zertifikat wird gespeichert; Änderungen werden gesperrt.',
  };

  // One row per candidate (server-offer.mjs, loaded when a search found one), and its click.
  async function offerAll(candidates) {
    const { serverOffer } = await import('./server-offer.mjs');
    for (const candidate of candidates) {
      const offer = serverOffer(candidate, OFFER_LOOK);
      offer.button.addEventListener('click', async () => {
        const args = offer.connection();
        if (busy || args === null) {
          return;
        }
        busy = true;
        controls(true);
        offer.button.disabled = true;
        hideFailure();
        try {
          await go(await invoke('connect_connector', args));
        } catch (error) {
          failure(connectionError(error));
        } finally {
          busy = false;
          if (native) {
            controls(false);
          }
          offer.settle();
        }
      });
      servers.append(offer.row);
    }
  }

  // ---- the Linux installation offer ------------------------------------------------------------

  async function install() {
    if (busy || !installationPending) {
      return;
    }
    busy = true;
    installationButtons(true);
    $('desktop-install-error').hidden = true;
    $('desktop-install-status').textContent = 'Ordalo wird eingerichtet …';
    try {
      const answer = await invoke('linux_desktop_install');
      if (!answer || answer.accepted !== true) {
        throw 'installation_not_confirmed';
      }
      // The native side hands over to the installed app; this page stays busy until then.
      $('desktop-install-status').textContent = 'Ordalo ist eingerichtet und wird jetzt geöffnet. Künftig können Sie die App im Anwendungsmenü starten.';
    } catch {
      $('desktop-install-error').textContent = 'Ordalo konnte nicht eingerichtet werden. Bitte erneut versuchen oder nur diesmal starten. Die heruntergeladene App und Ihre gespeicherte Verbindung bleiben erhalten.';
      $('desktop-install-error').hidden = false;
      $('desktop-install-status').textContent = 'Einrichtung noch nicht abgeschlossen.';
      busy = false;
      installationButtons(false);
    }
  }

  async function runOnce() {
    if (busy || !installationPending) {
      return;
    }
    busy = true;
    installationButtons(true);
    $('desktop-install-error').hidden = true;
    try {
      await invoke('linux_desktop_continue');
    } catch {
      $('desktop-install-error').textContent = 'Ordalo konnte noch nicht gestartet werden. Bitte erneut versuchen.';
      $('desktop-install-error').hidden = false;
      busy = false;
      installationButtons(false);
      return;
    }
    linuxChoice = true;
    installationView(false);
    busy = false;
    window.NORVIStartup = boot();
  }

  // ---- wiring ----------------------------------------------------------------------------------

  $('search').addEventListener('click', search);
  $('manual-server').addEventListener('submit', checkAddress);
  installConfirm.addEventListener('click', install);
  installPortable.addEventListener('click', runOnce);
  retry.addEventListener('click', () => {
    if (busy) {
      return;
    }
    const fromNote = platform === 'macos' && !$('keychain-help').hidden;
    window.NORVIStartup = boot(fromNote);
  });

  window.NORVIStartup = boot();
})();
