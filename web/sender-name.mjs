// The rules for the SMS sender name shown on the patient's phone: up to 11 ASCII letters and
// digits with at least one letter, or nothing (no sender set). The SMS provider also takes a
// numeric sender of up to 16 digits, which the settings never offer.
export const MAX_SENDER_NAME_LENGTH = 11;

const SENDER_NAME = /^(?=.*[A-Za-z])[A-Za-z0-9]{1,11}$/;
const NUMERIC_SENDER = /^[0-9]{1,16}$/;

export function validateSenderName(value, { allowEmpty = true } = {}) {
  const valid = typeof value === 'string' && value.length <= MAX_SENDER_NAME_LENGTH &&
    ((allowEmpty && value === '') || SENDER_NAME.test(value));
  if (!valid) throw new Error('invalid_sender_name');
  return value;
}

export function validateProviderSender(value) {
  if (typeof value === 'string' && NUMERIC_SENDER.test(value)) return value;
  return validateSenderName(value, { allowEmpty: false });
}
