// The overview's data checks and what is computed from them, and the two money helpers of the
// SMS credit. Every check is strict: an answer that breaks one rule is rejected whole with an
// Error whose message is the check's code, so no view shows a partly wrong figure. No requests,
// no page globals.
export const OUTLOOK_DEFAULT_PART_MICRO_EURO = 75_000;

const MICRO_EURO_TEXT = /^(?:0|[1-9]\d*)$/;
const ISO_TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:\.\d+)?(?:Z|[+-]\d\d:\d\d)$/;
const DAY = /^\d{4}-\d{2}-\d{2}$/;
const DAY_MS = 86_400_000;
const RATE_TOLERANCE = 0.00001;
const MODES = new Set(['production', 'sandbox']);
const BERLIN_DATE = new Intl.DateTimeFormat('en-US', { timeZone: 'Europe/Berlin', year: 'numeric', month: '2-digit', day: '2-digit' });
const EURO = new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' });

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const count = (value) => Number.isSafeInteger(value) && value >= 0;
const isoTime = (value) => typeof value === 'string' && ISO_TIME.test(value) && !Number.isNaN(Date.parse(value));

// A check that fails throws its code.
function check(condition, code) {
  if (!condition) throw new Error(code);
}

export function readMicroEuro(value) {
  const number = typeof value === 'string' && MICRO_EURO_TEXT.test(value) ? Number(value) : value;
  return Number.isSafeInteger(number) && number >= 0 ? number : null;
}

export function formatWalletBalance(microEuro) {
  return EURO.format(microEuro / 1_000_000);
}

// Built from the parts: the order and separators of a locale's date differ between ICU versions
// (WebKit's "en-CA" gives 12/15/2026 where Node's gives 2026-12-15).
export function berlinDay(instant) {
  const parts = Object.fromEntries(BERLIN_DATE.formatToParts(new Date(instant)).map(({ type, value }) => [type, value]));
  return `${parts.year}-${parts.month}-${parts.day}`;
}

// The seven Berlin dates ending with the instant's, oldest first; stepping from noon UTC keeps
// each step inside one calendar day whatever the clock change.
export function lastSevenDays(instant) {
  const [year, month, day] = berlinDay(instant).split('-').map(Number);
  const noon = Date.UTC(year, month - 1, day, 12);
  return Array.from({ length: 7 }, (_, index) => new Date(noon - (6 - index) * DAY_MS).toISOString().slice(0, 10));
}

// ---- statistics -------------------------------------------------------------------------------

const SMS_COUNTS = ['accepted', 'delivered', 'failed', 'pending', 'unknown', 'notSent', 'final'];
const EMAIL_COUNTS = ['accepted', 'rejected', 'unknown'];

function checkedSms(sms, code) {
  check(isObject(sms) && SMS_COUNTS.every((key) => count(sms[key])), code);
  check(sms.final === sms.delivered + sms.failed, code);
  check(Object.hasOwn(sms, 'segments') && (sms.segments === null || count(sms.segments)), code);
  check(Object.hasOwn(sms, 'reportCheckedAt') && (sms.reportCheckedAt === null || isoTime(sms.reportCheckedAt)), code);
  if (sms.final === 0) {
    check(sms.rate === null, code);
  } else {
    check(typeof sms.rate === 'number' && Number.isFinite(sms.rate) && sms.rate >= 0 && sms.rate <= 1, code);
    check(Math.abs(sms.rate - sms.delivered / sms.final) <= RATE_TOLERANCE, code);
  }
  return {
    accepted: sms.accepted, delivered: sms.delivered, failed: sms.failed, pending: sms.pending, unknown: sms.unknown,
    notSent: sms.notSent, final: sms.final, rate: sms.rate, segments: sms.segments, reportCheckedAt: sms.reportCheckedAt,
  };
}

