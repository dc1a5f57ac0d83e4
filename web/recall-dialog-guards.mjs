// What the recall dialogs guard alike: their owner (the session as it was when the dialog opened
// and the caller's `isCurrent`) and their closing, which never happens while they are busy.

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
