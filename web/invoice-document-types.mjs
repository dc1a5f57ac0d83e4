// The four kinds of invoice document the practice sends by e-mail, their labels, the filters of the
// invoice views and the key that names one document of one invoice revision. An absent type is the
// invoice itself, so that documents written before types existed keep their keys. Pure: no DOM.

export const INVOICE_DOCUMENT_TYPES = Object.freeze(['invoice', 'payment_reminder', 'dunning_1', 'dunning_2']);

const LABELS = Object.freeze({
  invoice: 'Rechnung',
  payment_reminder: 'Zahlungserinnerung',
  dunning_1: '1. Mahnung',
  dunning_2: '2. Mahnung',
});

export const INVOICE_DOCUMENT_FILTERS = Object.freeze(['all', 'invoice', 'payment_reminder', 'dunning', 'dunning_1', 'dunning_2']);

const DUNNING_TYPES = new Set(['dunning_1', 'dunning_2']);

export function invoiceDocumentType(type) {
  if (type === undefined || type === null) return 'invoice';
  if (!INVOICE_DOCUMENT_TYPES.includes(type)) throw new Error('invoice_document_type_invalid');
  return type;
}

export function invoiceDocumentLabel(type) {
  return LABELS[invoiceDocumentType(type)];
}

// The members a request body carries for a document: none for the invoice itself.
export function invoiceDocumentFields(type) {
  const checked = invoiceDocumentType(type);
  return checked === 'invoice' ? {} : { documentType: checked };
}

export function invoiceDocumentKey({ invoiceId, revision, documentType }) {
  const type = invoiceDocumentType(documentType);
  return JSON.stringify(type === 'invoice' ? [invoiceId, revision] : [invoiceId, revision, type]);
}

export function sameInvoiceDocument(first, second) {
  return first.invoiceId === second.invoiceId
    && invoiceDocumentType(first.documentType) === invoiceDocumentType(second.documentType);
}

export function invoiceDocumentFilter(filter) {
  if (filter === undefined || filter === null) return 'all';
  if (!INVOICE_DOCUMENT_FILTERS.includes(filter)) throw new Error('invoice_page_invalid');
  return filter;
}

export function invoiceMatchesDocumentFilter(type, filter) {
  const checked = invoiceDocumentFilter(filter);
  const documentType = invoiceDocumentType(type);
  if (checked === 'all') return true;
  if (checked === 'dunning') return DUNNING_TYPES.has(documentType);
  return documentType === checked;
}