export function validateCockpit(answer) {
  const code = 'cockpit_contract_invalid';
  check(isObject(answer) && answer.schemaVersion === 1 && answer.complete === true, code);
  check(isoTime(answer.generatedAt) && MODES.has(answer.mode), code);
  const { period } = answer;
  check(isObject(period) && period.days === 30 && period.timeZone === 'Europe/Berlin', code);
  check(isoTime(period.from) && isoTime(period.to) && Date.parse(period.from) < Date.parse(period.to), code);
  const sms = checkedSms(answer.sms, code);
  const { email } = answer;
  check(isObject(email) && EMAIL_COUNTS.every((key) => count(email[key])), code);
  const days = lastSevenDays(answer.generatedAt);
  const { daily } = answer;
  check(Array.isArray(daily) && daily.length === 7, code);
  check(daily.every((entry, index) => isObject(entry) && entry.date === days[index] && count(entry.sms) && count(entry.email)), code);
  check(daily.reduce((sum, entry) => sum + entry.sms, 0) <= sms.accepted, code);
  check(daily.reduce((sum, entry) => sum + entry.email, 0) <= email.accepted, code);
  return {
    schemaVersion: 1,
    complete: true,
    generatedAt: answer.generatedAt,
    mode: answer.mode,
    period: { from: period.from, to: period.to, timeZone: period.timeZone, days: period.days },
    sms,
    email: { accepted: email.accepted, rejected: email.rejected, unknown: email.unknown },
    daily: daily.map(({ date, sms: sent, email: mailed }) => ({ date, sms: sent, email: mailed })),
  };
}

// ---- credit, outlook, runtime, rules, setup ----------------------------------------------------

export function validateWallet(answer) {
  if (isObject(answer) && answer.loginRequired === true) return { loginRequired: true };
  const code = 'cockpit_wallet_invalid';
  const balanceMicroEuro = isObject(answer) ? readMicroEuro(answer.balanceMicroEuro) : null;
  check(balanceMicroEuro !== null && MODES.has(answer.mode), code);
  check(isObject(answer.settings) && typeof answer.settings.enabled === 'boolean' && typeof answer.paymentBlocked === 'boolean', code);
  return {
    loginRequired: false,
    balanceMicroEuro,
    mode: answer.mode,
    settings: { enabled: answer.settings.enabled },
    paymentBlocked: answer.paymentBlocked,
  };
}

export function validateOutlook(answer) {
  if (isObject(answer) && answer.available === false) {
    return { available: false, reason: typeof answer.reason === 'string' ? answer.reason : 'outlook_unavailable' };
  }
  const code = 'cockpit_outlook_invalid';
  check(isObject(answer) && answer.available === true && answer.schemaVersion === 1, code);
  const { days, undeliverable } = answer;
  check(Array.isArray(days) && days.length >= 1 && days.length <= 31, code);
  days.forEach((day, index) => {
    check(isObject(day) && typeof day.date === 'string' && DAY.test(day.date), code);
    check(index === 0 || day.date > days[index - 1].date, code);
    check(count(day.sms) && count(day.smsParts) && count(day.email) && day.smsParts >= day.sms, code);
  });
  check(isObject(undeliverable) && ['recipient', 'consent', 'other'].every((key) => count(undeliverable[key])), code);
  const reduced = days.map(({ date, sms, smsParts, email }) => ({ date, sms, smsParts, email }));
  const sum = (key) => reduced.reduce((total, day) => total + day[key], 0);
  return {
    available: true,
    days: reduced,
    totals: { sms: sum('sms'), smsParts: sum('smsParts'), email: sum('email') },
    undeliverable: { recipient: undeliverable.recipient, consent: undeliverable.consent, other: undeliverable.other },
  };
}

const RUNTIME_FIELDS = ['automaticDelivery', 'mode', 'configured', 'initialized', 'managerStopped', 'stopped',
  'managerError', 'workerError', 'lastError', 'lastScanAt'];

