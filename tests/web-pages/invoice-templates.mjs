// Fixture of the invoice template panel: the panel mounted on the product's session hub as the
// templates view's "Rechnungen" tab mounts it, loaded once the session is ready. Tests reach the
// panel's handle as window.invoiceTemplates and the changed events as window.invoiceTemplateEvents;
// body[data-ready] marks it mounted.
import { mountInvoiceTemplates } from './invoice-templates-ui.mjs';

const container = document.getElementById('invoice-templates-panel');
const panel = mountInvoiceTemplates(container, window.NORVI);
window.invoiceTemplates = panel;
window.invoiceTemplateEvents = [];
window.addEventListener('norvi-invoice-templates-changed', (event) => window.invoiceTemplateEvents.push(event.detail));
document.body.dataset.ready = 'true';
// As the tab's first activation would: once the session hub has finished checking the sign-in.
const checked = () => !document.body.classList.contains('auth-checking');
const signedIn = () => new Promise((resolve) => {
  if (checked()) {
    resolve();
    return;
  }
  const observer = new MutationObserver(() => {
    if (!checked()) return;
    observer.disconnect();
    resolve();
  });
  observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
});
Promise.resolve(window.NORVI.ready).then(signedIn).then(() => panel.ensureLoaded(), () => {});
