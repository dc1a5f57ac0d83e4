// The overview's reads: which keys a practice reads, and one checked read per key through the
// session's request (`api.request`). Site-scoped sessions read the site's forms: the credit
// status merged with the stored snapshot, the site's reminder status and its rules.
import { siteDispatchRuntime } from './dispatch-readiness.mjs';
import {
  readMicroEuro, ruleCounts, validateCockpit, validateOutlook, validateRuntime, validateWallet,
} from './cockpit-state.mjs';

export { formatWalletBalance, readMicroEuro } from './cockpit-state.mjs';

export const COCKPIT_PATHS = Object.freeze({
  statistics: '/v1/t2med/cockpit',
  wallet: '/v1/t2med/wallet/status',
  rules: '/v1/reminder-rules',
  runtime: '/v1/t2med/reminder-runtime/status',
  outlook: '/v1/t2med/reminders/outlook',
});

const SITE_PATHS = Object.freeze({
  walletSnapshot: '/v1/t2med/wallet/snapshot',
  runtime: '/v1/t2med/reminder-practice/status',
  rules: '/v1/t2med/reminder-practice/rules',
});

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The reminder reads need the capability `reminders`; a practice without it does not read them.
const KEY_FEATURES = Object.freeze({ rules: 'reminders', runtime: 'reminders', outlook: 'reminders' });

// The unavailable capability (with its reason) that keeps `key` from being read for `practice`,
// or null when the key is read.
export function overviewWithheldCapability(practice, key) {
  const feature = KEY_FEATURES[key];
  const capability = feature ? practice?.capabilities?.[feature] : null;
  return capability?.state === 'unavailable' ? capability : null;
}

export function overviewReadKeys(practice) {
  return Object.keys(COCKPIT_PATHS).filter((key) => overviewWithheldCapability(practice, key) === null);
}

// The status wins over the snapshot where both have a field; without a status, the snapshot
// alone (its failure is the result).
async function siteWalletAnswer(api) {
  let status;
  try {
    status = await api.request(COCKPIT_PATHS.wallet);
  } catch {
    return api.request(SITE_PATHS.walletSnapshot);
  }
  if (isObject(status) && status.loginRequired === true) return status;
  try {
    const snapshot = await api.request(SITE_PATHS.walletSnapshot);
    return { ...(isObject(snapshot) ? snapshot : {}), ...(isObject(status) ? status : {}) };
  } catch {
    return status;
  }
}

async function readSiteWallet(api) {
  const answer = await siteWalletAnswer(api);
  if (isObject(answer) && answer.loginRequired === true) return { loginRequired: true };
  const present = isObject(answer) && answer.balanceMicroEuro !== undefined && answer.balanceMicroEuro !== null;
  const balanceMicroEuro = present ? readMicroEuro(answer.balanceMicroEuro) : null;
  if (!isObject(answer) || (answer.mode !== 'production' && answer.mode !== 'sandbox') || (present && balanceMicroEuro === null)) {
    throw new Error('cockpit_wallet_invalid');
  }
  return {
    mode: answer.mode,
    balanceMicroEuro,
    paymentBlocked: answer.paymentBlocked === true,
    settings: typeof answer.settings?.enabled === 'boolean' ? { enabled: answer.settings.enabled } : null,
  };
}

async function readSiteRules(api, practice) {
  const answer = await api.request(SITE_PATHS.rules);
  if (!practice.bsnr || !isObject(answer) || answer.bsnr !== practice.bsnr) throw new Error('practice_site_scope_invalid');
  return ruleCounts(answer.rules);
}

export async function readOverviewData(api, key, practice) {
  const siteScoped = practice?.siteRequired === true;
  switch (key) {
    case 'statistics':
      return validateCockpit(await api.request(COCKPIT_PATHS.statistics));
    case 'wallet': {
      if (siteScoped) return readSiteWallet(api);
      const answer = await api.request(COCKPIT_PATHS.wallet);
      return isObject(answer) && answer.loginRequired === true ? { loginRequired: true } : validateWallet(answer);
    }
    case 'runtime':
      return siteScoped
        ? siteDispatchRuntime(await api.request(SITE_PATHS.runtime), practice.bsnr)
        : validateRuntime(await api.request(COCKPIT_PATHS.runtime));
    case 'outlook':
      return validateOutlook(await api.request(COCKPIT_PATHS.outlook));
    case 'rules':
      return siteScoped ? readSiteRules(api, practice) : ruleCounts(await api.request(COCKPIT_PATHS.rules));
    default:
      throw new Error('cockpit_read_invalid');
  }
}
