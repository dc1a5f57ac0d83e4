// The kinds of invoice document the server sends, in their order, with their labels; a document
// without a type is an invoice. A document is named by its key, the JSON text of [invoiceId,
// revision] for an invoice and of [invoiceId, revision, documentType] for the others, so that the
// keys of plain invoices stay those of documents from before the types. The list filters by one
// type, by both dunning letters ("dunning") or not at all ("all", the default).
import { TestInputError } from '../../fault-boundary.mjs';

export const DOCUMENT_LABELS = Object.freeze({
  invoice: 'Rechnung', payment_reminder: 'Zahlungserinnerung', dunning_1: '1. Mahnung', dunning_2: '2. Mahnung',
});
export const DOCUMENT_TYPES = Object.freeze(Object.keys(DOCUMENT_LABELS));
const DUNNING = new Set(['dunning_1', 'dunning_2']);

const absent = (value) => value === undefined || value === null;

// The type of a document as given, "invoice" when it has none.
export function documentTypeOf(given) {
  if (absent(given)) return 'invoice';
  if (!DOCUMENT_TYPES.includes(given)) throw new TestInputError(`unknown invoice document type ${given}`);
  return given;
}

export function documentKey({ invoiceId, revision, documentType }) {
  const type = documentTypeOf(documentType);
  return JSON.stringify(type === 'invoice' ? [invoiceId, revision] : [invoiceId, revision, type]);
}

// Whether a document of this type is listed under the filter (the routes admit only known filters).
export function matchesDocumentFilter(type, filter) {
  const documentType = documentTypeOf(type);
  if (absent(filter) || filter === 'all') return true;
  return filter === 'dunning' ? DUNNING.has(documentType) : documentType === filter;
}
