// The desktop shell's attempt journal as the views use it. A send or payment whose outcome can
// stay open is recorded on the disk before its request leaves, and the record is cleared once the
// outcome is settled: web storage reaches the disk lazily, so a crash, a kill or a power cut just
// after a send would lose a record kept only there, and the same send could go out twice. A
// record holds ids and hashes only. Nothing here touches the page, so the rules load in node.
import { hashAttemptScope, readAttempt } from './adhoc-sms.mjs';
import { invoiceDocumentKey, invoiceDocumentType } from './invoice-document-types.mjs';

export const JOURNAL_UNREADABLE = 'attempt_journal_unreadable';
export const JOURNAL_UNAVAILABLE = 'attempt_journal_unavailable';
const JOURNAL_CODES = new Set([JOURNAL_UNREADABLE, JOURNAL_UNAVAILABLE, 'attempt_journal_invalid']);

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value) => typeof value === 'string' && value !== '';

// The journal's own code, or "unavailable" for whatever else went wrong on the way (a shell
// without the command, a dropped reply): either way nothing may be sent.
export function journalFailure(error) {
  const text = typeof error === 'string' ? error : error?.message;
  return JOURNAL_CODES.has(text) ? text : JOURNAL_UNAVAILABLE;
}

// The journal over the desktop bridge's `invoke`; every failure rejects with an Error whose
// message is one of the journal's codes.
export function attemptJournal(invoke) {
  const call = async (args) => {
    try {
      return await invoke('attempt_journal', args);
    } catch (error) {
      throw new Error(journalFailure(error));
    }
  };
  return Object.freeze({
    async read(area) {
      const record = await call({ action: 'read', area });
      if (record === null || record === undefined) return null;
      if (!isRecord(record) || !isText(record.id)) throw new Error(JOURNAL_UNREADABLE);
      return record;
    },
    async store(area, record) {
      await call({ action: 'store', area, record });
    },
    async clear(area, id) {
      return (await call({ action: 'clear', area, id }))?.cleared === true;
    },
    async discard() {
      return (await call({ action: 'discard' }))?.discarded === true;
    },
  });
}

// The practice a record belongs to: the session's license, the practice group and the site.
export function practiceScopeText(api) {
  return JSON.stringify([api?.identity?.licenseId, api?.actor?.groupId, api?.actor?.siteId].map((part) => part ?? null));
}

export const practiceScopeHash = (api) => hashAttemptScope(practiceScopeText(api));

// ---- the composer's SMS attempt ----------------------------------------------------------------

// The composer keeps the same record in the journal as in local storage.
export const composeJournalRecord = ({ id, quoteId, scopeHash }) => ({ id, quoteId, scopeHash });

// The held attempt of a journal record; throws "invalid_attempt" for a record of another shape.
export const composeAttemptOf = (record) => readAttempt({ getItem: () => JSON.stringify(record) });

const sameComposeRecord = (first, second) =>
  first !== null && second !== null && first.id === second.id && first.quoteId === second.quoteId &&
  first.scopeHash === second.scopeHash;

// What the composer holds at start, from the journal's record and the local-storage copy (both
// in their record form, or null): the journal wins, and the copy that differs is written anew.
export function composeStartRecord(journalRecord, storedRecord) {
  if (journalRecord !== null) {
    return { record: journalRecord, rewrite: sameComposeRecord(journalRecord, storedRecord) ? null : 'storage' };
  }
  if (storedRecord !== null) return { record: storedRecord, rewrite: 'journal' };
  return { record: null, rewrite: null };
}

// ---- the invoice send awaiting its job ---------------------------------------------------------

// The open invoice attempt {id, key, parent, smsRequired, jobId} as a record: the document key
// travels as its invoice id, revision and document type.
export function invoiceJournalRecord(attempt) {
  const [invoiceId, revision, documentType = 'invoice'] = JSON.parse(attempt.key);
  return {
    id: attempt.id, invoiceId, revision, documentType, parent: attempt.parent ?? null,
    smsRequired: attempt.smsRequired === true, jobId: attempt.jobId ?? null,
  };
}

// The open attempt of a record, marked as recovered; throws "invalid_attempt" for another shape.
export function invoiceAttemptOf(record) {
  const optionalText = (value) => value === null || isText(value);
  let key;
  try {
    key = isText(record?.invoiceId) && record.revision !== undefined
      ? invoiceDocumentKey({ invoiceId: record.invoiceId, revision: record.revision, documentType: invoiceDocumentType(record.documentType) })
      : null;
  } catch {
    key = null;
  }
  if (key === null || !isText(record.id) || !optionalText(record.parent) || typeof record.smsRequired !== 'boolean' ||
      !optionalText(record.jobId)) {
    throw new Error('invalid_attempt');
  }
  return { id: record.id, key, parent: record.parent, smsRequired: record.smsRequired, jobId: record.jobId, recovered: true };
}

// ---- the test mail awaiting its answer ---------------------------------------------------------

// The kept test request {id, to} as a record: the address only as its digest, in the practice's scope.
export async function testMailJournalRecord(request, scopeHash) {
  return { id: request.id, scopeHash, toHash: await hashAttemptScope(request.to) };
}

// Whether the typed address and the practice are those of the record: only then may the kept id
// be sent again, which the server answers with the first outcome.
export async function testMailRecordMatches(record, to, scopeHash) {
  return record.scopeHash === scopeHash && typeof to === 'string' && record.toHash === await hashAttemptScope(to);
}

// ---- the credit top-up awaiting its payment ----------------------------------------------------

// The checkout's attempt id, which the server's list of top-ups names once it has the top-up.
export const topUpJournalRecord = (attemptId) => ({ id: attemptId });
