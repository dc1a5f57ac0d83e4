// The rules and texts of the SMS credit view, without a page: top-up states and labels, the
// open top-up, euro input to cents, value added tax, the provider link check, the payment
// banner, the lines of the payment method and its set-up, the automatic top-up's change rule,
// the stored snapshot's check and the texts of error codes.
import { formatWalletBalance, readMicroEuro } from './cockpit-state.mjs';

// The payment provider's checkout and invoice hosts; the native link check names the same two.
export const PROVIDER_HOSTS = Object.freeze(['checkout.stripe.com', 'invoice.stripe.com']);
export const MIN_TOPUP_CENTS = 2500;
export const MAX_TOPUP_CENTS = 500_000;

const EURO = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' });
export const money = (euros) => EURO.format(euros);
export const euroCents = (cents) => EURO.format(cents / 100);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// ---- top-ups -----------------------------------------------------------------------------------

const STATES = Object.freeze({
  creating: { label: 'Wird vorbereitet', open: true },
  awaiting_payment: { label: 'Zahlung ausstehend', open: true },
  paid: { label: 'Bezahlt · Guthabenbereitstellung ausstehend', open: true },
  providing: { label: 'Guthaben wird bereitgestellt', open: true },
  ready: { label: 'Gutgeschrieben', open: false },
  failed: { label: 'Nicht abgeschlossen', open: false },
  outcome_unknown: { label: 'Abgleich erforderlich – nicht erneut aufladen', open: true },
});
const ADVANCE_LABELS = Object.freeze({
  credited: 'SEPA läuft · Guthaben vorläufig nutzbar',
  reversed: 'Lastschrift fehlgeschlagen · Guthaben korrigiert',
});

const stateOf = (topup) => (Object.hasOwn(STATES, topup?.state) ? STATES[topup.state] : null);

export function topupLabel(topup) {
  if (Object.hasOwn(ADVANCE_LABELS, topup?.advance_state)) return ADVANCE_LABELS[topup.advance_state];
  return stateOf(topup)?.label ?? 'Unklar';
}

// A SEPA payment credited in advance no longer holds up a new top-up.
export function topupOpen(topup) {
  if (topup?.state === 'awaiting_payment' && topup.advance_state === 'credited') return false;
  return stateOf(topup)?.open === true;
}

const topupsOf = (status) => (Array.isArray(status?.topups) ? status.topups : []);

export const pendingTopup = (status) => topupsOf(status).find(topupOpen) ?? null;

export const methodPending = (status) => ['creating', 'open', 'unknown'].includes(status?.paymentMethodSetup?.state);

// The attempt is settled once the server lists it as ready, failed or credited in advance.
export function attemptSettled(status, attempt) {
  const entry = attempt ? topupsOf(status).find((topup) => topup.id === attempt.attemptId) : null;
  return Boolean(entry) && (entry.state === 'ready' || entry.state === 'failed' || entry.advance_state === 'credited');
}

// ---- amounts -----------------------------------------------------------------------------------

// The euro text of a field as integer cents, at most two decimals.
export function cents(text) {
  const value = typeof text === 'string' && text.trim() !== '' ? Number(text) : Number.NaN;
  if (!Number.isFinite(value) || Math.abs(value * 100 - Math.round(value * 100)) > 0.000001) {
    throw new Error('wallet_settings_invalid');
  }
  return Math.round(value * 100);
}

// Cents as the decimal text a field holds: 2500 → "25", 2550 → "25.5".
export const centsText = (amount) => String(amount / 100);

// Net, tax at 19 % and the gross amount in cents, the gross rounded with halves upward (in
// integers, so that 3034.5 is never 3034.4999…).
export function vatBreakdown(netCents) {
  const total = Math.floor((netCents * 119 + 50) / 100);
  return { net: netCents, vat: total - netCents, total };
}

