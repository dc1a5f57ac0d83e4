// What the recall dialogs guard alike: the selection they open on, one dialog of a channel at a
// time, their owner (the session as it was when the dialog opened and the caller's `isCurrent`)
// and their closing, which never happens while they are busy.
import { consentMode } from './consent-ui.mjs';

// "" when the recalls may be prepared, else the German text of the first of `rules` (pairs of a
// check of the list and the consent mode, and its text) that refuses them.
export function recallSelectionReason(rules, recalls) {
  const list = Array.from(recalls ?? []);
  // The consent rule in force, read once for the whole selection.
  const mode = consentMode();
  return rules.find(([holds]) => holds(list, mode))?.[1] ?? '';
}

// The owner of a dialog: `holds` is the caller's check alone, `current` adds that actor,
// identity and ready promise are still the ones of the opening.
export function recallDialogOwner(api, isCurrent) {
  const holds = () => typeof isCurrent !== 'function' || isCurrent() === true;
  const session = { actor: api.actor, identity: api.identity, ready: api.ready, json: JSON.stringify([api.actor, api.identity]) };
  const current = () => api.actor === session.actor && api.identity === session.identity && api.ready === session.ready &&
    JSON.stringify([api.actor, api.identity]) === session.json && holds();
  return { holds, current };
}

// Closes the dialog from its close button, Escape or a close request, each only while not busy.
export function closeWhenIdle({ dialog, closeButton, busy, close }) {
  closeButton.addEventListener('click', () => {
    if (!busy()) close();
  });
  // Escape is caught before it becomes a close request, which the engine may force through.
  dialog.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    if (!busy()) close();
  });
  dialog.addEventListener('cancel', (event) => {
    event.preventDefault();
    if (!busy()) close();
  });
}

// One dialog of a channel at a time. `open` takes the slot for a dialog about to open on
// `recalls`, and resolves to null when it may not open: another dialog of the channel is open,
// there is no signed-in practice, the caller's `isCurrent` refuses, `selectionReason` names a
// reason, or the owner changed while `load` brought the channel's template library. Else it
// resolves to the selection (a copy), the owner check, what `load` brought, and `release`, which
// frees the slot when the dialog closes.
export function recallDialogSlot() {
  let holder = null;
  async function open(api, recalls, { isCurrent, selectionReason, load }) {
    if (holder || !api?.native || !api.actor?.groupId) return null;
    const { holds, current } = recallDialogOwner(api, isCurrent);
    if (!holds() || selectionReason(recalls) !== '') return null;
    const selection = Array.from(recalls, (recall) => ({ ...recall }));
    const marker = {};
    holder = marker;
    let loaded;
    try {
      loaded = await load();
    } catch (error) {
      holder = null;
      throw error;
    }
    if (!current()) {
      holder = null;
      return null;
    }
    const release = () => {
      if (holder === marker) holder = null;
    };
    return { selection, ownerCurrent: current, loaded, release };
  }
  return { open, free: () => holder === null };
}
