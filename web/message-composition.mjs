// The compose view's message body: the text with its placeholders filled, plus the signature.
import { resolveText } from './sms-core.mjs';

const hasContent = (value) => typeof value === 'string' && value.trim() !== '';

// The signature goes where the text names {Signatur}; otherwise it follows after one blank line,
// never both. `missing` reports only the text's own placeholders.
export function composeMessage(text, values = {}, signature = '') {
  const signatureText = typeof signature === 'string' ? signature : '';
  const resolved = resolveText(text, { ...values, Signatur: signatureText });
  if (hasContent(text) && hasContent(signatureText) && !text.includes('{Signatur}')) {
    resolved.text = `${resolved.text}\n\n${signatureText}`;
  }
  return resolved;
}