export function quoteLine(text) {
  const amount = Number(text);
  if (typeof text !== 'string' || text.trim() === '' || !Number.isFinite(amount) || amount < 25) {
    return 'Mindestens 25 € netto pro Aufladung.';
  }
  return `${money(amount)} netto SMS-Guthaben, zuzüglich Umsatzsteuer. Bei 19 %: ${money(amount * 1.19)} Zahlbetrag. `
    + 'Verbindlicher Betrag im Stripe-Checkout.';
}

// ---- the provider's pages ----------------------------------------------------------------------

// The normalised link when it is an https page of one of the provider's two hosts, without user
// information and on the default port; else the error "wallet_checkout_invalid".
export function checkoutUrl(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error('wallet_checkout_invalid');
  }
  if (url.protocol !== 'https:' || !PROVIDER_HOSTS.includes(url.hostname) || url.username || url.password || url.port !== '') {
    throw new Error('wallet_checkout_invalid');
  }
  return url.href;
}

// ---- lines and labels --------------------------------------------------------------------------

export function paymentText(method) {
  if (!isObject(method) || typeof method.label !== 'string') return 'Stripe';
  return method.last4 ? `${method.label} (endet auf ${method.last4})` : method.label;
}

export function methodLine(method) {
  if (!isObject(method) || typeof method.label !== 'string') {
    return 'Ihr bestehender Stripe-Kunde wird verwendet. Falls Zahlungsdaten fehlen, ergänzt Stripe nur die benötigten Angaben.';
  }
  const ending = method.last4 ? ` · endet auf ${method.last4}` : '';
  return `Zahlungsart: ${method.label}${ending}. Rechnungsdaten werden aus dem bestehenden Stripe-Kunden übernommen.`;
}

const SETUP_LINES = Object.freeze({
  applied: 'Die neue Zahlungsart gilt für SMS-Aufladungen. Automatisches Nachladen ist pausiert und kann erneut freigegeben werden.',
  open: 'Einrichtung bei Stripe noch offen. Bis zur Bestätigung bleibt die bisherige Zahlungsart aktiv.',
  creating: 'Einrichtung wird geprüft. Die bisherige Zahlungsart bleibt aktiv.',
  unknown: 'Einrichtung wird geprüft. Die bisherige Zahlungsart bleibt aktiv.',
  expired: 'Einrichtung abgelaufen. Die bisherige Zahlungsart wurde nicht geändert.',
});

export const setupLine = (setup) => (Object.hasOwn(SETUP_LINES, setup?.state) ? SETUP_LINES[setup.state]
  : 'Karte oder SEPA-Lastschrift bei Stripe hinterlegen. Keine Aufladung; das Monatsabo bleibt unverändert.');

export function methodButtonText(setup) {
  if (setup?.state === 'open') return 'Zahlungsart-Einrichtung fortsetzen';
  if (setup?.state === 'creating' || setup?.state === 'unknown') return 'Einrichtung prüfen';
  return 'Zahlungsart ändern';
}

export function sepaLine(status) {
  if (status?.sepaAdvanceLimitNetCents === undefined || status.sepaAdvanceLimitNetCents === null) return '';
  const outstanding = Number.isFinite(status.sepaOutstandingNetCents) ? status.sepaOutstandingNetCents : 0;
  return `SEPA vorläufig freigegeben: ${euroCents(outstanding)} · Grenze ${euroCents(status.sepaAdvanceLimitNetCents)} netto je Praxis.`;
}

export function topupButtonText(status, attempt) {
  const pending = pendingTopup(status);
  if (pending?.state === 'awaiting_payment' && pending.actionUrl) return 'Offene Zahlung fortsetzen';
  if (pending || attempt) return 'Zahlung prüfen';
  return status?.directPaymentReady === true ? 'Aufladung bestätigen' : 'Mit Stripe fortfahren';
}

export function blockedLine(status) {
  const debt = readMicroEuro(status.debtMicroEuro) ?? 0;
  return 'Versand und automatisches Nachladen sind wegen einer fehlgeschlagenen Lastschrift gesperrt. Offene Forderung: '
    + `${formatWalletBalance(debt)}. Bitte Ordalo-Support kontaktieren; eine Zahlung hebt die Prüfsperre nicht automatisch auf.`;
}

