// A practice server that a search found, as a row to connect with: its name and address and one
// button. A server whose certificate changed since it was trusted shows the new fingerprint and a
// tick; its button stays disabled until the tick is set, and only then does the row's connection
// carry the fingerprint that replaces the saved certificate. A server not trusted yet is trusted
// by the click itself. Each page gives the row its own classes and texts (`look`) and its own
// click; the confirmation step is the same everywhere.
import { element } from './dom-element.mjs';

export function serverOffer(candidate, look) {
  const requiresTrust = candidate.requiresTrust === true;
  const fingerprint = candidate.certificateChanged === true && typeof candidate.certificateFingerprint === 'string'
    ? candidate.certificateFingerprint
    : null;
  const row = element('div', look.rowClass);
  const label = element('div', look.labelClass);
  label.append(element('strong', null, String(candidate.name ?? '')), element('small', null, String(candidate.address ?? '')));
  const button = element('button', look.buttonClass, requiresTrust ? 'Verbinden und diesem Server vertrauen' : 'Verbinden');
  button.type = 'button';
  let tick = null;
  if (fingerprint !== null) {
    tick = document.createElement('input');
    tick.type = 'checkbox';
    const confirm = element('label', 'server-trust-confirm');
    confirm.append(tick, ' Der Server wurde neu installiert; ich vertraue dem neuen Zertifikat.');
    label.append(element('small', 'server-trust', look.changedNote), element('code', 'server-fingerprint', fingerprint), confirm);
    button.textContent = look.confirmButton;
    button.disabled = true;
    tick.addEventListener('change', () => {
      button.disabled = !tick.checked;
    });
  } else if (requiresTrust && look.firstTrustNote) {
    label.append(element('small', 'server-trust', look.firstTrustNote));
  }
  row.append(label, button);
  const unconfirmed = () => tick !== null && !tick.checked;
  return {
    row,
    button,
    // The arguments of connect_connector, or null while a changed certificate waits for its tick.
    connection() {
      if (unconfirmed()) return null;
      const args = { id: candidate.id, trustConfirmed: requiresTrust };
      if (fingerprint !== null) args.replaceCertificate = fingerprint;
      return args;
    },
    // After an attempt the button is usable again, unless the certificate still waits for its tick.
    settle() {
      button.disabled = unconfirmed();
    },
  };
}
