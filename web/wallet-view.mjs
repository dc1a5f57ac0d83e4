// The elements of the view "Abo & Guthaben" (#billing-view) and its button in the navigation:
// the status lines, the unlock by e-mail code, the payment banner, the balance, the top-up with
// its payment method, the automatic top-up, the history and the reload button. Only builds;
// wallet-ui.mjs owns the behaviour.
import { element } from './dom-element.mjs';
import * as pageGlobals from './page-globals.mjs';

export const LOADING_TEXT = 'Abo & Guthaben werden geladen.';
export const SAVE_LABEL = 'Nachladeeinstellungen speichern';

export function walletButton(label, variant, { icon, ariaLabel } = {}) {
  const node = element('button', `${variant}-button`, label);
  node.type = 'button';
  if (icon) node.prepend(pageGlobals.heroicon()(icon));
  if (ariaLabel) node.setAttribute('aria-label', ariaLabel);
  return node;
}
const statusLine = (className, text) => {
  const node = element('p', className, text);
  node.setAttribute('role', 'status');
  return node;
};
const numberField = (label, { min, max, value } = {}) => {
  const wrapper = element('label', 'wallet-field');
  const input = element('input');
  Object.assign(input, { type: 'number', step: '0.01', inputMode: 'decimal' });
  if (min !== undefined) input.min = min;
  if (max !== undefined) input.max = max;
  if (value !== undefined) input.value = value;
  wrapper.append(element('span', '', label), input);
  return { wrapper, input, label };
};
const tick = (label, className) => {
  const wrapper = element('label', `wallet-tick ${className}`);
  const input = element('input');
  input.type = 'checkbox';
  wrapper.append(input, element('span', '', label));
  return { wrapper, input };
};
const panel = (kind, heading) => {
  const section = element('section', `panel wallet-panel ${kind}`);
  section.append(element('h2', '', heading));
  return section;
};