// ---- payment banner ----------------------------------------------------------------------------

const UNCLEAR_TEXT = 'Die Aufladung ist noch nicht bestätigt. Nicht erneut aufladen. Wir prüfen den vorhandenen Vorgang; '
  + 'bei dauerhaft unklarem Status bitte den Support kontaktieren.';

function bannerLabel(pending, shown, attemptWithoutEntry) {
  if (pending?.state === 'awaiting_payment') {
    return ['Zahlung ausstehend', pending.actionUrl
      ? 'Die Aufladung ist angelegt, aber noch nicht bezahlt. Setzen Sie die vorhandene Zahlung fort. Es wird keine zweite Aufladung angelegt.'
      : 'Wir warten auf die Zahlungsbestätigung von Stripe. Bitte keine weitere Aufladung starten.'];
  }
  if (pending?.state === 'outcome_unknown' || pending?.state === 'creating' || attemptWithoutEntry) {
    return ['Zahlungsstatus wird geklärt', UNCLEAR_TEXT];
  }
  if (pending) {
    return ['Guthaben wird bereitgestellt',
      'Die Zahlung wurde bestätigt. Das Guthaben wird noch bereitgestellt; bitte keine weitere Aufladung starten.'];
  }
  if (shown?.advance_state === 'credited') {
    return ['SEPA-Zahlung läuft', 'Das Guthaben ist vorläufig nutzbar. Die Lastschrift ist noch nicht endgültig abgeschlossen.'];
  }
  if (shown?.state === 'ready') {
    return ['Gutgeschrieben', 'Die Zahlung ist bestätigt und das Netto-Guthaben wurde genau einmal verbucht.'];
  }
  return ['Nicht abgeschlossen', 'Für diesen Vorgang ist keine erfolgreiche Aufladung bestätigt. Prüfen Sie den Verlauf vor einem neuen Versuch.'];
}

// What the banner shows for a status and the pending attempt: null when hidden, else
// {state, heading, text, open} (open: a top-up is pending or an attempt exists).
export function paymentBanner(status, attempt) {
  if (!status || status.loginRequired === true) return null;
  const topups = topupsOf(status);
  const pending = pendingTopup(status);
  if (!pending && topups.length === 0 && !attempt) return null;
  const attemptEntry = attempt ? topups.find((topup) => topup.id === attempt.attemptId) ?? null : null;
  const shown = pending ?? (attempt ? attemptEntry : topups[0] ?? null);
  const amount = Number.isSafeInteger(shown?.amount_cents) ? shown.amount_cents : attempt?.amountCents;
  const [label, text] = bannerLabel(pending, shown, Boolean(attempt) && !attemptEntry && !pending);
  const open = Boolean(pending || attempt);
  return {
    state: !open && topups[0]?.state === 'ready' ? 'ready' : 'pending',
    // A top-up taken up from the attempt journal has no amount until the server lists it.
    heading: Number.isSafeInteger(amount) ? `${euroCents(amount)} netto · ${label}` : label,
    text,
    open,
  };
}

// ---- automatic top-up --------------------------------------------------------------------------

// Whether a field's text is a euro amount the save can send.
export function amountReadable(text) {
  try {
    cents(text);
    return true;
  } catch {
    return false;
  }
}

// What the save still needs, naming the fields by their labels; empty when nothing is missing.
export function missingAmountsLine(labels) {
  if (labels.length === 0) return '';
  const named = labels.map((label) => `„${label}“`);
  const list = named.length === 1 ? named[0] : `${named.slice(0, -1).join(', ')} und ${named.at(-1)}`;
  return `Zum Speichern fehlt ein Betrag in Euro mit höchstens zwei Nachkommastellen: ${list}.`;
}

// A field that does not convert counts as unchanged.
function fieldChanged(text, setting) {
  return amountReadable(text) && cents(text) !== setting;
}