export function validateRuntime(answer) {
  check(isObject(answer), 'cockpit_runtime_invalid');
  const readiness = isObject(answer.readiness) ? answer.readiness : {};
  const channel = (entry) => ({ state: entry?.state, reason: entry?.reason, checkedAt: entry?.checkedAt });
  return {
    ...Object.fromEntries(RUNTIME_FIELDS.map((key) => [key, answer[key]])),
    readiness: { checkedAt: readiness.checkedAt, email: channel(readiness.email), sms: channel(readiness.sms) },
    jobs: { pending: count(answer.jobs?.pending) ? answer.jobs.pending : null },
  };
}

export function ruleCounts(rules) {
  const code = 'cockpit_rules_invalid';
  check(Array.isArray(rules), code);
  const counts = { total: 0, sms: 0, email: 0 };
  for (const rule of rules) {
    check(isObject(rule) && typeof rule.enabled === 'boolean' && (rule.channel === 'sms' || rule.channel === 'email'), code);
    if (rule.enabled) {
      counts.total += 1;
      counts[rule.channel] += 1;
    }
  }
  return counts;
}

const SETUP_FIELDS = ['registered', 'accessRequired', 'avvAccepted', 'setupComplete'];

export function validateSetup(value) {
  check(isObject(value), 'cockpit_setup_invalid');
  return Object.fromEntries(SETUP_FIELDS.map((key) => [key, typeof value[key] === 'boolean' ? value[key] : null]));
}

export function outlookProjection(outlook, { balanceMicroEuro = null } = {}) {
  if (!outlook || outlook.available !== true) return null;
  const partMicroEuro = OUTLOOK_DEFAULT_PART_MICRO_EURO;
  const costMicroEuro = outlook.totals.smsParts * partMicroEuro;
  const balanceKnown = Number.isSafeInteger(balanceMicroEuro);
  let runsOutOn = null;
  if (balanceKnown) {
    let running = 0;
    for (const day of outlook.days) {
      running += day.smsParts * partMicroEuro;
      if (running > balanceMicroEuro) {
        runsOutOn = day.date;
        break;
      }
    }
  }
  return {
    partMicroEuro,
    costMicroEuro,
    balanceKnown,
    runsOutOn,
    remainingMicroEuro: balanceKnown ? balanceMicroEuro - costMicroEuro : null,
  };
}

// ---- presentation ------------------------------------------------------------------------------

// A cache entry counts only with a value that is neither stale nor failed.
const valueOf = (entry) => (entry && !entry.stale && !entry.error && entry.value !== undefined && entry.value !== null
  ? entry.value : null);

export function overviewPresentation({ statistics, setup } = {}) {
  const stats = valueOf(statistics);
  if (!stats) return { mode: 'metrics', steps: [] };
  const sent = ['accepted', 'delivered', 'failed', 'pending', 'unknown', 'notSent'].some((key) => stats.sms[key] > 0)
    || Object.values(stats.email).some((value) => value > 0);
  if (sent) return { mode: 'metrics', steps: [] };
  const snapshot = valueOf(setup);
  if (!snapshot) return { mode: 'empty', steps: [] };
  const { registered, accessRequired, avvAccepted, setupComplete } = snapshot;
  const steps = [
    {
      key: 'access', label: 'Praxiszugang bestätigen',
      ready: registered === true && (accessRequired === false || (accessRequired === null && setupComplete === true && avvAccepted === true)),
      missing: registered === false || accessRequired === true, view: 'settings', tab: 'avv',
    },
    { key: 'avv', label: 'Datenschutzvereinbarung bestätigen', ready: avvAccepted === true, missing: avvAccepted === false, view: 'settings', tab: 'avv' },
    { key: 'finish', label: 'Praxisstart abschließen', ready: setupComplete === true, missing: setupComplete === false, view: 'billing', tab: null },
  ];
  if (setupComplete === true) return { mode: steps.every((step) => step.ready) ? 'empty' : 'metrics', steps: [] };
  return steps.some((step) => step.missing) ? { mode: 'setup', steps } : { mode: 'metrics', steps: [] };
}

