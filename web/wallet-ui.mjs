// The view "Abo & Guthaben": the practice's SMS credit, its top-ups through the payment
// provider's page in the system browser (or charged to the stored method), the reconciliation of
// every started payment until it is booked, the per-user unlock by e-mail code, the payment
// method, the automatic top-up, and for a session bound to one site the stored snapshot first.
// A started top-up is recorded before its request leaves and is followed to its end; while one
// is open, every top-up control leads back to it, never to a second checkout. The record goes to
// the desktop shell's attempt journal, so that a top-up whose answer a crash lost is taken up
// again after the restart.
import { attemptJournal, journalFailure, JOURNAL_UNREADABLE, topUpJournalRecord } from './attempt-journal.mjs';
import { element } from './dom-element.mjs';
import { formatWalletBalance, readMicroEuro } from './cockpit-state.mjs';
import { walletDataPolicy } from './practice-context.mjs';
import { buildWalletView, LOADING_TEXT, SAVE_LABEL, walletButton } from './wallet-view.mjs';
import {
  GENERIC_ERROR_TEXT, MAX_TOPUP_CENTS, MIN_TOPUP_CENTS, amountReadable, attemptSettled, cents, centsText, checkoutUrl, errorCode,
  euroCents, blockedLine, methodButtonText, methodLine, methodPending, missingAmountsLine, paymentBanner, paymentText, pendingTopup,
  quoteLine, sepaLine, settingsChanged, setupLine, statusIsNotice, topupButtonText, topupLabel, validateSnapshot, vatBreakdown,
  walletErrorText,
} from './wallet-state.mjs';
import * as pageGlobals from './page-globals.mjs';
import { mountView } from './view-mount.mjs';

const POLL_MS = 10_000;
const UNLOCK_TEXT = 'Einmal per Praxis-E-Mail freigeben, um Guthaben und Aufladungen zu verwalten.';
const NO_ACCESS_TEXT = 'Für diese Praxis liegt kein gültiger Praxiszugang vor. Guthaben und Aufladungen sind nicht verfügbar.';
const SNAPSHOT_FAILED_TEXT = 'Abo, Guthaben und Aufladungen sind derzeit nicht verfügbar.';
const MANAGEMENT_UNAVAILABLE_TEXT = 'Guthabenverwaltung derzeit nicht verfügbar. Bitte den gespeicherten Stand neu laden.';
const UNCONFIRMED_SMALL = 'Abgleich nicht bestätigt. Keine neue Aufladung starten; erneute Prüfung in 10 Sekunden.';
const JOURNAL_TEXT = 'Gespeicherter Aufladeversuch kann nicht sicher gelesen werden. Zahlung und Guthaben prüfen; keine neue ' +
  'Aufladung starten.';
// Codes that in snapshot mode lead back to the stored snapshot instead of a status-line text.
const SNAPSHOT_CODES = new Set(['wallet_scope_unavailable', 'wallet_status_unavailable', 'wallet_not_enabled', 'practice_access_unavailable',
  'practice_scope_unverified', 't2med_session_required', 'practice_switch_busy', 'practice_session_changing']);