export function settingsChanged(settings, { enabled, amount, threshold, monthlyLimit }) {
  if (!isObject(settings)) return false;
  return enabled !== settings.enabled
    || fieldChanged(amount, settings.amountCents)
    || fieldChanged(threshold, settings.thresholdCents)
    || fieldChanged(monthlyLimit, settings.monthlyLimitCents);
}

// ---- stored snapshot ---------------------------------------------------------------------------

const snapshotTopupValid = (topup) => isObject(topup) && Number.isSafeInteger(topup.amount_cents) && topup.amount_cents > 0
  && (topup.kind === 'manual' || topup.kind === 'automatic')
  && typeof topup.created_at === 'string' && !Number.isNaN(Date.parse(topup.created_at));

export function validateSnapshot(answer) {
  const valid = isObject(answer)
    && (answer.balanceMicroEuro === undefined || answer.balanceMicroEuro === null || readMicroEuro(answer.balanceMicroEuro) !== null)
    && (answer.mode === 'production' || answer.mode === 'sandbox')
    && (answer.paymentBlocked === undefined || answer.paymentBlocked === null || typeof answer.paymentBlocked === 'boolean')
    && (answer.topups === undefined || answer.topups === null
      || (Array.isArray(answer.topups) && answer.topups.length <= 20 && answer.topups.every(snapshotTopupValid)));
  if (!valid) throw new Error('wallet_snapshot_invalid');
  return answer;
}

// ---- texts -------------------------------------------------------------------------------------

export const GENERIC_ERROR_TEXT = 'Anfrage nicht bestätigt. Verbindung prüfen und Zahlung nicht erneut auslösen.';

const ERROR_TEXTS = Object.freeze({
  wallet_not_enabled: 'Die Guthabenfunktion ist gerade nicht verfügbar. Bitte wenden Sie sich an Ihren Administrator.',
  wallet_settings_conflict: 'Einstellungen zwischenzeitlich geändert. Neu laden und erneut speichern.',
  wallet_settings_invalid: 'Beträge prüfen: mindestens 25 € je Aufladung; Schwelle kleiner als Aufladebetrag; '
    + 'Monatslimit mindestens eine Aufladung. Freigabe bestätigen.',
  wallet_payment_method_required: 'Zuerst aufladen und dabei die Zahlungsart bei Stripe speichern.',
  wallet_topup_pending: 'Eine Aufladung ist noch offen. Bitte den vorhandenen Checkout verwenden und anschließend Zahlung prüfen.',
  wallet_outcome_unknown: 'Ergebnis unklar. Keine erneute Aufladung starten; Zahlung und Guthaben müssen abgeglichen werden.',
  email_code_invalid: 'Code ungültig oder abgelaufen. Nach fünf Fehlversuchen einen neuen Code anfordern.',
  email_rate_limited: 'Bitte mindestens eine Minute warten.',
  email_delivery_failed: 'Code konnte nicht versendet werden. Später erneut versuchen.',
  wallet_payment_blocked: 'Automatisches Nachladen ist wegen einer fehlgeschlagenen Lastschrift gesperrt. Bitte Ordalo-Support kontaktieren.',
  wallet_method_setup_unknown: 'Die Einrichtung der Zahlungsart ist noch nicht bestätigt. Bitte „Zahlung & Guthaben prüfen“ wählen; '
    + 'keine weitere Einrichtung starten.',
  wallet_method_setup_invalid: 'Die neue Zahlungsart konnte nicht sicher zugeordnet werden. Die bisherige Zahlungsart bleibt unverändert. '
    + 'Bitte Support kontaktieren.',
});

export const errorCode = (error) => (typeof error?.message === 'string' ? error.message : String(error));

export const walletErrorText = (code) => (Object.hasOwn(ERROR_TEXTS, code) ? ERROR_TEXTS[code] : null);

// A status line that reads as a warning is shown as a notice of the page header.
const NOTICE_WORDS = /gesperrt|nicht bestätigt|nicht freigegeben|nicht verfügbar|fehlgeschlagen|Fehler|keine neue|nicht erneut/i;
export const statusIsNotice = (text) => NOTICE_WORDS.test(text);
