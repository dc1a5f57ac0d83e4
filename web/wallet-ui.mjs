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

function mountWallet(api, { main, nav }) {
  const {
    navButton, view, notice, setupNotice, unlockPanel, unlockButton, codeInput, confirmButton, banner, bannerHeading,
    bannerText, bannerSmall, balance, balanceHelp, sepa, checkButton, topupPanel, amount, quote, method, methodButton,
    setup, saveMethod, topupButton, forgetButton, forgetRow, automatic, autoTick, autoAmount, autoThreshold,
    autoLimit, consent, saveButton, missingAmounts, autoAmountFields, autoFields, rows, managementLine, content,
    reloadButton,
  } = buildWalletView(main, nav);
  pageGlobals.pageHeader()?.mount(view, {
    actions: [{ element: checkButton, panel: content }, reloadButton],
    status: [notice, setupNotice],
    notices: [banner],
    content: [unlockPanel, content],
    primaryContent: content,
    statusIsNotice: (node) => node === notice && statusIsNotice(node.textContent),
  });

  // ---- view state ------------------------------------------------------------------------------

  let context = null;
  let status = null;
  let attempt = null;
  let busy = null;
  let dialogContext = null;
  let challenge = null;
  let practiceStartActive = true;
  // The attempt journal: read once per context when its first status is accepted; a journal that
  // could not be read (its failure code) refuses every new top-up.
  const journal = api.native === true && pageGlobals.bridge() ? attemptJournal(pageGlobals.bridge().core.invoke) : null;
  let journalContext = null;
  let journalRead = Promise.resolve();
  let journalFault = null;

  const setNotice = (text) => {
    notice.textContent = text;
  };
  const viewShown = () => !view.hidden && view.classList.contains('active-view');
  const policy = () => walletDataPolicy(api.practiceContext);
  const setVariant = (node, variant) => {
    node.classList.toggle('primary-button', variant === 'primary');
    node.classList.toggle('ghost-button', variant === 'ghost');
  };

  function buildContext() {
    const practice = api.practiceContext;
    const { snapshotFirst, confirmationCode } = policy();
    return {
      actor: api.actor, identity: api.identity, siteId: practice?.site?.id ?? null, bsnr: practice?.bsnr ?? null,
      snapshotFirst, confirmationCode, followPayment: false, canManage: false, snapshot: null, snapshotLoading: false,
    };
  }

  function contextMatches(candidate) {
    const practice = api.practiceContext;
    const now = policy();
    return Boolean(candidate) && api.setupRequired !== true && Boolean(api.actor?.groupId)
      && api.actor === candidate.actor && api.identity === candidate.identity
      && (practice?.site?.id ?? null) === candidate.siteId && (practice?.bsnr ?? null) === candidate.bsnr
      && now.snapshotFirst === candidate.snapshotFirst && now.confirmationCode === candidate.confirmationCode
      && practice?.changing !== true && !document.body.classList.contains('auth-checking');
  }

  const current = (candidate) => candidate !== null && candidate === context && contextMatches(candidate)
    && (!candidate.snapshotFirst || viewShown());
  const walletActionsAvailable = (candidate) => current(candidate) && (!candidate.snapshotFirst || candidate.canManage);

  function assertCurrent(candidate) {
    if (!current(candidate)) throw new Error('wallet_context_changed');
  }

  function walletRequest(candidate, name, body) {
    assertCurrent(candidate);
    return api.request(`/v1/t2med/wallet/${name}`, body);
  }

  // ---- clearing --------------------------------------------------------------------------------

  function clearWallet() {
    if (context) {
      context.canManage = false;
      context.followPayment = false;
    }
    status = null;
    attempt = null;
    challenge = null;
    if (dialogContext) pageGlobals.dialogs()?.cancelAll();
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
    reloadButton.hidden = !context?.snapshotFirst;
    reloadButton.disabled = true;
    balance.textContent = '—';
    balanceHelp.textContent = '';
    rows.replaceChildren();
    controls();
  }

  function resetContext() {
    context = null;
    busy = null;
    clearWallet();
    setNotice(LOADING_TEXT);
  }

  // ---- controls --------------------------------------------------------------------------------

  function controls() {
    const available = walletActionsAvailable(context);
    const blocked = busy !== null || !status || status.loginRequired === true;
    const open = Boolean(pendingTopup(status) || attempt);
    const secondary = practiceStartActive && !context?.snapshotFirst;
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
    saveButton.disabled = off || unreadable.length > 0 || !settingsChanged(status?.settings, automaticFields());
    const unlockOff = !available || busy !== null || !context?.confirmationCode;
    unlockButton.disabled = unlockOff;
    confirmButton.disabled = unlockOff;
    codeInput.disabled = unlockOff;
    for (const node of rows.querySelectorAll('button')) node.disabled = !available || busy !== null;
    topupButton.textContent = topupButtonText(status, attempt);
    forgetRow.hidden = !forgettable();
    forgetButton.disabled = !available || busy !== null;
    methodButton.textContent = methodButtonText(status?.paymentMethodSetup);
  }

  const automaticFields = () => ({
    enabled: autoTick.input.checked, amount: autoAmount.input.value, threshold: autoThreshold.input.value, monthlyLimit: autoLimit.input.value,
  });

  // ---- action runner ---------------------------------------------------------------------------

  async function action(run, candidate = context) {
    if (busy !== null || !walletActionsAvailable(candidate)) return;
    busy = candidate;
    controls();
    try {
      await run(candidate);
    } catch (error) {
      await actionFailed(candidate, error);
    } finally {
      if (busy === candidate) {
        busy = null;
        controls();
      }
    }
  }

  async function actionFailed(candidate, error) {
    if (!current(candidate)) return;
    const code = errorCode(error);
    if (candidate.snapshotFirst && SNAPSHOT_CODES.has(code)) {
      restoreSnapshot(candidate, code);
      return;
    }
    if (code === 'wallet_topup_pending') {
      if (attempt) forgetRecord(attempt.attemptId);
      attempt = null;
      await readStatus(candidate, false).catch(() => {});
      if (!current(candidate)) return;
    }
    if (status) renderBanner();
    setNotice(walletErrorText(code) ?? GENERIC_ERROR_TEXT);
    if (pendingTopup(status) || attempt) bannerSmall.textContent = UNCONFIRMED_SMALL;
  }

  // ---- status ----------------------------------------------------------------------------------

  async function readStatus(candidate, fill = true) {
    try {
      accept(candidate, await walletRequest(candidate, 'status'), fill);
    } catch (error) {
      if (!candidate.snapshotFirst || !current(candidate)) throw error;
      restoreSnapshot(candidate, errorCode(error));
    }
  }

  function renderBalance(source, help) {
    const micro = readMicroEuro(source?.balanceMicroEuro);
    balance.textContent = micro === null ? '—' : formatWalletBalance(micro);
    balanceHelp.textContent = micro === null ? 'Gespeichertes Guthaben derzeit nicht verfügbar.' : help;
  }

  function accept(candidate, answer, fill = true) {
    assertCurrent(candidate);
    if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) throw new Error('wallet_status_unavailable');
    if (candidate.snapshotFirst) {
      if (answer.loginRequired === true) {
        noAccess(candidate);
        return;
      }
      if (answer.mode !== 'production' || !Number.isSafeInteger(answer.settings?.version) || !Array.isArray(answer.topups)) {
        restoreSnapshot(candidate, 'wallet_status_unavailable');
        return;
      }
    }
    const justApplied = answer.paymentMethodSetup?.state === 'applied' && status?.paymentMethodSetup?.state !== 'applied';
    status = answer;
    unlockPanel.hidden = !(candidate.confirmationCode && answer.loginRequired === true);
    content.hidden = answer.loginRequired === true;
    if (answer.loginRequired === true) {
      banner.hidden = true;
      setNotice(UNLOCK_TEXT);
      controls();
      return;
    }
    reloadButton.hidden = true;
    checkButton.hidden = false;
    topupPanel.hidden = false;
    automatic.hidden = false;
    renderBalance(answer, 'Netto-Guthaben · die Umsatzsteuer ist kein Versandguthaben.');
    if (journalContext !== candidate) {
      journalContext = candidate;
      journalRead = adoptJournal(candidate);
    }
    settleAttempt(answer);
    method.textContent = methodLine(answer.paymentMethod);
    saveMethod.wrapper.hidden = Boolean(answer.paymentMethod);
    setup.textContent = setupLine(answer.paymentMethodSetup);
    sepa.textContent = sepaLine(answer);
    if (fill || justApplied) fillAutomatic();
    renderHistory(Array.isArray(answer.topups) ? answer.topups : [], true);
    if (answer.paymentBlocked === true) setNotice(blockedLine(answer));
    else if (answer.mode === 'sandbox') setNotice('Sandbox · nur Testguthaben. Keine echte Abbuchung und keine echte SMS.');
    else setNotice('Guthaben je Praxis. Grundgebühr separat.');
    renderBanner();
    controls();
  }

  function renderBanner() {
    const shown = paymentBanner(status, attempt);
    banner.hidden = shown === null;
    if (!shown) return;
    banner.dataset.state = shown.state;
    bannerHeading.textContent = shown.heading;
    bannerText.textContent = shown.text;
    if (!shown.open) bannerSmall.textContent = `Stand: ${new Date().toLocaleTimeString('de-DE')}`;
    else if (context?.snapshotFirst && !context.followPayment) bannerSmall.textContent = 'Mit „Zahlung & Guthaben prüfen“ aktualisieren.';
    else bannerSmall.textContent = 'Automatischer Abgleich alle 10 Sekunden, solange diese Ansicht geöffnet ist.';
  }

  function renderHistory(topups, interactive) {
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
        open.addEventListener('click', () => action(async (candidate) => {
          const still = status?.topups?.find((entry) => entry.id === topup.id && entry.actionUrl === topup.actionUrl);
          if (still) await openStripe(candidate, still.actionUrl);
        }));
        row.append(open);
      }
      return row;
    });
    rows.replaceChildren(...(list.length > 0 ? list : [element('p', 'wallet-history-empty', 'Noch keine Aufladung.')]));
  }

  // ---- payments --------------------------------------------------------------------------------

  async function openStripe(candidate, url) {
    assertCurrent(candidate);
    const href = checkoutUrl(url);
    candidate.followPayment = true;
    await pageGlobals.bridge().core.invoke('open_stripe_checkout', { url: href });
    assertCurrent(candidate);
  }

  async function reconcile(candidate) {
    if (!status || status.loginRequired === true) return;
    candidate.followPayment = true;
    accept(candidate, await walletRequest(candidate, 'poll', {}), false);
    if (!current(candidate)) return;
    candidate.followPayment = Boolean(pendingTopup(status) || attempt || methodPending(status));
    if (pendingTopup(status)) {
      bannerSmall.textContent = `Zuletzt geprüft: ${new Date().toLocaleTimeString('de-DE')} · nächster Abgleich in 10 Sekunden`;
    }
  }

  async function confirmTopup(candidate, amountCents) {
    const sandbox = status.mode === 'sandbox';
    const { net, vat, total } = vatBreakdown(amountCents);
    dialogContext = candidate;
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
      if (dialogContext === candidate) dialogContext = null;
    }
  }

  // ---- the attempt journal ---------------------------------------------------------------------

  // A top-up of an earlier start whose answer was lost is followed to its end like one started
  // here, or removed on the user's confirmed decision.
  function adoptJournal(candidate) {
    if (journal === null) return Promise.resolve();
    return journal.read('top-up').then((found) => {
      if (!current(candidate)) return;
      journalFault = null;
      if (found !== null && attempt === null) attempt = { attemptId: found.id, recovered: true };
      settleAttempt(status);
      if (status) renderBanner();
      controls();
    }, (error) => {
      if (!current(candidate)) return;
      journalFault = journalFailure(error);
      setNotice(JOURNAL_TEXT);
      controls();
    });
  }

  // A record that stays after a failed removal is taken up again at the next start and settled
  // by the server's list once more.
  const forgetRecord = (attemptId) => journal?.clear('top-up', attemptId).catch(() => {});

  function settleAttempt(answer) {
    if (!attemptSettled(answer, attempt)) return;
    forgetRecord(attempt.attemptId);
    attempt = null;
  }

  // On the disk before the checkout leaves; false (with the status line said) when it cannot be.
  async function recordTopUp(attemptId) {
    try {
      await journal?.store('top-up', topUpJournalRecord(attemptId));
      return true;
    } catch {
      setNotice(JOURNAL_TEXT);
      return false;
    }
  }

  // A taken-up attempt the server does not list, or a journal that could not be read.
  function forgettable() {
    if (journalFault === JOURNAL_UNREADABLE) return true;
    const listed = Array.isArray(status?.topups) && status.topups.some((topup) => topup.id === attempt?.attemptId);
    return attempt?.recovered === true && !listed;
  }

  async function forgetTopUp(candidate) {
    if (!forgettable()) return;
    const [recovered, fault] = [attempt, journalFault];
    dialogContext = candidate;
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
      if (dialogContext === candidate) dialogContext = null;
    }
    if (!agreed) return;
    assertCurrent(candidate);
    if (attempt !== recovered || journalFault !== fault) return;
    if (fault === JOURNAL_UNREADABLE) await journal.discard();
    else await journal.clear('top-up', recovered.attemptId);
    journalFault = null;
    attempt = null;
    setNotice('Offener Aufladeversuch verworfen.');
    renderBanner();
  }

  async function topUp(candidate) {
    if (!status || status.loginRequired === true) return;
    await journalRead;
    assertCurrent(candidate);
    if (journalFault !== null) {
      setNotice(JOURNAL_TEXT);
      return;
    }
    const pending = pendingTopup(status);
    if (pending || attempt) {
      if (pending?.state === 'awaiting_payment' && pending.actionUrl) {
        await openStripe(candidate, pending.actionUrl);
        setNotice('Vorhandene Zahlung im Browser fortsetzen. Eine neue Aufladung wurde nicht angelegt.');
      } else {
        await reconcile(candidate);
      }
      return;
    }
    const amountCents = cents(amount.input.value);
    if (amountCents < MIN_TOPUP_CENTS || amountCents > MAX_TOPUP_CENTS) throw new Error('wallet_settings_invalid');
    const saveNew = saveMethod.input.checked && status.paymentMethodReady !== true;
    if (!await confirmTopup(candidate, amountCents)) return;
    assertCurrent(candidate);
    // Recorded before the request leaves: whatever becomes of the answer, this attempt is
    // reconciled and never sent again.
    const body = { attemptId: crypto.randomUUID(), amountCents, saveMethod: saveNew };
    if (!await recordTopUp(body.attemptId)) return;
    if (!current(candidate)) {
      forgetRecord(body.attemptId);
      return;
    }
    attempt = body;
    candidate.followPayment = true;
    const answer = await walletRequest(candidate, 'checkout', body);
    if (answer?.loginRequired === true) {
      accept(candidate, answer);
      return;
    }
    if (typeof answer?.url === 'string' && answer.url !== '') {
      await readStatus(candidate, false);
      if (!current(candidate) || !status || status.loginRequired === true) return;
      await openStripe(candidate, answer.url);
      setNotice('Zahlung im Browser bestätigen. Das Guthaben erscheint nach der bestätigten Zahlung automatisch. '
        + 'Falls kein Browser erscheint: „Offene Zahlung fortsetzen“ wählen.');
      return;
    }
    accept(candidate, await walletRequest(candidate, 'poll', {}), true);
    if (status.loginRequired === true) return;
    const entry = status.topups.find((topup) => topup.id === body.attemptId);
    if (entry?.state === 'ready') setNotice('Aufladung abgeschlossen. Netto-Guthaben gutgeschrieben.');
    else if (entry?.advance_state === 'credited') setNotice('Lastschrift läuft. Guthaben innerhalb der SEPA-Grenze vorläufig freigegeben.');
    else setNotice('Zahlung wird verarbeitet. Sie müssen keine Rechnungsdaten erneut eingeben. Mit „Zahlung & Guthaben prüfen“ aktualisieren.');
  }

  async function changeMethod(candidate) {
    if (!status || status.loginRequired === true || pendingTopup(status) || attempt) return;
    const running = status.paymentMethodSetup;
    if (running?.state === 'open' && running.url) {
      await openStripe(candidate, running.url);
      return;
    }
    candidate.followPayment = true;
    if (methodPending(status)) {
      await reconcile(candidate);
      return;
    }
    const answer = await walletRequest(candidate, 'method-setup', { attemptId: crypto.randomUUID() });
    if (answer?.loginRequired === true) {
      accept(candidate, answer);
      return;
    }
    await readStatus(candidate, false);
    if (typeof answer?.url === 'string' && current(candidate) && status && status.loginRequired !== true) {
      await openStripe(candidate, answer.url);
      setNotice('Neue Zahlungsart bei Stripe bestätigen. Keine Aufladung. Nach der Rückkehr wird die Einrichtung automatisch geprüft.');
    }
  }

  // ---- unlock ----------------------------------------------------------------------------------

  async function requestCode(candidate) {
    if (!candidate.confirmationCode) return;
    challenge = await walletRequest(candidate, 'challenge', {});
    codeInput.hidden = false;
    confirmButton.hidden = false;
    setNotice('Code angefordert. In der bestätigten Praxis-Mailbox nachsehen. Er gilt zehn Minuten.');
    codeInput.focus();
  }

  async function confirmCode(candidate) {
    if (!candidate.confirmationCode || !challenge) return;
    await walletRequest(candidate, 'confirm', { challengeId: challenge.challengeId, code: codeInput.value });
    codeInput.value = '';
    challenge = null;
    await readStatus(candidate, true);
  }

  // ---- automatic top-up ------------------------------------------------------------------------

  function fillAutomatic() {
    const settings = status?.settings;
    if (!settings) return;
    autoTick.input.checked = settings.enabled === true;
    autoAmount.input.value = centsText(settings.amountCents);
    autoThreshold.input.value = centsText(settings.thresholdCents);
    autoLimit.input.value = centsText(settings.monthlyLimitCents);
    consent.input.checked = false;
  }

  async function saveSettings(candidate) {
    const settings = status?.settings;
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
      const answer = await walletRequest(candidate, 'settings', body);
      if (answer?.loginRequired === true) {
        accept(candidate, answer);
        return;
      }
      await readStatus(candidate, true);
      if (current(candidate) && status && status.loginRequired !== true) {
        setNotice('Nachladeeinstellungen gespeichert.');
        pageGlobals.dialogs().saved({
          title: 'Nachladeeinstellungen gespeichert',
          message: 'Ihre Einstellungen für das automatische Nachladen wurden gespeichert.',
        });
      }
    } finally {
      if (current(candidate)) {
        saveButton.lastChild.textContent = SAVE_LABEL;
        saveButton.removeAttribute('aria-busy');
      }
    }
  }

  // ---- snapshot mode ---------------------------------------------------------------------------

  function noAccess(candidate) {
    clearWallet();
    reloadButton.disabled = !current(candidate);
    setNotice(NO_ACCESS_TEXT);
  }

  function renderSnapshot(candidate, snapshot) {
    if (snapshot?.loginRequired === true) {
      setNotice(NO_ACCESS_TEXT);
      return;
    }
    validateSnapshot(snapshot);
    managementLine.hidden = snapshot.canManageWallet === true;
    renderBalance(snapshot, snapshot.mode === 'sandbox' ? 'Testguthaben' : 'Netto-Guthaben');
    if (Array.isArray(snapshot.topups)) renderHistory(snapshot.topups, false);
    else rows.replaceChildren(element('p', 'wallet-history-empty', 'Aufladeverlauf derzeit nicht verfügbar.'));
    content.hidden = false;
    setNotice(snapshot.paymentBlocked === true ? 'Gespeicherter Stand · Zahlungen gesperrt.' : 'Gespeicherter Stand der aktiven Praxis.');
  }

  function restoreSnapshot(candidate, code) {
    clearWallet();
    reloadButton.disabled = false;
    if (code === 't2med_session_required' || code === 'practice_access_unavailable') {
      setNotice(NO_ACCESS_TEXT);
      return;
    }
    if (!SNAPSHOT_WITHHELD.has(code) && candidate.snapshot) renderSnapshot(candidate, candidate.snapshot);
    setNotice(walletErrorText(code) ?? MANAGEMENT_UNAVAILABLE_TEXT);
  }

  async function loadSnapshot(candidate) {
    if (!current(candidate) || !candidate.snapshotFirst || candidate.snapshotLoading || busy !== null) return;
    candidate.snapshotLoading = true;
    candidate.snapshot = null;
    clearWallet();
    setNotice('Gespeicherter Stand wird geladen.');
    try {
      const snapshot = await walletRequest(candidate, 'snapshot');
      if (!current(candidate)) return;
      renderSnapshot(candidate, snapshot);
      candidate.snapshot = snapshot;
      candidate.canManage = snapshot.canManageWallet === true && snapshot.mode === 'production' && snapshot.loginRequired !== true;
    } catch {
      if (current(candidate)) setNotice(SNAPSHOT_FAILED_TEXT);
    } finally {
      candidate.snapshotLoading = false;
      if (current(candidate)) {
        reloadButton.disabled = false;
        controls();
      }
    }
    if (candidate.canManage && current(candidate)) await action((run) => readStatus(run, true), candidate);
  }

  function updateContext() {
    if (context && !current(context)) resetContext();
    if (context || !api.native || !viewShown() || !policy().snapshotFirst) return;
    const candidate = buildContext();
    if (!contextMatches(candidate)) return;
    context = candidate;
    loadSnapshot(candidate);
  }

  // ---- loading and wiring ----------------------------------------------------------------------

  async function load() {
    await api.ready;
    if (policy().snapshotFirst) {
      updateContext();
      return;
    }
    if (!current(context)) {
      const candidate = buildContext();
      if (!contextMatches(candidate)) return;
      resetContext();
      context = candidate;
    }
    await action((run) => readStatus(run, true), context);
  }

  function pollVisible() {
    const candidate = context;
    if (!walletActionsAvailable(candidate) || !api.native || busy !== null || !viewShown() || document.visibilityState !== 'visible') return;
    if (candidate.snapshotFirst && !candidate.followPayment) return;
    if (pendingTopup(status) || attempt || methodPending(status)) action(reconcile, candidate);
  }

  function showSetupState() {
    const setupRequired = api.setupRequired === true;
    setupNotice.hidden = !setupRequired;
    notice.hidden = setupRequired;
  }

  navButton.addEventListener('click', () => {
    if (pageGlobals.showView()('billing') === false) return;
    load();
  });
  unlockButton.addEventListener('click', () => action(requestCode));
  confirmButton.addEventListener('click', () => action(confirmCode));
  checkButton.addEventListener('click', () => action(reconcile));
  topupButton.addEventListener('click', () => action(topUp));
  forgetButton.addEventListener('click', () => action(forgetTopUp));
  methodButton.addEventListener('click', () => action(changeMethod));
  saveButton.addEventListener('click', () => action(saveSettings));
  reloadButton.addEventListener('click', () => {
    if (context && current(context)) loadSnapshot(context);
    else updateContext();
  });
  const dropAttempt = () => {
    attempt = null;
    quote.textContent = quoteLine(amount.input.value);
    renderBanner();
    controls();
  };
  amount.input.addEventListener('input', dropAttempt);
  saveMethod.input.addEventListener('change', dropAttempt);
  for (const field of [autoTick.input, ...autoFields]) {
    for (const type of ['input', 'change']) {
      field.addEventListener(type, () => {
        consent.input.checked = false;
        controls();
      });
    }
  }
  consent.input.addEventListener('change', controls);

  window.addEventListener('norvi:practice-start', (event) => {
    const detail = event.detail ?? {};
    practiceStartActive = typeof detail.active === 'boolean' ? detail.active : detail.complete !== true;
    controls();
  });

  // A view opened by another path than its button reads too, once, when its context has no
  // accepted status; in snapshot mode every opening reads afresh.
  let wasShown = viewShown();
  const watch = () => {
    updateContext();
    const shown = viewShown();
    if (shown && !wasShown && !policy().snapshotFirst && api.native && !(status && current(context))) load();
    wasShown = shown;
  };
  new MutationObserver(watch).observe(view, { attributes: true, attributeFilter: ['class', 'hidden'] });
  new MutationObserver(watch).observe(document.body, { attributes: true, attributeFilter: ['class'] });
  api.onConnection?.((connection) => {
    resetContext();
    if (connection) updateContext();
  });
  window.setInterval(pollVisible, POLL_MS);
  window.addEventListener('focus', pollVisible);
  document.addEventListener('visibilitychange', pollVisible);

  showSetupState();
  quote.textContent = quoteLine(amount.input.value);
  clearWallet();
  Promise.resolve(api.ready).then(() => {
    showSetupState();
    updateContext();
  }, () => {});
  view.dataset.ready = 'true';
}

// The workspace page loads this module once its document is parsed; in node (the import check of
// the view modules) there is no page to mount on.
if (typeof document !== 'undefined') {
  const main = document.querySelector('.main-content');
  const nav = document.querySelector('.nav-stack');
  if (main && nav && pageGlobals.api()) mountWallet(pageGlobals.api(), { main, nav });
}
