// A new element of the views: its tag, class names and text, each optional but the tag.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// An entry of a select: its value and its visible text.
export function option(value, text) {
  const node = element('option', null, text);
  node.value = value;
  return node;
}

// A button of the design system: not a submit button, in a variant ("secondary" unless given).
export function button(text, className, variant = 'secondary') {
  const node = plainButton(text, className);
  node.dataset.uiVariant = variant;
  return node;
}

// A button that is not a submit button, whose classes alone give its look.
export function plainButton(text, className) {
  const node = element('button', className, text);
  node.type = 'button';
  return node;
}

// A practice settings panel: a section labelled by its heading (`${name}-heading`), the line that
// names the practice and site it applies to, and the notice for a user who may only read it
// (`settings-${name}-read-only`, hidden until needed).
export function settingsPanelFrame(className, title, name) {
  const section = element('section', className);
  const heading = element('h3', null, title);
  heading.id = `${name}-heading`;
  section.setAttribute('aria-labelledby', heading.id);
  const scope = element('p', 'ui-supporting');
  const readOnly = element('p', 'ui-notice');
  readOnly.id = `settings-${name}-read-only`;
  readOnly.dataset.tone = 'info';
  readOnly.hidden = true;
  return { section, heading, scope, readOnly };
}

// A modal dialog in the shell's dialog classes with its heading, labelled by it.
export function dialogFrame(className, title, titleId) {
  const dialog = element('dialog', `nv-dialog ${className}`);
  dialog.setAttribute('aria-labelledby', titleId);
  const header = element('div', 'nv-dialog-header');
  const heading = element('h2', null, title);
  heading.id = titleId;
  header.append(heading);
  dialog.append(header);
  return dialog;
}