export function buildWalletView(main, nav) {
  const navButton = element('button', 'nav-item', 'Abo & Guthaben');
  navButton.type = 'button';
  Object.assign(navButton.dataset, { view: 'billing', icon: 'credit-card' });
  navButton.title = 'Abo & Guthaben';
  navButton.setAttribute('aria-label', 'Abo & Guthaben');
  navButton.prepend(pageGlobals.heroicon()('credit-card'));
  nav.append(navButton);

  const view = element('section', 'view');
  view.id = 'billing-view';
  view.setAttribute('aria-label', 'Abo und SMS-Guthaben');
  const intro = element('div', 'page-intro');
  const introCopy = element('div');
  introCopy.append(element('h1', '', 'Abo & Guthaben'), element('p', 'intro-copy', 'Tarif und SMS-Guthaben im Überblick.'));
  intro.append(introCopy);
  const notice = statusLine('wallet-notice', LOADING_TEXT);
  const setupNotice = statusLine('wallet-setup-notice', 'Praxiseinrichtung offen.');

  // Unlock by e-mail code.
  const unlockPanel = panel('wallet-unlock', 'Guthaben verwalten');
  unlockPanel.hidden = true;
  const unlockButton = walletButton('SMS-Guthaben per E-Mail freigeben', 'primary');
  const codeInput = element('input', 'wallet-code');
  Object.assign(codeInput, { inputMode: 'numeric', autocomplete: 'one-time-code', maxLength: 6, placeholder: '6-stelliger Code', hidden: true });
  codeInput.setAttribute('aria-label', 'Bestätigungscode');
  const confirmButton = walletButton('Code bestätigen', 'ghost');
  confirmButton.hidden = true;
  unlockPanel.append(
    element('p', 'chart-help', 'Freigabe für diesen T2med-Benutzer. Der Code geht an die bei der Registrierung bestätigte Praxis-E-Mail.'),
    unlockButton, codeInput, confirmButton,
  );

  // Payment banner.
  const banner = element('section', 'wallet-payment-status');
  banner.setAttribute('role', 'status');
  banner.hidden = true;
  const bannerHeading = element('strong');
  const bannerText = element('p');
  const bannerSmall = element('small');
  const bannerBlock = element('div');
  bannerBlock.append(bannerHeading, bannerText, bannerSmall);
  banner.append(pageGlobals.heroicon()('clock'), bannerBlock);

  // Balance.
  const summary = panel('wallet-summary', 'Verfügbares SMS-Guthaben');
  const balance = element('strong', 'wallet-balance', '—');
  const balanceHelp = element('p', 'chart-help');
  const sepa = element('p', 'wallet-sepa');
  const checkButton = walletButton('Zahlung & Guthaben prüfen', 'ghost');
  summary.append(balance, balanceHelp, sepa, checkButton);

  // Top-up.
  const topupPanel = panel('wallet-topup', 'Guthaben aufladen');
  const amount = numberField('Aufladebetrag in € netto', { min: '25', max: '5000', value: '50' });
  const quote = element('p', 'wallet-quote');
  const method = element('p', 'wallet-method');
  const methodButton = walletButton('Zahlungsart ändern', 'ghost');
  const setup = element('p', 'wallet-setup');
  setup.id = 'wallet-setup-line';
  methodButton.setAttribute('aria-describedby', setup.id);
  // The payment method, its change and the line about that change stand apart in a block of
  // their own, so that the line reads as the change's and not as the top-up button's.
  const methodBlock = element('div', 'wallet-method-block');
  methodBlock.append(method, methodButton, setup);
  const saveMethod = tick('Neue Zahlungsart bei Stripe für zukünftige Aufladungen speichern', 'wallet-save-method');
  const topupButton = walletButton('Mit Stripe fortfahren', 'primary');
  // Below the top-up button, shown only for a top-up taken up after a restart that no list names.
  const forgetButton = walletButton('Offenen Aufladeversuch verwerfen', 'ghost');
  const forgetRow = element('div', 'wallet-forget-attempt');
  forgetRow.hidden = true;
  forgetRow.append(forgetButton);
  topupPanel.append(amount.wrapper, quote, methodBlock, saveMethod.wrapper, topupButton, forgetRow);

  const left = element('div', 'wallet-left');
  left.append(summary, topupPanel);

  // Automatic top-up.
  const automatic = panel('wallet-automatic', 'Automatisch nachladen');
  const autoTick = tick('Automatisch nachladen', 'wallet-auto-enabled');
  const autoGrid = element('div', 'wallet-auto-grid');
  const autoAmount = numberField('Je Aufladung in € netto', { min: '0' });
  const autoThreshold = numberField('Nachladen unter € netto', { min: '0' });
  const autoLimit = numberField('Maximal automatisch aufladen je Kalendermonat (€ netto)', { min: '0' });
  autoGrid.append(autoAmount.wrapper, autoThreshold.wrapper, autoLimit.wrapper);
  const consent = tick('Ich erlaube die automatischen Stripe-Zahlungen gemäß diesen Beträgen, zuzüglich Umsatzsteuer. '
    + 'Die Freigabe kann ich hier jederzeit deaktivieren.', 'wallet-consent');
  const saveButton = walletButton(SAVE_LABEL, 'primary', { icon: 'action:save' });
  const saveActions = element('div', 'settings-save-actions');
  // Says before any request which amount the save still needs: a field that does not convert
  // keeps the save disabled.
  const missingAmounts = statusLine('wallet-auto-missing', '');
  missingAmounts.id = 'wallet-auto-missing';
  missingAmounts.hidden = true;
  saveButton.setAttribute('aria-describedby', missingAmounts.id);
  saveActions.append(saveButton);
  automatic.append(autoTick.wrapper, element('p', 'chart-help', 'Nutzt die gespeicherte Zahlungsart des Abos oder Ihrer Aufladung. '
    + 'Keine weitere Aufladung zur Einrichtung nötig. Bei einer abgelehnten Zahlung wird die Automatik pausiert.'),
  autoGrid, consent.wrapper, missingAmounts, saveActions);
  const autoAmountFields = [autoAmount, autoThreshold, autoLimit];
  const autoFields = autoAmountFields.map((field) => field.input);

  // History.
  const history = panel('wallet-history', 'Aufladungen');
  const rows = element('div', 'wallet-history-rows');
  history.append(rows);

  const managementLine = element('p', 'wallet-management-line',
    'Die Freigabe zum Aufladen wurde nicht bestätigt. Prüfen Sie Praxiszugang, Bearbeitungsrecht und die Serverversion.');
  managementLine.hidden = true;

  const content = element('div', 'wallet-content');
  content.hidden = true;
  content.append(left, automatic, managementLine, history);

  const reloadButton = walletButton('Neu laden', 'ghost', { icon: 'action:refresh', ariaLabel: 'Abo und Guthaben neu laden' });
  reloadButton.hidden = true;

  view.append(intro, notice, setupNotice, unlockPanel, banner, content, reloadButton);
  main.append(view);
  return {
    navButton, view, notice, setupNotice, unlockPanel, unlockButton, codeInput, confirmButton, banner, bannerHeading,
    bannerText, bannerSmall, balance, balanceHelp, sepa, checkButton, topupPanel, amount, quote, method, methodButton,
    setup, saveMethod, topupButton, forgetButton, forgetRow, automatic, autoTick, autoAmount, autoThreshold,
    autoLimit, consent, saveButton, missingAmounts, autoAmountFields, autoFields, rows, managementLine, content,
    reloadButton,
  };
}
