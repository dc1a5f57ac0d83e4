// Checks of the workspace page that the guided tour and the taskbar prompt share: whether an
// element is shown, whether a popover is open, whether the page shows unsaved or running work,
// which form field a typing event came from, and whether the composer holds text. They read the
// document only when called, so the modules that import them load in node.

const DIRTY_STATES = new Set(['dirty', 'new', 'saving']);

// In the document, not inside a hidden element, with a layout box, and not of visibility hidden.
export function isVisible(node) {
  return Boolean(node?.isConnected) && !node.closest('[hidden]') && node.getClientRects().length > 0 &&
    getComputedStyle(node).visibility !== 'hidden';
}

export function popoverOpen() {
  try {
    return document.querySelector(':popover-open') !== null;
  } catch {
    return false;
  }
}

// Visible marks of unsaved or running work outside the given areas: data-state "dirty", "new" or
// "saving", data-dirty "true", aria-busy "true", or a draft line that says "Ungespeichert".
export function pageMarksWork(outside) {
  const marked = document.querySelectorAll('[data-state], [data-dirty="true"], [aria-busy="true"]');
  for (const node of marked) {
    if (outside.some((area) => area?.contains(node))) continue;
    const flagged = DIRTY_STATES.has(node.dataset.state) || node.dataset.dirty === 'true' ||
      node.getAttribute('aria-busy') === 'true';
    if (flagged && isVisible(node)) return true;
  }
  return Array.from(document.querySelectorAll('.draft-state'))
    .some((node) => isVisible(node) && /ungespeichert/i.test(node.textContent));
}

// The form field a typing event came from, unless it is a search field or lies in the send
// history, whose filters are no drafts.
export function editedField(target) {
  if (!(target instanceof Element) || target.closest('#history-view')) return null;
  const field = target.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
  if (!field || (field.matches('input') && field.type === 'search')) return null;
  return field;
}

export const composeText = () =>
  Array.from(document.querySelectorAll('#send-view textarea')).some((area) => area.value !== '');