// After these the kept snapshot is not shown again: it may belong to another practice or site.
const SNAPSHOT_WITHHELD = new Set(['practice_switch_busy', 'practice_session_changing', 'practice_scope_unverified', 'wallet_scope_unavailable']);
const DATE_TIME = { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' };

// The view's state lives in one object per mount (`wallet`, built in mountWallet) that the
// functions below read and change at the moment they run: `context` is the session the view is
// bound to, `status` the accepted answer, `attempt` the started top-up until the server's list
// settles it, `busy` the context of the running action, `ui` the view's elements.

const setNotice = (wallet, text) => {
  wallet.ui.notice.textContent = text;
};
const viewShown = ({ ui: { view } }) => !view.hidden && view.classList.contains('active-view');
const policy = (api) => walletDataPolicy(api.practiceContext);
const setVariant = (node, variant) => {
  node.classList.toggle('primary-button', variant === 'primary');
  node.classList.toggle('ghost-button', variant === 'ghost');
};

function placeInHeader({ view, checkButton, content, reloadButton, notice, setupNotice, banner, unlockPanel }) {
  pageGlobals.pageHeader()?.mount(view, {
    actions: [{ element: checkButton, panel: content }, reloadButton],
    status: [notice, setupNotice],
    notices: [banner],
    content: [unlockPanel, content],
    primaryContent: content,
    statusIsNotice: (node) => node === notice && statusIsNotice(node.textContent),
  });
}

// ---- context -----------------------------------------------------------------------------------

function buildContext(api) {
  const practice = api.practiceContext;
  const { snapshotFirst, confirmationCode } = policy(api);
  return {
    actor: api.actor, identity: api.identity, siteId: practice?.site?.id ?? null, bsnr: practice?.bsnr ?? null,
    snapshotFirst, confirmationCode, followPayment: false, canManage: false, snapshot: null, snapshotLoading: false,
  };
}

function contextMatches(api, candidate) {
  const practice = api.practiceContext;
  const now = policy(api);
  return Boolean(candidate) && api.setupRequired !== true && Boolean(api.actor?.groupId)
    && api.actor === candidate.actor && api.identity === candidate.identity
    && (practice?.site?.id ?? null) === candidate.siteId && (practice?.bsnr ?? null) === candidate.bsnr
    && now.snapshotFirst === candidate.snapshotFirst && now.confirmationCode === candidate.confirmationCode
    && practice?.changing !== true && !document.body.classList.contains('auth-checking');
}

const current = (wallet, candidate) => candidate !== null && candidate === wallet.context && contextMatches(wallet.api, candidate)
  && (!candidate.snapshotFirst || viewShown(wallet));
const walletActionsAvailable = (wallet, candidate) => current(wallet, candidate) && (!candidate.snapshotFirst || candidate.canManage);

function assertCurrent(wallet, candidate) {
  if (!current(wallet, candidate)) throw new Error('wallet_context_changed');
}

function walletRequest(wallet, candidate, name, body) {
  assertCurrent(wallet, candidate);
  return wallet.api.request(`/v1/t2med/wallet/${name}`, body);
}

// ---- clearing ----------------------------------------------------------------------------------

function clearWallet(wallet) {
  const {
    content, unlockPanel, banner, checkButton, topupPanel, automatic, managementLine, codeInput, confirmButton, sepa, autoFields,
    amount, saveMethod, autoTick, consent, quote, saveButton, reloadButton, balance, balanceHelp, rows,
  } = wallet.ui;
  if (wallet.context) {
    wallet.context.canManage = false;
    wallet.context.followPayment = false;
  }
  wallet.status = null;
  wallet.attempt = null;
  wallet.challenge = null;
  if (wallet.dialogContext) pageGlobals.dialogs()?.cancelAll();
  for (const node of [content, unlockPanel, banner, checkButton, topupPanel, automatic, managementLine, codeInput, confirmButton]) {
    node.hidden = true;
  }
  sepa.textContent = '';
  codeInput.value = '';
  for (const field of autoFields) field.value = '';
  amount.input.value = '50';
  saveMethod.input.checked = false;
  autoTick.input.checked = false;
  consent.input.checked = false;
  quote.textContent = quoteLine(amount.input.value);
  saveButton.lastChild.textContent = SAVE_LABEL;
  saveButton.removeAttribute('aria-busy');
  reloadButton.hidden = !wallet.context?.snapshotFirst;
  reloadButton.disabled = true;
  balance.textContent = '—';
  balanceHelp.textContent = '';
  rows.replaceChildren();
  controls(wallet);
}

function resetContext(wallet) {
  wallet.context = null;
  wallet.busy = null;
  clearWallet(wallet);
  setNotice(wallet, LOADING_TEXT);
}

// ---- controls ----------------------------------------------------------------------------------

function controls(wallet) {
  const {
    unlockButton, topupButton, saveButton, amount, saveMethod, methodButton, checkButton, autoTick, consent, autoFields,
    autoAmountFields, missingAmounts, confirmButton, codeInput, rows, forgetRow, forgetButton,
  } = wallet.ui;
  const { context, status, attempt, busy } = wallet;
  const available = walletActionsAvailable(wallet, context);
  const blocked = busy !== null || !status || status.loginRequired === true;
  const open = Boolean(pendingTopup(status) || attempt);
  const secondary = wallet.practiceStartActive && !context?.snapshotFirst;
  for (const node of [unlockButton, topupButton, saveButton]) setVariant(node, secondary ? 'ghost' : 'primary');
  const off = !available || blocked;
  amount.input.disabled = off || open;
  saveMethod.input.disabled = off || open;
  methodButton.disabled = off || open;
  topupButton.disabled = off;
  checkButton.disabled = off;
  for (const field of [autoTick.input, consent.input, ...autoFields]) field.disabled = off;
  const unreadable = status?.settings ? autoAmountFields.filter((field) => !amountReadable(field.input.value)) : [];
  for (const field of autoAmountFields) field.input.setAttribute('aria-invalid', String(unreadable.includes(field)));
  missingAmounts.textContent = missingAmountsLine(unreadable.map((field) => field.label));
  missingAmounts.hidden = unreadable.length === 0;
  saveButton.disabled = off || unreadable.length > 0 || !settingsChanged(status?.settings, automaticFields(wallet.ui));
  const unlockOff = !available || busy !== null || !context?.confirmationCode;
  unlockButton.disabled = unlockOff;
  confirmButton.disabled = unlockOff;
  codeInput.disabled = unlockOff;
  for (const node of rows.querySelectorAll('button')) node.disabled = !available || busy !== null;
  topupButton.textContent = topupButtonText(status, attempt);
  forgetRow.hidden = !forgettable(wallet);
  forgetButton.disabled = !available || busy !== null;
  methodButton.textContent = methodButtonText(status?.paymentMethodSetup);
}

const automaticFields = ({ autoTick, autoAmount, autoThreshold, autoLimit }) => ({
  enabled: autoTick.input.checked, amount: autoAmount.input.value, threshold: autoThreshold.input.value, monthlyLimit: autoLimit.input.value,
});

// ---- action runner -----------------------------------------------------------------------------

async function action(wallet, run, candidate = wallet.context) {
  if (wallet.busy !== null || !walletActionsAvailable(wallet, candidate)) return;
  wallet.busy = candidate;
  controls(wallet);
  try {
    await run(wallet, candidate);
  } catch (error) {
    await actionFailed(wallet, candidate, error);
  } finally {
    if (wallet.busy === candidate) {
      wallet.busy = null;
      controls(wallet);
    }
  }
}

async function actionFailed(wallet, candidate, error) {
  if (!current(wallet, candidate)) return;
  const code = errorCode(error);
  if (candidate.snapshotFirst && SNAPSHOT_CODES.has(code)) {
    restoreSnapshot(wallet, candidate, code);
    return;
  }
  if (code === 'wallet_topup_pending') {
    if (wallet.attempt) forgetRecord(wallet, wallet.attempt.attemptId);
    wallet.attempt = null;
    await readStatus(wallet, candidate, false).catch(() => {});
    if (!current(wallet, candidate)) return;
  }
  if (wallet.status) renderBanner(wallet);
  setNotice(wallet, walletErrorText(code) ?? GENERIC_ERROR_TEXT);
  if (pendingTopup(wallet.status) || wallet.attempt) wallet.ui.bannerSmall.textContent = UNCONFIRMED_SMALL;
}

// ---- status ------------------------------------------------------------------------------------

async function readStatus(wallet, candidate, fill = true) {
  try {
    accept(wallet, candidate, await walletRequest(wallet, candidate, 'status'), fill);
  } catch (error) {
    if (!candidate.snapshotFirst || !current(wallet, candidate)) throw error;
    restoreSnapshot(wallet, candidate, errorCode(error));
  }
}

function renderBalance({ balance, balanceHelp }, source, help) {
  const micro = readMicroEuro(source?.balanceMicroEuro);
  balance.textContent = micro === null ? '—' : formatWalletBalance(micro);
  balanceHelp.textContent = micro === null ? 'Gespeichertes Guthaben derzeit nicht verfügbar.' : help;
}

function accept(wallet, candidate, answer, fill = true) {
  const { unlockPanel, content, banner, reloadButton, checkButton, topupPanel, automatic, method, saveMethod, setup, sepa } = wallet.ui;
  assertCurrent(wallet, candidate);
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('wallet_status_unavailable');
  if (candidate.snapshotFirst) {
    if (answer.loginRequired === true) {
      noAccess(wallet, candidate);
      return;
    }
    if (answer.mode !== 'production' || !Number.isSafeInteger(answer.settings?.version) || !Array.isArray(answer.topups)) {
      restoreSnapshot(wallet, candidate, 'wallet_status_unavailable');
      return;
    }
  }
  const justApplied = answer.paymentMethodSetup?.state === 'applied' && wallet.status?.paymentMethodSetup?.state !== 'applied';
  wallet.status = answer;
  unlockPanel.hidden = !(candidate.confirmationCode && answer.loginRequired === true);
  content.hidden = answer.loginRequired === true;
  if (answer.loginRequired === true) {
    banner.hidden = true;
    setNotice(wallet, UNLOCK_TEXT);
    controls(wallet);
    return;
  }
  reloadButton.hidden = true;
  checkButton.hidden = false;
  topupPanel.hidden = false;
  automatic.hidden = false;
  renderBalance(wallet.ui, answer, 'Netto-Guthaben · die Umsatzsteuer ist kein Versandguthaben.');
  if (wallet.journalContext !== candidate) {
    wallet.journalContext = candidate;
    wallet.journalRead = adoptJournal(wallet, candidate);
  }
  settleAttempt(wallet, answer);
  method.textContent = methodLine(answer.paymentMethod);
  saveMethod.wrapper.hidden = Boolean(answer.paymentMethod);
  setup.textContent = setupLine(answer.paymentMethodSetup);
  sepa.textContent = sepaLine(answer);
  if (fill || justApplied) fillAutomatic(wallet);
  renderHistory(wallet, Array.isArray(answer.topups) ? answer.topups : [], true);
  if (answer.paymentBlocked === true) setNotice(wallet, blockedLine(answer));
  else if (answer.mode === 'sandbox') setNotice(wallet, 'Sandbox · nur Testguthaben. Keine echte Abbuchung und keine echte SMS.');
  else setNotice(wallet, 'Guthaben je Praxis. Grundgebühr separat.');
  renderBanner(wallet);
  controls(wallet);
}

function renderBanner(wallet) {
  const { banner, bannerHeading, bannerText, bannerSmall } = wallet.ui;
  const { context } = wallet;
  const shown = paymentBanner(wallet.status, wallet.attempt);
  banner.hidden = shown === null;
  if (!shown) return;
  banner.dataset.state = shown.state;
  bannerHeading.textContent = shown.heading;
  bannerText.textContent = shown.text;
  if (!shown.open) bannerSmall.textContent = `Stand: ${new Date().toLocaleTimeString('de-DE')}`;
  else if (context?.snapshotFirst && !context.followPayment) bannerSmall.textContent = 'Mit „Zahlung & Guthaben prüfen“ aktualisieren.';
  else bannerSmall.textContent = 'Automatischer Abgleich alle 10 Sekunden, solange diese Ansicht geöffnet ist.';
}

function renderHistory(wallet, topups, interactive) {
  const list = topups.map((topup) => {
    const row = element('div', 'wallet-history-row');
    const created = new Date(topup.created_at).toLocaleString('de-DE', DATE_TIME);
    row.append(
      element('strong', '', `${euroCents(topup.amount_cents)} netto`),
      element('span', '', topupLabel(topup)),
      element('small', '', `${created} · ${topup.kind === 'automatic' ? 'Automatisch' : 'Manuell'}`),
    );
    if (interactive && topup.state === 'awaiting_payment' && topup.advance_state !== 'credited' && topup.actionUrl) {
      const open = walletButton('Zahlung öffnen', 'ghost');
      open.addEventListener('click', () => action(wallet, async (_, candidate) => {
        const still = wallet.status?.topups?.find((entry) => entry.id === topup.id && entry.actionUrl === topup.actionUrl);
        if (still) await openStripe(wallet, candidate, still.actionUrl);
      }));
      row.append(open);
    }
    return row;
  });
  wallet.ui.rows.replaceChildren(...(list.length > 0 ? list : [element('p', 'wallet-history-empty', 'Noch keine Aufladung.')]));
}

// ---- payments ----------------------------------------------------------------------------------

async function openStripe(wallet, candidate, url) {
  assertCurrent(wallet, candidate);
  const href = checkoutUrl(url);
  candidate.followPayment = true;
  await pageGlobals.bridge().core.invoke('open_stripe_checkout', { url: href });
  assertCurrent(wallet, candidate);
}

async function reconcile(wallet, candidate) {
  if (!wallet.status || wallet.status.loginRequired === true) return;
  candidate.followPayment = true;
  accept(wallet, candidate, await walletRequest(wallet, candidate, 'poll', {}), false);
  if (!current(wallet, candidate)) return;
  candidate.followPayment = Boolean(pendingTopup(wallet.status) || wallet.attempt || methodPending(wallet.status));
  if (pendingTopup(wallet.status)) {
    wallet.ui.bannerSmall.textContent = `Zuletzt geprüft: ${new Date().toLocaleTimeString('de-DE')} · nächster Abgleich in 10 Sekunden`;
  }
}

async function confirmTopup(wallet, candidate, amountCents) {
  const { status } = wallet;
  const sandbox = status.mode === 'sandbox';
  const { net, vat, total } = vatBreakdown(amountCents);
  wallet.dialogContext = candidate;
  try {
    return await pageGlobals.dialogs().confirm({
      title: 'SMS-Guthaben aufladen',
      ...(sandbox ? { badge: 'Sandbox · keine echte Abbuchung' } : {}),
      message: 'Bitte prüfen Sie Ihre einmalige Aufladung.',
      rows: [
        { label: 'SMS-Guthaben netto', value: euroCents(net) },
        { label: 'Umsatzsteuer (19 %)', value: euroCents(vat) },
        { label: 'Zahlbetrag', value: euroCents(total), total: true },
      ],
      detail: `Zahlung über ${paymentText(status.paymentMethod)}.`,
      note: 'Rechnungsdaten des bestehenden Kunden werden verwendet. Diese Bestätigung erlaubt nur diese Aufladung, kein automatisches Nachladen.',
      confirmLabel: sandbox ? 'Testaufladung bestätigen' : 'Kostenpflichtig aufladen',
    }) === true;
  } finally {
    if (wallet.dialogContext === candidate) wallet.dialogContext = null;
  }
}

// ---- the attempt journal -----------------------------------------------------------------------

// A top-up of an earlier start whose answer was lost is followed to its end like one started
// here, or removed on the user's confirmed decision.
function adoptJournal(wallet, candidate) {
  if (wallet.journal === null) return Promise.resolve();
  return wallet.journal.read('top-up').then((found) => {
    if (!current(wallet, candidate)) return;
    wallet.journalFault = null;
    if (found !== null && wallet.attempt === null) wallet.attempt = { attemptId: found.id, recovered: true };
    settleAttempt(wallet, wallet.status);
    if (wallet.status) renderBanner(wallet);
    controls(wallet);
  }, (error) => {
    if (!current(wallet, candidate)) return;
    wallet.journalFault = journalFailure(error);
    setNotice(wallet, JOURNAL_TEXT);
    controls(wallet);
  });
}

// A record that stays after a failed removal is taken up again at the next start and settled
// by the server's list once more.
const forgetRecord = (wallet, attemptId) => wallet.journal?.clear('top-up', attemptId).catch(() => {});

function settleAttempt(wallet, answer) {
  if (!attemptSettled(answer, wallet.attempt)) return;
  forgetRecord(wallet, wallet.attempt.attemptId);
  wallet.attempt = null;
}

// On the disk before the checkout leaves; false (with the status line said) when it cannot be.
async function recordTopUp(wallet, attemptId) {
  try {
    await wallet.journal?.store('top-up', topUpJournalRecord(attemptId));
    return true;
  } catch {
    setNotice(wallet, JOURNAL_TEXT);
    return false;
  }
}

// A taken-up attempt the server does not list, or a journal that could not be read.
function forgettable({ journalFault, status, attempt }) {
  if (journalFault === JOURNAL_UNREADABLE) return true;
  const listed = Array.isArray(status?.topups) && status.topups.some((topup) => topup.id === attempt?.attemptId);
  return attempt?.recovered === true && !listed;
}

async function forgetTopUp(wallet, candidate) {
  if (!forgettable(wallet)) return;
  const [recovered, fault] = [wallet.attempt, wallet.journalFault];
  wallet.dialogContext = candidate;
  let agreed;
  try {
    agreed = await pageGlobals.dialogs().confirm({
      title: 'Offenen Aufladeversuch verwerfen?',
      message: 'Für diesen Aufladeversuch liegt keine Bestätigung vor. Bitte zuerst Zahlung und Guthaben prüfen; eine ' +
        'bereits bezahlte Aufladung nicht erneut starten.',
      note: 'Entfernt nur den Eintrag auf diesem Arbeitsplatz.',
      confirmLabel: 'Aufladeversuch verwerfen',
    }) === true;
  } finally {
    if (wallet.dialogContext === candidate) wallet.dialogContext = null;
  }
  if (!agreed) return;
  assertCurrent(wallet, candidate);
  if (wallet.attempt !== recovered || wallet.journalFault !== fault) return;
  if (fault === JOURNAL_UNREADABLE) await wallet.journal.discard();
  else await wallet.journal.clear('top-up', recovered.attemptId);
  wallet.journalFault = null;
  wallet.attempt = null;
  setNotice(wallet, 'Offener Aufladeversuch verworfen.');
  renderBanner(wallet);
}

async function topUp(wallet, candidate) {
  const { amount, saveMethod } = wallet.ui;
  if (!wallet.status || wallet.status.loginRequired === true) return;
  await wallet.journalRead;
  assertCurrent(wallet, candidate);
  if (wallet.journalFault !== null) {
    setNotice(wallet, JOURNAL_TEXT);
    return;
  }
  const pending = pendingTopup(wallet.status);
  if (pending || wallet.attempt) {
    if (pending?.state === 'awaiting_payment' && pending.actionUrl) {
      await openStripe(wallet, candidate, pending.actionUrl);
      setNotice(wallet, 'Vorhandene Zahlung im Browser fortsetzen. Eine neue Aufladung wurde nicht angelegt.');
    } else {
      await reconcile(wallet, candidate);
    }
    return;
  }
  const amountCents = cents(amount.input.value);
  if (amountCents < MIN_TOPUP_CENTS || amountCents > MAX_TOPUP_CENTS) throw new Error('wallet_settings_invalid');
  const saveNew = saveMethod.input.checked && wallet.status.paymentMethodReady !== true;
  if (!await confirmTopup(wallet, candidate, amountCents)) return;
  assertCurrent(wallet, candidate);
  // Recorded before the request leaves: whatever becomes of the answer, this attempt is
  // reconciled and never sent again.
  const body = { attemptId: crypto.randomUUID(), amountCents, saveMethod: saveNew };
  if (!await recordTopUp(wallet, body.attemptId)) return;
  if (!current(wallet, candidate)) {
    forgetRecord(wallet, body.attemptId);
    return;
  }
  wallet.attempt = body;
  candidate.followPayment = true;
  const answer = await walletRequest(wallet, candidate, 'checkout', body);
  if (answer?.loginRequired === true) {
    accept(wallet, candidate, answer);
    return;
  }
  if (typeof answer?.url === 'string' && answer.url !== '') {
    await readStatus(wallet, candidate, false);
    if (!current(wallet, candidate) || !wallet.status || wallet.status.loginRequired === true) return;
    await openStripe(wallet, candidate, answer.url);
    setNotice(wallet, 'Zahlung im Browser bestätigen. Das Guthaben erscheint nach der bestätigten Zahlung automatisch. '
      + 'Falls kein Browser erscheint: „Offene Zahlung fortsetzen“ wählen.');
    return;
  }
  accept(wallet, candidate, await walletRequest(wallet, candidate, 'poll', {}), true);
  if (wallet.status.loginRequired === true) return;
  const entry = wallet.status.topups.find((topup) => topup.id === body.attemptId);
  if (entry?.state === 'ready') setNotice(wallet, 'Aufladung abgeschlossen. Netto-Guthaben gutgeschrieben.');
  else if (entry?.advance_state === 'credited') setNotice(wallet, 'Lastschrift läuft. Guthaben innerhalb der SEPA-Grenze vorläufig freigegeben.');
  else setNotice(wallet, 'Zahlung wird verarbeitet. Sie müssen keine Rechnungsdaten erneut eingeben. Mit „Zahlung & Guthaben prüfen“ aktualisieren.');
}

async function changeMethod(wallet, candidate) {
  if (!wallet.status || wallet.status.loginRequired === true || pendingTopup(wallet.status) || wallet.attempt) return;
  const running = wallet.status.paymentMethodSetup;
  if (running?.state === 'open' && running.url) {
    await openStripe(wallet, candidate, running.url);
    return;
  }
  candidate.followPayment = true;
  if (methodPending(wallet.status)) {
    await reconcile(wallet, candidate);
    return;
  }
  const answer = await walletRequest(wallet, candidate, 'method-setup', { attemptId: crypto.randomUUID() });
  if (answer?.loginRequired === true) {
    accept(wallet, candidate, answer);
    return;
  }
  await readStatus(wallet, candidate, false);
  if (typeof answer?.url === 'string' && current(wallet, candidate) && wallet.status && wallet.status.loginRequired !== true) {
    await openStripe(wallet, candidate, answer.url);
    setNotice(wallet, 'Neue Zahlungsart bei Stripe bestätigen. Keine Aufladung. Nach der Rückkehr wird die Einrichtung automatisch geprüft.');
  }
}

// ---- unlock ------------------------------------------------------------------------------------

async function requestCode(wallet, candidate) {
  const { codeInput, confirmButton } = wallet.ui;
  if (!candidate.confirmationCode) return;
  wallet.challenge = await walletRequest(wallet, candidate, 'challenge', {});
  codeInput.hidden = false;
  confirmButton.hidden = false;
  setNotice(wallet, 'Code angefordert. In der bestätigten Praxis-Mailbox nachsehen. Er gilt zehn Minuten.');
  codeInput.focus();
}

async function confirmCode(wallet, candidate) {
  const { codeInput } = wallet.ui;
  if (!candidate.confirmationCode || !wallet.challenge) return;
  await walletRequest(wallet, candidate, 'confirm', { challengeId: wallet.challenge.challengeId, code: codeInput.value });
  codeInput.value = '';
  wallet.challenge = null;
  await readStatus(wallet, candidate, true);
}

// ---- automatic top-up --------------------------------------------------------------------------

function fillAutomatic(wallet) {
  const { autoTick, autoAmount, autoThreshold, autoLimit, consent } = wallet.ui;
  const settings = wallet.status?.settings;
  if (!settings) return;
  autoTick.input.checked = settings.enabled === true;
  autoAmount.input.value = centsText(settings.amountCents);
  autoThreshold.input.value = centsText(settings.thresholdCents);
  autoLimit.input.value = centsText(settings.monthlyLimitCents);
  consent.input.checked = false;
}

async function saveSettings(wallet, candidate) {
  const { autoTick, autoAmount, autoThreshold, autoLimit, consent, saveButton } = wallet.ui;
  const settings = wallet.status?.settings;
  if (!settings) return;
  const body = {
    version: settings.version,
    enabled: autoTick.input.checked,
    amountCents: cents(autoAmount.input.value),
    thresholdCents: cents(autoThreshold.input.value),
    monthlyLimitCents: cents(autoLimit.input.value),
    consent: consent.input.checked,
  };
  if (body.enabled && !body.consent) throw new Error('wallet_settings_invalid');
  saveButton.lastChild.textContent = 'Wird gespeichert …';
  saveButton.setAttribute('aria-busy', 'true');
  try {
    const answer = await walletRequest(wallet, candidate, 'settings', body);
    if (answer?.loginRequired === true) {
      accept(wallet, candidate, answer);
      return;
    }
    await readStatus(wallet, candidate, true);
    if (current(wallet, candidate) && wallet.status && wallet.status.loginRequired !== true) {
      setNotice(wallet, 'Nachladeeinstellungen gespeichert.');
      pageGlobals.dialogs().saved({
        title: 'Nachladeeinstellungen gespeichert',
        message: 'Ihre Einstellungen für das automatische Nachladen wurden gespeichert.',
      });
    }
  } finally {
    if (current(wallet, candidate)) {
      saveButton.lastChild.textContent = SAVE_LABEL;
      saveButton.removeAttribute('aria-busy');
    }
  }
}

// ---- snapshot mode -----------------------------------------------------------------------------

function noAccess(wallet, candidate) {
  clearWallet(wallet);
  wallet.ui.reloadButton.disabled = !current(wallet, candidate);
  setNotice(wallet, NO_ACCESS_TEXT);
}

function renderSnapshot(wallet, candidate, snapshot) {
  const { managementLine, rows, content } = wallet.ui;
  if (snapshot?.loginRequired === true) {
    setNotice(wallet, NO_ACCESS_TEXT);
    return;
  }
  validateSnapshot(snapshot);
  managementLine.hidden = snapshot.canManageWallet === true;
  renderBalance(wallet.ui, snapshot, snapshot.mode === 'sandbox' ? 'Testguthaben' : 'Netto-Guthaben');
  if (Array.isArray(snapshot.topups)) renderHistory(wallet, snapshot.topups, false);
  else rows.replaceChildren(element('p', 'wallet-history-empty', 'Aufladeverlauf derzeit nicht verfügbar.'));
  content.hidden = false;
  setNotice(wallet, snapshot.paymentBlocked === true ? 'Gespeicherter Stand · Zahlungen gesperrt.' : 'Gespeicherter Stand der aktiven Praxis.');
}

function restoreSnapshot(wallet, candidate, code) {
  clearWallet(wallet);
  wallet.ui.reloadButton.disabled = false;
  if (code === 't2med_session_required' || code === 'practice_access_unavailable') {
    setNotice(wallet, NO_ACCESS_TEXT);
    return;
  }
  if (!SNAPSHOT_WITHHELD.has(code) && candidate.snapshot) renderSnapshot(wallet, candidate, candidate.snapshot);
  setNotice(wallet, walletErrorText(code) ?? MANAGEMENT_UNAVAILABLE_TEXT);
}

async function loadSnapshot(wallet, candidate) {
  if (!current(wallet, candidate) || !candidate.snapshotFirst || candidate.snapshotLoading || wallet.busy !== null) return;
  candidate.snapshotLoading = true;
  candidate.snapshot = null;
  clearWallet(wallet);
  setNotice(wallet, 'Gespeicherter Stand wird geladen.');
  try {
    const snapshot = await walletRequest(wallet, candidate, 'snapshot');
    if (!current(wallet, candidate)) return;
    renderSnapshot(wallet, candidate, snapshot);
    candidate.snapshot = snapshot;
    candidate.canManage = snapshot.canManageWallet === true && snapshot.mode === 'production' && snapshot.loginRequired !== true;
  } catch {
    if (current(wallet, candidate)) setNotice(wallet, SNAPSHOT_FAILED_TEXT);
  } finally {
    candidate.snapshotLoading = false;
    if (current(wallet, candidate)) {
      wallet.ui.reloadButton.disabled = false;
      controls(wallet);
    }
  }
  if (candidate.canManage && current(wallet, candidate)) await action(wallet, (_, run) => readStatus(wallet, run, true), candidate);
}

function updateContext(wallet) {
  const { api } = wallet;
  if (wallet.context && !current(wallet, wallet.context)) resetContext(wallet);
  if (wallet.context || !api.native || !viewShown(wallet) || !policy(api).snapshotFirst) return;
  const candidate = buildContext(api);
  if (!contextMatches(api, candidate)) return;
  wallet.context = candidate;
  loadSnapshot(wallet, candidate);
}

// ---- loading -----------------------------------------------------------------------------------

async function load(wallet) {
  const { api } = wallet;
  await api.ready;
  if (policy(api).snapshotFirst) {
    updateContext(wallet);
    return;
  }
  if (!current(wallet, wallet.context)) {
    const candidate = buildContext(api);
    if (!contextMatches(api, candidate)) return;
    resetContext(wallet);
    wallet.context = candidate;
  }
  await action(wallet, (_, run) => readStatus(wallet, run, true), wallet.context);
}

function pollVisible(wallet) {
  const candidate = wallet.context;
  if (!walletActionsAvailable(wallet, candidate) || !wallet.api.native || wallet.busy !== null || !viewShown(wallet)
    || document.visibilityState !== 'visible') return;
  if (candidate.snapshotFirst && !candidate.followPayment) return;
  if (pendingTopup(wallet.status) || wallet.attempt || methodPending(wallet.status)) action(wallet, reconcile, candidate);
}

function showSetupState({ setupNotice, notice }, api) {
  const setupRequired = api.setupRequired === true;
  setupNotice.hidden = !setupRequired;
  notice.hidden = setupRequired;
}

// The automatic top-up's consent holds only for the amounts it was given with.
function wireAutomaticFields({ autoTick, autoFields, consent }, changed) {
  for (const field of [autoTick.input, ...autoFields]) {
    for (const type of ['input', 'change']) {
      field.addEventListener(type, () => {
        consent.input.checked = false;
        changed();
      });
    }
  }
  consent.input.addEventListener('change', changed);
}

function mountWallet(api, ui) {
  const { navButton, view, unlockButton, confirmButton, checkButton, topupButton, forgetButton, methodButton, saveButton, reloadButton,
    amount, quote, saveMethod } = ui;
  placeInHeader(ui);

  const wallet = {
    api, ui, context: null, status: null, attempt: null, busy: null, dialogContext: null, challenge: null, practiceStartActive: true,
    // The attempt journal: read once per context when its first status is accepted; a journal that
    // could not be read (its failure code) refuses every new top-up.
    journal: api.native === true && pageGlobals.bridge() ? attemptJournal(pageGlobals.bridge().core.invoke) : null,
    journalContext: null, journalRead: Promise.resolve(), journalFault: null,
  };

  navButton.addEventListener('click', () => {
    if (pageGlobals.showView()('billing') === false) return;
    load(wallet);
  });
  unlockButton.addEventListener('click', () => action(wallet, requestCode));
  confirmButton.addEventListener('click', () => action(wallet, confirmCode));
  checkButton.addEventListener('click', () => action(wallet, reconcile));
  topupButton.addEventListener('click', () => action(wallet, topUp));
  forgetButton.addEventListener('click', () => action(wallet, forgetTopUp));
  methodButton.addEventListener('click', () => action(wallet, changeMethod));
  saveButton.addEventListener('click', () => action(wallet, saveSettings));
  reloadButton.addEventListener('click', () => {
    if (wallet.context && current(wallet, wallet.context)) loadSnapshot(wallet, wallet.context);
    else updateContext(wallet);
  });
  const dropAttempt = () => {
    wallet.attempt = null;
    quote.textContent = quoteLine(amount.input.value);
    renderBanner(wallet);
    controls(wallet);
  };
  amount.input.addEventListener('input', dropAttempt);
  saveMethod.input.addEventListener('change', dropAttempt);
  wireAutomaticFields(ui, () => controls(wallet));

  window.addEventListener('norvi:practice-start', (event) => {
    const detail = event.detail ?? {};
    wallet.practiceStartActive = typeof detail.active === 'boolean' ? detail.active : detail.complete !== true;
    controls(wallet);
  });

  // A view opened by another path than its button reads too, once, when its context has no
  // accepted status; in snapshot mode every opening reads afresh.
  let wasShown = viewShown(wallet);
  const watch = () => {
    updateContext(wallet);
    const shown = viewShown(wallet);
    if (shown && !wasShown && !policy(api).snapshotFirst && api.native && !(wallet.status && current(wallet, wallet.context))) load(wallet);
    wasShown = shown;
  };
  new MutationObserver(watch).observe(view, { attributes: true, attributeFilter: ['class', 'hidden'] });
  new MutationObserver(watch).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  api.onConnection?.((connection) => {
    resetContext(wallet);
    if (connection) updateContext(wallet);
  });
  const poll = () => pollVisible(wallet);
  window.setInterval(poll, POLL_MS);
  window.addEventListener('focus', poll);
  document.addEventListener('visibilitychange', poll);

  showSetupState(ui, api);
  quote.textContent = quoteLine(amount.input.value);
  clearWallet(wallet);
  Promise.resolve(api.ready).then(() => {
    showSetupState(ui, api);
    updateContext(wallet);
  }, () => {});
}

// The workspace page loads this module once its document is parsed. The view and its navigation
// button are the module's own: made on the page's workspace, then mounted.
let walletUi = null;
mountView([], (view, api) => mountWallet(api, walletUi), {
  create: () => {
    const main = document.querySelector('.main-content');
    const nav = document.querySelector('.nav-stack');
    if (!main || !nav) return null;
    walletUi = buildWalletView(main, nav);
    return walletUi.view;
  },
});
