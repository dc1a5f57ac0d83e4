// The contract documents the practice server names (terms of use and the AVV template): whether a
// descriptor names a document this program carries, and the list that opens a document in the
// default browser or saves its embedded PDF.
import { CONTRACT_ORIGIN } from './contract-origin.mjs';
import { element } from './dom-element.mjs';
import * as pageGlobals from './page-globals.mjs';

const KNOWN_VERSIONS = Object.freeze({ terms: ['1.0', '1.1', '1.2'], avv: ['1.1', '1.2'] });
const SANDBOX_PATHS = Object.freeze({ terms: '/test-notices', avv: '/test-avv' });
const DIGEST = /^[a-f0-9]{64}$/i;

const NAMES = Object.freeze({ terms: 'Nutzungsbedingungen', avv: 'AVV' });
const LABELS = Object.freeze({
  production: { terms: 'Nutzungsbedingungen', avv: 'AVV-Vertragsvorlage' },
  sandbox: { terms: 'Nicht bindende Testhinweise', avv: 'Datenschutz-Testhinweise (keine AVV)' },
});
const TEXT = Object.freeze({
  unavailable: ': Dokumentfassung nicht verfügbar. Bitte den Status prüfen.',
  opening: 'Dokument im Standardbrowser öffnen …',
  opened: 'Öffnen im Standardbrowser angefordert. Sie können dort auch drucken.',
  choosing: 'Speicherort für die PDF auswählen …',
  cancelled: 'Speichern abgebrochen. Das Dokument bleibt verfügbar.',
  saved: 'PDF erfolgreich gespeichert.',
  templateNote: 'Die Vorlage enthält keine Praxisdaten und ist kein Annahmenachweis. Ihre angenommene Praxisfassung mit PDF finden Sie unter Datenschutz & AVV.',
  versionChanged: 'Die Dokumentfassung hat sich geändert. Bitte den Praxisstatus aktualisieren und die aktuelle Fassung öffnen.',
  exists: 'Die Datei existiert bereits und wurde nicht verändert. Bitte einen anderen Dateinamen wählen.',
  failed: 'Das Dokument konnte nicht geöffnet oder gespeichert werden. Bitte erneut versuchen; zum Öffnen muss ein Standardbrowser eingerichtet sein.',
});

export function contractDocumentReady(descriptor, kind, mode = 'production') {
  if (kind !== 'terms' && kind !== 'avv') return false;
  if (descriptor === null || typeof descriptor !== 'object' || typeof descriptor.version !== 'string' || descriptor.version === '') {
    return false;
  }
  let urlMatches;
  if (mode === 'sandbox') {
    urlMatches = descriptor.url === CONTRACT_ORIGIN + SANDBOX_PATHS[kind];
  } else if (mode === 'production') {
    urlMatches = KNOWN_VERSIONS[kind].includes(descriptor.version) &&
      descriptor.url === `${CONTRACT_ORIGIN}/contracts/${kind}/${descriptor.version}`;
  } else {
    return false;
  }
  return urlMatches && typeof descriptor.sha256 === 'string' && DIGEST.test(descriptor.sha256);
}

function failureText(error) {
  const text = String(error?.message ?? error ?? '');
  if (text.includes('contract_version_changed')) return TEXT.versionChanged;
  if (text.includes('avv_destination_exists')) return TEXT.exists;
  return TEXT.failed;
}

const invoke = (name, args) => pageGlobals.bridge().core.invoke(name, args);

export function renderContractDocuments(host, contracts, {
  native = Boolean(pageGlobals.bridge()?.core?.invoke),
  isCurrent = () => true,
  mode = 'production',
  kinds = ['terms', 'avv'],
} = {}) {
  host.replaceChildren();
  const status = element('p', 'chart-help contract-document-status');
  status.setAttribute('role', 'status');
  status.setAttribute('aria-live', 'polite');
  const buttons = [];
  let running = false;
  const active = () => host.isConnected && isCurrent();
  const setDisabled = (disabled) => buttons.forEach((button) => {
    button.disabled = disabled;
  });

  const action = (button, run) => {
    button.addEventListener('click', async () => {
      if (running || !active()) return;
      running = true;
      setDisabled(true);
      try {
        await run();
      } catch (error) {
        if (active()) status.textContent = failureText(error);
      } finally {
        running = false;
        if (active()) setDisabled(false);
      }
    });
    buttons.push(button);
  };

  const sandbox = mode === 'sandbox';
  for (const kind of kinds) {
    const descriptor = contracts?.[kind];
    if (!contractDocumentReady(descriptor, kind, mode)) {
      host.append(element('p', 'chart-help', NAMES[kind] + TEXT.unavailable));
      continue;
    }
    const label = (sandbox ? LABELS.sandbox : LABELS.production)[kind];
    const block = element('div', 'contract-document');
    const actions = element('div', 'contract-document-actions');
    if (native) {
      const open = element('button', 'contract-document-link', `${label} · ${descriptor.version}`);
      open.type = 'button';
      open.setAttribute('aria-label', `${label} im Browser öffnen`);
      action(open, async () => {
        status.textContent = TEXT.opening;
        await invoke('open_contract_document', { url: descriptor.url });
        if (active()) status.textContent = TEXT.opened;
      });
      actions.append(open);
      if (!sandbox) {
        const save = element('button', 'contract-document-link', 'PDF speichern');
        save.type = 'button';
        save.setAttribute('aria-label', `${label} als PDF speichern`);
        action(save, async () => {
          status.textContent = TEXT.choosing;
          const result = await invoke('save_contract_pdf', { url: descriptor.url, sha256: descriptor.sha256 });
          if (!active()) return;
          if (result?.saved === false && result.fileName === null) {
            status.textContent = TEXT.cancelled;
            return;
          }
          if (result?.saved !== true || typeof result.fileName !== 'string' || !result.fileName.toLowerCase().endsWith('.pdf')) {
            throw new Error('contract_save_unconfirmed');
          }
          status.textContent = TEXT.saved;
        });
        actions.append(save);
      }
    } else {
      const link = element('a', 'contract-document-link', `${label} · ${descriptor.version}`);
      link.href = descriptor.url;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      actions.append(link);
    }
    block.append(actions);
    if (kind === 'avv' && !sandbox) block.append(element('p', 'chart-help', TEXT.templateNote));
    host.append(block);
  }
  host.append(status);
}
