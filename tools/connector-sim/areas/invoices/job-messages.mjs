// What one invoice send job hands to the patient, as the server's record of sent messages keeps
// it: the mail with the protected document and, for a password-protected one, the SMS with its
// password. Both move with the job's states; the SMS costs what its quote said once the provider
// accepted it. The password itself is never stored: the record keeps the SMS with it masked.
import { DOCUMENT_LABELS } from './document-types.mjs';

const MASKED_PASSWORD = '********';
// Job states that mean no SMS went with the document.
const WITHOUT_SMS = new Set([null, undefined, 'not_required', 'skipped']);

const mailId = (job) => `${job.jobId}:mail`;
const smsId = (job) => `${job.jobId}:sms`;

// The SMS text the practice's template gives for the document, with the password masked.
function passwordSmsText(template, { practiceName, documentType, number }) {
  const values = { praxis: practiceName, dokumentart: DOCUMENT_LABELS[documentType], rechnungsnummer: number, passwort: MASKED_PASSWORD };
  return template.replace(/\{\{([a-z_]+)\}\}/g, (whole, name) => values[name] ?? '');
}

// job: the send job; sent: {subject, text, mailSender, sms: {parts, costMicroEuro, template?,
// sender?} or null, patientName (the patient the document is for, or null), recipientMobile,
// practiceName, actor}. Both messages name the patient, as every entry of the history does.
export function jobMessages(job, sent) {
  const patient = sent.patientName ? { name: sent.patientName } : null;
  const common = { kind: 'invoice', createdAt: job.createdAt, ...(sent.actor ? { actor: sent.actor } : {}) };
  const mail = {
    id: mailId(job), transport: 'production_email', state: job.mailState, ...common, ...(patient ? { patient } : {}),
    recipient: job.to, subject: sent.subject, text: sent.text, sender: sent.mailSender,
  };
  if (WITHOUT_SMS.has(job.smsState) || sent.sms === null) return [mail];
  const sms = {
    id: smsId(job), transport: 'production_sms', state: job.smsState, ...common,
    patient: { ...patient, ...(sent.recipientMobile ? { mobile: sent.recipientMobile } : {}) },
    ...(sent.sms.template === null ? {} : {
      text: passwordSmsText(sent.sms.template, { practiceName: sent.practiceName, documentType: job.documentType, number: job.invoiceNumber }),
    }),
    ...(sent.sms.sender === null ? {} : { sender: sent.sms.sender }),
    segments: sent.sms.parts,
    costMicroEuro: String(sent.sms.costMicroEuro),
  };
  return [mail, sms];
}

// The job's states as the record takes them after the server learned more: {id: changes}.
export function jobStates(job, recorded) {
  const changes = { [mailId(job)]: { state: job.mailState } };
  if (recorded.includes(smsId(job))) changes[smsId(job)] = { state: job.smsState };
  return changes;
}