const CHANNEL_BADGES = Object.freeze({
  ready: ['Bereit', 'ready'],
  blocked: ['Einrichten', 'warning'],
  paused: ['Aus', 'neutral'],
  unknown: ['Prüfen', 'neutral'],
});
const BILLING_REASONS = new Set(['wallet_insufficient_balance', 'wallet_payment_blocked', 'production_avv_required', 'insufficient_balance']);
const RULES_REASONS = new Set(['appointment_mapping_unavailable', 'appointment_site_unverified', 'production_source_unverified',
  'production_source_mismatch', 'source_release_unverified']);

function channelTarget(channel, reason) {
  const code = typeof reason === 'string' ? reason : '';
  if (code.startsWith('mail_')) return { view: 'settings', tab: 'email' };
  if (code === 'sms_sender_required' || code === 'sms_dispatch_paused') return { view: 'settings', tab: 'sms' };
  if (BILLING_REASONS.has(code)) return { view: 'billing', tab: null };
  if (RULES_REASONS.has(code)) return { view: 'rules', tab: null };
  return { view: 'settings', tab: channel === 'email' ? 'email' : 'sms' };
}

function channelStep(key, label, channels) {
  const entry = Array.isArray(channels) ? channels.find((item) => item?.key === key) : undefined;
  const state = Object.hasOwn(CHANNEL_BADGES, entry?.state) ? entry.state : 'unknown';
  const [badge, tone] = CHANNEL_BADGES[state];
  const ready = state === 'ready';
  return { key, label, ready, badge, tone, hint: ready ? '' : entry?.text ?? '', ...channelTarget(key, entry?.reason) };
}

export function overviewFirstSteps({ channels, rules } = {}) {
  const total = valueOf(rules)?.total;
  let rulesBadge = ['Prüfen', 'neutral'];
  if (total > 0) rulesBadge = ['Angelegt', 'ready'];
  else if (total === 0) rulesBadge = ['Offen', 'warning'];
  return [
    channelStep('sms', 'SMS-Versand einrichten', channels),
    channelStep('email', 'E-Mail-Versand einrichten', channels),
    { key: 'rules', label: 'Erste Terminerinnerung anlegen', ready: total > 0, badge: rulesBadge[0], tone: rulesBadge[1], hint: '', view: 'rules', tab: null },
    { key: 'send', label: 'Erste Nachricht senden', ready: false, badge: 'Optional', tone: 'neutral', hint: '', view: 'send', tab: null },
  ];
}

export function overviewPracticeStatus(wallet, smsSwitch) {
  const value = valueOf(wallet);
  const counting = value && value.mode === 'production' && value.loginRequired !== true ? value : null;
  const switchValue = valueOf(smsSwitch);
  let switchText = '';
  if (switchValue === true) switchText = 'SMS-Schalter eingeschaltet.';
  else if (switchValue === false) switchText = 'SMS-Versand pausiert.';
  if (counting?.paymentBlocked) {
    return {
      state: 'pending',
      title: 'Zahlung gesperrt',
      text: `Zahlungsstatus unter Abo & Guthaben prüfen.${switchText ? ` ${switchText}` : ''}`,
    };
  }
  if (switchText) return { state: switchValue ? 'pending' : 'paused', title: switchText.slice(0, -1), text: '' };
  return { state: 'unknown', title: 'Praxisstatus noch nicht bestätigt', text: 'Bitte den Status unter Abo & Guthaben prüfen.' };
}

const OLD_CONNECTOR_TEXTS = new Set(['404', 'not_found', 'route_not_found', 'http_404', 'connector_http_404',
  'connector_update_required', 'cockpit_connector_update_required', 'cockpit_update_required']);

export function isOldConnector(error) {
  if (error?.status === 404 || error?.statusCode === 404) return true;
  const text = typeof error?.message === 'string' ? error.message : String(error);
  return OLD_CONNECTOR_TEXTS.has(text) || /\b404\b/.test(text);
}
