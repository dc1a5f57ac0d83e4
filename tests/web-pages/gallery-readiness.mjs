// The gallery's dispatch readiness chips: the e-mail and SMS chip in each of the four states, made
// from status records as the server would send them, so the chips show their real texts.
import { dispatchReadiness, renderDispatchReadiness } from './dispatch-readiness.mjs';

const now = Date.now();
const checkedAt = new Date(now - 5000).toISOString();
const siteRecord = (email, sms) => ({
  siteEvidence: true,
  readiness: { checkedAt, email: { checkedAt, ...email }, sms: { checkedAt, ...sms } },
});

const RECORDS = {
  ready: siteRecord({ state: 'ready', reason: null }, { state: 'ready', reason: null }),
  paused: siteRecord({ state: 'paused', reason: null }, { state: 'unknown', reason: 'sms_dispatch_paused' }),
  blocked: siteRecord({ state: 'blocked', reason: 'mail_password_required' }, { state: 'blocked', reason: 'wallet_insufficient_balance' }),
  unknown: { siteEvidence: true, siteReason: 'appointment_mapping_unavailable' },
};

const section = document.getElementById('readiness');
for (const [state, record] of Object.entries(RECORDS)) {
  const container = section.querySelector(`[data-readiness-state="${state}"]`);
  renderDispatchReadiness(container, dispatchReadiness(record, { now }));
}
section.dataset.ready = 'true';
