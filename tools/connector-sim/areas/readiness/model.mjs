// Whether each channel of a practice can send now, and if not why, for the practice as a whole or
// for one of its sites. Derived in one place from the state the send routes act on: the practice's
// setup, the SMS dispatch switch, the SMS sender, the payment block and the credit, and the mail
// route of the settings in force. Every report of readiness (the dispatcher's status, a site's
// automation, the composer's options, a batch's send check) and every send read it, so a send
// refused for a reason is reported not ready for that same code. The switch paused reads as
// paused, any other reason as blocked.
//
// Scope: {groupId, siteId}; siteId null is the practice as a whole.

const notReady = (reason) => ({ ready: false, state: reason === 'sms_dispatch_paused' ? 'paused' : 'blocked', reason });
const READY = Object.freeze({ ready: true, state: 'ready', reason: null });
const outcome = (reason) => (reason === null ? READY : notReady(reason));

// onboarding, wallet, email, smsSettings: the models of those areas; partPriceMicroEuro(): what one
// SMS part costs the practice now.
export function createReadiness({ onboarding, wallet, email, smsSettings, partPriceMicroEuro }) {
  // A practice sends nothing before it is registered, its agreement accepted and its setup done.
  function setupReason(groupId) {
    if (!onboarding.registered(groupId)) return 'production_access_unavailable';
    if (!onboarding.avvAccepted(groupId)) return 'production_avv_required';
    return onboarding.setupRequired(groupId) ? 'production_account_unavailable' : null;
  }

  function smsReason({ groupId, siteId }) {
    if (setupReason(groupId)) return setupReason(groupId);
    if (!smsSettings.dispatch(groupId).enabled) return 'sms_dispatch_paused';
    if (smsSettings.sender({ groupId, siteId }).name === '') return 'sms_sender_required';
    return creditReason(groupId, partPriceMicroEuro());
  }

  // Why the practice's credit cannot pay `costMicroEuro` now, or null.
  function creditReason(groupId, costMicroEuro) {
    if (wallet.paymentBlocked(groupId)) return 'wallet_payment_blocked';
    return wallet.spendableMicroEuro(groupId) >= costMicroEuro ? null : 'wallet_insufficient_balance';
  }

  const emailReason = (scope) => setupReason(scope.groupId) ?? email.routeRefusal(scope);

  const readiness = {
    sms: (scope) => outcome(smsReason(scope)),
    email: (scope) => outcome(emailReason(scope)),
    channel: (channel, scope) => (channel === 'sms' ? readiness.sms(scope) : readiness.email(scope)),
    // Why an SMS of this cost cannot go out now: the channel's reason, else the credit's; null
    // when it can.
    smsRefusal: (scope, costMicroEuro) => smsReason(scope) ?? creditReason(scope.groupId, costMicroEuro),
    // The same for an SMS of so many parts at the practice's price per part.
    smsPartsRefusal: (scope, parts) => readiness.smsRefusal(scope, parts * partPriceMicroEuro()),
  };
  return readiness;
}
