// The one reader of the page's globals: what the page's classic scripts and the bridge put on the
// window (the page API, the dialogs, the action buttons, the page header, the panels that other
// views ask, `showView`, `heroicon`). Each is read when asked for, never at import, because a
// script that publishes one may run after a module was evaluated. Outside a page (node's tests)
// each is undefined unless the test put a window in place.
const read = (name) => globalThis.window?.[name];

export const api = () => read('NORVI');
export const bridge = () => read('__ORDALO__');
export const dialogs = () => read('NORVIDialog');
export const actionButtons = () => read('NORVIUI');
export const pageHeader = () => read('NORVIPageHeader');
export const drafts = () => read('NORVIDrafts');
export const showView = () => read('showView');
export const heroicon = () => read('heroicon');
export const practiceStart = () => read('NORVIPracticeStart');
export const chart = () => read('NORVIChart');
export const consent = () => read('NORVIConsent');
export const sender = () => read('NORVISender');
export const signature = () => read('NORVISignature');
export const smsDispatch = () => read('NORVISmsDispatch');
export const invoiceTemplates = () => read('NORVIInvoiceTemplates');
export const taskbar = () => read('NORVITaskbar');
export const tutorial = () => read('NORVITutorial');
export const tutorialNavigation = () => read('NORVITutorialNavigation');

// A module's own object made a page global, for the classic scripts and the views that ask for it.
export function publish(name, value) {
  globalThis.window[name] = value;
}
