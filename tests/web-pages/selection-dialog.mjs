// Fixture of the patient-selection dialog on the product's modules: a session object whose
// requests a small scripted server answers (steps of SMS items with ceilings, every send
// accepted), a consent panel the test moves, and sends that can be held. Tests drive it through
// window.selectionFixture; body[data-ready] marks it mounted.
import { patientSelectionMessageDialog } from './patient-selection-message-ui.mjs';

const HASH = 'ab'.repeat(32);
const consent = { mode: 'strict', version: 1, busy: false };
window.NORVIConsent = {
  snapshot: () => ({ mode: consent.mode, version: consent.version, busy: consent.busy, state: null }),
  setGroup() {},
};

const calls = [];
const held = [];
let holdSends = 0;
let stepCount = 0;
const steps = new Map();

function preparedItem(entry, channel) {
  return {
    id: `m_${entry.id}`, patientId: entry.id, number: entry.id.slice(2),
    to: channel === 'sms' ? '+491701234567' : `${entry.id}@example.org`,
    text: 'Guten Tag, bitte melden Sie sich.',
    ...(channel === 'email' ? { subject: 'Ihre Praxis' } : { parts: 2, maxReservationMicroEuro: '158000' }),
    contextHash: HASH, consentDecision: { allowed: true }, sender: 'PraxisNord', templateId: null, templateVersion: null,
  };
}

async function request(path, data) {
  // The composer's saved templates: none, so the dialog's own text goes out.
  if (path === '/v1/t2med/patient-selection/templates') return { version: 0, templates: [], practiceName: 'Praxis Nord' };
  calls.push({ path, data: structuredClone(data) });
  if (path.endsWith('/send')) {
    if (holdSends > 0) {
      holdSends -= 1;
      await new Promise((resolve) => held.push(resolve));
    }
    const items = steps.get(data.id);
    return { items: items.map(({ id, patientId }) => ({ id, patientId, state: 'accepted' })), complete: true };
  }
  const answer = { channel: data.channel, sendEnabled: true, items: data.items.map((entry) => preparedItem(entry, data.channel)) };
  if (data.batchStep) {
    stepCount += 1;
    Object.assign(answer, { id: `step_${stepCount}`, expiresAt: Date.now() + 60_000 });
    steps.set(answer.id, answer.items);
  }
  return answer;
}

const api = {
  actor: Object.freeze({ userId: 'u_1', groupId: 'praxis_nord' }),
  identity: Object.freeze({ licenseId: 'l_1', epoch: 1 }),
  ready: Promise.resolve({ id: 'connection' }),
  request,
};

const state = { closed: 0, historyChanges: 0 };
window.addEventListener('norvi-history-changed', () => {
  state.historyChanges += 1;
});

window.selectionFixture = {
  // Entries p_1001 … with allowed consent.
  open({ count = 1, ...options }) {
    const items = Array.from({ length: count }, (_, at) => ({ id: `p_${1001 + at}`, revision: 1, consent: 'allowed' }));
    patientSelectionMessageDialog(api, { resultId: 'search_1', items, ...options }).then(() => {
      state.closed += 1;
    });
  },
  state: () => ({ ...state, calls: calls.map(({ path, data }) => ({ path, data })) }),
  holdSends: (count) => {
    holdSends = count;
  },
  heldSends: () => held.length,
  releaseSend: () => held.shift()?.(),
  consent: (changes) => {
    Object.assign(consent, changes);
    window.dispatchEvent(new CustomEvent('norvi:consent-settings-changed', { detail: { groupId: 'praxis_nord', mode: consent.mode } }));
  },
};
document.body.dataset.ready = 'true';
